// The collector thread frees a sweep's objects while the sweep runs: the
// structs come back to their pool before the sweep ends, and the values
// their release defers (strings in members, an array's elements) are
// released once, whether the sweep ends normally or is cut short.
#include <thread>
#include <vector>

#include "gc_thread_fixture.h"
#include "value/shared_string.h"

namespace {

constexpr int32_t kHandoverGarbage = 30000;
constexpr int32_t kEarlyArrays = 2000;

int32_t PooledStructs() {
    int32_t n = 0;
    for (const ScriptObject* obj = g_ObjectPools[OBJKIND_STRUCT].head; obj; obj = obj->m_pPoolNext) ++n;
    return n;
}

class GCSweepHandoverTest : public GCThreadTest {
protected:
    void SetUp() override {
        GCThreadTest::SetUp();
        RValue_CreateString(&m_text, "handed over");
    }
    void TearDown() override {
        RValue_Free(&m_text);
        GCThreadTest::TearDown();
    }

    // Garbage structs, every tenth with the text as a member, every tenth
    // other holding one of the garbage arrays made before them all (so that
    // the thread frees those arrays first, and the structs holding them later
    // in the same sweep), and garbage arrays holding the text; structs kept
    // alive beside them.
    void MakeGarbage() {
        m_kept = HoldStructs(200);
        std::vector<SharedArray*> early;
        for (int32_t i = 0; i < kEarlyArrays; ++i) early.push_back(NewArray(1));
        for (int32_t i = 0; i < kHandoverGarbage; ++i) {
            ScriptObject* obj = NewStruct();
            if (i % 10 == 0) ScriptObject_AddMemberValue(obj, "text", &m_text, 0);
            if (i % 10 == 5) SetArray(obj, "early", early[size_t(i / 10 % kEarlyArrays)]);
            if (i % 100 == 0) {
                RValue array = ArrayValue(NewArray(2));
                Array_SetElement(&array, &m_text, nullptr, 1);
            }
        }
    }

    // Steps the sweep a little at a time, the thread finishing what it was
    // given between steps, until the struct pool has objects back or the
    // sweep has ended; the pool's count while the sweep still ran.
    static int32_t StepUntilPooled() {
        g_GC.timeBudget = kSpentBudget;
        int32_t pooled = 0;
        for (int32_t i = 0; i < 100000 && g_GC.state == GC_STATE_MARKING && g_GC.phase == GC_PHASE_SWEEP; ++i) {
            g_GC.minimumWork = 0;
            g_GC.previousObjectCount = GC_ObjectCount();
            GC_Collect(-1);
            while (!GC_ThreadIdle()) std::this_thread::yield();
            if (g_GC.state != GC_STATE_MARKING || g_GC.phase != GC_PHASE_SWEEP) break;
            GC_TakeFreedObjects();
            pooled = PooledStructs();
            if (pooled > 0) break;
        }
        g_GC.timeBudget = kGCDefaultTimeBudget;
        return pooled;
    }

    // A game with the thread and the garbage, its cycle stepped into the
    // sweep until the thread has freed some of it; the swept count before.
    // The pool starts empty, so that what it holds came from this sweep.
    int64_t SweepPartlyFreed() {
        LoadGame();
        StartThread();
        ScriptObject_DeletePools();
        MakeGarbage();
        const int64_t sweptBefore = g_GC.totalSwept;
        EXPECT_TRUE(StepInto(GC_PHASE_SWEEP));
        EXPECT_GT(StepUntilPooled(), 0);
        EXPECT_EQ(g_GC.phase, GC_PHASE_SWEEP);
        return sweptBefore;
    }

    void ExpectKeptAndReleased() {
        for (int32_t i = 0; i < 200; ++i) {
            const RValue* v = SharedArray_GetElement(m_kept, i);
            ASSERT_EQ(RValue_Kind(v), RVK_STRUCT);
            EXPECT_EQ(GC_ObjectAt(v->obj->m_TableSlot), v->obj) << i;
        }
        EXPECT_EQ(m_text.str->refCount, 1);
        ExpectTableConsistent();
    }

    RValue m_text = g_undefinedRV;
    SharedArray* m_kept = nullptr;
};

TEST_F(GCSweepHandoverTest, TheSweepsStructsReturnToThePoolBeforeTheSweepEnds) {
    const int64_t sweptBefore = SweepPartlyFreed();
    FinishCycle();
    GC_FinalCollect();
    EXPECT_GE(g_GC.totalSwept - sweptBefore, kHandoverGarbage);
    ExpectKeptAndReleased();
}

// Part of the sweep freed by the thread, then the rest cut short: the values
// the freed part deferred are released with the rest, once, and the arrays it
// freed stay until the structs of the rest that hold them are freed and their
// releases made (a game's end stops the thread, and drains it, mid-sweep).
TEST_F(GCSweepHandoverTest, ASweepPartlyFreedEndsWhateverInterruptsIt) {
    enum Cut { kCutByStop, kCutByCollection, kCutByFreeingAll };
    for (Cut how : {kCutByStop, kCutByCollection, kCutByFreeingAll}) {
        SCOPED_TRACE(testing::Message() << "cut " << how);
        const int64_t sweptBefore = SweepPartlyFreed();
        switch (how) {
            case kCutByStop:
                GC_StopThread();
                FinishCycle();
                break;
            case kCutByCollection:
                GC_Collect(0);
                break;
            case kCutByFreeingAll:
                GC_FreeAllObjects();
                EXPECT_EQ(GC_ObjectCount(), 0);
                EXPECT_EQ(m_text.str->refCount, 1);
                break;
        }
        if (how != kCutByFreeingAll) {
            GC_FinalCollect();
            EXPECT_GE(g_GC.totalSwept - sweptBefore, kHandoverGarbage);
            ExpectKeptAndReleased();
        }
        GC_StopThread();
        GC_FreeAllObjects();
        GC_Reset();
    }
}

}  // namespace
