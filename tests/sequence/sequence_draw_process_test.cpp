// The runner drawing sequence elements, headless: each game's room code
// puts paused sequence elements at chosen heads with layer_sequence_create,
// and its first frame (-screenshot) is read back by PIL at the pixels that
// tell the case and compared with a golden PNG (128 x 128). A particle
// track's system, made by the particle subsystem, is checked by its pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFF2828E6, kYellow = 0xFF28DCF0, kGreen = 0xFF3CC828,
                   kBlue = 0xFFE64632;

// The test page's four colours (red, yellow, green, blue) as 28 x 28 frames
// of spr4 (8 frames per second), one-frame sprites spr_red and spr_blue.
std::string Assets() {
    return "header name=\"SeqDraw\" width=128 height=128 rooms=0\n"
           "texture width=64 height=64 file=" +
           Test_DataPath("textures/page.png") +
           "\n"
           "tpag 0 x=2 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "tpag 0 x=34 y=34 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "tpag 0 x=34 y=2 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "tpag 0 x=2 y=34 w=28 h=28 tw=28 th=28 bw=28 bh=28\n"
           "sprite spr4 width=28 height=28 frames=0,1,2,3 speed=8 speed_type=0\n"
           "sprite spr_red width=28 height=28 frames=0 speed=0\n"
           "sprite spr_blue width=28 height=28 frames=3 speed=0\n"
           "sprite spr_yellow width=28 height=28 frames=1 speed=0\n"
           "sprite spr_nine width=28 height=28 frames=0 speed=0 layout=3 nineslice=8,8,8,8,1,0,0,0,0,0\n";
}

// A paused element of `sequence` at (x, y) with its head at `head`.
std::string Place(const std::string& sequence, double x, double y, double head) {
    const Expr e = Global("e");
    return SetGlobal("e", Call("layer_sequence_create", {Str("L"), Num(x), Num(y), Str(sequence)})) +
           Drop(Call("layer_sequence_pause", {e})) + Drop(Call("layer_sequence_headpos", {e, Num(head)}));
}

std::string Room(const std::string& code) {
    return Script_Code("code rm_code", code + "exit.i\n") +
           "room rm width=128 height=128 colour=0 code=rm_code\n"
           "layer rm L 1 0 kind=assets\n";
}

// Runs the game, checks the pixels and the golden sequence/<name>.
void ExpectDrawn(const std::string& name, const std::string& description,
                 const std::vector<RunnerProcessPixel>& pixels) {
    const std::string dir = Test_MakeTempDir(("sequence_draw_" + name).c_str());
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, name, description, shot);
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectPixels(shot, "128 128", pixels);
    EXPECT_EQ(TestGraphics_CompareGoldenFile("sequence/" + name, shot), "");
}

// A 60-frame-per-second sequence showing spr4 for 60 frames; the image index
// given as 10 and -2 by a parameter track.
std::string FrameSequences() {
    std::string text;
    for (const char* name : {"seq_frames", "seq_over10", "seq_overm2"}) {
        text += std::string("sequence ") + name + " loop=1 speed=60 speed_type=0 length=60\n" +
                "track WFGraphicTrack g\n"
                "keyframe 0 length=60 0:i0\n";
        if (std::string(name) == "seq_over10") text += "track WFRealTrack index depth=1 subtype=18\nkeyframe 0 length=60 0:f10,i0,i-1\n";
        if (std::string(name) == "seq_overm2") text += "track WFRealTrack index depth=1 subtype=18\nkeyframe 0 length=60 0:f-2,i0,i-1\n";
    }
    return text;
}

TEST(SequenceDrawProcess, GraphicTracksPickTheirFrameFromTheHeadOrTheOverride) {
    // 30 frames in: trunc(8 / 60 x 30) = 4, wrapped to frame 0; 22 frames in: frame 2.
    const std::string code = Place("seq_frames", 4, 4, 30) + Place("seq_frames", 36, 4, 22) +
                             Place("seq_over10", 68, 4, 30) + Place("seq_overm2", 100, 4, 30);
    ExpectDrawn("graphic_frames", Assets() + FrameSequences() + Room(code),
                {
                    {20, 20, kRed, "head 30: frame 4 wraps to 0"},
                    {42, 10, kGreen, "head 22: frame 2"},
                    {74, 10, kBlue, "override 10: the last frame"},
                    {116, 20, kRed, "override -2: frame 0"},
                    {10, 40, kBlack, "nothing below"},
                });
}

