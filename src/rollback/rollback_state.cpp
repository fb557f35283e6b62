// The state block of a saved frame, little-endian without padding: the
// rollback frame counter (u64), the current room (s32), the instance count
// (s32) and its records, the previous inputs of all players (the previous
// buffer's length, not stored), then the 72 bytes of the random generator.
// Managed instances are not written yet: the count is 0 and loading leaves
// the room's instances as they are.
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "rollback/rollback_game.h"
#include "rollback/rollback_input.h"
#include "runner/frame_loop.h"
#include "world/room.h"

namespace {
constexpr int32_t kHeaderBytes = 16;  // frame, room, instance count
constexpr int32_t kBufferFixed = 0;

template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

template <typename T>
T Get(const uint8_t* at) {
    T value;
    memcpy(&value, at, sizeof value);
    return value;
}

uint8_t* Hand(RollbackCallbacks* callbacks, const std::vector<uint8_t>& bytes) {
    uint8_t* copy = callbacks->AllocBuffer(int32_t(bytes.size()));
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

int32_t CurrentRoomIndex() { return g_RunRoom ? g_RunRoom->fields.index : -1; }

void LogSummary(const uint8_t* block, int32_t size) {
    Console& out = *g_DebugConsole;
    out.Output("** state summary **\n");
    if (size < kHeaderBytes) return;
    out.Output("current frame: %d, current room: %d\n", int32_t(Get<uint64_t>(block)), Get<int32_t>(block + 8));
    out.Output("size: %d bytes\n\n", size);
    out.Output("number of instances: %d\n", Get<int32_t>(block + 12));
    out.Output("\n");
    const int32_t inputs = RollbackInput_GetPrevious().Length();
    if (kHeaderBytes + inputs + int32_t(sizeof(RandomState)) > size) return;
    out.Output("\ninput data:\n");
    for (int32_t i = 0; i < inputs; ++i) out.Output("%02x ", block[kHeaderBytes + i]);
    out.Output("\n");
    const RandomState random = Get<RandomState>(block + kHeaderBytes + inputs);
    out.Output("random state:\n");
    out.Output("seed: %d\n", int32_t(random.seed));
    out.Output("index: %d\n", int32_t(random.index));
    out.Output("state: ");
    for (uint32_t word : random.state) out.Output("%04x ", word);
    out.Output("\n");
}
}  // namespace

int32_t RollbackState_Save(uint8_t** state, int32_t* stateSize, uint8_t** ids, int32_t* idsSize) {
    RollbackGameState& st = Rollback_State();
    st.logNextSave = false;
    std::vector<uint8_t> block;
    Put<uint64_t>(block, uint64_t(st.frameCounter));
    Put<int32_t>(block, CurrentRoomIndex());
    Put<int32_t>(block, 0);
    if (st.session) {
        st.session->lastSavedInstanceBytes = 4;
        st.session->lastSavedInstanceCount = 0;
    }
    RollbackByteBuffer& previous = RollbackInput_GetPrevious();
    block.insert(block.end(), previous.Data(), previous.Data() + previous.Length());
    RandomState random;
    Random_SaveState(&random);
    Put(block, random);

    RollbackCallbacks* callbacks = Rollback_GetCallbacks();
    *state = Hand(callbacks, block);
    *stateSize = int32_t(block.size());
    const std::vector<uint8_t> idList(4, 0);  // {count 0}
    *ids = Hand(callbacks, idList);
    *idsSize = int32_t(idList.size());
    return 1;
}

int32_t RollbackState_Load(const uint8_t* state, int32_t stateSize, const uint8_t*, int32_t) {
    RollbackByteBuffer& previous = RollbackInput_GetPrevious();
    if (!state || stateSize < kHeaderBytes) return 0;
    // A block of other instance records, or of another input length, is not one of ours.
    if (Get<int32_t>(state + 12) != 0 ||
        stateSize != kHeaderBytes + previous.Length() + int32_t(sizeof(RandomState)))
        return 0;
    RollbackGameState& st = Rollback_State();
    st.frameCounter = int64_t(Get<uint64_t>(state));
    Run_SetRollbackFrame(st.frameCounter);
    if (previous.Length() > 0) memcpy(previous.Data(), state + kHeaderBytes, size_t(previous.Length()));
    const RandomState random = Get<RandomState>(state + kHeaderBytes + previous.Length());
    Random_RestoreState(&random);
    return 1;
}

int32_t RollbackState_Log(const char*, const uint8_t* state, int32_t size) {
    Console& out = *g_DebugConsole;
    out.Output("--------------------------\n");
    LogSummary(state, size);
    out.Output("\n");
    for (int32_t i = 0; i < size; ++i) {
        out.Output("%02x ", state[i]);
        if ((i + 1) % 32 == 0) out.Output("\n");
    }
    out.Output("\n--------------------------\n");
    return 0;
}

int32_t RollbackState_Compress(const uint8_t* source, int32_t size, uint8_t** out, int32_t* outSize, bool inflate) {
    if (!source || size <= 0) return 0;
    IBuffer* buffer = Buffer_NewStandard(size, kBufferFixed, 1);
    if (!buffer) return 0;
    memcpy(buffer->m_pData, source, size_t(size));
    buffer->m_UsedSize = size;
    int32_t length = 0;
    uint8_t* produced = inflate ? buffer->Decompress(&length) : buffer->Compress(0, size, &length);
    delete buffer;
    if (!produced || length <= 0) {
        if (produced) MEM_FREE(produced);
        return 0;
    }
    uint8_t* copy = Rollback_GetCallbacks()->AllocBuffer(length);
    memcpy(copy, produced, size_t(length));
    MEM_FREE(produced);
    *out = copy;
    *outSize = length;
    return 1;
}
