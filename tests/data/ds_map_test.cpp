// The ds_map container: key hashing and equality, iteration order, text
// forms and the nested-container cascade.
#include <gtest/gtest.h>

#include <cmath>

#include "core/hashes.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "ds_test_support.h"
#include "support/value_args.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

namespace {

class DsMap : public DsTest {
protected:
    // "key=value" pairs in iteration order.
    static std::string Contents(const CDS_Map& map) {
        std::string out;
        map.ForEach([&](DsMapEntry* e) {
            out += (out.empty() ? "" : ",") + Ds_Describe(e->key) + "=" + Ds_Describe(e->value);
        });
        return out;
    }
};

}  // namespace

TEST_F(DsMap, KeysCompareAcrossNumberKinds) {
    CDS_Map map;
    RValue one = Real(1), oneI = RValue_MakeInt32(1), oneL = RValue_MakeInt64(1), oneS = Str("1");
    RValue a = Str("a"), b = Str("b");
    EXPECT_EQ(map.Add(&one, &a), 1);
    EXPECT_EQ(map.Add(&oneI, &b), 0);
    EXPECT_EQ(map.Add(&oneL, &b), 0);
    EXPECT_EQ(map.Add(&oneS, &b), 1);  // the string "1" is another key
    EXPECT_EQ(map.Size(), 2);
    EXPECT_EQ(Ds_Describe(map.Find(&oneI)->value), "\"a\"");

    // 0 and -0 compare equal but hash apart: two keys.
    RValue zero = Real(0.0), negZero = Real(-0.0);
    map.Add(&zero, &a);
    EXPECT_EQ(map.Add(&negZero, &a), 1);

    // NaN is never found while the precision is above 0: every add appends.
    RValue nan = Real(NAN);
    map.Add(&nan, &a);
    map.Add(&nan, &a);
    EXPECT_EQ(map.Size(), 6);
    EXPECT_FALSE(map.Exists(&nan));
}

TEST_F(DsMap, SetReplaceDelete) {
    CDS_Map map;
    RValue k = Str("k"), v1 = Real(1), v2 = Real(2);
    EXPECT_EQ(map.Replace(&k, &v1), 0);
    EXPECT_EQ(map.Replace(&k, &v2), 1);
    RValue& previous = Str("untouched");
    RValue fresh = Str("fresh");
    map.Set(&fresh, &v1, &previous);
    EXPECT_EQ(Ds_Describe(previous), "\"untouched\"");
    map.Set(&k, &v1, &previous);
    EXPECT_EQ(Ds_Describe(previous), "2");
    EXPECT_EQ(map.Size(), 2);
    EXPECT_EQ(map.Find(&k)->value.real, 1);
    map.Delete(&k);
    map.Delete(&k);
    EXPECT_EQ(Contents(map), "\"fresh\"=1");
    RValue vec = Test_Value(RVK_VEC3);
    EXPECT_EQ(ThrownMessage([&] { map.Set(&vec, &v1, nullptr); }), "Illegal key type for ds_map");
}

TEST_F(DsMap, IterationFollowsBuckets) {
    // One bucket: insertion order.
    CDS_Map single(1);
    for (const char* key : {"z", "a", "m"}) {
        RValue k = Str(key), v = Real(0);
        single.Add(&k, &v);
    }
    EXPECT_EQ(Contents(single), "\"z\"=0,\"a\"=0,\"m\"=0");
    RValue m = Str("m"), a = Str("a"), z = Str("z"), none = Str("none");
    EXPECT_EQ(single.FindNext(&m), nullptr);
    EXPECT_EQ(single.FindNext(&none), nullptr);
    EXPECT_EQ(Ds_Describe(single.FindNext(&z)->key), "\"a\"");
    EXPECT_EQ(Ds_Describe(single.FindPrevious(&a)->key), "\"z\"");
    EXPECT_EQ(single.FindPrevious(&z), nullptr);
    EXPECT_EQ(Ds_Describe(single.FindLast()->key), "\"m\"");

    // 256 buckets: the order is that of hash & 255, the same for every map.
    CDS_Map big;
    std::vector<std::pair<uint32_t, int>> expected;
    for (int i = 0; i < 300; ++i) {
        RValue k = Real(i), v = Real(i);
        big.Add(&k, &v);
        expected.push_back({DsMap_HashKey(&k) & 255, i});
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<int> order;
    big.ForEach([&](DsMapEntry* e) { order.push_back(static_cast<int>(e->key.real)); });
    ASSERT_EQ(order.size(), expected.size());
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], expected[i].second) << i;
    // Walking with FindNext visits the same order.
    std::vector<int> walked;
    for (DsMapEntry* e = big.FindFirst(); e; e = big.FindNext(&e->key)) walked.push_back(static_cast<int>(e->key.real));
    EXPECT_EQ(walked, order);
}

