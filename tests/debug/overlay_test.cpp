// The debug overlay on a real headless device: pictures of the menu bar and
// the windows at a stopped clock compared with checked-in PNGs, draw lists
// past 16-bit indices, the flag words, the log text's cut, the overlay
// built-ins' clamps and debug_event's names, and the console's commands.
#include <gtest/gtest.h>

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/sync_group.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "debug/debug_overlay.h"
#include "debug/overlay_builtins.h"
#include "debug/overlay_diagnostics.h"
#include "debug/overlay_windows.h"
#include "graphics/batch_hooks.h"
#include "graphics/embedded_images.h"
#include "graphics/graphics_backend.h"
#include "input/input_state.h"
#include "runner/command_line.h"
#include "support/graphics_device.h"
#include "overlay_harness.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/string_builder.h"
#include "vm/builtin_variables_services.h"

namespace {

// Tests that draw or type run through a fixture that starts an OverlayHarness, set the open word,
// render frames and then check pictures, single pixels or ImGui's own state. The plain tests need
// no device and call the timing sections, the log text, the built-ins and the argument splitter
// directly. Both kinds share process-wide state: the stopped clock's value, the open and collapsed
// words, scale, alpha and the log text. The harness resets all of these but the log on every
// start, so a test that depends on the log's contents clears it first. Console tests send
// characters or key events and then draw a frame, which is when the input line shows their effect.
constexpr int32_t kWidth = OverlayHarness::kWidth, kHeight = OverlayHarness::kHeight;

// A reference to the harness's own clock value, so setting it here also moves the clock that the
// harness installs. Now() holds a function-local static, which exists by the time this reference
// is bound, whatever the order of static initialisation.
int64_t& s_now = OverlayHarness::Now();
int64_t FakeClock() { return s_now; }

class OverlayTest : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running, but TearDown still does; Stop() then
    // returns at once because the harness never set its started flag.
    void SetUp() override {
        ready = harness.Start();
        // The skip returns from this function only. A derived SetUp goes on after calling it and
        // has to look at ready itself.
        if (!ready) GTEST_SKIP() << "no GL device";
    }
    void TearDown() override { harness.Stop(); }
    void Frame() { harness.Frame(); }
    std::string Golden(const char* name, int32_t frames) { return harness.Golden(name, frames); }
    uint32_t PixelAt(int32_t x, int32_t y) { return harness.PixelAt(x, y); }
    OverlayHarness harness;
    bool ready = false;
};

TEST_F(OverlayTest, MenuBarAtScalesOneAndTwo) {
    DebugOverlay_OpenWord() = kOverlayVisible;
    EXPECT_EQ(Golden("menu_bar_x1", 3), "");
    g_DebugOverlayScale = 2.0f;
    EXPECT_EQ(Golden("menu_bar_x2", 3), "");
    // Scale 2 halves the display size the widgets lay out in.
    EXPECT_FLOAT_EQ(ImGui::GetIO().DisplaySize.x, kWidth / 2.0f);
    // The two values make up for each other: 320 layout units times 2 give the 640 pixels of the
    // device.
    EXPECT_FLOAT_EQ(ImGui::GetIO().DisplayFramebufferScale.x, 2.0f);
}

// The harness starts with an open word of 0, so the frame is rendered with the overlay hidden. The
// pixel must still be the harness's clear colour, while the frame counter and fps_real move on:
// 1,000,000 microseconds divided by the 10,000 of the two sections is 100.
TEST_F(OverlayTest, HiddenOverlayDrawsNothingButCountsFramesAndFpsReal) {
    const int32_t before = DebugOverlay_RenderedFrames();
    Frame();
    EXPECT_EQ(PixelAt(5, 5), 0xFF402010u);
    EXPECT_EQ(DebugOverlay_RenderedFrames(), before + 1);
    // "Total" spans the 10 ms of the two sections.
    EXPECT_DOUBLE_EQ(g_GameInfo.fpsReal, 100.0);
}

TEST_F(OverlayTest, FpsWindowShowsNothingForItsFirstFiveDraws) {
    DebugOverlay_OpenWord() = kOverlayVisible | kOverlayFPS;
    EXPECT_EQ(Golden("fps_first_five", 5), "");
    // These 60 draws follow the five above, so the picture is that of the window's 65th draw; the
    // two calls can't be swapped.
    EXPECT_EQ(Golden("fps_window", 60), "");
}

