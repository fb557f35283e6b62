// The member map and the object set: Robin Hood placement, growth, deletion
// by backward shift, shrinking and the shared hash helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "value/object_set.h"
#include "value/var_map.h"

namespace {

RValue* Cell(int32_t tag) {
    RValue* cell = RValuePool_TakeCell();
    *cell = RValue_MakeReal(tag);
    return cell;
}

void ReturnCells(VarMap* map) {
    map->ForEach([](int32_t, RValue* cell) { RValuePool_FreeCell(cell, nullptr); });
    VarMap::Destroy(map);
}

ScriptObject* FakeObject(uintptr_t n) { return reinterpret_cast<ScriptObject*>(n << 6); }

}  // namespace

TEST(VarMap, GrowsAfterTheFifthInsertAndKeepsCells) {
    VarMap* map = VarMap::Create();
    EXPECT_EQ(map->Capacity(), 8);
    EXPECT_EQ(map->growThreshold, 4);
    std::vector<RValue*> cells;
    for (int32_t id = 0; id < 5; ++id) {
        cells.push_back(Cell(id));
        map->Insert(id, cells.back());
    }
    EXPECT_EQ(map->Capacity(), 8);
    cells.push_back(Cell(5));
    map->Insert(5, cells.back());
    EXPECT_EQ(map->Capacity(), 16);
    EXPECT_EQ(map->growThreshold, 9);
    EXPECT_EQ(map->count, 6);
    for (int32_t id = 0; id < 6; ++id) {
        ASSERT_EQ(map->Find(id), cells[id]) << id;
        EXPECT_EQ(map->Find(id)->real, id);
    }
    // Consecutive ids fill consecutive entries.
    for (int32_t id = 0; id < 6; ++id) EXPECT_EQ(map->entries[(id + 1) & map->mask].id, id);
    ReturnCells(map);
}

// The shortcut for a new member lays a map out entry for entry as Insert
// would, and declines whatever Insert would place elsewhere or grow for.
TEST(VarMap, InsertAtAnEmptyHomeLaysTheMapOutAsInsertDoes) {
    VarMap* shortcut = VarMap::Create();
    VarMap* plain = VarMap::Create();
    // Colliding homes (7 and 15 share one in a map of 8), a displaced
    // entry's home taken later, a refused id and enough ids to grow twice.
    const int32_t ids[] = {3, 7, 15, 8, -1, 23, 1, 2, 4, 5, 31, 6, 9, 10, 11, 12};
    int32_t taken = 0;
    for (int32_t id : ids) {
        SCOPED_TRACE(id);
        RValue* cell = Cell(id);
        const uint64_t stamp = shortcut->stamp;
        const int32_t h = VarMap::HashOf(id);
        const bool homeEmpty = h != 0 && shortcut->entries[h & shortcut->mask].hash == 0;
        const bool room = shortcut->count <= shortcut->growThreshold;
        const bool placed = shortcut->InsertAtEmptyHome(id, cell);
        EXPECT_EQ(placed, homeEmpty && room);
        if (placed) {
            ++taken;
            EXPECT_EQ(shortcut->stamp, stamp);
        } else if (!shortcut->Insert(id, cell)) {
            RValuePool_FreeCell(cell, nullptr);
        }
        RValue* twin = Cell(id);
        if (!plain->Insert(id, twin)) RValuePool_FreeCell(twin, nullptr);
        ASSERT_EQ(shortcut->Capacity(), plain->Capacity());
        ASSERT_EQ(shortcut->count, plain->count);
        for (int32_t i = 0; i < plain->Capacity(); ++i) {
            EXPECT_EQ(shortcut->entries[i].hash, plain->entries[i].hash) << i;
            EXPECT_EQ(shortcut->entries[i].id, plain->entries[i].id) << i;
        }
        if (h != 0) {
            EXPECT_EQ(shortcut->Find(id), cell);
        }
    }
    EXPECT_GT(taken, 4);
    EXPECT_EQ(shortcut->Capacity(), 32);
    ReturnCells(shortcut);
    ReturnCells(plain);
}