// Look-ups through the index follow the ds precision as the ordering does:
// a NaN precision makes every comparison unequal, so no key is found.
TEST_F(DsMap, IndexedLookUpsFollowThePrecision) {
    CDS_Map map;
    for (int i = 0; i < 64; ++i) {
        RValue k = Real(i), v = Real(i);
        map.Add(&k, &v);
    }
    RValue whole = Real(3), fraction = Real(0.5), i32 = RValue_MakeInt32(7);
    RValue v = Real(1);
    map.Add(&fraction, &v);
    const double saved = g_DsPrecision;
    DS_SetPrecision(NAN);
    EXPECT_EQ(map.Find(&whole), nullptr);
    EXPECT_EQ(map.Find(&fraction), nullptr);
    EXPECT_EQ(map.Find(&i32), nullptr);
    DS_SetPrecision(saved);
    ASSERT_NE(map.Find(&whole), nullptr);
    EXPECT_EQ(map.Find(&whole)->value.real, 3);
    EXPECT_EQ(map.Find(&i32)->value.real, 7);
    EXPECT_NE(map.Find(&fraction), nullptr);
}

// Number keys held by their value: heads stored as other kinds of the same
// number, -0 beside 0, fractions, keys past the held range and deletes
// between rounds of look-ups all find what the general search finds.
TEST_F(DsMap, WholeNumberLookUpsAgreeWithEveryKeyKind) {
    CDS_Map map;
    for (int i = 0; i < 100; ++i) {
        RValue k = i == 2 ? RValue_MakeInt64(2) : i == 3 ? RValue_MakeInt32(3) : i == 1 ? RValue_MakeBool(true) : Real(i);
        RValue v = Real(i * 10);
        map.Set(&k, &v, nullptr);
    }
    RValue zeroValue = Real(-1), minusZero = Real(-0.0);
    map.Set(&minusZero, &zeroValue, nullptr);  // -0 hashes apart from 0: a key of its own
    // Keys past the held range, in the look-up index: a number, another
    // kind first with the same bytes, infinity.
    for (RValue k : {Real(-7), RValue_MakeInt64(1000000), Real(INFINITY), Real(1e300)}) {
        RValue v = Real(RValue_Kind(&k) == RVK_NUMBER ? (k.real > 0 ? 8 : -70) : 7);
        map.Set(&k, &v, nullptr);
    }
    struct Row {
        RValue key;
        double value;  // NAN: missing
    };
    const Row rows[] = {
        {Real(0), 0},       {Real(-0.0), -1},   {Real(1), 10},       {RValue_MakeBool(true), 10},
        {Real(2), 20},      {RValue_MakeInt64(2), 20}, {Real(3), 30}, {RValue_MakeInt32(50), 500},
        {Real(99), 990},    {Real(100), NAN},   {Real(1e6), 7},      {Real(4.5), NAN},
        {Real(-5), NAN},    {Str("5"), NAN},    {Real(NAN), NAN},    {Real(INFINITY), 8},
        {Real(-7), -70},    {RValue_MakeInt32(-7), -70}, {Real(-INFINITY), NAN}, {Real(1e300), 8},
        {Real(1e6 + 1), NAN},
    };
    for (int round = 0; round < 3; ++round) {
        for (const Row& r : rows) {
            DsMapEntry* e = map.Find(&r.key);
            if (std::isnan(r.value)) {
                EXPECT_EQ(e, nullptr) << Ds_Describe(r.key) << " round " << round;
            } else {
                ASSERT_NE(e, nullptr) << Ds_Describe(r.key);
                EXPECT_EQ(e->value.real, r.value) << Ds_Describe(r.key);
            }
        }
        // Deleted keys are gone from the next round; a key added again is found.
        RValue gone = Real(60 + round), back = Real(99);
        map.Delete(&gone);
        RValue missing = RValue_MakeInt64(60 + round);
        EXPECT_EQ(map.Find(&missing), nullptr);
        map.Delete(&back);
        EXPECT_EQ(map.Find(&back), nullptr);
        RValue v = Real(990);
        map.Set(&back, &v, nullptr);
    }
    RValue sixty = RValue_MakeInt32(60);
    EXPECT_EQ(map.Find(&sixty), nullptr);
}

