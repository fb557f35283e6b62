// The speaker-layout override read through the mixer's configuration lookup:
// the angles it moves in the panning table, its two messages, the 255
// character limit, the sort by angle that follows it, and the configuration
// readers' defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "audio/mixer.h"

namespace {

std::string g_layout;
bool g_hasLayout = false;

const char* Lookup(const char*, const char* key) {
    return g_hasLayout && std::string(key) == "layout" ? g_layout.c_str() : nullptr;
}

class SpeakerLayout : public ::testing::Test {
protected:
    void TearDown() override {
        Mixer_SetConfigLookup(nullptr);
        g_hasLayout = false;
    }
    // A device of the format panned with `layout` as the configured value;
    // stdout of the panning goes to `printed`.
    std::unique_ptr<ALCdevice_pull> Pan(uint32_t format, const std::string& layout, std::string* printed = nullptr) {
        g_layout = layout;
        g_hasLayout = true;
        Mixer_SetConfigLookup(Lookup);
        auto device = std::make_unique<ALCdevice_pull>();
        device->format = format;
        testing::internal::CaptureStdout();
        Mixer_InitPanning(device.get());
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed) *printed = out;
        return device;
    }
};

constexpr uint32_t kStereo = 0x1103;
constexpr uint32_t kFiveOne = 0x120B;
// Directions of the table: pos 64 looks 45 degrees right, pos 448 45 left,
// pos 384 straight left (-90).
constexpr int kRight45 = 64, kLeft45 = 448, kLeft90 = 384;

TEST_F(SpeakerLayout, OverrideMovesTheStereoAnglesAndBadItemsKeepThem) {
    struct Case {
        const char* layout;
        float fr;  // front right's weight 45 degrees to the right
        const char* printed;
    };
    const float kDefault = std::sin(67.5f * 3.14159265f / 180.0f);  // fl -90, fr 90
    const Case cases[] = {
        {"", kDefault, ""},
        {"fl=-45, fr=45", 1.0f, ""},
        {"  front-left = -45 ,front-right=45  ", 1.0f, ""},
        {"xx=10", kDefault, "Unknown speaker for layout: \"xx\"\n"},
        {"xx=10, fl=-45,fr=45", 1.0f, "Unknown speaker for layout: \"xx\"\n"},
        {"fl=200", kDefault, "Invalid angle for speaker \"fl\": 200\n"},
        {"fr=-181,fl=-45,fr=45", 1.0f, "Invalid angle for speaker \"fr\": -181\n"},
        {"fl=,fr", kDefault, ""},
        {",,", kDefault, ""},
    };
    for (const Case& c : cases) {
        std::string printed;
        auto device = Pan(kStereo, c.layout, &printed);
        EXPECT_NEAR(device->panning[kRight45][kSpeakerFR], c.fr, 1e-5f) << c.layout;
        EXPECT_EQ(printed, c.printed) << c.layout;
    }
    // With fl at -45 the left diagonal is all front left.
    auto moved = Pan(kStereo, "fl=-45, fr=45");
    EXPECT_NEAR(moved->panning[kLeft45][kSpeakerFL], 1.0f, 1e-5f);
    EXPECT_NEAR(moved->panning[kLeft45][kSpeakerFR], 0.0f, 1e-5f);
}

TEST_F(SpeakerLayout, NoLookupAndEmptyValuePanAsTheDefault) {
    auto device = std::make_unique<ALCdevice_pull>();
    device->format = kFiveOne;
    Mixer_InitPanning(device.get());
    auto empty = Pan(kFiveOne, "");
    for (int pos = 0; pos < kPanningDirections; ++pos)
        for (int c = 0; c < kSpeakerSlots; ++c) ASSERT_EQ(device->panning[pos][c], empty->panning[pos][c]);
}

TEST_F(SpeakerLayout, OnlyTheFirst255CharactersAreRead) {
    // "fr=45" starts at character 251, so only "fr=4" is within the limit.
    std::string layout = "fl=-45," + std::string(244, ' ') + "fr=45";
    ASSERT_EQ(layout.find("fr=45"), 251u);
    layout += ", fc=10" + std::string(300 - layout.size() - 7, ' ');
    ASSERT_GE(layout.size(), 300u);
    auto cut = Pan(kStereo, layout);
    auto expected = Pan(kStereo, "fl=-45,fr=4");
    auto whole = Pan(kStereo, "fl=-45,fr=45");
    EXPECT_EQ(cut->panning[kRight45][kSpeakerFR], expected->panning[kRight45][kSpeakerFR]);
    EXPECT_EQ(cut->panning[kRight45][kSpeakerFL], expected->panning[kRight45][kSpeakerFL]);
    EXPECT_NE(cut->panning[kRight45][kSpeakerFR], whole->panning[kRight45][kSpeakerFR]);
}

TEST_F(SpeakerLayout, RingIsSortedByAngleAfterTheOverride) {
    // Front left moved behind back left: straight left now pans between back
    // left (-110) and front centre (0), and front left gets nothing there.
    auto device = Pan(kFiveOne, "fl=-120");
    const float* left = device->panning[kLeft90];
    EXPECT_EQ(left[kSpeakerFL], 0.0f);
    EXPECT_GT(left[kSpeakerBL], 0.0f);
    EXPECT_GT(left[kSpeakerFC], 0.0f);
    auto unmoved = Pan(kFiveOne, "");
    EXPECT_GT(unmoved->panning[kLeft90][kSpeakerFL], 0.0f);
    EXPECT_EQ(unmoved->panning[kLeft90][kSpeakerFC], 0.0f);
    // The output order of 5.1 stays the device's own.
    const uint32_t order[] = {kSpeakerFL, kSpeakerFR, kSpeakerFC, kSpeakerLFE, kSpeakerBL, kSpeakerBR};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(device->speakerOrder[i], order[i]);
}

TEST_F(SpeakerLayout, ConfigReadersGiveDefaultsWithoutAValue) {
    EXPECT_STREQ(Mixer_ConfigString("layout", "layout", "none"), "none");
    EXPECT_TRUE(Mixer_ConfigBool("layout", "layout", true));
    Mixer_SetConfigLookup(Lookup);
    g_hasLayout = true;
    const struct {
        const char* value;
        bool expected;
    } cases[] = {{"1", true}, {"TRUE", true}, {"yes", true}, {"On", true}, {"0", false}, {"off", false}};
    for (const auto& c : cases) {
        g_layout = c.value;
        EXPECT_EQ(Mixer_ConfigBool("layout", "layout", !c.expected), c.expected) << c.value;
        EXPECT_EQ(std::string(Mixer_ConfigString("layout", "layout", "")), c.value);
    }
    EXPECT_FALSE(Mixer_ConfigBool("layout", "other", false));
}

}  // namespace
