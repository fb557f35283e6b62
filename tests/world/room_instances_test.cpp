// Run-time rooms made from loaded definitions: their instances in the object
// lists, the id map and their layers; removal, the destruction pass, the
// list move after activation changes and unloading.
#include <gtest/gtest.h>

#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/object_container.h"
#include "value/weak_ref.h"
#include "vm/builtin_variables_services.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/room_table.h"
#include "world/world_game_fixture.h"

namespace {

// Fixture with one loaded room, index 0. The tests' figures rest on its text: obj_a is object 0,
// its child obj_b is object 1, a started room holds three instances, and the first id given at run
// time is 100101, one past last_instance.
class RoomInstances : public WorldGameTest {
protected:
    void SetUp() override {
        WorldGameTest::SetUp();
        // The record 100013 names object -1 and yields no instance, yet it still counts as an
        // entry of the creation list. Changing these records shifts the expected ids and counts in
        // nearly every test below.
        GameBuilder game = Parse(R"(
header rooms=0 last_instance=100100
object obj_a
object obj_b parent=obj_a
room rm
instance rm obj_a 16 32 100010 colour=0x80FFFFFF
instance rm obj_b 1 2 100011
instance rm obj_a 5 5 100012 xscale=2
instance rm -1 0 0 100013
layer rm Instances 7 100 instances=100011,100012
)");
        ASSERT_TRUE(Load(game)) << DebugLog();
        // What the runner's start-up does: the global object is the collector's root.
        GC_AddToGenerationSet(kGCGenerations - 1, g_GlobalObject);
        ASSERT_TRUE(World_PrepareObjects());
        World_StartGame();
    }
    // The list holds raw pointers to instances of the finished test, so it is emptied before the
    // base fixture tears the game down; otherwise the next test would start its room with them.
    void TearDown() override {
        g_PersistentInstances.clear();
        WorldGameTest::TearDown();
    }

    // Counts the object's own list only. An obj_b instance does not show under obj_a here,
    // although it does in obj_a's instancesRecursive.
    static int32_t ObjectCount(int32_t object) { return Object_Get(object)->instances.count; }
    // Follows the list from its head, so comparisons with the result check order as well as
    // membership.
    static std::vector<int32_t> Ids(const RoomInstanceList& list) {
        std::vector<int32_t> ids;
        for (Instance* i = list.head; i; i = Room_NextInList(i)) ids.push_back(i->m_ID);
        return ids;
    }
    // Lets a test see that the collector freed an object: the target's weak reference is cleared
    // when it goes, so m_pTarget reads null. The watch is itself put in the container because
    // tests read it after the collections.
    static WeakRef* Watch(ScriptObject* obj) {
        auto* watch = new WeakRef;
        watch->SetTarget(obj);
        ScriptObject_AddWeakRef(obj, watch);
        ObjectContainer_Add(watch);
        return watch;
    }
    // Collects by the index of the last generation, the one SetUp put the global object in.
    static void CollectFully() {
        for (int i = 0; i < 3; ++i) GC_Collect(kGCGenerations - 1);
    }
};

TEST_F(RoomInstances, StartingARoomCreatesItsRecordsInListsMapAndLayers) {
    ASSERT_TRUE(Room_StartRun(0));
    CRoom* room = g_RunRoom;
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(Ids(room->active), (std::vector<int32_t>{100010, 100011, 100012}));
    EXPECT_EQ(room->createdIds, (std::vector<int32_t>{100010, 100011, 100012}));
    EXPECT_EQ(ObjectCount(0), 2);
    EXPECT_EQ(ObjectCount(1), 1);
    Instance* a = InstanceMap_Find(100010);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->i_x, 16);
    EXPECT_TRUE(ObjectContainer_Contains(a));
    // Alpha comes from the top byte of the record's colour: 0x80 is 128, and 128 / 255 is about
    // 0.502. That alone costs the instance its plain-transform flag, while 100011, with no colour
    // given, keeps it.
    EXPECT_NEAR(a->i_imagealpha, 128.0 / 255.0, 1e-6);
    EXPECT_FALSE(a->m_Instflags & INSTFLAG_PLAIN_TRANSFORM) << "alpha below 1";
    EXPECT_TRUE(InstanceMap_Find(100011)->m_Instflags & INSTFLAG_PLAIN_TRANSFORM);
    EXPECT_EQ(InstanceMap_Find(100011)->m_LayerID, 7) << "the layer its record names";
    EXPECT_EQ(InstanceMap_Find(100012)->m_LayerID, 7);
    // No layer record lists 100010, so it has no layer, unlike the two above.
    EXPECT_EQ(a->m_LayerID, -1);

