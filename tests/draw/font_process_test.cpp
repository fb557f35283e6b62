// Games that reach the fonts and text through the runner's real start-up: a
// FONT-chunk font on a texture page and a font_add font from the bundle,
// measured with string_width and drawn into the screen, read back with
// draw_getpixel; the font built-ins' messages; the script call stack.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

const char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string Fixture(const std::string& name) { return std::string(WF_FIXTURE_DIR) + "/fonts/" + name; }

// The bitmap font of glyph_blocks.png: "A" and "V" (kerned after "A" by -3)
// and the U+25AF fallback, all 10 high.
std::string BlockFont() {
    return "texture file=\"" + Fixture("glyph_blocks.png") + "\"\n"
           "tpag 0 x=0 y=0 w=32 h=16 tw=32 th=16 bw=32 bh=16\n"
           "font fnt_blocks face=\"Blocks Face\" size=-10 first=65 last=9647 tpag=0 bold=1\n"
           "glyph fnt_blocks 65 1 1 6 10 8 0\n"
           "glyph fnt_blocks 86 9 1 6 10 8 0 kern=65:-3\n"
           "glyph fnt_blocks 9647 17 1 4 10 6 0\n";
}

Expr Pixel(int x, int y) { return Call("draw_getpixel", {Num(x), Num(y)}); }

std::string Describe(const std::string& init, const std::string& more = "", const std::string& header = "") {
    return "header name=\"Fonts\" width=64 height=48 " + header + "\n" +
           "variables globals=1 instances=0 max_locals=0\nvariable fnt\n" + BlockFont() + more +
           Script_Code("code wfl_GlobalScript_init", init + "exit\n") + "global_init wfl_GlobalScript_init\n";
}

class FontProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("font_process");
        std::filesystem::copy_file(kDejaVuSans, m_dir + "/dejavusans.ttf");  // bundle files have lower-case names
    }
    RunnerProcessResult Play(const std::string& name, const std::string& description) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, description);
        if (path.empty()) return {};
        return RunnerProcess_Run("-frames 1 " + RunnerProcess_GameArg(path));
    }
    static void ExpectLines(const RunnerProcessResult& run, const std::vector<std::string>& lines) {
        RunnerProcess_ExpectLines(run, lines);
    }
    std::string m_dir;
};

// PIL's advances of DejaVu Sans at a point size (tools/make_font_fixtures.py).
std::map<int, int> PilAdvances(int points) {
    std::ifstream in(Fixture("dejavu_sans_metrics.txt"));
    std::map<int, int> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        int p, code, advance, bearing, height;
        fields >> p >> code >> advance >> bearing >> height;
        if (p == points) out[code] = advance;
    }
    return out;
}

TEST_F(FontProcess, AChunkFontAndAFontFileMeasureAndDraw) {
    const Expr block = Num(0);
    const std::string init =
        Print(Call("font_get_name", {block})) + Print(Call("font_get_fontname", {block})) +
        Print(Call("font_get_size", {block})) + Print(Call("font_get_bold", {block})) +
        Print(Call("font_get_first", {block})) + Drop(Call("draw_set_font", {block})) +
        // Kerning does not count in widths; "?" is drawn as the fallback.
        Print(Call("string_width", {Str("AV")})) + Print(Call("string_width", {Str("A?")})) +
        Print(Call("string_height", {Str("A")})) +
        Drop(Call("draw_clear", {Num(0)})) + Drop(Call("draw_set_colour", {Num(0xFFFFFF)})) +
        Drop(Call("draw_text", {Num(0), Num(0), Str("AV?")})) +
        Print(Pixel(3, 5)) + Print(Pixel(12, 5)) + Print(Pixel(15, 5)) + Print(Pixel(3, 12)) +
        // The font file from the bundle, 12 points.
        SetGlobal("fnt", Call("font_add", {Str("DejaVuSans.ttf"), Num(12), Num(0), Num(0), Num(32), Num(127)})) +
        Print(Call("font_get_fontname", {Global("fnt")})) + Drop(Call("draw_set_font", {Global("fnt")})) +
        Print(Call("string_width", {Str("AgWj")})) + Print(Call("draw_get_font", {})) +
        Drop(Call("draw_clear", {Num(0)})) + Drop(Call("draw_text", {Num(10), Num(10), Str("\u2588")})) +
        Print(Pixel(14, 20)) + Print(Pixel(40, 20));
    const RunnerProcessResult run = Play("fonts", Describe(init));
    EXPECT_EQ(run.status, 0) << run.output;
    const std::map<int, int> pil = PilAdvances(12);
    const int width = pil.at('A') + pil.at('g') + pil.at('W') + pil.at('j');
    ExpectLines(run, {"fnt_blocks", "Blocks Face", "10", "1", "65", "16", "14", "10", "16777215", "0", "16777215",
                      "0", "DejaVuSans.ttf", std::to_string(width), "ref font 1", "16777215", "0"});
}

}  // namespace

