#include "platform/device_id.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>

#include "platform/platform_paths.h"

namespace {
constexpr const char* kIdFileName = ".device_id";
constexpr size_t kIdLength = 32;

std::mutex g_idMutex;
std::string g_id;
std::string g_override;

bool IsValidId(const std::string& id) {
    if (id.size() != kIdLength) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string MakeRandomId() {
    std::random_device rd;
    static const char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(kIdLength);
    while (id.size() < kIdLength) {
        uint32_t word = rd();
        for (int i = 0; i < 8 && id.size() < kIdLength; ++i, word >>= 4) id.push_back(digits[word & 0xF]);
    }
    return id;
}

std::string LoadOrCreateId() {
    const std::string path = Platform_SaveArea() + "/" + kIdFileName;
    std::string id;
    if (std::ifstream in(path); in) std::getline(in, id);
    if (IsValidId(id)) return id;
    id = MakeRandomId();
    // Written to a side file and renamed so that a crash never leaves half an id behind.
    const std::string temp = path + ".tmp";
    if (std::ofstream out(temp, std::ios::trunc); out) {
        out << id << '\n';
        out.close();
        if (out) std::rename(temp.c_str(), path.c_str());
    }
    return id;
}
}  // namespace

const std::string& Platform_DeviceId() {
    std::lock_guard<std::mutex> lock(g_idMutex);
    if (!g_override.empty()) return g_override;
    if (g_id.empty()) g_id = LoadOrCreateId();
    return g_id;
}

void Platform_SetDeviceId(const std::string& id) {
    std::lock_guard<std::mutex> lock(g_idMutex);
    g_override = id;
    if (id.empty()) g_id.clear();
}
