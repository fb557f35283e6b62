// The runner on a builder-made game whose save area holds a skeleton (JSON,
// atlas and page image): sprite_add makes a skeleton sprite of it at once,
// sprite_add_ext through a load request that ends with Image Loaded, and
// sprite_get_info describes its atlas, animations, skins, bones and slots. A
// description without its atlas is tried as an image and refused. A page
// file in ASTC gets its texture at the size its header gives; one whose
// header is damaged gets none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

Expr Member(const Expr& s, const char* name) {
    return Call("variable_struct_get", {Call("sprite_get_info", {s}), Str(name)});
}

// The skeleton members of sprite s's info, one line each.
std::string PrintInfo(const Expr& s) {
    std::string code;
    for (const char* name : {"type", "num_atlas", "atlas_textures", "premultiplied", "animation_names", "skin_names",
                             "bones", "slots"})
        code += Print(Call("json_stringify", {Member(s, name)}));
    return code;
}

std::string SkeletonFileGame() {
    const std::string init =
        SetGlobal("s", Call("sprite_add", {Str("hero.json"), Num(1), Num(0), Num(0), Num(3), Num(4)})) +
        Print(Global("s")) + Print(Call("sprite_get_width", {Global("s")})) +
        Print(Call("sprite_get_height", {Global("s")})) + Print(Call("sprite_get_xoffset", {Global("s")})) +
        PrintInfo(Global("s")) +
        // Without its atlas the description is tried as an image: refused.
        Print(Call("sprite_add", {Str("alone.json"), Num(1), Num(0), Num(0), Num(0), Num(0)})) +
        // A skeleton without animations: an empty list is the number 0.
        Print(Call("json_stringify", {Member(Call("sprite_add", {Str("bare.json"), Num(1), Num(0), Num(0), Num(0),
                                                                 Num(0)}),
                                             "animation_names")})) +
        SetGlobal("e", Call("sprite_add_ext", {Str("hero.json"), Num(1), Num(0), Num(0), Num(1)})) +
        Print(Global("e")) + "exit.i\n";
    const std::string loaded = Print(Call("json_encode", {Builtin("async_load")})) +
                               PrintInfo(Global("e")) + Drop(Call("game_end"));
    return "header name=\"SkeletonFiles\" width=64 height=64 rooms=0\n"
           "variables globals=0 instances=0 max_locals=0\n" +
           Script_Code("code init", init) + "global_init init\n" +
           Script_Code("code ctl_async", loaded + "exit.i\n") + "object obj_ctl\n"
           "event obj_ctl other 60 ctl_async\n"
           "room rm_main width=64 height=64\n"
           "instance rm_main obj_ctl 0 0 100001\n";
}

// The members of the hero skeleton's info lines (struct members in any order).
void ExpectSkeletonInfo(const RunnerProcessResult& run, const char* atlasTextures) {
    RunnerProcess_ExpectLines(run, {"2.0", "1.0", atlasTextures, "false", "[\"wave\",\"idle\"]",
                                    "[\"default\",\"red\",\"blue\"]"});
    for (const char* member :
         {"\"scale_x\":2.0,\"x\":3.0,\"scale_y\":1.0,\"y\":-4.0,\"shear_x\":0.0,\"length\":12.0,\"shear_y\":5.0,"
          "\"transform_mode\":3.0,\"name\":\"arm\",\"parent\":\"root\",\"index\":1.0,\"rotation\":30.0",
          "\"name\":\"root\",\"parent\":null",
          // Slot s: red at half alpha, additive, a dark colour, two attachments.
          "{\"bone\":\"arm\",\"attachment\":\"a\",\"red\":1.0,\"green\":0.0,\"blue\":0.0,"
          "\"alpha\":0.50196081399917603,\"blend_mode\":1.0,\"dark_red\":0.0,\"dark_green\":1.0,"
          "\"dark_blue\":0.0,\"dark_alpha\":0.0,\"name\":\"s\",\"attachments\":[\"a\",\"b\"],\"index\":0.0}",
          // Slot t: no dark colour members, no setup attachment, an empty list.
          "{\"name\":\"t\",\"attachments\":[],\"bone\":\"root\",\"attachment\":null,\"red\":1.0,"
          "\"green\":1.0,\"blue\":1.0,\"alpha\":1.0,\"blend_mode\":0.0,\"index\":1.0}"})
        EXPECT_TRUE(run.Has(member)) << member << "\n" << run.output;
}

