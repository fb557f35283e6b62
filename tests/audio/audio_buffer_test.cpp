// Sample buffers, the decibel helpers and aligned blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "audio/audio_buffer.h"

namespace {

// A request for 0 by 0 is raised to 1 by 1, so GetData can be read at index 0 even for an empty
// request.
TEST(AudioBuffer, ResizeToNothingGivesOneZeroedSample) {
    AudioBuffer buffer;
    buffer.Resize(0, 0);
    EXPECT_EQ(buffer.Channels(), 1);
    EXPECT_EQ(buffer.Frames(), 1);
    ASSERT_NE(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetData()[0], 0.0f);
}

TEST(AudioBuffer, ShrinkingKeepsTheStoreAndZeroesOnlyWhatIsInUse) {
    AudioBuffer buffer;
    buffer.Resize(2, 4);
    float* store = buffer.GetData();
    // Non-zero values, 1 to 8, so a cleared sample can be told from one left alone.
    for (int i = 0; i < 8; ++i) store[i] = 1.0f + i;
    buffer.Resize(1, 3);
    EXPECT_EQ(buffer.GetData(), store) << "no new store for a smaller block";
    EXPECT_EQ(buffer.ChannelCapacity(), 2);
    EXPECT_EQ(buffer.FrameCapacity(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store[i], 0.0f);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(store[i], 1.0f + i) << "beyond the block in use, left alone";
    // More channels than the store holds: a new store of exactly that size.
    buffer.Resize(3, 2);
    // Capacity is compared per dimension, not by total: 3 x 2 needs 6 samples and the old store
    // held 8, but 3 channels exceed its 2. The frame capacity therefore drops from 4 to 2.
    EXPECT_EQ(buffer.ChannelCapacity(), 3);
    EXPECT_EQ(buffer.FrameCapacity(), 2);
}

TEST(AudioBuffer, InterleavesAndIgnoresPlacesOutsideTheBlock) {
    AudioBuffer buffer;
    buffer.Resize(3, 2);
    buffer.Set(2, 1, 0.5f);
    EXPECT_EQ(buffer.GetData()[2 + 1 * 3], 0.5f);
    EXPECT_EQ(buffer.Get(2, 1), 0.5f);
    // One step outside each edge. Unchecked, channel 3 of frame 0 would land on index 3, which is
    // channel 0 of frame 1; the final loop shows that no such write got through.
    for (auto [c, f] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 2}}) {
        buffer.Set(c, f, 9.0f);
        EXPECT_EQ(buffer.Get(c, f), 0.0f);
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(buffer.GetData()[i], i == 5 ? 0.5f : 0.0f);
}

TEST(AudioHelpers, DecibelConversions) {
    EXPECT_EQ(Audio_LinToDb(0.0), -INFINITY);
    EXPECT_EQ(Audio_DbToLin(0.0), 1.0);
    // 20 * log10(0.5) is about -6.02, and the way back is 10^(-6 / 20), about 0.501.
    EXPECT_NEAR(Audio_LinToDb(0.5), -6.0205999132796, 1e-12);
    EXPECT_NEAR(Audio_DbToLin(-6.0), 0.50118723362727, 1e-12);
    EXPECT_DOUBLE_EQ(Audio_LinToDb(Audio_DbToLin(12.0)), 12.0);
}

TEST(AudioHelpers, AlignedBlocksAreZeroedAndAligned) {
    EXPECT_EQ(Audio_AlignedAlloc(0, 16), nullptr);
    Audio_AlignedFree(nullptr);
    for (size_t alignment : {size_t{0}, size_t{1}, size_t{16}, size_t{64}, size_t{4096}}) {
        auto* block = static_cast<uint8_t*>(Audio_AlignedAlloc(100, alignment));
        ASSERT_NE(block, nullptr);
        // Alignment 0 is accepted as a request but has no remainder to test, as dividing by it is
        // undefined.
        if (alignment) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << alignment;
        }
        for (int i = 0; i < 100; ++i) EXPECT_EQ(block[i], 0);
        block[99] = 1;  // the whole block is usable
        Audio_AlignedFree(block);
    }
    // Any padding added to SIZE_MAX would wrap round to a small size, so the request has to fail
    // instead of giving a short block.
    EXPECT_EQ(Audio_AlignedAlloc(SIZE_MAX, 16), nullptr) << "a size that cannot be held gives none";
}

}  // namespace
