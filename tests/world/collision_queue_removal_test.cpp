// An instance leaving the collision tree leaves the dirty and event queues,
// whichever of them hold it or another instance (an empty queue is not asked
// about its links).
#include "world/collision_fixture.h"

namespace {

using CollisionQueueRemoval = CollisionRoomTest;

std::vector<Instance*> Queued(InstanceLink* head) {
    std::vector<Instance*> out;
    for (InstanceLink* link = head->next; link != head; link = link->next) out.push_back(link->instance);
    return out;
}

TEST_F(CollisionQueueRemoval, LeavesEveryQueueWhateverTheQueuesHold) {
    CObject* object = AddSpriteObject(0, kSpriteBox);
    StartRoom();
    object->flags |= OBJECT_TREE_ON_DEMAND;  // dirty marks enter the dirty queue alone
    // Bits: a dirty, a in the event queue, b dirty, b in the event queue.
    for (int mask = 0; mask < 16; ++mask) {
        SCOPED_TRACE(mask);
        Instance* a = Make(0, 0, 0);
        Instance* b = Make(0, 50, 50);
        CollisionTree_FlushDirty();
        CollisionQueue_ClearEvent();
        if (mask & 1) CollisionTree_MarkDirty(a);
        if (mask & 2) CollisionQueue_PushEvent(a);
        if (mask & 4) CollisionTree_MarkDirty(b);
        if (mask & 8) CollisionQueue_PushEvent(b);
        ASSERT_EQ(Queued(CollisionQueue_DirtyHead()).size(), size_t{(mask & 1) != 0} + size_t{(mask & 4) != 0});
        ASSERT_EQ(Queued(CollisionQueue_EventHead()).size(), size_t{(mask & 2) != 0} + size_t{(mask & 8) != 0});

        CollisionTree_RemoveInstance(a);
        EXPECT_EQ(a->m_SolidLink.ownerList, nullptr);
        EXPECT_EQ(a->m_CollisionLink.ownerList, nullptr);
        EXPECT_EQ(Queued(CollisionQueue_DirtyHead()), (mask & 4) ? std::vector<Instance*>{b} : std::vector<Instance*>{});
        EXPECT_EQ(Queued(CollisionQueue_EventHead()), (mask & 8) ? std::vector<Instance*>{b} : std::vector<Instance*>{});

        CollisionTree_RemoveInstance(b);
        EXPECT_TRUE(Queued(CollisionQueue_DirtyHead()).empty());
        EXPECT_TRUE(Queued(CollisionQueue_EventHead()).empty());
    }
}

}  // namespace
