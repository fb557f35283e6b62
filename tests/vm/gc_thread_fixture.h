// Collector tests with the collector thread: starting it, stamped structs
// whose stamps tell whether a holder still names what was stored, and
// stepping a cycle into one of its phases.
#pragma once

#include <thread>
#include <vector>

#include "gc_fixture.h"

class GCThreadTest : public GCTest {
protected:
    static void StartThread() {
        GC_StartThread();
        g_GC.threadMode = g_GC.requestedThreadMode = true;
        ASSERT_TRUE(GC_ThreadRunning());
    }

    static ScriptObject* Stamped(int32_t n) {
        ScriptObject* obj = NewStruct();
        ScriptObject_AddMemberReal(obj, "n", n, 0);
        return obj;
    }
    // The stamp of the struct at the holder's place; -1 when it holds none or
    // one the table no longer names.
    static double StampOf(SharedArray* holder, int32_t place) {
        const RValue* v = SharedArray_GetElement(holder, place);
        if (RValue_Kind(v) != RVK_STRUCT || GC_ObjectAt(v->obj->m_TableSlot) != v->obj) return -1;
        const RValue* n = ScriptObject_FindMemberByName(v->obj, "n");
        return n && RValue_Kind(n) == RVK_NUMBER ? n->real : -1;
    }

    // A root enumerator for objects held natively: the vector given as user.
    static void ReportHeldObjects(void* user) {
        for (ScriptObject* obj : *static_cast<std::vector<ScriptObject*>*>(user)) GC_MarkRoot(obj);
    }

    // What a mutating run leaves once collected through: each holder place
    // names the struct last stored there, the last kept object is alive and
    // the earlier ones are not, no garbage watch stays alive.
    static void ExpectMutatorOutcome(SharedArray* holder, const std::vector<double>& expected,
                                     const std::vector<WeakRef*>& keptWatches,
                                     const std::vector<WeakRef*>& garbageWatches) {
        for (int32_t p = 0; p < int32_t(expected.size()); ++p) EXPECT_EQ(StampOf(holder, p), expected[size_t(p)]) << p;
        EXPECT_TRUE(Alive(keptWatches.back()));
        for (size_t w = 0; w + 1 < keptWatches.size(); ++w) EXPECT_FALSE(Alive(keptWatches[w])) << w;
        for (WeakRef* w : garbageWatches) ASSERT_FALSE(Alive(w));
    }

    // Steps with a spent budget and no minimum work until the cycle is in the
    // phase: each step stops at its first clock check, so that no step runs
    // a phase through whether or not the thread's scan has caught up. Between
    // steps the thread finishes what it was given (a step that finds nothing
    // published yet does nothing, however slow the thread).
    static bool StepInto(int32_t phase) {
        g_GC.timeBudget = kSpentBudget;
        for (int32_t i = 0; i < 100000; ++i) {
            g_GC.minimumWork = 0;
            g_GC.previousObjectCount = GC_ObjectCount();
            GC_Collect(-1);
            if (g_GC.state != GC_STATE_MARKING || g_GC.phase == phase) break;
            while (!GC_ThreadIdle()) std::this_thread::yield();
        }
        g_GC.timeBudget = kGCDefaultTimeBudget;
        return g_GC.state == GC_STATE_MARKING && g_GC.phase == phase;
    }
};
