// The colour and drawing built-ins called as scripts call them: colours
// against Python's colorsys (tools/gen_colour_hsv.py), the unmasked
// packing, the draw colour with alpha, pixel values per surface format, and
// pixels read back after drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "draw/draw_builtins.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_targets.h"
#include "graphics/texture_object.h"
#include "support/colour_reference.h"
#include "support/error_capture.h"
#include "support/graphics_device.h"
#include "support/test_env.h"
#include "value/rvalue.h"
#include "value/shared_array.h"

namespace {

// Calls a built-in the way a script would: finds it by name in the module's table, wraps the
// numbers as reals and passes null for both instance pointers. A wrong argument count is reported
// but the call still goes ahead, and an unknown name fails the test and gives undefined. The
// result goes to the caller, who must free it when it holds an array.
RValue DrawBuiltinsCall(const char* name, std::initializer_list<double> numbers) {
    int32_t count = 0;
    const BuiltinFunction* table = DrawBuiltins_Table(&count);
    for (int32_t i = 0; i < count; ++i) {
        if (std::strcmp(table[i].name, name) != 0) continue;
        std::vector<RValue> args;
        for (double n : numbers) args.push_back(RValue_MakeReal(n));
        EXPECT_EQ(table[i].argCount, static_cast<int32_t>(args.size())) << name;
        RValue result = RValue_MakeUndefined();
        table[i].function(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        return result;
    }
    ADD_FAILURE() << "no built-in " << name;
    return RValue_MakeUndefined();
}
// Reads the real field without looking at the kind, so it suits only built-ins that answer a
// number; reads that give arrays go through DrawBuiltinsCall.
double DrawBuiltinsNumber(const char* name, std::initializer_list<double> numbers) {
    return DrawBuiltinsCall(name, numbers).real;
}

class DrawBuiltinsTest : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        // Colour, alpha and circle precision outlive a single call, so each test starts from the
        // reset state rather than from what an earlier one set.
        GR_Draw_Reset();
    }
};

TEST_F(DrawBuiltinsTest, ColourPackingAndTheDrawColour) {
    // 300 is 0x12C: the red part is not cut to a byte, so its high bit spills into green, which
    // then reads as 1 (256 + 44).
    EXPECT_EQ(DrawBuiltinsNumber("make_colour_rgb", {300, 0, 0}), 300);
    EXPECT_EQ(DrawBuiltinsNumber("colour_get_green", {300}), 1);
    EXPECT_EQ(DrawBuiltinsNumber("make_color_rgb", {1, 2, 3}), 0x030201);
    EXPECT_EQ(DrawBuiltinsNumber("color_get_blue", {0x030201}), 3);
    DrawBuiltinsCall("draw_set_alpha", {0.5});
    DrawBuiltinsCall("draw_set_colour", {255});
    EXPECT_EQ(DrawBuiltinsNumber("draw_get_colour", {}), 255);
    // Alpha 0.5 becomes 127.5 and is cut to 0x7F in the top byte, above the colour with red
    // lowest. Reading it back therefore gives 127 / 255, about 0.498, not 0.5.
    EXPECT_EQ(GR_Draw_GetColour(), 0x7F0000FFu);
    EXPECT_NEAR(DrawBuiltinsNumber("draw_get_alpha", {}), 127 / 255.0, 1e-9);
    // Half of 0xFF is 127.5 here too, but merging rounds it up to 0x80 where the alpha above is
    // cut down.
    EXPECT_EQ(DrawBuiltinsNumber("merge_colour", {0x000000, 0x0000FF, 0.5}), 0x80);
    DrawBuiltinsCall("draw_set_circle_precision", {30});
    // The precision is not kept as given: 30 comes back as 28, the multiple of four below it.
    EXPECT_EQ(DrawBuiltinsNumber("draw_get_circle_precision", {}), 28);
}

