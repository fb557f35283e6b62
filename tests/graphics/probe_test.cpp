// The capability probe: version parse, extension matching and the flags it
// derives from what the driver says (recorder answers the strings).
#include <gtest/gtest.h>

#include "graphics/graphics_backend.h"
#include "stub_graphics.h"
#include "support/capture_console.h"

namespace {

// Checks how the driver's version, extension, GLSL and renderer strings turn into capability
// flags. The first two tests hand plain strings straight to the parser and the matcher. The rest
// go through the fixture: Probe stores the strings that GL will answer, runs the probe, and the
// test reads GR_Caps, the format answers or the console text. The strings have to be in place
// before the probe runs, because the flags are worked out in that call.
TEST(CapabilityProbe, VersionParse) {
    const struct {
        const char* text;
        bool detected;
        int32_t major, minor;
    } rows[] = {
        {"OpenGL ES 3.0 SomeRenderer build 77.14", true, 3, 0},  // later numbers are not read
        {"OpenGL ES 3.2 Mesa 22.3.6", true, 3, 2},
        {"OpenGL ES-CM 1.1", true, 1, 1},
        {"version 2", false, 1, 0},            // one number only: the substring table has no match
        {"OpenGL ES 2.0", true, 2, 0},
        {"", false, 1, 0},
    };
    for (const auto& r : rows) {
        // The outputs start at 1.0, the same pair the undetected rows expect, so after a failed
        // parse the caller still holds 1.0.
        int32_t major = 1, minor = 0;
        EXPECT_EQ(GR_ParseGLVersion(r.text, &major, &minor), r.detected) << r.text;
        EXPECT_EQ(major, r.major) << r.text;
        EXPECT_EQ(minor, r.minor) << r.text;
    }
}

TEST(CapabilityProbe, AnExtensionCountsOnlyAsAWholeName) {
    EXPECT_FALSE(GR_HasExtension("GL_OES_depth24_x GL_OES_rgb8", "GL_OES_depth24"));
    EXPECT_FALSE(GR_HasExtension("GL_OES_depth24x", "GL_OES_depth24"));
    // The first hit is only the start of GL_OES_depth24_x; the search has to go on past it to the
    // whole name behind.
    EXPECT_TRUE(GR_HasExtension("GL_OES_depth24_x GL_OES_depth24 GL_X", "GL_OES_depth24"));
    EXPECT_TRUE(GR_HasExtension("GL_A GL_OES_depth24", "GL_OES_depth24"));
    EXPECT_FALSE(GR_HasExtension("", "GL_OES_depth24"));
}

class ProbeTest : public StubGraphicsTest {
protected:
    // GL_RENDERER is left to the caller, who sets it before calling, as the software rasteriser
    // test does. A null glsl makes GL answer with no GLSL version.
    void Probe(const char* version, const char* extensions, const char* glsl = "OpenGL ES GLSL ES 3.00") {
        gl().SetString(GL_VERSION, version);
        gl().SetString(GL_VENDOR, "Test vendor");
        gl().SetString(GL_SHADING_LANGUAGE_VERSION, glsl);
        gl().SetString(GL_EXTENSIONS, extensions);
        GR_D3D_ProbeCapabilities();
    }
    CaptureConsole m_console;
};

TEST_F(ProbeTest, VersionThreeSetsTheESThreeFlagsAndLeavesFloatsToTheirExtensions) {
    Probe("OpenGL ES 3.0 SomeRenderer build 77.14", "GL_OES_depth24_x GL_EXT_color_buffer_half_float");
    const GraphicsCapabilities& c = GR_Caps();
    EXPECT_EQ(c.major, 3);
    EXPECT_EQ(c.minor, 0);
    // rg8 is on without GL_EXT_texture_rg in the list, since version 3 is enough for it; the
    // version 2 test names that extension.
    EXPECT_TRUE(c.rg8 && c.es3Formats && c.nonPowerOfTwo && c.separateStencil8);
    EXPECT_TRUE(c.halfFloat4 && c.halfFloat12);
    EXPECT_FALSE(c.float4 || c.float12);
    EXPECT_FALSE(c.depth24);
    EXPECT_TRUE(m_console.Contains("OpenGL version - detected 3.0\n"));
    EXPECT_FALSE(m_console.Contains("24bit depth supported"));
    EXPECT_TRUE(GR_D3D_IsFormatSupported(9) && GR_D3D_IsFormatSupported(14) && GR_D3D_IsFormatSupported(12));
    // Format 10 is refused here and accepted in the version 2 test, where the float extensions are
    // listed.
    EXPECT_FALSE(GR_D3D_IsFormatSupported(10) || GR_D3D_IsFormatSupported(15) || GR_D3D_IsFormatSupported(7));
}

TEST_F(ProbeTest, VersionTwoNeedsExtensionsForEveryExtraFormat) {
    Probe("OpenGL ES 2.0", "GL_OES_depth24 GL_EXT_texture_rg GL_EXT_color_buffer_float GL_OES_texture_float "
                           "GL_OES_texture_float_linear GL_EXT_float_blend",
          nullptr);
    const GraphicsCapabilities& c = GR_Caps();
    EXPECT_EQ(c.major, 2);
    EXPECT_EQ(c.glslVersion, "0");
    EXPECT_TRUE(m_console.Contains("Error finding GLSL version, using 0\n"));
    EXPECT_TRUE(c.depth24 && c.rg8 && c.float4 && c.float12);
    EXPECT_FALSE(c.es3Formats || c.halfFloat4);
    EXPECT_TRUE(GR_D3D_IsFormatSupported(10) && GR_D3D_IsFormatSupported(13));
}

TEST_F(ProbeTest, AnUndetectableVersionFallsBackToTheNamesItKnows) {
    Probe("OpenGL ES-CM", "");
    EXPECT_TRUE(m_console.Contains("OpenGL version - could not detect\n"));
    EXPECT_EQ(GR_Caps().major, 1);
    EXPECT_FALSE(GR_Caps().nonPowerOfTwo);
    EXPECT_TRUE(GR_D3D_IsFormatSupported(6) && GR_D3D_IsFormatSupported(11));
}

// The renderer's name tells whether it draws on the processor (the window
// copy then turns rows over in memory instead of blitting them flipped).
TEST_F(ProbeTest, TheRendererNameTellsASoftwareRasteriser) {
    const struct {
        const char* renderer;
        bool software;
    } rows[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mali-G78", false},
        {nullptr, false},
    };
    // The software names come first, so the last two rows also show that a new probe turns the
    // flag off again; a missing name counts as not software.
    for (const auto& r : rows) {
        gl().SetString(GL_RENDERER, r.renderer);
        Probe("OpenGL ES 3.2", "");
        EXPECT_EQ(GR_Caps().softwareRasteriser, r.software) << (r.renderer ? r.renderer : "no name");
    }
}

}  // namespace
