// Layer filters and effects through the runner headless with -screenshot:
// kinds from the FEDS chunk, a single-layer filter on an instance layer, a
// whole-picture filter on an effect layer ("filter_..."), a sampler bound to
// a sprite, and an effect layer whose constructed struct prints its hooks.
#include <gtest/gtest.h>

#include <string>

#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

constexpr uint32_t kEffectsRed = 0xFF0000FF, kBlue = 0xFFFF0000, kEffectsGreen = 0xFF00C000;

const char* const kVertex =
    "\"attribute vec3 in_Position;\\nattribute vec4 in_Colour;\\nattribute vec2 in_TextureCoord;\\n"
    "uniform mat4 wf_Matrices[5];\\nvarying vec2 v_uv;\\n"
    "void main() { v_uv = in_TextureCoord; gl_Position = wf_Matrices[4] * vec4(in_Position, 1.0); }\"";

// A filter kind `name` whose shader runs `body` (GLSL setting gl_FragColor
// from c, the source texel at v_uv), with the description's parameters.
std::string Filter(const std::string& name, const std::string& uniforms, const std::string& body,
                   const std::string& parameters = "") {
    return "shader " + name + "_shader " + kVertex +
           " \"precision mediump float;\\nvarying vec2 v_uv;\\nuniform sampler2D wf_BaseTexture;\\n"
           "uniform float wf_pPreMultiplyAlpha;\\n" + uniforms +
           "void main() { vec4 c = texture2D(wf_BaseTexture, v_uv); " + body +
           " }\" in_Position in_Colour in_TextureCoord\n"
           "feds " + name + " \"{\\\"name\\\":\\\"" + name + "\\\",\\\"type\\\":\\\"filter\\\",\\\"parameters\\\":[" +
           parameters + "]}\"\n";
}

// Red squares drawn by two instances: (32, 32) on layer Shapes, (80, 80) on Plain.
std::string Squares() {
    auto square = [](const std::string& code, double at) {
        return Script_Code("code " + code, Drop(Call("draw_set_colour", {Num(255)})) +
                                              Drop(Call("draw_rectangle", {Num(at), Num(at), Num(at + 31), Num(at + 31),
                                                                          Num(0)})) +
                                              "exit.i\n");
    };
    return square("c_a", 32) + square("c_b", 80) + "object obj_a\nobject obj_b\n" +
           "event obj_a draw 0 c_a\nevent obj_b draw 0 c_b\n";
}

// The swap filter turns red into blue, its blue channel showing the
// premultiplied-alpha uniform; the invert filter inverts red and green and
// writes that uniform into blue.
std::string FilterGame(const std::string& roomCode = "") {
    return "header name=\"Effects\" width=128 height=128 rooms=0\n" +
           Filter("_filter_swap", "", "gl_FragColor = vec4(c.b, c.g, c.r * wf_pPreMultiplyAlpha, c.a);") +
           Filter("_filter_invert", "", "gl_FragColor = vec4(1.0 - c.r, 1.0 - c.g, wf_pPreMultiplyAlpha, 1.0);") +
           Squares() + (roomCode.empty() ? "" : Script_Code("code rm_code", roomCode + "exit.i\n")) +
           "room rm_main width=128 height=128 colour=0" + (roomCode.empty() ? "" : " code=rm_code") + "\n" +
           "instance rm_main obj_a 0 0 100001\ninstance rm_main obj_b 0 0 100002\n"
           "layer rm_main Back 1 300 kind=background colour=0xFF00C000\n"
           "layer rm_main filter_invert 2 200 kind=effect fx_enabled=1\n"
           "layer rm_main Shapes 3 100 instances=100001 effect=_filter_swap fx_enabled=1\n"
           "layer rm_main Plain 4 0 instances=100002\n";
}