TEST(SequenceDrawProcess, AnElementIsPlacedTurnedAboutTheSequencesOrigin) {
    // The sequence's origin (16, 16) lands on the element's (100, 50); turned
    // 90 degrees, the red square's (0, 0)-(28, 28) covers x 84-112, y 38-66.
    const std::string sequence =
        "sequence seq_turn loop=1 speed=1 speed_type=1 length=10 xorigin=16 yorigin=16\n"
        "track WFGraphicTrack g\n"
        "keyframe 0 length=10 0:i1\n";
    const std::string code = SetGlobal("e", Call("layer_sequence_create", {Str("L"), Num(100), Num(50), Num(0)})) +
                             Drop(Call("layer_sequence_angle", {Global("e"), Num(90)}));
    ExpectDrawn("turned_element", Assets() + sequence + Room(code),
                {
                    {100, 50, kRed, "the origin"},
                    {86, 64, kRed, "a corner one way"},
                    {110, 40, kRed, "the other"},
                    {86, 36, kBlack, "above the turned square"},
                    {114, 50, kBlack, "right of it"},
                });
}

TEST(SequenceDrawProcess, ANestedSequenceIsDrawnAtItsOwnHead) {
    // seq_inner (0): blue 0-19, red 19-19.5, green from 19.5. seq_outer (1)
    // nests it over frames 10-29: at 29.7 (trunc 29 inside) the inner head is
    // 29 - 10 = 19, red; at 30 nothing.
    const std::string sequences =
        "sequence seq_inner loop=0 speed=1 speed_type=1 length=30\n"
        "track WFGraphicTrack g\n"
        "keyframe 0 length=19 0:i2\n"
        "keyframe 19 length=0.5 0:i1\n"
        "keyframe 19.5 length=10.5 0:i3\n"
        "sequence seq_outer loop=0 speed=1 speed_type=1 length=40\n"
        "track WFSequenceTrack nest\n"
        "keyframe 10 length=20 0:i0\n";
    const std::string code = Place("seq_outer", 10, 10, 29.7) + Place("seq_outer", 60, 10, 30);
    ExpectDrawn("nested_sequence", Assets() + sequences + Room(code),
                {
                    {24, 24, kRed, "inner head 19"},
                    {74, 24, kBlack, "outside the keyframe"},
                });
}

// A clip mask: two mask squares, the left drawn at alpha 0.5, the right at
// alpha 0; the subject covers both. Beside it a clip mask inside another's
// subject: its subject shows only where both masks drew.
TEST(SequenceDrawProcess, AClipMaskShowsItsSubjectWhereTheMaskDrewAlpha) {
    const std::string sequences =
        "sequence seq_clip loop=1 speed=1 speed_type=1 length=10\n"
        "track WFClipMaskTrack clip\n"
        "track WFClipMask_Mask mask depth=1\n"
        "track WFGraphicTrack half depth=2\n"
        "keyframe 0 length=10 0:i1\n"
        "track WFColourTrack tint depth=3 subtype=10\n"
        "keyframe 0 length=10 0:u0x80FFFFFF,i0,i-1\n"
        "track WFGraphicTrack none depth=2\n"
        "keyframe 0 length=10 0:i1\n"
        "track WFRealTrack at depth=3 subtype=14\n"
        "keyframe 0 length=10 0:f40,i0,i-1 1:f0,i0,i-1\n"
        "track WFColourTrack tint depth=3 subtype=10\n"
        "keyframe 0 length=10 0:u0x00FFFFFF,i0,i-1\n"
        "track WFClipMask_Subject subject depth=1\n"
        "track WFGraphicTrack left depth=2\n"
        "keyframe 0 length=10 0:i3\n"
        "track WFGraphicTrack right depth=2\n"
        "keyframe 0 length=10 0:i3\n"
        "track WFRealTrack at depth=3 subtype=14\n"
        "keyframe 0 length=10 0:f40,i0,i-1 1:f0,i0,i-1\n"
        // Nested: the outer mask is the left half of a square, the inner
        // mask its top half; the subject shows in the top-left quarter.
        "sequence seq_nested_clip loop=1 speed=1 speed_type=1 length=10\n"
        "track WFClipMaskTrack outer\n"
        "track WFClipMask_Mask mask depth=1\n"
        "track WFGraphicTrack left_half depth=2\n"
        "keyframe 0 length=10 0:i1\n"
        "track WFRealTrack size depth=3 subtype=15\n"
        "keyframe 0 length=10 0:f0.5,i0,i-1 1:f1,i0,i-1\n"
        "track WFClipMask_Subject subject depth=1\n"
        "track WFClipMaskTrack inner depth=2\n"
        "track WFClipMask_Mask mask depth=3\n"
        "track WFGraphicTrack top_half depth=4\n"
        "keyframe 0 length=10 0:i1\n"
        "track WFRealTrack size depth=5 subtype=15\n"
        "keyframe 0 length=10 0:f1,i0,i-1 1:f0.5,i0,i-1\n"
        "track WFClipMask_Subject subject depth=3\n"
        "track WFGraphicTrack shown depth=4\n"
        "keyframe 0 length=10 0:i2\n";
    const std::string code = Place("seq_clip", 4, 4, 0) + Place("seq_nested_clip", 4, 64, 0) +
                             // Drawn after both: the stencil no longer clips it.
                             Place("seq_frames_after", 90, 90, 0);
    const std::string after =
        "sequence seq_frames_after loop=1 speed=1 speed_type=1 length=10\n"
        "track WFGraphicTrack g\nkeyframe 0 length=10 0:i1\n";
    ExpectDrawn("clip_mask", Assets() + sequences + after + Room(code),
                {
                    {18, 18, kYellow, "the subject under the half-transparent mask"},
                    {58, 18, kBlack, "none under the transparent mask"},
                    {8, 68, kBlue, "the nested subject in both masks"},
                    {26, 68, kBlack, "outside the outer mask"},
                    {8, 86, kBlack, "outside the inner mask"},
                    {110, 110, kRed, "a later element is not clipped"},
                });
}

