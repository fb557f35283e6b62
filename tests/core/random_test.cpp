/*
 * Checks the random generator's seeding, its saved and restored state, and the ranges of its
 * draws. The generator is global, so each test seeds it first and replays draws by restoring a
 * saved state.
 */
#include <gtest/gtest.h>

#include <climits>

#include "core/random.h"

namespace {

// Each word is made from the one before, as (previous * 214013 + 2531011) >> 16, starting with the
// seed. Seed 0 gives 2531011 >> 16 = 38, and 38 then gives 162.
TEST(Random, SeedingFillsTheStateFromTheLinearSequence) {
    RandomState state;
    Random_Seed(0);
    Random_SaveState(&state);
    // Seed 0 reproduces the state the generator starts in.
    const uint32_t kInitial[16] = {38, 162, 567, 1890, 6210, 20317, 849, 2811,
                                   9218, 30140, 32927, 42028, 6212, 20324, 872, 2886};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(state.state[i], kInitial[i]) << i;
    EXPECT_EQ(state.index, 0u);
    EXPECT_EQ(state.seed, 0u);

    Random_Seed(1);
    Random_SaveState(&state);
    EXPECT_EQ(state.state[0], 41u);
    EXPECT_EQ(state.seed, 1u);
    EXPECT_EQ(Random_GetSeed(), 1u);

    // Large seeds wrap in 32-bit arithmetic: (0xFFFFFFFF * 214013 + 2531011) >> 16.
    Random_Seed(0xFFFFFFFFu);
    Random_SaveState(&state);
    EXPECT_EQ(state.state[0], static_cast<uint32_t>(0xFFFFFFFFu * 214013u + 2531011u) >> 16);
}

TEST(Random, RestoredStateReplaysTheSequence) {
    Random_Seed(12345);
    for (int i = 0; i < 20; ++i) Random_Next();  // index somewhere inside the state
    RandomState saved;
    Random_SaveState(&saved);
    // Braced initializers run left to right, so the draws have the same order as in the replay
    // below.
    uint32_t first[3] = {Random_Next(), Random_Int(1000), static_cast<uint32_t>(Random_Real(1e6))};
    Random_Seed(99);
    Random_RestoreState(&saved);
    EXPECT_EQ(Random_Next(), first[0]);
    EXPECT_EQ(Random_Int(1000), first[1]);
    EXPECT_EQ(static_cast<uint32_t>(Random_Real(1e6)), first[2]);
    EXPECT_EQ(Random_GetSeed(), 12345u);
}

TEST(Random, IntAndRealRanges) {
    RandomState saved;
    Random_Seed(7);
    Random_SaveState(&saved);
    uint32_t raw = Random_Next();
    Random_RestoreState(&saved);
    EXPECT_EQ(Random_Int(0), raw);
    Random_RestoreState(&saved);
    EXPECT_EQ(Random_Int(6), raw % 6);
    Random_RestoreState(&saved);
    EXPECT_EQ(Random_Int(-6), raw % 6);
    Random_RestoreState(&saved);
    // The divisor is the argument's magnitude, and INT_MIN's does not fit in an int.
    EXPECT_EQ(Random_Int(INT_MIN), raw % 0x80000000u);
    Random_RestoreState(&saved);
    // Dividing by 2^32 keeps the result below 1 even for the largest draw.
    EXPECT_DOUBLE_EQ(Random_Real(1), raw / 4294967296.0);

    for (int i = 0; i < 10000; ++i) {
        double r = Random_Real(1);
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        ASSERT_LT(Random_Int(-3), 3u);
    }
}

}  // namespace
