// Script objects: members by name and id, prototype chains, native
// properties, native classes, the member setters, pooling and release.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "object_fixture.h"
#include "value/array_values.h"
#include "value/script_method.h"
#include "value/var_map.h"

namespace {

class ScriptObjects : public ObjectTest {};

int s_getterCalls = 0;
int64_t s_lastIndex = 0;
ScriptObject* s_lastSelf = nullptr;

void CountingGetter(ScriptObject* self, ScriptObject*, RValue* result, int32_t argc, RValue** args) {
    ++s_getterCalls;
    s_lastSelf = self;
    s_lastIndex = argc > 0 ? args[0]->i64 : -1;
    RValue_Free(result);
    *result = RValue_MakeReal(99);
}

// The language layer's call: counts calls and records self.
int s_calls = 0;
ScriptObject* s_callSelf = nullptr;
int FakeCall(ScriptObject* self, RValue* result, const RValue*, int32_t, RValue*) {
    ++s_calls;
    s_callSelf = self;
    *result = RValue_MakeReal(7);
    return 0;
}

ScriptObject* NewMethodValue(RValue* v) { return RValue_NewMethod(v); }

}  // namespace

TEST_F(ScriptObjects, MembersByNameAndTheirFlags) {
    ScriptObject* obj = NewStruct();
    EXPECT_EQ(ScriptObject_FindMemberByName(obj, "never_named"), nullptr);
    ScriptObject_AddMemberReal(obj, "x", 1.5, 0);
    ScriptObject_AddMemberInt(obj, "n", -3, RVF_MEMBER_DEFAULT);
    ScriptObject_AddMemberBool(obj, "b", 1, 0);
    ScriptObject_AddMemberInt64(obj, "big", int64_t{1} << 40, 0);
    ScriptObject_AddMemberString(obj, "s", "hello", 0);
    ScriptObject_AddMemberPtr(obj, "p", obj, 0);
    RValue* x = ScriptObject_FindMemberByName(obj, "x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->real, 1.5);
    RValue* n = ScriptObject_FindMemberByName(obj, "n");
    EXPECT_EQ(RValue_Kind(n), RVK_NUMBER);
    EXPECT_EQ(n->real, -3);
    EXPECT_EQ(n->flags, RVF_MEMBER_DEFAULT);
    EXPECT_EQ(RValue_Kind(ScriptObject_FindMemberByName(obj, "b")), RVK_BOOL);
    EXPECT_EQ(ScriptObject_FindMemberByName(obj, "big")->i64, int64_t{1} << 40);
    EXPECT_STREQ(TextOf(ScriptObject_FindMemberByName(obj, "s")), "hello");
    EXPECT_EQ(ScriptObject_FindMemberByName(obj, "p")->ptr, obj);
    // Overwriting a string member releases the old string.
    ScriptObject_AddMemberString(obj, "s", "again", 0);
    EXPECT_STREQ(TextOf(ScriptObject_FindMemberByName(obj, "s")), "again");

    EXPECT_TRUE(ScriptObject_HasMember(obj, "x"));
    EXPECT_FALSE(ScriptObject_HasMember(obj, "never_named"));
    // A cell made on demand holds the unset kind and is no member.
    ScriptObject_FindOrAllocVar(obj, Id("pending"));
    EXPECT_FALSE(ScriptObject_HasMember(obj, "pending"));

    EXPECT_TRUE(ScriptObject_RemoveMember(obj, Id("x")));
    EXPECT_FALSE(ScriptObject_HasMember(obj, "x"));
    EXPECT_FALSE(ScriptObject_RemoveMember(obj, Id("x")));
    EXPECT_TRUE(ScriptObject_HasMember(obj, "n"));
}

TEST_F(ScriptObjects, SettersDoNothingOnANonExtensibleObject) {
    ScriptObject* obj = NewStruct();
    obj->m_Flags &= ~OBJFLAG_EXTENSIBLE;
    RValue s = Str("text");
    ScriptObject_AddMemberReal(obj, "x", 1, 0);
    ScriptObject_AddMemberString(obj, "s", "t", 0);
    ScriptObject_AddMemberValue(obj, "v", &s, 0);
    EXPECT_FALSE(ScriptObject_HasMember(obj, "x"));
    EXPECT_FALSE(ScriptObject_HasMember(obj, "s"));
    EXPECT_FALSE(ScriptObject_HasMember(obj, "v"));
    EXPECT_EQ(s.str->refCount, 1);
    RValue_Free(&s);
}

TEST_F(ScriptObjects, AddMemberValueTakesAReferenceAndTheGivenFlags) {
    ScriptObject* obj = NewStruct();
    RValue s = Str("shared");
    s.flags = 5;
    ScriptObject_AddMemberValue(obj, "v", &s, 2);
    RValue* v = ScriptObject_FindMemberByName(obj, "v");
    EXPECT_EQ(v->str, s.str);
    EXPECT_EQ(s.str->refCount, 2);
    EXPECT_EQ(v->flags, 2u);
    RValue_Free(&s);
}

TEST_F(ScriptObjects, MembersSurviveMapGrowthAndDeletion) {
    ScriptObject* obj = NewStruct();
    char name[32];
    for (int i = 0; i < 100; ++i) {
        snprintf(name, sizeof name, "m%d", i);
        ScriptObject_AddMemberInt(obj, name, i, 0);
    }
    EXPECT_GE(obj->m_pMembers->Capacity(), 128);
    for (int i = 0; i < 100; i += 3) {
        snprintf(name, sizeof name, "m%d", i);
        EXPECT_TRUE(ScriptObject_RemoveMember(obj, Id(name)));
    }
    for (int i = 0; i < 100; ++i) {
        snprintf(name, sizeof name, "m%d", i);
        RValue* cell = ScriptObject_FindOwnVar(obj, Id(name));
        if (i % 3 == 0) {
            EXPECT_EQ(cell, nullptr) << name;
        } else {
            ASSERT_NE(cell, nullptr) << name;
            EXPECT_EQ(cell->real, i);
        }
    }
}

// A struct's first members live in its map's block (five, then thirteen once
// the entries have moved out); the rest come from the free cells. For every
// count the members, their order and what a removal gives back match a map
// whose cells all come from the pool.
TEST_F(ScriptObjects, MembersInTheMapsBlockBehaveAsPoolCells) {
    struct Case {
        int reserved;  // the members the map is made for (0: made on the first)
        int members;
        int inBlock;  // members whose cell lies in the block
    };
    // A large block holds 6 cells, then 14 once grown (at the sixth member);
    // a small one 2, then 6 once grown (at the fourth: the third takes a
    // cell from the pool).
    for (const Case c : {Case{0, 1, 1}, Case{0, 5, 5}, Case{0, 6, 6}, Case{0, 14, 14}, Case{0, 15, 14},
                         Case{0, 40, 14}, Case{2, 1, 1}, Case{2, 2, 2}, Case{2, 3, 2}, Case{2, 4, 3}, Case{2, 7, 6},
                         Case{2, 8, 6}, Case{2, 40, 6}, Case{3, 4, 4}}) {
        SCOPED_TRACE(testing::Message() << c.reserved << " " << c.members);
        ScriptObject* obj = NewStruct();
        if (c.reserved > 0) ScriptObject_ReserveMembers(obj, c.reserved);
        VarMap* general = c.reserved > 0 ? VarMap::Create(c.reserved) : VarMap::Create();  // every cell from the pool
        char name[16];
        for (int i = 0; i < c.members; ++i) {
            snprintf(name, sizeof name, "b%d", i * 7);  // ids that wrap around the entries
            ScriptObject_AddMemberInt(obj, name, i, 0);
            RValue* cell = RValuePool_TakeCell();
            *cell = RValue_MakeReal(i);
            general->Insert(Id(name), cell);
        }
        VarMap* map = obj->m_pMembers;
        int inBlock = 0;
        std::vector<std::pair<int32_t, double>> order, expected;
        map->ForEach([&](int32_t id, RValue* cell) {
            inBlock += map->HoldsBlockCell(cell);
            order.emplace_back(id, cell->real);
        });
        general->ForEach([&](int32_t id, RValue* cell) { expected.emplace_back(id, cell->real); });
        EXPECT_EQ(inBlock, c.inBlock);
        EXPECT_EQ(order, expected);
        EXPECT_EQ(map->Capacity(), general->Capacity());

        // A removed member's cell is the next one taken, wherever it lies.
        snprintf(name, sizeof name, "b%d", (c.members - 1) * 7);
        RValue* last = ScriptObject_FindOwnVar(obj, Id(name));
        ASSERT_TRUE(ScriptObject_RemoveMember(obj, Id(name)));
        EXPECT_EQ(ScriptObject_FindOrAllocVar(obj, Id("again")), last);

        // Freeing returns to the free cells only the cells from the pool.
        const int64_t freeBefore = g_FreeCells.count;
        ScriptObject_Free(obj, false);
        EXPECT_EQ(g_FreeCells.count - freeBefore, c.members - c.inBlock);
        general->ForEach([](int32_t, RValue* cell) { RValuePool_FreeCell(cell, nullptr); });
        VarMap::Destroy(general);
    }
}

TEST_F(ScriptObjects, LookupWalksThePrototypeChainThenMakesAnOwnCell) {
    ScriptObject* base = NewStruct();
    ScriptObject* middle = NewStruct();
    ScriptObject* child = NewStruct();
    middle->m_pPrototype = base;
    child->m_pPrototype = middle;
    ScriptObject_AddMemberReal(base, "inherited", 4, 0);
    ScriptObject_AddMemberReal(middle, "shadowed", 1, 0);
    ScriptObject_AddMemberReal(child, "shadowed", 2, 0);
    EXPECT_EQ(child->LookupVar(Id("inherited"))->real, 4);
    EXPECT_EQ(child->LookupVar(Id("shadowed"))->real, 2);
    EXPECT_EQ(ScriptObject_FindOwnVar(child, Id("inherited")), nullptr);
    // Absent everywhere: a new own cell of the default kind.
    RValue* fresh = child->LookupVar(Id("fresh"));
    EXPECT_EQ(fresh, ScriptObject_FindOwnVar(child, Id("fresh")));
    EXPECT_EQ(RValue_Kind(fresh), RVK_UNSET);
    // Call scopes make undefined cells on demand.
    ScriptObject* locals = VM_CreateLocals(4);
    EXPECT_STREQ(locals->m_pClassName, "Locals");
    EXPECT_EQ(RValue_Kind(locals->GetOwnVar(Id("local"))), RVK_UNDEFINED);
}

TEST_F(ScriptObjects, ANativePropertyReadsAsItsGettersValue) {
    ScriptObject* obj = NewStruct();
    s_getterCalls = 0;
    ScriptObject_AddNativeProperty(obj, "computed", false, CountingGetter, nullptr, 0);
    RValue* read = obj->LookupVar(Id("computed"));
    EXPECT_EQ(s_getterCalls, 1);
    EXPECT_EQ(s_lastSelf, obj);
    EXPECT_EQ(s_lastIndex, 0x80000000LL);
    EXPECT_EQ(RValue_Kind(read), RVK_NUMBER);
    EXPECT_EQ(read->real, 99);
    // The member itself still holds the property object.
    RValue* own = ScriptObject_FindOwnVar(obj, Id("computed"));
    EXPECT_TRUE(Value_IsNativeProperty(own));
    EXPECT_STREQ(own->obj->m_pClassName, "Property");
}

TEST_F(ScriptObjects, NativeClassesShareOnePrototypeNamedAfterTheClass) {
    static const NativeClassProperty kProps[] = {{"volume", CountingGetter, nullptr}, {"pitch", CountingGetter, nullptr}};
    ObjectContainer_Create(nullptr, 0);
    // Registered with the collector as a process-wide root that freeing every
    // object clears, so it must outlive the test, as a class's own does.
    static ScriptObject* prototype;
    prototype = nullptr;
    ScriptObject* a = NewStruct();
    ScriptObject* b = NewStruct();
    ScriptObject_SetupNativeClass(a, &prototype, "AudioBus", "AudioBusPrototype", kProps, 2);
    ASSERT_NE(prototype, nullptr);
    ScriptObject* first = prototype;
    ScriptObject_SetupNativeClass(b, &prototype, "AudioBus", "AudioBusPrototype", kProps, 2);
    EXPECT_EQ(prototype, first);
    EXPECT_EQ(a->m_pPrototype, prototype);
    EXPECT_EQ(b->m_pPrototype, prototype);
    EXPECT_STREQ(a->m_pClassName, "AudioBus");
    EXPECT_STREQ(prototype->m_pClassName, "AudioBusPrototype");
    EXPECT_EQ(prototype->m_Kind, OBJKIND_PROTOTYPE);
    EXPECT_TRUE(ObjectContainer_Contains(prototype));
    // Shared properties have no context: they run on the object that reads them.
    s_getterCalls = 0;
    RValue* volume = b->LookupVar(Id("volume"));
    EXPECT_EQ(volume->real, 99);
    EXPECT_EQ(s_lastSelf, b);
    // Read on the prototype itself, a shared property gives nothing.
    s_getterCalls = 0;
    prototype->LookupVar(Id("pitch"));
    EXPECT_EQ(s_getterCalls, 0);
}

TEST_F(ScriptObjects, FreedStructsGoBackToTheirPoolEmptied) {
    ScriptObject* obj = NewStruct();
    ScriptObject_AddMemberString(obj, "s", "x", 0);
    obj->m_pPrototype = NewStruct();
    int32_t before = GC_ObjectCount();
    ScriptObject_Free(obj, true);
    EXPECT_EQ(GC_ObjectCount(), before - 1);
    EXPECT_EQ(obj->m_TableSlot, -1);
    EXPECT_EQ(obj->m_pPrototype, nullptr);
    ASSERT_NE(obj->m_pMembers, nullptr);  // kept, emptied, with the keep flag
    EXPECT_EQ(obj->m_pMembers->count, 0);
    EXPECT_EQ(g_ObjectPools[OBJKIND_STRUCT].head, obj);
    EXPECT_EQ(NewStruct(), obj);
    EXPECT_GE(obj->m_TableSlot, 0);
    EXPECT_FALSE(ScriptObject_HasMember(obj, "s"));
}

TEST_F(ScriptObjects, DisposeRunsWhenAPlainStructIsFreedOnTheMainThreadOnly) {
    ObjectModelServices services{};
    services.callValue = FakeCall;
    ObjectModel_SetServices(services);
    RValue method;
    NewMethodValue(&method);
    ScriptObject* obj = NewStruct();
    ScriptObject_AddMemberValue(obj, "dispose", &method, 0);
    s_calls = 0;
    ScriptObject_Free(obj, false);
    EXPECT_EQ(s_calls, 1);
    EXPECT_EQ(s_callSelf, obj);

    ScriptObject* other = NewStruct();
    ScriptObject_AddMemberValue(other, "dispose", &method, 0);
    GC_UnregisterObject(other);  // as the sweep does before handing it to the thread
    ScriptObject_FreeToPendingPool(other, false, &g_GCDecrefList);
    EXPECT_EQ(s_calls, 1);
    EXPECT_EQ(g_ObjectPools[OBJKIND_STRUCT].pendingHead, other);
    GC_ProcessDecrefList();
    EXPECT_EQ(g_ObjectPools[OBJKIND_STRUCT].head, other);
    EXPECT_EQ(g_ObjectPools[OBJKIND_STRUCT].pendingHead, nullptr);
}

TEST_F(ScriptObjects, TheCollectorThreadDefersStringReleasesToTheMainThread) {
    ScriptObject* obj = NewStruct();
    RValue s = Str("deferred");
    ScriptObject_AddMemberValue(obj, "s", &s, 0);
    GC_UnregisterObject(obj);
    ScriptObject_FreeToPendingPool(obj, false, &g_GCDecrefList);
    EXPECT_EQ(s.str->refCount, 2);  // still held until the main thread processes the list
    EXPECT_EQ(g_GCDecrefList.valueCount, 1);
    GC_ProcessDecrefList();
    EXPECT_EQ(s.str->refCount, 1);
    EXPECT_EQ(g_GCDecrefList.valueCount, 0);
    RValue_Free(&s);
}

// The map's block goes with the object on the collector thread: a string
// whose release waits for the main thread waits in the decrement list (an
// array's release is counted on the array at once), and freeing the map
// takes no cell (no memory) for it.
TEST_F(ScriptObjects, DeferredReleasesOutliveTheMapsBlock) {
    ScriptObject* obj = NewStruct();
    RValue s = Str("held");
    RValue a = g_undefinedRV;
    RValue_MakeArray(&a, 0);
    char name[16];
    for (int i = 0; i < 16; ++i) {  // the block's cells, then cells from outside it
        snprintf(name, sizeof name, "d%d", i);
        ScriptObject_AddMemberValue(obj, name, i % 2 ? &s : &a, 0);
    }
    EXPECT_EQ(s.str->refCount, 9);
    GC_UnregisterObject(obj);
    const int64_t poolCellsBefore = RValuePool_Get().UsedCount();
    ScriptObject_FreeToPendingPool(obj, false, &g_GCDecrefList);
    EXPECT_EQ(RValuePool_Get().UsedCount(), poolCellsBefore);
    EXPECT_EQ(obj->m_pMembers, nullptr);
    EXPECT_EQ(g_GCDecrefList.valueCount, 8);
    EXPECT_EQ(SharedArray_RefCount(a.array), 1);
    // The cells from outside the block wait to go back with the list.
    const int64_t chained = g_GCDecrefList.cellChainCount;
    EXPECT_GT(chained, 0);
    EXPECT_EQ(s.str->refCount, 9);
    const int64_t freeBefore = g_FreeCells.count;
    GC_ProcessDecrefList();
    EXPECT_EQ(s.str->refCount, 1);
    EXPECT_EQ(g_FreeCells.count - freeBefore, chained);
    RValue_Free(&s);
    RValue_Free(&a);
}

// What the collector thread freed is made again before the main thread has
// processed the decrement list, once the thread's batch is done.
TEST_F(ScriptObjects, AllocationTakesWhatTheCollectorThreadFreed) {
    while (NewStruct() != nullptr && g_ObjectPools[OBJKIND_STRUCT].head) {
    }
    ScriptObject* obj = NewStruct();
    RValue s = Str("pending");
    ScriptObject_AddMemberValue(obj, "s", &s, 0);
    GC_UnregisterObject(obj);
    ScriptObject_FreeToPendingPool(obj, false, &g_GCDecrefList);
    ASSERT_EQ(g_ObjectPools[OBJKIND_STRUCT].head, nullptr);
    EXPECT_EQ(NewStruct(), obj);
    EXPECT_EQ(g_ObjectPools[OBJKIND_STRUCT].pendingHead, nullptr);
    EXPECT_FALSE(ScriptObject_HasMember(obj, "s"));
    EXPECT_EQ(s.str->refCount, 2);  // its release still waits for the list
    GC_ProcessDecrefList();
    EXPECT_EQ(s.str->refCount, 1);
    RValue_Free(&s);
}

// A pooled object carries a fetch-ahead hint while it waits in the pool: the
// pool still hands out every object once, in its order, and none of them
// comes back with anything in its prototype.
TEST_F(ScriptObjects, PooledStructsComeBackOnceEachInOrderWithNoPrototype) {
    while (NewStruct() != nullptr && g_ObjectPools[OBJKIND_STRUCT].head) {
    }
    ScriptObject* prototype = NewStruct();
    std::vector<ScriptObject*> freed;
    for (int i = 0; i < 21; ++i) {  // more than the hint reaches ahead
        ScriptObject* obj = NewStruct();
        obj->m_pPrototype = prototype;
        freed.push_back(obj);
    }
    for (int i = 0; i < 20; ++i) {
        GC_UnregisterObject(freed[size_t(i)]);
        ScriptObject_FreeToPendingPool(freed[size_t(i)], false, &g_GCDecrefList);
    }
    GC_ProcessDecrefList();
    ScriptObject_Free(freed[20], false);  // the main thread's own free goes in front
    std::vector<ScriptObject*> expected(freed.rbegin(), freed.rend());
    for (ScriptObject* want : expected) {
        ScriptObject* got = NewStruct();
        ASSERT_EQ(got, want);
        EXPECT_EQ(got->m_pPrototype, nullptr);
        EXPECT_EQ(ScriptObject_FindVarOnChain(got, Id("anything")), nullptr);
    }
    EXPECT_EQ(g_ObjectPools[OBJKIND_STRUCT].head, nullptr);
}

TEST_F(ScriptObjects, DisposeMethodIsFoundOnlyWhileTheGameRuns) {
    ScriptObject* obj = NewStruct();
    RValue method;
    NewMethodValue(&method);
    ScriptObject_AddMemberValue(obj, "@@Dispose@@", &method, 0);
    g_DisposeVariableId = Id("@@Dispose@@");
    EXPECT_EQ(obj->GetDisposeMethod(), nullptr);
    g_GameRunning = true;
    EXPECT_EQ(obj->GetDisposeMethod(), ScriptObject_FindOwnVar(obj, g_DisposeVariableId));
    EXPECT_EQ(NewStruct()->GetDisposeMethod(), nullptr);
    g_GameRunning = false;
    g_DisposeVariableId = -1;
}

TEST_F(ScriptObjects, ToStringIsCalledWhenCallable) {
    ObjectModelServices services{};
    services.callValue = FakeCall;
    ObjectModel_SetServices(services);
    ScriptObject* obj = NewStruct();
    RValue result = g_undefinedRV;
    EXPECT_FALSE(Struct_CallToString(obj, &result));
    RValue method;
    NewMethodValue(&method);
    ScriptObject_AddMemberValue(obj, "toString", &method, 0);
    EXPECT_TRUE(Struct_CallToString(obj, &result));
    EXPECT_EQ(result.real, 7);
}

TEST_F(ScriptObjects, MarkingRemembersWhatAnObjectHolds) {
    ScriptObject* holder = NewStruct();
    ScriptObject* held = NewStruct();
    ScriptObject_AddMemberObject(holder, "child", held, 0);
    // Room for every slot made so far: earlier tests of the same process may
    // have filled the table's low slots.
    const int32_t bits = (std::max(holder->m_TableSlot, held->m_TableSlot) / 32 + 1) * 32;
    std::vector<uint32_t> bitmap(bits / 32);
    EXPECT_TRUE(holder->Mark(bitmap.data(), bits));
    EXPECT_TRUE(bitmap[holder->m_TableSlot >> 5] & (1u << (holder->m_TableSlot & 31)));
    EXPECT_TRUE(held->m_Flags & OBJFLAG_REMEMBERED);
    EXPECT_FALSE(holder->Mark(bitmap.data(), bits));  // already marked in this cycle
}

TEST_F(ScriptObjects, SlotArraysHoldMembersByIdAndTakeTheDefaultKind) {
    int32_t low = Id("slot_member");
    ScriptObject* obj = ScriptObject_Alloc(static_cast<uint32_t>(low) + 1, kDefaultKindUnset, OBJKIND_STRUCT, true);
    ASSERT_NE(obj->m_pSlots, nullptr);
    EXPECT_EQ(RValue_Kind(&obj->m_pSlots[0]), RVK_UNSET);
    RValue* cell = ScriptObject_GetMemberByName(obj, "slot_member");
    EXPECT_EQ(cell, &obj->m_pSlots[low]);
    EXPECT_EQ(obj->m_pMembers, nullptr);
    // An id beyond the slot array has no cell.
    Id("past_the_slots");
    EXPECT_EQ(ScriptObject_GetMemberByName(obj, "past_the_slots"), nullptr);
    ScriptObject_AddMemberString(obj, "slot_member", "in a slot", 0);
    EXPECT_STREQ(TextOf(&obj->m_pSlots[low]), "in a slot");
    ScriptObject_Free(obj, false);
    EXPECT_EQ(obj->m_pSlots, nullptr);
}
