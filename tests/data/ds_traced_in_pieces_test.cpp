// The data-structure containers are traced by the collector a piece at a
// time: no game-thread stop does more than a step's cap of work however many
// values a container holds, and what the program stores into a container, or
// moves inside it, while it is half traced survives the cycle (the
// verification mode of the test build also checks every sweep).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/array_builtins.h"
#include "data/builtin_support.h"
#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_stack_queue_priority.h"
#include "support/error_capture.h"
#include "value/builtin_registry.h"
#include "value/garbage_collector.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "value/weak_ref.h"

namespace {

constexpr int64_t kSpentBudget = -1;  // every timed step stops at its first clock reading
constexpr int32_t kMany = 3000;       // far more values than one piece or one step traces

ScriptObject* NewStruct() {
    RValue v;
    return RValue_NewStruct(&v);
}

RValue StructValue(ScriptObject* obj) {
    RValue v = g_undefinedRV;
    v.kind = RVK_STRUCT;
    v.obj = obj;
    return v;
}

void Record(const GCStopRecord& stop, void* user) { static_cast<std::vector<GCStopRecord>*>(user)->push_back(stop); }

class DsTracedInPieces : public ErrorTest {
protected:
    void SetUp() override {
        ErrorTest::SetUp();
        Variable_InitTables(0, 0, 0);
        GC_StopThread();
        GC_FreeAllObjects();
        Settings(kSpentBudget, false);
        GC_Reset();
        // What the game data loader does: the global object and the object
        // container, which keeps every container's proxy, in generation 4.
        GC_SetGeneration(4);
        g_GlobalObject = NewStruct();
        ObjectContainer_Create(g_GlobalObject, 0);
        GC_AddToGenerationSet(4, g_GlobalObject);
        GC_SetGeneration(0);
    }
    void TearDown() override {
        GC_SetStopObserver(nullptr, nullptr);
        m_spares.reset();
        m_list.reset();
        m_map.reset();
        m_queue.reset();
        m_priority.reset();
        m_grid.reset();
        g_ObjectContainer = nullptr;
        g_GlobalObject = nullptr;
        GC_FreeAllObjects();
        Settings(kGCDefaultTimeBudget, true);
        GC_Reset();
        ErrorTest::TearDown();
    }
    static void Settings(int64_t budget, bool threadMode) {
        g_GC.automatic = true;
        g_GC.threadMode = g_GC.requestedThreadMode = threadMode;
        g_GC.timeBudget = budget;
        g_GC.forcedStepTime = budget < 0 ? budget : kGCForcedStepTime;
        g_GC.collectionRequested = false;
        GC_SetGeneration(0);
    }

    // A new struct, watched: Alive tells whether the collector freed it.
    RValue Watched() {
        ScriptObject* obj = NewStruct();
        auto* watch = new WeakRef;
        watch->SetTarget(obj);
        ScriptObject_AddWeakRef(obj, watch);
        ObjectContainer_Add(watch);
        m_watches[obj] = watch;
        return StructValue(obj);
    }

    // Calls store with kMany new watched structs.
    template <class Store>
    void Fill(Store store) {
        for (int32_t i = 0; i < kMany; ++i) {
            RValue v = Watched();
            store(&v);
        }
    }

    // An old struct taken out of the spares' stack: from then on only what
    // it is stored into holds it.
    RValue Spare() {
        RValue v = g_undefinedRV;
        EXPECT_TRUE(m_spares->Pop(&v));
        return v;
    }

    // Starts a cycle and steps it until the container's tracing in pieces has
    // passed the value `marker` (a third of the way), then runs mutate before
    // every step until that tracing has ended, and ends the cycle.
    template <class Mutate>
    void WhileHalfTraced(RValue marker, Mutate mutate) {
        m_spares = std::make_unique<CDS_Stack>();
        Fill([&](RValue* v) { m_spares->Push(v); });
        // Steps of a check interval's work each, as if no object had been made.
        g_GC.minimumWork = 0.0;
        g_GC.previousObjectCount = GC_ObjectCount();
        GC_Collect(-1);
        auto passed = [&] { return marker.obj->m_MarkCycle == GC_CycleCounter(); };
        for (int32_t i = 0; i < 5000 && !passed(); ++i) GC_Collect(-1);
        ASSERT_TRUE(passed());
        ASSERT_GT(g_GCPieceTraces, 0) << "the container must be traced in pieces";
        for (int32_t step = 0; g_GCPieceTraces > 0; ++step) {
            ASSERT_LT(step, 5000);
            mutate(step);
            GC_Collect(-1);
        }
        while (g_GC.state == GC_STATE_MARKING) GC_Collect(-1);
        m_spares.reset();
    }

