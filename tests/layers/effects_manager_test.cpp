// The effects manager's own rules: reading kind descriptions, the kinds made
// up from a name, the filter's time modulation and clock, and the ageing of
// the temporary-surface pool (on the headless GL device).
#include <gtest/gtest.h>

#include <string>

#include "draw/surfaces.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_table.h"
#include "layers/effects_manager.h"
#include "layers/filter_host.h"
#include "support/capture_console.h"
#include "support/graphics_device.h"
#include "value/gc_barrier.h"
#include "value/variable_names.h"

namespace {

// Returns the info whatever the outcome, so a test can look at what a failed or odd description
// left behind; the parser's verdict goes to ok when the caller passes one.
EffectInfo Parse(const std::string& json, bool* ok = nullptr) {
    EffectInfo info;
    const bool parsed = EffectsManager_ParseEffectInfo(&info, json.c_str());
    if (ok) *ok = parsed;
    return info;
}

TEST(EffectDescription, KindsAndImplementationsFollowTheType) {
    struct Case {
        const char* json;
        int32_t kind;
        const char* implementation;
    };
    // Only the type "effect" keeps the bare name as its implementation. A filter, an unknown type
    // and a missing type all get "_shader" appended, though the last two have no kind.
    const Case cases[] = {
        {R"({"name":"glow","type":"filter"})", kEffectKindFilter, "glow_shader"},
        {R"({"name":"wave","type":"effect"})", kEffectKindEffect, "wave"},
        {R"({"name":"odd","type":"other"})", kEffectKindNone, "odd_shader"},
        {R"({"name":"none"})", kEffectKindNone, "none_shader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const EffectInfo info = Parse(c.json);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.implementation, c.implementation);
    }
    // JSON that parses but is not an object counts as success, while text that does not parse is a
    // failure.
    bool ok = true;
    EXPECT_TRUE(Parse("[1, 2]", &ok).name.empty());
    EXPECT_TRUE(ok) << "a description that is not an object leaves the info empty";
    Parse("{ not json", &ok);
    EXPECT_FALSE(ok);
    EffectInfo info;
    // Called directly, since Parse takes a std::string and one cannot be built from a null
    // pointer.
    EXPECT_FALSE(EffectsManager_ParseEffectInfo(&info, nullptr));
}

TEST(EffectDescription, ParametersTakeTheirCountsDefaultsAndOptions) {
    // Has to exist before the parse, because the malformed entries are counted from what it
    // captures.
    CaptureConsole console;
    const EffectInfo info = Parse(R"({"name":"k","type":"filter","parameters":[
        {"name":"a","type":"float","elements":2,"defaults":[1,2,3],"min":[0],"max":[5,6],
         "convertValueToTimeModulated":1.5},
        {"name":"b","type":"int","elements":1,"default":7},
        {"name":"c","type":"bool","elements":1,"arraysize":3,"defaults":[true]},
        {"name":"s","type":"sampler","elements":1,"default":"spr_x","options":"filter|repeat|other"},
        {"name":"t","type":"sampler","elements":1,"default":"spr_y","min":[1],"options":"repeat"},
        {"name":"u","type":"matrix","elements":1,"default":3},
        5,
        {"name":"big","type":"float","elements":100000,"arraysize":100000},
        {"name":"neg","type":"float","elements":-1}
    ]})");
    // Nine entries go in and six come out: the bare 5, "big" and "neg" are dropped without failing
    // the rest. The assertion is fatal because the fixed indexes below rely on the size.
    ASSERT_EQ(info.parameters.size(), 6u);
    const EffectParameterInfo& a = info.parameters[0];
    EXPECT_EQ(a.count, 2);
    // Three defaults for two elements are cut to the count.
    EXPECT_EQ(a.defaults.numbers, (std::vector<double>{1, 2}));
    EXPECT_EQ(a.minimum.numbers, (std::vector<double>{0, 0})) << "zero-filled past what is given";
    EXPECT_EQ(a.maximum.numbers, (std::vector<double>{5, 6}));
    EXPECT_FLOAT_EQ(a.timeModulation, 1.5f);
    EXPECT_EQ(info.parameters[1].defaults.numbers, (std::vector<double>{7}));
    // The count is elements times arraysize, here 1 * 3. The single default given, true, is stored
    // as the number 1 and the other two places are filled with 0.
    EXPECT_EQ(info.parameters[2].count, 3);
    EXPECT_EQ(info.parameters[2].defaults.numbers, (std::vector<double>{1, 0, 0}));
    const EffectParameterInfo& s = info.parameters[3];
    EXPECT_EQ(s.type, kEffectParamSampler);
    EXPECT_EQ(s.defaults.texts, (std::vector<std::string>{"spr_x"}));
    // Options are split at "|", and a word that is not known, such as "other", is passed over.
    EXPECT_TRUE(s.repeat && s.filter);
    const EffectParameterInfo& t = info.parameters[4];
    EXPECT_TRUE(t.repeat && !t.filter);
    EXPECT_EQ(t.minimum.texts, (std::vector<std::string>{""})) << "limits are read for numbers only";
    // An unknown type does not make an entry malformed: "u" keeps its place in the list, only
    // without a type or a value.
    EXPECT_EQ(info.parameters[5].type, kEffectParamNone);
    EXPECT_FALSE(info.parameters[5].defaults.present) << "no value of an unknown type";
    // The number and the two parameters of impossible size are malformed.
    size_t logged = 0;
    for (size_t at = console.Text().find("Malformed parameter in filter/effect k"); at != std::string::npos;
         at = console.Text().find("Malformed parameter in filter/effect k", at + 1))
        ++logged;
    EXPECT_EQ(logged, 3u) << console.Text();
}

