// Script-made debug views drawn by the overlay on a real headless device:
// pictures of every control kind, a control whose reference fails, the
// "Default" view and section and the sprite preview; injected mouse and keys
// that move, pick, type, tick and press, with the bound struct members
// checked; Copy and Paste through the clipboard; and views, sections and
// controls made and deleted in a loop with collections between.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debug_overlay.h"
#include "debug/debug_refs.h"
#include "debug/debug_view_builtins.h"
#include "debug/debug_views.h"
#include "draw/sprite_runtime.h"
#include "draw/sprite_table.h"
#include "graphics/texture_table.h"
#include "input/input_state.h"
#include "platform/platform_paths.h"
#include "debug_view_support.h"
#include "overlay_harness.h"
#include "support/error_capture.h"
#include "support/graphics_device.h"
#include "support/test_env.h"
#include "value/builtin_registry.h"
#include "value/garbage_collector.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables.h"
#include "vm/interpreter.h"
#include "world/script_callbacks.h"

namespace {

using dbgtest::ValueCall;
using dbgtest::RealValue;
using dbgtest::StringValue;

std::vector<std::string> s_pressed;
std::string s_clipboard;

WF_BUILTIN(F_ZzPressed) { s_pressed.push_back(argc > 0 ? RValue_KindName(&args[0]) : "none"); }
WF_BUILTIN(F_ZzClipboardHas) { *result = RValue_MakeBool(!s_clipboard.empty()); }
WF_BUILTIN(F_ZzClipboardGet) { RValue_CreateString(result, s_clipboard.c_str()); }
WF_BUILTIN(F_ZzClipboardSet) { s_clipboard = RValue_Kind(&args[0]) == RVK_STRING ? SharedString_Text(args[0].str) : ""; }

class DebugViewsTest : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        ready = harness.Start();
        if (!ready) GTEST_SKIP() << "no GL device";
        VM_Init();
        Variable_InitTables(0, 0, 0);
        static bool registered = false;
        if (!registered) {
            registered = true;
            DebugViewBuiltins_Register();
            Function_Register("zz_pressed", F_ZzPressed, -1);
            Function_Register("clipboard_has_text", F_ZzClipboardHas, 0);
            Function_Register("clipboard_get_text", F_ZzClipboardGet, 0);
            Function_Register("clipboard_set_text", F_ZzClipboardSet, 1);
        }
        IO_Init(InputFileOptions{});
        s_pressed.clear();
        s_clipboard.clear();
        st = dbgtest::PlainStruct();
    }
    void TearDown() override {
        if (ready) {
            DebugViews_DeleteAll();
            Run_ClearScriptCallbacks();
            IO_End();
            g_InputPlatform = InputPlatformWords{};
        }
        harness.Stop();
        GC_FreeAllObjects();
        Variable_FreeTables();
        ErrorTest::TearDown();
    }

    void Set(const char* name, RValue v) {
        ASSERT_TRUE(Variable_SetValue(st, Variable_FindOrAdd(0, name), kArrayIndexNone, &v));
        RValue_Free(&v);
    }
    // The member's value (the caller releases it).
    RValue Member(const char* name) {
        RValue v = g_undefinedRV;
        Variable_GetValue(st, Variable_FindOrAdd(0, name), kArrayIndexNone, &v, false, false);
        return v;
    }
    double Real(const char* name) {
        RValue v = Member(name);
        const double d = RValue_Kind(&v) == RVK_INT64 ? double(v.i64) : v.real;
        RValue_Free(&v);
        return d;
    }
    std::string Text(const char* name) {
        RValue v = Member(name);
        std::string text = RValue_Kind(&v) == RVK_STRING ? SharedString_Text(v.str) : "<not a string>";
        RValue_Free(&v);
        return text;
    }
    RValue Ref(const char* name) { return ValueCall("ref_create", {dbgtest::StructValue(st), StringValue(name)}); }

    // The mouse at (x, y) for one frame, the left button as given.
    void Mouse(int32_t x, int32_t y, bool down) {
        g_InputPlatform.windowX[0] = x;
        g_InputPlatform.windowY[0] = y;
        g_InputPlatform.buttons[0] = down ? 1 : 0;
        IO_Update();
        harness.Frame();
    }
    void Click(int32_t x, int32_t y) {
        Mouse(x, y, false);
        Mouse(x, y, true);
        Mouse(x, y, false);
    }
    void Type(const char* text) {
        for (const char* p = text; *p; ++p) DebugOverlay_ForwardInput(uint8_t(*p));
        harness.Frame();
    }
    void Press(int32_t key, int32_t times) {
        for (int32_t i = 0; i < times; ++i) {
            DebugOverlay_KeyEvent(key, true);
            harness.Frame();
            DebugOverlay_KeyEvent(key, false);
            harness.Frame();
        }
    }

    // One control of each kind in a view at (10, 30), 400 x 320.
    void BuildEveryKind() {
        Set("v", RealValue(0.25));
        Set("n", RealValue(42));
        Set("choice", RealValue(5));
        Set("name", StringValue("abc"));
        Set("count", RealValue(7));
        Set("ratio", RealValue(1.5));
        Set("flag", RValue_MakeBool(true));
        Set("colour", RealValue(double(0xFF0000FFu)));
        int32_t pressed = -1;
        Function_Lookup("zz_pressed", &pressed);
        Set("go", RealValue(pressed));
        ValueCall("dbg_view", {StringValue("Controls"), RealValue(1), RealValue(10), RealValue(30), RealValue(400),
                               RealValue(320)});
        ValueCall("dbg_section", {StringValue("All kinds")});
        ValueCall("dbg_slider", {Ref("v"), RealValue(0), RealValue(1)});
        ValueCall("dbg_slider_int", {Ref("n"), RealValue(0), RealValue(100), StringValue("int")});
        ValueCall("dbg_drop_down", {Ref("choice"), StringValue("a,b:5,c")});
        ValueCall("dbg_watch", {Ref("name"), StringValue("watch")});
        ValueCall("dbg_text_input", {Ref("count"), StringValue("count"), StringValue("i")});
        ValueCall("dbg_text_input", {Ref("ratio"), StringValue("ratio"), StringValue("f")});
        ValueCall("dbg_text_input", {Ref("name"), StringValue("name")});
        ValueCall("dbg_checkbox", {Ref("flag")});
        ValueCall("dbg_colour", {Ref("colour")});
        ValueCall("dbg_text", {StringValue("plain text")});
        ValueCall("dbg_button", {StringValue("Press"), Ref("go")});
        ValueCall("dbg_same_line", {});
        ValueCall("dbg_text", {Ref("n")});
    }

    OverlayHarness harness;
    bool ready = false;
    ScriptObject* st = nullptr;
};