// A small map grows past its block while members come and go: every cell
// keeps its address and value, removals renew the stamp, the block's cells
// are handed out again, and a cleared map takes members as a new one does.
TEST(VarMap, ASmallMapGrowsRemovesAndIsClearedKeepingItsCells) {
    VarMap* map = VarMap::Create(2);
    EXPECT_EQ(map->BlockBytes(), VarMap::kSmallBlockBytes);
    EXPECT_EQ(map->Capacity(), 4);
    std::vector<std::pair<int32_t, RValue*>> live;
    auto add = [&](int32_t id) {
        map->MakeRoom();
        RValue* cell = map->TakeCell();
        *cell = RValue_MakeReal(id);
        ASSERT_TRUE(map->Insert(id, cell));
        live.emplace_back(id, cell);
    };
    auto remove = [&](size_t at) {
        const uint64_t stamp = map->stamp;
        RValue* cell = map->Remove(live[at].first);
        ASSERT_EQ(cell, live[at].second);
        EXPECT_NE(map->stamp, stamp);
        if (!map->ReleaseBlockCell(cell)) RValuePool_FreeCell(cell, nullptr);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    };
    auto check = [&] {
        EXPECT_EQ(map->count, static_cast<int32_t>(live.size()));
        for (auto [id, cell] : live) {
            ASSERT_EQ(map->Find(id), cell) << id;
            EXPECT_EQ(cell->real, id);
        }
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        add(10);
        add(11);
        EXPECT_TRUE(map->HoldsBlockCell(live[0].second) && map->HoldsBlockCell(live[1].second));
        add(12);  // no growth yet: a cell from the pool
        EXPECT_EQ(map->Capacity(), 4);
        EXPECT_FALSE(map->HoldsBlockCell(live[2].second));
        add(13);  // grows: the block's entry room becomes cells
        EXPECT_EQ(map->Capacity(), 8);
        EXPECT_TRUE(map->HoldsBlockCell(live[3].second));
        check();
        remove(0);
        add(14);  // the freed block cell is taken again
        EXPECT_TRUE(map->HoldsBlockCell(live.back().second));
        for (int32_t id = 20; id < 30; ++id) add(id);
        remove(3);
        remove(7);
        check();
        int inBlock = 0;
        for (auto [id, cell] : live) inBlock += map->HoldsBlockCell(cell);
        EXPECT_EQ(inBlock, 5);  // the sixth block cell went with the member 14
        // Cleared as a kept map is: cells returned, entries forgotten.
        const uint64_t stamp = map->stamp;
        for (auto [id, cell] : live)
            if (!map->ReleaseBlockCell(cell)) RValuePool_FreeCell(cell, nullptr);
        live.clear();
        map->Clear();
        EXPECT_NE(map->stamp, stamp);
        EXPECT_EQ(map->Find(10), nullptr);
        if (round == 0) {
            // A small map that never grew is cleared and reused as well.
            VarMap::Destroy(map);
            map = VarMap::Create(1);
            add(10);
            add(11);
            check();
            for (auto [id, cell] : live) ASSERT_TRUE(map->ReleaseBlockCell(cell));
            live.clear();
            map->Clear();
            EXPECT_TRUE(map->EntriesInBlock());
        }
    }
    VarMap::Destroy(map);
}

TEST(VarMap, ReplacingAnIdKeepsTheCount) {
    VarMap* map = VarMap::Create();
    RValue* first = Cell(1);
    RValue* second = Cell(2);
    map->Insert(42, first);
    map->Insert(42, second);
    EXPECT_EQ(map->count, 1);
    EXPECT_EQ(map->Find(42), second);
    RValuePool_FreeCell(first, nullptr);
    ReturnCells(map);
}

