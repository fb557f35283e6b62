// The saved-game reader over arbitrary bytes, on a running world (the game
// of seeds/saves.ios, in its second room with a persistent room left behind
// and an instance deactivated). A buffer is refused with the world as it was
// or loads whole; a world that loaded saves again, and the seed's own save
// must then load. With WF_SAVE_SEED set, the seed save is written to that
// path first (the corpus's seed).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "data/buffer.h"
#include "draw/camera_manager.h"
#include "fuzz_world_game.h"
#include "input/virtual_keys.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/instance_map.h"
#include "vm/builtin_variables_services.h"
#include "world/game_load.h"
#include "world/game_save.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/room_switch.h"

namespace {

std::vector<uint8_t> s_seed;

std::vector<uint8_t> Save() {
    IBuffer buffer(1024, BUFFER_GROW, 1);
    Run_SaveStateTo(&buffer);
    return {buffer.m_pData, buffer.m_pData + buffer.m_Position};
}

bool LoadBytes(const uint8_t* data, size_t size) {
    IBuffer buffer(int32_t(size) + 1, BUFFER_FIXED, 1);
    if (size) memcpy(buffer.m_pData, data, size);
    buffer.m_Size = int32_t(size);
    return Run_LoadStateNow(&buffer);
}

struct Fingerprint {
    CRoom* room;
    int32_t active, deactivated, ids, lastId, score;
    bool operator==(const Fingerprint&) const = default;
};
Fingerprint Take() {
    return {g_RunRoom, g_RunRoom ? g_RunRoom->active.count : -1, g_RunRoom ? g_RunRoom->deactivated.count : -1,
            InstanceMap_Count(), g_RoomLastInstanceId, g_GameScore.score};
}

bool Setup() {
    FuzzWorld_LoadGame("saves.ios");
    // The world is never torn down; its cameras are freed at exit before the
    // camera table itself goes (a static destroyed before the leak check, which
    // would then find them unreferenced).
    atexit(CameraManager_Clear);
    VirtualKeys_Init();
    GameSave_SetServices({CameraManager_Serialise, CameraManager_CheckSaved, CameraManager_Deserialise, IO_SaveState,
                          IO_CheckState, IO_LoadState});
    Run_StartRoom(0, true);
    Room_Goto(1);
    Run_SwitchRoom();
    if (!g_RunRoom) abort();
    if (Instance* inst = InstanceMap_Find(100021)) inst->Deactivate();
    Room_ReactivateInstances(g_RunRoom);
    s_seed = Save();
    if (const char* path = getenv("WF_SAVE_SEED")) {
        if (FILE* f = fopen(path, "wb")) {
            fwrite(s_seed.data(), 1, s_seed.size(), f);
            fclose(f);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size > (1u << 20)) return 0;
    const Fingerprint before = Take();
    if (LoadBytes(data, size)) {
        if (!g_RunRoom && Take().ids != 0) abort();
        (void)Save();
        if (!LoadBytes(s_seed.data(), s_seed.size())) abort();
    } else if (!(Take() == before)) {
        abort();  // a refused load changed the world
    }
    return 0;
}
