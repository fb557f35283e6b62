// GIF recording on the headless device: the colour quantiser against the
// Python model's palettes and indices (tests/fixtures/gif, made by
// tools/make_gif_fixtures.py), and the four built-ins read back through
// giflib's decoder: backgrounds, fixed and quantised frames with their
// blocks, windows partly outside the surface, the smallest quantised frame,
// a surface of another format, slot reuse, failed writes and names that
// leave the save area.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builtin_table_call.h"
#include "data/buffer_table.h"
#include "draw/colour_quantiser.h"
#include "draw/gif_recording.h"
#include "draw/surfaces.h"
#include "graphics/graphics_backend.h"
#include "graphics/primitives.h"
#include "graphics/texture_table.h"
#include "platform/platform_paths.h"
#include "support/capture_console.h"
#include "support/error_capture.h"
#include "support/graphics_device.h"
#include "support/test_env.h"
#include "support/value_args.h"

namespace {

namespace fs = std::filesystem;

// Parses `digits` hex characters starting at `at`: for "0a14ff", at 2 with 2 digits gives 0x14,
// which is 20. std::stoul throws when it finds no number there, so a damaged fixture ends the test
// with an exception.
uint32_t GifRecordingHex(const std::string& text, size_t at, size_t digits) {
    return uint32_t(std::stoul(text.substr(at, digits), nullptr, 16));
}

// The palette and indices stay as the fixture's hex text, because the test builds the same text
// from the quantiser and compares strings: six digits for a palette entry, two for a pixel's
// index.
struct QuantiseCase {
    std::string name;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // RGBA words
    std::string palette, indices;
};

// A "case" line opens a new record and the lines after it fill the newest one, so it has to come
// before its pixels, palette and indices. A fixture that cannot be opened gives an empty list,
// which the test's check for four cases turns into a failure.
std::vector<QuantiseCase> LoadCases() {
    std::ifstream in(Test_DataPath("gif/quantise_cases.txt"));
    std::vector<QuantiseCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        words >> key;
        if (key == "case") {
            cases.emplace_back();
            words >> cases.back().name >> cases.back().width >> cases.back().height;
            continue;
        }
        words >> value;
        // Six hex digits make one pixel, red in the low byte and alpha forced to 255: "ff8000"
        // becomes 0xFF0080FF. Leftover digits short of a full group are dropped.
        if (key == "pixels")
            for (size_t i = 0; i + 6 <= value.size(); i += 6)
                cases.back().pixels.push_back(GifRecordingHex(value, i, 2) | GifRecordingHex(value, i + 2, 2) << 8 |
                                              GifRecordingHex(value, i + 4, 2) << 16 | 0xFF000000u);
        if (key == "palette") cases.back().palette = value;
        if (key == "indices") cases.back().indices = value;
    }
    return cases;
}

TEST(ColourQuantiser, PalettesAndIndicesMatchTheModel) {
    const std::vector<QuantiseCase> cases = LoadCases();
    ASSERT_EQ(cases.size(), 4u);
    for (const QuantiseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.pixels.size(), size_t(c.width) * size_t(c.height));
        ColourQuantiser q;
        const char* error = nullptr;
        // The calls run in order: Init with the sample factor, SetImage, Process, and then Colour
        // and Lookup to read the result. 30 is the top of the range that Init accepts.
        ASSERT_TRUE(q.Init(30, &error));
        ASSERT_TRUE(q.SetImage(c.pixels.data(), int32_t(c.pixels.size()), &error));
        q.Process();
        std::string palette, indices;
        char text[8];
        for (int k = 0; k < 256; ++k) {
            uint8_t r, g, b;
            q.Colour(k, &r, &g, &b);
            // The zero padding keeps entry k at character 6 * k of the palette text. Six digits
            // and the terminator fit in the eight bytes of `text`.
            snprintf(text, sizeof text, "%02x%02x%02x", r, g, b);
            palette += text;
        }
        for (uint32_t p : c.pixels) {
            snprintf(text, sizeof text, "%02x", q.Lookup(p));
            indices += text;
        }
        EXPECT_EQ(palette, c.palette);
        EXPECT_EQ(indices, c.indices);
    }
}