TEST(VarMap, IdsWhoseHashIsTheEmptyMarkerAreRefused) {
    VarMap* map = VarMap::Create();
    RValue* cell = Cell(0);
    EXPECT_FALSE(map->Insert(-1, cell));
    EXPECT_FALSE(map->Insert(0x7FFFFFFF, cell));
    EXPECT_EQ(map->count, 0);
    EXPECT_EQ(map->Find(-1), nullptr);
    EXPECT_EQ(map->Find(0x7FFFFFFF), nullptr);
    RValuePool_FreeCell(cell, nullptr);
    ReturnCells(map);
}

TEST(VarMap, MembersSurviveCollidingInsertsAndDeletions) {
    // Ids whose homes collide in a map of 16: displaced clusters must shift
    // back on deletion and every other id stay reachable.
    VarMap* map = VarMap::Create();
    std::vector<int32_t> ids;
    for (int32_t k = 0; k < 40; ++k) ids.push_back(k * 16 + (k % 3));
    for (int32_t id : ids) map->Insert(id, Cell(id));
    EXPECT_EQ(map->count, 40);
    for (size_t k = 0; k < ids.size(); k += 2) {
        RValue* cell = map->Remove(ids[k]);
        ASSERT_NE(cell, nullptr) << ids[k];
        EXPECT_EQ(cell->real, ids[k]);
        RValuePool_FreeCell(cell, nullptr);
    }
    EXPECT_EQ(map->count, 20);
    EXPECT_EQ(map->Remove(ids[0]), nullptr);
    for (size_t k = 0; k < ids.size(); ++k) {
        RValue* cell = map->Find(ids[k]);
        if (k % 2 == 0) {
            EXPECT_EQ(cell, nullptr) << ids[k];
        } else {
            ASSERT_NE(cell, nullptr) << ids[k];
            EXPECT_EQ(cell->real, ids[k]);
        }
    }
    ReturnCells(map);
}

TEST(VarMap, TheStampIsRenewedWhenAnIdLosesOrChangesItsCellOrTheMapRehashes) {
    VarMap* map = VarMap::Create();
    VarMap* other = VarMap::Create();
    EXPECT_NE(map->stamp, 0u);
    RValue cells[8] = {};
    struct Step {
        const char* what;
        std::function<void()> change;
        bool renews;
    };
    const Step steps[] = {
        {"a new id with room", [&] { map->Insert(100, &cells[0]); }, false},
        {"new ids up to the threshold", [&] { for (int i = 1; i <= 4; ++i) map->Insert(100 + i, &cells[i]); }, false},
        {"the id that makes it grow", [&] { map->Insert(105, &cells[5]); }, true},
        {"an id given another cell", [&] { map->Insert(100, &cells[6]); }, true},
        {"an id given its own cell again", [&] { map->Insert(100, &cells[6]); }, true},
        {"a removal", [&] { map->Remove(101); }, true},
        {"the removal of an id it lacks", [&] { map->Remove(999); }, false},
        {"an id that can never be a member", [&] { map->Insert(-1, &cells[7]); }, false},
        {"clearing", [&] { map->Clear(); }, true},
    };
    for (const Step& step : steps) {
        const uint64_t before = map->stamp;
        step.change();
        EXPECT_EQ(map->stamp != before, step.renews) << step.what;
        EXPECT_NE(map->stamp, other->stamp) << step.what;
    }
    EXPECT_EQ(map->Capacity(), 16);
    VarMap::Destroy(map);
    VarMap::Destroy(other);
}

