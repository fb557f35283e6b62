// A persistent room left and visited again: its instances leave their
// objects' lists while it waits and enter them once on its return. An
// instance that stays listed while the room waits (persistent, its
// destruction put off by a rollback session, so not carried) is not entered
// a second time, and leaves every list when it goes.
#include <vector>

#include "value/instance.h"
#include "value/instance_map.h"
#include "world/instance_lifecycle.h"
#include "world/object_table.h"
#include "world/world_game_fixture.h"

namespace {

class KeptRoomLists : public WorldGameTest {};

std::vector<int32_t> ListedIds(const ObjectInstanceList& list) {
    std::vector<int32_t> ids;
    for (ObjectInstanceNode* node = list.first; node; node = node->next) ids.push_back(node->instance->m_ID);
    EXPECT_EQ(static_cast<int32_t>(ids.size()), list.count);
    return ids;
}

TEST_F(KeptRoomLists, AKeptRoomsInstancesAreListedOnceOnItsReturnAndLeaveEveryListWhenTheyGo) {
    StartRoomZero(
        "header rooms=0,1 last_instance=100100\n"
        "object obj_p persistent=1\nobject obj_q\n"
        "room rm0 persistent=1\nroom rm1\n"
        "instance rm0 obj_p 0 0 100001\ninstance rm0 obj_q 0 0 100002\n");
    if (HasFatalFailure()) return;
    CObject* p = Object_Get(0);
    CObject* q = Object_Get(1);
    Instance* stays = InstanceMap_Find(100001);
    ASSERT_NE(stays, nullptr);
    stays->m_Instflags |= INSTFLAG_AWAITING_DESTROY;

    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(visit);
        Run_EndRoom(false);
        Run_StartRoom(1, false);
        EXPECT_EQ(ListedIds(p->instances), (std::vector<int32_t>{100001})) << "stays listed while the room waits";
        EXPECT_EQ(ListedIds(q->instances), std::vector<int32_t>{}) << "out of play while the room waits";
        Run_EndRoom(false);
        Run_StartRoom(0, false);
        EXPECT_EQ(ListedIds(p->instances), (std::vector<int32_t>{100001}));
        EXPECT_EQ(ListedIds(p->instancesRecursive), (std::vector<int32_t>{100001}));
        EXPECT_EQ(ListedIds(q->instances), (std::vector<int32_t>{100002}));
    }

    stays->m_Instflags &= ~INSTFLAG_AWAITING_DESTROY;
    Instance_DestroyOne(stays, true, false);
    Room_ProcessDestroyed(g_RunRoom, false);
    EXPECT_EQ(InstanceMap_Find(100001), nullptr);
    EXPECT_EQ(ListedIds(p->instances), std::vector<int32_t>{}) << "no entry left naming the freed instance";
    EXPECT_EQ(ListedIds(p->instancesRecursive), std::vector<int32_t>{});
    for (int i = 0; i < 3; ++i) GC_Collect(kGCGenerations - 1);
}

}  // namespace
