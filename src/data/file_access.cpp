// Path mapping and whole-file reads and writes in the save area and the bundle.
#include "data/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/console.h"
#include "core/file_system.h"
#include "core/memory_manager.h"
#include "platform/platform_paths.h"

// Maps script paths to full paths held inside one root folder, and reads, writes, tests and
// deletes whole files through them. A refused path becomes an empty string, and the readers and
// existence tests lean on that: they ignore the mapper's result and let the empty path fail. A
// save runs in a fixed order: map the path, make the parent folders, fill a temporary file beside
// the target, then rename it over the target. The two list heads here belong to the string-list
// helpers at the end, whose nodes own their text.
LoadSaveStringNode* g_LoadSaveSearchList = nullptr;
LoadSaveStringNode* g_LoadSaveWriteList = nullptr;

namespace {
std::string Slashed(const char* path) {
    std::string s(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// The character after the prefix must end the path or be a slash: with dir "/save", "/save/a"
// matches but "/saved/a" does not. So dir has to come without a trailing slash.
bool StartsWithDir(const std::string& path, const std::string& dir) {
    if (path.compare(0, dir.size(), dir) != 0) return false;
    return path.size() == dir.size() || path[dir.size()] == '/';
}

int Refuse(char* out, const char* path, const std::string& why, bool report) {
    out[0] = 0;
    if (report) g_ReleaseConsole->Output("File access refused: %s (%s)\n", path, why.c_str());
    return -1;
}

// The terminator needs one of the 2048 bytes, so 2047 characters is the longest path that passes.
// A longer one is refused, since a cut path would name another file.
int Emit(char* out, const char* path, const std::string& full) {
    if (full.size() >= size_t(kLoadSavePathMax)) return Refuse(out, path, "path too long", true);
    memcpy(out, full.c_str(), full.size() + 1);
    return 0;
}

bool IsRegularFile(const char* fullPath) {
    struct stat st;
    return fullPath[0] && stat(fullPath, &st) == 0 && S_ISREG(st.st_mode);
}

std::string Unslashed(const char* folder) {
    std::string s(folder);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}
}  // namespace

// Tests prefixes only: "/save/../x" still counts as inside "/save", so callers must confine the
// path against the returned root before they use it.
std::string LoadSave_WritableRootOf(const char* absolutePath) {
    if (!absolutePath || absolutePath[0] != '/') return "";
    const std::string s = Slashed(absolutePath);
    if (StartsWithDir(s, Platform_SaveArea())) return Platform_SaveArea();
    if (const char* temp = File_TempDirectory()) {
        std::string root = Unslashed(temp);
        if (StartsWithDir(s, root)) return root;
    }
    // The caches folder is made when it is first used, whether through
    // cache_directory or a name inside it.
    std::string root;
    if (char* caches = Platform_GetCacheDirectory()) {
        root = Unslashed(caches);
        MEM_FREE(caches);
    }
    // An empty root has to be ruled out by itself, because as a prefix it would match every
    // absolute path.
    if (root.empty() || !StartsWithDir(s, root)) return "";
    const char* made = File_PrepareCacheDirectory();
    return made ? Unslashed(made) : "";
}

int LoadSave_MakeSavePath(char* out, const char* path) {
    if (!path) {
        out[0] = 0;
        return -1;
    }
    const std::string& work = Platform_Bundle();
    std::string s = Slashed(path);
    std::string root = Platform_SaveArea();
    std::string candidate;
    if (s.empty() || s[0] != '/') {
        candidate = root + "/" + s;
    } else if (std::string folder = LoadSave_WritableRootOf(s.c_str()); !folder.empty()) {
        root = folder;
        candidate = s;
    } else if (StartsWithDir(s, work)) {
        // A path inside the bundle moves to the same place in the save area: with bundle "/app"
        // and save area "/save", "/app/a/b.txt" becomes "/save/a/b.txt".
        candidate = root + s.substr(work.size());
    } else {
        return Refuse(out, path, "absolute path outside the save area, the temporary and the caches folders", true);
    }
    std::string full, why;
    if (!Platform_ConfinePath(root, candidate, &full, &why)) return Refuse(out, path, why, true);
    return Emit(out, path, full);
}

namespace {
int BundlePath(char* out, const char* path, bool includedName) {
    if (!path) {
        out[0] = 0;
        return -1;
    }
    const std::string& bundle = Platform_Bundle();
    std::string s = Slashed(path);
    if (s.empty() || s[0] != '/') s = bundle + "/" + s;
    // Resolves ".." in the text before the prefix test, so "/app/../x" is judged as "/x" and falls
    // outside the bundle "/app".
    std::string normal = std::filesystem::path(s).lexically_normal().string();
    if (!StartsWithDir(normal, bundle)) {
        // Not in the bundle: the file is simply not found there.
        out[0] = 0;
        // This case returns 0 with an empty path and no console line, so a caller must look at the
        // path and not at the result alone.
        return 0;
    }
    // Included files sit under lower-case names without blanks.
    std::string rest = normal.substr(bundle.size());
    // Only the part below the bundle folder is changed, as that folder's own name may hold
    // capitals: "/My File.TXT" becomes "/my_file.txt".
    for (char& c : rest) {
        if (!includedName) break;
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        else if (c == ' ') c = '_';
    }
    std::string full, why;
    if (!Platform_ConfinePath(bundle, bundle + rest, &full, &why)) return Refuse(out, path, why, true);
    return Emit(out, path, full);
}
}  // namespace

int LoadSave_MakeBundlePath(char* out, const char* path) { return BundlePath(out, path, true); }

int LoadSave_MakeBundlePathAsGiven(char* out, const char* path) { return BundlePath(out, path, false); }

uint8_t* LoadSave_ReadFile(const char* fullPath, int32_t* outSize) {
    if (outSize) *outSize = 0;
    FILE* f = fullPath && fullPath[0] ? fopen(fullPath, "rb") : nullptr;
    struct stat st;
    // Opening a folder for reading can succeed, so the open stream itself is checked. errno is
    // then set by hand, because no call failed and the message below prints it.
    if (f && (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))) {
        fclose(f);
        f = nullptr;
        errno = EISDIR;
    } else if (!f && fullPath && !fullPath[0]) {
        errno = ENOENT;
    }
    if (!f) {
        g_DebugConsole->Output("Unable to open file %s (%s)\n", fullPath ? fullPath : "", strerror(errno));
        return nullptr;
    }
    setvbuf(f, nullptr, _IOFBF, 32768);
    // The largest size let through is 2147483646, so that the size plus the closing zero still
    // fits 32 bits.
    if (st.st_size > int64_t(INT32_MAX) - 1) {
        g_DebugConsole->Output("Unable to open file %s (%s)\n", fullPath, strerror(EFBIG));
        fclose(f);
        return nullptr;
    }
    int32_t size = int32_t(st.st_size);
    auto* block = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(size) + 1));
    if (!block) {
        fclose(f);
        return nullptr;
    }
    int32_t got = 0;
    // The file may have shrunk since its size was taken. The loop then stops early, and the count
    // really read decides where the zero goes and what size is reported.
    while (got < size) {
        size_t n = fread(block + got, 1, size_t(size - got), f);
        if (n == 0) break;
        got += int32_t(n);
    }
    if (got < size) printf("read underflow detected\n");
    fclose(f);
    // An empty file still gives a one-byte block, so a null result means failure and never an
    // empty file.
    block[got] = 0;
    if (outSize) *outSize = got;
    return block;
}

