/*
 * Exercises the gc_ built-ins through the registry, the way a call by name reaches them, and
 * compares what they do with the collector's own state in g_GC and g_GCGenerations. The fixture
 * registers the functions when the registry lacks them and keeps call results until TearDown. The
 * tests drive collection by hand: GC_Collect(-1) is a frame's step, which obeys the automatic
 * switch and the time budget, while a generation number collects that generation explicitly.
 */
#include <vector>

#include "gc_fixture.h"
#include "value/builtin_registry.h"
#include "value/shared_array.h"
#include "vm/gc_builtins.h"

namespace {

class GCBuiltins : public GCTest {
protected:
    void SetUp() override {
        GCTest::SetUp();
        int32_t id;
        // The lookup keeps a later test from registering the same names twice.
        if (!Function_Lookup("gc_collect", &id)) GC_InitFunctions();
    }
    void TearDown() override {
        for (RValue& v : m_results) RValue_Free(&v);
        m_results.clear();
        GCTest::TearDown();
    }

    // Calls a built-in through the registry; the result lives until the end of the test.
    RValue Call(const char* name, std::vector<RValue> args = {}) {
        int32_t id = -1;
        EXPECT_TRUE(Function_Lookup(name, &id)) << name;
        const BuiltinFunction* fn = Function_Get(id);
        RValue result = g_undefinedRV;
        if (!fn) return result;
        // The extra undefined value keeps args.data() pointing at a real element when there are no
        // arguments. It is left out of the count: one argument makes size 2 and passes 1.
        args.push_back(g_undefinedRV);
        g_CurrentBuiltin = fn;
        fn->function(&result, nullptr, nullptr, static_cast<int32_t>(args.size() - 1), args.data());
        g_CurrentBuiltin = nullptr;
        // TearDown frees this copy, so a test must not free the one it gets back.
        m_results.push_back(result);
        return result;
    }

    // A missing member or one of another kind gives -1, so it cannot pass for an expected 0.
    static double Number(ScriptObject* obj, const char* name) {
        RValue* cell = ScriptObject_FindMemberByName(obj, name);
        return cell && RValue_Kind(cell) == RVK_NUMBER ? cell->real : -1.0;
    }

