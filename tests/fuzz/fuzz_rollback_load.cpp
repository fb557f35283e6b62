// LoadState over arbitrary blocks, on the room of seeds/rollback.ios (four
// managed instances, an unmanaged one, two layers, a second room). The first
// byte gives an id list (bit 0: as many ids as the block's count says, the
// room's managed ids first, then ids of no instance) and the length of the
// previous inputs (bits 1-2). A block is refused, raises a runtime error or
// loads; a loaded room saves, loads that save with its id list and saves
// again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/random.h"
#include "fuzz_world_game.h"
#include "rollback/rollback_game.h"
#include "rollback/rollback_input.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "world/room.h"
#include "world/room_switch.h"

namespace {

bool Setup() {
    FuzzWorld_LoadGame("rollback.ios");
    Run_StartRoom(0, true);
    // The game's tables go before the static ones that hold them do.
    atexit([] { World_ReleaseAll(); });
    return g_RunRoom != nullptr;
}

struct Saved {
    std::vector<uint8_t> block, ids;
};

Saved Save() {
    uint8_t *state = nullptr, *ids = nullptr;
    int32_t stateSize = 0, idsSize = 0;
    if (RollbackState_Save(&state, &stateSize, &ids, &idsSize) != 1) abort();  // a loaded room always saves
    Saved saved{{state, state + stateSize}, {ids, ids + idsSize}};
    Rollback_GetCallbacks()->FreeBuffer(state);
    Rollback_GetCallbacks()->FreeBuffer(ids);
    return saved;
}

int32_t Load(const uint8_t* block, size_t size, const std::vector<int32_t>* ids) {
    try {
        return RollbackState_Load(block, int32_t(size), ids ? reinterpret_cast<const uint8_t*>(ids->data()) : nullptr,
                                  ids ? int32_t(ids->size() * 4) : 0);
    } catch (const QBWFLException&) {
        return -1;
    }
}

// {count, ids...}: the room's managed instances first, then ids of none.
std::vector<int32_t> IdList(int32_t count) {
    std::vector<int32_t> ids{count};
    const std::vector<Instance*> managed = RollbackState_ManagedInstances();
    for (int32_t i = 0; i < count; ++i)
        ids.push_back(size_t(i) < managed.size() ? managed[size_t(i)]->m_ID : 99000 + i);
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    if (!ready) abort();
    if (size < 1 || size > (1u << 16)) return 0;
    const bool withIds = data[0] & 1;
    RollbackInput_GetPrevious().Resize((data[0] >> 1) & 3);
    const uint8_t* block = data + 1;
    const size_t blockSize = size - 1;
    int32_t count = 0;
    if (blockSize >= 16) memcpy(&count, block + 12, 4);
    std::vector<int32_t> ids;
    if (withIds) ids = IdList(count >= 0 && count <= 16 ? count : 0);

    if (Load(block, blockSize, withIds ? &ids : nullptr) == 1) {
        (void)Random_Next();  // the restored generator stays within its state
        const Saved first = Save();
        std::vector<int32_t> firstIds(first.ids.size() / 4);
        memcpy(firstIds.data(), first.ids.data(), first.ids.size());
        if (Load(first.block.data(), first.block.size(), &firstIds) != 1) abort();
        if (Save().block != first.block) abort();
    }
    // Keep the room from filling up: finish destructions, and start over
    // when the room changed or too many instances piled up.
    if (g_RunRoom) Room_ProcessDestroyed(g_RunRoom, false);
    if (!g_RunRoom || g_RunRoom->fields.index != 0 || g_RunRoom->active.count > 64) {
        if (g_RunRoom) Room_DeleteRollbackInstances(g_RunRoom);
        Run_GotoRoomNow(0);
    }
    return 0;
}
