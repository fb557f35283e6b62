/*
 * Decides where the game's files live and whether a path stays inside a folder. The save area and
 * the bundle are worked out on first use and cached in file-level strings; the setters clear or
 * replace these, so the next query computes afresh. The functions returning references hand out
 * the cached strings themselves, which later setter calls change. Platform_ConfinePath keeps no
 * state and tests a path twice, first as text and then with its links followed.
 */
#include "platform/platform_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
std::string g_saveArea;      // computed from the environment and the game's name
std::string g_saveOverride;  // set by Platform_SetSaveArea; outlives name changes
std::string g_bundle;
std::string g_gameName = "game";

std::string DefaultSaveArea() {
    // Used as it stands, without the game's name appended.
    if (const char* over = std::getenv("WF_SAVE_AREA"); over && *over) return over;
    std::string base = Platform_XdgDirectory("XDG_DATA_HOME", ".local/share");
    if (base.empty()) base = fs::temp_directory_path().string();
    return base + "/wrenforge/" + g_gameName;
}

// Keeps a lone "/", which would otherwise become an empty path.
std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// `path` equals `root` or lies below it (component-wise).
bool IsWithin(const std::string& root, const std::string& path) {
    if (path.compare(0, root.size(), root) != 0) return false;
    // "/game" must not contain "/game2/x", so a slash has to follow the prefix. The root "/" is a
    // case of its own because its slash is already part of the prefix. Other roots must come
    // without a trailing slash.
    return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

std::string HomeDirectory() {
    const char* home = getenv("HOME");
    if (home && *home) return home;
    // Without HOME the user database is asked; a user without an entry there gives an empty
    // string.
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}
}  // namespace

std::string Platform_XdgDirectory(const char* variable, const char* homeFallback) {
    const char* value = getenv(variable);
    // A relative value is ignored as if the variable were not set.
    if (value && value[0] == '/') return value;
    std::string home = HomeDirectory();
    return home.empty() ? home : home + "/" + homeFallback;
}

bool Platform_DirectoryExists(const char* path) {
    struct stat info;
    return path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

const char* Platform_GetTempDirectory() {
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

const std::string& Platform_SaveArea() {
    if (!g_saveOverride.empty()) return g_saveOverride;
    if (g_saveArea.empty()) {
        g_saveArea = StripTrailingSlashes(DefaultSaveArea());
        std::error_code ec;
        // A failure is dropped and the path is returned anyway, so callers learn of it only when
        // they use the folder.
        fs::create_directories(g_saveArea, ec);
    }
    return g_saveArea;
}

void Platform_SetSaveArea(const std::string& path) {
    g_saveOverride = path.empty() ? path : StripTrailingSlashes(path);
    // Dropping the cached default means that going back to it reads the environment and the game's
    // name again.
    g_saveArea.clear();
    if (!g_saveOverride.empty()) {
        std::error_code ec;
        fs::create_directories(g_saveOverride, ec);
    }
}

const std::string& Platform_Bundle() {
    // The current folder is recorded at the first call; a later change of directory does not move
    // the bundle.
    if (g_bundle.empty()) g_bundle = fs::current_path().string();
    return g_bundle;
}

void Platform_SetBundle(const std::string& path) { g_bundle = path.empty() ? path : StripTrailingSlashes(path); }

std::string Platform_FolderName(const std::string& name) {
    constexpr size_t kMaxBytes = 100;
    std::string out;
    for (unsigned char c : name) {
        if (out.size() >= kMaxBytes) break;
        // Letters, digits, blanks, ".", "_", "-" and UTF-8 sequences stay;
        // separators, control characters and shell or quoting characters do not.
        const bool keep = isalnum(c) || c == ' ' || c == '.' || c == '_' || c == '-' || c >= 0x80;
        out += keep ? static_cast<char>(c) : '_';
    }
    // A cut must not split a UTF-8 sequence: drop a lead byte left without
    // all of its continuation bytes.
    if (out.size() >= kMaxBytes) {
        // `lead` ends one past the last byte that is not a continuation byte. With 99 ASCII bytes
        // and then a two-byte character, only its first byte fits: 100 - 99 = 1 is less than 2, so
        // the text shrinks to 99 bytes.
        size_t lead = out.size();
        while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80) --lead;
        if (lead > 0 && static_cast<unsigned char>(out[lead - 1]) >= 0xC0) {
            const unsigned char first = static_cast<unsigned char>(out[lead - 1]);
            const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
            if (out.size() - (lead - 1) < length) out.resize(lead - 1);
        }
    }
    // Leading dots would hide the folder or climb out of it ("..");
    // leading and trailing blanks are easy to miss in a file manager.
    const size_t first = out.find_first_not_of(" .");
    // A name made only of blanks and dots, such as "..", ends here. This also guarantees a
    // character that is not a blank for the trimming below.
    if (first == std::string::npos) return "game";
    out.erase(0, first);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

void Platform_SetGameName(const std::string& name) {
    g_gameName = Platform_FolderName(name);
    // Makes the next Platform_SaveArea build the path with the new name. An override is left
    // alone.
    g_saveArea.clear();
}

bool Platform_ConfinePath(const std::string& root, const std::string& path, std::string* out, std::string* why) {
    if (path.empty() || path[0] != '/') {
        if (why) *why = "not an absolute path";
        return false;
    }
    std::string normal = fs::path(path).lexically_normal().string();
    std::string cleanRoot = StripTrailingSlashes(fs::path(root).lexically_normal().string());
    // Catches plain climbing: with the root "/g", "/g/../etc" normalises to "/etc" and is refused
    // without looking at the disk.
    if (!IsWithin(cleanRoot, StripTrailingSlashes(normal))) {
        if (why) *why = "outside " + cleanRoot;
        return false;
    }
    // Follow the links of the part that exists: it must still be inside.
    std::error_code ec;
    // The root is resolved too, since it may itself be reached through a link; comparing its
    // unresolved name would then refuse valid paths. weakly_canonical accepts a missing tail, so
    // files yet to be created can be tested.
    fs::path realRoot = fs::weakly_canonical(cleanRoot, ec);
    if (ec) realRoot = cleanRoot;
    fs::path realPath = fs::weakly_canonical(normal, ec);
    if (ec || !IsWithin(StripTrailingSlashes(realRoot.string()), StripTrailingSlashes(realPath.string()))) {
        if (why) *why = "a link leads outside " + cleanRoot;
        return false;
    }
    if (out) *out = normal;
    return true;
}

bool Platform_DirectoryExists(const std::string& path) {
    // The error code overload makes a failed lookup give false instead of an exception.
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}
