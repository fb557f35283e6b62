// Texture objects, stage bindings and the render-target stack on a real device.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory_manager.h"
#include "graphics/graphics_backend.h"
#include "graphics/graphics_device.h"
#include "graphics/render_states.h"
#include "graphics/render_targets.h"
#include "graphics/texture_object.h"
#include "graphics/texture_upload.h"
#include "image_test_support.h"
#include "support/capture_console.h"
#include "support/gl_recorder.h"
#include "support/graphics_device.h"

namespace {

// Runs texture objects, stage bindings, sampler states, the render-target stack and compressed
// uploads against a real device. A test creates a texture from pixels or from a file's bytes,
// binds it with SetTexture, then checks the object's own fields, the pixels read back, or the GL
// calls a GLRecorder saw after it was constructed. Stage bindings, g_RenderStates, the target
// stack and g_Graphics.caps are global, so a test that pushes a target pops it again and the one
// that edits the caps restores them. New sampler states are followed by Flush before the bind or
// ApplySamplerStates call that should pick them up.
class TextureTest : public GraphicsDeviceTest {};

// Writes each pixel low byte first, whatever the host's byte order: 0xFF0000FF becomes the bytes
// FF 00 00 FF, which is opaque red in RGBA8.
std::vector<uint8_t> Solid(int32_t w, int32_t h, uint32_t colour) {
    // The cast on w makes the whole product a size_t, so it is not computed in 32 bits.
    std::vector<uint8_t> bytes(size_t(w) * h * 4);
    for (size_t i = 0; i < bytes.size(); i += 4)
        for (int b = 0; b < 4; ++b) bytes[i + b] = uint8_t(colour >> (8 * b));
    return bytes;
}

// The base entry is index 0, so 99 pushes bring the top to 99. The refused hundredth push must not
// move the top, or 99 pops would not end on the screen's framebuffer.
TEST_F(TextureTest, TheTargetStackTakesNinetyNinePushesAndPopsBackToItsBase) {
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(Graphics::PushRenderTarget()) << i;
    EXPECT_FALSE(Graphics::PushRenderTarget());
    EXPECT_EQ(Graphics::RenderTargetTop(), 99);
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(Graphics::PopRenderTarget()) << i;
    // The base entry itself cannot be popped, and the refusal leaves the screen framebuffer
    // current.
    EXPECT_FALSE(Graphics::PopRenderTarget());
    EXPECT_EQ(Graphics::CurrentFramebuffer(), GraphicsDevice_Info().screenFramebuffer);
}

TEST_F(TextureTest, TargetFormatBelowTheTopAndOnTop) {
    TextureObject* surface = Graphics::CreateTextureObject(8, 8, 0, kCreateRenderTarget, 11);
    // The push gives the surface an entry of its own; the base entry below keeps RGBA8, which is
    // why the two format getters differ.
    ASSERT_TRUE(Graphics::PushRenderTarget());
    ASSERT_TRUE(Graphics::SetRenderTargetTexture(0, surface));
    EXPECT_EQ(Graphics::GetTopTargetFormat(), 11);
    EXPECT_EQ(Graphics::GetCurrentTargetFormat(), kFormatRGBA8);  // the entry the next pop returns to
    int32_t format = 0;
    uint8_t* pixels = GR_D3D_ReadPixels(0, 0, 2, 2, &format);
    EXPECT_EQ(format, 11);  // read-back reads what is drawn to now
    // The caller owns the block a read-back returns and releases it through MemoryManager.
    MemoryManager::Free(pixels);
    EXPECT_FALSE(Graphics::SetRenderTargetTexture(1, surface));  // one colour target on this device
    // Popped before the surface is freed, so the stack no longer draws into a texture that is
    // about to go.
    Graphics::PopRenderTarget();
    Graphics::FreeTexture(surface);
}

TEST_F(TextureTest, NullBindsTheWhiteTexture) {
    TextureObject* white = Graphics::DefaultTexture();
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->width, 16);
    Graphics::SetTexture(2, nullptr);
    EXPECT_EQ(Graphics::BoundTexture(2), white);
    // Covers the whole 16x16 texture, 1024 bytes. Opaque white is the neutral choice: a colour
    // multiplied by the sampled texel stays as it was.
    uint8_t* pixels = GR_Texture_ReadPixels(white, 0, 0, 16, 16);
    ASSERT_NE(pixels, nullptr);
    for (int i = 0; i < 16 * 16 * 4; ++i) ASSERT_EQ(pixels[i], 0xFF) << i;
    MemoryManager::Free(pixels);
}

