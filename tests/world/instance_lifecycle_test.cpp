// Instances in a real room with objects whose events log when they run:
// the orders of creation, destruction and change, the iterator's pending
// lists, the counting and nearest queries, activation and its snapshots, and
// a randomised mix of all of them with collections in between.
#include <algorithm>
#include <random>
#include <set>

#include "runner/frame_loop.h"
#include "value/garbage_collector.h"
#include "value/instance_map.h"
#include "value/object_container.h"
#include "value/script_method.h"
#include "value/var_map.h"
#include "vm/builtin_variables.h"
#include "world/instance_activation.h"
#include "world/instance_iterator.h"
#include "world/instance_lifecycle.h"
#include "world/instance_queries.h"
#include "world/room.h"
#include "world_fixture.h"

namespace {

constexpr int32_t kA = 0, kB = 1, kC = 2;  // obj_c is a child of obj_a

// Fixture for a real room and three objects whose events write to a log. Tests act on instances,
// then compare the labels from Events() and the ids from Walk(). Run room, id counter, change
// lists and snapshots are globals, so SetUp gives them starting values and TearDown empties them
// again for the next test.
class Instances : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        World_Install();  // the real room access: the current room below
        g_GlobalObject = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false);
        ObjectContainer_Create(g_GlobalObject, 0);
        // The global object joins the last generation, the one the tests collect with
        // GC_Collect(kGCGenerations - 1).
        GC_AddToGenerationSet(kGCGenerations - 1, g_GlobalObject);
        for (int32_t object : {kA, kB}) {
            CObject* o = AddObject(object);
            // The label is the object's letter followed by the event's name: for kB and EV_CREATE,
            // 'a' + 1 gives "b" and the line starts "b create".
            for (int32_t type : {EV_PRECREATE, EV_CREATE, EV_DESTROY, EV_CLEANUP})
                AddEvent(o, type, 0, std::string(1, static_cast<char>('a' + object)) + Event_Name(type));
        }
        // obj_c registers no events of its own; it exists to show how a target of kA also reaches
        // the instances of a child object.
        AddObject(kC, kA);
        Link();
        g_RunRoom = &m_room;
        // Ids are handed out upwards from here, so the first instance made in each test is 100001.
        g_RoomLastInstanceId = 100000;
    }
    // The room is emptied first. The change lists and snapshots refer to instances by pointer, so
    // they must be emptied before the base class tears down. The removal count is reset because
    // some tests end with a destroyed instance that no destruction pass has taken out.
    void TearDown() override {
        m_room.Clear();
        g_RunRoom = nullptr;
        g_ObjectChangedInstances.clear();
        g_ActivationChangedInstances.clear();
        g_DepthChangedInstances.clear();
        Instance_DropSnapshots();
        g_PendingRemovals = 0;
        WorldTest::TearDown();
    }

    // The leading space lets the name follow the object's letter directly. The default case serves
    // EV_CLEANUP, the only other type that SetUp registers.
    static std::string Event_Name(int32_t type) {
        switch (type) {
            case EV_PRECREATE: return " precreate";
            case EV_CREATE: return " create";
            case EV_DESTROY: return " destroy";
            default: return " cleanup";
        }
    }
    // The log's labels without their event context.
    std::vector<std::string> Events() {
        std::vector<std::string> labels;
        // Cuts at the last space, so "a destroy" followed by its context becomes "a destroy". The
        // log is emptied afterwards, so each call reports only what ran since the previous one.
        for (const std::string& line : m_log) labels.push_back(line.substr(0, line.rfind(' ')));
        m_log.clear();
        return labels;
    }
    // Clears the log after creating, so a test's first Events() call does not show the creation
    // events of its own setup.
    Instance* Make(int32_t object, float x = 0, float y = 0) {
        Instance* inst = Instance_Create(object, 0, nullptr, nullptr, x, y);
        m_log.clear();
        return inst;
    }
    // Returns the ids in the order the iterator visits them and keeps repeats, because one test
    // expects an instance to be met twice.
    static std::vector<int32_t> Walk(int32_t target, bool withDeactivated = false) {
        std::vector<int32_t> ids;
        InstanceIterator it;
        for (it.Begin(target, nullptr, nullptr, withDeactivated); Instance* inst = it.Current(); it.Next())
            ids.push_back(inst->m_ID);
        return ids;
    }
    static bool Holds(const std::vector<Instance*>& list, const Instance* inst) {
        return std::find(list.begin(), list.end(), inst) != list.end();
    }

    void RandomMix(uint32_t seed);

    CRoom m_room;
};