TEST(VarMap, StampsTakenOnManyThreadsAreNeverZeroAndNeverRepeat) {
    // Each thread hands out stamps from runs of its own: enough stamps that
    // every thread moves on to a second run while the others take theirs.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 70000;
    std::vector<std::vector<uint64_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&taken, t] {
            taken[size_t(t)].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) taken[size_t(t)].push_back(VarMap::NewStamp());
        });
    for (std::thread& thread : threads) thread.join();
    std::vector<uint64_t> all;
    for (const auto& stamps : taken) {
        EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
        all.insert(all.end(), stamps.begin(), stamps.end());
    }
    all.push_back(VarMap::NewStamp());  // this thread's too
    std::sort(all.begin(), all.end());
    EXPECT_NE(all.front(), 0u);
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(VarMap, APositionFindsAnIdOnlyWhereItsEntryHoldsIt) {
    // After each change, every position (any number, also past the capacity)
    // gives the id's own cell or nothing, and the id's position gives it.
    // Ids 3, 11, 19 and 27 share a home at capacity 8 (and 3 and 19 at 16).
    VarMap* map = VarMap::Create();
    RValue cells[8] = {};
    const int32_t ids[] = {3, 11, 19, 27, 4, -1, 0x7FFFFFFF};
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"empty", [] {}},
        {"ids sharing a home", [&] { for (int i = 0; i < 3; ++i) map->Insert(ids[i], &cells[i]); }},
        {"the one behind them moved back", [&] { map->Remove(11); }},
        {"an id given another cell", [&] { map->Insert(3, &cells[5]); }},
        {"grown", [&] { for (int i = 3; i < 5; ++i) map->Insert(ids[i], &cells[i]), map->Insert(40 + i, &cells[6]); }},
        {"the home's first id removed", [&] { map->Remove(3); }},
        {"cleared", [&] { map->Clear(); }},
    };
    for (const Step& step : steps) {
        step.change();
        for (int32_t id : ids) {
            RValue* cell = map->Find(id);
            int32_t at = map->IndexOf(id);
            EXPECT_EQ(at < 0 ? nullptr : map->CellAt(at, id), cell) << step.what << " " << id;
            for (int32_t p = -1; p < 2 * map->Capacity(); ++p) {
                RValue* found = map->CellAt(p, id);
                EXPECT_TRUE(found == nullptr || found == cell) << step.what << " " << id << " at " << p;
                if (found) {
                    EXPECT_EQ(p & map->mask, at) << step.what << " " << id;
                }
            }
        }
    }
    EXPECT_EQ(map->Capacity(), 16);
    VarMap::Destroy(map);
}

TEST(ValueCells, ComeFromPagesAndAreRecycled) {
    RValue* a = RValuePool_TakeCell();
    EXPECT_TRUE(RValuePool_Get().Owns(a));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    int64_t freeBefore = g_FreeCells.count;
    RValuePool_FreeCell(a, nullptr);
    EXPECT_EQ(g_FreeCells.count, freeBefore + 1);
    EXPECT_EQ(RValuePool_TakeCell(), a);
    RValue stray;
    EXPECT_FALSE(RValuePool_Get().FreeIfOwned(&stray));
    RValuePool_FreeCell(a, nullptr);
}

TEST(HashHelpers, MatchTheirFormulas) {
    EXPECT_EQ(Hash_Pointer(reinterpret_cast<void*>(0x1000)), (0x1000u >> 6) * 7 + 1);
    EXPECT_EQ(Hash_Int(1), 0x9E3779B1u + 1);
    EXPECT_EQ(Hash_Int(0xFFFFFFFFu), 0u - 0x9E3779B1u + 1);
    EXPECT_EQ(Hash_MixKey64(1), static_cast<uint32_t>(0x9E3779B97F4A7C55ull >> 32) + 1);
}

