// Fuzzes zip extraction over untrusted archive bytes: whatever the archive
// holds, nothing is written outside the destination folder and nothing is
// written that is not a plain file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/console.h"
#include "data/zip_archive.h"
#include "platform/platform_paths.h"

namespace fs = std::filesystem;

namespace {
struct Roots {
    std::string save, dest;
    Roots() {
        char pattern[] = "/tmp/wf_fuzz_zip_XXXXXX";
        save = mkdtemp(pattern);
        dest = save + "/a/dest";
        Platform_SetSaveArea(save);
        ZipLimits limits;
        limits.maxEntryBytes = 1 << 20;
        limits.maxTotalBytes = 4 << 20;
        limits.maxEntries = 64;
        Zip_SetLimits(limits);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Roots roots;
    g_DebugConsole = g_NullConsole;
    Zip_UnzipMemory(data, int64_t(size), roots.dest.c_str(), nullptr);
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(roots.save, ec)) {
        fs::file_status st = e.symlink_status();
        std::string path = e.path().string();
        bool inside = path.compare(0, roots.dest.size(), roots.dest) == 0 || path == roots.save + "/a";
        if (!inside || fs::is_symlink(st) || !(fs::is_regular_file(st) || fs::is_directory(st))) abort();
    }
    fs::remove_all(roots.dest, ec);
    return 0;
}
