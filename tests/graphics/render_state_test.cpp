// The render-state manager through the GL calls it makes (recorder, no device).
#include <gtest/gtest.h>

#include "data/buffer.h"
#include "graphics/render_states.h"
#include "stub_graphics.h"
#include "support/capture_console.h"

namespace {

// Drives the global render-state manager and reads back the GL calls that come out. A state is
// dirty while its wanted value differs from the applied one, and Flush issues the calls for the
// dirty states, so several tests set, flush and then look at the recorder. The manager outlives a
// single test, which is why the fixture flushes it before each one. Other tests need no GL calls:
// they check the code tables, the save and restore stack, the blend presets and the written form
// of the states.
class RenderStateTest : public StubGraphicsTest {
protected:
    void SetUp() override {
        StubGraphicsTest::SetUp();
        g_RenderStates.Flush();  // everything applied once
        // Drops the calls of that first flush, so the counts in a test start from zero.
        gl().Clear();
    }
};

TEST_F(RenderStateTest, AStateSetAndSetBackIssuesNoGLCall) {
    g_RenderStates.SetRenderState(kRS_BlendEnable, 0);
    EXPECT_TRUE(g_RenderStates.AnyDirty());
    // Dirty is judged against the applied value, which is 1 after the set-up flush, and not
    // against the last value set; going 1, 0, 1 therefore leaves nothing to do.
    g_RenderStates.SetRenderState(kRS_BlendEnable, 1);
    EXPECT_FALSE(g_RenderStates.AnyDirty());
    g_RenderStates.Flush();
    EXPECT_TRUE(gl().Calls().empty()) << gl().Text();

    g_RenderStates.SetRenderState(kRS_BlendEnable, 0);
    g_RenderStates.Flush();
    EXPECT_EQ(gl().Count("Disable", {GL_BLEND}), 1);
    g_RenderStates.Flush();  // nothing new
    EXPECT_EQ(gl().Calls().size(), 1u);
}

TEST_F(RenderStateTest, SamplerSetBackClearsOnlyItsOwnBit) {
    // Float sampler states are kept as integers holding the float's bits, so the plain 0 set for
    // the bias below means 0.0.
    g_RenderStates.SetSamplerState(0, kSS_MinMip, RenderState_FloatBits(2.0f));
    g_RenderStates.SetSamplerState(3, kSS_MipBias, RenderState_FloatBits(1.5f));
    g_RenderStates.SetSamplerState(3, kSS_MipBias, 0);  // back to the applied value
    const uint32_t stamp = GR_D3D_SamplerStamp();
    g_RenderStates.Flush();
    EXPECT_EQ(GR_D3D_SamplerStamp(), stamp + 1);  // one sampler applied: (0, 5)
    EXPECT_EQ(GR_D3D_AppliedSampler(0, kSS_MinMip), RenderState_FloatBits(2.0f));
    EXPECT_EQ(g_RenderStates.GetAppliedSamplerState(3, kSS_MipBias), 0);
}

TEST_F(RenderStateTest, BlendCodesNineAndTenDifferForColourAndAlpha) {
    g_RenderStates.SetRenderState(kRS_SrcBlend, 9);
    g_RenderStates.SetRenderState(kRS_DestBlend, 10);
    g_RenderStates.SetRenderState(kRS_SrcBlendAlpha, 9);
    g_RenderStates.SetRenderState(kRS_DestBlendAlpha, 10);
    g_RenderStates.Flush();
    std::vector<GLCall> calls = gl().Of("BlendFuncSeparate");
    ASSERT_FALSE(calls.empty());
    // The order is source colour, destination colour, source alpha, destination alpha: code 9
    // becomes GL_DST_COLOR in the first place and GL_DST_ALPHA in the third.
    EXPECT_EQ(calls.back().args,
              (std::vector<double>{GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA}));
}

TEST_F(RenderStateTest, ValueCodeTables) {
    // Codes 0 and 12 show the fallbacks GL_ZERO, GL_ALWAYS and GL_KEEP. Code 11 is still a blend
    // factor but gets the same compare and stencil answers as those two.
    const struct {
        int32_t code;
        GLenum colour, alpha, compare, stencil;
    } rows[] = {
        {1, GL_ZERO, GL_ZERO, GL_NEVER, GL_KEEP},
        {3, GL_SRC_COLOR, GL_SRC_ALPHA, GL_EQUAL, GL_REPLACE},
        {4, GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_LEQUAL, GL_INCR},
        {5, GL_SRC_ALPHA, GL_SRC_ALPHA, GL_GREATER, GL_DECR},
        {7, GL_DST_ALPHA, GL_DST_ALPHA, GL_GEQUAL, GL_INCR},  // stencil 7 repeats 4
        {8, GL_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ALWAYS, GL_DECR},  // and 8 repeats 5
        {11, GL_SRC_ALPHA_SATURATE, GL_SRC_ALPHA_SATURATE, GL_ALWAYS, GL_KEEP},
        {0, GL_ZERO, GL_ZERO, GL_ALWAYS, GL_KEEP},
        {12, GL_ZERO, GL_ZERO, GL_ALWAYS, GL_KEEP},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(RenderState_BlendFactor(r.code), r.colour) << r.code;
        EXPECT_EQ(RenderState_AlphaBlendFactor(r.code), r.alpha) << r.code;
        EXPECT_EQ(RenderState_CompareFunc(r.code), r.compare) << r.code;
        EXPECT_EQ(RenderState_StencilOp(r.code), r.stencil) << r.code;
    }
}

TEST_F(RenderStateTest, StencilCodesSevenAndEightIssueTheOpsOfFourAndFive) {
    auto opsFor = [this](int32_t fail, int32_t pass) {
        gl().Clear();
        g_RenderStates.SetRenderState(kRS_StencilFail, fail);
        g_RenderStates.SetRenderState(kRS_StencilPass, pass);
        g_RenderStates.Flush();
        // The arguments are fail, depth fail and pass; the middle one stays GL_KEEP because it is
        // not set here. back() needs a StencilOp call to exist, so each use must change a state
        // from what was applied before.
        return gl().Of("StencilOp").back().args;
    };
    EXPECT_EQ(opsFor(7, 8), (std::vector<double>{GL_INCR, GL_KEEP, GL_DECR}));
    EXPECT_EQ(opsFor(4, 5), (std::vector<double>{GL_INCR, GL_KEEP, GL_DECR}));
}

TEST_F(RenderStateTest, CullWindingFollowsTheFlipSignAndANewProjection) {
    g_RenderStates.SetRenderState(kRS_CullMode, 1);
    g_RenderStates.Flush();
    EXPECT_EQ(gl().Of("FrontFace").back().args[0], GL_CCW);
    // A surface becomes the target and its projection is set: the same cull
    // mode culls the same triangles.
    gl().Clear();
    GR_SetSurfaceTarget(true);
    GR_D3D_SetView2D(0, 0, 64, 64, 0);
    // No Flush came in between, so this FrontFace call has to come from setting the projection.
    ASSERT_FALSE(gl().Of("FrontFace").empty()) << gl().Text();
    EXPECT_EQ(gl().Of("FrontFace").back().args[0], GL_CW);
    EXPECT_EQ(gl().Count("Enable", {GL_CULL_FACE}), 1);  // the projection set re-applied it

    g_RenderStates.SetRenderState(kRS_CullMode, 2);
    g_RenderStates.Flush();
    // Mode 2 is the reverse of mode 1, and the surface target reverses it once more, which gives
    // GL_CCW again.
    EXPECT_EQ(gl().Of("FrontFace").back().args[0], GL_CCW);
    g_RenderStates.SetRenderState(kRS_CullMode, 3);
    g_RenderStates.Flush();
    EXPECT_EQ(gl().Count("Disable", {GL_CULL_FACE}), 1);
}

TEST_F(RenderStateTest, IdsOutsideTheTableAreIgnored) {
    g_RenderStates.SetRenderState(36, 5);
    g_RenderStates.SetRenderState(-1, 5);
    g_RenderStates.SetSamplerState(8, 0, 5);
    g_RenderStates.SetSamplerState(0, 10, 5);
    EXPECT_FALSE(g_RenderStates.AnyDirty());
    EXPECT_EQ(g_RenderStates.GetRenderState(36), 0);
    EXPECT_EQ(g_RenderStates.GetSamplerState(8, 0), 0);
    EXPECT_EQ(g_RenderStates.GetAppliedSamplerState(0, 10), 0);
}

TEST_F(RenderStateTest, TheStackHoldsThirtyOnePushesAndReportsBothEnds) {
    CaptureConsole capture;
    for (int i = 0; i < 31; ++i) {
        // Push i stores the value i in entry i, so a restored entry can be recognised by its
        // number.
        g_RenderStates.SetRenderState(kRS_StencilRef, i);
        g_RenderStates.SaveStates();
    }
    EXPECT_EQ(g_RenderStates.StackTop(), 31);
    EXPECT_EQ(capture.Text().find("GPU state stack has run out of space"), std::string::npos);
    g_RenderStates.SetRenderState(kRS_StencilRef, 99);
    g_RenderStates.SaveStates();  // the 32nd push overwrites the last entry
    EXPECT_NE(capture.Text().find("GPU state stack has run out of space\n"), std::string::npos);
    EXPECT_EQ(g_RenderStates.StackTop(), 31);
    // With the top at 31 the entry below it is number 30, so the peek and the next restore both
    // give 30 and the 99 is not seen again.
    EXPECT_EQ(g_RenderStates.PeekPrevState(kRS_StencilRef), 30);

    g_RenderStates.RestoreStates(false);
    EXPECT_EQ(g_RenderStates.GetRenderState(kRS_StencilRef), 30);  // entry 30
    while (g_RenderStates.StackTop() > 0) g_RenderStates.RestoreStates(false);
    EXPECT_EQ(g_RenderStates.GetRenderState(kRS_StencilRef), 0);
    g_RenderStates.SetRenderState(kRS_StencilRef, 42);
    g_RenderStates.RestoreStates(false);  // below the bottom: entry 0 again
    EXPECT_NE(capture.Text().find("Attempting to drop below bottom of GPU state stack\n"), std::string::npos);
    EXPECT_EQ(g_RenderStates.GetRenderState(kRS_StencilRef), 0);
    // This peek on the empty stack answers 0 and prints the line looked for next, so the two
    // checks must keep their order.
    EXPECT_EQ(g_RenderStates.PeekPrevState(kRS_StencilRef), 0);
    EXPECT_NE(capture.Text().find("state stack is empty so nothing to read"), std::string::npos);
}

TEST_F(RenderStateTest, PresetsAndWrittenStates) {
    const struct {
        int preset, source, destination;
    } presets[] = {{0, 5, 6}, {1, 5, 2}, {2, 5, 4}, {3, 1, 4}, {7, 5, 6}};
    for (const auto& p : presets) {
        GR_D3D_SetBlendModePreset(p.preset);
        EXPECT_EQ(g_RenderStates.GetRenderState(kRS_SrcBlend), p.source) << p.preset;
        // The source is read from the colour pair and the destination from the alpha pair, so a
        // preset has to write both pairs to pass.
        EXPECT_EQ(g_RenderStates.GetRenderState(kRS_DestBlendAlpha), p.destination) << p.preset;
    }
    IBuffer buffer(16, BUFFER_GROW, 1);
    // 35 states of 4 bytes each make 140, so the 16-byte buffer has to grow on the way. State n
    // starts at byte (n - 1) * 4, which puts state 4 at byte 12, low byte first.
    EXPECT_EQ(g_RenderStates.WriteCurrentStates(&buffer), 35);
    EXPECT_EQ(buffer.m_Position, 140);
    EXPECT_EQ(buffer.m_pData[0], 0);  // render state 1: z test off
    EXPECT_EQ(buffer.m_pData[12], 1);  // render state 4: z write on
}

TEST_F(RenderStateTest, TextureInterpolationSetsEveryStage) {
    GR_D3D_SetTextureInterpolation(false);
    EXPECT_FALSE(GR_D3D_GetTextureInterpolation());
    // Stage 7 is the last one, so it shows that the setting reaches the end of the range.
    EXPECT_EQ(g_RenderStates.GetSamplerState(7, kSS_MinFilter), 0);
    GR_D3D_SetTextureInterpolation(true);
    EXPECT_TRUE(GR_D3D_GetTextureInterpolation());
    EXPECT_EQ(g_RenderStates.GetSamplerState(7, kSS_MagFilter), 1);
}

}  // namespace