using Labels = std::vector<std::string>;

TEST_F(Instances, CreationLinksFirstAppliesTheStructBetweenItsEventsAndMarksCreatedLast) {
    ScriptObject* vars = NewStruct();
    RValue seven = RValue_MakeReal(7);
    Variable_SetValue(vars, Id("hp"), kArrayIndexNone, &seven);
    std::vector<std::string> seen;
    // Builds an event callback that records what is already true of the instance while that event
    // runs. Each word is added only when its condition holds, so "pre mapped listed" also says
    // that the created flag was not set and that hp did not exist yet.
    auto look = [&](const char* when) {
        return [&, when](ScriptObject* self, ScriptObject*) {
            auto* inst = static_cast<Instance*>(self);
            RValue hp = g_undefinedRV;
            // The member table can still be null during the first event, so it is tested before
            // the lookup.
            const bool has = inst->m_pMembers && inst->m_pMembers->Find(Id("hp"));
            if (has) Variable_GetValue(inst, Id("hp"), kArrayIndexNone, &hp, false, false);
            seen.push_back(std::string(when) + (InstanceMap_Find(inst->m_ID) == inst ? " mapped" : "") +
                           (m_room.active.tail == inst ? " listed" : "") +
                           (inst->m_Instflags & INSTFLAG_CREATED ? " created" : "") +
                           (has ? " hp=" + std::to_string(static_cast<int>(hp.real)) : ""));
        };
    };
    CObject* d = AddObject(4);
    AddEvent(d, EV_PRECREATE, 0, "pre", look("pre"));
    AddEvent(d, EV_CREATE, 0, "create", look("create"));
    Instance* inst = Instance_Create(4, 3, nullptr, vars, 10, 20);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(seen, (Labels{"pre mapped listed", "create mapped listed hp=7"}));
    EXPECT_TRUE(inst->m_Instflags & INSTFLAG_CREATED);
    EXPECT_EQ(inst->i_depth, 3);
    EXPECT_EQ(inst->m_ID, 100001);

    EXPECT_EQ(ThrownMessage([] { Instance_Create(9, 0, nullptr, nullptr, 0, 0); }),
              "Creating instance for non-existing object: 9");
    // Without a current room creation returns null instead of throwing, even for an object that
    // exists.
    g_RunRoom = nullptr;
    EXPECT_EQ(Instance_Create(kA, 0, nullptr, nullptr, 0, 0), nullptr) << "no room, nothing made";
}

TEST_F(Instances, AStructMethodBoundToTheStructIsBoundToTheInstance) {
    ScriptObject* vars = NewStruct();
    RValue method = g_undefinedRV;
    auto* m = static_cast<ScriptMethod*>(RValue_NewMethod(&method));
    // The method's self is the very struct that is passed to the creation. That is the case in
    // which the instance gets a method of its own, bound to itself.
    m->m_BoundSelf = StructOf(vars);
    Variable_SetValue(vars, Id("f"), kArrayIndexNone, &method);
    Instance* inst = Instance_Create(kB, 0, nullptr, vars, 0, 0);
    RValue held = g_undefinedRV;
    ASSERT_TRUE(Variable_GetValue(inst, Id("f"), kArrayIndexNone, &held, false, false));
    ASSERT_EQ(RValue_Kind(&held), RVK_STRUCT);
    auto* copy = static_cast<ScriptMethod*>(held.obj);
    EXPECT_NE(copy, m) << "a new method";
    EXPECT_EQ(copy->m_BoundSelf.obj, inst);
    EXPECT_EQ(m->m_BoundSelf.obj, inst) << "the struct's own method is re-bound too";
}

