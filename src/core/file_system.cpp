#include "core/file_system.h"
#include "platform/platform_paths.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"

namespace {

constexpr size_t kRootSize = 4096;

char g_projectFolder[256] = "";      // the project name made safe as one path component
char g_tempDirectory[1024] = "";     // ends in "/" once created
bool g_tempCreated = false;
char g_cacheDirectory[kRootSize] = "";

char* CopyRange(const char* begin, size_t n) {
    auto* text = static_cast<char*>(MEM_ALLOC_RAW(n + 1));
    if (!text) return nullptr;
    memcpy(text, begin, n);
    text[n] = 0;
    return text;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The text after the last slash or backslash (the whole path when none).
const char* FileNamePart(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p)) name = p + 1;
    return name;
}

// Copies text into a fixed buffer; false (and the buffer untouched) when it does not fit.
bool CopyInto(char* destination, size_t size, const std::string& text) {
    if (text.size() >= size) return false;
    memcpy(destination, text.c_str(), text.size() + 1);
    return true;
}

const char* ProjectFolderName() { return g_projectFolder[0] ? g_projectFolder : "Wrenforge"; }


// The part of the path below the root, or null when the path is not below it.
const char* PathBelow(const char* path, const char* root) {
    size_t n = strlen(root);
    if (n == 0 || strncmp(path, root, n) != 0) return nullptr;
    if (root[n - 1] == '/') return path + n;
    return path[n] == '/' ? path + n + 1 : nullptr;
}

// Whether the name is a regular file below the root, after every link and
// ".." is resolved. Bundle names are lower-cased with blanks made "_".
bool ExistsUnder(const char* root, const char* name, bool bundleName) {
    char rootReal[PATH_MAX];
    if (!realpath(root, rootReal)) return false;
    std::string relative = name;
    for (char& c : relative)
        if (c == '\\') c = '/';
    if (relative[0] == '/') {
        const char* below = PathBelow(relative.c_str(), root);
        if (!below) below = PathBelow(relative.c_str(), rootReal);
        if (!below) return false;
        relative = below;
    }
    if (bundleName) {
        for (char& c : relative) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            else if (c == ' ') c = '_';
        }
    }
    std::string candidate = std::string(rootReal) + "/" + relative;
    char real[PATH_MAX];
    if (!realpath(candidate.c_str(), real) || !PathBelow(real, rootReal)) return false;
    struct stat info;
    return stat(real, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void File_SetProjectName(const char* name) {
    std::string folder = name ? name : "";
    if (folder.size() > 200) {
        size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(folder[cut]) & 0xC0) == 0x80) --cut;  // whole code points only
        folder.resize(cut);
    }
    for (char& c : folder) {
        unsigned char u = static_cast<unsigned char>(c);
        if (IsSeparator(c) || u < 0x20 || u == 0x7F) c = '_';
    }
    if (folder == "." || folder == "..") folder.clear();
    CopyInto(g_projectFolder, sizeof g_projectFolder, folder);
}

bool File_CreateTempDirectory() {
    char path[sizeof g_tempDirectory];
    int n = snprintf(path, sizeof path, "%s/%s.XXXXXX", Platform_GetTempDirectory(), ProjectFolderName());
    // Room is kept for the "/" that is appended.
    if (n < 0 || static_cast<size_t>(n) + 1 >= sizeof path) {
        g_DebugConsole->Output("Unable to create temporary directory - %s\n", strerror(ENAMETOOLONG));
        return false;
    }
    if (!mkdtemp(path)) {
        g_DebugConsole->Output("Unable to create temporary directory - %s\n", strerror(errno));
        return false;
    }
    memcpy(g_tempDirectory, path, static_cast<size_t>(n));
    g_tempDirectory[n] = '/';
    g_tempDirectory[n + 1] = 0;
    g_tempCreated = true;
    return true;
}

const char* File_TempDirectory() { return g_tempCreated ? g_tempDirectory : nullptr; }

namespace {
// One entry of the tree being removed, after what it holds (FTW_DEPTH); a
// link is removed itself, never followed (FTW_PHYS). What cannot be removed
// stays, and the walk goes on.
int RemoveEntry(const char* path, const struct stat*, int kind, FTW*) {
    if (kind == FTW_DP || kind == FTW_DNR) rmdir(path);
    else unlink(path);
    return 0;
}
}  // namespace

void File_RemoveTempDirectory() {
    if (!g_tempCreated) return;
    // The walk takes none of the memory manager's blocks: the ends of a
    // process that ran out of memory remove the directory as well.
    constexpr int kOpenDirectories = 16;
    nftw(g_tempDirectory, RemoveEntry, kOpenDirectories, FTW_DEPTH | FTW_PHYS);
    g_tempCreated = false;
    g_tempDirectory[0] = 0;
}

const char* File_PrepareCacheDirectory() {
    if (g_cacheDirectory[0]) return g_cacheDirectory;
    char* base = Platform_GetCacheDirectory();
    if (base && File_MakeDirectories(base)) CopyInto(g_cacheDirectory, sizeof g_cacheDirectory, std::string(base) + "/");
    MEM_FREE(base);
    return g_cacheDirectory[0] ? g_cacheDirectory : nullptr;
}

bool File_MakeDirectories(const char* path) {
    if (!path || !*path) return false;
    if (Platform_DirectoryExists(path)) return true;
    const char* name = FileNamePart(path);
    if (name - path > 1) {
        std::string parent(path, static_cast<size_t>(name - path - 1));
        if (!File_MakeDirectories(parent.c_str())) return false;
    }
    if (mkdir(path, 0777) == 0) return true;
    int error = errno;
    if (error == EEXIST && Platform_DirectoryExists(path)) return true;
    g_DebugConsole->Output("Error creating directory %s: %s\n", path, strerror(error));
    return false;
}

bool File_Exists(const char* name) {
    if (!name || !*name) return false;
    return ExistsUnder(Platform_SaveArea().c_str(), name, false) || ExistsUnder(Platform_Bundle().c_str(), name, true);
}

char* File_NameFromPath(const char* path) {
    if (!path) return nullptr;
    const char* name = FileNamePart(path);
    return CopyRange(name, strlen(name));
}

char* File_Extension(const char* name) {
    if (!name) return nullptr;
    const char* dot = strrchr(FileNamePart(name), '.');
    return dot ? CopyRange(dot, strlen(dot)) : CopyRange("", 0);
}

char* File_CopyText(const char* text) { return text ? CopyRange(text, strlen(text)) : nullptr; }

char* Platform_GetCacheDirectory() {
    std::string cache = Platform_XdgDirectory("XDG_CACHE_HOME", ".cache");
    if (cache.empty()) return nullptr;
    cache += "/";
    cache += ProjectFolderName();
    return CopyRange(cache.c_str(), cache.size());
}
