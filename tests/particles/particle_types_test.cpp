// The particle-type table and its setters: slot reuse, clearing, the alpha
// and colour setters, the range draws' use of the generator, and the birth
// colours of the RGB and HSV modes (HSV against Python's colorsys,
// tools/make_particle_colour_fixture.py).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/colours.h"
#include "core/random.h"
#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "support/test_env.h"

namespace {

// Exercises one shared table of particle types through integer indices: setters take an index, and
// ParticleType_Get gives the record whose fields are read back. Teardown empties the table, so a
// test's first type gets index 0. Tests of random draws save the generator state, make the call,
// then rewind and repeat the draws by hand with Random_Real(1), which pins down both the formula
// and the number of values used. Colours hold red in the lowest byte, then green, then blue.
class ParticleTypes : public ::testing::Test {
protected:
    void TearDown() override { ParticleSystem_FreeAll(); }
};

// The generator moved since `before`.
bool Drew(const RandomState& before) {
    RandomState now;
    Random_SaveState(&now);
    // Compares whole saved states, not a drawn value, so a draw whose result was thrown away still
    // shows.
    return memcmp(&before, &now, sizeof(now)) != 0;
}

TEST_F(ParticleTypes, DestroyedSlotsAreReusedLowestFirst) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ParticleType_Create(), i);
    ParticleType_Destroy(2);
    ParticleType_Destroy(4);
    EXPECT_FALSE(ParticleType_Exists(2));
    EXPECT_EQ(ParticleType_TableSize(), 5);
    int32_t highest = 0, slots = 0;
    // Slots 0, 1 and 3 are left: three live, the highest 3, in a table that keeps its five slots.
    // Creation then fills 2 and 4, and appends 5 only when no gap remains.
    EXPECT_EQ(ParticleType_DebugCount(&highest, &slots), 3);
    EXPECT_EQ(highest, 3);
    EXPECT_EQ(slots, 5);
    EXPECT_EQ(ParticleType_Create(), 2);
    EXPECT_EQ(ParticleType_Create(), 4);
    EXPECT_EQ(ParticleType_Create(), 5);
    EXPECT_FALSE(ParticleType_Exists(-1));
    EXPECT_FALSE(ParticleType_Exists(6));
}

TEST_F(ParticleTypes, ClearKeepsTheLastColourParametersAndTheBlend) {
    const int32_t t = ParticleType_Create();
    ParticleType_SetColourRGB(t, 1, 2, 3, 4, 5, 6);
    ParticleType_SetBlend(t, true);
    ParticleType_SetLife(t, 5, 9);
    ParticleType_SetSprite(t, 3, false, true, true);
    ParticleType_Clear(t);
    // RGB mode had stored its six arguments in colour[0] to colour[5]. Clear returns to one-colour
    // mode with white at the front, yet entries 3 and 5 still hold 4 and 6.
    const ParticleType& type = *ParticleType_Get(t);
    EXPECT_EQ(type.colourMode, kParticleColourOne);
    EXPECT_EQ(type.colour[0], 0xFFFFFFu);
    EXPECT_EQ(type.colour[2], 0xFFFFFFu);
    EXPECT_EQ(type.colour[3], 4u);
    EXPECT_EQ(type.colour[5], 6u);
    EXPECT_TRUE(type.additive);
    EXPECT_EQ(type.lifeMin, 100);
    EXPECT_EQ(type.sprite, -1);
    EXPECT_TRUE(type.animate);
    // A new type starts from nothing there.
    const ParticleType& fresh = *ParticleType_Get(ParticleType_Create());
    // The first type still occupies its slot, so this one sits in another and must not inherit
    // what Clear left there.
    EXPECT_EQ(fresh.colour[3], 0u);
    EXPECT_FALSE(fresh.additive);
    EXPECT_EQ(fresh.gravityDirection, 270);
}

TEST_F(ParticleTypes, SettersWriteTheirFieldsAndIgnoreBadIndices) {
    const int32_t t = ParticleType_Create();
    ParticleType_SetAlpha2(t, 1, 0);
    const ParticleType& type = *ParticleType_Get(t);
    EXPECT_EQ(type.alpha1, 1);
    // The middle alpha is not passed in; it is the mean of the two ends, (1 + 0) / 2 = 0.5.
    EXPECT_EQ(type.alpha2, 0.5f);
    EXPECT_EQ(type.alpha3, 0);
    ParticleType_SetShape(t, 7);
    ParticleType_SetSprite(t, 2, true, false, false);
    EXPECT_EQ(type.shape, 7) << "a sprite leaves the shape as it was";
    EXPECT_EQ(type.sprite, 2);
    ParticleType_SetShape(t, 9);
    EXPECT_EQ(type.sprite, -1) << "a shape switches the sprite off";
    ParticleType_SetSizeY(t, 2, 3, 0.5f, 1);
    EXPECT_EQ(type.sizeXMin, 1);
    EXPECT_EQ(type.sizeYMax, 3);
    ParticleType_SetColour3(t, 10, 20, 30);
    ParticleType_SetColour1(t, 40);
    EXPECT_EQ(type.colourMode, kParticleColourOne);
    EXPECT_EQ(type.colour[1], 20u) << "unused parameters stay";
    ParticleType_SetStep(t, 3, 8);
    EXPECT_EQ(type.stepNumber, 3);
    EXPECT_EQ(type.stepType, 8);

    ParticleType_Destroy(t);
    // One index just freed, one below the table and one past its end: the calls must neither write
    // nor bring a slot into being.
    for (int32_t bad : {t, -1, 99}) {
        ParticleType_SetLife(bad, 1, 2);
        ParticleType_Clear(bad);
        ParticleType_SetAlpha1(bad, 0);
        EXPECT_FALSE(ParticleType_Exists(bad));
    }
}