TEST_F(DrawBuiltinsTest, HsvAgainstPythonColorsys) {
    const std::vector<ColourHsvCase> cases = Test_ColourHsvCases();
    for (const ColourHsvCase& c : cases) {
        if (c.fromRGB) {
            const uint32_t rgb = c.colour;
            // These reference colours hold red in the high byte while the built-ins want it in the
            // low one, so red and blue trade places: 0x112233 becomes 0x332211.
            const double colour = (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
            EXPECT_NEAR(DrawBuiltinsNumber("colour_get_hue", {colour}), c.hue, 0.01) << c.line;
            EXPECT_NEAR(DrawBuiltinsNumber("color_get_saturation", {colour}), c.saturation, 0.01) << c.line;
            EXPECT_NEAR(DrawBuiltinsNumber("colour_get_value", {colour}), c.value, 0.01) << c.line;
        } else {
            const uint32_t got =
                static_cast<uint32_t>(DrawBuiltinsNumber("make_colour_hsv", {c.hue, c.saturation, c.value}));
            // Channels are compared one by one, because a rounding difference of 1 in blue would
            // be 65536 in the whole number. The expected colour is used as it stands, without the
            // swap of the other direction.
            for (int shift = 0; shift < 24; shift += 8)
                EXPECT_NEAR(int((got >> shift) & 0xFF), int((c.colour >> shift) & 0xFF), 1) << c.line;
        }
    }
    // With an empty or cut-off reference table the loop would pass without checking much.
    EXPECT_GT(cases.size(), 100u);
    // Out-of-range parts are clamped to 0..255.
    EXPECT_EQ(DrawBuiltinsNumber("make_colour_hsv", {0, 0, 300}), 0xFFFFFF);
}

TEST(SurfacePixelToValue, EachFormat) {
    // Stores 16 bits low byte first, whatever the host's byte order; it serves the packed formats
    // as well as the half floats.
    auto half = [](uint16_t h, uint8_t* p) {
        p[0] = static_cast<uint8_t>(h);
        p[1] = static_cast<uint8_t>(h >> 8);
    };
    uint8_t pixel[16] = {};
    RValue v;
    const uint8_t rgba[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(pixel, rgba, 4);
    EXPECT_EQ(Surface_PixelToValue(&v, pixel, 6), 1);
    EXPECT_EQ(v.real, 0x44332211);
    // rgba4: red in bits 8-11, green 4-7, blue 0-3, alpha 12-15.
    half(0xF8A1, pixel);
    EXPECT_EQ(Surface_PixelToValue(&v, pixel, 11), 1);
    // Each 4-bit part is repeated to fill a byte: 0xF8A1 gives alpha 0xFF, red 0x88, green 0xAA
    // and blue 0x11, repacked with red lowest.
    EXPECT_EQ(v.real, double(0x11u << 16 | 0xAAu << 8 | 0x88u | 0xFFu << 24));
    EXPECT_EQ(Surface_PixelToValue(&v, pixel, 12), 1);
    // Format 12 takes just the first byte, 0xA1, while 13 below takes both as one 16-bit number.
    EXPECT_EQ(v.real, 0xA1);
    EXPECT_EQ(Surface_PixelToValue(&v, pixel, 13), 1);
    EXPECT_EQ(v.real, 0xF8A1);
    // Half floats 1.0, -2.0, 0.5, 0.
    half(0x3C00, pixel);
    half(0xC000, pixel + 2);
    half(0x3800, pixel + 4);
    half(0x0000, pixel + 6);
    EXPECT_EQ(Surface_PixelToValue(&v, pixel, 14), 1);
    // Stops the test here if the value is no array, since the lines below follow v.array.
    ASSERT_EQ(v.kind & RVK_MASK, static_cast<uint32_t>(RVK_ARRAY));
    EXPECT_EQ(SharedArray_GetElement(v.array, 1)->real, -2.0);
    EXPECT_EQ(SharedArray_GetElement(v.array, 2)->real, 0.5);
    // v is reused for the next format, so the array it holds is released before it is overwritten.
    RValue_Free(&v);
    // The same bytes as one channel: the second element is 0 and not the -2.0 still lying in the
    // buffer.
    EXPECT_EQ(Surface_PixelToValue(&v, pixel, 9), 1);
    EXPECT_EQ(SharedArray_GetElement(v.array, 0)->real, 1.0);
    EXPECT_EQ(SharedArray_GetElement(v.array, 1)->real, 0.0);
    const float floats[4] = {0.25f, 2.0f, -1.0f, 8.0f};
    std::memcpy(pixel, floats, 16);
    RValue_Free(&v);
    EXPECT_EQ(Surface_PixelToValue(&v, pixel, 15), 1);
    EXPECT_EQ(SharedArray_GetElement(v.array, 3)->real, 8.0);
    RValue_Free(&v);
    EXPECT_EQ(Surface_PixelToValue(&v, pixel, 10), 1);
    EXPECT_EQ(SharedArray_GetElement(v.array, 0)->real, 0.25);
    RValue_Free(&v);
    // An unhandled format answers -1 and still sets the value, to a real 0, so the caller never
    // reads a leftover.
    EXPECT_EQ(Surface_PixelToValue(&v, pixel, 7), -1);
    EXPECT_EQ(v.real, 0);
}

class DrawPixelsTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        GR_Draw_Reset();
        Draw_Install();
        // Makes one drawing unit one pixel from the top left corner, so the positions drawn at and
        // read back below name the same pixels.
        GR_D3D_SetView2D(0, 0, kSize, kSize, 0);
    }
};