uint8_t* LoadSave_ReadSaveFile(const char* path, int32_t* outSize) {
    char full[kLoadSavePathMax];
    LoadSave_MakeSavePath(full, path);
    return LoadSave_ReadFile(full, outSize);
}

uint8_t* LoadSave_ReadBundleFile(const char* path, int32_t* outSize) {
    char full[kLoadSavePathMax];
    LoadSave_MakeBundlePath(full, path);
    return LoadSave_ReadFile(full, outSize);
}

bool LoadSave_ReadBundleFileWithCallback(const char* path, void (*callback)(uint8_t*, int32_t, void*), void* user) {
    if (!path || !callback) return false;
    int32_t size = 0;
    uint8_t* block = LoadSave_ReadBundleFile(path, &size);
    // Runs even when the file could not be read, with a null block and size 0. True therefore says
    // that the callback ran, not that there was data, and the block is left to the callback to
    // free.
    callback(block, size, user);
    return true;
}

void File_CreateParentDirectories(const char* fullPath) {
    if (!fullPath) return;
    std::string s = Slashed(fullPath);
    size_t slash = s.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string parent = s.substr(0, slash);
    std::string root = LoadSave_WritableRootOf(parent.c_str());
    // Checked again here because callers pass full paths directly; a parent that leads out of its
    // root gets no folders.
    if (root.empty() || !Platform_ConfinePath(root, parent, nullptr, nullptr)) return;
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
}