// Each row acts on a fresh obj_a. The destroyed field gives both the expected flag and the
// expected rise of g_PendingRemovals: destroying twice still runs one pair of events and adds 1,
// while destroying a deactivated instance runs nothing and adds 0.
TEST_F(Instances, DestructionEdgeCases) {
    struct Row {
        const char* what;
        std::function<void(Instance*)> act;
        Labels events;
        bool destroyed;
    } rows[] = {
        {"twice", [](Instance* i) { Instance_DestroyTarget(i, i, i->m_ID, true, false); Instance_DestroyTarget(i, i, i->m_ID, true, false); },
         {"a destroy", "a cleanup"}, true},
        {"without the event", [](Instance* i) { Instance_DestroyTarget(i, i, VM_INSTANCE_SELF, false, false); },
         {"a cleanup"}, true},
        {"deactivated", [](Instance* i) { i->Deactivate(); Instance_DestroyTarget(i, i, i->m_ID, true, false); }, {},
         false},
        {"by object", [](Instance*) { Instance_DestroyTarget(nullptr, nullptr, kA, true, false); },
         {"a destroy", "a cleanup"}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Instance* inst = Make(kA);
        // The count is compared as a difference, so a row does not depend on the value it starts
        // from.
        const int32_t pending = g_PendingRemovals;
        r.act(inst);
        EXPECT_EQ(Events(), r.events);
        EXPECT_EQ((inst->m_Instflags & INSTFLAG_DESTROYED) != 0, r.destroyed);
        EXPECT_EQ(g_PendingRemovals - pending, r.destroyed ? 1 : 0);
        EXPECT_EQ(Walk(kA).size(), 1u) << "still listed until the destruction pass";
        Room_ProcessDestroyed(&m_room, false);
        // The deactivated row's instance is still alive here. It has to be activated and flushed
        // back into the active list before it can be destroyed, or it would be left over for the
        // next row. The commas keep all three calls under the one condition.
        if (!r.destroyed) inst->Activate(), Instance_FlushDeferred(), Instance_DestroyOne(inst, false, true);
        Room_ProcessDestroyed(&m_room, false);
        m_log.clear();
        EXPECT_TRUE(Walk(kA).empty());
    }
    EXPECT_EQ(ThrownMessage([] { Instance_DestroyTarget(NewStruct(), nullptr, VM_INSTANCE_SELF, true, false); }),
              "not an instance");
}

// Destroying a managed instance only notes the current frame, 5, and runs no events. The
// destruction pass carries it out once that frame is below the confirmed one: 5 < 5 fails, 5 < 6
// succeeds. The events therefore run inside the pass, not in Instance_DestroyOne.
TEST_F(Instances, UnderARollbackGameAManagedInstanceIsDestroyedOnceItsFrameIsConfirmed) {
    Instance* inst = Make(kA);
    inst->m_Instflags |= INSTFLAG_MANAGED;
    Run_SetRollbackActive(true);
    g_RollbackCurrentFrame = 5;
    g_RollbackConfirmedFrame = 5;
    Instance_DestroyOne(inst, true, false);
    Instance_DestroyOne(inst, true, false);
    EXPECT_EQ(Events(), Labels{}) << "timed, once";
    EXPECT_EQ(g_TimedDestructions, 1);
    Room_ProcessDestroyed(&m_room, false);
    EXPECT_EQ(Events(), Labels{}) << "frame 5 is not below the confirmed frame";
    g_RollbackConfirmedFrame = 6;
    Room_ProcessDestroyed(&m_room, false);
    EXPECT_EQ(Events(), (Labels{"a destroy", "a cleanup"}));
    EXPECT_EQ(m_room.active.count, 0);
    EXPECT_EQ(g_TimedDestructions, 0);
    // These globals are not among those the fixture's TearDown resets by name, so the test puts
    // them back itself.
    Run_SetRollbackActive(false);
    g_RollbackCurrentFrame = g_RollbackConfirmedFrame = 0;
}

// With the last argument true a change runs the old object's Destroy and Clean Up, then the new
// object's two creation events, all on the same instance. An unknown object throws even when no
// events are asked for.
TEST_F(Instances, ChangeEdgeCases) {
    Instance* inst = Make(kA);
    Instance_Change(inst, kA, true);
    EXPECT_EQ(Events(), Labels{}) << "to its own object: nothing";
    Instance_Change(inst, kB, true);
    EXPECT_EQ(Events(), (Labels{"a destroy", "a cleanup", "b precreate", "b create"}));
    // Inside its Destroy event (destruction started): only the new creation.
    Instance* other = Make(kA);
    other->m_Instflags |= INSTFLAG_DESTROY_STARTED;
    Instance_Change(other, kB, true);
    EXPECT_EQ(Events(), (Labels{"b precreate", "b create"}));
    EXPECT_EQ(ThrownMessage([&] { Instance_Change(inst, 42, false); }), "Asking to change into non-existing object: 42");
    EXPECT_EQ(ThrownMessage([] { Instance_Change(NewStruct(), kA, false); }), "not an instance");
}

// Changes of object and of activation take effect on the instance at once, but the lists are only
// rearranged by Instance_FlushDeferred. Until then the iterator reads the target's own list first
// and the pending change list after it, which explains the order and the repeats expected below.
TEST_F(Instances, TheIteratorSeesPendingChangesAtOnce) {
    Instance* a1 = Make(kA);
    Instance* a2 = Make(kA);
    Instance* b1 = Make(kB);
    Instance_Change(a2, kB, false);
    // Into B before the flush: B finds it through the object-change list, A through its own list.
    EXPECT_EQ(Walk(kB), (std::vector<int32_t>{b1->m_ID, a2->m_ID}));
    EXPECT_EQ(Walk(kA), (std::vector<int32_t>{a1->m_ID, a2->m_ID}));
    EXPECT_EQ(Instance_Count(kA), 1) << "counted under its new object only";
    EXPECT_EQ(Instance_Count(kB), 2);
    // Into a child of A: met twice by A (its list and the change list).
    Instance_Change(a1, kC, false);
    // The first two ids come from A's list, which is not yet rearranged. The third comes from the
    // change list, where a1 matches because its new object kC is a child of A; a2 is now a B and
    // does not match again. A walk made before a flush can thus act twice on one instance.
    EXPECT_EQ(Walk(kA), (std::vector<int32_t>{a1->m_ID, a2->m_ID, a1->m_ID}));
    Instance_FlushDeferred();
    // After the flush a1 is reached once, as an instance of A's child, and a2 has left A's list.
    EXPECT_EQ(Walk(kA), (std::vector<int32_t>{a1->m_ID}));
    EXPECT_EQ(Walk(kB), (std::vector<int32_t>{b1->m_ID, a2->m_ID}));
    EXPECT_FALSE(a2->m_Instflags & INSTFLAG_OBJECT_CHANGED);

    // Deactivated and moved by the flush, then activated: found before the next flush.
    b1->Deactivate();
    Instance_FlushDeferred();
    EXPECT_EQ(Walk(kB), (std::vector<int32_t>{a2->m_ID}));
    EXPECT_EQ(Walk(kB, true), (std::vector<int32_t>{a2->m_ID, b1->m_ID})) << "the deactivated list when asked";
    b1->Activate();
    EXPECT_EQ(Walk(kB), (std::vector<int32_t>{a2->m_ID, b1->m_ID}));
    EXPECT_EQ(Instance_Count(kB), 2);
    Instance_FlushDeferred();
    // The flush appends a reactivated instance at the end of the active list, so it does not get
    // its old place back.
    EXPECT_EQ(m_room.active.tail, b1);
    // Targets that name nothing.
    EXPECT_TRUE(Walk(77).empty());
    EXPECT_TRUE(Walk(VM_INSTANCE_NOONE).empty());
    EXPECT_TRUE(Walk(999999).empty());
    // The same helper still finds the three live instances, so the empty results above come from
    // their targets.
    EXPECT_EQ(Walk(VM_INSTANCE_ALL).size(), 3u);
}

// a1 is destroyed but stays listed, because no destruction pass runs. The queries have to skip it
// by its flag; otherwise it would be the nearest to 0,0 at distance 0. The child instance c1
// counts under kA.
TEST_F(Instances, FindCountNearestFurthest) {
    Instance* a1 = Make(kA, 0, 0);
    Instance* a2 = Make(kA, 10, 0);
    Instance* c1 = Make(kC, -10, 0);
    Instance_DestroyOne(a1, false, false);
    m_log.clear();
    EXPECT_EQ(Instance_Find(nullptr, nullptr, kA, 0), a2) << "the destroyed first one is skipped";
    EXPECT_EQ(Instance_Find(nullptr, nullptr, kA, 1), c1);
    EXPECT_EQ(Instance_Find(nullptr, nullptr, kA, 2), nullptr);
    EXPECT_EQ(Instance_Count(kA), 2);
    EXPECT_EQ(Instance_Count(VM_INSTANCE_ALL), 2);
    EXPECT_EQ(Instance_Count(a2->m_ID), 1);
    EXPECT_EQ(Instance_Count(a1->m_ID), 0);
    // Equal distances: the first in list order; an id target answers none.
    EXPECT_EQ(Instance_Nearest(kA, 0, 0), a2);
    EXPECT_EQ(Instance_Furthest(kA, 0, 0), a2);
    EXPECT_EQ(Instance_Nearest(kA, -9, 0), c1);
    EXPECT_EQ(Instance_Nearest(a2->m_ID, 0, 0), nullptr);
    EXPECT_EQ(Instance_Nearest(kB, 0, 0), nullptr);
}

// With or without events, a copy has its own id, its own entry in the id map, and the source's
// position and variables. The flag only decides whether the two creation events run.
TEST_F(Instances, CopiesRunTheirEventsOnlyWhenAsked) {
    Instance* a = Make(kA, 5, 6);
    RValue tag = RValue_MakeReal(3);
    Variable_SetValue(a, Id("tag"), kArrayIndexNone, &tag);
    Instance* quiet = Instance_Copy(a, false);
    EXPECT_EQ(Events(), Labels{});
    Instance* loud = Instance_Copy(a, true);
    EXPECT_EQ(Events(), (Labels{"a precreate", "a create"}));
    for (Instance* copy : {quiet, loud}) {
        EXPECT_NE(copy->m_ID, a->m_ID);
        EXPECT_EQ(InstanceMap_Find(copy->m_ID), copy);
        EXPECT_EQ(copy->i_x, 5);
        RValue v = g_undefinedRV;
        EXPECT_TRUE(Variable_GetValue(copy, Id("tag"), kArrayIndexNone, &v, false, false));
        EXPECT_EQ(v.real, 3);
    }
    EXPECT_EQ(Instance_Count(kA), 3);
    EXPECT_EQ(ThrownMessage([] { Instance_Copy(NewStruct(), true); }), "instance_copy : source is not an instance");
}

TEST_F(Instances, ActivationEdgeCases) {
    Instance* me = Make(kA, 0, 0);
    Instance* near = Make(kA, 60, 60);
    Instance* far = Make(kC, 500, 500);
    Instance_DeactivateAll(me, true);
    EXPECT_FALSE(me->m_Instflags & INSTFLAG_DEACTIVATED) << "notme";
    // The flags are combined bit by bit, so the result is non-zero only if both instances are
    // deactivated.
    EXPECT_TRUE(near->m_Instflags & far->m_Instflags & INSTFLAG_DEACTIVATED);
    Instance_FlushDeferred();
    EXPECT_EQ(m_room.deactivated.count, 2);
    // A parent object activates its children's instances.
    Instance_ActivateTarget(me, me, kA);
    // Already 3 before the flush: counting goes by the instances' state, while the room's lists
    // follow at the flush below.
    EXPECT_EQ(Instance_Count(kA), 3);
    Instance_FlushDeferred();
    EXPECT_EQ(m_room.active.count, 3);

    // Region, inside, notme: every live instance whose box overlaps, self excepted.
    Instance_DeactivateRegion(me, -10, -10, 100, 100, true, true);
    EXPECT_FALSE(me->m_Instflags & INSTFLAG_DEACTIVATED);
    EXPECT_TRUE(near->m_Instflags & INSTFLAG_DEACTIVATED);
    EXPECT_FALSE(far->m_Instflags & INSTFLAG_DEACTIVATED);
    // Region, outside: only the one wholly outside comes back (tested by its position, no sprite).
    Instance_DeactivateObject(me, me, kC);
    // near at 60,60 lies inside the region, so asking for the outside leaves it deactivated.
    Instance_ActivateRegion(0, 0, 100, 100, false);
    EXPECT_TRUE(near->m_Instflags & INSTFLAG_DEACTIVATED);
    EXPECT_FALSE(far->m_Instflags & INSTFLAG_DEACTIVATED);
    // Deactivated and activated in one step: found, and active after the flush.
    far->Deactivate();
    Instance_ActivateTarget(me, me, far->m_ID);
    // One entry is expected although far has changes pending: unlike a pending change to a child
    // object, this must not show the instance twice.
    EXPECT_EQ(Walk(kC), (std::vector<int32_t>{far->m_ID}));
    Instance_ActivateAll();
    Instance_FlushDeferred();
    EXPECT_EQ(m_room.active.count, 3);
    EXPECT_EQ(m_room.deactivated.count, 0);
    g_RunRoom = nullptr;
    EXPECT_TRUE(Instance_GetActiveSnapshot(nullptr).empty()) << "no room, no snapshot";
}

TEST_F(Instances, NoSnapshotHoldsAnInstanceThatLeftTheRoom) {
    Instance* kept = Make(kA);
    Instance* managed = Make(kB);
    managed->m_Instflags |= INSTFLAG_MANAGED;
    // Taking a snapshot that holds the managed instance comes first, so the later call would show
    // it if an outdated snapshot were still handed out.
    ASSERT_TRUE(Holds(Instance_GetActiveSnapshot(nullptr), managed));
    // Leaves by a path that marks nothing itself; the collector then frees it.
    Room_DeleteRollbackInstances(&m_room);
    EXPECT_FALSE(Holds(Instance_GetActiveSnapshot(nullptr), managed));
    for (int i = 0; i < 3; ++i) GC_Collect(kGCGenerations - 1);
    // Runs over the room's instances after the collections, where a pointer to the removed one
    // would now be used.
    Instance_DeactivateAll(nullptr, false);
    EXPECT_TRUE(kept->m_Instflags & INSTFLAG_DEACTIVATED);
    Instance_ActivateAll();
    EXPECT_FALSE(kept->m_Instflags & INSTFLAG_DEACTIVATED);
}

// Create, copy, change, destroy, (de)activate, nested iterations, flushes,
// destruction passes and room unloads in a seeded random order, with a
// collection after each step: under the address sanitizer nothing is used
// after it is freed, and the room's lists stay consistent.
TEST_F(Instances, ARandomisedMixStaysConsistent) {
    // The fixed seeds make a failing run repeatable on the same build, and the trace names the
    // seed that failed.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        RandomMix(seed);
        // Each seed starts from an empty room. The change lists are cleared as well, since they
        // could still name instances of the unloaded room.
        Room_Unload(&m_room);
        g_ObjectChangedInstances.clear();
        g_ActivationChangedInstances.clear();
    }
}

