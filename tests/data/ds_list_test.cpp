// The ds_list container and its nested-container cascade.
#include <gtest/gtest.h>

#include "core/random.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "ds_test_support.h"
#include "value/object_container.h"

namespace {

class DsList : public DsTest {
protected:
    static std::string Contents(CDS_List& list) {
        std::string out;
        for (int32_t i = 0; i < list.Size(); ++i) out += (i ? "," : "") + Ds_Describe(*list.GetItem(i));
        return out;
    }
    static void AddReals(CDS_List& list, std::initializer_list<double> values) {
        for (double d : values) {
            RValue v = RValue_MakeReal(d);
            list.Add(&v);
        }
    }
    // A value naming the container at index, marked as it would be by the built-ins.
    static RValue Marked(uint32_t mark, int32_t index) {
        RValue v = RValue_MakeReal(index);
        Ds_SetMark(&v, mark, Ds_IdentityAt(mark, index));
        return v;
    }
};

}  // namespace

TEST_F(DsList, GrowthSteps) {
    CDS_List list;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 145; ++i) {
        RValue v = Real(i);
        list.Add(&v);
        if (capacities.empty() || capacities.back() != list.Capacity()) capacities.push_back(list.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{16, 32, 48, 64, 80, 96, 112, 128, 144, 162}));
}

TEST_F(DsList, PositionPolicies) {
    CDS_List list;
    RValue x = Str("x");
    // Set past the end lengthens the list with real 0s.
    list.Set(5, &x, nullptr);
    EXPECT_EQ(Contents(list), "0,0,0,0,0,\"x\"");
    // Insert at the count appends; one further or below 0 is ignored.
    RValue y = Real(7);
    list.Insert(6, &y);
    list.Insert(8, &y);
    list.Insert(-1, &y);
    EXPECT_EQ(list.Size(), 7);
    // Delete outside the list is ignored; inside it closes the gap.
    list.Delete(7);
    list.Delete(-1);
    list.Delete(0);
    EXPECT_EQ(Contents(list), "0,0,0,0,\"x\",7");
    EXPECT_EQ(list.GetItem(6), nullptr);
    // Errors: negative set, replace outside, a set too far to hold.
    EXPECT_EQ(ThrownMessage([&] { list.Set(-1, &x, nullptr); }), "DS_LIST index is negative (-1)\n");
    EXPECT_EQ(ThrownMessage([&] { list.Replace(6, &x); }), "ds_list_replace :: Trying to access an out-of-bounds index [| 6]");
    EXPECT_EQ(ThrownMessage([&] { list.Set(1 << 30, &x, nullptr); }), "DS_LIST index is too large (1073741824)\n");
    EXPECT_EQ(list.Size(), 6);
    // Set hands back the previous value.
    RValue& previous = Hold(g_undefinedRV);
    list.Set(4, &y, &previous);
    EXPECT_EQ(Ds_Describe(previous), "\"x\"");
}

TEST_F(DsList, FindSortShuffle) {
    CDS_List list;
    AddReals(list, {3, 1, 2});
    RValue one = Str("1");
    EXPECT_EQ(list.Find(&one), 1);  // the string is converted for the comparison
    list.Sort(false);
    EXPECT_EQ(Contents(list), "3,2,1");
    list.Sort(true);
    EXPECT_EQ(Contents(list), "1,2,3");

    // The same seed shuffles alike; a shuffle keeps the values.
    CDS_List other;
    AddReals(other, {1, 2, 3});
    Random_Seed(99);
    list.Shuffle();
    Random_Seed(99);
    other.Shuffle();
    EXPECT_EQ(Contents(list), Contents(other));
    list.Sort(true);
    EXPECT_EQ(Contents(list), "1,2,3");
}

