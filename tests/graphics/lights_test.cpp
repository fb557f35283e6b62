// The light table: definitions, counts and the uniform entries of lit programs.
#include <gtest/gtest.h>

#include "graphics/lights.h"
#include "stub_graphics.h"

namespace {

// Lights are defined and enabled through the GR_Light calls, and the results are read straight
// from the shared g_Lights table or from a filled LightUniforms. Defining writes a slot, while
// enabling updates the mask and recounts the kinds, so a definition has to be followed by an
// enable before the counts reflect it. The light count is then rounded to an entry count, which
// sizes both the filled uniforms and the upload. The table is global, so TearDown resets it
// between tests.
class LightsTest : public StubGraphicsTest {
protected:
    void TearDown() override {
        GR_Light_Reset();
        StubGraphicsTest::TearDown();
    }
};

TEST_F(LightsTest, DefinitionsKeepRangeAboveZeroAndWrapTheIndex) {
    GR_Light_DefinePoint(2, 0x0000FF, 1, 2, 3, 0);
    // A range of 0 or below is raised to 0.001, which keeps it usable as a divisor.
    EXPECT_FLOAT_EQ(g_Lights.range[2], 0.001f);
    GR_Light_DefinePoint(2, 0x0000FF, 1, 2, 3, -5);
    EXPECT_FLOAT_EQ(g_Lights.range[2], 0.001f);
    EXPECT_FLOAT_EQ(g_Lights.position[2][3], 1.0f);
    EXPECT_FLOAT_EQ(g_Lights.colour[2][0], 1.0f);
    EXPECT_FLOAT_EQ(g_Lights.colour[2][2], 0.0f);

    GR_Light_DefineDirection(9, 0xFF00FF00, 0, 0, 1);  // index 9 is light 1; alpha ignored
    EXPECT_EQ(g_Lights.kind[1], 0);
    EXPECT_FLOAT_EQ(g_Lights.range[1], 1000000.0f);
    EXPECT_FLOAT_EQ(g_Lights.colour[1][1], 1.0f);
    EXPECT_FLOAT_EQ(g_Lights.colour[1][3], 1.0f);
    GR_Light_Enable(9, true);
    // Index 9 wraps to 9 - 8 = 1, and bit 1 of the mask has the value 2.
    EXPECT_EQ(g_Lights.enabledMask, 2);
}

TEST_F(LightsTest, ThreeDirectionalAndOnePointGiveCountThreeAndFourEntries) {
    for (int i = 0; i < 3; ++i) GR_Light_DefineDirection(i, 0x808080, 0, 0, 1);
    GR_Light_DefinePoint(5, 0xFFFFFF, 10, 20, 30, 100);
    for (int i : {0, 1, 2, 5}) GR_Light_Enable(i, true);
    EXPECT_EQ(g_Lights.directionalCount, 3);
    EXPECT_EQ(g_Lights.pointCount, 1);
    // The count is 3, the larger of the two kinds, and not the total of 4. Rounding it up then
    // gives four entries.
    EXPECT_EQ(g_Lights.lightCount, 3);
    const int32_t n = GR_Light_UniformEntries(g_Lights.lightCount);
    EXPECT_EQ(n, 4);
    LightUniforms u;
    GR_Light_FillUniforms(n, &u);
    // Light 5 is the sole point light and lands in entry 0, so the uniform arrays are packed and
    // do not follow the light indices.
    EXPECT_FLOAT_EQ(u.pointLights[0][3], 100.0f);
    EXPECT_FLOAT_EQ(u.dirLights[2][2], 1.0f);
    EXPECT_FLOAT_EQ(u.dirLights[2][3], 1000000.0f);
    // Directional entry 3 has no light behind it: its colour is zero, but its direction still has
    // a y of 1.
    for (int i : {3}) {
        EXPECT_FLOAT_EQ(u.dirColours[i][0] + u.dirColours[i][3], 0.0f);
        EXPECT_FLOAT_EQ(u.dirLights[i][1], 1.0f);
    }
    // Unused point entries have a zero colour and a range of 1.
    for (int i : {1, 2, 3}) {
        EXPECT_FLOAT_EQ(u.pointColours[i][3], 0.0f);
        EXPECT_FLOAT_EQ(u.pointLights[i][3], 1.0f);
    }
}

TEST_F(LightsTest, TheEntryCountIsOneTwoFourOrEight) {
    const int32_t expected[] = {1, 1, 2, 4, 4, 8, 8, 8, 8};
    for (int count = 0; count <= 8; ++count) EXPECT_EQ(GR_Light_UniformEntries(count), expected[count]) << count;
}

TEST_F(LightsTest, KindChangesCountOnlyAtTheNextEnable) {
    GR_Light_DefineDirection(0, 0xFFFFFF, 0, 0, 1);
    GR_Light_Enable(0, true);
    GR_Light_DefinePoint(0, 0xFFFFFF, 0, 0, 0, 10);
    EXPECT_EQ(g_Lights.directionalCount, 1);
    // Light 3 was not enabled, yet this call still recounts the table and finds that light 0 is
    // now a point light.
    GR_Light_Enable(3, false);
    EXPECT_EQ(g_Lights.directionalCount, 0);
    EXPECT_EQ(g_Lights.pointCount, 1);
}

TEST_F(LightsTest, NoLightGivesOneZeroEntryOfEachKindAndUploadSkipsMissingUniforms) {
    GR_Light_SetAmbient(0x000080);
    gl().SetUniformLocation("u_LightEnv.ambientcol", 3);
    gl().SetUniformLocation("u_LightEnv.m_pointLights_posrange", 9);
    GR_Batch_UploadLightUniforms(42, GR_Light_UniformEntries(g_Lights.lightCount));
    // Five names are looked up in program 42, but just the two given a location above lead to an
    // upload.
    EXPECT_EQ(gl().Count("GetUniformLocation", {42}), 5);
    std::vector<GLCall> uploads = gl().Of("Uniform4fv");
    ASSERT_EQ(uploads.size(), 2u) << gl().Text();
    EXPECT_EQ(uploads[0].args[0], 3);
    EXPECT_EQ(uploads[0].args[1], 1);
    EXPECT_EQ(uploads[1].args[0], 9);
    EXPECT_EQ(uploads[1].args[1], 1);
    LightUniforms u;
    GR_Light_FillUniforms(1, &u);
    EXPECT_FLOAT_EQ(u.ambient[0], 128 / 255.0f);  // red in the low byte
    EXPECT_FLOAT_EQ(u.ambient[2], 0.0f);
    EXPECT_FLOAT_EQ(u.dirLights[0][1], 1.0f);
    EXPECT_FLOAT_EQ(u.pointColours[0][0], 0.0f);
}

}  // namespace