TEST_F(DebugViewsTest, EveryControlKindDrawn) {
    BuildEveryKind();
    // A control whose reference fails is drawn disabled with its default.
    const RValue number = Ref("n");
    ValueCall("dbg_slider", {ValueCall("ref_create", {number, StringValue("x")}), RealValue(0), RealValue(10),
                             StringValue("failed")});
    EXPECT_EQ(harness.Golden("views_every_kind", 3), "");
}

TEST_F(DebugViewsTest, AControlMadeFirstGetsTheDefaultViewAndSection) {
    Set("v", RealValue(3));
    ValueCall("dbg_watch", {Ref("v")});
    EXPECT_EQ(DebugOverlay_OpenWord(), kOverlayVisible | kOverlayDebugViews);
    EXPECT_EQ(harness.Golden("views_default", 3), "");
}

// Mouse and keys on every kind of control write the bound members as each
// control does: reals, the drop-down's item values, an int64, a real and a
// string typed, a bool, a colour as an int64; a button's function runs in
// the callback step, not while the overlay draws.
TEST_F(DebugViewsTest, InjectedInputChangesTheBoundValues) {
    BuildEveryKind();
    for (int i = 0; i < 3; ++i) harness.Frame();

    Click(305, 90);  // the middle of the 0..1 slider
    EXPECT_NEAR(Real("v"), 0.5, 0.05);

    Click(300, 135);  // the drop-down, then its items c and b
    Click(300, 195);
    EXPECT_EQ(Real("choice"), 6);
    Click(300, 135);
    Click(300, 177);
    EXPECT_EQ(Real("choice"), 5);

    const struct {
        int32_t y;
        const char* typed;
        const char* member;
        uint32_t kind;
    } inputs[] = {{177, "123", "count", RVK_INT64}, {199, "2.5", "ratio", RVK_NUMBER}, {222, "xyz", "name", RVK_STRING}};
    for (const auto& in : inputs) {
        Click(390, in.y);  // the cursor goes to the end
        Press(8, 4);       // Backspace clears what was there
        Type(in.typed);
        RValue v = Member(in.member);
        EXPECT_EQ(RValue_Kind(&v), in.kind) << in.member;
        RValue_Free(&v);
    }
    EXPECT_EQ(Real("count"), 123);
    EXPECT_EQ(Real("ratio"), 2.5);
    EXPECT_EQ(Text("name"), "xyz");

    Click(228, 245);
    RValue flag = Member("flag");
    EXPECT_EQ(RValue_Kind(&flag), RVK_BOOL);
    EXPECT_EQ(flag.real, 0.0);

    // Dragging the green channel of 0xFF0000FF (opaque red) to the right.
    Mouse(270, 268, false);
    Mouse(270, 268, true);
    for (int32_t x = 275; x <= 300; x += 5) Mouse(x, 268, true);
    Mouse(300, 268, false);
    RValue colour = Member("colour");
    ASSERT_EQ(RValue_Kind(&colour), RVK_INT64);
    EXPECT_EQ(colour.i64 & 0xFF, 0xFF) << "red";
    EXPECT_GT((colour.i64 >> 8) & 0xFF, 0) << "green moved";
    EXPECT_EQ((colour.i64 >> 16) & 0xFF, 0) << "blue";
    EXPECT_EQ((colour.i64 >> 24) & 0xFF, 0xFF) << "alpha";

    Click(92, 312);
    EXPECT_TRUE(s_pressed.empty()) << "nothing runs while the overlay draws";
    EXPECT_EQ(Run_QueuedScriptCallbacks(), 1);
    Run_RunScriptCallbacks();
    EXPECT_EQ(s_pressed, std::vector<std::string>{"undefined"});
    EXPECT_EQ(Run_QueuedScriptCallbacks(), 0);
}