// Runs 3000 random steps with a full collection after each, and compares the lists with one
// another on every 50th step, starting with the first.
void Instances::RandomMix(uint32_t seed) {
    std::mt19937 rng(seed);
    // Gives 0 to n - 1. pick(2) serves as a random flag and pick(3) as one of kA, kB and kC, which
    // relies on their being 0, 1 and 2.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Draws from both lists, so a step can meet deactivated instances and destroyed ones still
    // waiting for the pass. It returns null when the room is empty; the cases that need an
    // instance test for that, and the others pass the null on.
    auto anyInstance = [&]() -> Instance* {
        std::vector<Instance*> all;
        for (const RoomInstanceList* list : {&m_room.active, &m_room.deactivated})
            for (Instance* i = list->head; i; i = Room_NextInList(i)) all.push_back(i);
        return all.empty() ? nullptr : all[static_cast<size_t>(pick(static_cast<int>(all.size())))];
    };
    std::function<void(int)> step = [&](int depth) {
        Instance* some = anyInstance();
        // Nested steps draw from cases 0 to 9 only. Flushes, destruction passes and unloads are
        // kept to the top level, where no iterator of this function is part way through a list.
        switch (pick(depth > 0 ? 10 : 13)) {
            // Two labels share this case, which makes creation twice as likely as any other action
            // and keeps the room supplied.
            case 0: case 1: Instance_Create(pick(3), 0, nullptr, nullptr, static_cast<float>(pick(200)), 0); break;
            case 2: if (some) Instance_Copy(some, pick(2)); break;
            case 3: if (some) Instance_Change(some, pick(3), pick(2)); break;
            case 4: Instance_DestroyTarget(some, some, pick(2) ? VM_INSTANCE_SELF : pick(3), pick(2), false); break;
            case 5: if (some) pick(2) ? some->Deactivate() : some->Activate(); break;
            case 6: pick(2) ? Instance_DeactivateAll(some, pick(2)) : Instance_ActivateAll(); break;
            case 7: Instance_DeactivateRegion(some, 0, -10, static_cast<float>(pick(200)), 20, pick(2), pick(2)); break;
            case 8: Instance_ActivateRegion(0, -10, static_cast<float>(pick(200)), 20, pick(2)); break;
            case 9: {
                InstanceIterator it;
                // At most three steps are nested in one walk. As a nested step starts a walk of
                // its own one time in ten, a walk leads to 0.3 further walks on average, so the
                // recursion dies out.
                int budget = 3;
                // The walk goes on after the budget is spent. Reading a field of each instance
                // makes the address sanitizer report one that a nested step caused to be freed.
                for (it.Begin(pick(2) ? VM_INSTANCE_ALL : pick(3), some, some, pick(2)); Instance* i = it.Current();
                     it.Next()) {
                    (void)i->i_x;
                    if (budget-- > 0) step(depth + 1);
                }
                break;
            }
            case 10: Instance_FlushDeferred(); break;
            case 11: Instance_FlushDeferred(), Room_ProcessDestroyed(&m_room, false); break;
            case 12:
                // One draw in 13 reaches this case and one in 8 of those unloads, so about 29 of
                // the 3000 steps empty the room.
                if (pick(8) == 0) {
                    Room_Unload(&m_room);
                    g_ObjectChangedInstances.clear();
                    g_ActivationChangedInstances.clear();
                }
                break;
        }
    };
    for (int n = 0; n < 3000; ++n) {
        step(0);
        m_log.clear();
        GC_Collect(kGCGenerations - 1);
        if (n % 50 == 0) {
            // After a flush and a pass every listed instance is alive and findable.
            Instance_FlushDeferred();
            Room_ProcessDestroyed(&m_room, false);
            int32_t counted = 0;
            // Counts while walking, so the links of the list can be compared with the count the
            // room keeps.
            for (Instance* i = m_room.active.head; i; i = Room_NextInList(i), ++counted) {
                EXPECT_EQ(InstanceMap_Find(i->m_ID), i);
                EXPECT_FALSE(i->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED));
            }
            EXPECT_EQ(counted, m_room.active.count);
            for (int32_t object : {kA, kB, kC}) {
                std::set<Instance*> seen;
                // The recursive list of kA also holds obj_c's instances. Inserting into the set
                // fails on a repeat, so a change of object that left an old entry behind would
                // show here.
                for (ObjectInstanceNode* node = Object_Get(object)->instancesRecursive.first; node; node = node->next)
                    EXPECT_TRUE(seen.insert(node->instance).second) << "listed once";
            }
        }
    }
}

}  // namespace