    struct HeldCheck {
        std::map<ScriptObject*, WeakRef*>* watches;
        int32_t held = 0, dead = 0;
        void Visit(const RValue* v) {
            if (RValue_Kind(v) != RVK_STRUCT) return;
            auto it = watches->find(v->obj);  // the pointer is a key only: it may be freed
            if (it == watches->end()) return;
            ++held;
            if (!WeakRef_Target(it->second)) ++dead;
        }
    };
    void ExpectAllAlive(const HeldCheck& check) {
        EXPECT_GT(check.held, kMany / 3);
        EXPECT_EQ(check.dead, 0) << "of " << check.held << " held structs";
    }

    // Every watched struct that the container still holds is alive.
    void ExpectHeldAlive(const CDS_GCProxy* proxy) {
        ASSERT_NE(proxy, nullptr);
        HeldCheck check{&m_watches};
        const_cast<CDS_GCProxy*>(proxy)->VisitValues(
            [](RValue* v, void* user) { static_cast<HeldCheck*>(user)->Visit(v); }, &check);
        ExpectAllAlive(check);
    }
    void ExpectElementsAlive(SharedArray* a) {
        HeldCheck check{&m_watches};
        for (int32_t i = 0; i < a->length; ++i) check.Visit(&a->elements[i]);
        ExpectAllAlive(check);
    }