TEST(SequenceDrawProcess, AWrappedTextTrackIsClippedToItsFrame) {
    // A 100 x 40 frame (the default font draws its first line from about y
    // 22): one word a line, and the lines below the first are not shown.
    const std::string sequences =
        "sequence seq_text loop=1 speed=1 speed_type=1 length=10\n"
        "track WFTextTrack words\n"
        "keyframe 0 length=10 \"0:sMMMMMM MMMMMM MMMMMM MMMMMM MMMMMM MMMMMM MMMMMM,u1,u0,i-1\"\n"
        "track WFRealTrack frame depth=1 subtype=20\n"
        "keyframe 0 length=10 0:f100,i0,i-1 1:f40,i0,i-1\n";
    const std::string dir = Test_MakeTempDir("sequence_draw_text");
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run =
        RunnerProcess_RunFirstFrame(dir, "text_clip", Assets() + sequences + Room(Place("seq_text", 0, 0, 0)), shot);
    ASSERT_EQ(run.status, 0) << run.output;
    // Every pixel below the frame stays black; some inside it are lit.
    std::vector<std::pair<int, int>> below, inside;
    for (int x = 0; x < 110; x += 3)
        for (int y = 43; y < 100; y += 3) below.emplace_back(x, y);
    for (int x = 0; x < 100; x += 2)
        for (int y = 0; y < 40; y += 2) inside.emplace_back(x, y);
    const std::string low = RunnerProcess_ReadPngPixels(shot, below);
    const std::string high = RunnerProcess_ReadPngPixels(shot, inside);
    EXPECT_EQ(low.find(" 4294967295"), std::string::npos) << "text below the frame";
    EXPECT_NE(high.find(" 4294967295"), std::string::npos) << "no text in the frame";
    EXPECT_EQ(TestGraphics_CompareGoldenFile("sequence/text_clip", shot), "");
}

TEST(SequenceDrawProcess, ANineSliceSpriteIsStretchedByItsSlicesNotScaled) {
    // Scaled 3 x 2 by its node: the corner's 6 x 6 marker keeps its size.
    const std::string sequences =
        "sequence seq_nine loop=1 speed=1 speed_type=1 length=10\n"
        "track WFGraphicTrack g\n"
        "keyframe 0 length=10 0:i4\n"
        "track WFRealTrack size depth=1 subtype=15\n"
        "keyframe 0 length=10 0:f3,i0,i-1 1:f2,i0,i-1\n";
    ExpectDrawn("nine_slice", Assets() + sequences + Room(Place("seq_nine", 4, 4, 0)),
                {
                    {8, 8, 0xFFFF00FF, "the marker at the corner"},
                    {16, 16, kRed, "not scaled with the frame"},
                    {80, 50, kRed, "the stretched far corner"},
                    {92, 8, kBlack, "past 84 pixels wide"},
                });
}

// An outer sequence of speed 0: a per-second sprite and a sprite with its own
// per-second sequence both advance one frame per frame of the outer head (the
// division by 0 is not taken; the runner runs under UBSan).
TEST(SequenceDrawProcess, AnOuterSpeedOfZeroStepsOneFramePerFrame) {
    const std::string assets =
        Assets() +
        "sprite spr_own width=28 height=28 frames=0,1,2,3\n"
        "sequence own sprite=spr_own length=4 speed=8 speed_type=0 loop=1\n"
        "track WFSpriteFramesTrack frames\n"
        "keyframe 0 length=1 0:i3\nkeyframe 1 length=1 0:i2\nkeyframe 2 length=1 0:i1\nkeyframe 3 length=1 0:i0\n"
        "sequence seq_still loop=1 speed=0 speed_type=0 length=60\n"
        "track WFGraphicTrack g\nkeyframe 0 length=60 0:i0\n"
        "sequence seq_still_own loop=1 speed=0 speed_type=0 length=60\n"
        "track WFGraphicTrack g\nkeyframe 0 length=60 0:i5\n";
    const std::string dir = Test_MakeTempDir("sequence_draw_speed0");
    const std::string shot = dir + "/shot.png";
    const std::string code = Place("seq_still", 4, 4, 3) + Place("seq_still_own", 40, 4, 2);
    const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, "speed0", assets + Room(code), shot);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << run.output;
    RunnerProcess_ExpectPixels(shot, "128 128",
                               {
                                   {18, 18, kBlue, "head 3: frame 3"},
                                   {54, 18, kYellow, "head 2: the own sequence's keyframe 2, frame 1"},
                               });
}