namespace {

Expr FontAdd() { return Call("font_add", {Str("DejaVuSans.ttf"), Num(9), Num(0), Num(0), Num(32), Num(127)}); }

TEST_F(FontProcess, BuiltinsReportMissingFontsAndNameNewOnes) {
    const std::string init =
        Print(Call("font_exists", {Str("fnt_blocks")})) + Print(Call("font_exists", {Num(99)})) +
        SetGlobal("fnt", FontAdd()) + Print(Global("fnt")) + Print(Call("font_delete", {Global("fnt")})) +
        Print(FontAdd()) + Print(Call("font_get_name", {Num(2)})) + Print(Call("font_get_name", {Num(1)})) +
        Print(Call("font_exists", {Num(1)})) + Drop(Call("draw_set_font", {Num(1)})) +
        Print(Call("draw_get_font")) + Drop(Call("draw_set_halign", {Num(7)})) + Print(Call("draw_get_halign")) +
        Drop(Call("draw_set_valign", {Num(2)})) + Print(Call("draw_get_valign")) +
        // The default font: every advance 9, lines 20 high.
        Print(Call("string_width_ext", {Str("aaa bbb"), Num(5), Num(40)})) +
        Print(Call("string_width_ext", {Str("aaa bbb"), Num(-300), Num(40)})) +
        Print(Call("string_height_ext", {Str("aaa bbb"), Num(5), Num(40)})) +
        TryPrintingCatch(Drop(Call("font_delete", {Num(1)}))) +
        TryPrintingCatch(Drop(Call("font_add_sprite", {Num(0), Num(32), Num(0), Num(0)}))) +
        TryPrintingCatch(Drop(Call("font_get_size", {Num(7)}))) + Drop(Call("scr_a"));
    const std::string scripts =
        Script_Code("code wfl_Script_a", Drop(Call("scr_b")) + "exit\n") + "script scr_a wfl_Script_a\n" +
        Script_Code("code wfl_Script_b", Drop(Call("scr_c")) + "exit\n") + "script scr_b wfl_Script_b\n" +
        Script_Code("code wfl_Script_c", Print(Call("debug_get_callstack", {Num(2)})) +
                                             Print(Call("string_width_ext", {Str("ab"), Num(0), Num(0)})) + "exit\n") +
        "script scr_c wfl_Script_c\n";
    const RunnerProcessResult run = Play("builtins", Describe(init, scripts));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"0", "0", "ref font 1", "1", "ref font 2", "__newfont2", "<undefined>", "0", "ref font -1", "0",
                      "2", "27", "27", "25"});
    EXPECT_TRUE(run.Has("Trying to delete non-existing font.")) << run.output;
    EXPECT_TRUE(run.Has("Trying to create font from non-existing sprite.")) << run.output;
    EXPECT_TRUE(run.Has("font_get_size argument 1 invalid reference to (font) - requested 7 max is 3")) << run.output;
    EXPECT_TRUE(run.Has("[ \"wfl_Script_c\",\"wfl_Script_b\",0 ]")) << run.output;
    EXPECT_TRUE(run.Has("string \"ab\" with width 0 - unable to fit\ncallstack - wfl_Script_c:-1\nwfl_Script_b:-1\n"
                        "wfl_Script_a:-1\nwfl_GlobalScript_init:-1\n\n0\n"))
        << run.output;
}

