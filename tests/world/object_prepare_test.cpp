/*
 * Checks what linking and list building make of small hand-made object tables: resolved events,
 * parent links, flags, per-event lists and instance lists. A table test adds its objects and
 * events first, calls Link, and only then queries. Tests of the collision flags, pairs or
 * per-event lists also run ObjectLists_Build, which works on the linked table. Objects are known
 * by table index, and the second argument of AddObject is the parent's index. The last test needs
 * no table and drives the two hash maps directly.
 */
#include "world/world_fixture.h"

#include "runner/game_header.h"

namespace {

using ObjectPrepare = WorldTest;

// O has a Collision event with A and its own with D; A's children are B and
// D; D's child is E. O's (4, B) is the A event, (4, D) stays O's own, and E
// gets O's D event. O's child K inherits all of them.
TEST_F(ObjectPrepare, CollisionEventsReachTheOtherObjectsDescendants) {
    // The enumerators double as table indices, 0 to 6, so they must agree with the AddObject calls
    // below.
    enum { O, A, B, D, E, K, Lone };
    CObject* o = AddObject(O);
    AddObject(A);
    AddObject(B, A);
    AddObject(D, A);
    AddObject(E, D);
    AddObject(K, O);
    AddObject(Lone);
    CEvent* withA = AddEvent(o, EV_COLLISION, A, "with A");
    CEvent* withD = AddEvent(o, EV_COLLISION, D, "with D");
    Link();
    auto collision = [](int32_t owner, int32_t other) { return Object_GetEvent(Object_Get(owner), EV_COLLISION, other); };
    for (int32_t owner : {O, K}) {
        EXPECT_EQ(collision(owner, A), withA);
        EXPECT_EQ(collision(owner, B), withA);
        // D descends from A, so A's event could reach it as well; the event declared for D itself
        // must win.
        EXPECT_EQ(collision(owner, D), withD);
        EXPECT_EQ(collision(owner, E), withD);
        EXPECT_EQ(collision(owner, Lone), nullptr);
    }
    // K declares no events, yet it carries the flag too.
    EXPECT_TRUE(Object_Get(K)->flags & OBJECT_COLLISIONS_PROPAGATED);

    ObjectLists_Build();
    EXPECT_TRUE(Object_Get(O)->flags & OBJECT_COLLISION);
    EXPECT_TRUE(Object_Get(E)->flags & OBJECT_COLLISION) << "the other side too";
    EXPECT_FALSE(Object_Get(Lone)->flags & OBJECT_COLLISION);
    // Starts at -1 so that the 0 expected below can only have been written by the call.
    int32_t count = -1;
    ObjectLists_Get(EV_COLLISION, A, &count);
    EXPECT_EQ(count, 0) << "no lists for collisions";
}

TEST_F(ObjectPrepare, MarkingForTheTreeOnDemandStopsAtMarkedDescendants) {
    AddObject(0);
    AddObject(1, 0);
    AddObject(2, 1);
    AddObject(3, 0);
    Link();
    // Set by hand in place of a collision event, so ObjectLists_Build is not needed here. The
    // marking from 0 then has one child to stop at (1) and one to mark (3).
    Object_Get(1)->flags |= OBJECT_COLLISION;
    Object_MarkTreeOnDemand(Object_Get(0));
    EXPECT_TRUE(Object_Get(0)->flags & OBJECT_TREE_ON_DEMAND);
    EXPECT_TRUE(Object_Get(3)->flags & OBJECT_TREE_ON_DEMAND);
    EXPECT_FALSE(Object_Get(1)->flags & OBJECT_TREE_ON_DEMAND) << "kept in the tree already";
    EXPECT_FALSE(Object_Get(2)->flags & OBJECT_TREE_ON_DEMAND) << "below a marked child";
}

TEST_F(ObjectPrepare, CollisionPairsOnlyInPairsMode) {
    CObject* o = AddObject(0);
    AddObject(1);
    AddEvent(o, EV_COLLISION, 1, "hit");
    Link();
    // The mask is a global that outlives this test, so it is put back at the end. EXPECT checks
    // carry on after a failure, so the restore is still reached.
    const uint64_t savedMask = g_GameHeader.optionMask;
    g_GameHeader.optionMask = 0;
    ObjectLists_Build();
    EXPECT_EQ(CollisionPairs_Count(), 0);
    EXPECT_TRUE(Object_Get(1)->flags & OBJECT_COLLISION);

    g_GameHeader.optionMask = 1ull << 57;
    ObjectLists_Build();
    EXPECT_EQ(CollisionPairs_Count(), 1);
    // Asked with the event's target first and its owner second: the pair is found in that order
    // too.
    EXPECT_TRUE(CollisionPairs_Contains(1, 0));
    g_GameHeader.optionMask = savedMask;
}

TEST_F(ObjectPrepare, PerEventListsHoldObjectsWhoseEventHasCode) {
    CObject* a = AddObject(0);
    CObject* b = AddObject(1);
    AddObject(2, 1);  // inherits b's events
    AddEventWithoutCode(a, EV_ALARM, 3);
    AddEventWithoutCode(a, EV_STEP, 0);
    AddEvent(b, EV_STEP, 0, "step");
    AddEvent(b, EV_DRAW, 77, "draw 77");
    AddEvent(b, EV_DRAW, 78, "draw 78");
    AddEvent(b, EV_KEYPRESS, 200, "key 200");
    AddEvent(b, EV_KEYBOARD, 255, "key 255");
    Link();
    ObjectLists_Build();
    // Copies the list into a vector, so it can be compared whole, order included. A count of 0
    // gives an empty vector.
    auto list = [](int32_t type, int32_t subtype) {
        int32_t count = 0;
        const int32_t* items = ObjectLists_Get(type, subtype, &count);
        return std::vector<int32_t>(items, items + count);
    };
    EXPECT_EQ(list(EV_ALARM, 3), std::vector<int32_t>{0}) << "an Alarm without code is listed";
    EXPECT_EQ(list(EV_STEP, 0), (std::vector<int32_t>{1, 2})) << "a Step without code is not";
    EXPECT_EQ(list(EV_DRAW, 77), (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(list(EV_DRAW, 78).empty());
    EXPECT_EQ(list(EV_KEYPRESS, 200), (std::vector<int32_t>{1, 2})) << "keys above 128 are listed";
    EXPECT_EQ(list(EV_KEYBOARD, 255), (std::vector<int32_t>{1, 2}));

    ObjectLists_Free();
    EXPECT_TRUE(list(EV_STEP, 0).empty());
}

// A parent cycle is cut where it closes: the walks up the parents end.
TEST_F(ObjectPrepare, ParentCyclesAreCutAtTheClosingLink) {
    // Names parent 2 before that object has been added; parents are resolved in Link, not here.
    AddObject(0, 2);
    AddObject(1, 0);
    AddObject(2, 1);
    AddObject(3, 3);  // its own parent
    AddObject(4, 1);
    Link();
    // Taken in order, 0 to 2 and 1 to 0 are harmless; 2 to 1 would close the loop, so 2 becomes
    // the root. The chain left is 4, 1, 0, 2.
    EXPECT_EQ(Object_Get(2)->parentIndex, -1) << "the last link of the cycle in table order";
    EXPECT_EQ(Object_Get(0)->parent, Object_Get(2));
    EXPECT_EQ(Object_Get(3)->parentIndex, -1);
    // No object has index 99, so each walk has to run to the root; with a cycle left in, it would
    // not end.
    for (int32_t i = 0; i < 5; ++i) EXPECT_FALSE(Object_InheritsFrom(Object_Get(i), 99));
    EXPECT_TRUE(Object_InheritsFrom(Object_Get(4), 2));
    // An object does not count as its own ancestor.
    EXPECT_FALSE(Object_InheritsFrom(Object_Get(2), 2));
    Instance* inst = Spawn(4);
    EXPECT_EQ(Object_Get(2)->instancesRecursive.count, 1);
    EXPECT_EQ(Object_Get(3)->instancesRecursive.count, 0);
    (void)inst;
}

TEST_F(ObjectPrepare, InstanceListsOfTheObjectAndItsAncestors) {
    AddObject(0);
    AddObject(1, 0);
    AddObject(2, 1);
    Link();
    Instance* g = Spawn(2);
    Instance* p = Spawn(0);
    EXPECT_EQ(Object_Get(2)->instances.count, 1);
    EXPECT_EQ(Object_Get(1)->instances.count, 0);
    EXPECT_EQ(Object_Get(0)->instances.count, 1);
    EXPECT_EQ(Object_Get(0)->instancesRecursive.count, 2);
    EXPECT_EQ(Object_Get(1)->instancesRecursive.count, 1);
    EXPECT_EQ(Object_Get(1)->instancesRecursive.first->instance, g);
    // Removing g from its own object must also take it out of the recursive lists of 1 and 0,
    // leaving only p in the latter.
    Object_RemoveInstance(Object_Get(2), g);
    EXPECT_EQ(Object_Get(0)->instancesRecursive.count, 1);
    EXPECT_EQ(Object_Get(0)->instancesRecursive.first->instance, p);
}

TEST_F(ObjectPrepare, TableQueriesAndTheInternalObject) {
    AddObject(0, -1, "a");
    AddObject(2, -1, "b");
    AddObject(513, -1, "c");
    Link();
    // The count bounds the indices and includes gaps: the highest index added is 513, and Link
    // puts the internal object after it at 514.
    EXPECT_EQ(g_ObjectCount, 515);
    EXPECT_EQ(g_InternalObjectIndex, 514);
    EXPECT_STREQ(Object_GetName(514), "__QBInternalObject__514");
    EXPECT_STREQ(Object_GetName(1), "<undefined>");
    EXPECT_FALSE(Object_Exists(1));
    EXPECT_EQ(Object_FindByName("c"), 513);
    EXPECT_EQ(Object_FindByName("zz"), -1);
    std::vector<int32_t> ids;
    Object_ListIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 513, 2})) << "bucket order, without the internal object";
}