TEST(SkeletonFileProcess, SpriteAddMakesASkeletonSpriteThatSpriteGetInfoDescribes) {
    const std::string dir = Test_MakeTempDir("skeleton_file_process");
    const std::string save = Test_MakeTempDir("skeleton_file_process_save");
    fs::copy_file(Test_DataPath("skeleton/files/hero.json"), save + "/hero.json");
    fs::copy_file(Test_DataPath("skeleton/files/hero.atlas"), save + "/hero.atlas");
    fs::copy_file(Test_DataPath("images/png_rgba.png"), save + "/hero.png");
    fs::copy_file(Test_DataPath("skeleton/files/hero.json"), save + "/alone.json");
    fs::copy_file(Test_DataPath("skeleton/files/hero.atlas"), save + "/bare.atlas");
    std::ofstream(save + "/bare.json") << R"({"bones":[{"name":"root"}]})";
    setenv("WF_SAVE_AREA", save.c_str(), 1);
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "skelfiles", SkeletonFileGame());
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(game));
    unsetenv("WF_SAVE_AREA");
    EXPECT_EQ(run.status, 0) << run.output;
    // The sprite: its size measured from the setup pose (the arm's region
    // scaled and turned), the origin as given.
    RunnerProcess_ExpectLines(run, {"ref sprite 0", "28", "26", "3"});
    EXPECT_TRUE(run.Has("First page name: hero.png, size: 13, 11")) << run.output;
    EXPECT_TRUE(run.Has("Default skin name: default")) << run.output;
    ExpectSkeletonInfo(run, "[0.0]");
    RunnerProcess_ExpectLines(run, {"ref sprite -1", "0.0", "ref sprite 2"});
    // sprite_add_ext: the request's jobs parse the texts, its page is read and
    // decoded on a worker, and Image Loaded reports the finished sprite.
    const std::string loaded = "{\"http_status\":200.0,\"filename\":\"hero.json\",\"id\":2.0,\"status\":0.0}";
    ASSERT_TRUE(run.Has(loaded)) << run.output;
    // Its page has a texture of its own, not the first sprite's.
    const RunnerProcessResult after{run.output.substr(run.output.find(loaded)), run.status};
    const size_t at = after.output.find("\n1.0\n[");
    ASSERT_NE(at, std::string::npos) << after.output;
    const std::string textures = after.output.substr(at + 5, after.output.find('\n', at + 5) - at - 5);
    EXPECT_NE(textures, "[0.0]");
    ExpectSkeletonInfo(after, textures.c_str());
}

TEST(SkeletonFileProcess, AnAstcPageFileGetsItsTextureAndADamagedOneNone) {
    const std::string dir = Test_MakeTempDir("skeleton_astc_page");
    const std::string save = Test_MakeTempDir("skeleton_astc_page_save");
    std::ifstream atlasFile(Test_DataPath("skeleton/files/hero.atlas"));
    std::string atlas((std::istreambuf_iterator<char>(atlasFile)), std::istreambuf_iterator<char>());
    for (const char* name : {"hero", "bad"}) {
        fs::copy_file(Test_DataPath("skeleton/files/hero.json"), save + "/" + name + ".json");
        std::string text = atlas;
        text.replace(text.find("hero.png"), 8, std::string(name) + ".astc");
        std::ofstream(save + "/" + name + ".atlas") << text;
    }
    // The extension means nothing: the first bytes say ASTC.
    fs::copy_file(Test_DataPath("images/astc_4x4.astc"), save + "/hero.astc");
    std::ifstream astcFile(Test_DataPath("images/astc_4x4.astc"), std::ios::binary);
    std::string damaged((std::istreambuf_iterator<char>(astcFile)), std::istreambuf_iterator<char>());
    damaged[6] = 2;  // a block depth of 2
    std::ofstream(save + "/bad.astc", std::ios::binary) << damaged;
    const std::string init =
        Print(Call("json_stringify", {Member(Call("sprite_add", {Str("hero.json"), Num(1), Num(0), Num(0), Num(0), Num(0)}),
                                             "atlas_textures")})) +
        Print(Call("json_stringify", {Member(Call("sprite_add", {Str("bad.json"), Num(1), Num(0), Num(0), Num(0), Num(0)}),
                                             "atlas_textures")})) +
        "exit.i\n";
    const std::string game = RunnerProcess_WriteDescribedGame(
        dir, "astcpage",
        "header name=\"AstcPage\" width=64 height=64 rooms=0\nvariables globals=0 instances=0 max_locals=0\n" +
            Script_Code("code init", init) + "global_init init\nroom rm_main width=64 height=64\n");
    ASSERT_FALSE(game.empty());
    setenv("WF_SAVE_AREA", save.c_str(), 1);
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    unsetenv("WF_SAVE_AREA");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"First page name: hero.astc, size: 40, 24", "[0.0]",
                                    "Skeleton page bad.astc: FAILED: Unknown texture format. 5ca1ab13",
                                    "First page name: bad.astc, size: 100, 64", "[-1.0]"});
    EXPECT_FALSE(run.Has("cannot be used")) << run.output;
}

}  // namespace