TEST(EffectsProcess, SingleLayerAndWholePictureFiltersDrawTheirLayers) {
    // With the application surface off the layer is still captured on the
    // screen, and the whole-picture filter has no surface to work on.
    for (bool surface : {true, false}) {
        SCOPED_TRACE(surface ? "application surface" : "screen");
        const std::string dir = Test_MakeTempDir("effects_filters_process");
        const std::string shot = dir + "/shot.png";
        const std::string code = surface ? "" : Drop(Call("application_surface_enable", {Num(0)}));
        const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, "filters", FilterGame(code), shot);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(run.Has("Done g_EffectsManager.Init()")) << run.output;
        RunnerProcess_ExpectPixels(
            shot, "128 128",
            {
                {4, 4, surface ? 0xFF003FFF : kEffectsGreen, "the background, inverted by the effect layer above it"},
                {40, 40, kBlue, "the filtered layer's square, red and blue swapped"},
                {90, 90, kEffectsRed, "the square of the layer above, unfiltered"},
            });
        if (surface) {
            EXPECT_EQ(TestGraphics_CompareGoldenFile("layers/effects_filters", shot), "");
        }
    }
}

// A whole-picture filter whose sampler parameter names a sprite of the test
// page (its four colours): "repeat" tiles it twice across the picture and
// "filter" blends where the colours meet.
TEST(EffectsProcess, ASamplerParameterBindsItsSpriteWithTheKindsOptions) {
    const std::string dir = Test_MakeTempDir("effects_sampler_process");
    const std::string shot = dir + "/shot.png";
    const std::string game =
        "header name=\"Sampler\" width=128 height=128 rooms=0\n"
        "texture width=64 height=64 file=" + Test_DataPath("textures/page.png") + "\n" +
        "tpag 0 x=0 y=0 w=64 h=64 tw=64 th=64 bw=64 bh=64\n"
        "sprite spr_page width=64 height=64 frames=0 speed=0\n" +
        Filter("_filter_tex", "uniform sampler2D s_Tex;\\nuniform vec2 s_TexDimensions;\\n",
               "gl_FragColor = vec4(texture2D(s_Tex, v_uv * 2.0).rgb * (s_TexDimensions.x / 64.0), 1.0);",
               "{\\\"name\\\":\\\"s_Tex\\\",\\\"type\\\":\\\"sampler\\\",\\\"elements\\\":1,"
               "\\\"default\\\":\\\"spr_page\\\",\\\"options\\\":\\\"repeat|filter\\\"}") +
        "room rm_main width=128 height=128 colour=0\n"
        "layer rm_main filter_tex 1 0 kind=effect fx_enabled=1\n";
    const RunnerProcessResult run = RunnerProcess_RunFirstFrame(dir, "sampler", game, shot);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(TestGraphics_CompareGoldenFile("layers/effects_sampler", shot), "");
}

// ---- effects made by scripts -------------------------------------------------------------------

Expr Concat(const Expr& a, const Expr& b) { return {a.code + b.code + "add.v.v\n"}; }
Expr Text(const Expr& e) { return Call("string", {e}); }

// The code runs when global "tick" (counted by the controller's Step) is `frame`.
std::string AtFrame(int frame, const std::string& body) {
    static int s_label = 0;
    const std::string skip = "later" + std::to_string(++s_label);
    return Global("tick").code + "push.i " + std::to_string(frame) + "\ncmp.i.v eq\nbf " + skip + "\n" + body + skip +
           ":\n";
}

// The constructor of the effect kinds "_effect_wave" (the layer effect_wave)
// and "effect_wave" (made by a script): each struct numbers itself and gets
// one method per hook, each printing "<hook> <number>" (and the layer id).
std::string WaveEffect() {
    const char* const hooks[] = {"step", "room_start", "room_end", "layer_begin", "layer_end", "cleanup"};
    std::string ctor = SetGlobal("made", Concat(Global("made"), Num(1))) + Global("made").code +
                       "pop.v.v -1 var:who:0xA0000000\n";
    std::string scripts, codes;
    for (int i = 0; i < 6; ++i) {
        const std::string hook = hooks[i];
        ctor += Call("method", {Call("@@NullObject@@"), Num(100001 + i)}).code + "pop.v.v -1 var:" + hook +
                ":0xA0000000\n";
        Expr line = Concat(Str(hook + " "), Text(SelfVar("who")));
        if (hook == "layer_begin" || hook == "layer_end") line = Concat(Concat(line, Str(" ")), Text(Builtin("argument0")));
        codes += Script_Code("code c_" + hook + " args=1", Print(line) + "exit.i\n");
        scripts += "script scr_" + hook + " c_" + hook + "\n";
    }
    return Script_Code("code c_init", SetGlobal("made", Num(0)) + SetGlobal("tick", Num(0)) + "exit.i\n") +
           "global_init c_init\n" + Script_Code("code c_wave", ctor + "exit.i\n") + codes +
           "script _effect_wave c_wave constructor\n" + scripts + "script effect_wave c_wave constructor\n";
}