    // The room is not persistent, so ending it must empty the id map and both objects' lists.
    Room_EndRun();
    EXPECT_EQ(g_RunRoom, nullptr);
    EXPECT_EQ(InstanceMap_Find(100010), nullptr);
    EXPECT_EQ(InstanceMap_Count(), 0);
    EXPECT_EQ(ObjectCount(0), 0);
    EXPECT_EQ(ObjectCount(1), 0);
}

TEST_F(RoomInstances, APersistentInstanceCarriedInIsNotCreatedAgainAndSurvivesUnload) {
    // It has the same id as the room's obj_b record. Being in g_PersistentInstances before the
    // room starts is what makes the start skip that record, so the order of these steps matters.
    auto* carried = new Instance(100011, 1, true, 0, 0);
    ObjectContainer_Add(carried);
    g_PersistentInstances.push_back(carried);
    ASSERT_TRUE(Room_StartRun(0));
    EXPECT_EQ(Ids(g_RunRoom->active), (std::vector<int32_t>{100010, 100012}));
    // Carried in: the room takes it as one of its own.
    Room_AddExistingInstance(g_RunRoom, carried);
    EXPECT_EQ(InstanceMap_Find(100011), carried);
    // Unloading takes the carried instance out of the id map but leaves it in the object
    // container, so the pointer can still be read below.
    Room_EndRun();
    EXPECT_EQ(carried->m_pObject, Object_Get(1)) << "detached, its object link kept";
    EXPECT_TRUE(ObjectContainer_Contains(carried));
    EXPECT_EQ(InstanceMap_Find(100011), nullptr);
}

TEST_F(RoomInstances, CreationTakesTheNextIdAndItsLayer) {
    ASSERT_TRUE(Room_StartRun(0));
    // The object is 0 and the depth -5. No layer of the room has that depth, so one is made for
    // it.
    Instance* byDepth = Room_CreateInstanceDepth(g_RunRoom, -5, 0, 1, 2);
    EXPECT_EQ(byDepth->m_ID, 100101);
    EXPECT_EQ(byDepth->i_depth, -5);
    EXPECT_TRUE(byDepth->m_Instflags & INSTFLAG_ON_LAYER) << "a managed layer of its depth";
    RoomLayer* managed = Layers_FindById(&g_RunRoom->layers, byDepth->m_LayerID);
    ASSERT_NE(managed, nullptr);
    EXPECT_TRUE(managed->managed);
    EXPECT_EQ(managed->depth, -5);
    // Here the layer decides the depth: the instance takes the 100 of "Instances".
    Instance* onLayer = Room_CreateInstanceLayer(g_RunRoom, Layers_FindByName(&g_RunRoom->layers, "Instances"), 1, 0, 0);
    EXPECT_EQ(onLayer->m_ID, 100102);
    EXPECT_EQ(onLayer->i_depth, 100);
    EXPECT_EQ(Room_CreateInstanceLayer(g_RunRoom, nullptr, 1, 0, 0), nullptr);
    EXPECT_EQ(g_RoomLastInstanceId, 100102) << "nothing made, no id taken";
    // The room's three records plus the two instances made above; the call with a null layer added
    // nothing.
    EXPECT_EQ(g_RunRoom->active.count, 5);
}