TEST_F(DrawPixelsTest, ShapesAndClearsReadBack) {
    DrawBuiltinsCall("draw_clear", {0x0000FF});
    EXPECT_EQ(DrawBuiltinsNumber("draw_getpixel", {5, 5}), 0x0000FF);
    // A plain clear also sets alpha to full, which only the extended read shows.
    EXPECT_EQ(DrawBuiltinsNumber("draw_getpixel_ext", {5, 5}), double(0xFF0000FFu));
    DrawBuiltinsCall("draw_clear_alpha", {0, 0});
    EXPECT_EQ(DrawBuiltinsNumber("draw_getpixel_ext", {5, 5}), 0);
    DrawBuiltinsCall("draw_set_colour", {0x00FF00});
    DrawBuiltinsCall("draw_rectangle", {10, 10, 20, 20, 0});
    // An outline of -1 still fills the triangle, as the green read inside it at (32, 32) shows.
    DrawBuiltinsCall("draw_triangle", {30, 30, 40, 30, 30, 40, -1});
    EXPECT_EQ(DrawBuiltinsNumber("draw_getpixel", {15, 15}), 0x00FF00);
    EXPECT_EQ(DrawBuiltinsNumber("draw_getpixel", {20, 20}), 0x00FF00);  // the fill takes in x2 and y2's pixels
    EXPECT_EQ(DrawBuiltinsNumber("draw_getpixel", {21, 21}), 0);
    EXPECT_EQ(DrawBuiltinsNumber("draw_getpixel", {9, 9}), 0);
    EXPECT_EQ(DrawBuiltinsNumber("draw_getpixel", {32, 32}), 0x00FF00);
    // Outline 0.5 counts as an outline: the inside stays empty.
    DrawBuiltinsCall("draw_triangle", {40, 40, 60, 40, 40, 60, 0.5});
    EXPECT_EQ(DrawBuiltinsNumber("draw_getpixel", {45, 45}), 0);
    DrawBuiltinsCall("draw_circle_colour", {40, 30, 8, 0xFFFFFF, 0xFFFFFF, 0});
    EXPECT_EQ(DrawBuiltinsNumber("draw_getpixel", {40, 30}), 0xFFFFFF);
}

// On a float target the plain read gives the first three channels, the
// extended read all four.
TEST_F(DrawPixelsTest, FloatTargetsReadAsArrays) {
    TextureObject* target = Graphics::CreateTextureObject(4, 4, 0, kCreateRenderTarget, 15);
    ASSERT_NE(target, nullptr);
    // Saves the current target so that PopRenderTarget can bring it back after the reads.
    ASSERT_TRUE(Graphics::PushRenderTarget());
    ASSERT_TRUE(Graphics::SetRenderTargetTexture(0, target));
    GR_D3D_SetViewport(0, 0, 4, 4);
    // Red is 0x80, green 0 and blue 0xFF, so the float channels hold 128 / 255, 0 and 1.0, with
    // alpha 1.0 from the plain clear.
    DrawBuiltinsCall("draw_clear", {0xFF0080});
    RValue plain = DrawBuiltinsCall("draw_getpixel", {1, 1});
    RValue ext = DrawBuiltinsCall("draw_getpixel_ext", {1, 1});
    // Both reads must be done by now, as they take their pixels from the current target; it is
    // unbound before its texture is freed. The arrays are values of their own and are checked
    // afterwards.
    Graphics::PopRenderTarget();
    Graphics::FreeTexture(target);
    ASSERT_EQ(plain.kind & RVK_MASK, static_cast<uint32_t>(RVK_ARRAY));
    ASSERT_EQ(ext.kind & RVK_MASK, static_cast<uint32_t>(RVK_ARRAY));
    EXPECT_EQ(plain.array->length, 3);
    EXPECT_EQ(ext.array->length, 4);
    EXPECT_NEAR(SharedArray_GetElement(plain.array, 0)->real, 128 / 255.0, 1e-3);
    EXPECT_EQ(SharedArray_GetElement(plain.array, 2)->real, 1.0);
    EXPECT_EQ(SharedArray_GetElement(ext.array, 3)->real, 1.0);
    RValue_Free(&plain);
    RValue_Free(&ext);
}

}  // namespace