// A controller whose Step runs the script's frames: `steps` is code using AtFrame.
std::string EffectGame(const std::string& steps, const std::string& extraLayers = "") {
    return "header name=\"Hooks\" width=64 height=64 rooms=0\n" + WaveEffect() +
           Script_Code("code c_ctl", steps + SetGlobal("tick", Concat(Global("tick"), Num(1))) + "exit.i\n") +
           "object obj_ctl\nevent obj_ctl step 0 c_ctl\n"
           "room rm_main width=64 height=64 colour=0\ninstance rm_main obj_ctl 0 0 100001\n"
           "layer rm_main effect_wave 5 50 kind=effect fx_enabled=1\n"
           "layer rm_main Scripted 6 20 fx_enabled=1\n"
           "layer rm_main Twin 7 10 fx_enabled=1\n" + extraLayers;
}

TEST(EffectsProcess, AnEffectLayersStructGetsItsHooksAndAScriptMadeEffectLivesWhileALayerHoldsIt) {
    const std::string dir = Test_MakeTempDir("effects_hooks_process");
    // Frame 0: a script-made effect goes onto two layers (and nowhere else)
    // and a collection is asked for; frame 2: layer_enable_fx(false) on Twin
    // reads back false at once, while its hooks still run that frame; frame
    // 3: Scripted lets it go; frame 4: Twin does, and the collector disposes
    // of it once.
    const std::string steps =
        AtFrame(0, SetGlobal("f", Call("fx_create", {Str("effect_wave")})) +
                       Drop(Call("layer_set_fx", {Str("Scripted"), Global("f")})) +
                       Drop(Call("layer_set_fx", {Str("Twin"), Global("f")})) + SetGlobal("f", Num(0)) +
                       Drop(Call("gc_collect"))) +
        AtFrame(2, Drop(Call("layer_enable_fx", {Str("Twin"), Num(0)})) +
                       Print(Concat(Str("enabled "), Text(Call("layer_fx_is_enabled", {Str("Twin")}))))) +
        AtFrame(3, Drop(Call("layer_clear_fx", {Str("Scripted")})) +
                       Print(Concat(Str("cleared "), Text(Call("layer_get_fx", {Str("Scripted")})))) +
                       Drop(Call("gc_collect"))) +
        AtFrame(4, Drop(Call("layer_clear_fx", {Str("Twin")})) +
                       // The constructor keeps its last struct: a new one lets the old go.
                       Drop(Call("fx_create", {Str("effect_wave")})) + Drop(Call("gc_collect")));
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "hooks", EffectGame(steps));
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -frames 7");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"room_start 1", "step 1", "layer_begin 1 5", "layer_end 1 5",
                                    // the script-made effect: stepped once although two layers hold it
                                    "step 2", "layer_begin 1 5", "layer_begin 2 6", "layer_end 2 6",
                                    "layer_begin 2 7", "layer_end 2 7", "enabled 0", "layer_begin 2 7",
                                    "cleared -1", "cleanup 2", "room_end 1"});
    const auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = run.output.find(line + "\n"); at != std::string::npos;
             at = run.output.find(line + "\n", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("step 2"), 3u) << "stepped once a frame in frames 1 to 3\n" << run.output;
    EXPECT_EQ(count("layer_begin 2 7"), 3u) << "Twin's hooks stop at the step after frame 2\n" << run.output;
    EXPECT_EQ(count("layer_begin 2 6"), 3u) << run.output;
    EXPECT_EQ(count("cleanup 2"), 1u) << run.output;
    EXPECT_EQ(count("cleanup 1"), 0u) << "the layer's own effect stays\n" << run.output;
}