TEST_F(OverlayTest, EachWindowAlone) {
    // The log outlives a single test, so text left by an earlier one would show up in the log
    // window's picture.
    DebugLog_Clear();
    // The lines go in through the output hook instead of DebugLog_Append, so the hook has to be
    // set by the time the body runs.
    g_ConsoleOutputHook.load()("a line in the log\n");
    g_ConsoleOutputHook.load()("and a second one\n");
    const struct {
        uint32_t bit;
        const char* golden;
    } windows[] = {{kOverlayLog, "log_window"},
                   {kOverlayMemory, "memory_window"},
                   {kOverlayTexture, "texture_window"},
                   {kOverlayAudio, "audio_window"}};
    for (const auto& w : windows) {
        DebugOverlay_OpenWord() = kOverlayVisible | w.bit;
        EXPECT_EQ(Golden(w.golden, 3), "") << w.golden;
        // The windows write their open bits back every frame.
        EXPECT_EQ(DebugOverlay_OpenWord(), kOverlayVisible | w.bit);
        // One frame with the menu bar alone separates two windows, so each window opens anew after
        // a frame that didn't have the previous one.
        DebugOverlay_OpenWord() = kOverlayVisible;
        Frame();
    }
    DebugLog_Clear();
}

// The two diagnostic bits are set without kOverlayVisible, so these pictures also show that the
// views are drawn when the overlay itself is not visible.
TEST_F(OverlayTest, TextureAndSyncGroupDiagnosticsInTheDebugFont) {
    DebugOverlay_OpenWord() = kOverlayTextureGroups;
    EXPECT_EQ(Golden("texture_group_diagnostics", 1), "");
    DebugOverlay_OpenWord() = kOverlaySyncGroups;
    EXPECT_EQ(Golden("sync_group_diagnostics", 1), "");
    // Outlined text gives its width plus 2; a null format draws nothing.
    GR_D3D_StartFrame();
    // Text drawn directly, outside DebugOverlay_Render, goes between BeginRender and EndRender.
    DebugOverlay_BeginRender();
    EXPECT_EQ(Debug_DrawTextOutlined(0xff000000u, 0xffffffffu, 0, 0, nullptr), 0);
    EXPECT_EQ(Debug_DrawTextOutlined(0xff000000u, 0xffffffffu, 0, 0, "%s", "ab"), Debug_TextWidth("ab", 2) + 2);
    EXPECT_EQ(Debug_TextWidth("\t", 1), 7) << "no metrics: a space's advance";
    DebugOverlay_EndRender();
}

// A playing group with three buffers queued, half of the first played, and
// two channels, the second muted: the first buffer's bar with the red play
// mark, two further bars beside it, and the channel lines in red and green.
TEST_F(OverlayTest, TheSyncGroupDisplayShowsBuffersAndChannelsInTheStatesColours) {
    // The record is filled by hand, so the display is tested without an audio device or a real
    // sync group.
    SyncGroupDebugInfo info;
    info.groupSlots = 3;
    info.debugIndex = 1;
    info.trackCount = 2;
    info.buffersQueued = 3;
    info.playedFraction = 0.5f;
    info.sourceState = 1;
    info.position = 4800;
    for (int32_t k = 0; k < 2; ++k) {
        SyncGroupDebugTrack t;
        t.index = k;
        t.name = k == 0 ? "a" : "b";
        t.muted = k == 1;
        info.tracks.push_back(t);
    }
    GR_D3D_StartFrame();
    DebugOverlay_BeginRender();
    SyncGroupDebug_Draw(info);
    DebugOverlay_EndRender();
    // The bars span rows 132 to 147; the text over them reaches row 146 at most.
    const uint32_t white = 0xffffffffu, red = 0xff0000ffu, green = 0xff00ff00u;
    // Colour words carry red in their lowest byte, so 0xff0000ff is red. All bar probes use row
    // 147, the one bar row that the text never reaches.
    EXPECT_EQ(PixelAt(60, 147), red) << "the play mark at half the first bar";
    EXPECT_EQ(PixelAt(100, 147), white) << "the first bar";
    EXPECT_EQ(PixelAt(200, 147), white) << "the second bar";
    EXPECT_EQ(PixelAt(300, 147), white) << "the third bar";
    EXPECT_NE(PixelAt(112, 147), white) << "the gap between the bars";
    EXPECT_NE(PixelAt(330, 147), white) << "no fourth bar";
    // Channel lines from row 164, one line (16 rows) each.
    const auto count = [&](int32_t top, uint32_t colour) {
        // Samples every second column of 13 rows. A line is 16 rows high, so the windows from 164
        // to 176 and from 180 to 192 each stay within one channel's line.
        int32_t n = 0;
        for (int32_t y = top; y < top + 13; ++y)
            for (int32_t x = 10; x < 200; x += 2) n += PixelAt(x, y) == colour;
        return n;
    };
    EXPECT_GT(count(164, red), 10) << "a playing channel in red";
    // The zero check on the other colour matters as much as this one: together they show that each
    // line is drawn in a single colour and that the muted state isn't applied to both channels.
    EXPECT_EQ(count(164, green), 0);
    EXPECT_GT(count(180, green), 10) << "a muted channel of a playing group in green";
    EXPECT_EQ(count(180, red), 0);
}