TEST_F(TextureTest, BindingTheSameTextureAgainCostsNothing) {
    std::vector<uint8_t> red = Solid(4, 4, 0xFF0000FF);
    TextureObject* t = Graphics::CreateTextureFromPixels(red.data(), int32_t(red.size()), 4, 4, nullptr, 6, 0);
    Graphics::SetTexture(1, t);
    // Constructed after the first SetTexture, so that only the repeated bind is counted.
    GLRecorder gl;
    Graphics::SetTexture(1, t);
    EXPECT_EQ(gl.Count("BindTexture"), 0) << gl.Text();
    Graphics::FreeTexture(t);
}

TEST_F(TextureTest, ATextureFreedWhileBoundOnStageThreeLeavesItUnbound) {
    std::vector<uint8_t> red = Solid(4, 4, 0xFF0000FF);
    TextureObject* t = Graphics::CreateTextureFromPixels(red.data(), int32_t(red.size()), 4, 4, nullptr, 6, 0);
    Graphics::SetTexture(3, t);
    EXPECT_EQ(Graphics::BoundTexture(3), t);
    // Saved while t is still on stage 3, so the saved set holds the pointer too and FreeTexture
    // has to clear it there as well as in the live binding.
    g_RenderStates.SaveStates();
    Graphics::FreeTexture(t);
    EXPECT_EQ(Graphics::BoundTexture(3), nullptr);
    EXPECT_TRUE(Graphics::StageBindingDirty(3));
    EXPECT_EQ(g_RenderStates.GetTexture(3), nullptr);
    // A pop that rebinds the saved textures binds no freed one.
    g_RenderStates.RestoreStates(true);
    // With the pointer gone from the saved set, the restore binds null on stage 3, which means the
    // white default texture.
    EXPECT_EQ(Graphics::BoundTexture(3), Graphics::DefaultTexture());
}

TEST_F(TextureTest, CopySurfaceZeroesWhatTheSourceDoesNotCoverAndChecksItsInput) {
    TextureObject* t = Graphics::CreateTextureObject(16, 16, 0, 0, kFormatRGBA8);
    // The 0xAB filler tells a pixel that CopySurface zeroed from one it never touched.
    memset(t->pixels, 0xAB, 16 * 16 * 4);
    std::vector<uint8_t> red = Solid(8, 8, 0xFF0000FF);
    ASSERT_TRUE(Graphics::CopySurface(t, 8, 8, red.data(), int32_t(red.size()), kFormatRGBA8));
    // The 8x8 source lands in the top left corner: (7, 7) is its last pixel, while (8, 0) and (0,
    // 8) are the first ones outside it to the right and below.
    EXPECT_EQ(TestGraphics_Pixel(t->pixels, 16, 7, 7), 0xFF0000FFu);
    EXPECT_EQ(TestGraphics_Pixel(t->pixels, 16, 8, 0), 0u);
    EXPECT_EQ(TestGraphics_Pixel(t->pixels, 16, 0, 8), 0u);
    EXPECT_NE(t->glTexture, kNoGLName);  // uploaded on the first copy

    CaptureConsole console;
    EXPECT_FALSE(Graphics::CopySurface(t, 8, 8, red.data(), int32_t(red.size()), 11));
    EXPECT_TRUE(console.Contains("does not match format of destination texture"));
    // 8 * 8 * 4 = 256 bytes are needed and only 100 are declared.
    EXPECT_FALSE(Graphics::CopySurface(t, 8, 8, red.data(), 100, kFormatRGBA8));
    EXPECT_TRUE(console.Contains("does not have enough data for specified width/height"));
    // The pixels of the good copy survive both refusals, so the format and size checks have to
    // come before the first write and before the zeroing.
    EXPECT_EQ(TestGraphics_Pixel(t->pixels, 16, 7, 7), 0xFF0000FFu);
    Graphics::FreeTexture(t);
}

TEST_F(TextureTest, ANewCPUTextureStartsZeroed) {
    TextureObject* t = Graphics::CreateTextureObject(8, 8, 0, 0, kFormatRGBA8);
    for (int i = 0; i < 8 * 8 * 4; ++i) ASSERT_EQ(t->pixels[i], 0) << i;
    Graphics::FreeTexture(t);
}