// A filter kind with parameters: two floats of three defaults, an int, a
// sampler naming no sprite, a colour without defaults, and a malformed entry.
std::string ParamsKind() {
    return "shader fx_params_shader " + std::string(kVertex) +
           " \"precision mediump float;\\nvoid main() { gl_FragColor = vec4(1.0); }\" in_Position in_Colour "
           "in_TextureCoord\n"
           "feds fx_params \"{\\\"name\\\":\\\"fx_params\\\",\\\"type\\\":\\\"filter\\\",\\\"parameters\\\":["
           "{\\\"name\\\":\\\"g_Amount\\\",\\\"type\\\":\\\"float\\\",\\\"elements\\\":2,\\\"defaults\\\":[1,2,3]},"
           "{\\\"name\\\":\\\"g_Count\\\",\\\"type\\\":\\\"int\\\",\\\"elements\\\":1,\\\"default\\\":7},"
           "{\\\"name\\\":\\\"g_Tex\\\",\\\"type\\\":\\\"sampler\\\",\\\"elements\\\":1,\\\"default\\\":\\\"spr_none\\\"},"
           "{\\\"name\\\":\\\"g_Colour\\\",\\\"type\\\":\\\"float\\\",\\\"elements\\\":4},5]}\"\n"
           "feds broken \"{ not json\"\n";
}

TEST(EffectsProcess, TheFxBuiltinsReadAndWriteParametersAndLayers) {
    const std::string dir = Test_MakeTempDir("effects_builtins_process");
    const Expr f = Global("f");
    const std::string code =
        SetGlobal("f", Call("fx_create", {Str("fx_params")})) + Print(Call("fx_get_name", {f})) +
        Print(Call("fx_get_parameter_names", {f})) + Print(Call("fx_get_parameter", {f, Str("g_Amount")})) +
        Print(Call("fx_get_parameter", {f, Str("g_Count")})) + Print(Call("fx_get_parameter", {f, Str("g_Tex")})) +
        Print(Concat(Str("not a parameter "), Text(Call("fx_get_parameter", {f, Str("nope")})))) +
        Drop(Call("fx_set_parameter", {f, Str("g_Colour"), Num(1), Num(0), Num(0), Num(1)})) +
        Print(Call("fx_get_parameter", {f, Str("g_Colour")})) +
        Drop(Call("fx_set_parameter", {f, Str("nope"), Num(3)})) +
        Print(Concat(Str("single "), Text(Call("fx_get_single_layer", {f})))) +
        Drop(Call("fx_set_single_layer", {f, Num(1)})) +
        Print(Concat(Str("single "), Text(Call("fx_get_single_layer", {f})))) +
        SetGlobal("p", Call("fx_get_parameters", {f})) + Print(Call("variable_struct_get", {Global("p"), Str("g_Count")})) +
        Drop(Call("variable_struct_set", {Global("p"), Str("g_Count"), Num(9)})) +
        Drop(Call("fx_set_parameters", {f, Global("p")})) + Print(Call("fx_get_parameter", {f, Str("g_Count")})) +
        Print(Concat(Str("missing shader "), Text(Call("fx_create", {Str("no_such_filter")})))) +
        Print(Concat(Str("missing script "), Text(Call("fx_create", {Str("effect_none")})))) +
        Print(Concat(Str("no layer "), Text(Call("layer_fx_is_enabled", {Str("nowhere")})))) +
        Print(Concat(Str("no fx "), Text(Call("layer_get_fx", {Str("Plain")})))) +
        Drop(Call("layer_set_fx", {Str("Plain"), f})) +
        Print(Concat(Str("same "), Text(Call("fx_get_name", {Call("layer_get_fx", {Str("Plain")})})))) +
        TryPrintingMessage(Drop(Call("fx_get_name", {Num(5)}))) +
        TryPrintingMessage(Drop(Call("layer_set_fx", {Str("Plain"), Num(5)}))) +
        TryPrintingMessage(Drop(Call("fx_set_parameter", {f, Str("g_Count")}))) +
        // A kind whose description failed to load is empty: a filter without a shader.
        Print(Concat(Str("broken "), Text(Call("fx_create", {Str("broken")})))) +
        SetGlobal("bad_info", Str("{ nope")) + TryPrintingMessage(Drop(Call("fx_create", {Str("bad")})));
    const std::string game = "header name=\"Builtins\" width=32 height=32 rooms=0\n" + ParamsKind() +
                             Script_Code("code rm_code", code + "exit.i\n") +
                             "room rm_main width=32 height=32 colour=0 code=rm_code\n"
                             "layer rm_main Plain 1 0\n";
    const std::string path = RunnerProcess_WriteDescribedGame(dir, "builtins", game);
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 1");
    EXPECT_EQ(run.status, 0) << run.output;
    // A description that is not JSON is reported while the game loads, which goes on.
    RunnerProcess_ExpectLines(run, {"Malformed parameter in filter/effect fx_params",
                                    "JSON parse error in the description of filter/effect broken", "fx_params",
                                    "[ \"g_Amount\",\"g_Count\",\"g_Tex\",\"g_Colour\" ]", "[ 1,2 ]", "7", "-1",
                                    "not a parameter -1", "[ 1,0,0,1 ]", "single 0", "single 1", "7", "9",
                                    "missing shader -1", "missing script -1", "no layer 1", "no fx -1",
                                    "same fx_params", "fx_get_name() - parameter should be an FX object",
                                    "layer_set_fx() - second parameter should be an FX object",
                                    "fx_set_parameter() - wrong number of arguments", "broken -1",
                                    "Info string found for filter/effect \"bad\":", "JSON parse error"});
}

