// The runner on builder-made games that make sprites while they run: a PNG
// strip from the save area through sprite_add_ext (Image Loaded with its map,
// the cropped frames drawn and read back, sprite_get_info and font_get_info
// of a sprite font made from it), sprite_add's strips, a JPEG named ".png",
// bytes that are no image, a missing file and a path that leaves the save
// area, and a duplicated game sprite written by sprite_save and read back in
// PIL (tools/read_png_pixels.py). The fixtures come from
// tools/make_sprite_fixtures.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

Expr Info(const Expr& info) { return Call("json_stringify", {info}); }

// Runs `body` when the async map's "status" is 0.
std::string WhenLoaded(const std::string& body) {
    static int s_label = 0;
    const std::string skip = "notloaded" + std::to_string(++s_label);
    return Call("ds_map_find_value", {Builtin("async_load"), Str("status")}).code + Num(0).code +
           "cmp.v.v eq\nbf " + skip + "\n" + body + skip + ":\n";
}

std::string RuntimeSpriteGame() {
    const std::string init =
        SetGlobal("seen", Num(0)) +
        SetGlobal("s", Call("sprite_add_ext", {Str("strip.png"), Num(4), Num(0), Num(0), Num(1)})) +
        Print(Global("s")) + Print(Call("sprite_get_number", {Global("s")})) +
        Print(Call("sprite_add_ext", {Str("missing.png"), Num(1), Num(0), Num(0), Num(0)})) +
        SetGlobal("a", Call("sprite_add", {Str("strip.png"), Num(4), Num(0), Num(0), Num(0), Num(0)})) +
        Print(Call("sprite_get_number", {Global("a")})) + Print(Call("sprite_get_width", {Global("a")})) +
        SetGlobal("w", Call("sprite_add", {Str("strip.png"), Num(0), Num(0), Num(0), Num(0), Num(0)})) +
        Print(Call("sprite_get_number", {Global("w")})) + Print(Call("sprite_get_width", {Global("w")})) +
        Print(Call("sprite_get_width", {Call("sprite_add", {Str("photo.png"), Num(1), Num(0), Num(0), Num(0), Num(0)})})) +
        Print(Call("sprite_add", {Str("notimage.png"), Num(1), Num(0), Num(0), Num(0), Num(0)})) +
        Print(Call("sprite_add", {Str("../strip.png"), Num(1), Num(0), Num(0), Num(0), Num(0)})) +
        // A game sprite duplicated: its frame read back from the page, saved as a PNG.
        SetGlobal("d", Call("sprite_duplicate", {Num(0)})) + Print(Global("d")) +
        Drop(Call("sprite_save", {Global("d"), Num(0), Str("dup.png")})) +
        Print(Call("sprite_get_width", {Global("d")})) + "exit.i\n";
    const std::string loaded =
        Print(Call("json_encode", {Builtin("async_load")})) +
        WhenLoaded(Drop(Call("draw_clear", {Num(0)})) +
                   Drop(Call("draw_sprite", {Global("s"), Num(1), Num(0), Num(0)})) +
                   Print(Call("draw_getpixel", {Num(15), Num(8)})) + Print(Call("draw_getpixel", {Num(5), Num(20)})) +
                   Print(Info(Call("sprite_get_info", {Global("s")}))) +
                   SetGlobal("f", Call("font_add_sprite_ext", {Global("a"), Str("ABCD"), Num(1), Num(1)})) +
                   Print(Call("variable_struct_get", {Call("font_get_info", {Global("f")}), Str("spriteIndex")})) +
                   Print(Call("variable_struct_get", {Call("font_get_info", {Global("f")}), Str("freetype")}))) +
        Global("seen").code + Num(1).code + "add.v.v\npop.v.v -5 var:seen:0xA0000000\n";
    // Two events (the strip, the missing file) end the game.
    const std::string ending = Global("seen").code + Num(2).code + "cmp.v.v lt\nbt more\n" +
                               Drop(Call("game_end")) + "more:\n";
    return "header name=\"RuntimeSprites\" width=64 height=64 rooms=0\n"
           "variables globals=0 instances=0 max_locals=0\n"
           "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
           "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "sprite spr_quads width=28 height=28 frames=0\n" +
           Script_Code("code init", init) + "global_init init\n" +
           Script_Code("code ctl_async", loaded + ending + "exit.i\n") + "object obj_ctl\n"
           "event obj_ctl other 60 ctl_async\n"
           "room rm_main width=64 height=64\n"
           "instance rm_main obj_ctl 0 0 100001\n";
}

