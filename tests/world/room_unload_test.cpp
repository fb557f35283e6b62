// Emptying rooms: Clean Up events on unload, persistent instances carried
// out, rollback instances and persistent clean-up.
#include "world/world_fixture.h"

#include "value/instance_map.h"
#include "world/room.h"

namespace {

// Fills a room with live, persistent, destroyed and deactivated instances, empties it in different
// ways, and then reads the event log, the instance lists and the id map. Both objects have a Clean
// Up event that logs, so "cleanup 1/12/0" means object 1 ran event type 12, subtype 0. Instance
// ids count on from g_RoomLastInstanceId, so the first instance made gets 100001.
class RoomUnload : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        for (int32_t i = 0; i < 2; ++i) AddEvent(AddObject(i), EV_CLEANUP, 0, "cleanup");
        Link();
        g_RoomLastInstanceId = 100000;
    }
    void TearDown() override {
        // The list is global and holds pointers to instances, so it is emptied before the room and
        // the fixture go.
        g_PersistentInstances.clear();
        m_room.Clear();
        WorldTest::TearDown();
    }
    Instance* Make(int32_t object, uint32_t flags = 0) {
        Instance* inst = Room_CreateInstanceDepth(&m_room, 0, object, 0, 0);
        inst->m_Instflags |= flags;
        return inst;
    }
    // Hides the base fixture's member of the same name.
    CRoom m_room;
};

TEST_F(RoomUnload, CleanUpRunsOnLiveInstancesAndPersistentOnesAreCarriedOut) {
    Make(0);
    Make(1, INSTFLAG_PERSISTENT);
    Make(0, INSTFLAG_DESTROYED);
    Instance* asleep = Make(1);
    asleep->Deactivate();
    Room_ReactivateInstances(&m_room);
    Instance* carried = Make(1, INSTFLAG_PERSISTENT);
    g_PersistentInstances.push_back(carried);
    Room_Unload(&m_room);
    // The first live one and the deactivated one; not the persistent or destroyed ones.
    EXPECT_EQ(m_log, (std::vector<std::string>{"cleanup 0/12/0", "cleanup 1/12/0"}));
    EXPECT_TRUE(asleep->m_Instflags & INSTFLAG_DESTROY_STARTED);
    EXPECT_EQ(m_room.active.count, 0);
    EXPECT_EQ(m_room.deactivated.count, 0);
    EXPECT_EQ(InstanceMap_Count(), 0);
    EXPECT_EQ(carried->m_pObject, Object_Get(1)) << "carried out with its object";
    EXPECT_EQ(Object_Get(1)->instances.count, 0);
}

TEST_F(RoomUnload, RollbackInstancesGoAndPersistentOnesGetCleanUp) {
    Make(0, INSTFLAG_MANAGED | INSTFLAG_PERSISTENT);
    Make(1, INSTFLAG_PERSISTENT);
    Make(0);
    Room_CleanUpPersistent(&m_room);
    EXPECT_EQ(m_log, (std::vector<std::string>{"cleanup 0/12/0", "cleanup 1/12/0"}));
    Room_DeleteRollbackInstances(&m_room);
    EXPECT_EQ(m_room.active.count, 2);
    // The managed instance was 100001, so the persistent 100002 is now the head, although both
    // carried the persistent flag.
    EXPECT_EQ(m_room.active.head->m_ID, 100002);
}

TEST_F(RoomUnload, BackgroundsScrollVisibleOrNot) {
    m_room.fields.backgrounds[3].hspeed = 2;
    m_room.fields.backgrounds[3].vspeed = -1;
    Room_ScrollBackgrounds(&m_room);
    // Each call adds the speed once: x goes 0, 2, 4 and y goes 0, -1, -2.
    Room_ScrollBackgrounds(&m_room);
    EXPECT_EQ(m_room.fields.backgrounds[3].x, 4);
    EXPECT_EQ(m_room.fields.backgrounds[3].y, -2);
}

}  // namespace
