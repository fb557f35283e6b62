// Skeleton drawing through the runner, compared with golden screenshots
// (128 x 128, headless): puppet instances drawn by draw_self with their
// blend colour and alpha, turned and mirrored, and by draw_sprite_ext; the
// lantern fixture's per-slot blend modes off and on for a plain and a
// premultiplied atlas, its clipping attachment (clipping up to its end slot)
// and its tint-black slot under a shader with the tint uniform; the
// collision outlines, a skeleton posed at a time and a copy of an instance's
// state with its custom attachment. Puppets whose atlas page is an ASTC page
// draw as they do from the PNG page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/graphics_device.h"
#include "world/room_code_process.h"

namespace {

std::string SkeletonDrawSetSelf(const std::string& name, const Expr& value) {
    return value.code + "pop.v.v -1 var:" + name + ":0xA0000000\n";
}

// A shader that adds the tint uniform's colour to every textured pixel.
constexpr const char* kTintBlackShader =
    "shader sh_dark "
    "\"attribute vec3 in_Position;\\nattribute vec4 in_Colour;\\nattribute vec2 in_TextureCoord;\\n"
    "uniform mat4 wf_Matrices[5];\\nvarying vec4 v_c;\\nvarying vec2 v_uv;\\n"
    "void main() { v_c = in_Colour; v_uv = in_TextureCoord; gl_Position = wf_Matrices[4] * vec4(in_Position, 1.0); }\" "
    "\"precision mediump float;\\nuniform sampler2D wf_BaseTexture;\\nuniform vec4 wf_SpineTintBlackColour;\\n"
    "varying vec4 v_c;\\nvarying vec2 v_uv;\\n"
    "void main() { vec4 t = texture2D(wf_BaseTexture, v_uv) * v_c; "
    "gl_FragColor = vec4(t.rgb + wf_SpineTintBlackColour.rgb, t.a); }\" in_Position in_Colour in_TextureCoord\n";

std::string SkeletonDrawGame(const std::string& roomCode, const std::string& drawCode) {
    const std::string skeleton = "skeleton=" + Test_DataPath("skeleton/puppet.json") + ",";
    return "header name=\"Drawn\" speed=30 width=128 height=128 rooms=0 last_instance=100100\n"
           "texture width=64 height=64 file=" + Test_DataPath("skeleton/puppet.png") + "\n" +
           "tpag 0 x=0 y=0 w=64 h=64 tw=64 th=64 bw=64 bh=64\n"
           "tpag 0 x=32 y=0 w=32 h=32 tw=32 th=32 bw=32 bh=32\n"
           "sprite spr_puppet width=64 height=64 frames=0 collision=3 speed=30 speed_type=0 " + skeleton +
           Test_DataPath("skeleton/puppet.atlas") + "\n" +
           "sprite spr_patch width=32 height=32 bbox=0,0,31,31 collision=0 frames=1\n"
           "sprite spr_lantern width=64 height=64 frames=0 collision=3 skeleton=" +
           Test_DataPath("skeleton/lantern.json") + "," + Test_DataPath("skeleton/puppet.atlas") + "\n" +
           "sprite spr_lantern_pma width=64 height=64 frames=0 collision=3 skeleton=" +
           Test_DataPath("skeleton/lantern.json") + "," + Test_DataPath("skeleton/lantern_pma.atlas") + "\n" +
           kTintBlackShader +
           "object obj_puppet sprite=0\n"
           "object obj_draw\nevent obj_draw draw 0 ev_draw\n" + RoomProcess_Code("ev_draw", drawCode) +
           "room rm width=128 height=128 speed=30 colour=4210752 code=rm_code\nlayer rm Things 7 50\n" +
           RoomProcess_Code("rm_code", roomCode + Drop(Call("instance_create_depth", {Num(0), Num(0), Num(-10), Num(1)})));
}

class SkeletonDrawProcess : public RoomCodeProcess {
protected:
    SkeletonDrawProcess() : RoomCodeProcess("skeleton_draw") {}
};

Expr DrawSkeleton(int sprite, const std::string& animation, const std::string& skin, double frame, double x, double y,
                  double scale, double angle, double colour, double alpha) {
    return Call("draw_skeleton", {Num(sprite), Str(animation), Str(skin), Num(frame), Num(x), Num(y), Num(scale),
                                  Num(scale), Num(angle), Num(colour), Num(alpha)});
}

TEST_F(SkeletonDrawProcess, PuppetsLanternsAndOutlinesMatchTheirGoldens) {
    const Expr p = Global("p");
    auto puppet = [](double x, double y, const std::string& set) {
        return With(RoomProcess_Create(x, y, 0), set);
    };
    // Plain, tinted and half transparent, turned, mirrored; draw_sprite_ext last.
    const std::string puppets =
        puppet(32, 40, "") +
        puppet(96, 40,
               SkeletonDrawSetSelf("image_blend", Num(0x00FFFF)) + SkeletonDrawSetSelf("image_alpha", Num(0.5))) +
        puppet(32, 100, SkeletonDrawSetSelf("image_angle", Num(30))) +
        puppet(80, 96, SkeletonDrawSetSelf("image_xscale", Num(-1)));
    const std::string puppetsDraw = Drop(Call("draw_sprite_ext", {Num(0), Num(0), Num(110), Num(110), Num(0.5), Num(0.5),
                                                                  Num(-45), Num(0xFFFF00), Num(1)}));
    // Blend modes off (left) and on (right); plain atlas above, premultiplied below.
    const std::string lanterns =
        Drop(Call("draw_enable_skeleton_blendmodes", {Num(0)})) + Drop(DrawSkeleton(2, "", "", 0, 32, 32, 0.7, 0, 0xFFFFFF, 1)) +
        Drop(DrawSkeleton(3, "", "", 0, 32, 96, 0.7, 0, 0xFFFFFF, 1)) +
        Drop(Call("draw_enable_skeleton_blendmodes", {Num(1)})) + Drop(DrawSkeleton(2, "", "", 0, 96, 32, 0.7, 0, 0xFFFFFF, 1)) +
        Drop(DrawSkeleton(3, "", "", 0, 96, 96, 0.7, 0, 0xFFFFFF, 1)) +
        Print(Call("draw_get_enable_skeleton_blendmodes")) +
        Drop(Call("draw_enable_skeleton_blendmodes", {Num(0)}));
    // Tint black: the shade slot's dark colour (a quarter grey) times the draw colour.
    const std::string tinted = Drop(Call("shader_set", {Num(0)})) +
                               Drop(DrawSkeleton(2, "", "", 0, 40, 64, 1, 0, 0xFFFFFF, 1)) +
                               Drop(DrawSkeleton(2, "", "", 0, 100, 64, 1, 0, 0x0000FF, 1)) + Drop(Call("shader_reset"));
    // Outlines in the draw colour, a pose at a time, a copy with the patch attachment.
    const std::string outlines =
        Drop(Call("draw_set_colour", {Num(0xFFFFFF)})) +
        Drop(Call("draw_skeleton_collision", {Num(0), Str("walk"), Num(0), Num(32), Num(32), Num(1.5), Num(1.5), Num(20), Num(0)})) +
        Drop(Call("draw_skeleton_time", {Num(0), Str("walk"), Str("alt"), Num(0.5), Num(96), Num(40), Num(1), Num(1), Num(0),
                                         Num(0xFFFFFF), Num(1)})) +
        Drop(Call("draw_skeleton_instance", {p, Str("walk"), Str("default"), Num(0), Num(64), Num(100), Num(1), Num(1),
                                             Num(0), Num(0xFFFFFF), Num(1)}));
    const std::string hidden = SetGlobal("p", RoomProcess_Create(200, 200, 0)) +
                               With(Global("p"), Drop(Call("skeleton_attachment_set", {Str("arm"), Num(1)})));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"puppets", SkeletonDrawGame(puppets, puppetsDraw)},
        {"lanterns", SkeletonDrawGame("", lanterns)},
        {"tint_black", SkeletonDrawGame("", tinted)},
        {"outlines", SkeletonDrawGame(hidden, outlines)},
    };
    for (const auto& [name, description] : cases) {
        const std::string shot = m_dir + "/" + name + ".png";
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 3 -screenshot '" + shot + "' 3");
        EXPECT_EQ(run.status, 0) << name << "\n" << run.output;
        EXPECT_EQ(TestGraphics_CompareGoldenFile("skeleton/draw_" + name, shot), "") << name;
    }
}