TEST(RuntimeSpriteProcess, SpritesComeFromTheSaveAreaAndImageLoadedReportsThem) {
    const std::string dir = Test_MakeTempDir("runtime_sprite_process");
    const std::string save = Test_MakeTempDir("runtime_sprite_process_save");
    for (const char* name : {"strip.png", "photo.png", "notimage.png"})
        fs::copy_file(Test_DataPath(std::string("sprites/") + name), save + "/" + name,
                      fs::copy_options::overwrite_existing);
    // A file beside the save area that "../strip.png" would reach.
    fs::copy_file(Test_DataPath("sprites/strip.png"), fs::path(save).parent_path() / "strip.png",
                  fs::copy_options::overwrite_existing);
    setenv("WF_SAVE_AREA", save.c_str(), 1);
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "rtsprites", RuntimeSpriteGame());
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(game));
    unsetenv("WF_SAVE_AREA");
    fs::remove(fs::path(save).parent_path() / "strip.png");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {
        "ref sprite 1", "0",     // sprite_add_ext: the sprite exists at once, without frames
        "ref sprite -1",          // the missing file
        "4", "32",                // a 4-frame strip: 32 x 32 frames
        "1", "128",               // 0 frames: one frame of the whole strip
        "16",                     // JPEG bytes named ".png"
        "ref sprite -1",          // no image
        "ref sprite -1",          // outside the save area
        "5", "28",                // the duplicated game sprite
    });
    EXPECT_TRUE(run.Has("{\"http_status\":0.0,\"filename\":\"missing.png\",\"id\":-1.0,\"status\":-3.0}"))
        << run.output;
    EXPECT_TRUE(run.Has("{\"http_status\":200.0,\"filename\":\"strip.png\",\"id\":1.0,\"status\":0.0}"))
        << run.output;
    // Frame 1 of the strip: green at (15, 8), nothing at (5, 20).
    RunnerProcess_ExpectLines(run, {"65280", "0"});
    // Frame 1 cropped to its green block (source x 32 + 10), frame 3 (clear) a 1 x 1 entry.
    EXPECT_TRUE(run.Has("\"num_subimages\":4.0")) << run.output;
    EXPECT_TRUE(run.Has("\"crop_height\":8.0,\"x\":42.0")) << run.output;
    EXPECT_TRUE(run.Has("\"x_offset\":10.0,\"y_offset\":4.0,\"crop_width\":10.0")) << run.output;
    EXPECT_TRUE(run.Has("\"crop_height\":1.0,\"x\":96.0")) << run.output;
    const std::string png = save + "/dup.png";
    ASSERT_TRUE(fs::exists(png)) << run.output;
    // The page's red quadrant at (2, 2), as PIL reads both files.
    const std::string page = RunnerProcess_ReadPngPixels(Test_DataPath("textures/page.png"), {{2, 2}, {29, 29}, {15, 9}});
    const std::string saved = RunnerProcess_ReadPngPixels(png, {{0, 0}, {27, 27}, {13, 7}});
    auto values = [](const std::string& text) {
        std::vector<std::string> out;
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
            const size_t end = text.find('\n', at + 1);
            const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            out.push_back(line.substr(line.rfind(' ') + 1));
        }
        return out;
    };
    EXPECT_EQ(saved.substr(0, saved.find('\n')), "size 28 28 RGBA");
    EXPECT_EQ(values(saved), values(page)) << saved << "\n" << page;
}

// The resource and texture built-ins' edges, from a room's creation code.
std::string EdgeGame() {
    const Expr t = Global("t");
    const std::string code =
        Print(Call("sprite_exists", {Str("x")})) + Print(Call("sprite_exists", {Num(-1)})) +
        SetGlobal("d", Call("sprite_duplicate", {Num(0)})) + Print(Global("d")) +
        Print(Call("sprite_delete", {Global("d")})) + Print(Call("sprite_get_width", {Global("d")})) +
        TryPrintingMessage(Print(Call("sprite_get_height", {Global("d")}))) +
        TryPrintingMessage(Drop(Call("sprite_merge", {Num(0), Num(0)}))) +
        TryPrintingMessage(Drop(Call("sprite_assign", {Num(0), Num(99)}))) +
        Drop(Call("sprite_collision_mask", {Num(0), Num(0), Num(1), Num(0), Num(0), Num(0), Num(0), Num(1), Num(0)})) +
        Print(Call("variable_struct_get", {Call("sprite_get_info", {Num(0)}), Str("use_mask")})) +
        Print(Call("tileset_get_name", {Num(0)})) +
        Print(Call("json_stringify", {Call("variable_struct_get", {Call("tileset_get_info", {Num(0)}), Str("frames")})})) +
        Print(Call("json_stringify", {Call("texture_get_uvs", {Num(-1)})})) +
        // The sprite's texture value draws its frame; a forged number is refused.
        SetGlobal("t", Call("sprite_get_texture", {Num(0), Num(0)})) + Drop(Call("draw_clear", {Num(0)})) +
        Drop(Call("draw_set_colour", {Num(0xFFFFFF)})) +
        Drop(Call("draw_primitive_begin_texture", {Num(5), t})) +
        Drop(Call("draw_vertex_texture", {Num(0), Num(0), Num(3.0 / 64), Num(3.0 / 64)})) +
        Drop(Call("draw_vertex_texture", {Num(16), Num(0), Num(28.0 / 64), Num(3.0 / 64)})) +
        Drop(Call("draw_vertex_texture", {Num(0), Num(16), Num(3.0 / 64), Num(28.0 / 64)})) +
        Drop(Call("draw_vertex_texture", {Num(16), Num(16), Num(28.0 / 64), Num(28.0 / 64)})) +
        Drop(Call("draw_primitive_end")) + Print(Call("draw_getpixel", {Num(8), Num(8)})) +
        TryPrintingMessage(Drop(Call("draw_primitive_begin_texture", {Num(5), Num(123456789)}))) +
        TryPrintingMessage(Drop(Call("texture_global_scale", {Num(3)}))) + "exit.i\n";
    return "header name=\"SpriteEdges\" width=64 height=64 rooms=0\n"
           "variables globals=0 instances=0 max_locals=0\n"
           "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
           "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "sprite spr_quads width=28 height=28 frames=0\n"
           "bgnd ts tpag=0 tile_width=8 tile_height=8 columns=4 tiles=4 frames_per_tile=3 "
           "frame_table=0,0,0,1,1,1,2,0,0,3,7,8\n" +
           Script_Code("code rm_code", code) + "room rm_main width=64 height=64 code=rm_code\n";
}