namespace {
// A new temporary file in the folder of a full path, where a whole-file
// write puts the new contents first: its descriptor (its name in `temp`), or
// -1 when none can be made there.
int MakeTempBeside(const char* fullPath, std::string* temp) {
    if (!fullPath || !fullPath[0]) return -1;
    std::string target(fullPath);
    size_t slash = target.find_last_of('/');
    *temp = (slash == std::string::npos ? "." : target.substr(0, slash)) + "/.wf_write_XXXXXX";
    // mkstemp writes the chosen name over the X's, so temp must be a modifiable string. The file
    // sits in the target's folder because rename cannot cross file systems.
    return mkstemp(temp->data());
}
}  // namespace

bool File_CanWriteWhole(const char* fullPath) {
    struct stat st;
    // A file cannot be renamed over a folder, so that case is ruled out before the trial file is
    // made.
    if (fullPath && stat(fullPath, &st) == 0 && S_ISDIR(st.st_mode)) return false;
    std::string temp;
    int fd = MakeTempBeside(fullPath, &temp);
    if (fd < 0) return false;
    close(fd);
    unlink(temp.c_str());
    return true;
}

bool File_WriteWhole(const char* fullPath, const void* bytes, int64_t length) {
    std::string temp;
    int fd = MakeTempBeside(fullPath, &temp);
    if (fd < 0) return false;
    std::string target(fullPath);
    // mkstemp creates the file readable by its owner only; the finished file should be readable by
    // others too.
    fchmod(fd, 0644);
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Null bytes write an empty file whatever the length. A negative length writes nothing and
    // ends as a failure, as left is then not 0.
    int64_t left = bytes ? length : 0;
    while (left > 0) {
        ssize_t n = write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= n;
    }
    // close comes first in the test so that it runs even after a short write; it can also report a
    // late write error.
    bool ok = close(fd) == 0 && left == 0;
    if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

int LoadSave_WriteFile(const char* path, const void* bytes, int32_t length) {
    char full[kLoadSavePathMax];
    if (LoadSave_MakeSavePath(full, path) != 0) return 0;
    File_CreateParentDirectories(full);
    return File_WriteWhole(full, bytes, length) ? 1 : 0;
}

bool LoadSave_CanWriteFile(const char* path) {
    char full[kLoadSavePathMax];
    if (LoadSave_MakeSavePath(full, path) != 0) return false;
    File_CreateParentDirectories(full);
    return File_CanWriteWhole(full);
}

void LoadSave_ReportWriteFailure(const char* name, const char* builtin) {
    g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s for %s()\n", name ? name : "", builtin);
}

bool LoadSave_SaveFileExists(const char* path) {
    char full[kLoadSavePathMax];
    LoadSave_MakeSavePath(full, path);
    return IsRegularFile(full);
}

bool LoadSave_BundleFileExists(const char* path) {
    char full[kLoadSavePathMax];
    LoadSave_MakeBundlePath(full, path);
    return IsRegularFile(full);
}

bool LoadSave_DeleteFile(const char* path) {
    char full[kLoadSavePathMax];
    if (LoadSave_MakeSavePath(full, path) != 0) return false;
    // remove also takes away an empty folder, not just a file.
    return remove(full) == 0;
}

// Pushes at the front, so the list runs from newest to oldest. Null text is stored as an empty
// string.
void LoadSave_PushStringList(LoadSaveStringNode** list, const char* text, int32_t flag) {
    auto* node = static_cast<LoadSaveStringNode*>(MEM_ALLOC(sizeof(LoadSaveStringNode)));
    node->next = *list;
    node->text = MemoryManager::StrDup(text ? text : "");
    node->flag = flag;
    *list = node;
}

void LoadSave_FreeStringList(LoadSaveStringNode** list) {
    while (*list) {
        LoadSaveStringNode* next = (*list)->next;
        MEM_FREE((*list)->text);
        MEM_FREE(*list);
        *list = next;
    }
}

void LoadSave_SetOptionsIni(IniFile*) {}