// Font bytes from a file, in a block the queue owns.
uint8_t* ReadFont(const char* path, int32_t* length) {
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    fseek(f, 0, SEEK_END);
    *length = int32_t(ftell(f));
    fseek(f, 0, SEEK_SET);
    // The block comes from MemoryManager because it is handed on to the font queue, which takes it
    // over; a block from new or malloc would not fit that.
    auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(*length), __FILE__, __LINE__, false));
    const bool ok = fread(bytes, 1, size_t(*length), f) == size_t(*length);
    fclose(f);
    // After a short read the block never reaches the queue, so it is freed here. The length stays
    // set even then, so callers must test the pointer.
    if (!ok) MemoryManager::Free(bytes);
    return ok ? bytes : nullptr;
}

TEST_F(OverlayTest, QueuedFontsAreRasterisedIntoTheAtlasAtTheNextFrame) {
    int32_t length = 0;
    uint8_t* font = ReadFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", &length);
    if (!font) GTEST_SKIP() << "no DejaVu font";
    DebugOverlay_AddFontGlyphs(font, length, 16, 0);  // Greek
    auto* junk = static_cast<uint8_t*>(MemoryManager::Alloc(64, __FILE__, __LINE__, true));
    // The queue takes this block over as well, so the test doesn't free it, even though the font
    // is refused.
    DebugOverlay_AddFontGlyphs(junk, 64, 16, -1);  // refused by FreeType: nothing changes
    DebugOverlay_OpenWord() = kOverlayVisible;
    Frame();
    // Looked up only after the frame, since that is when the queued fonts are built into the
    // atlas.
    ImFont* merged = ImGui::GetIO().Fonts->Fonts[0];
    // The lookup without fallback is needed because FindGlyph returns the fallback glyph for a
    // missing character, and the null check below could then never hold.
    EXPECT_NE(merged->FindGlyphNoFallback(0x03A9), nullptr) << "Omega from the Greek range";
    EXPECT_EQ(merged->FindGlyphNoFallback(0x0416), nullptr) << "no Cyrillic asked for";
    Frame();  // the new atlas texture is in use
}