TEST(RuntimeSpriteProcess, ResourceAndTextureBuiltinsAnswerAndRefuse) {
    const std::string dir = Test_MakeTempDir("sprite_edges_process");
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "edges", EdgeGame());
    ASSERT_FALSE(game.empty());
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {
        "0", "0",  // sprite_exists of a string and of -1
        "1",       // sprite_duplicate: a number
        "1", "-1",  // deleted; its width without a range report
    });
    EXPECT_TRUE(run.Has("sprite_get_height argument 1 invalid reference")) << run.output;
    EXPECT_TRUE(run.Has("sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically"))
        << run.output;
    EXPECT_TRUE(run.Has("Cannot assign to or from non-existing sprite")) << run.output;
    RunnerProcess_ExpectLines(run, {"0", "ts", "{\"3\":[3.0,7.0,8.0]}", "[0.0,0.0,1.0,1.0,0.0,0.0,1.0,1.0]",
                                    "2631910"});  // the page's red, drawn through the texture value
    EXPECT_TRUE(run.Has("Illegal texture supplied.")) << run.output;
    EXPECT_TRUE(run.Has("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)"))
        << run.output;
}

// A tile set whose frame table (tiles x frames per tile entries) is longer
// than what its BGND chunk holds refuses the game at load; the same table
// given whole loads and reads back.
TEST(RuntimeSpriteProcess, ATileSetFrameTableLongerThanItsChunkRefusesTheGame) {
    const std::string dir = Test_MakeTempDir("tileset_table_process");
    auto game = [&](const std::string& name, const std::string& table) {
        return RunnerProcess_WriteDescribedGame(
            dir, name,
            "header name=\"Tiles\" width=64 height=64 rooms=0\n"
            "texture width=16 height=16\ntpag 0 x=0 y=0 w=16 h=16 bw=16 bh=16\n"
            "bgnd ts tpag=0 tile_width=4 tile_height=4 columns=4 tiles=8 frames_per_tile=2 frame_table=" +
                table + "\n" +
                Script_Code("code rm_code", Print(Call("json_stringify", {Call("variable_struct_get",
                                                                              {Call("tileset_get_info", {Num(0)}),
                                                                               Str("frames")})}))) +
                "room rm_main width=64 height=64 code=rm_code\n");
    };
    const std::string cut = game("cut", "1,2"), whole = game("whole", "1,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    ASSERT_FALSE(cut.empty());
    ASSERT_FALSE(whole.empty());
    const std::vector<RunnerProcessResult> runs =
        RunnerProcess_RunAll({RunnerProcess_GameArg(cut) + " -frames 1", RunnerProcess_GameArg(whole) + " -frames 1"});
    EXPECT_EQ(runs[0].status, 1) << runs[0].output;
    EXPECT_TRUE(runs[0].Has("Game file refused: BGND entry 0: frame table does not fit the BGND chunk\n"))
        << runs[0].output;
    EXPECT_TRUE(runs[0].Has("Failed to load the game")) << runs[0].output;
    EXPECT_FALSE(runs[0].Has("{")) << runs[0].output;
    EXPECT_EQ(runs[1].status, 0) << runs[1].output;
    RunnerProcess_ExpectLines(runs[1], {R"({"0":[1.0,2.0]})"});
}

}  // namespace