TEST_F(DsMap, ManyKeysStayFindableThroughDeletes) {
    CDS_Map map;
    for (int i = 0; i < 5000; ++i) {
        RValue k = Real(i), v = Real(i * 2);
        map.Add(&k, &v);
    }
    for (int i = 0; i < 5000; i += 2) {
        RValue k = RValue_MakeInt32(i);
        map.Delete(&k);
    }
    EXPECT_EQ(map.Size(), 2500);
    for (int i = 0; i < 5000; ++i) {
        RValue k = RValue_MakeInt64(i);
        DsMapEntry* e = map.Find(&k);
        ASSERT_EQ(e != nullptr, i % 2 == 1) << i;
        if (e) {
            ASSERT_EQ(e->value.real, i * 2);
        }
    }
}

// The bucket hash is the CRC of a number's 8 bytes or of a string's text:
// iteration order and saved text depend on it.
TEST_F(DsMap, BucketHashIsTheCrcOfTheKey) {
    for (double d : {0.0, -0.0, 1.0, 2.5, -7.0, 1e300}) {
        RValue k = Real(d);
        EXPECT_EQ(DsMap_HashKey(&k), CRC32_Compute(&d, 8)) << d;
    }
    RValue i32 = RValue_MakeInt32(12), i64 = RValue_MakeInt64(-3), s = Str("key"), u = g_undefinedRV;
    double twelve = 12, minusThree = -3;
    EXPECT_EQ(DsMap_HashKey(&i32), CRC32_Compute(&twelve, 8));
    EXPECT_EQ(DsMap_HashKey(&i64), CRC32_Compute(&minusThree, 8));
    EXPECT_EQ(DsMap_HashKey(&s), CRC32_String("key"));
    EXPECT_EQ(DsMap_HashKey(&u), 0u);
}

// Random adds, sets and deletes over keys that crowd the look-up index (runs
// of whole numbers, large strides, -0 beside 0, fractions, strings that read
// as numbers), checked against a plain list searched the slow way: the first
// entry, in insertion order, of the same bucket hash that compares equal.
TEST_F(DsMap, LookUpsMatchALinearSearchThroughGrowthAndDeletes) {
    std::vector<RValue> keys;
    for (int i = 0; i < 300; ++i) keys.push_back(Real(i));
    // Whole numbers spread out (held by value while the spread is small)
    // and below zero.
    for (int i = 0; i < 200; ++i) keys.push_back(Real(i * 7 + 1000));
    for (int i = 1; i < 100; ++i) keys.push_back(Real(-i));
    for (int i = 0; i < 200; ++i) keys.push_back(Real(static_cast<double>(i) * 65536));
    for (int i = 0; i < 100; ++i) keys.push_back(Real(-i * 1024.0 - 0.5));
    for (int i = 0; i < 100; ++i) keys.push_back(RValue_MakeInt64(static_cast<int64_t>(i) << 40));
    keys.push_back(Real(-0.0));
    for (double d : {double(NAN), double(INFINITY), double(-INFINITY)}) keys.push_back(Real(d));
    for (int i = 0; i < 50; ++i) keys.push_back(Str(std::to_string(i).c_str()));
    keys.push_back(g_undefinedRV);

    struct Pair {
        RValue key;
        double value;
    };
    std::vector<Pair> model;
    auto modelFind = [&](const RValue* k) -> Pair* {
        for (Pair& p : model)
            if (DsMap_HashKey(&p.key) == DsMap_HashKey(k) && Ds_Compare(&p.key, k) == 0) return &p;
        return nullptr;
    };
    // At a precision of 0 a NaN key is equal to itself.
    const double saved = g_DsPrecision;
    for (double precision : {saved, 0.0}) {
        DS_SetPrecision(precision);
        model.clear();
        CDS_Map map;
        uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
        for (int step = 0; step < 20000; ++step) {
            // Int32 forms of whole keys look up the same entries as the reals.
            RValue k = keys[next() % keys.size()];
            if (RValue_Kind(&k) == RVK_NUMBER && k.real == std::floor(k.real) && std::fabs(k.real) < 1e9 && next() % 2)
                k = RValue_MakeInt32(static_cast<int32_t>(k.real));
            RValue v = Real(step);
            switch (next() % 4) {
                case 0: case 1:
                    map.Set(&k, &v, nullptr);
                    if (Pair* p = modelFind(&k)) p->value = step;
                    else model.push_back({k, static_cast<double>(step)});
                    break;
                case 2: {
                    map.Delete(&k);
                    Pair* p = modelFind(&k);
                    if (p) model.erase(model.begin() + (p - model.data()));
                    break;
                }
                default: {
                    DsMapEntry* e = map.Find(&k);
                    Pair* p = modelFind(&k);
                    ASSERT_EQ(e != nullptr, p != nullptr) << step;
                    if (e) {
                        ASSERT_EQ(e->value.real, p->value) << step;
                    }
                }
            }
            ASSERT_EQ(map.Size(), static_cast<int32_t>(model.size())) << step;
        }
        for (Pair& p : model) {
            if (modelFind(&p.key) != &p) continue;  // a NaN key is never found again
            DsMapEntry* e = map.Find(&p.key);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->value.real, p.value);
        }
    }
    DS_SetPrecision(saved);
}