// ImGui's default index type has 16 bits and reaches 65,536 vertices. A filled rectangle takes
// four vertices, so 20,000 of them pass that limit.
TEST_F(OverlayTest, DrawListsPast16BitIndicesDrawWhereTheyShould) {
    DebugOverlay_OpenWord() = kOverlayVisible;
    Frame();
    // 20,000 rectangles (80,000 vertices) on one list: the last ones come
    // as commands with a vertex offset.
    ImDrawList* list = ImGui::GetForegroundDrawList();
    for (int32_t i = 0; i < 19999; ++i) list->AddRectFilled(ImVec2(600, 300), ImVec2(601, 301), 0xff0000ffu);
    // The green rectangle comes last, so its vertices lie near 80,000. If the vertex offset were
    // ignored, its indices would pick vertices of the red rectangles and (120, 220) would keep the
    // background colour.
    list->AddRectFilled(ImVec2(100, 200), ImVec2(140, 240), 0xff00ff00u);
    // The list was extended after the harness's frame, so ImGui has to gather its draw data once
    // more before it is drawn.
    ImGui::Render();
    GR_D3D_StartFrame();
    DebugOverlay_RenderDrawData(ImGui::GetDrawData());
    GR_Batch_Flush();
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 65536);
    EXPECT_EQ(PixelAt(120, 220) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(PixelAt(600, 300) & 0xFFFFFF, 0x0000FFu);
    // Nothing clears the target after the harness's frame, so a pixel away from both rectangles
    // still has that frame's clear colour.
    EXPECT_EQ(PixelAt(300, 100) & 0xFFFFFF, 0x402010u & 0xFFFFFF);
}

TEST_F(OverlayTest, ModifiersStayAsLastSentAfterRelease) {
    DebugOverlay_OpenWord() = kOverlayVisible;
    DebugOverlay_KeyEvent(17, true);  // Ctrl
    DebugOverlay_KeyEvent(65, true);
    Frame();
    EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
    DebugOverlay_KeyEvent(17, false);
    DebugOverlay_KeyEvent(65, false);
    Frame();
    EXPECT_TRUE(ImGui::GetIO().KeyCtrl) << "no key down: the modifiers were not refreshed";
    // Modifiers are refreshed only while some key is down. Key 66 gives that chance, and with 17
    // released by now, Ctrl goes off.
    DebugOverlay_KeyEvent(66, true);
    Frame();
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
}

TEST(OverlayTiming, SectionsNestAndTheSurplusIsDropped) {
    DebugOverlay_SetClock(FakeClock);
    s_now = 0;
    // Opens section 0, "Total", at time 0. Then "outer" runs from 0 to 20 and "inner" from 10 to
    // 20, and the third End below closes "Total" itself.
    DebugTiming_BeginFrame();
    DebugTiming_Begin(1, "outer");
    s_now = 10;
    DebugTiming_Begin(2, "inner");
    s_now = 20;
    DebugTiming_End();
    DebugTiming_End();
    DebugTiming_End();
    DebugTiming_End();  // nothing open: nothing happens
    const DebugTimingFrame& f = DebugTiming_Frame();
    ASSERT_EQ(f.count, 3);
    EXPECT_STREQ(f.sections[0].name, "Total");
    EXPECT_EQ(f.sections[1].end - f.sections[1].start, 20);
    EXPECT_EQ(f.sections[2].end - f.sections[2].start, 10);
    // None of these sections is closed. The three already recorded count towards the limit, and
    // each Begin past it leaves the count unchanged.
    for (int32_t i = 0; i < 2000; ++i) DebugTiming_Begin(3, "many");
    EXPECT_EQ(DebugTiming_Frame().count, kTimingMaxSections);
    // Called here without a DebugOverlay_Init in this test, so Shutdown has to cope with that.
    DebugOverlay_Shutdown();
    DebugOverlay_SetClock(nullptr);
}

// ---- the log console, typed into ----

std::vector<std::string> s_calls;
// Records the call as text, with each argument in brackets, so that blanks inside an argument stay
// visible. The recorded name is fixed: calls through the other names registered for this function
// also read "zz_alpha".
void F_ZzAlpha(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    std::string call = "zz_alpha";
    for (int32_t i = 0; i < argc; ++i) {
        ValueText text(args[i], 64);
        call += std::string(" [") + text.text() + "]";
    }
    s_calls.push_back(call);
    *result = RValue_MakeReal(42);
}
// Throws a script error with a two-line stack trace; the console is expected to catch it and to
// log the message and each trace line on a line of its own.
void F_ZzFail(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    QBWFLException e;
    e.message = "it went wrong";
    e.stacktrace = {"at zz_fail", "at the console"};
    throw e;
}