TEST(ObjectSet, InsertsFindsAndReplaces) {
    static int calls;
    calls = 0;
    ObjectSet* set = ObjectSet_Create(16, [](ObjectSetEntry*) { ++calls; });
    EXPECT_EQ(set->growThreshold, 9);
    for (uintptr_t n = 1; n <= 12; ++n) ObjectSet_Insert(set, reinterpret_cast<uint64_t>(FakeObject(n)), FakeObject(n));
    EXPECT_EQ(set->capacity, 32);
    EXPECT_EQ(set->count, 12);
    ObjectSet_Insert(set, reinterpret_cast<uint64_t>(FakeObject(3)), FakeObject(3));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(set->count, 12);
    for (uintptr_t n = 1; n <= 12; ++n) EXPECT_TRUE(ObjectSet_Contains(set, reinterpret_cast<uint64_t>(FakeObject(n))));
    EXPECT_FALSE(ObjectSet_Contains(set, reinterpret_cast<uint64_t>(FakeObject(13))));
    ObjectSet_Destroy(set);
}

TEST(ObjectSet, RemovalShiftsTheClusterBack) {
    ObjectSet* set = ObjectSet_Create(8, nullptr);
    // The hash of n x 64 is 7n + 1: for n = 8, 16, 24, 32 every home is 1,
    // so the four form one cluster.
    std::vector<ScriptObject*> objs = {FakeObject(8), FakeObject(16), FakeObject(24), FakeObject(32)};
    for (ScriptObject* o : objs) ObjectSet_Insert(set, reinterpret_cast<uint64_t>(o), o);
    EXPECT_FALSE(ObjectSet_Remove(set, reinterpret_cast<uint64_t>(FakeObject(40))));
    EXPECT_EQ(set->count, 4);
    EXPECT_TRUE(ObjectSet_Remove(set, reinterpret_cast<uint64_t>(objs[0])));
    for (size_t k = 1; k < objs.size(); ++k) EXPECT_TRUE(ObjectSet_Contains(set, reinterpret_cast<uint64_t>(objs[k])));
    // No entry is left away from home with a hole in front of it.
    for (int32_t i = 0; i < set->capacity; ++i) {
        const ObjectSetEntry& e = set->entries[i];
        if (e.hash == 0) continue;
        int32_t home = e.hash & set->mask;
        for (int32_t j = home; j != i; j = (j + 1) & set->mask) EXPECT_NE(set->entries[j].hash, 0) << i;
    }
    ObjectSet_Destroy(set);
}

TEST(ObjectSet, ShrinkRules) {
    struct Case { int32_t capacity; int32_t count; bool generation; int32_t expected; };
    for (const Case& c : {Case{64, 5, false, 8}, Case{16, 5, true, 16}, Case{64, 5, true, 16}, Case{32, 7, false, 16},
                          Case{32, 12, false, 32}}) {
        ObjectSet* set = ObjectSet_Create(c.capacity, nullptr);
        set->growThreshold = c.capacity;  // no growth while filling
        for (int32_t n = 1; n <= c.count; ++n)
            ObjectSet_Insert(set, reinterpret_cast<uint64_t>(FakeObject(n)), FakeObject(n));
        if (c.generation)
            GCGeneration_ShrinkSet(set);
        else
            ObjectSet_Shrink(set);
        EXPECT_EQ(set->capacity, c.expected) << c.capacity << " " << c.count;
        EXPECT_EQ(set->count, c.count);
        for (int32_t n = 1; n <= c.count; ++n) EXPECT_TRUE(ObjectSet_Contains(set, reinterpret_cast<uint64_t>(FakeObject(n))));
        ObjectSet_Destroy(set);
    }
}

namespace {
uint64_t Key(uintptr_t n) { return reinterpret_cast<uint64_t>(FakeObject(n)); }
void Put(ObjectSet* set, uintptr_t n) { ObjectSet_Insert(set, Key(n), FakeObject(n)); }
}  // namespace