TEST(EffectDescription, KindsWithoutADescriptionAreMadeUpFromTheirName) {
    Variable_InitTables(0, 0, 0);
    // Starts from an empty table so that each lookup below has to make its kind up.
    EffectsManager_ClearKinds();
    struct Case {
        const char* name;
        int32_t kind;
        const char* implementation;
    };
    // A name starting with "effect_" or "_effect_" becomes an effect; any other name, even "plain"
    // with no prefix, becomes a filter.
    for (const Case& c : {Case{"_filter_glow", kEffectKindFilter, "_filter_glow_shader"},
                          Case{"effect_wave", kEffectKindEffect, "effect_wave"},
                          Case{"_effect_blur", kEffectKindEffect, "_effect_blur"},
                          Case{"plain", kEffectKindFilter, "plain_shader"}}) {
        const EffectInfo* info = EffectsManager_GetEffectInfo(c.name);
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_EQ(info->kind, c.kind) << c.name;
        EXPECT_EQ(info->implementation, c.implementation) << c.name;
        EXPECT_TRUE(info->parameters.empty());
        // Compares pointers, not contents: a second lookup must return the same object, not an
        // equal new one.
        EXPECT_EQ(EffectsManager_GetEffectInfo(c.name), info) << "kept under its name";
    }
    EffectsManager_ClearKinds();
}

TEST(FilterTime, ModulationMakesAPhaseOfTheClock) {
    struct Case {
        float value, modulation, seconds, expected;
    };
    // With modulation 1 the result is the fraction of value times seconds, keeping its sign: 0.5 *
    // 3.25 = 1.625 gives 0.625, and -0.5 gives -0.625. With modulation 0 or -1 the value comes
    // back unchanged, so 0.25 at 2 seconds stays 0.25 and does not become 0.5.
    for (const Case& c : {Case{0.5f, 1, 3.25f, 0.625f}, Case{-0.5f, 1, 3.25f, -0.625f}, Case{0.5f, 0, 3.25f, 0.5f},
                          Case{0, 1, 3.25f, 0}, Case{2, 1, 0.75f, 0.5f}, Case{0.25f, -1, 2, 0.25f}})
        EXPECT_FLOAT_EQ(FilterHost_TimeModulate(c.value, c.modulation, c.seconds), c.expected)
            << c.value << " " << c.modulation << " " << c.seconds;
}