TEST_F(TextureTest, MipModeZeroUploadsAgainWithoutMipMaps) {
    std::vector<uint8_t> red = Solid(8, 8, 0xFF0000FF);
    TextureObject* t = Graphics::CreateTextureFromPixels(red.data(), int32_t(red.size()), 8, 8, nullptr, 6, 0);
    Graphics::FlushTexture(t);
    ASSERT_TRUE(Graphics::UploadTexture(t, 1, 1));
    ASSERT_TRUE(t->flags & kTexHasMips);
    g_RenderStates.SetSamplerState(0, kSS_MipEnable, 0);
    g_RenderStates.Flush();
    // Starts after the upload with mip maps, so the one TexImage2D counted below is the one
    // SetTexture makes for mip mode 0.
    GLRecorder gl;
    Graphics::SetTexture(0, t);
    EXPECT_EQ(gl.Count("TexImage2D"), 1) << gl.Text();
    EXPECT_EQ(gl.Count("GenerateMipmap"), 0);
    EXPECT_FALSE(t->flags & kTexHasMips);
    // The upload happens inside the bind, and the stage must still end up holding t.
    EXPECT_EQ(Graphics::BoundTexture(0), t);
    Graphics::FreeTexture(t);
}

TEST_F(TextureTest, ARenderTargetIsNotBoundWhileItIsTheTarget) {
    TextureObject* surface = Graphics::CreateTextureObject(8, 8, 0, kCreateRenderTarget, kFormatRGBA8);
    ASSERT_TRUE(Graphics::PushRenderTarget());
    ASSERT_TRUE(Graphics::SetRenderTargetTexture(0, surface));
    CaptureConsole console;
    // OpenGL leaves sampling from the texture being drawn to undefined, so the bind is refused
    // with a message and the stage does not take the surface.
    Graphics::SetTexture(0, surface);
    EXPECT_TRUE(console.Contains("Trying to set texture that is also bound as surface - bailing...\n"));
    EXPECT_NE(Graphics::BoundTexture(0), surface);
    Graphics::PopRenderTarget();
    // Once popped, the surface is an ordinary texture and the same call succeeds.
    Graphics::SetTexture(0, surface);
    EXPECT_EQ(Graphics::BoundTexture(0), surface);
    Graphics::FreeTexture(surface);
}