// Probes just outside and just inside the limits: sample factors 0 and 31 fail while 1 passes, and
// 502 pixels fail while 503 pass. The vector holds 503 words for both calls, so the count passed
// in is what decides.
TEST(ColourQuantiser, RefusesSmallPicturesAndBadSampleFactors) {
    ColourQuantiser q;
    const char* error = nullptr;
    EXPECT_FALSE(q.Init(0, &error));
    EXPECT_STREQ(error, "Sample must be 1..30");
    EXPECT_FALSE(q.Init(31, &error));
    ASSERT_TRUE(q.Init(1, &error));
    std::vector<uint32_t> pixels(503, 0xFF102030u);
    EXPECT_FALSE(q.SetImage(pixels.data(), 502, &error));
    EXPECT_STREQ(error, "Gif too small");
    EXPECT_TRUE(q.SetImage(pixels.data(), 503, &error));
}

// A decoded GIF (giflib's reader), freed with the holder.
struct Decoded {
    // Stays null when the open fails, so the destructor has nothing to close. The holder owns the
    // file, and SavedImage references taken from it end with it; a copy would close the same file
    // twice.
    GifFileType* gif = nullptr;
    ~Decoded() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

// Borrows the bytes of a buffer. `at` never passes `size`, which keeps the unsigned subtraction in
// ReadMemory from wrapping.
struct MemorySource {
    const uint8_t* data;
    size_t size, at;
};

// giflib's input callback: copies what is asked for or what is left, whichever is smaller. With
// size 10 and at 8, a request for 5 bytes returns 2 and the next one returns 0, which giflib takes
// as a failed read at the end of the data.
int ReadMemory(GifFileType* gif, GifByteType* out, int length) {
    auto* s = static_cast<MemorySource*>(gif->UserData);
    const size_t n = std::min(size_t(length), s->size - s->at);
    std::memcpy(out, s->data + s->at, n);
    s->at += n;
    return int(n);
}

class GifRecordingTest : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        // A fatal failure in SetUp makes googletest skip the test body, so no test draws without a
        // device. TearDown still runs.
        ASSERT_TRUE(TestGraphics_Start(64, 64)) << "no OpenGL ES device";
        GR_Texture_ResetTable();
        GR_Draw_Reset();
        m_save = Test_MakeTempDir("gif_recording_save");
        // The save area is worked out once a process; setting it here holds
        // whatever ran before.
        Platform_SetSaveArea(m_save);
    }
    void TearDown() override {
        Platform_SetSaveArea("");
        // BackgroundsAndSizes sets this limit in the process environment, where it would otherwise
        // carry over into later tests.
        unsetenv("WF_GIF_MAX_PIXELS");
        Gif_FreeAll();
        Buffer_FreeAll();
        // Surfaces and textures are freed while the device still exists, so this and the next call
        // have to stay ahead of TestGraphics_Stop.
        GR_Surface_FreeAll();
        GR_Texture_FreeAll();
        TestGraphics_Stop();
        TakeError();
        ErrorTest::TearDown();
    }
    static std::string TakeError() {
        std::string message;
        return Test_TakeLastError(&message) ? message : "";
    }
    // Looks the built-in up in the GIF table itself and returns the `real` field without checking
    // the kind, so it suits built-ins that answer with a number. It frees the arguments after the
    // call, so a caller can pass a fresh Test_String and forget it.
    static double Call(const char* name, std::vector<RValue> args) {
        int32_t count = 0;
        const BuiltinFunction* table = GifBuiltins_Table(&count);
        const double result = Test_CallFromTable(table, count, name, args).real;
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    static RValue N(double v) { return RValue_MakeReal(v); }
    static RValue Surface(int32_t id) { return RValue_MakeRef(REFID_SURFACE, id); }

    // A 64 x 64 surface in four quadrants: red, green (top), blue, white (bottom).
    static int32_t QuadrantSurface() {
        const int32_t s = GR_Surface_Create(64, 64, -1, kSurfaceFormatRGBA8);
        GR_Surface_SetTarget(0, s);
        // Colours have red in the low byte, so 0x0000FF is red and 0xFF0000 is blue. The order is
        // left to right, then top to bottom: q = 2 gives column 0 and row 1, so blue starts at (0,
        // 32).
        const uint32_t colours[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
        for (int q = 0; q < 4; ++q) {
            const float x = float((q % 2) * 32), y = float((q / 2) * 32);
            const uint32_t c = colours[q];
            GR_Draw_RectangleColour(c, c, c, c, false, x, y, x + 31, y + 31);
        }
        GR_Surface_PopTarget();
        return s;
    }

    // Saves recording `gif` into a buffer and decodes it.
    static void SaveAndDecode(int32_t gif, Decoded* out, bool frames = true) {
        // Saving ends the recording, so `gif` is no longer valid after this. The buffer outlives
        // the helper and is freed by Buffer_FreeAll in TearDown.
        const double buffer = Call("gif_save_buffer", {N(gif)});
        ASSERT_GE(buffer, 0);
        IBuffer* b = Buffer_Get(int32_t(buffer));
        ASSERT_NE(b, nullptr);
        // The source lives on this function's stack while giflib keeps a pointer to it, so all
        // reading has to finish before the return. Callers may look at decoded data but must not
        // ask giflib to read more.
        MemorySource source{b->m_pData, size_t(b->m_UsedSize), 0};
        int error = 0;
        out->gif = DGifOpen(&source, ReadMemory, &error);
        ASSERT_NE(out->gif, nullptr);
        // DGifOpen already reads the screen descriptor and global colour map. That is enough for
        // the background test, whose recordings have no frames to slurp.
        if (frames) {
            ASSERT_EQ(DGifSlurp(out->gif), GIF_OK);
        }
    }
    // Rows are stored one after another: (40, 10) in a frame 64 wide is entry 10 * 64 + 40 = 680.
    static int Index(const SavedImage& frame, int x, int y) {
        return frame.RasterBits[y * frame.ImageDesc.Width + x];
    }
    // Uses the frame's own colour map, which must be present; the tests call it on quantised
    // frames.
    static GifColorType ColourAt(const SavedImage& frame, int x, int y) {
        return frame.ImageDesc.ColorMap->Colors[Index(frame, x, y)];
    }

    std::string m_save;
};

TEST_F(GifRecordingTest, BackgroundsAndSizes) {
    EXPECT_EQ(Call("gif_open", {N(16)}), -1);
    EXPECT_EQ(TakeError(), "gif_open: must specify dimensions for gif");
    struct {
        uint32_t colour;
        int expected;
    } const backgrounds[] = {{0x0000FF, 224}, {0xFF0000, 3}, {0x00FF00, 28}, {0xFFFFFF, 255}};
    // The expected values occupy separate bits: red 224 is 11100000, green 28 is 00011100 and blue
    // 3 is 00000011, and together they make white, 255. Entry 224 of the global map holds the
    // middle of its cell, not pure red: 239 lies in 224..255, 15 in 0..31 and 31 in 0..63.
    for (const auto& c : backgrounds) {
        const double gif = Call("gif_open", {N(8), N(8), N(c.colour)});
        ASSERT_GE(gif, 0);
        Decoded d;
        SaveAndDecode(int32_t(gif), &d, false);
        EXPECT_EQ(d.gif->SBackGroundColor, c.expected) << std::hex << c.colour;
        ASSERT_NE(d.gif->SColorMap, nullptr);
        const GifColorType red = d.gif->SColorMap->Colors[224];
        EXPECT_EQ(red.Red, 239);
        EXPECT_EQ(red.Green, 15);
        EXPECT_EQ(red.Blue, 31);
    }
    {
        CaptureConsole console;
        EXPECT_EQ(Call("gif_open", {N(0), N(8)}), -1);
        EXPECT_EQ(Call("gif_open", {N(8), N(-3)}), -1);
        // 64 x 64 is 4096 pixels, so a limit of 4095 refuses the recording and a limit of 4096
        // lets it through. The second value takes effect at once, so the variable is not cached
        // from the first call.
        setenv("WF_GIF_MAX_PIXELS", "4095", 1);
        EXPECT_EQ(Call("gif_open", {N(64), N(64)}), -1);
        setenv("WF_GIF_MAX_PIXELS", "4096", 1);
        EXPECT_EQ(Call("gif_open", {N(64), N(64)}), 0) << "the slots freed by the saves are reused";
        EXPECT_TRUE(console.Contains("gif_open: a recording of 64 x 64 pixels is refused"));
    }
}

TEST_F(GifRecordingTest, FixedAndQuantisedFramesCarryTheirPalettesAndBlocks) {
    const int32_t s = QuadrantSurface();
    const double gif = Call("gif_open", {N(64), N(64), N(0xFF0000)});
    ASSERT_EQ(gif, 0);
    // The last argument picks the palette: 0 maps to the fixed one. The next call leaves out the
    // window and this flag, and gets a window at the origin and a quantised palette.
    EXPECT_EQ(Call("gif_add_surface", {N(gif), Surface(s), N(5), N(0), N(0), N(0)}), 0);
    EXPECT_EQ(Call("gif_add_surface", {N(gif), Surface(s), N(12)}), 0);
    Decoded d;
    SaveAndDecode(int32_t(gif), &d);
    ASSERT_EQ(d.gif->ImageCount, 2);
    const SavedImage& fixed = d.gif->SavedImages[0];
    const int points[4][2] = {{10, 10}, {40, 10}, {10, 40}, {40, 40}};
    const int fixedIndex[4] = {224, 28, 3, 255};
    const uint8_t rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int q = 0; q < 4; ++q) EXPECT_EQ(Index(fixed, points[q][0], points[q][1]), fixedIndex[q]) << q;
    const SavedImage& quantised = d.gif->SavedImages[1];
    ASSERT_NE(quantised.ImageDesc.ColorMap, nullptr);
    EXPECT_EQ(quantised.ImageDesc.ColorMap->ColorCount, 256);
    for (int q = 0; q < 4; ++q) {
        const GifColorType c = ColourAt(quantised, points[q][0], points[q][1]);
        // The quantiser approximates colours, so a channel may be off by 8, while the fixed
        // palette's indices above must match exactly.
        EXPECT_NEAR(c.Red, rgb[q][0], 8) << q;
        EXPECT_NEAR(c.Green, rgb[q][1], 8) << q;
        EXPECT_NEAR(c.Blue, rgb[q][2], 8) << q;
    }
    for (int i = 0; i < 2; ++i) {
        const SavedImage& frame = d.gif->SavedImages[i];
        // giflib stores the application block, its data sub-block and the graphics control block
        // as three entries. The sub-block is a 1 followed by a 16-bit loop count, and a count of 0
        // means the animation repeats without end.
        ASSERT_EQ(frame.ExtensionBlockCount, 3) << i;
        EXPECT_EQ(frame.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
        EXPECT_EQ(std::string((char*)frame.ExtensionBlocks[0].Bytes, 11), "NETSCAPE2.0");
        EXPECT_EQ(frame.ExtensionBlocks[1].Function, CONTINUE_EXT_FUNC_CODE);
        ASSERT_EQ(frame.ExtensionBlocks[1].ByteCount, 3);
        EXPECT_EQ(frame.ExtensionBlocks[1].Bytes[0], 1);
        EXPECT_EQ(frame.ExtensionBlocks[1].Bytes[1] | frame.ExtensionBlocks[1].Bytes[2], 0);
        GraphicsControlBlock control{};
        ASSERT_EQ(DGifSavedExtensionToGCB(d.gif, i, &control), GIF_OK);
        EXPECT_EQ(control.DelayTime, i == 0 ? 5 : 12);
        EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
        EXPECT_EQ(control.DisposalMode, DISPOSAL_UNSPECIFIED);
    }
}

TEST_F(GifRecordingTest, WindowsPartlyOutsideTheSurface) {
    const int32_t s = QuadrantSurface();
    const double gif = Call("gif_open", {N(64), N(64), N(0xFF0000)});
    // The window starts at (32, 32): its top-left quarter is the white quadrant.
    EXPECT_EQ(Call("gif_add_surface", {N(gif), Surface(s), N(1), N(32), N(32), N(0)}), 0);
    EXPECT_EQ(Call("gif_add_surface", {N(gif), Surface(s), N(1), N(32), N(32), N(1)}), 0);
    Decoded d;
    SaveAndDecode(int32_t(gif), &d);
    ASSERT_EQ(d.gif->ImageCount, 2);
    const SavedImage& fixed = d.gif->SavedImages[0];
    // Frame pixel (5, 5) is surface pixel (37, 37), inside the white quadrant. Frame pixel (40, 5)
    // would be (72, 37), past the right edge, so it takes index 3 from the blue background given
    // to gif_open.
    EXPECT_EQ(Index(fixed, 5, 5), 255);
    EXPECT_EQ(Index(fixed, 40, 5), 3) << "outside: the background index";
    EXPECT_EQ(Index(fixed, 5, 40), 3);
    // A quantised frame fills the outside with black and not with the recording's background,
    // unlike the fixed frame above.
    const GifColorType outside = ColourAt(d.gif->SavedImages[1], 40, 40);
    EXPECT_EQ(outside.Red + outside.Green + outside.Blue, 0) << "outside: black";
    const GifColorType inside = ColourAt(d.gif->SavedImages[1], 5, 5);
    EXPECT_EQ(inside.Red + inside.Green + inside.Blue, 765);
}

TEST_F(GifRecordingTest, TooSmallForQuantisingAndOtherFormats) {
    const int32_t s = QuadrantSurface();
    const double gif = Call("gif_open", {N(16), N(16)});
    // 16 x 16 is 256 pixels, below the quantiser's minimum of 503. The fixed palette does not need
    // the quantiser, so the same size is accepted two calls later.
    EXPECT_EQ(Call("gif_add_surface", {N(gif), Surface(s), N(1)}), -1);
    EXPECT_EQ(TakeError(), "Gif too small");
    EXPECT_EQ(Call("gif_add_surface", {N(gif), Surface(s), N(1), N(0), N(0), N(0)}), 0);
    EXPECT_EQ(Call("gif_add_surface", {N(gif + 1), Surface(s), N(1)}), -1) << "no such recording";
    EXPECT_EQ(Call("gif_add_surface", {N(gif), Surface(999), N(1)}), -1) << "no such surface";
    if (GR_D3D_IsFormatSupported(12)) {
        const int32_t r8 = GR_Surface_Create(16, 16, -1, 12);
        CaptureConsole console;
        EXPECT_EQ(Call("gif_add_surface", {N(gif), Surface(r8), N(1)}), -1);
        EXPECT_TRUE(console.Contains("gif_add_surface - can't add surface with format surface_r8unorm, must be "
                                     "surface_rgba8unorm\n"))
            << console.Text();
    }
    Decoded d;
    SaveAndDecode(int32_t(gif), &d);
    // Just the fixed-palette call succeeded, so one frame shows that the refused calls added
    // nothing to the stream.
    EXPECT_EQ(d.gif->ImageCount, 1);
}

TEST_F(GifRecordingTest, SavesReleaseTheirSlotAndFailuresWriteNothing) {
    const int32_t s = QuadrantSurface();
    // A file in the save area that PIL-free checks can read: the GIF signature.
    double gif = Call("gif_open", {N(64), N(64)});
    Call("gif_add_surface", {N(gif), Surface(s), N(3), N(0), N(0), N(0)});
    EXPECT_EQ(Call("gif_save", {N(gif), Test_String("out/rec.gif")}), 0);
    std::ifstream saved(m_save + "/out/rec.gif", std::ios::binary);
    std::string head(6, '\0');
    saved.read(head.data(), 6);
    EXPECT_EQ(head, "GIF89a");
    EXPECT_EQ(Call("gif_save", {N(gif), Test_String("again.gif")}), -1) << "the recording has ended";
    // Index 0 is the first buffer handed out, which here belonged to the recording just saved.
    EXPECT_EQ(Buffer_Get(0), nullptr) << "gif_save deletes its buffer";

    // gif_save_buffer frees the slot for the next gif_open.
    gif = Call("gif_open", {N(64), N(64)});
    const double buffer = Call("gif_save_buffer", {N(gif)});
    EXPECT_GE(buffer, 0);
    EXPECT_EQ(Call("gif_open", {N(64), N(64)}), gif);
    EXPECT_NE(Buffer_Get(int32_t(buffer)), nullptr) << "the handed buffer stays";

    // The recording's buffer deleted: the write fails and nothing is saved.
    CaptureConsole console;
    // Pulls the buffer out from under an open recording to force a write failure. The result of
    // the next gif_add_surface is left unchecked; what counts is that gif_save reports -1 and
    // creates no file.
    Buffer_Free(Gif_RecordingBuffer(int32_t(gif)));
    Call("gif_add_surface", {N(gif), Surface(s), N(3), N(0), N(0), N(0)});
    EXPECT_EQ(Call("gif_save", {N(gif), Test_String("failed.gif")}), -1);
    EXPECT_FALSE(fs::exists(m_save + "/failed.gif"));
    EXPECT_TRUE(console.Contains("gif: writing the GIF stream failed"));

    // A name that leaves the save area.
    gif = Call("gif_open", {N(64), N(64)});
    // The index is read before the save, because the recording ends with that call even when the
    // name is refused. The last check shows that the buffer is released on that path too.
    const int32_t recordingBuffer = Gif_RecordingBuffer(int32_t(gif));
    EXPECT_EQ(Call("gif_save", {N(gif), Test_String("../escaped.gif")}), -1);
    EXPECT_FALSE(fs::exists(fs::path(m_save).parent_path() / "escaped.gif"));
    EXPECT_EQ(Buffer_Get(recordingBuffer), nullptr);
}

}  // namespace
