// Game files loaded with the world installed: OBJT, TMLN and ROOM reach their
// loaders through the loader's passes, and the world's tables are emptied
// after each test.
#pragma once

#include <string>
#include <vector>

#include "runner/game_file_fixture.h"
#include "runner/run_globals.h"
#include "value/garbage_collector.h"
#include "world/room.h"
#include "world/room_switch.h"
#include "world/world_install.h"

class WorldGameTest : public GameFileTest {
protected:
    void SetUp() override {
        GameFileTest::SetUp();
        World_Install();
        World_InitGlobals();
    }
    void TearDown() override {
        World_ReleaseAll();
        World_Uninstall();
        GameFileTest::TearDown();
    }

    // One word of a good file changed.
    struct Corruption {
        const char* what;
        uint32_t at, value;
    };
    // Each corruption alone refuses the load with the loader's line, and
    // `emptied` holds afterwards; the good file then loads.
    template <size_t N, typename Emptied>
    void ExpectEachRefused(const std::vector<uint8_t>& good, const Corruption (&cases)[N], Emptied emptied) {
        for (const Corruption& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<uint8_t> bad = good;
            GameBytes_SetU32(&bad, c.at, c.value);
            const size_t logged = DebugLog().size();
            EXPECT_FALSE(Load(bad));
            EXPECT_NE(DebugLog().find("Game file refused", logged), std::string::npos) << DebugLog();
            EXPECT_TRUE(emptied()) << "the refused chunk keeps nothing";
            World_ReleaseAll();
            GameFile_Free();
        }
        EXPECT_TRUE(Load(good)) << DebugLog();
    }

    // Loads a described game, prepares its objects and starts room 0 (check
    // HasFatalFailure after).
    void StartRoomZero(const std::string& text) {
        GameBuilder game = Parse(text);
        ASSERT_TRUE(Load(game)) << DebugLog();
        GC_AddToGenerationSet(kGCGenerations - 1, g_GlobalObject);
        ASSERT_TRUE(World_PrepareObjects());
        Run_StartRoom(0, false);
        ASSERT_NE(g_RunRoom, nullptr);
    }

    static GameBuilder Parse(const std::string& text) {
        GameBuilder game;
        std::string error;
        EXPECT_TRUE(GameBuilder_ParseText(text, &game, &error)) << error;
        return game;
    }
};