// A drop-down of value and name arrays writes the chosen item's own value.
TEST_F(DebugViewsTest, ADropDownOfArraysWritesTheChosenItemsValue) {
    Set("pick", RealValue(10));
    RValue values = g_undefinedRV, names = g_undefinedRV;
    values.kind = names.kind = RVK_ARRAY;
    values.array = Array_Create();
    names.array = Array_Create();
    Array_SetLength(values.array, 3);
    values.array->elements[0] = RealValue(10);
    RValue_CreateString(&values.array->elements[1], "ten");
    values.array->elements[2] = RealValue(12);
    Array_SetLength(names.array, 2);  // the third item has no name
    RValue_CreateString(&names.array->elements[0], "number");
    RValue_CreateString(&names.array->elements[1], "text");
    ValueCall("dbg_view",
              {StringValue("Arrays"), RealValue(1), RealValue(10), RealValue(30), RealValue(400), RealValue(300)});
    ValueCall("dbg_drop_down", {Ref("pick"), values, names, StringValue("pick one")});
    for (int i = 0; i < 3; ++i) harness.Frame();
    Click(300, 90);  // open, then the second item
    Click(300, 132);
    EXPECT_EQ(Text("pick"), "ten");
    Click(300, 90);
    Click(300, 149);
    EXPECT_EQ(Real("pick"), 12);
}