TEST_F(ObjectPrepare, EventMapsGrowPastThreeFifthsReplaceEqualKeysAndMissUnheldTypes) {
    // Three fifths of 8 is 4.8, so four entries fit and the fifth doubles the capacity.
    EventMap map(8);
    CEvent events[6];
    for (int32_t i = 0; i < 4; ++i) map.Insert(EventKey(EV_ALARM, i), &events[i]);
    EXPECT_EQ(map.capacity, 8);
    map.Insert(EventKey(EV_ALARM, 4), &events[4]);
    EXPECT_EQ(map.capacity, 16) << "on the fifth insertion";
    // Key 2 is held already: its value becomes events[5] and the count stays at 5.
    map.Insert(EventKey(EV_ALARM, 2), &events[5]);
    EXPECT_EQ(map.count, 5);
    for (int32_t i : {0, 1, 3, 4}) EXPECT_EQ(map.Find(EventKey(EV_ALARM, i)), &events[i]);
    EXPECT_EQ(map.Find(EventKey(EV_ALARM, 2)), &events[5]);
    EXPECT_EQ(map.Find(EventKey(EV_STEP, 2)), nullptr);

    // The types noted for a quick miss: none across a clear, the high types
    // sharing one note, and negative subtypes.
    map.Insert(EventKey(70, -1), &events[0]);
    map.Insert(EventKey(63, 5), &events[1]);
    EXPECT_EQ(map.Find(EventKey(70, -1)), &events[0]);
    EXPECT_EQ(map.Find(EventKey(63, 5)), &events[1]);
    EXPECT_EQ(map.Find(EventKey(64, 5)), nullptr);
    EXPECT_TRUE(map.Contains(EventKey(EV_ALARM, 4)));
    EXPECT_FALSE(map.Contains(EventKey(EV_CREATE, 0)));
    CEvent* removed = nullptr;
    EXPECT_TRUE(map.Remove(EventKey(EV_ALARM, 4), &removed));
    EXPECT_EQ(removed, &events[4]);
    EXPECT_EQ(map.Find(EventKey(EV_ALARM, 4)), nullptr);
    // Removing one key must leave the others within reach of a lookup.
    EXPECT_EQ(map.Find(EventKey(EV_ALARM, 3)), &events[3]);
    map.Clear();
    EXPECT_EQ(map.Find(EventKey(EV_ALARM, 3)), nullptr);
    map.Insert(EventKey(EV_CREATE, 0), &events[2]);
    EXPECT_EQ(map.Find(EventKey(EV_CREATE, 0)), &events[2]);
    EXPECT_EQ(map.Find(EventKey(EV_ALARM, 3)), nullptr);

    IntMap<CEvent> ints(4);
    // Keys run from -50 to 643 in steps of 7, so negative ones are covered, and a start at
    // capacity 4 forces growth along the way. The six events repeat as values; only the keys are
    // distinct.
    for (int32_t i = 0; i < 100; ++i) ints.Insert(i * 7 - 50, &events[i % 6]);
    EXPECT_EQ(ints.count, 100);
    for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(ints.Find(i * 7 - 50), &events[i % 6]);
}

}  // namespace