// An instance track makes obj_red (spr_red, 28 x 28) at (20, 0) of the
// sequence; the element at (40, 80) is scaled 1.5 and turned 90 degrees by
// the layer_sequence_* built-ins, so the instance stands at (40, 50) with
// that angle and scale, and is drawn there once: its square covers x 40-82,
// y 8-50. Under the track's and the element's transform a second time it
// would land above the screen.
TEST(SequenceDrawProcess, AnInstanceTrackDrawsItsInstanceAtItsOwnPlace) {
    const Expr e = Global("e");
    const std::string code = SetGlobal("e", Call("layer_sequence_create", {Str("L"), Num(40), Num(80), Num(0)})) +
                             Drop(Call("layer_sequence_angle", {e, Num(90)})) +
                             Drop(Call("layer_sequence_xscale", {e, Num(1.5)})) +
                             Drop(Call("layer_sequence_yscale", {e, Num(1.5)}));
    const std::string game =
        Assets() + "object obj_red sprite=1\n" +
        Script_Code("code red_step", Print(SelfVar("x")) + Print(SelfVar("y")) + Print(SelfVar("image_angle")) +
                                         Print(SelfVar("image_xscale")) + "exit.i\n") +
        "event obj_red step 0 red_step\n"
        "sequence seq_inst loop=1 speed=1 speed_type=1 length=20\n"
        "track WFInstanceTrack made\nkeyframe 0 length=20 0:i0\n"
        "track WFRealTrack position depth=1 subtype=14\nkeyframe 0 length=20 0:f20,i0,i-1 1:f0,i0,i-1\n" +
        Room(code);
    const std::string dir = Test_MakeTempDir("sequence_draw_instance");
    const std::string shot = dir + "/shot.png";
    const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, "instance", game, shot);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n40\n50\n90\n1.50\n")) << run.output;
    RunnerProcess_ExpectPixels(shot, "128 128",
                               {
                                   {42, 48, kRed, "near the instance's own place"},
                                   {60, 30, kRed, "inside its turned, scaled square"},
                                   {78, 12, kRed, "its far corner"},
                                   {86, 30, kBlack, "right of it: not scaled again"},
                                   {30, 60, kBlack, "nothing before its place"},
                               });
}

}  // namespace

namespace {

// A particle track of a sequence element at (64, 64), placed at (-30, 0) by
// its position track, shows the system made from its keyframe's asset: the
// emitter's burst of one red 8 x 8 square at the system's (0, 0) is drawn at
// the track's place, (34, 64), and nowhere else.
TEST(SequenceDrawProcess, AParticleTrackDrawsItsSystemAtTheTracksPlace) {
    const std::string game =
        "header name=\"SeqParticles\" width=128 height=128 rooms=0\n"
        "psem A mode=1 number=1 x=0 y=0 width=0 height=0 life_min=1000 life_max=1000 shape=2 "
        "colour1=0xFF0000FF colour2=0xFF0000FF colour3=0xFF0000FF size_xmin=0.125 size_xmax=0.125 "
        "size_ymin=0.125 size_ymax=0.125\n"
        "psys ps_one emitters=0\n"
        "sequence seq_fx loop=1 speed=1 speed_type=1 length=60\n"
        "track WFParticleTrack fx\n"
        "keyframe 0 length=60 0:i0\n"
        "track WFRealTrack position depth=1 subtype=14\n"
        "keyframe 0 length=60 0:f-30,i0,i-1 1:f0,i0,i-1\n" +
        Room(Drop(Call("layer_sequence_create", {Str("L"), Num(64), Num(64), Str("seq_fx")})));
    const std::string dir = Test_MakeTempDir("sequence_draw_particles");
    const std::string shot = dir + "/shot.png";
    const std::string path = RunnerProcess_WriteDescribedGame(dir, "particles", game);
    ASSERT_FALSE(path.empty());
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 4 -screenshot '" + shot + "' 3");
    ASSERT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectPixels(shot, "128 128",
                               {
                                   {34, 64, 0xFF0000FF, "the particle at the track's place"},
                                   {64, 64, kBlack, "not at the element's own place"},
                                   {100, 100, kBlack, "nothing elsewhere"},
                               });
}

}  // namespace