TEST_F(DsMap, TextForms) {
    CDS_Map map;
    RValue a = Str("a"), one = Real(1);
    map.Add(&a, &one);
    EXPECT_EQ(Ds_Text(map), "93010000" "01000000" "01000000" "01000000" "61" "00000000" "000000000000F03F");

    CDS_Map back;
    EXPECT_EQ(back.Read(Ds_Text(map).c_str()), 1);
    EXPECT_EQ(Contents(back), "\"a\"=1");
    // A repeated key in text keeps its first value.
    std::string twice = "9301000002000000" "010000000100000061" "000000000000000000000040"
                        "010000000100000061" "000000000000000000000840";
    EXPECT_EQ(back.Read(twice.c_str()), 1);
    EXPECT_EQ(Contents(back), "\"a\"=2");

    // Legacy text: type character, key and value in hexadecimal.
    EXPECT_EQ(back.Read("1:61:3FF0000000000000"), 1);
    EXPECT_EQ(Contents(back), "\"a\"=1");
    EXPECT_EQ(back.Read("3:61:62,3:61:63,0:4000:4010"), 1);
    EXPECT_EQ(Contents(back), "2=4,\"a\"=\"b\",\"a\"=\"c\"");  // repeated keys are kept

    // A wrong version leaves the map empty; so does text too short to read.
    EXPECT_EQ(back.Read("90010000"), 0);
    EXPECT_EQ(back.Size(), 0);
    back.Add(&a, &one);
    EXPECT_EQ(back.Read("9"), 0);
    EXPECT_EQ(back.Size(), 0);
    EXPECT_EQ(back.Read("9301000005000000"), 0);  // five entries announced, none there
    EXPECT_EQ(back.Read("9301000000000080"), 0);  // a negative count
}

TEST_F(DsMap, TextOfArrayKeysReadsBackToTheSameText) {
    // Array keys hash by address, so a map read back puts them in other
    // buckets; they are written last, in the order they were added.
    CDS_Map map;
    RValue s = Str("s"), zero = Real(0);
    map.Add(&s, &zero);
    for (int i = 0; i < 12; ++i) {
        RValue& key = Hold(Test_Array(1));
        key.array->elements[0] = Real(i);
        RValue value = Real(100 + i);
        map.Add(&key, &value);
    }
    std::string text = Ds_Text(map);
    for (int round = 0; round < 3; ++round) {
        CDS_Map back;
        ASSERT_EQ(back.Read(text.c_str()), 1);
        EXPECT_EQ(back.Size(), 13);
        EXPECT_EQ(Ds_Text(back), text) << "round " << round;
    }
}