// Rooms with effect layers and a filter layer switch back and forth: each
// room start and end reaches the effect's struct, the filter draws in both,
// and nothing is touched after it is gone (the runner is built with ASan).
TEST(EffectsProcess, RoomSwitchesWithEffectLayersCallTheRoomHooks) {
    const std::string dir = Test_MakeTempDir("effects_rooms_process");
    const std::string steps = AtFrame(2, Drop(Call("room_goto_next"))) +
                              AtFrame(5, Drop(Call("room_goto_previous"))) + AtFrame(8, Drop(Call("room_goto_next")));
    const std::string game =
        "header name=\"Rooms\" width=64 height=64 rooms=0,1\n" + WaveEffect() +
        Filter("_filter_invert", "", "gl_FragColor = vec4(1.0 - c.rgb, 1.0);") +
        Script_Code("code c_ctl", steps + SetGlobal("tick", Concat(Global("tick"), Num(1))) + "exit.i\n") +
        "object obj_ctl persistent=1\nevent obj_ctl step 0 c_ctl\n"
        "room rm_main width=64 height=64 colour=0\ninstance rm_main obj_ctl 0 0 100001\n"
        "layer rm_main effect_wave 5 50 kind=effect fx_enabled=1\n"
        "layer rm_main filter_invert 6 10 kind=effect fx_enabled=1\n"
        "room rm_two width=64 height=64 colour=0\n"
        "layer rm_two filter_invert 7 10 kind=effect fx_enabled=1\n"
        "layer rm_two effect_wave 8 60 kind=effect fx_enabled=1\n";
    const std::string path = RunnerProcess_WriteDescribedGame(dir, "rooms", game);
    const RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 10");
    EXPECT_EQ(run.status, 0) << run.output;
    // The two rooms' layers named effect_wave each have their own struct.
    RunnerProcess_ExpectLines(run, {"room_start 1", "room_end 1", "room_start 2", "layer_begin 2 8", "room_end 2",
                                    "room_start 1", "layer_begin 1 5", "room_end 1", "room_start 2"});
}

}  // namespace
