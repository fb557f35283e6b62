// Game files loaded with the world installed: OBJT, TMLN and ROOM reach their
// loaders through the loader's passes, and the world's tables are emptied
// after each test.
#pragma once

#include <string>

#include "runner/game_file_fixture.h"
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

    static GameBuilder Parse(const std::string& text) {
        GameBuilder game;
        std::string error;
        EXPECT_TRUE(GameBuilder_ParseText(text, &game, &error)) << error;
        return game;
    }
};