// The time the fake clock reports, in microseconds; a test moves it by hand.
int64_t s_now = 0;
int64_t FakeClock() { return s_now; }

class EffectsDeviceTest : public GraphicsDeviceTest {
protected:
    void SetUp() override {
        GraphicsDeviceTest::SetUp();
        Variable_InitTables(0, 0, 0);
    }
    // Puts the clock back first, so no later test reads s_now, and leaves the base class for last,
    // so the pool, surfaces and textures are released before its own teardown.
    void TearDown() override {
        FilterHost_SetClock(nullptr);
        EffectsManager_Cleanup();
        GR_Surface_FreeAll();
        GR_Texture_FreeAll();
        GC_FreeAllObjects();
        GraphicsDeviceTest::TearDown();
    }
};

TEST_F(EffectsDeviceTest, AFiltersClockStartsAtItsFirstStep) {
    FilterHost_SetClock(FakeClock);
    ShaderRecord shader;
    EffectInfo info;
    info.name = "k";
    info.kind = kEffectKindFilter;
    FilterHost* host = FilterHost::Create(&shader, &info);
    // A start other than zero shows that the first step records the clock: elapsed time is 0
    // there, not 5000000.
    s_now = 5000000;
    host->Step();
    EXPECT_EQ(host->Elapsed(), 0);
    s_now += 3250000;
    host->Step();
    EXPECT_EQ(host->Elapsed(), 3250000);
    // Elapsed microseconds become the seconds that the modulation takes, here 3.25.
    const float seconds = float(host->Elapsed()) / 1e6f;
    EXPECT_FLOAT_EQ(FilterHost_TimeModulate(0.5f, 1, seconds), 0.625f);
    EXPECT_FLOAT_EQ(FilterHost_TimeModulate(-0.5f, 1, seconds), -0.625f);
}

TEST_F(EffectsDeviceTest, AReleasedPoolSurfaceLivesTwoStepPassesUnlessTakenAgain) {
    const int32_t first = EffectsManager_AcquireTempSurface(16, 8);
    ASSERT_GE(first, 0);
    EXPECT_NE(EffectsManager_AcquireTempSurface(16, 8), first) << "one in use is not handed out again";
    // Read before the release, as the surface's age is counted from this value.
    const int32_t c = EffectsManager_FrameCounter();
    EffectsManager_ReleaseTempSurface(first);  // released while the counter reads c
    EffectsManager_CallStepEvents(nullptr);    // sees c
    EffectsManager_CallStepEvents(nullptr);    // sees c + 1
    EXPECT_EQ(EffectsManager_FrameCounter(), c + 2);
    EXPECT_TRUE(GR_Surface_Exists(first));
    // The surface is now two counts old, c + 2 against c, and this pass frees it. The passes that
    // saw ages 0 and 1 left it alone.
    EffectsManager_CallStepEvents(nullptr);  // sees c + 2
    EXPECT_FALSE(GR_Surface_Exists(first));
    EXPECT_EQ(EffectsManager_TempSurfaceCount(), 1) << "the other is still in use";

    // Taken again in time, it stays; another size is a new surface.
    const int32_t kept = EffectsManager_AcquireTempSurface(4, 4);
    EffectsManager_ReleaseTempSurface(kept);
    // One pass only, so the released surface is still in the pool when the same size is asked for
    // again.
    EffectsManager_CallStepEvents(nullptr);
    EXPECT_EQ(EffectsManager_AcquireTempSurface(4, 4), kept);
    EXPECT_NE(EffectsManager_AcquireTempSurface(8, 4), kept);
    // Three passes would have freed it had its earlier release still counted; taking it again
    // cancelled that.
    for (int i = 0; i < 3; ++i) EffectsManager_CallStepEvents(nullptr);
    EXPECT_TRUE(GR_Surface_Exists(kept));

    // Capturing starts here, so the text searched holds only what the release of an id never
    // handed out prints.
    CaptureConsole console;
    EffectsManager_ReleaseTempSurface(12345);
    EXPECT_NE(console.Text().find("12345"), std::string::npos) << "a surface the pool does not lend is named";
}

}  // namespace