// The older FONT layout (format 16): an integer size, no ascender, spread or
// line height: the tallest glyph gives the line height.
TEST_F(FontProcess, TheOlderFontLayoutTakesTheTallestGlyph) {
    const std::string init = Drop(Call("draw_set_font", {Num(0)})) + Print(Call("font_get_size", {Num(0)})) +
                             Print(Call("string_height", {Str("A")})) + Print(Call("string_width", {Str("AVA")}));
    const RunnerProcessResult run = Play("older", Describe(init, "", "version=16"));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"-10", "10", "24"});
}

// A FONT entry whose glyph record lies outside the file refuses the file.
TEST_F(FontProcess, AFontEntryOutsideTheFileIsRefused) {
    const RunnerProcessResult run =
        Play("hostile", "header name=\"Bad\"\nvariables globals=0 instances=0 max_locals=0\n"
                        "chunk FONT hex=0100000010000000\n");
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("FONT chunk")) << run.output;
}

}  // namespace

namespace {

// The glyph page of a font_add font is held to the largest texture the device
// takes (2048 here, through "-maxtexturesize"): a page size of 65536 or
// 2^31 - 1 no longer asks for gigabytes of pixels for a large font with
// thousands of characters (the halving leaves it at 65536 and 65535), while 0
// and a negative size take the default 1024 and halve as 1024 does. Each font
// loads and draws its full block; the process stays small.
TEST_F(FontProcess, TheGlyphPageIsHeldToTheDevicesLargestTexture) {
    auto labelled = [](const std::string& label, const Expr& value) {
        return Print({Str(label + " ").code + Call("string", {value}).code + "add.v.v\n"});
    };
    auto pageSide = [](const Expr& font) {
        const Expr texel = Call("texture_get_texel_width", {Call("font_get_texture", {font})});
        return Call("round", {{Num(1).code + texel.code + "div.v.v\n"}});
    };
    std::string init = Drop(Call("draw_set_colour", {Num(0xFFFFFF)}));
    const std::pair<double, double> cases[] = {{65536, 250}, {2147483647, 250}, {1024, 12}, {0, 12}, {-5, 12}};
    for (const auto& [page, points] : cases) {
        init += Num(page).code + "pop.v.v -6 var:font_texture_page_size:0xA0000000\n" +
                SetGlobal("fnt", Call("font_add", {Str("DejaVuSans.ttf"), Num(points), Num(0), Num(0), Num(32), Num(127)})) +
                labelled("side", pageSide(Global("fnt"))) + Drop(Call("draw_clear", {Num(0)})) +
                Drop(Call("draw_set_font", {Global("fnt")})) + Drop(Call("draw_text", {Num(0), Num(0), Str("\u2588")})) +
                labelled("pixel", Pixel(4, 12)) + Drop(Call("font_delete", {Global("fnt")}));
    }
    const std::string path = RunnerProcess_WriteDescribedGame(m_dir, "page", Describe(init));
    ASSERT_FALSE(path.empty());
    const RunnerProcessResult run = RunnerProcess_Run("-frames 1 -maxtexturesize 2048 " + RunnerProcess_GameArg(path));
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<int> sides, pixels;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("side ", 0) == 0) sides.push_back(std::stoi(line.substr(5)));
        if (line.rfind("pixel ", 0) == 0) pixels.push_back(std::stoi(line.substr(6)));
    }
    ASSERT_EQ(sides.size(), 5u) << run.output;
    EXPECT_EQ(sides[0], 2048);
    EXPECT_EQ(sides[1], 2048);
    // The small font's page from the default 1024 stays below the limit, and
    // 0 and -5 give the same.
    EXPECT_LT(sides[2], 2048);
    EXPECT_EQ(sides[3], sides[2]);
    EXPECT_EQ(sides[4], sides[2]);
    EXPECT_EQ(pixels, std::vector<int>(5, 0xFFFFFF)) << run.output;
    // A page of 65536 alone would be 16 GiB of pixels.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_LT(children.ru_maxrss, 2L * 1024 * 1024) << "peak resident kilobytes";
}