// Copy puts the section's controls on the clipboard as one JSON object of
// reference names; Paste writes back only members named like a control's
// reference, and text that is no JSON object changes nothing.
TEST_F(DebugViewsTest, CopyAndPasteRoundTripThroughTheClipboard) {
    BuildEveryKind();
    for (int i = 0; i < 3; ++i) harness.Frame();
    Click(310, 67);  // Copy
    EXPECT_NE(s_clipboard.find("\"v\":0.25"), std::string::npos) << s_clipboard;
    EXPECT_NE(s_clipboard.find("\"name\":\"abc\""), std::string::npos) << s_clipboard;
    EXPECT_NE(s_clipboard.find("\"flag\":true"), std::string::npos) << s_clipboard;
    const std::string copied = s_clipboard;

    Set("v", RealValue(0.75));
    Set("name", StringValue("changed"));
    Click(372, 67);  // Paste
    EXPECT_EQ(Real("v"), 0.25);
    EXPECT_EQ(Text("name"), "abc");

    DebugSection* section = DebugViews_Last()->first;
    const char* refused[] = {"not json", "[1, 2]", "\"v\"", "{\"v\": ", "", "null"};
    for (const char* text : refused) {
        EXPECT_FALSE(section->PasteText(text)) << text;
        EXPECT_EQ(Real("v"), 0.25) << text;
    }
    EXPECT_TRUE(section->PasteText("{\"zz\": 1, \"v\": 0.5, \"name@\": \"no\"}"));
    EXPECT_EQ(Real("v"), 0.5);
    EXPECT_EQ(Text("name"), "abc") << "only exact reference names";
    EXPECT_NE(section->CopyText().find("\"v\":0.5,"), std::string::npos);
}

// A hidden view places nothing: the next view keeps the place the widget
// library gives it; shown again, the hidden one opens where it was asked.
TEST_F(DebugViewsTest, AHiddenViewLeavesTheNextViewsPlaceAlone) {
    const RValue hidden = ValueCall("dbg_view", {StringValue("Hidden"), RealValue(0), RealValue(400), RealValue(250),
                                                 RealValue(100), RealValue(50)});
    ValueCall("dbg_text", {StringValue("hidden")});
    ValueCall("dbg_view",
              {StringValue("Shown"), RealValue(1), RealValue(-1), RealValue(-1), RealValue(200), RealValue(100)});
    ValueCall("dbg_text", {StringValue("shown")});
    for (int i = 0; i < 3; ++i) harness.Frame();
    const uint32_t background = 0xFF402010u;
    EXPECT_NE(harness.PixelAt(100, 100), background) << "the shown view at the library's place";
    EXPECT_EQ(harness.PixelAt(450, 270), background) << "nothing where the hidden view would be";
    static_cast<DebugView*>(hidden.ptr)->visible = true;
    for (int i = 0; i < 2; ++i) harness.Frame();
    EXPECT_NE(harness.PixelAt(450, 270), background);
}

