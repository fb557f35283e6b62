// Loads builder-made game files through the header and full passes, with
// the start-up and debug consoles captured and every table put back after.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "support/error_capture.h"
#include "support/game_builder.h"
#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/variable_names.h"

// Built-ins the test games call; their ids are their positions here.
// The drawing names after them are called by the shapes seed.
inline const char* const kTestBuiltins[] = {"show_debug_message", "instance_create_depth", "array_length",
                                            "draw_clear", "draw_set_colour", "draw_rectangle",
                                            "draw_circle_colour", "draw_getpixel", "draw_primitive_begin",
                                            "draw_vertex", "draw_primitive_end", "draw_getpixel_ext", "draw_text"};
// Scripts the test games call: ids 100000 + position.
inline std::vector<std::string> g_TestScripts;

class GameFileTest : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        // The test games' chunks are placeholders: the readers that tests of
        // a whole start-up left installed are not theirs.
        GameFile_ClearChunkHandlers();
        m_savedDebug = g_DebugConsole;
        m_savedStartup = g_StartupConsole;
        g_DebugConsole = &m_debug;
        g_StartupConsole = &m_startup;
        for (const char* name : kTestBuiltins) Function_Register(name, nullptr, -1);
        g_TestScripts = {"scr_move", "scr_jump"};
        Function_SetCallableFinders(
            [](const char* name) -> int32_t {
                for (size_t i = 0; i < g_TestScripts.size(); ++i)
                    if (g_TestScripts[i] == name) return static_cast<int32_t>(i);
                return -1;
            },
            nullptr);
    }

    void TearDown() override {
        GameFile_Free();
        GameFile_SetServices({});
        GameFile_ClearChunkHandlers();
        Option_SetServices({});
        Function_SetCallableFinders(nullptr, nullptr);
        Function_FreeTable();
        GC_FreeAllObjects();
        g_GlobalObject = nullptr;
        g_ObjectContainer = nullptr;
        Runner_FreeCommandLine();
        g_RunnerSwitches = RunnerSwitches{};
        g_DebugConsole = m_savedDebug;
        g_StartupConsole = m_savedStartup;
        ErrorTest::TearDown();
    }

    // A copy of the bytes in a block that the game file owns from now on.
    uint8_t* Adopt(const std::vector<uint8_t>& bytes) {
        auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(bytes.size() + 1, __FILE__, __LINE__, true));
        if (!bytes.empty()) memcpy(block, bytes.data(), bytes.size());
        GameFile_Adopt(block, static_cast<uint32_t>(bytes.size()));
        return block;
    }

    bool HeaderPass(const std::vector<uint8_t>& bytes) {
        return GameFile_ReadHeader(Adopt(bytes), static_cast<uint32_t>(bytes.size()));
    }

    // Both passes, as the start-up runs them.
    bool Load(const std::vector<uint8_t>& bytes) { return HeaderPass(bytes) && LoadGameData(); }
    bool Load(GameBuilder& game) { return Load(game.Build()); }

    // The word of the loaded file at a file offset.
    static uint32_t FileWord(uint32_t offset) {
        uint32_t v;
        memcpy(&v, g_GameFileBase + offset, 4);
        return v;
    }

    std::string StartupLog() const { return m_startup.m_text; }
    std::string DebugLog() const { return m_debug.m_text; }

    VM_MemoryConsole m_debug;
    VM_MemoryConsole m_startup;

private:
    Console* m_savedDebug = nullptr;
    Console* m_savedStartup = nullptr;
};

// A game with something in every chunk the loader reads itself, and empty
// lists for the chunks of other subsystems.
inline GameBuilder MakeSampleGame() {
    using W = GameBuilder;
    GameBuilder game;
    game.header.name = "Sample";
    game.header.project = "sample_project";
    game.header.display = "Sample Game";
    game.header.gameId = 4242;
    game.header.roomOrder = {2, 0, 1};
    game.header.speed = 30;
    game.options.flags = (1ull << 29) | (1ull << 4);
    game.options.constants = {{"@@SleepMargin", "5"}, {"@@DrawColour", "0xFF0000FF"}, {"MAX_ENEMIES", "12"}};
    game.languageEntries = {"hello", "bye"};
    game.languages = {{"English", "GB", {"Hello", "Bye"}}, {"Deutsch", "DE", {"Hallo", "Tschuess"}}};
    game.AddString("a string constant");
    game.globalCount = 1;
    game.instanceCount = 2;
    game.AddCode("wfl_Script_scr_move",
                          {W::Raw(0x45550000), W::Var("hp"), W::Raw(0xD9020001), W::Call("show_debug_message"),
                           W::Raw(0xC0060000), W::Str(0), W::Raw(0x9D000000)});
    game.AddCode("wfl_GlobalScript_init", {W::Raw(0x45550000), W::Var("hp"), W::Raw(0x9D000000)});
    game.localNames["wfl_Script_scr_move"] = {"i", "j"};
    game.scripts = {{"scr_move", "wfl_Script_scr_move", false}};
    game.globalInit = {"wfl_GlobalScript_init"};
    game.gameEnd = {"wfl_Script_scr_move"};
    game.features = {"physics", "sequences"};
    game.texturePages = {{0, 0, 512, 256, 0, {1, 2, 3, 4}}, {0, 2, 64, 64, 1, {}}};
    game.texturePageEntries = {1, 0};
    for (const char* tag : {"SOND", "AGRP", "SPRT", "BGND", "PATH", "SHDR", "FONT", "TMLN", "OBJT", "FEDS",
                            "ACRV", "SEQN", "TAGS", "ROOM", "DAFL", "EMBI", "TGIN", "AUDO"})
        game.extraChunks.push_back({tag, std::vector<uint8_t>(4, 0)});
    return game;
}