    std::vector<RValue> m_results;
};

TEST_F(GCBuiltins, RegisteredWithTheirArgumentCounts) {
    const std::pair<const char*, int32_t> expected[] = {
        {"gc_collect", 0},           {"gc_enable", 1},
        {"gc_is_enabled", 0},        {"gc_get_stats", 0},
        {"gc_target_frame_time", 1}, {"gc_get_target_frame_time", 1},
    };
    for (auto [name, argc] : expected) {
        int32_t id = -1;
        // Stops the test here on failure, since Function_Get would otherwise be asked for id -1
        // and its result dereferenced.
        ASSERT_TRUE(Function_Lookup(name, &id)) << name;
        EXPECT_EQ(Function_Get(id)->argCount, argc) << name;
    }
}

TEST_F(GCBuiltins, TheTargetFrameTimeIsTheStepBudget) {
    Call("gc_target_frame_time", {RValue_MakeReal(250)});
    EXPECT_EQ(g_GC.timeBudget, 250);
    RValue budget = Call("gc_get_target_frame_time");
    EXPECT_EQ(RValue_Kind(&budget), RVK_INT64);
    EXPECT_EQ(budget.i64, 250);
    // A negative time is not kept: it reads back as 0, still as an int64.
    Call("gc_target_frame_time", {RValue_MakeReal(-5)});
    budget = Call("gc_get_target_frame_time");
    EXPECT_EQ(RValue_Kind(&budget), RVK_INT64);
    EXPECT_EQ(budget.i64, 0);
}

TEST_F(GCBuiltins, DisabledCollectionRunsOnlyWhenRequested) {
    LoadGame();
    EXPECT_EQ(Call("gc_is_enabled").real, 1.0);
    Call("gc_enable", {RValue_MakeBool(false)});
    EXPECT_EQ(Call("gc_is_enabled").real, 0.0);
    WeakRef* watch = Watch(NewStruct());
    for (int i = 0; i < 3; ++i) GC_Collect(-1);
    EXPECT_EQ(g_GC.collectionCounter, 0);
    EXPECT_TRUE(Alive(watch));

    Call("gc_collect");
    EXPECT_EQ(g_GC.collectionCounter, 0);  // nothing happens until the frame's collection point
    // With no time left, an ordinary step could stop while marking, so finishing in one call shows
    // that the request ignores the budget.
    g_GC.timeBudget = kSpentBudget;
    GC_Collect(-1);
    EXPECT_TRUE(g_GC.stepCompleted);  // full, not time-limited
    EXPECT_EQ(g_GC.lastCollectedGeneration, 3);
    EXPECT_FALSE(Alive(watch));
    // The request was used up by the step before, so this one leaves the counter at 1.
    GC_Collect(-1);
    EXPECT_EQ(g_GC.collectionCounter, 1);
    Call("gc_enable", {RValue_MakeReal(1)});
    EXPECT_TRUE(g_GC.automatic);
}

TEST_F(GCBuiltins, StatsDescribeTheLastCompletedCycle) {
    LoadGame();
    ScriptObject* box = NewStruct();
    Set(Global(), "box", box);
    // Each store replaces the struct of the same parity. Only those of i = 8 and i = 9 stay held,
    // which leaves 8 of the 10 to be freed.
    for (int i = 0; i < 10; ++i) Set(box, i % 2 ? "odd" : "even", NewStruct());
    GC_Collect(0);
    const GCGeneration& gen = g_GCGenerations[0];
    int32_t objects = GC_ObjectCount();
    RValue stats = Call("gc_get_stats");
    ASSERT_EQ(RValue_Kind(&stats), RVK_STRUCT);
    // A plain pointer is enough because no collection runs before the last read.
    ScriptObject* s = stats.obj;
    EXPECT_EQ(Number(s, "objects_touched"), gen.touched);
    EXPECT_EQ(Number(s, "objects_collected"), 8);
    EXPECT_EQ(Number(s, "objects_collected"), gen.freed);
    EXPECT_EQ(Number(s, "traversal_time"), static_cast<double>(gen.time));
    EXPECT_EQ(Number(s, "collection_time"), GC_LastBatchTime());
    EXPECT_EQ(Number(s, "gc_frame"), 1);
    EXPECT_EQ(Number(s, "generation_collected"), 0);
    EXPECT_EQ(Number(s, "num_generations"), 5);
    RValue* counts = ScriptObject_FindMemberByName(s, "num_objects_in_generation");
    ASSERT_EQ(RValue_Kind(counts), RVK_ARRAY);
    ASSERT_EQ(counts->array->length, 5);
    double sum = 0;
    for (int32_t g = 0; g < 5; ++g) sum += SharedArray_GetElement(counts->array, g)->real;
    EXPECT_EQ(sum, objects);  // counted before the stats struct and its array were made
    EXPECT_EQ(SharedArray_GetElement(counts->array, 4)->real, 2);  // the global object and the container
    EXPECT_EQ(SharedArray_RefCount(counts->array), 1);  // the member is the only reference
}

TEST_F(GCBuiltins, StatsAreZeroWhileACycleIsUnfinished) {
    LoadGame();
    // Gives marking more work than one step does on a spent budget; if the cycle finished, the
    // figures below would not have to be 0.
    HoldStructs(300);
    g_GC.timeBudget = kSpentBudget;
    GC_Collect(4);
    g_GC.nextGeneration = 4;
    GC_Collect(-1);  // the next cycle starts and runs out of time
    ASSERT_EQ(g_GC.state, GC_STATE_MARKING);
    ScriptObject* s = Call("gc_get_stats").obj;
    EXPECT_EQ(Number(s, "objects_touched"), 0);
    EXPECT_EQ(Number(s, "objects_collected"), 0);
    EXPECT_EQ(Number(s, "traversal_time"), 0);
    EXPECT_EQ(Number(s, "generation_collected"), 4);
}

}  // namespace