// Past its threshold a large set doubles and moves the outgrown table's
// entries a few per insert: no insert moves more than it said it might (a
// small set doubles at once), replacing and removing keys finds them in
// either table, and every key is there at the end.
TEST(ObjectSet, GrowsInPiecesFindingEveryKeyInEitherTable) {
    static int32_t notified;  // replaced and removed entries
    notified = 0;
    ObjectSet* set = ObjectSet_Create(16, [](ObjectSetEntry*) { ++notified; });
    constexpr uintptr_t kKeys = 300000;
    std::vector<bool> present(kKeys + 1);
    int32_t expectedNotified = 0, mostMoved = 0, walksWhileGrowing = 0;
    for (uintptr_t n = 1; n <= kKeys; ++n) {
        const int64_t before = ObjectSet_EntriesMoved();
        const int32_t mayMove = ObjectSet_MostMovedByNextInsert(set);
        Put(set, n);
        present[n] = true;
        const auto moved = static_cast<int32_t>(ObjectSet_EntriesMoved() - before);
        ASSERT_LE(moved, mayMove) << n;
        if (set->capacity > 2 * kObjectSetWholeGrowthCapacity) mostMoved = std::max(mostMoved, moved);
        if (n % 997 == 0 && present[n / 2]) {
            Put(set, n / 2);
            ++expectedNotified;
        }
        if (n % 1009 == 0 && present[n / 3]) {
            ASSERT_TRUE(ObjectSet_Remove(set, Key(n / 3)));
            present[n / 3] = false;
            ++expectedNotified;
        }
        if (set->outgrown.entries && set->outgrown.count > 1000 && n % 499 == 0) {
            // Both tables in use: a walk meets every entry once.
            ++walksWhileGrowing;
            int32_t met = 0;
            ObjectSet_ForEach(set, [&](ScriptObject* obj) {
                const auto k = reinterpret_cast<uintptr_t>(obj) >> 6;
                EXPECT_TRUE(k <= n && present[k]) << k;
                ++met;
            });
            ASSERT_EQ(met, set->count);
        }
    }
    EXPECT_LE(mostMoved, kObjectSetMovesPerInsert);
    EXPECT_GT(walksWhileGrowing, 10);
    EXPECT_EQ(notified, expectedNotified);
    EXPECT_EQ(set->count, std::count(present.begin(), present.end(), true));
    for (uintptr_t n = 1; n <= kKeys; ++n) ASSERT_EQ(ObjectSet_Contains(set, Key(n)), present[n]) << n;
    EXPECT_EQ(set->capacity, 1 << 19);
    ObjectSet_Destroy(set);
}

// A walk by position over a set caught growing (the collector walks and
// merges taken sets so): removing at a position of either table brings the
// rest of the run back to it, and a detached entry reads as absent.
TEST(ObjectSet, AWalkByPositionOverAGrowingSetMeetsEveryEntry) {
    ObjectSet* set = ObjectSet_Create(16384, nullptr);
    uintptr_t n = 0;
    while (!set->outgrown.entries) Put(set, ++n);
    for (int32_t i = 0; i < 20; ++i) Put(set, ++n);
    EXPECT_GT(set->outgrown.count, 9000);
    EXPECT_GT(set->count - set->outgrown.count, 50);
    ObjectSet_Detach(set, Key(7));
    EXPECT_FALSE(ObjectSet_Contains(set, Key(7)));
    std::vector<int32_t> met(n + 1);
    for (int32_t p = 0; p < ObjectSet_Positions(set);) {
        const ObjectSetEntry& e = ObjectSet_EntryAt(set, p);
        if (e.hash <= 0) {
            ++p;
            continue;
        }
        const auto k = static_cast<uintptr_t>(e.key >> 6);
        ++met[k];
        if (k % 2 == 0 || !e.object)
            ObjectSet_RemoveAt(set, p);
        else
            ++p;
    }
    for (uintptr_t k = 1; k <= n; ++k) {
        EXPECT_GE(met[k], 1) << k;  // twice when a removal at the end pulls a wrapped entry back
        EXPECT_EQ(ObjectSet_Contains(set, Key(k)), k % 2 == 1 && k != 7) << k;
    }
    EXPECT_EQ(set->count, static_cast<int32_t>((n + 1) / 2) - 1);
    ObjectSet_Destroy(set);
}