// A closed or reversed range returns min and leaves the generator alone, so 5..2 gives 5. An open
// one gives min + r * (max - min): with r = 0.25, -3..-1 gives -2.5. An extra draw would shift the
// random values that follow.
TEST_F(ParticleTypes, ARangeDrawsOnceAndOnlyWhenMaxExceedsMin) {
    struct Case {
        double min, max;
        bool draws;
    } cases[] = {{1, 1, false}, {5, 2, false}, {0, 10, true}, {-3, -1, true}};
    for (const Case& c : cases) {
        Random_Seed(77);
        RandomState before;
        Random_SaveState(&before);
        const double v = Particle_DrawRange(c.min, c.max);
        EXPECT_EQ(Drew(before), c.draws) << c.min << ".." << c.max;
        if (!c.draws) {
            EXPECT_EQ(v, c.min);
            continue;
        }
        Random_RestoreState(&before);
        const double r = Random_Real(1);
        EXPECT_EQ(v, c.min + r * (c.max - c.min));
        // Exactly one value taken: the next ones match.
        Random_RestoreState(&before);
        Random_Real(1);
        const uint32_t next = Random_Next();
        Random_RestoreState(&before);
        Particle_DrawRange(c.min, c.max);
        EXPECT_EQ(Random_Next(), next);
    }
}

TEST_F(ParticleTypes, HsvBirthColoursMatchColorsys) {
    std::ifstream in(Test_DataPath("particle_hsv_colours.txt"));
    ASSERT_TRUE(in) << "fixture missing";
    const int32_t t = ParticleType_Create();
    int checked = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        uint32_t h = 0, s = 0, v = 0;
        std::string hex;
        fields >> h >> s >> v >> hex;
        // Equal ends close all three ranges, so the result depends on the conversion alone.
        ParticleType_SetColourHSV(t, h, h, s, s, v, v);
        RandomState before;
        Random_SaveState(&before);
        EXPECT_EQ(ParticleType_BirthColour(*ParticleType_Get(t)), std::stoul(hex, nullptr, 16)) << line;
        EXPECT_FALSE(Drew(before)) << "closed ranges draw nothing: " << line;
        ++checked;
    }
    // Without this, a fixture holding no colour lines would pass, since the loop would check
    // nothing.
    EXPECT_GT(checked, 40);
}

TEST_F(ParticleTypes, BirthColoursDrawEachOpenChannelInOrderAndNeverSpill) {
    const int32_t t = ParticleType_Create();
    const ParticleType& type = *ParticleType_Get(t);
    // Red far above 255 stays in its byte.
    ParticleType_SetColourRGB(t, 300, 300, 0, 0, 1000, 1000);
    // 300 is 0x12C and 1000 is 0x3E8. Both are limited to 0xFF; keeping just their low bytes would
    // give 0x2C and 0xE8.
    EXPECT_EQ(ParticleType_BirthColour(type), 0xFF00FFu);

    // Hue and value open, saturation closed: two draws, hue first.
    Random_Seed(5);
    RandomState before;
    Random_SaveState(&before);
    ParticleType_SetColourHSV(t, 10, 200, 128, 128, 50, 250);
    const uint32_t got = ParticleType_BirthColour(type);
    Random_RestoreState(&before);
    // The state was saved before the setter ran, so this replay also shows that the setter draws
    // nothing. Fractions are dropped before the conversion: r = 0.33 gives 10 + 62.7, cut to a hue
    // of 72.
    const auto hue = static_cast<uint32_t>(static_cast<float>(10 + Random_Real(1) * 190));
    const auto value = static_cast<uint32_t>(static_cast<float>(50 + Random_Real(1) * 200));
    const uint32_t next = Random_Next();
    EXPECT_EQ(got, Colour_HSVToRGB(static_cast<float>(hue), 128, static_cast<float>(value)));
    Random_RestoreState(&before);
    ParticleType_BirthColour(type);
    EXPECT_EQ(Random_Next(), next) << "two values drawn";

    ParticleType_SetColourRGB(t, 10, 20, 30, 30, 0, 255);
    Random_Seed(9);
    // Green is closed at 30 and takes no value, so blue gets the second draw.
    const uint32_t rgb = ParticleType_BirthColour(type);
    Random_Seed(9);
    const auto red = static_cast<uint32_t>(static_cast<float>(10 + Random_Real(1) * 10));
    const auto blue = static_cast<uint32_t>(static_cast<float>(Random_Real(1) * 255));
    EXPECT_EQ(rgb, red | 30u << 8 | blue << 16);

    ParticleType_SetColourMix(t, 0x0000FF, 0xFF0000);
    Random_Seed(3);
    const uint32_t mixed = ParticleType_BirthColour(type);
    Random_Seed(3);
    // A single draw weights the whole merge, so the channels move together between the two
    // colours.
    EXPECT_EQ(mixed, Colour_Merge(0x0000FF, 0xFF0000, static_cast<float>(Random_Real(1))));
    ParticleType_SetColour2(t, 0x123456, 0x654321);
    EXPECT_EQ(ParticleType_BirthColour(type), 0x123456u);
}

}  // namespace
