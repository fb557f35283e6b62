/*
 * Decides where the game's saves and its bundled files live. Both paths are worked out at first
 * use and then kept, unless a setter has supplied one.
 */
#include "shell/platform_paths.h"

#include <cstdlib>
#include <filesystem>

namespace {
std::string g_saveArea;
std::string g_bundle;
std::string g_gameName = "game";

std::string DefaultSaveArea() {
    // Taken whole, without the game's name; the other choices give, for example,
    // /home/u/.local/share/wrenforge/game.
    if (const char* over = std::getenv("WF_SAVE_AREA"); over && *over) return over;
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        base = std::filesystem::temp_directory_path().string();
    }
    return base + "/wrenforge/" + g_gameName;
}
}  // namespace

const std::string& Platform_SaveArea() {
    if (g_saveArea.empty()) {
        g_saveArea = DefaultSaveArea();
        std::error_code ec;
        std::filesystem::create_directories(g_saveArea, ec);
    }
    return g_saveArea;
}

void Platform_SetSaveArea(const std::string& path) { g_saveArea = path; }

const std::string& Platform_Bundle() {
    if (g_bundle.empty()) g_bundle = std::filesystem::current_path().string();
    return g_bundle;
}

void Platform_SetBundle(const std::string& path) { g_bundle = path; }

void Platform_SetGameName(const std::string& name) {
    g_gameName = name.empty() ? "game" : name;
    // Makes the next Platform_SaveArea work the path out under the new name. It also drops a path
    // given to Platform_SetSaveArea, so set the name first.
    g_saveArea.clear();
}
