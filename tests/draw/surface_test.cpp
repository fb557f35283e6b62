// Surfaces on the headless device: ids, the target stack (double sets, the
// full stack, slot 2, freeing the target), resizing, read-back outside the
// surface, copies that ignore blending, float pixels, Apply and the
// projection read on the screen and inside a surface, and two pictures
// compared with checked-in PNGs: a sprite image drawn into a surface
// through a following camera and shown through a view's camera, and a
// surface set inside another.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "builtin_table_call.h"
#include "core/memory_manager.h"
#include "data/buffer.h"
#include "draw/camera.h"
#include "draw/camera_builtins.h"
#include "draw/camera_manager.h"
#include "draw/surface_builtins.h"
#include "draw/surfaces.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/render_targets.h"
#include "graphics/tbitmap.h"
#include "graphics/texture_emitters.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "support/error_capture.h"
#include "support/graphics_device.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/shared_array.h"

namespace {

// Looks the name up in the surface table first and falls back to the camera table, which is how
// camera_get_proj_mat is reached from here. The arguments become reals, so tests that need a
// reference or undefined call Test_CallFromTable themselves.
RValue SurfaceCall(const char* name, std::initializer_list<double> numbers) {
    std::vector<RValue> args;
    for (double n : numbers) args.push_back(RValue_MakeReal(n));
    int32_t count = 0;
    const BuiltinFunction* table = SurfaceBuiltins_Table(&count);
    if (!Test_TableHas(table, count, name)) table = CameraBuiltins_Table(&count);
    return Test_CallFromTable(table, count, name, std::move(args));
}

// The buffer from GR_Surface_ReadRect belongs to the caller and goes back through
// MemoryManager::Free. A failed read returns 0xDEADBEEF, a colour none of these tests expects, so
// it shows up as a mismatch.
uint32_t ReadPixel(int32_t id, int32_t x, int32_t y) {
    uint8_t* p = GR_Surface_ReadRect(id, x, y, 1, 1);
    if (!p) return 0xDEADBEEF;
    const uint32_t v = TestGraphics_Pixel(p, 1, 0, 0);
    MemoryManager::Free(p);
    return v;
}

class SurfaceTest : public ErrorTest {
protected:
    // The device has to be running before anything that makes GL objects. If it doesn't start, the
    // fatal assertion ends SetUp and gtest skips the test body, though TearDown still runs.
    void SetUp() override {
        ErrorTest::SetUp();
        ASSERT_TRUE(TestGraphics_Start(64, 64)) << "no OpenGL ES device";
        CameraManager_Clear();
        CameraCache_Reset();
        CameraManager_CreateDefaultCamera();
        GR_Texture_ResetTable();
        GR_Draw_Reset();
    }
    // A failed assertion can leave a test with surfaces still set, so the target stack is emptied
    // before the surfaces are freed. Surfaces go before the texture table, and both go while the
    // device still exists.
    void TearDown() override {
        while (GR_Surface_StackDepth() > 0) GR_Surface_PopTarget();
        GR_Surface_FreeAll();
        GR_Texture_FreeAll();
        CameraManager_Clear();
        TestGraphics_Stop();
        std::string ignored;
        // Drops a message the test provoked but didn't take, before the base class tears down.
        Test_TakeLastError(&ignored);
        ErrorTest::TearDown();
    }
    // Taking a message also clears it, so a later call answers "" unless something new failed.
    // Tests compare with "" to show that a run of calls raised no error.
    static std::string TakeError() {
        std::string message;
        return Test_TakeLastError(&message) ? message : "";
    }
    // Clears the colour of whatever target is set, so a surface must be set first or the screen is
    // cleared. The colour is packed with red in the lowest byte: 0xFF0000FF is opaque red,
    // 0xFFFF0000 opaque blue.
    static void ClearTo(uint32_t abgr) { GR_D3D_Clear(abgr, 0, kClearColour, 1.0f); }
};

TEST_F(SurfaceTest, IdsAreNotReusedAndResizingGivesRgba8) {
    // Ids run on across the process (0 up in a fresh one), so they are
    // checked against the first one made here.
    int32_t ids[4];
    for (int32_t& id : ids) id = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_GE(ids[0], 0);
    EXPECT_EQ(ids[3], ids[0] + 3);
    // With ids 0 to 3 handed out and 1 freed, the next surface gets 4 and not the free 1. A stale
    // id held by a game therefore can't come to mean a newer surface.
    GR_Surface_Free(ids[1], false);
    EXPECT_EQ(GR_Surface_Create(8, 8, -1, 6), ids[0] + 4);
    if (GR_D3D_IsFormatSupported(10)) {
        const int32_t f = GR_Surface_Create(8, 8, -1, 10);
        EXPECT_EQ(GR_Surface_GetFormat(f), 10);
        // The resize changes more than the size: the surface comes back in format 6 whatever it
        // was made with, so float contents don't survive it.
        EXPECT_TRUE(GR_Surface_Resize(f, 16, 4));
        EXPECT_EQ(GR_Surface_GetFormat(f), 6);
        EXPECT_EQ(GR_Surface_GetWidth(f), 16);
    }
    // Errors of the built-ins.
    SurfaceCall("surface_create", {0, 10});
    EXPECT_EQ(TakeError(), "Can't create a surface with either a width or height with a value less than or equal to zero");
    SurfaceCall("surface_create", {10, 10, 7});
    EXPECT_EQ(TakeError(), "Surface can't be created with format 7");
    SurfaceCall("surface_resize", {double(ids[0]), 9000, 100});
    EXPECT_EQ(TakeError(), "Invalid surface dimensions");
    if (GR_D3D_IsFormatSupported(10)) {
        // surface_create answers with a reference, so the plain id has to be taken from its
        // payload before it can be passed on as a number. The second argument is just 0 because
        // the call has to stop at the format.
        const RValue r32 = SurfaceCall("surface_create", {4, 4, 10});
        SurfaceCall("surface_save", {double(Ref_PayloadIndex(r32.i64)), 0});
        EXPECT_EQ(TakeError(), "F_SurfaceSave: surface format is surface_r32float but must be surface_rgba8unorm");
    }
    EXPECT_FALSE(SurfaceCall("surface_exists", {99}).real);
    // A surface reference names the surface; another kind of reference names none.
    int32_t count = 0;
    const BuiltinFunction* table = SurfaceBuiltins_Table(&count);
    EXPECT_TRUE(Test_CallFromTable(table, count, "surface_exists", {RValue_MakeRef(REFID_SURFACE, ids[2])}).real);
    EXPECT_EQ(Test_CallFromTable(table, count, "surface_get_width", {RValue_MakeRef(REFID_SURFACE, ids[2])}).real, 8);
    // The payload is the same live id as in the two calls before, so the kind of the reference
    // alone decides the answer.
    EXPECT_FALSE(Test_CallFromTable(table, count, "surface_exists", {RValue_MakeRef(REFID_SPRITE, ids[2])}).real);
    EXPECT_FALSE(Test_CallFromTable(table, count, "surface_exists", {RValue_MakeUndefined()}).real);
    // Asking about a wrong kind or undefined is a plain false and raises no error.
    EXPECT_EQ(TakeError(), "");
}

// What the driver says is attached at the depth point of a surface's framebuffer.
GLint DepthAttachmentType(int32_t surface) {
    const TextureObject* t = GR_Texture_GetObject(GR_Surface_Get(surface)->texture);
    // Stays -1 if the query writes nothing, which equals neither GL_NONE nor GL_RENDERBUFFER, so a
    // failed query can't pass as an answer.
    GLint type = -1;
    // The framebuffer is left bound afterwards, around the engine's own target stack. The callers
    // draw nothing after this.
    glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    return type;
}

TEST_F(SurfaceTest, SurfacesMadeWhileDepthIsDisabledHaveNoDepthBuffer) {
    SurfaceCall("surface_depth_disable", {1});
    const int32_t flat = GR_Surface_Create(8, 8, -1, 6);
    // The switch counts at the moment a surface is made. It is turned back on before anything is
    // checked, so flat has to keep its missing depth buffer while deep, made after it, gets one.
    SurfaceCall("surface_depth_disable", {0});
    const int32_t deep = GR_Surface_Create(8, 8, -1, 6);
    // Both sides are checked: the name the engine keeps and what the driver reports as attached.
    // Either could be right while the other is wrong.
    EXPECT_EQ(GR_Texture_GetObject(GR_Surface_Get(flat)->texture)->depthRenderbuffer, kNoGLName);
    EXPECT_EQ(DepthAttachmentType(flat), GL_NONE);
    EXPECT_NE(GR_Texture_GetObject(GR_Surface_Get(deep)->texture)->depthRenderbuffer, kNoGLName);
    EXPECT_EQ(DepthAttachmentType(deep), GL_RENDERBUFFER);
}

TEST_F(SurfaceTest, TheApplicationSurfaceResizesAtTheNextDrawPass) {
    const int32_t app = GR_Surface_Create(64, 64, -1, 6);
    GR_Surface_SetApplicationSurface(app);
    // The call reports success although the surface keeps its size for now. The new size waits
    // until GR_Surface_TakeApplicationResize collects it.
    EXPECT_TRUE(SurfaceCall("surface_resize", {double(app), 640, 360}).real);
    EXPECT_EQ(GR_Surface_GetWidth(app), 64) << "only recorded";
    int32_t w = 0, h = 0;
    // Taking the pending size also clears it, so the second call below answers false and one
    // request can't resize the surface twice.
    ASSERT_TRUE(GR_Surface_TakeApplicationResize(&w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    EXPECT_FALSE(GR_Surface_TakeApplicationResize(&w, &h));
    GR_Surface_Free(app, false);
    EXPECT_TRUE(GR_Surface_Exists(app)) << "never freed unforced";
}

TEST_F(SurfaceTest, TheTargetStackBalancesAndRefusesAnEighteenthPush) {
    const int32_t a = GR_Surface_Create(8, 8, -1, 6), b = GR_Surface_Create(8, 8, -1, 6);
    // The render target stack may have entries of its own at this point, so its depth is compared
    // with this starting value and not with zero.
    const int top = Graphics::RenderTargetTop();
    ASSERT_TRUE(GR_Surface_SetTarget(0, a));
    // Setting the same surface again adds a surface stack entry but no render target entry. Both
    // sets still need their own pop: after the first, a is still the target, and after the second
    // it is -1, the screen.
    ASSERT_TRUE(GR_Surface_SetTarget(0, a));
    EXPECT_EQ(Graphics::RenderTargetTop(), top + 1) << "the second set touches no framebuffer";
    // The sign is -1 while a surface is the target and 1 on the screen. Drawing code depends on it
    // to keep both the same way up.
    EXPECT_EQ(GR_YFlipSign(), -1);
    EXPECT_TRUE(GR_Surface_PopTarget());
    EXPECT_EQ(GR_Surface_GetTarget(), a);
    EXPECT_TRUE(GR_Surface_PopTarget());
    EXPECT_EQ(GR_Surface_GetTarget(), -1);
    EXPECT_EQ(GR_YFlipSign(), 1);
    EXPECT_FALSE(GR_Surface_PopTarget());
    EXPECT_EQ(TakeError(), "Unbalanced surface stack. you are trying to pop a surface that has not been set.");

    // The stack is empty here, so exactly kSurfaceStackLimit sets succeed and the next one is
    // refused. Alternating b, a, b, a makes every set a real change of target and not the repeated
    // set tested above.
    for (int i = 0; i < kSurfaceStackLimit; ++i) ASSERT_TRUE(GR_Surface_SetTarget(0, i % 2 ? a : b)) << i;
    EXPECT_FALSE(GR_Surface_SetTarget(0, a));
    EXPECT_EQ(TakeError(), "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    while (GR_Surface_StackDepth() > 0) GR_Surface_PopTarget();

    // Slot 2 pushes nothing; the pop restores it from the slot-0 entry.
    ASSERT_TRUE(GR_Surface_SetTarget(0, a));
    // Slot 2 is set after the slot 0 push, so that entry has already saved slot 2 as -1. This is
    // the value the pop brings back.
    GR_Surface_SetTarget(2, b);
    EXPECT_EQ(GR_Surface_StackDepth(), 1);
    EXPECT_EQ(GR_Surface_GetTargetExt(2), b);
    EXPECT_TRUE(GR_Surface_PopTarget());
    EXPECT_EQ(GR_Surface_GetTargetExt(2), -1);

    // Freeing the slot-0 target pops first; the built-in refuses it.
    ASSERT_TRUE(GR_Surface_SetTarget(0, b));
    SurfaceCall("surface_free", {double(b)});
    EXPECT_EQ(TakeError(), "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface stack.");
    EXPECT_TRUE(GR_Surface_Exists(b));
    // Unlike the built-in, the engine call accepts a surface that is the current target. It takes
    // the entry off the stack, from depth 1 to 0, and then frees the surface.
    GR_Surface_Free(b, false);
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
    EXPECT_FALSE(GR_Surface_Exists(b));
}

TEST_F(SurfaceTest, ReadBackOutsideTheSurfaceIsZeroFilledAndSizesAreChecked) {
    const int32_t s = GR_Surface_Create(16, 4, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, s));
    ClearTo(0xFF0000FF);
    GR_Surface_PopTarget();
    // The rectangle starts at x = -10 and is 20 wide, so columns 0 to 9 of the picture lie left of
    // the surface and columns 10 to 19 show its x 0 to 9. Column 9 must be zero and column 10 the
    // first red one.
    TBitmap* shot = GR_Surface_Screenshot_Part(s, -10, 0, 20, 4);
    ASSERT_NE(shot, nullptr);
    uint8_t* line = nullptr;
    shot->ScanLine(1, &line, nullptr);
    // line already points at row 1, so the row passed here is 0.
    EXPECT_EQ(TestGraphics_Pixel(line, 20, 9, 0), 0u);
    EXPECT_EQ(TestGraphics_Pixel(line, 20, 10, 0), 0xFF0000FFu);
    // The caller owns the bitmap.
    delete shot;
    EXPECT_EQ(GR_Surface_ReadRect(s, 0, 0, 0, 4), nullptr);
    // In rgba8 this would take 100000 x 100000 x 4 = 40,000,000,000 bytes, past the range of a
    // 32-bit size, so a product that wraps round could look small and valid.
    EXPECT_EQ(GR_Surface_ReadRect(s, 0, 0, 100000, 100000), nullptr) << "an oversized rectangle is refused";
}

TEST_F(SurfaceTest, CopiesReplacePixelsWhateverTheBlendMode) {
    const int32_t dest = GR_Surface_Create(8, 8, -1, 6), source = GR_Surface_Create(4, 4, -1, 6);
    GR_Surface_SetTarget(0, dest);
    ClearTo(0xFF0000FF);
    GR_Surface_PopTarget();
    GR_Surface_SetTarget(0, source);
    ClearTo(0x80FF0000);
    GR_Surface_PopTarget();
    // Blending is on and the source's alpha is 0x80, so a copy with source-alpha blending would
    // leave some of the red in place. The exact 0x80FF0000 below shows that colour and alpha were
    // both replaced.
    g_RenderStates.SetRenderState(kRS_BlendEnable, 1);
    SurfaceCall("surface_copy", {double(dest), 2, 2, double(source)});
    // The 4 x 4 source at (2, 2) covers 2 to 5 both ways, so (3, 3) is inside it and (1, 1)
    // outside.
    EXPECT_EQ(ReadPixel(dest, 3, 3), 0x80FF0000u);
    EXPECT_EQ(ReadPixel(dest, 1, 1), 0xFF0000FFu);
    // For an rgba8 surface the answer is one packed number without the top byte: 0x80FF0000
    // becomes 0xFF0000.
    const double packed = SurfaceCall("surface_getpixel", {double(dest), 3, 3}).real;
    EXPECT_EQ(packed, double(0xFF0000)) << "no alpha";
}

// The four channels of one pixel of a surface, as numbers 0..1 in its format.
std::vector<float> Channels(int32_t id, int32_t x, int32_t y) {
    uint8_t* p = GR_Surface_ReadRect(id, x, y, 1, 1);
    // A failed read leaves -1, which lies outside 0..1 and so matches no expected colour.
    std::vector<float> out(4, -1.0f);
    if (!p) return out;
    for (int c = 0; c < 4; ++c) {
        switch (GR_Surface_GetFormat(id)) {
            // Four half floats of two bytes each. Buffer_HalfToFloat returns the bits of a float
            // as an integer, so they are copied into the float; a cast would convert their numeric
            // value instead.
            case 14: {
                uint16_t half = 0;
                std::memcpy(&half, p + 2 * c, 2);
                const uint32_t bits = Buffer_HalfToFloat(half);
                std::memcpy(&out[size_t(c)], &bits, 4);
                break;
            }
            case 15: std::memcpy(&out[size_t(c)], p + 4 * c, 4); break;
            default: out[size_t(c)] = float(p[c]) / 255.0f; break;
        }
    }
    MemoryManager::Free(p);
    return out;
}

// Copies between rgba8, rgba16float and rgba32float surfaces, each way: the
// copy is drawn, so the source's format is converted into the destination's,
// and the colours come back within what the formats hold (an 8-bit
// destination to the byte; a float one within half an 8-bit step, the half
// float's rounding); around the copied rectangle the destination keeps its
// own colour.
TEST_F(SurfaceTest, CopiesBetweenFormatsConvertThePixels) {
    const int32_t formats[] = {6, 14, 15};
    // The four bytes of each colour differ from one another, so swapped channels fail the
    // comparison as surely as wrong values.
    const uint8_t colour[4] = {0x33, 0x66, 0x99, 0xCC}, other[4] = {0x10, 0x20, 0x30, 0xFF};
    // Packs the bytes with red lowest, as ClearTo takes them: 0x33, 0x66, 0x99, 0xCC gives
    // 0xCC996633.
    auto abgr = [](const uint8_t c[4]) {
        return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
    };
    auto near = [](const std::vector<float>& got, const uint8_t want[4], int32_t format) {
        for (int c = 0; c < 4; ++c) {
            // Half an 8-bit step is 0.5 / 255, about 0.002. With an 8-bit destination both sides
            // are a byte divided by 255, so 1e-6 lets no wrong byte through: neighbours are about
            // 0.004 apart.
            const float tolerance = format == 6 ? 1e-6f : 0.5f / 255.0f;
            if (std::fabs(got[size_t(c)] - float(want[c]) / 255.0f) > tolerance) return false;
        }
        return true;
    };
    for (int32_t from : formats) {
        for (int32_t to : formats) {
            if (from == to) continue;
            // Float targets depend on the device. A pair it can't render is passed over, so a
            // device with rgba8 alone checks nothing here and still passes.
            if (!GR_D3D_IsFormatSupported(from) || !GR_D3D_IsFormatSupported(to)) continue;
            const int32_t source = GR_Surface_Create(4, 4, -1, from), dest = GR_Surface_Create(8, 8, -1, to);
            ASSERT_GE(source, 0);
            ASSERT_GE(dest, 0);
            GR_Surface_SetTarget(0, source);
            ClearTo(abgr(colour));
            GR_Surface_PopTarget();
            GR_Surface_SetTarget(0, dest);
            ClearTo(abgr(other));
            GR_Surface_PopTarget();
            SurfaceCall("surface_copy_part", {double(dest), 2, 2, double(source), 1, 1, 2, 2});
            const std::string pair = std::to_string(from) + " -> " + std::to_string(to);
            // The 2 x 2 part lands on x and y 2 to 3. The next loop probes 1 and 4, the pixels
            // just outside its two corners on the diagonal.
            for (int32_t xy : {2, 3}) EXPECT_TRUE(near(Channels(dest, xy, xy), colour, to)) << pair << " at " << xy;
            for (int32_t xy : {1, 4}) EXPECT_TRUE(near(Channels(dest, xy, xy), other, to)) << pair << " at " << xy;
            // The whole source at a corner past the destination's edge.
            SurfaceCall("surface_copy", {double(dest), 6, 6, double(source)});
            // From (6, 6) just 2 x 2 of the 4 x 4 source fits into the 8 x 8 destination. (7, 7)
            // takes the source's colour and (5, 7), one column short of the copy, keeps its own.
            EXPECT_TRUE(near(Channels(dest, 7, 7), colour, to)) << pair;
            EXPECT_TRUE(near(Channels(dest, 5, 7), other, to)) << pair;
            GR_Surface_Free(source, false);
            GR_Surface_Free(dest, false);
        }
    }
    EXPECT_EQ(TakeError(), "");
}

TEST_F(SurfaceTest, FloatSurfacesGiveFourNumbers) {
    if (!GR_D3D_IsFormatSupported(15)) GTEST_SKIP() << "no rgba32float targets";
    const RValue ref = SurfaceCall("surface_create", {4, 4, 15});
    const double id = Ref_PayloadIndex(ref.i64);
    GR_Surface_SetTarget(0, int32_t(id));
    ClearTo(0xFF00FF00);
    GR_Surface_PopTarget();
    // The numbers come in the order red, green, blue, alpha. Opaque green therefore has 1 at index
    // 1 and index 3, which a float holds exactly, so plain equality will do.
    RValue px = SurfaceCall("surface_getpixel_ext", {id, 1, 1});
    // The kind is asserted before px.array is touched, since that member means nothing for another
    // kind of value.
    ASSERT_EQ(RValue_Kind(&px), uint32_t(RVK_ARRAY));
    ASSERT_EQ(SharedArray_GetLength(px.array), 4);
    EXPECT_EQ(px.array->elements[1].real, 1.0);
    EXPECT_EQ(px.array->elements[3].real, 1.0);
    RValue_Free(&px);
    // Without _ext the alpha is left out here too, but a float surface gives an array of three
    // where an rgba8 one gives a single packed number.
    RValue rgb = SurfaceCall("surface_getpixel", {id, 1, 1});
    ASSERT_EQ(RValue_Kind(&rgb), uint32_t(RVK_ARRAY));
    EXPECT_EQ(SharedArray_GetLength(rgb.array), 3);
    RValue_Free(&rgb);
}

TEST_F(SurfaceTest, ApplyAndTheProjectionReadFollowTheTarget) {
    CCamera* c = CameraManager_CreateCamera();
    c->viewWidth = 64, c->viewHeight = 32;
    c->RebuildMatrices();
    // A copy taken before the first Apply, both for the signs below and for the check at the end
    // that the camera's own matrix kept its bytes.
    const Matrix44 stored = c->projection;
    Matrix44 handed;
    // Asks the built-in afresh at each use, because its answer depends on the target set at that
    // moment.
    auto projY = [&] { return float(SurfaceCall("camera_get_proj_mat", {double(c->id)}).array->elements[5].real); };
    c->Apply();
    GR_D3D_GetMatrix(kMatrixProjection, &handed);
    // On the screen the y scale m[5] is handed over negated while the x scale m[0] is untouched.
    // Inside a surface, below, m[5] goes through as stored. The built-in must report the same sign
    // as the device got in both cases.
    EXPECT_FLOAT_EQ(handed.m[5], -stored.m[5]);
    EXPECT_FLOAT_EQ(handed.m[0], stored.m[0]);
    EXPECT_FLOAT_EQ(projY(), -stored.m[5]);
    const int32_t s = GR_Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, s));
    c->Apply();
    GR_D3D_GetMatrix(kMatrixProjection, &handed);
    EXPECT_FLOAT_EQ(handed.m[5], stored.m[5]);
    EXPECT_FLOAT_EQ(projY(), stored.m[5]);
    GR_Surface_PopTarget();
    EXPECT_EQ(std::memcmp(&stored, &c->projection, sizeof stored), 0) << "the stored projection never changes";
}

// A 4 x 4 image: red with a white top-left pixel.
int32_t SpriteImage() {
    std::vector<uint8_t> px(4 * 4 * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = 255, px[i + 3] = 255;
    // The first pixel already has red and alpha, so adding green and blue makes it white. One odd
    // corner is enough to show a picture that is flipped or mirrored.
    px[1] = px[2] = 255;
    return GR_Texture_CreateFromPixels(4, 4, px.data(), int32_t(px.size()), kFormatRGBA8, 0);
}

// Reads the full 64 x 64 the fixture starts the device with. A failed read gives an empty vector,
// which callers must rule out before indexing into it.
std::vector<uint8_t> Screen() {
    int32_t format = 0;
    uint8_t* p = GR_D3D_ReadPixels(0, 0, 64, 64, &format);
    std::vector<uint8_t> out;
    if (p) out.assign(p, p + 64 * 64 * 4);
    MemoryManager::Free(p);
    return out;
}

TEST_F(SurfaceTest, ASpriteThroughAFollowingCameraIntoASurfaceShownThroughAView) {
    const int32_t image = SpriteImage();
    Instance player(100700, 0, false, 50, 40);
    InstanceMap_Insert(&player);
    // A 32 x 32 surface looks at the room through a camera that centres the
    // player at once: the view becomes (34, 24) .. (66, 56), the player 16, 16 in.
    const int32_t s = GR_Surface_Create(32, 32, -1, 6);
    CCamera* follow = CameraManager_CreateCamera();
    follow->viewWidth = follow->viewHeight = 32;
    // A border of 16 on both sides of a 32 wide view leaves no slack, so the player is held at the
    // middle: 50 - 16 = 34 and 40 - 16 = 24.
    follow->borderX = follow->borderY = 16;
    follow->speedX = follow->speedY = -1;
    follow->target = 100700;
    follow->Update();
    EXPECT_EQ(follow->viewX, 34);
    EXPECT_EQ(follow->viewY, 24);
    ASSERT_TRUE(GR_Surface_SetTarget(0, s));
    ClearTo(0xFF00FF00);
    // Apply has to follow GR_Surface_SetTarget, since the sign of the projection it hands over
    // depends on the target. Applied before it, the surface would get the screen's flipped one.
    follow->Apply();
    GR_Texture_Draw(image, 50, 40);
    GR_Surface_PopTarget();
    // The image's corner at room (50, 40) falls on (50 - 34, 40 - 24) = (16, 16), the white pixel.
    // Its last pixel is at (19, 19), and (15, 15) is still the clear colour.
    EXPECT_EQ(ReadPixel(s, 16, 16), 0xFFFFFFFFu);
    EXPECT_EQ(ReadPixel(s, 19, 19), 0xFF0000FFu);
    EXPECT_EQ(ReadPixel(s, 15, 15), 0xFF00FF00u);

    // View 0's camera shows the room from (-8, -8) on the 64 x 64 screen.
    CCamera* view = CameraManager_CreateFromRoomView({-8, -8, 64, 64, 0, 0, 0, 0, -1});
    ClearTo(0xFF000000);
    view->Apply();
    GR_Surface_Draw(s, 0, 0);
    const std::vector<uint8_t> screen = Screen();
    ASSERT_FALSE(screen.empty());
    // The surface is drawn at room (0, 0), which a view from (-8, -8) puts at screen (8, 8), so
    // its pixel (16, 16) appears at (24, 24). Upside down, row 15 would be shown there, which is
    // green.
    EXPECT_EQ(TestGraphics_Pixel(screen.data(), 64, 8 + 16, 8 + 16), 0xFFFFFFFFu) << "the surface's top row on top";
    EXPECT_EQ(TestGraphics_Pixel(screen.data(), 64, 4, 4), 0xFF000000u);
    EXPECT_EQ(TestGraphics_MatchGolden("graphics/surface_following_camera", screen.data(), 64, 64), "");
    // player is a local that was inserted by address, so it leaves the map before it goes out of
    // scope.
    InstanceMap_Remove(100700);
}

TEST_F(SurfaceTest, ASurfaceSetInsideAnother) {
    const int32_t outer = GR_Surface_Create(32, 32, -1, 6), inner = GR_Surface_Create(16, 8, -1, 6);
    ASSERT_TRUE(GR_Surface_SetTarget(0, outer));
    ClearTo(0xFFFF0000);
    // The outer surface is still set here, so the inner one goes on top of it and the pop must
    // return to outer and not to the screen.
    ASSERT_TRUE(GR_Surface_SetTarget(0, inner));
    ClearTo(0xFF00FF00);
    GR_Draw_SetColour(0xFF0000FF);
    GR_Draw_Rectangle(false, 0, 0, 3, 3);
    ASSERT_TRUE(GR_Surface_PopTarget());
    EXPECT_EQ(GR_Surface_GetTarget(), outer);
    // Back in the outer surface with its own 32 x 32 view.
    GR_Surface_Draw(inner, 4, 20);
    ASSERT_TRUE(GR_Surface_PopTarget());
    // The inner surface sits at (4, 20), beyond the inner view's height of 8, so it lands there
    // only if the pop brought back the outer view as well. This pixel is inner (0, 0), in the red
    // square.
    EXPECT_EQ(ReadPixel(outer, 4, 20), 0xFF0000FFu);
    // Inner (6, 2), outside the square. It stays green although the drawing colour is still red,
    // so that colour doesn't tint a drawn surface.
    EXPECT_EQ(ReadPixel(outer, 10, 22), 0xFF00FF00u);
    EXPECT_EQ(ReadPixel(outer, 2, 2), 0xFFFF0000u);
    ClearTo(0xFF000000);
    Camera_SetupFor2DView(CameraManager_GetDefaultOrInternal(), 0, 0, 64, 64, 0);
    // With a 64 x 64 view one unit is one screen pixel, so the 32 x 32 surface is shown at twice
    // its size. White and alpha 1 leave its colours as they are.
    GR_Surface_DrawStretched(outer, 0xFFFFFF, 0, 0, 64, 64, 1);
    const std::vector<uint8_t> screen = Screen();
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(TestGraphics_MatchGolden("graphics/surface_nested", screen.data(), 64, 64), "");
}

}  // namespace