// An SDF font of the FONT chunk draws through the game's "__qb_sdf_shader"
// (here one that paints red with the atlas's alpha), moved by its spread; the
// default shader is back afterwards.
TEST_F(FontProcess, AnSDFFontDrawsThroughTheGamesShader) {
    const std::string shader =
        "shader __qb_sdf_shader "
        "\"attribute vec3 in_Position;\\nattribute vec4 in_Colour;\\nattribute vec2 in_TextureCoord;\\n"
        "uniform mat4 wf_Matrices[5];\\nvarying vec2 v_uv;\\n"
        "void main() { v_uv = in_TextureCoord; gl_Position = wf_Matrices[4] * vec4(in_Position, 1.0); }\" "
        "\"precision mediump float;\\nvarying vec2 v_uv;\\nuniform sampler2D wf_BaseTexture;\\n"
        "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, texture2D(wf_BaseTexture, v_uv).a); }\" "
        "in_Position in_Colour in_TextureCoord\n"
        "font fnt_sdf tpag=0 spread=4\nglyph fnt_sdf 65 1 1 6 10 8 0\n";
    const std::string init = Drop(Call("draw_clear", {Num(0)})) + Drop(Call("draw_set_font", {Num(1)})) +
                             Drop(Call("draw_set_colour", {Num(0xFFFFFF)})) +
                             Drop(Call("draw_text", {Num(10), Num(10), Str("A")})) +
                             Drop(Call("draw_rectangle", {Num(30), Num(30), Num(34), Num(34), Num(0)})) +
                             Print(Pixel(8, 10)) + Print(Pixel(13, 10)) + Print(Pixel(32, 32));
    const RunnerProcessResult run = Play("sdf", Describe(init, shader));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"255", "0", "16777215"});
}

}  // namespace

namespace {

TEST_F(FontProcess, ASpriteFontTakesItsGlyphsFromTheSpritesFrames) {
    // Two frames of the block texture: "A" and "B", fixed width (8 + 2) or
    // proportional (the frame's 32 drawn pixels + 2).
    const std::string init =
        SetGlobal("fnt", Call("font_add_sprite", {Num(0), Num(65), Num(0), Num(2)})) +
        Print(Call("font_get_fontname", {Global("fnt")})) + Drop(Call("draw_set_font", {Global("fnt")})) +
        Print(Call("string_width", {Str("AB")})) + Print(Call("string_height", {Str("AB")})) +
        Drop(Call("draw_set_font", {Call("font_add_sprite", {Num(0), Num(65), Num(1), Num(2)})})) +
        Print(Call("string_width", {Str("AB")})) +
        Drop(Call("draw_clear", {Num(0)})) + Drop(Call("draw_set_colour", {Num(0xFFFFFF)})) +
        Drop(Call("draw_text", {Num(0), Num(0), Str("A")})) + Print(Pixel(3, 5)) + Print(Pixel(3, 14));
    const RunnerProcessResult run = Play("sprite_font", Describe(init, "sprite spr_font width=8 height=10 frames=0,0\n"));
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectLines(run, {"spr_font", "20", "10", "68", "16777215", "0"});
}

}  // namespace

namespace {

// The glyph records of a FONT entry lie where the file says, at any offset:
// "V" (with its kerning pair) at an odd offset of the file reads and draws
// as it does in place (under the sanitizers a misaligned read of its 16-bit
// fields fails the run).
TEST_F(FontProcess, AGlyphRecordAtAnOddOffsetReadsAndDraws) {
    const Expr glyphs = Call("variable_struct_get", {Call("font_get_info", {Num(0)}), Str("glyphs")});
    const Expr v = Call("variable_struct_get", {glyphs, Str("V")});
    const std::string init =
        Print(Call("variable_struct_get", {v, Str("shift")})) +
        Print(Call("variable_struct_get", {v, Str("kerning")})) + Drop(Call("draw_set_font", {Num(0)})) +
        Print(Call("string_width", {Str("AV")})) + Drop(Call("draw_clear", {Num(0)})) +
        Drop(Call("draw_set_colour", {Num(0xFFFFFF)})) + Drop(Call("draw_text", {Num(0), Num(0), Str("AV")})) +
        Print(Pixel(3, 5)) + Print(Pixel(7, 5));
    std::string description = Describe(init);
    const std::string kerned = "kern=65:-3\n";
    description.replace(description.find(kerned), kerned.size(), "kern=65:-3 odd\n");
    const RunnerProcessResult run = Play("odd", description);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.Has("runtime error")) << run.output;
    ExpectLines(run, {"8", "[ 65,-3 ]", "16", "16777215", "16777215"});
}

}  // namespace