TEST_F(DsList, CopyAndText) {
    CDS_List list;
    AddReals(list, {1, 2});
    RValue s = Str("three");
    list.Add(&s);
    CDS_List copy;
    copy.Copy(&list);
    EXPECT_EQ(Contents(copy), Contents(list));
    copy.Copy(&copy);
    EXPECT_EQ(copy.Size(), 3);

    std::string hex = Ds_Text(list);
    CDS_List back;
    EXPECT_EQ(back.Read(hex.c_str(), false), 1);
    EXPECT_EQ(Contents(back), "1,2,\"three\"");
    EXPECT_EQ(back.Capacity(), 3);
    hex[0] = '2';  // version 300 + 0x0C: refused, list unchanged
    hex[1] = 'C';
    EXPECT_EQ(back.Read(hex.c_str(), false), 0);
    EXPECT_EQ(back.Size(), 3);
}

TEST_F(DsList, ClearDestroysNestedContainersOnce) {
    auto* list = new CDS_List;
    int32_t listIndex = g_DsLists.Add(list);
    int32_t mapIndex = g_DsMaps.Add(new CDS_Map);
    RValue nested = Marked(DS_MARK_MAP, mapIndex);
    list->Add(&nested);
    list->Clear();
    EXPECT_EQ(g_DsMaps.Get(mapIndex), nullptr);
    // Clearing again destroys nothing, even once the slot is taken again.
    int32_t reused = g_DsMaps.Add(new CDS_Map);
    EXPECT_EQ(reused, mapIndex);
    list->Add(&nested);  // the old mark names the container that is gone
    list->Clear();
    EXPECT_NE(g_DsMaps.Get(reused), nullptr);
    EXPECT_EQ(g_DsLists.Get(listIndex), list);
}

TEST_F(DsList, ReusedSlotIsNotDestroyedThroughAStaleMark) {
    auto* parent = new CDS_List;
    g_DsLists.Add(parent);
    int32_t child = g_DsLists.Add(new CDS_List);
    RValue mark = Marked(DS_MARK_LIST, child);
    parent->Add(&mark);
    // The child goes on its own and an unrelated list takes its slot.
    DsList_DestroyByIndex(child);
    auto* unrelated = new CDS_List;
    ASSERT_EQ(g_DsLists.Add(unrelated), child);
    parent->Clear();
    EXPECT_EQ(g_DsLists.Get(child), unrelated);
}

TEST_F(DsList, CyclesAndSelfMarks) {
    // A list marked inside itself: clearing empties it and destroys nothing.
    auto* self = new CDS_List;
    int32_t selfIndex = g_DsLists.Add(self);
    RValue me = Marked(DS_MARK_LIST, selfIndex);
    self->Add(&me);
    self->Clear();
    EXPECT_EQ(g_DsLists.Get(selfIndex), self);
    EXPECT_EQ(self->Size(), 0);

    // Two lists marked inside each other: destroying one destroys both, once each.
    int32_t a = g_DsLists.Add(new CDS_List);
    int32_t b = g_DsLists.Add(new CDS_List);
    RValue toB = Marked(DS_MARK_LIST, b), toA = Marked(DS_MARK_LIST, a);
    g_DsLists.Get(a)->Add(&toB);
    g_DsLists.Get(b)->Add(&toA);
    DsList_DestroyByIndex(a);
    EXPECT_EQ(g_DsLists.Get(a), nullptr);
    EXPECT_EQ(g_DsLists.Get(b), nullptr);
}

TEST_F(DsList, ProxyIsMadeForObjectsAndSeesTheValues) {
    ObjectContainer_Create(nullptr, 0);
    CDS_List list;
    AddReals(list, {1});
    EXPECT_EQ(list.Proxy(), nullptr);
    RValue arr = Hold(Test_Array(1));
    list.Add(&arr);
    const CDS_GCProxy* proxy = list.Proxy();
    ASSERT_NE(proxy, nullptr);
    list.Add(&arr);
    EXPECT_EQ(list.Proxy(), proxy);
    int visited = 0;
    const_cast<CDS_GCProxy*>(proxy)->VisitValues([](RValue*, void* n) { ++*static_cast<int*>(n); }, &visited);
    EXPECT_EQ(visited, 3);
    // Kept alive by the object container while the list holds it.
    EXPECT_TRUE(ObjectContainer_Contains(proxy));
    list.Clear();
    EXPECT_EQ(list.Proxy(), nullptr);
    EXPECT_FALSE(ObjectContainer_Contains(proxy));
}