TEST_F(TextureTest, SamplerStatesReachTheTextureOnlyWhenTheyChange) {
    std::vector<uint8_t> red = Solid(4, 4, 0xFF0000FF);
    TextureObject* t = Graphics::CreateTextureFromPixels(red.data(), int32_t(red.size()), 4, 4, nullptr, 6, 0);
    g_RenderStates.SetSamplerState(0, kSS_AddressU, 0);  // repeat
    g_RenderStates.SetSamplerState(0, kSS_MagFilter, 0);
    g_RenderStates.Flush();
    Graphics::SetTexture(0, t);
    // The texture object remembers the wrap and filter values last sent to GL; later calls compare
    // against these fields to find what changed.
    EXPECT_EQ(t->wrapU, GL_REPEAT);
    EXPECT_EQ(t->magFilter, GL_NEAREST);
    GLRecorder gl;
    Graphics::ApplySamplerStates();
    EXPECT_EQ(gl.Count("TexParameteri"), 0);
    g_RenderStates.SetSamplerState(0, kSS_MagFilter, 1);
    g_RenderStates.Flush();
    Graphics::ApplySamplerStates();
    // The recorder is not cleared in this test, so the counts add up: this is the first call, the
    // wrap change below makes it two, and the repeated bind after that must leave it at two.
    EXPECT_EQ(gl.Count("TexParameteri"), 1) << gl.Text();
    EXPECT_EQ(gl.Count("TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR}), 1);
    // Binding the texture already bound sends what changed since (the next
    // batch of the same texture), and nothing more the time after.
    g_RenderStates.SetSamplerState(0, kSS_AddressU, 1);
    g_RenderStates.Flush();
    Graphics::SetTexture(0, t);
    EXPECT_EQ(gl.Count("BindTexture"), 0) << gl.Text();
    EXPECT_EQ(gl.Count("TexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE}), 1) << gl.Text();
    Graphics::SetTexture(0, t);
    EXPECT_EQ(gl.Count("TexParameteri"), 2) << gl.Text();
    // A mip mode it cannot serve binds it anew, with its mip levels.
    g_RenderStates.SetSamplerState(0, kSS_MipEnable, 1);
    g_RenderStates.Flush();
    Graphics::SetTexture(0, t);
    EXPECT_TRUE(t->flags & kTexHasMips);
    g_RenderStates.SetSamplerState(0, kSS_MipEnable, 2);
    g_RenderStates.Flush();
    Graphics::FreeTexture(t);
}

// A texture object made from a compressed file, as a page is.
TextureObject* CompressedObject(const char* fixture) {
    const std::vector<uint8_t> bytes = ImageFixture(fixture);
    // The vector dies on return but the upload comes later, so the texture is given a block of its
    // own.
    auto* copy = static_cast<uint8_t*>(MEM_ALLOC(bytes.size()));
    memcpy(copy, bytes.data(), bytes.size());
    TextureObject* t = Graphics::CreateTextureFromData(copy, int32_t(bytes.size()), nullptr, kFormatRGBA8, 0);
    Graphics::ReadTextureHeader(t);
    return t;
}

// ASTC goes up as blocks (one level, read back by decoding its source) where
// the device samples it, and decoded where it does not; PVRTC blocks the
// device refuses are decoded as well. Either way the texture reads back as
// astcenc's (or the format's) decode.
TEST_F(TextureTest, CompressedPagesGoUpAsBlocksOnlyWhereTheDeviceTakesThem) {
    if (!GR_Caps().astcLdr) GTEST_SKIP() << "the device has no ASTC";
    const struct {
        const char* file;
        const char* expected;
        bool deviceFormat;  // the capability the test leaves set
        // compressedCalls counts attempts, not successes. The refused PVRTC row expects 1 and 1:
        // the block upload is tried, then the decoded level 0 goes up.
        int compressedCalls, levelZeroUploads;
        uint32_t glFormat;
    } cases[] = {{"astc_4x4.astc", "astc_4x4.rgba", true, 1, 0, 0x93B0},
                 {"astc_6x6.astc", "astc_6x6.rgba", true, 1, 0, 0x93B4},
                 {"astc_4x4.astc", "astc_4x4.rgba", false, 0, 1, 0},
                 // llvmpipe has no PVRTC: claimed anyway, the blocks are refused and decoded.
                 {"pvrtc_gradient.pvr", "pvrtc_gradient.rgba", true, 1, 1, 0x8C02},
                 {"pvrtc_gradient.pvr", "pvrtc_gradient.rgba", false, 0, 1, 0}};
    const GraphicsCapabilities saved = g_Graphics.caps;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.deviceFormat ? " with" : " without") + " the device's format");
        // The file name's first letter picks which capability the case overrides, astcLdr or
        // pvrtc.
        const bool astc = c.file[0] == 'a';
        (astc ? g_Graphics.caps.astcLdr : g_Graphics.caps.pvrtc) = c.deviceFormat;
        TextureObject* t = CompressedObject(c.file);
        // Asks for mip maps so that the blocks case shows a single level being accepted in spite
        // of the wish.
        t->flags |= kTexWantsMips;
        GLRecorder gl;
        ASSERT_TRUE(Graphics::UploadTexture(t, 1, 2));
        EXPECT_EQ(gl.Count("CompressedTexImage2D"), c.compressedCalls) << gl.Text();
        if (c.compressedCalls) {
            // The third argument of glCompressedTexImage2D is the internal format; the recorder
            // keeps arguments as doubles.
            EXPECT_EQ(gl.Of("CompressedTexImage2D")[0].args[2], double(c.glFormat));
        }
        EXPECT_EQ(gl.Count("TexImage2D", {GL_TEXTURE_2D, 0}), c.levelZeroUploads) << gl.Text();
        // True only when the blocks were taken. For the refused PVRTC row it is 1 && !1, so
        // kTexCompressed must be clear there.
        const bool blocks = c.compressedCalls && !c.levelZeroUploads;
        EXPECT_EQ((t->flags & kTexCompressed) != 0, blocks);
        // Blocks have their one level: wanting mip maps uploads nothing again.
        if (blocks) {
            EXPECT_TRUE(Texture_UsableWithMipMode(t, 2));
        }
        const std::vector<uint8_t> expected = ImageFixture(c.expected);
        // Checked first because memcmp below reads expected.size() bytes from the read-back.
        ASSERT_EQ(expected.size(), size_t(t->width) * t->height * 4);
        Pixels read(GR_Texture_ReadPixels(t, 0, 0, t->width, t->height));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(memcmp(read.get(), expected.data(), expected.size()), 0);
        Graphics::FreeTexture(t);
        // Restored each round, because the next case may override the other capability.
        g_Graphics.caps = saved;
    }
}

}  // namespace
