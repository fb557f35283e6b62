// The fuzz targets that run on a loaded world: a game file of tests/fuzz/seeds
// read (from the working folder, or from the source tree above the executable
// in build/fuzz/tests/fuzz) and loaded with the world installed, every
// console silenced. Aborts when the seed cannot be read or loaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/console.h"
#include "core/memory_manager.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "value/runtime_error.h"
#include "world/object_table.h"
#include "world/world_install.h"

inline std::vector<uint8_t> FuzzWorld_ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(f);
    }
    return bytes;
}

// Loads tests/fuzz/seeds/<name> with its objects prepared; no room is started.
inline void FuzzWorld_LoadGame(const char* name) {
    g_DebugConsole = g_NullConsole;
    g_ReleaseConsole = g_NullConsole;
    g_StartupConsole = g_NullConsole;
    g_NoDialogs = true;
    const std::string relative = std::string("tests/fuzz/seeds/") + name;
    std::vector<uint8_t> game = FuzzWorld_ReadFile(relative);
    char exe[4096] = {};
    if (game.empty() && readlink("/proc/self/exe", exe, sizeof exe - 1) > 0) {
        std::string dir = exe;
        for (int up = 0; up < 4; ++up) dir = dir.substr(0, dir.rfind('/'));
        game = FuzzWorld_ReadFile(dir + "/" + relative);
    }
    if (game.empty()) abort();
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(game.size() + 1, __FILE__, __LINE__, true));
    memcpy(block, game.data(), game.size());
    World_Install();
    World_InitGlobals();
    if (!GameFile_ReadHeader(block, uint32_t(game.size())) || !LoadGameData() || !Object_Prepare()) abort();
}