TEST_F(RoomInstances, ManagedInstancesAreRefusedWhileTheRollbackSessionGuardsThem) {
    ASSERT_TRUE(Room_StartRun(0));
    // Only object 1 is marked, so object 0 can show further down that the guard leaves other
    // objects alone while it is still installed.
    Object_Get(1)->flags |= OBJECT_MANAGED;
    VariableRunnerServices runner{};
    // A non-zero return refuses the creation, and the reason set here ends up at the end of the
    // thrown message.
    runner.rollbackGuard = [](const char** reason) {
        *reason = "in a draw event";
        return 1;
    };
    Variables_SetRunnerServices(runner);
    EXPECT_EQ(ThrownMessage([&] { Room_CreateInstanceDepth(g_RunRoom, 0, 1, 0, 0); }),
              "Unable to create managed object during draw or destroy event and before the rollback start event. "
              "in a draw event");
    EXPECT_EQ(g_RunRoom->active.count, 3) << "nothing entered the room";
    EXPECT_EQ(Object_Get(1)->instances.count, 1) << "nor its object's lists";
    // obj_a's two instances and the one of its child obj_b, unchanged by the refused creation.
    EXPECT_EQ(Object_Get(0)->instancesRecursive.count, 3);
    EXPECT_NE(Room_CreateInstanceDepth(g_RunRoom, 0, 0, 0, 0), nullptr) << "unmanaged objects are not guarded";
    // The services are global, so the guard is taken out again before another test creates a
    // managed object.
    Variables_SetRunnerServices({});
}

TEST_F(RoomInstances, RunTimeRoomsCloneTheirCamerasAndDiscardThemAtTheEnd) {
    const int32_t definitionCamera = Camera_CreateFromView(10, 20, 160, 100);
    Camera_MarkDefinitionsLoaded();
    // Set on the definition before the start, because the start is what replaces the id with a
    // clone's in the running room.
    Room_Get(0)->fields.views[0].cameraId = definitionCamera;
    ASSERT_TRUE(Room_StartRun(0));
    const int32_t clone = g_RunRoom->fields.views[0].cameraId;
    EXPECT_NE(clone, definitionCamera);
    RoomCamera camera{};
    ASSERT_TRUE(Camera_Describe(clone, &camera));
    // Clip space (1, 1), read as port coordinates growing downwards, is the
    // view's right, bottom corner.
    const float* m = camera.inverseViewProjection;
    // The view starts at (10, 20) and is 160 by 100. Its centre is (90, 70) and its half size (80,
    // 50), so the corner is 90 + 80 = 170 across and 70 + 50 = 120 down.
    EXPECT_FLOAT_EQ(m[0] * 1 + m[12], 170);
    EXPECT_FLOAT_EQ(m[5] * 1 + m[13], 120);
    // A view without a camera stays at -1; nothing is cloned for it.
    EXPECT_EQ(g_RunRoom->fields.views[1].cameraId, -1);
    Room_EndRun();
    EXPECT_FALSE(Camera_Describe(clone, &camera));
    EXPECT_TRUE(Camera_Describe(definitionCamera, &camera)) << "the definition's camera stays";

    // The same start and end again, now with a persistent definition: the clone must outlive the
    // run.
    Room_Get(0)->fields.persistent = true;
    ASSERT_TRUE(Room_StartRun(0));
    const int32_t kept = g_RunRoom->fields.views[0].cameraId;
    Room_EndRun();
    EXPECT_TRUE(Camera_Describe(kept, &camera)) << "a kept room keeps its camera";
}

TEST_F(RoomInstances, TheDestructionPassRemovesFromBothListsAndTheCollectorFrees) {
    // Repeated so that a leftover of one cycle, such as a stale map entry or list link, would
    // upset the next, which creates the same ids from the records.
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(Room_StartRun(0));
        CRoom* room = g_RunRoom;
        Instance* a = InstanceMap_Find(100010);
        Instance* b = InstanceMap_Find(100011);
        Instance* c = InstanceMap_Find(100012);
        // b is deactivated and moved by the flush, then destroyed.
        b->Deactivate();
        // Despite its name, this also moves newly deactivated instances to the deactivated list.
        // After it, a and b sit in different lists and the one pass has to clear both.
        Room_ReactivateInstances(room);
        EXPECT_EQ(Ids(room->deactivated), (std::vector<int32_t>{100011}));
        EXPECT_TRUE(b->m_Instflags & INSTFLAG_ACTIVATION_TRACKED);
        // Queued by hand so that the pass must also drop a from this list; a pointer left there
        // would dangle once the collector frees a.
        g_DepthChangedInstances.push_back(a);
        a->m_Instflags |= INSTFLAG_DESTROYED;
        b->m_Instflags |= INSTFLAG_DESTROYED;
        // The flags are set directly, so the count of waiting removals has to be set to match: two
        // flagged, two pending. The pass brings it back to zero.
        g_PendingRemovals = 2;
        WeakRef* watchA = Watch(a);
        WeakRef* watchB = Watch(b);
        Room_ProcessDestroyed(room, false);
        EXPECT_EQ(Ids(room->active), (std::vector<int32_t>{100012}));
        EXPECT_EQ(room->deactivated.count, 0);
        EXPECT_TRUE(g_DepthChangedInstances.empty());
        EXPECT_EQ(InstanceMap_Find(100010), nullptr);
        EXPECT_EQ(InstanceMap_Find(100011), nullptr);
        EXPECT_EQ(InstanceMap_Find(100012), c);
        EXPECT_EQ(g_PendingRemovals, 0);
        CollectFully();
        EXPECT_EQ(watchA->m_pTarget, nullptr) << "freed once out of the container";
        EXPECT_EQ(watchB->m_pTarget, nullptr);
        Room_EndRun();
        CollectFully();
    }
}