TEST_F(DsMap, NestedMarksAndTheirCascade) {
    int32_t outer = g_DsMaps.Add(new CDS_Map);
    int32_t inner = g_DsMaps.Add(new CDS_Map);
    int32_t list = g_DsLists.Add(new CDS_List);
    RValue k1 = Str("inner"), k2 = Str("list");
    RValue toInner = Real(inner), toList = Real(list);
    Ds_SetMark(&toInner, DS_MARK_MAP, Ds_IdentityAt(DS_MARK_MAP, inner));
    Ds_SetMark(&toList, DS_MARK_LIST, Ds_IdentityAt(DS_MARK_LIST, list));
    g_DsMaps.Get(outer)->Add(&k1, &toInner);
    g_DsMaps.Get(outer)->Add(&k2, &toList);

    // Deleting a marked value leaves its container alone.
    g_DsMaps.Get(outer)->Delete(&k2);
    EXPECT_NE(g_DsLists.Get(list), nullptr);

    // The written text carries no marks: the map read back names the same
    // index and destroys nothing when cleared.
    std::string text = Ds_Text(*g_DsMaps.Get(outer));
    CDS_Map copy;
    copy.Read(text.c_str());
    EXPECT_EQ(copy.Find(&k1)->value.kind, RVK_NUMBER);
    copy.Clear();
    EXPECT_NE(g_DsMaps.Get(inner), nullptr);

    // Clearing the holder destroys the nested map.
    g_DsMaps.Get(outer)->Clear();
    EXPECT_EQ(g_DsMaps.Get(inner), nullptr);

    // Two maps marked inside each other: destroying one destroys both.
    int32_t a = g_DsMaps.Add(new CDS_Map), b = g_DsMaps.Add(new CDS_Map);
    RValue toA = Real(a), toB = Real(b);
    Ds_SetMark(&toA, DS_MARK_MAP, Ds_IdentityAt(DS_MARK_MAP, a));
    Ds_SetMark(&toB, DS_MARK_MAP, Ds_IdentityAt(DS_MARK_MAP, b));
    g_DsMaps.Get(a)->Add(&k1, &toB);
    g_DsMaps.Get(b)->Add(&k1, &toA);
    DsMap_DestroyByIndex(a);
    EXPECT_EQ(g_DsMaps.Get(a), nullptr);
    EXPECT_EQ(g_DsMaps.Get(b), nullptr);

    // A map marked inside itself: clearing empties it and destroys nothing.
    int32_t self = g_DsMaps.Add(new CDS_Map);
    RValue toSelf = Real(self);
    Ds_SetMark(&toSelf, DS_MARK_MAP, Ds_IdentityAt(DS_MARK_MAP, self));
    g_DsMaps.Get(self)->Add(&k1, &toSelf);
    g_DsMaps.Get(self)->Clear();
    ASSERT_NE(g_DsMaps.Get(self), nullptr);
    EXPECT_EQ(g_DsMaps.Get(self)->Size(), 0);
}

TEST_F(DsMap, CopyKeepsMarksAndRehashes) {
    CDS_Map source(4);
    for (int i = 0; i < 10; ++i) {
        RValue k = Real(i), v = Real(-i);
        source.Add(&k, &v);
    }
    CDS_Map copy;
    RValue stale = Str("stale");
    copy.Add(&stale, &stale);
    copy.Copy(&source);
    EXPECT_EQ(copy.Size(), 10);
    EXPECT_FALSE(copy.Exists(&stale));
    RValue nine = Real(9);
    EXPECT_EQ(copy.Find(&nine)->value.real, -9);
}

TEST_F(DsMap, EventMapsByIndex) {
    int32_t index = DsMap_CreateWithEntries(3, "status", 200.0, static_cast<const char*>(nullptr), "url", 0.0,
                                            "http://x", "status", 404.0, static_cast<const char*>(nullptr));
    CDS_Map* map = DsMap_GetByIndex(index);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(Contents(*map).find("\"status\"=200") != std::string::npos, true);
    EXPECT_EQ(map->Size(), 2);
    EXPECT_EQ(DsMap_AddRealByIndex(index, "extra", 1), 1);
    EXPECT_EQ(DsMap_AddRealByIndex(index, nullptr, 1), 0);
    EXPECT_EQ(DsMap_AddRealByIndex(index + 50, "x", 1), 0);
    EXPECT_EQ(DsMap_GetByIndex(-1), nullptr);
    EXPECT_EQ(DsMap_CreateWithEntries(0), index + 1);
    DsMap_DestroyByIndex(index);
    EXPECT_EQ(DsMap_GetByIndex(index), nullptr);
    DsMap_DestroyByIndex(index);  // nothing there any more
}
