// Skeleton sprites of the game file, through the runner: payloads of each
// version load through the skeleton plug-in, their atlas pages take the
// sprite's page entries, and sprite_prefetch / sprite_flush walk those pages;
// a document that does not read, or a version the runner does not know, gives
// the loader's report and one runtime error after start-up; a text length
// past the file refuses it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

std::string SkeletonSpriteGame(const std::string& spriteKeys, const std::string& extra = "") {
    std::string code = "code rm_code\n";
    code += RunnerProcess_CallLines("sprite_prefetch", {0}, true);
    code += RunnerProcess_CallLines("sprite_flush", {0}, true);
    code += "asm exit.i\n";
    return "header name=\"Skeletons\" width=64 height=64 rooms=0\n"
           "variables globals=0 instances=0 max_locals=0\n"
           "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
           "tpag 0 x=0 y=0 w=32 h=32 tw=32 th=32 bw=32 bh=32\n"
           "sprite spr_hero width=100 height=64 frames=0 " + spriteKeys + "\n" + extra + code +
           "room rm_main width=64 height=64 code=rm_code\n";
}

RunnerProcessResult RunGame(const char* tag, const std::string& description) {
    const std::string dir = Test_MakeTempDir(tag);
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "skeletons", description);
    EXPECT_FALSE(game.empty());
    return RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
}

std::string Texts() {
    return "skeleton=" + Test_DataPath("skeleton/moves.json") + "," + Test_DataPath("skeleton/hero.atlas");
}

TEST(SkeletonSpriteProcess, PayloadsLoadAndTheirPagesArePrefetched) {
    // Versions 2 and 3 hand both atlas pages the sprite's page entry (the
    // second page reuses the only record); prefetch and flush answer -1.
    for (const char* version : {"2", "3"}) {
        RunnerProcessResult run =
            RunGame("skeleton_sprite", SkeletonSpriteGame(Texts() + " skeleton_version=" + version));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(run.Has("\n-1\n-1\n")) << run.output;
        EXPECT_FALSE(run.Has("does not have skeleton")) << run.output;
        EXPECT_FALSE(run.Has("atlas texture not valid")) << run.output;
        EXPECT_FALSE(run.Has("Spine Error")) << run.output;
    }
    // Version 0: one page of the stated size without a page entry.
    RunnerProcessResult run = RunGame("skeleton_sprite_v0", SkeletonSpriteGame(Texts() + " skeleton_version=0"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.Has("does not have skeleton")) << run.output;
    RunnerProcess_ExpectLines(run, {"sprite_prefetch: spine sprite atlas texture not valid (sprite id 0)", "-1",
                                    "sprite_flush: spine sprite atlas texture not valid (sprite id 0)", "-1"});
    // Version 1 with its page image after the texts: the page has a texture.
    run = RunGame(
        "skeleton_sprite_v1",
        SkeletonSpriteGame(Texts() + " skeleton_version=1 skeleton_image=" + Test_DataPath("textures/page.png")));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n-1\n-1\n")) << run.output;
    EXPECT_FALSE(run.Has("atlas texture not valid")) << run.output;
}

TEST(SkeletonSpriteProcess, BrokenSkeletonsAreReportedOnceAfterStartUp) {
    const std::string dir = Test_MakeTempDir("skeleton_broken");
    const std::string broken = dir + "/broken.json";
    std::ofstream(broken) << R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"nope"}]})";
    RunnerProcessResult run = RunGame(
        "skeleton_sprite_broken",
        SkeletonSpriteGame("skeleton=" + broken + "," + Test_DataPath("skeleton/hero.atlas") + " skeleton_version=3"));
    EXPECT_EQ(run.status, 1) << run.output;
    RunnerProcess_ExpectLines(run, {"Spine Error Detected: spr_hero - Slot bone not found: nope",
                                    "Spine Errors Detected: 1 errors found - last error:"});
    EXPECT_FALSE(run.Has("\n-1\n-1\n")) << run.output;  // the game's code never ran

    run = RunGame("skeleton_sprite_v4", SkeletonSpriteGame(Texts() + " skeleton_version=4"));
    EXPECT_EQ(run.status, 1) << run.output;
    RunnerProcess_ExpectLines(run, {"Spine Error Detected: spr_hero - unsupported skeleton data format",
                                    "Spine Errors Detected: 1 errors found - last error:"});
}

TEST(SkeletonSpriteProcess, ATextLengthPastTheFileRefusesIt) {
    // No page entries, version 3, a JSON text of 0x7FFFFFF0 bytes.
    const std::string payload = "payload=000000000300000000000000F0FFFF7F0000000000000000";
    RunnerProcessResult run = RunGame("skeleton_sprite_forged", SkeletonSpriteGame("kind=2 " + payload));
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("skeleton data lies outside the file")) << run.output;
}

}  // namespace