// The sprite preview: frame 1 of a two-frame strip, a negative frame wrapped,
// and a preview whose frame reference fails.
TEST_F(DebugViewsTest, SpritePreview) {
    const std::string dir = Test_MakeTempDir("debug_views_sprite");
    Platform_SetSaveArea(dir);
    // Two 16 x 16 frames: red, then green, each with a white top row.
    std::vector<uint8_t> strip(32 * 16 * 4);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            uint8_t* p = &strip[size_t((y * 32 + x) * 4)];
            p[0] = y == 0 ? 255 : x < 16 ? 255 : 0;
            p[1] = y == 0 ? 255 : x < 16 ? 0 : 255;
            p[2] = y == 0 ? 255 : 0;
            p[3] = 255;
        }
    ASSERT_TRUE(TestGraphics_WritePng(dir + "/strip.png", strip.data(), 32, 16));
    Sprite_Init();
    const int32_t sprite = Sprite_Add("strip.png", 2, false, false, false, 0, 0);
    ASSERT_GE(sprite, 0);
    Set("spr", RealValue(sprite));
    Set("frame", RealValue(-1));
    ValueCall("dbg_view",
              {StringValue("Sprites"), RealValue(1), RealValue(10), RealValue(30), RealValue(400), RealValue(300)});
    ValueCall("dbg_sprite", {Ref("spr"), Ref("frame"), StringValue("preview"), RealValue(64)});
    ValueCall("dbg_sprite",
              {Ref("spr"), Ref("missing"), StringValue("no frame"), RValue_MakeUndefined(), RealValue(32)});
    EXPECT_EQ(harness.Golden("views_sprite", 3), "");
    Sprite_Free();
    GR_Texture_FreeAll();
    Platform_SetSaveArea("");
}

// dbg_add_font_glyphs reads the font from the save area (the bundle after
// it) within its folder and merges the range's glyphs at the next frame.
TEST_F(DebugViewsTest, AddFontGlyphsReadsTheSaveAreaAndMergesAtTheNextFrame) {
    const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    FILE* in = fopen(dejavu, "rb");
    if (!in) GTEST_SKIP() << "no DejaVu font";
    fclose(in);
    const std::string dir = Test_MakeTempDir("debug_views_font");
    ASSERT_EQ(system(("mkdir -p '" + dir + "/save' && cp " + dejavu + " '" + dir + "/save/font.ttf' && cp " +
                      dejavu + " '" + dir + "/outside.ttf'").c_str()),
              0);
    Platform_SetSaveArea(dir + "/save");
    ValueCall("dbg_add_font_glyphs",
              {StringValue("../outside.ttf"), RealValue(16), RealValue(5)});  // Cyrillic, outside the area
    ValueCall("dbg_add_font_glyphs", {StringValue("missing.ttf")});
    ValueCall("dbg_add_font_glyphs", {StringValue("font.ttf"), RealValue(16), RealValue(0)});       // Greek
    harness.Frame();
    ImFont* merged = ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_NE(merged->FindGlyphNoFallback(0x03A9), nullptr) << "Omega from the Greek range";
    EXPECT_EQ(merged->FindGlyphNoFallback(0x0416), nullptr) << "nothing read from outside the save area";
    Platform_SetSaveArea("");
}

// Views, sections and controls made and deleted over and over with
// collections between: nothing is used after it is freed or kept alive.
TEST_F(DebugViewsTest, MadeAndDeletedInALoopWithCollectionsBetween) {
    Set("v", RealValue(1));
    for (int round = 0; round < 20; ++round) {
        const RValue view = ValueCall("dbg_view", {StringValue("Loop"), RealValue(1), RealValue(0), RealValue(20)});
        const RValue section = ValueCall("dbg_section", {StringValue("s")});
        SharedArray* values = Array_Create();
        RValue array = g_undefinedRV;
        array.kind = RVK_ARRAY;
        array.array = values;
        Array_SetLength(values, 2);
        RValue_CreateString(&values->elements[0], "first");
        values->elements[1] = dbgtest::StructValue(dbgtest::PlainStruct());
        ValueCall("dbg_drop_down", {Ref("v"), array, StringValue("label")});
        ValueCall("dbg_text_input", {Ref("v"), StringValue("v"), StringValue("s")});
        ValueCall("dbg_slider", {Ref("v")});
        harness.Frame();
        GC_Collect(0);
        harness.Frame();
        if (round % 2) ValueCall("dbg_section_delete", {section});
        ValueCall("dbg_view_delete", {view});
        GC_Collect(0);
    }
    EXPECT_EQ(DebugViews_Count(), 0);
}

}  // namespace