TEST_F(RoomInstances, TheDestructionPassTakesItsInstancesOffTheLayersKeepingTheOthersOrder) {
    ASSERT_TRUE(Room_StartRun(0));
    CRoom* room = g_RunRoom;
    RoomLayer* named = Layers_FindByName(&room->layers, "Instances");
    std::vector<Instance*> made;
    // All six share the one managed layer of depth -5, so made[0]'s layer id stands for the whole
    // group.
    for (int i = 0; i < 6; ++i) made.push_back(Room_CreateInstanceDepth(room, -5, 0, 0, 0));
    made.push_back(Room_CreateInstanceLayer(room, named, 0, 0, 0));
    const int32_t managedId = made[0]->m_LayerID;
    // Flags the instances and sets the pending count to their number. It overwrites the count, so
    // the previous pass must have run before it is used again.
    auto destroy = [](std::initializer_list<Instance*> gone) {
        for (Instance* inst : gone) inst->m_Instflags |= INSTFLAG_DESTROYED;
        g_PendingRemovals = static_cast<int32_t>(gone.size());
    };
    // Takes three from the managed layer, neighbours 3 and 4 among them, and two from the named
    // one, so a single pass edits both layers.
    destroy({made[1], made[3], made[4], made[6], InstanceMap_Find(100011)});
    Room_ProcessDestroyed(room, false);
    RoomLayer* managed = Layers_FindById(&room->layers, managedId);
    ASSERT_NE(managed, nullptr);
    // Newest first, as they were made.
    EXPECT_EQ(managed->instanceIds, (std::vector<int32_t>{made[5]->m_ID, made[2]->m_ID, made[0]->m_ID}));
    EXPECT_EQ(named->instanceIds, (std::vector<int32_t>{100012}));
    for (int32_t id : {made[1]->m_ID, made[6]->m_ID, 100011})
        EXPECT_EQ(Layers_InstanceElementId(room->layers, id), -1) << id;
    EXPECT_EQ(Layers_LayerIdOfInstance(room->layers, made[2]->m_ID), managedId);

    // These are the last three on the managed layer.
    destroy({made[0], made[2], made[5]});
    Room_ProcessDestroyed(room, false);
    EXPECT_EQ(Layers_FindById(&room->layers, managedId), nullptr) << "the managed layer left empty goes";
    EXPECT_NE(Layers_FindByName(&room->layers, "Instances"), nullptr) << "a layer of the room stays, empty";
}

TEST_F(RoomInstances, RemovalPicksTheListByMembershipNotByTheDeactivatedBit) {
    ASSERT_TRUE(Room_StartRun(0));
    CRoom* room = g_RunRoom;
    Instance* b = InstanceMap_Find(100011);
    // Deactivated but not yet moved by the flush: still in the active list.
    b->Deactivate();
    // Going by the bit would look for b in the deactivated list, where it is not yet, and leave it
    // linked in the active one.
    Room_RemoveInstance(room, b, true, true, false);
    EXPECT_EQ(Ids(room->active), (std::vector<int32_t>{100010, 100012}));
    EXPECT_EQ(room->deactivated.count, 0);
    // Reactivated before the flush: still in the deactivated list.
    Instance* c = InstanceMap_Find(100012);
    c->Deactivate();
    Room_ReactivateInstances(room);
    c->Activate();
    // The reverse case: the bit now says active while c is still linked in the deactivated list.
    Room_RemoveInstance(room, c, true, true, false);
    EXPECT_EQ(room->deactivated.count, 0);
    EXPECT_EQ(room->deactivated.head, nullptr);
    EXPECT_EQ(Ids(room->active), (std::vector<int32_t>{100010}));
}