class ConsoleTest : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        // The base's skip doesn't end this function; without this check the frames below would be
        // drawn with no device.
        if (!ready) return;
        // The function registry outlives the fixture, which is built anew for each test, so the
        // names are registered once per process.
        static bool registered = false;
        if (!registered) {
            registered = true;
            // Registered before zz_alpha although the candidate list shows it after, so the
            // expected order can't simply be the order of registration.
            Function_Register("zz_alphabet", F_ZzAlpha, -1);
            Function_Register("zz_alpha", F_ZzAlpha, -1);
            Function_Register("my_zz_al", F_ZzAlpha, -1);
            Function_Register("zz_fail", F_ZzFail, 0);
        }
        s_calls.clear();
        DebugLog_Clear();
        DebugOverlay_OpenWord() = kOverlayVisible | kOverlayLog;
        for (int i = 0; i < 3; ++i) Frame();  // the input line takes the focus
    }
    void Type(const char* text) {
        // The cast keeps bytes above 127 from arriving as negative numbers where char is signed.
        for (const char* p = text; *p; ++p) DebugOverlay_ForwardInput(uint8_t(*p));
        Frame();
    }
    // Press and release each get a frame, so the overlay sees the key go down and come up, and a
    // second Press of the same key counts as a new one.
    void Press(int32_t code) {
        DebugOverlay_KeyEvent(code, true);
        Frame();
        DebugOverlay_KeyEvent(code, false);
        Frame();
    }
};

TEST_F(ConsoleTest, TabListsNamesContainingThePrefixInOrderAndEnterRunsTheChoice) {
    Type("zz_al");
    EXPECT_EQ(LogWindow_Input(), "zz_al");
    Press(9);
    // Names that begin with the prefix come first, in alphabetical order, then those that merely
    // contain it; a plain sort would put my_zz_al at the top.
    EXPECT_EQ(LogWindow_Candidates(), (std::vector<std::string>{"zz_alpha", "zz_alphabet", "my_zz_al"}));
    // A second Tab with a prefix of the same length changes nothing.
    Press(9);
    EXPECT_EQ(LogWindow_Candidates().size(), 3u);
    Press(40);  // Down: the second candidate
    Press(13);  // Enter chooses it, the next frame puts it in the line
    Frame();
    EXPECT_EQ(LogWindow_Input(), "zz_alphabet");
    Type(" 5 \"a b\" true");
    Press(13);
    // Exactly one call: the first Enter only took the candidate, and the second ran the line. The
    // quoted "a b" arrives as one argument and true as 1.
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0], "zz_alpha [5] [a b] [1]");
    const std::string log = DebugLog_Text();
    EXPECT_NE(log.find(">zz_alphabet 5 \"a b\" true\n42\n"), std::string::npos) << log;
    EXPECT_EQ(LogWindow_Input(), "");
}

