// Loading saved games in process: every truncation of a saved world is
// refused with the world as it was (room, instances, ids, globals, run
// globals), seeded corruptions are refused the same way or load whole, and
// the whole save loads and saves again byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "data/buffer.h"
#include "draw/camera_manager.h"
#include "input/virtual_keys.h"
#include "runner/run_globals.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "vm/builtin_variables_services.h"
#include "world/game_load.h"
#include "world/game_save.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/room_switch.h"
#include "world/room_table.h"
#include "world_game_fixture.h"

namespace {

const char* const kWorld = R"(
header rooms=0,1 last_instance=100100
object obj_a
object obj_b persistent=1
room rm_keep persistent=1 caption=Keep
background rm_keep visible=1 index=-1 x=4
tile rm_keep x=8 y=8 background=0 width=16 height=16 depth=100 id=10000001
layer rm_keep Inst 1 0 kind=instances instances=100010,100011
layer rm_keep Back 2 500 kind=background sprite=-1 htiled=1
layer rm_keep Map 3 400 kind=tilemap tileset=0 map_width=3 map_height=2 cells=06010000000200000003000000040000000500000006000000
instance rm_keep obj_a 10 10 100010
instance rm_keep obj_a 60 60 100011
instance rm_keep obj_b 5 5 100012
room rm_play caption=Play view_flags=1
view rm_play visible=1 x=10 y=20 width=160 height=100 port_width=320 port_height=200
instance rm_play obj_a 32 32 100020
instance rm_play obj_a 100 100 100021
)";

// What a refused load must leave alone.
struct Fingerprint {
    CRoom* room;
    int32_t roomIndex, active, deactivated, ids, lastId, score;
    double health;
    bool operator==(const Fingerprint&) const = default;
};
Fingerprint Take() {
    return {g_RunRoom,
            g_RunRoom ? g_RunRoom->fields.index : -1,
            g_RunRoom ? g_RunRoom->active.count : -1,
            g_RunRoom ? g_RunRoom->deactivated.count : -1,
            InstanceMap_Count(),
            g_RoomLastInstanceId,
            g_GameScore.score,
            g_GameScore.health};
}

class GameLoad : public WorldGameTest {
protected:
    void SetUp() override {
        WorldGameTest::SetUp();
        VirtualKeys_Init();  // as the input plug-in does at start
        GameSave_SetServices({CameraManager_Serialise, CameraManager_CheckSaved, CameraManager_Deserialise,
                              IO_SaveState, IO_CheckState, IO_LoadState});
        GameBuilder game = Parse(kWorld);
        ASSERT_TRUE(Load(game)) << DebugLog();
        ASSERT_TRUE(Object_Prepare());
        // Room 0, then room 1 with one instance deactivated and run globals set.
        Run_StartRoom(0, true);
        Room_Goto(1);
        Run_SwitchRoom();
        ASSERT_NE(g_RunRoom, nullptr);
        InstanceMap_Find(100021)->Deactivate();
        Room_ReactivateInstances(g_RunRoom);
        g_GameScore.score = 42;
        g_GameScore.health = 12.5;
    }
    void TearDown() override {
        GameSave_SetServices({});
        WorldGameTest::TearDown();
        VirtualKeys_Free();
    }
    static std::vector<uint8_t> Save() {
        IBuffer buffer(1024, BUFFER_GROW, 1);
        Run_SaveStateTo(&buffer);
        return {buffer.m_pData, buffer.m_pData + buffer.m_Position};
    }
    static bool LoadBytes(const std::vector<uint8_t>& bytes) {
        IBuffer buffer(int32_t(bytes.size()) + 1, BUFFER_FIXED, 1);
        if (!bytes.empty()) buffer.WriteData(bytes.data(), 1, int32_t(bytes.size()));
        buffer.m_Size = int32_t(bytes.size());
        buffer.m_Position = 0;
        return Run_LoadStateNow(&buffer);
    }
};

