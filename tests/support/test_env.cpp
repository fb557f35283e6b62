/*
 * Gives tests temporary folders, file access, a lock between processes and scoped environment
 * variables. Folders made by Test_MakeTempDir are listed under a mutex and deleted by one exit
 * handler, while the lock and the environment change are undone by their destructors.
 */
#include "support/test_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace {
std::vector<std::string>& TempDirs() {
    // The vector is never deleted, so the exit handler can still walk it whatever order static
    // objects are destroyed in.
    static std::vector<std::string>* dirs = [] {
        auto* d = new std::vector<std::string>;
        std::atexit([] {
            std::error_code ec;
            for (auto& p : TempDirs()) std::filesystem::remove_all(p, ec);
        });
        return d;
    }();
    return *dirs;
}
std::mutex g_tempMutex;
}  // namespace

std::string Test_MakeTempDir(const char* tag) {
    // mkdtemp writes the final name over the X characters, so it needs a string it may change.
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string("wf_") + tag + "_XXXXXX")).string();
    char* made = mkdtemp(pattern.data());
    if (!made) return {};
    std::lock_guard<std::mutex> lock(g_tempMutex);
    TempDirs().push_back(made);
    return made;
}

std::string Test_DataPath(const std::string& name) { return std::string(WF_SOURCE_DIR) + "/tests/fixtures/" + name; }

std::string Test_ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<missing>";
}

Test_MachineLock::Test_MachineLock(const std::string& name) {
    const std::string path = (std::filesystem::temp_directory_path() / ("wf_lock_" + name)).string();
    // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the lock
    // after the destructor's close.
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0) return;  // no lock to take: the test runs unguarded
    while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

Test_MachineLock::~Test_MachineLock() {
    if (m_fd >= 0) close(m_fd);  // closing lets the lock go
}

Test_ScopedEnv::Test_ScopedEnv(const char* name, const char* value) : m_name(name) {
    // The old value is copied because setenv may invalidate the pointer getenv returned.
    if (const char* old = getenv(name)) m_old = old, m_had = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
}

Test_ScopedEnv::~Test_ScopedEnv() {
    if (m_had) setenv(m_name, m_old.c_str(), 1);
    else unsetenv(m_name);
}