TEST_F(ConsoleTest, HistoryUnknownCommandsAndScriptErrorsGoToTheLog) {
    Press(38);  // Up with an empty history: nothing
    EXPECT_EQ(LogWindow_Input(), "");
    Type("no_such_thing");
    Press(13);
    Type("zz_fail");
    Press(13);
    const std::string log = DebugLog_Text();
    EXPECT_NE(log.find(">no_such_thing\nERROR : unknown command \"no_such_thing\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find(">zz_fail\nERROR : it went wrong\nat zz_fail\nat the console\n"), std::string::npos) << log;
    Press(38);  // Up recalls the newest, Up again the one before, Down wraps
    EXPECT_EQ(LogWindow_Input(), "zz_fail");
    Press(38);
    EXPECT_EQ(LogWindow_Input(), "no_such_thing");
    Press(40);
    EXPECT_EQ(LogWindow_Input(), "zz_fail");
    // From the newest of the two entries, Down goes round to the oldest instead of emptying the
    // line. Commands that failed are kept in the history too.
    Press(40);
    EXPECT_EQ(LogWindow_Input(), "no_such_thing");
}

TEST_F(ConsoleTest, KeysTheOverlayTakesNeverReachTheGame) {
    DebugOverlay_Install();
    IO_Init(InputFileOptions{});
    ASSERT_TRUE(DebugOverlay_WantsKeyboard()) << "the console's input line has the focus";
    // Key events wait in the queue until IO_Update, where the overlay takes them before the game's
    // key state and keyboard string can change; the next frame puts the characters in the input
    // line.
    IO_QueueKeyEvent(KEY_EVENT_DOWN, 72, 'h');
    IO_QueueKeyEvent(KEY_EVENT_DOWN, 73, 'i');
    IO_Update();
    Frame();
    EXPECT_FALSE(IO_KeyDown(72));
    EXPECT_FALSE(IO_KeyDown(73));
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_EQ(LogWindow_Input(), "hi");
    // Hidden, the overlay takes nothing.
    DebugOverlay_OpenWord() = 0;
    // The open word is read directly, so hiding the overlay counts at once, with no frame drawn in
    // between.
    EXPECT_FALSE(DebugOverlay_WantsKeyboard());
    IO_QueueKeyEvent(KEY_EVENT_DOWN, 72, 'h');
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(72));
    IO_Clear();  // a key left down would refresh the overlay's modifiers in later frames
    IO_End();
}

// ---- the log text ----

TEST(OverlayLog, KeepsAtMostTheLimitCuttingAtLineEnds) {
    DebugLog_Clear();
    const std::string line(99, 'x');
    // Each line is 100 bytes with its line end, 20,000 in all. Cutting whole lines leaves less
    // than one line of room below the limit, which the checks below pin from both sides.
    for (int i = 0; i < 200; ++i) DebugLog_Append((line + "\n").c_str());
    const std::string text = DebugLog_Text();
    EXPECT_LE(text.size(), kDebugLogLimit);
    EXPECT_GT(text.size(), kDebugLogLimit - 100);
    EXPECT_EQ(text.size() % 100, 0u) << "whole lines only";
    // One line longer than the limit without a line end is kept whole ...
    DebugLog_Clear();
    const std::string long1(kDebugLogLimit + 500, 'a');
    DebugLog_Append(long1.c_str());
    EXPECT_EQ(DebugLog_Text().size(), long1.size());
    // ... and the next line end lets the front go; "\r\n" counts as one end.
    DebugLog_Append("\r\nnext\n");
    // The cut falls after "\r\n" as a unit; ending it at "\r" alone would leave an empty line in
    // front of "next".
    EXPECT_EQ(DebugLog_Text(), "next\n");
    DebugLog_Clear();
}

TEST(OverlayLog, ConsolesOfFourThreadsWriteWhileTheLogIsRead) {
    DebugLog_Clear();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 500; ++i) DebugLog_Append(("thread " + std::to_string(t) + "\n").c_str());
        });
    size_t reads = 0;
    for (int i = 0; i < 200; ++i) {
        // Held to the end of each pass, because the text pointer is used only under the lock;
        // releasing it between passes lets the writers go on.
        DebugLogLock lock;
        size_t length = 0;
        const char* text = DebugLog_TextLocked(&length);
        // A string length equal to the reported one means that the text was terminated and
        // consistent at the moment of reading.
        reads += strlen(text) == length;
    }
    for (std::thread& w : writers) w.join();
    EXPECT_EQ(reads, 200u);
    const std::string text = DebugLog_Text();
    EXPECT_LE(text.size(), kDebugLogLimit);
    EXPECT_EQ(text.back(), '\n');
    DebugLog_Clear();
}

// The console hook runs on the writers' threads while the main thread draws
// the log window from the same text: every line shown is whole.
TEST_F(OverlayTest, ConsolesOfFourThreadsWriteWhileTheLogWindowDraws) {
    DebugLog_Clear();
    DebugOverlay_OpenWord() = kOverlayVisible | kOverlayLog;
    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t, &finished] {
            for (int i = 0; i < 300; ++i) g_DebugConsole->Output("writer %d line %03d\n", t, i);
            ++finished;
        });
    int frames = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Draws until all writers are done, and at least three frames even if they finish first. The
    // deadline ends the drawing only; the joins below still wait for the threads, which use the
    // local counter.
    while ((finished.load() < 4 || frames < 3) && std::chrono::steady_clock::now() < deadline) {
        Frame();
        ++frames;
    }
    for (std::thread& w : writers) w.join();
    EXPECT_EQ(finished.load(), 4);
    const std::string text = DebugLog_Text();
    EXPECT_LE(text.size(), kDebugLogLimit);
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("writer ", 0) != 0) continue;  // other chatter of the console
        // The thread number has one digit and the line number is padded to three, so every whole
        // line has 17 characters, and a torn or mixed one would differ.
        EXPECT_EQ(line.size(), strlen("writer 0 line 000")) << line;
        ++count;
    }
    // Guards against passing with no line checked. The exact number isn't fixed: the 1,200 lines
    // take 21,600 bytes, more than the log keeps, so the oldest are gone.
    EXPECT_GT(count, 0);
    DebugLog_Clear();
}