// The puppet's atlas page compressed by astcenc (4 x 4 blocks), in the
// device's ASTC and decoded on the processor: the same picture as from the PNG
// page, within ASTC's error.
TEST_F(SkeletonDrawProcess, PuppetsOnAnAstcPageDrawAsOnThePngPage) {
    const std::string draw =
        Drop(DrawSkeleton(0, "", "", 0, 32, 40, 1, 0, 0xFFFFFF, 1)) + Drop(DrawSkeleton(0, "walk", "", 0, 96, 40, 1, 30, 0xFFFFFF, 1)) +
        Drop(DrawSkeleton(2, "", "", 0, 64, 100, 0.7, 0, 0xFFFFFF, 1));
    const std::string png = SkeletonDrawGame("", draw);
    std::string astc = png;
    const std::string page = Test_DataPath("skeleton/puppet.png");
    astc.replace(astc.find(page), page.size(), Test_DataPath("skeleton/puppet.astc"));
    std::vector<std::vector<uint8_t>> shots;
    for (const auto& [name, description, hide] :
         {std::tuple{"png_page", png, false}, std::tuple{"astc_page", astc, false}, std::tuple{"astc_decoded", astc, true}}) {
        const std::string shot = m_dir + "/" + name + ".png";
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        if (hide) setenv("MESA_EXTENSION_OVERRIDE", "-GL_KHR_texture_compression_astc_ldr", 1);
        const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 3 -screenshot '" + shot + "' 3");
        unsetenv("MESA_EXTENSION_OVERRIDE");
        EXPECT_EQ(run.status, 0) << name << "\n" << run.output;
        std::vector<uint8_t> pixels;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(TestGraphics_ReadPng(shot, &pixels, &w, &h)) << name;
        ASSERT_EQ(w * h, 128 * 128);
        shots.push_back(pixels);
    }
    // The puppets are there, and the page's flat colours come through the
    // blocks all but exactly.
    int drawn = 0;
    for (size_t i = 0; i < shots[0].size(); i += 4) drawn += shots[0][i] != 0x40 || shots[0][i + 1] != 0x40;
    EXPECT_GT(drawn, 1000);
    for (size_t k = 1; k < shots.size(); ++k) {
        int worst = 0;
        for (size_t i = 0; i < shots[0].size(); ++i) worst = std::max(worst, std::abs(int(shots[k][i]) - int(shots[0][i])));
        EXPECT_LE(worst, 8) << k;
    }
}

}  // namespace