    // Calls an array built-in by name.
    static void CallArray(const char* name, std::initializer_list<RValue> arguments) {
        int32_t count = 0;
        const BuiltinFunction* table = ArrayBuiltins_Table(&count);
        const BuiltinFunction* fn = Builtins_Find(table, count, name);
        ASSERT_NE(fn, nullptr) << name;
        std::vector<RValue> args(arguments);
        RValue result = g_undefinedRV;
        fn->function(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        RValue_Free(&result);
    }

    std::map<ScriptObject*, WeakRef*> m_watches;
    std::unique_ptr<CDS_Stack> m_spares;
    std::unique_ptr<CDS_List> m_list;
    std::unique_ptr<CDS_Map> m_map;
    std::unique_ptr<CDS_Queue> m_queue;
    std::unique_ptr<CDS_Priority> m_priority;
    std::unique_ptr<CDS_Grid> m_grid;
};

// Frames making a little garbage each until a cycle of every generation has
// traced a map of 300,000 structs: every stop stays within the cap.
TEST_F(DsTracedInPieces, NoStopTracingAHugeMapGoesBeyondTheCap) {
    m_map = std::make_unique<CDS_Map>();
    for (int32_t i = 0; i < 300000; ++i) {
        RValue key = RValue_MakeReal(i);
        RValue value = StructValue(NewStruct());
        m_map->Add(&key, &value);
    }
    std::vector<GCStopRecord> stops;
    GC_SetStopObserver(Record, &stops);
    g_GC.nextGeneration = kGCGenerations - 1;
    bool ended = false;
    for (int32_t frame = 0; frame < 6000 && !ended; ++frame) {
        for (int32_t i = 0; i < 200; ++i) NewStruct();
        GC_Collect(-1);
        ended = g_GC.stepCompleted;
    }
    ASSERT_TRUE(ended) << "the cycle must end";
    int64_t most = 0;
    for (const GCStopRecord& stop : stops) {
        ASSERT_NE(stop.cause, GC_STOP_FULL);
        const int64_t units = stop.work + stop.untimedWork;
        most = std::max(most, units);
        EXPECT_LE(units, kGCMaxStepWork) << GC_StopCauseName(stop.cause) << " step from phase " << stop.phaseBefore
                                         << ", " << stop.untimedWork << " untimed";
    }
    EXPECT_GT(most, kGCMaxStepWork / 8) << "the steps must be busy";
    EXPECT_EQ(m_map->Size(), 300000);
}

// Each case fills a container with watched structs, then before every step
// of its tracing moves values without the write barrier the way one of its
// operations does (from the part not traced yet into the part traced), and
// stores into it an old struct that nothing else holds any more, where the
// container is traced already when it can.
class DsHalfTraced : public DsTracedInPieces, public ::testing::WithParamInterface<const char*> {};

TEST_P(DsHalfTraced, WhatMovesOrIsStoredWhileTheContainerIsHalfTracedSurvives) {
    const std::string kind = GetParam();
    if (kind == "list") {
        // A list: deleting its first value moves every other one down; a shuffle
        m_list = std::make_unique<CDS_List>();
        Fill([&](RValue* v) { m_list->Add(v); });
        WhileHalfTraced(*m_list->GetItem(kMany / 3), [&](int32_t step) {
            m_list->Delete(0);
            RValue v = Spare();
            m_list->Replace(step % 50, &v);
            if (step == 3) m_list->Shuffle();
        });
        ExpectHeldAlive(m_list->Proxy());
        m_list.reset();
    }
    if (kind == "queue") {
        // A queue: dequeuing moves the live values to the front once half are gone
        m_queue = std::make_unique<CDS_Queue>();
        Fill([&](RValue* v) { m_queue->Enqueue(v); });
        WhileHalfTraced(*m_queue->FromHead(kMany / 3), [&](int32_t step) {
            while (step == 0 && m_queue->Size() > kMany / 2) {
                RValue out = g_undefinedRV;
                m_queue->Dequeue(&out);
            }
            RValue v = Spare();
            m_queue->Enqueue(&v);
        });
        ExpectHeldAlive(m_queue->Proxy());
        m_queue.reset();
    }
    if (kind == "priority") {
        // A priority: removing the first entry moves the last into its place
        // (nothing is added: the last entries are the first ones made)
        m_priority = std::make_unique<CDS_Priority>();
        for (int32_t i = 0; i < kMany; ++i) {
            RValue v = Watched();
            RValue p = RValue_MakeReal(i);
            m_priority->Add(&v, &p);
        }
        WhileHalfTraced(*m_priority->ValueAt(kMany / 6), [&](int32_t) {
            RValue out = g_undefinedRV;
            m_priority->DeleteMin(&out);
        });
        ExpectHeldAlive(m_priority->Proxy());
        m_priority.reset();
    }
    if (kind == "grid") {
        // A grid: a resize and a shuffle move every cell
        m_grid = std::make_unique<CDS_Grid>(60, 50);
        for (int32_t y = 0; y < 50; ++y)
            for (int32_t x = 0; x < 60; ++x) {
                RValue v = Watched();
                m_grid->SetCell(x, y, &v);
            }
        WhileHalfTraced(*m_grid->Cell(40, 16), [&](int32_t step) {
            if (step == 0) m_grid->Resize(50, 70);
            if (step == 3) m_grid->Shuffle();
            RValue v = Spare();
            m_grid->SetCell(step % 50, 0, &v);
        });
        ExpectHeldAlive(m_grid->Proxy());
        m_grid.reset();
    }
    if (kind == "map") {
        // A map: deleted entries' storage is taken again by new ones, values are replaced
        m_map = std::make_unique<CDS_Map>();
        int32_t next = 0;
        auto add = [&](RValue v) {
            RValue key = RValue_MakeReal(next++);
            m_map->Add(&key, &v);
        };
        for (int32_t i = 0; i < kMany; ++i) add(Watched());
        RValue newer = RValue_MakeReal(kMany - 300);
        WhileHalfTraced(m_map->Find(&newer)->value, [&](int32_t step) {
            RValue oldest = RValue_MakeReal(step);
            m_map->Delete(&oldest);
            add(Spare());
            // The newest entries sit where the tracing begins.
            RValue key = RValue_MakeReal(next - 2);
            RValue v = Spare();
            m_map->Replace(&key, &v);
        });
        ExpectHeldAlive(m_map->Proxy());
        m_map.reset();
    }
}

// The array built-ins move elements bitwise: a deletion or a shift moves
// every later element down, a sort, a reverse and a shuffle move them all.
TEST_F(DsHalfTraced, WhatTheArrayBuiltinsMoveWhileAnArrayIsHalfTracedSurvives) {
    SharedArray* a = Array_Create();
    RValue array = g_undefinedRV;
    array.kind = RVK_ARRAY;
    array.array = a;
    *ScriptObject_FindOrAllocVar(g_GlobalObject, Variable_FindOrAdd(0, "list")) = array;
    GC_WriteBarrier(g_GlobalObject, a->object);
    Array_SetLength(a, kMany);
    for (int32_t i = 0; i < kMany; ++i) {
        a->elements[i] = Watched();
        GC_WriteBarrier(a->object, a->elements[i].obj);
    }
    WhileHalfTraced(a->elements[kMany / 3], [&](int32_t step) {
        if (step % 2)
            CallArray("array_shift", {array});
        else
            CallArray("array_delete", {array, RValue_MakeReal(0), RValue_MakeReal(3)});
        if (step == 3) CallArray("array_reverse_ext", {array});
        if (step == 5) CallArray("array_sort", {array, RValue_MakeBool(true)});
        if (step == 7) CallArray("array_shuffle_ext", {array});
        CallArray("array_set", {array, RValue_MakeReal(step % 50), Spare()});
    });
    ExpectElementsAlive(a);
}

INSTANTIATE_TEST_SUITE_P(Containers, DsHalfTraced, ::testing::Values("list", "queue", "priority", "grid", "map"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
