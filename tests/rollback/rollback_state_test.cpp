// The state block without a room: its fixed layout and id list, the hex dump
// of LogState, the compression round trip, and loads refused before anything
// changes when the block or its id list do not fit together.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rollback/rollback_game.h"
#include "rollback/rollback_input.h"
#include "support/capture_console.h"
#include "value/object_fixture.h"

namespace {

// Checks the state block through the public save, load, log, compress and diff calls, on byte
// arrays. The tests work on the shared game state and previous input, so what they set there stays
// set until put back. A buffer that a call hands out belongs to the caller and goes back through
// the callbacks' FreeBuffer, either in Take or directly.
class RollbackStateBlock : public ObjectTest {
protected:
    static std::vector<uint8_t> Take(uint8_t* bytes, int32_t size) {
        // The bytes are copied before the buffer is given back, so the vector stays valid after
        // the free.
        std::vector<uint8_t> out(bytes, bytes + size);
        Rollback_GetCallbacks()->FreeBuffer(bytes);
        return out;
    }
};

TEST_F(RollbackStateBlock, AnEmptyRoomSavesTheHeaderInputsAndRandomStateWithIdListZero) {
    RollbackInput_GetPrevious().Resize(6);
    Rollback_State().frameCounter = 41;
    uint8_t *state = nullptr, *ids = nullptr;
    int32_t stateSize = 0, idsSize = 0;
    ASSERT_EQ(RollbackState_Save(&state, &stateSize, &ids, &idsSize), 1);
    const std::vector<uint8_t> block = Take(state, stateSize);
    const std::vector<uint8_t> idList = Take(ids, idsSize);
    // The previous input's 6 bytes sit between a 16-byte header and the 72-byte random state, 94
    // bytes in all.
    EXPECT_EQ(block.size(), 16u + 6u + 72u);
    // Four zero bytes are the count 0 with no ids behind it.
    EXPECT_EQ(idList, std::vector<uint8_t>(4, 0));
    uint64_t frame = 0;
    int32_t count = -1;
    memcpy(&frame, block.data(), 8);
    // The instance count is the header's last field, at bytes 12 to 15.
    memcpy(&count, block.data() + 12, 4);
    EXPECT_EQ(frame, 41u);
    EXPECT_EQ(count, 0);

    // Loads whose block or id list do not fit are refused and change nothing.
    Rollback_State().frameCounter = 7;
    // This list is sound in itself, one id in 8 bytes, but the block says it holds no instances.
    const int32_t mismatched[] = {1, 100001};
    EXPECT_EQ(RollbackState_Load(block.data(), int32_t(block.size()), reinterpret_cast<const uint8_t*>(mismatched), 8),
              0);
    // Here the list contradicts its own size: it announces two ids, and 8 bytes have room for the
    // count and one id.
    const int32_t wrongCount[] = {2, 100001};
    EXPECT_EQ(RollbackState_Load(block.data(), int32_t(block.size()), reinterpret_cast<const uint8_t*>(wrongCount), 8),
              0);
    // Twenty bytes end inside the input bytes, after the whole header has been read.
    EXPECT_EQ(RollbackState_Load(block.data(), 20, idList.data(), 4), 0);
    // The block carries frame 41, so a 7 here shows that the refusals came before the frame was
    // stored.
    EXPECT_EQ(Rollback_State().frameCounter, 7);
    EXPECT_EQ(RollbackState_Load(block.data(), int32_t(block.size()), idList.data(), 4), 1);
    EXPECT_EQ(Rollback_State().frameCounter, 41);
    // The previous input is shared, so its size is put back for later tests.
    RollbackInput_GetPrevious().Resize(0);
}

TEST_F(RollbackStateBlock, LogStatePrintsThirtyTwoBytesPerLineAndCompressionRoundTrips) {
    // One byte more than a full line, with values 0 to 0x20, so the dump must break after 1f and
    // leave 20 alone on the second line.
    std::vector<uint8_t> block(33);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i);
    {
        CaptureConsole console;
        EXPECT_EQ(RollbackState_Log("state-original.log", block.data(), int32_t(block.size())), 0);
        const std::string text = console.Text();
        EXPECT_NE(text.find("1d 1e 1f \n20 \n--------------------------\n"), std::string::npos) << text;
        EXPECT_NE(text.find("** state summary **\n"), std::string::npos);
    }
    uint8_t *packed = nullptr, *unpacked = nullptr;
    int32_t packedSize = 0, unpackedSize = 0;
    // The last argument picks the direction: false packs, true unpacks.
    ASSERT_EQ(RollbackState_Compress(block.data(), int32_t(block.size()), &packed, &packedSize, false), 1);
    ASSERT_EQ(RollbackState_Compress(packed, packedSize, &unpacked, &unpackedSize, true), 1);
    Rollback_GetCallbacks()->FreeBuffer(packed);
    EXPECT_EQ(Take(unpacked, unpackedSize), block);
}

TEST_F(RollbackStateBlock, TheDiffOfEqualBlocksIsOnlyItsFrameAndOfOthersNamesWhatDiffers) {
    // A header and random state of zeros, 88 bytes, with no input bytes between.
    std::vector<uint8_t> base(16 + 72, 0);
    std::vector<uint8_t> other = base;
    // The frame's lowest byte comes first, so this makes it frame 5, with the first difference at
    // byte 0.
    other[0] = 5;  // the frame
    other.push_back(0);
    CaptureConsole console;
    EXPECT_EQ(RollbackState_Diff(base.data(), int32_t(base.size()), base.data(), int32_t(base.size())), 1);
    EXPECT_EQ(console.Text(),
              "============= Diff =============\nDiff at byte position 88\n=========== End Diff ===========\n");
    // An equal prefix: the shorter length is the byte position.
    std::vector<uint8_t> longer = base;
    longer.push_back(0);
    // The texts are compared whole, so output of the previous diff must be gone.
    console.Clear();
    RollbackState_Diff(base.data(), int32_t(base.size()), longer.data(), int32_t(longer.size()));
    EXPECT_EQ(console.Text(),
              "============= Diff =============\nDiff at byte position 88\n"
              "Diff in state len: base: 88 rollback: 89\n=========== End Diff ===========\n");
    console.Clear();
    RollbackState_Diff(base.data(), int32_t(base.size()), other.data(), int32_t(other.size()));
    EXPECT_EQ(console.Text(),
              "============= Diff =============\nDiff at byte position 0\n"
              "Diff in current frame: base: 0 rollback: 5\nDiff in state len: base: 88 rollback: 89\n"
              "=========== End Diff ===========\n");
}

}  // namespace