TEST_F(GameLoad, TheWholeSaveLoadsAndSavesAgainByteForByte) {
    const std::vector<uint8_t> saved = Save();
    const Fingerprint before = Take();
    ASSERT_TRUE(LoadBytes(saved)) << DebugLog();
    const Fingerprint after = Take();
    EXPECT_EQ(after.roomIndex, 1);
    EXPECT_EQ(after.active, before.active);
    EXPECT_EQ(after.deactivated, 1);
    EXPECT_EQ(after.ids, before.ids) << "the left room's instances stay out of the id map";
    EXPECT_EQ(after.score, 42);
    ASSERT_NE(InstanceMap_Find(100021), nullptr);
    EXPECT_TRUE(InstanceMap_Find(100021)->m_Instflags & INSTFLAG_DEACTIVATED);
    EXPECT_EQ(InstanceMap_Find(100010), nullptr);
    ASSERT_NE(InstanceMap_Find(100020), nullptr);
    EXPECT_EQ(Room_Kept(0)->active.count, 2) << "the persistent room keeps its own instances";
    EXPECT_EQ(Room_Kept(0)->layers.layers.size(), 4u) << "three of the file and the managed one of obj_b";
    const std::vector<uint8_t> again = Save();
    size_t differs = 0;
    while (differs < saved.size() && differs < again.size() && saved[differs] == again[differs]) ++differs;
    EXPECT_TRUE(again == saved) << "differs from byte " << differs << " of " << saved.size();
}

// A saved room that is neither persistent nor current is not kept (nor are
// its instances restored into a room that went).
TEST_F(GameLoad, ARoomThatIsNeitherPersistentNorCurrentIsDropped) {
    std::vector<uint8_t> saved = Save();
    const std::string caption = "Keep";
    auto at = std::search(saved.begin(), saved.end(), caption.begin(), caption.end() + 1);
    ASSERT_NE(at, saved.end());
    const size_t persistent = size_t(at - saved.begin()) + caption.size() + 1 + 12;  // width, height, speed
    ASSERT_EQ(saved[persistent], 1);
    saved[persistent] = 0;
    ASSERT_TRUE(LoadBytes(saved)) << DebugLog();
    EXPECT_EQ(Room_Kept(0), nullptr);
    EXPECT_EQ(Take().roomIndex, 1);
    EXPECT_NE(InstanceMap_Find(100020), nullptr);
}

// Saves never hold rooms with a physics world: one that names a room whose
// definition has one (another build of the game) is refused whole.
TEST_F(GameLoad, ASaveNamingAPhysicsRoomIsRefused) {
    const std::vector<uint8_t> saved = Save();
    const Fingerprint before = Take();
    const RoomPhysicsServices& physics = Room_GetPhysicsServices();
    ASSERT_NE(physics.createWorld, nullptr) << "the physics subsystem is linked in";
    CRoom* definition = Room_Get(0);
    definition->physicsWorld = physics.createWorld(0.1f, 0, 10);
    EXPECT_FALSE(LoadBytes(saved));
    EXPECT_TRUE(Take() == before);
    EXPECT_NE(DebugLog().find("WARNING: Game load failed, the save holds a room that uses physics"), std::string::npos);
    physics.destroyWorld(definition->physicsWorld);
    definition->physicsWorld = nullptr;
    EXPECT_TRUE(LoadBytes(saved)) << DebugLog();
}

TEST_F(GameLoad, EveryTruncationIsRefusedAndChangesNothing) {
    const std::vector<uint8_t> saved = Save();
    const Fingerprint before = Take();
    for (size_t length = 0; length < saved.size(); ++length) {
        const std::vector<uint8_t> cut(saved.begin(), saved.begin() + std::ptrdiff_t(length));
        ASSERT_FALSE(LoadBytes(cut)) << "a save cut to " << length << " bytes loaded";
        ASSERT_TRUE(Take() == before) << "cut to " << length;
    }
    EXPECT_NE(DebugLog().find("WARNING: Game load failed, the save ends early"), std::string::npos);
}

// Each corruption is refused with nothing changed, or loads whole: then the
// world saves again and the good save still loads.
TEST_F(GameLoad, SeededCorruptionsAreRefusedOrLoadWhole) {
    const std::vector<uint8_t> saved = Save();
    std::mt19937 random(25);
    int refused = 0, loaded = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bad = saved;
        const int flips = 1 + int(random() % 4);
        for (int f = 0; f < flips; ++f) {
            const size_t at = random() % bad.size();
            bad[at] = uint8_t(round % 3 == 0 ? 0xFF : random());
        }
        const Fingerprint before = Take();
        if (LoadBytes(bad)) {
            ++loaded;
            ASSERT_FALSE(Save().empty());
            ASSERT_TRUE(LoadBytes(saved)) << DebugLog();
        } else {
            ++refused;
            ASSERT_TRUE(Take() == before) << "round " << round;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
}

}  // namespace