// ---- built-ins ----

RValue Real(double v) { return RValue_MakeReal(v); }

TEST(OverlayBuiltins, ShowDebugOverlayClampsScaleAndAlphaAndSetsTheWords) {
    struct Case {
        double scale, alpha;
        float wantScale, wantAlpha;
    } cases[] = {{10, 2, 4, 1}, {0.1, -1, 0.5f, 0}, {2.5, 0.3, 2.5f, 0.3f}, {0.5, 0, 0.5f, 0}, {4, 1, 4, 1}};
    // Scale is held to 0.5 to 4 and alpha to 0 to 1: 10 and 2 become 4 and 1, 0.1 and -1 become
    // 0.5 and 0. The last two cases lie on the bounds and must pass unchanged.
    for (const Case& c : cases) {
        RValue result = RValue_MakeUndefined();
        RValue args[4] = {RValue_MakeBool(true), RValue_MakeBool(false), Real(c.scale), Real(c.alpha)};
        F_ShowDebugOverlay(&result, nullptr, nullptr, 4, args);
        EXPECT_FLOAT_EQ(g_DebugOverlayScale, c.wantScale) << c.scale;
        EXPECT_FLOAT_EQ(g_DebugOverlayAlpha, c.wantAlpha) << c.alpha;
    }
    DebugOverlay_OpenWord() = DebugOverlay_CollapsedWord() = 0;
    RValue result = RValue_MakeUndefined();
    RValue visible = RValue_MakeBool(true);
    F_ShowDebugOverlay(&result, nullptr, nullptr, 1, &visible);
    EXPECT_EQ(DebugOverlay_OpenWord(), kOverlayVisible | kOverlayFPS);
    EXPECT_EQ(DebugOverlay_CollapsedWord(), kOverlayVisible | kOverlayFPS) << "true alone: the FPS window collapsed";
    RValue two[2] = {RValue_MakeBool(true), RValue_MakeBool(false)};
    F_ShowDebugOverlay(&result, nullptr, nullptr, 2, two);
    EXPECT_EQ(DebugOverlay_CollapsedWord(), kOverlayVisible);
    DebugOverlay_OpenWord() |= kOverlayLog;
    RValue hide = RValue_MakeBool(false);
    F_ShowDebugLog(&result, nullptr, nullptr, 1, &hide);
    EXPECT_EQ(DebugOverlay_OpenWord(), kOverlayFPS) << "the overlay hidden and the log closed";
    F_IsDebugOverlayOpen(&result, nullptr, nullptr, 0, nullptr);
    // Only the visible bit counts as open: the FPS bit is still set here, and the answer is 0 all
    // the same.
    EXPECT_EQ(result.real, 0.0);
    // No harness runs in this test, so it puts the shared settings back itself.
    g_DebugOverlayScale = 1.0f;
    g_DebugOverlayAlpha = 0.8f;
    DebugOverlay_OpenWord() = DebugOverlay_CollapsedWord() = 0;
}

// ---- the console ----

TEST(OverlayConsole, SplitsArgumentsAtBlanksOutsideQuotes) {
    // A writable array and not a literal, since the splitter takes a non-const buffer.
    char line[] = "  show_debug_message \"a b\"  x\"y z\"  last ";
    char* args[8];
    const int32_t n = LogConsole_SplitArguments(line, args, 8);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(args[0], "show_debug_message");
    EXPECT_STREQ(args[1], "a b");
    // Quotes around a whole argument are removed. Quotes that start inside one, as in the third,
    // stay in the text but still keep the blank from splitting it.
    EXPECT_STREQ(args[2], "x\"y z\"");
    EXPECT_STREQ(args[3], "last");
    char empty[] = "   ";
    EXPECT_EQ(LogConsole_SplitArguments(empty, args, 8), 0);
}

}  // namespace
