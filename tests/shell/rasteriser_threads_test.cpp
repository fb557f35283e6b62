// The software rasteriser's thread count chosen from the game's window size.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/host.h"
#include "support/game_builder.h"
#include "support/test_env.h"

namespace {

TEST(RasteriserThreads, ASmallWindowIsDrawnOnTheGameThread) {
    const std::string folder = Test_MakeTempDir("threads");
    const struct {
        int32_t width, height;
        const char* want;
    } cases[] = {
        {640, 360, "0"},
        {640, 480, "0"},   // the largest small window
        {640, 481, "2"},
        {1920, 1080, "2"},
    };
    for (const auto& c : cases) {
        GameBuilder game;
        game.header.width = c.width;
        game.header.height = c.height;
        const std::vector<uint8_t> bytes = game.Build();
        const std::string path = folder + "/" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".ios";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        EXPECT_STREQ(RasteriserThreads(path), c.want) << c.width << "x" << c.height;
    }
    // A game file not read yet (a missing one, say) keeps the threads.
    EXPECT_STREQ(RasteriserThreads(folder + "/missing.ios"), "2");
}

}  // namespace