TEST_F(RoomInstances, TimedDestructionIsDueBelowTheThreshold) {
    ASSERT_TRUE(Room_StartRun(0));
    Instance* a = InstanceMap_Find(100010);
    // Destruction is due when its frame is less than this value: 10 < 10 fails and the instance
    // waits, 10 < 11 holds and it goes.
    g_RollbackConfirmedFrame = 10;
    Room_ScheduleDestruction(a, 10, false);
    Room_ProcessDestroyed(g_RunRoom, false);
    EXPECT_EQ(InstanceMap_Find(100010), a) << "a due frame equal to the threshold waits";
    EXPECT_EQ(g_TimedDestructions, 1);
    g_RollbackConfirmedFrame = 11;
    Room_ProcessDestroyed(g_RunRoom, false);
    EXPECT_EQ(InstanceMap_Find(100010), nullptr);
    EXPECT_EQ(g_TimedDestructions, 0);
    // Put back because the frame is global and would make timed destructions of later tests due
    // early.
    g_RollbackConfirmedFrame = 0;
}

TEST_F(RoomInstances, APersistentRoomIsKeptAndRevisited) {
    Room_Get(0)->fields.persistent = true;
    ASSERT_TRUE(Room_StartRun(0));
    CRoom* first = g_RunRoom;
    // Adds a fourth instance, 100101, that no record describes, so finding it after the room has
    // ended shows that the instances themselves were kept.
    Room_CreateInstanceDepth(first, 0, 0, 0, 0);
    Room_EndRun();
    EXPECT_EQ(Room_Kept(0), first);
    EXPECT_NE(InstanceMap_Find(100101), nullptr) << "a kept room keeps its instances";
    ASSERT_TRUE(Room_StartRun(0));
    EXPECT_EQ(g_RunRoom, first);
    // Still three from the records and one made at run time: revisiting does not run the creation
    // list again.
    EXPECT_EQ(g_RunRoom->active.count, 4);
}

TEST_F(RoomInstances, CreationListEditsAndCopies) {
    CRoom* definition = Room_Get(0);
    // The position is cut towards zero, so 7.9 becomes 7 and -3.5 becomes -3, where rounding down
    // would give -4. The id comes from the same counter as those of created instances.
    const int32_t id = Room_AddInstanceEntry(definition, 1, 7.9f, -3.5f);
    EXPECT_EQ(id, 100101);
    const RoomInstanceEntry& e = definition->creationList.back();
    EXPECT_EQ(e.x, 7);
    EXPECT_EQ(e.y, -3);
    EXPECT_EQ(e.creationCode, -1) << "no code, not the first code entry";
    EXPECT_EQ(e.colour, 0xFFFFFFFFu);

    const int32_t copy = Room_Duplicate(0);
    ASSERT_TRUE(Room_Exists(copy));
    EXPECT_STREQ(Room_GetName(copy), "__newroom1");
    EXPECT_TRUE(Room_Get(copy)->madeAtRunTime);
    // The four records of the loaded room, the one for object -1 included, plus the entry added
    // above.
    EXPECT_EQ(Room_Get(copy)->creationList.size(), 5u);
    EXPECT_EQ(Room_Get(copy)->active.count, 0) << "a duplicate makes no instances";
    // There is no room 7 to copy, which gives -1 instead of a new room.
    EXPECT_EQ(Room_Duplicate(7), -1);

    Room_ClearInstanceCreationList(definition);
    EXPECT_FALSE(definition->hasCreationList);
    // With the list cleared, the start makes nothing, neither from the loaded records nor from the
    // added entry.
    ASSERT_TRUE(Room_StartRun(0));
    EXPECT_EQ(g_RunRoom->active.count, 0);
}

}  // namespace
