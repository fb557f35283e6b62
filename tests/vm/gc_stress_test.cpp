// A million short-lived structs and arrays (fewer under ThreadSanitizer; the
// WF_GC_STRESS_COUNT environment variable overrides) made through the object
// API between frame-paced collection steps, with long-lived holders whose
// slots keep being replaced, cycles, weak references and dispose methods. The
// collector thread frees the garbage while the objects are being made; in
// the verification build every sweep is checked against a full mark.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/timing.h"
#include "gc_fixture.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int64_t kDefaultCount = 200000;
#else
constexpr int64_t kDefaultCount = 1000000;
#endif

int64_t StressCount() {
    const char* text = std::getenv("WF_GC_STRESS_COUNT");
    int64_t n = text ? std::atoll(text) : 0;
    return n > 0 ? n : kDefaultCount;
}

constexpr int32_t kHolders = 64;
constexpr int32_t kHolderSlots = 16;
constexpr int32_t kWeakRing = 256;
constexpr int32_t kPerFrame = 500;
constexpr int32_t kRequestEvery = 50000;

std::vector<int32_t>* s_disposed;  // dispose calls per object id
int32_t s_badDisposeSelf = 0;

void Dispose(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue*) {
    RValue* id = ScriptObject_FindMemberByName(self, "id");
    if (!id || RValue_Kind(id) != RVK_NUMBER || self->m_TableSlot < 0) {
        ++s_badDisposeSelf;
        return;
    }
    ++(*s_disposed)[static_cast<size_t>(id->real)];
}

using GCStress = GCTest;

TEST_F(GCStress, MillionsOfShortLivedObjectsBetweenFrames) {
    const int64_t count = StressCount();
    LoadGame();
    FrameTimer timer;
    timer.SetFPS(2000);  // the thread's pace follows these quick frames
    GC_SetFrameTimer(&timer);
    GC_StartThread();
    g_GC.threadMode = g_GC.requestedThreadMode = true;

    std::vector<int32_t> disposed;
    s_disposed = &disposed;
    s_badDisposeSelf = 0;
    std::vector<bool> disposable;
    ScriptObject* disposeMethod = NativeMethod(Dispose);
    RValue disposeValue = MethodValue(disposeMethod);
    RValue text = g_undefinedRV;
    RValue_CreateString(&text, "held by many");

    const int32_t baseline = GC_ObjectCount();
    const int64_t registeredBefore = g_GC.totalRegistered;
    const int64_t sweptBefore = g_GC.totalSwept;
#if WF_GC_VERIFY
    const int64_t verifiedBefore = GC_VerifiedSweeps();
#endif

    SharedArray* holders = NewArray(kHolders);
    SetArray(Global(), "holders", holders);
    for (int32_t h = 0; h < kHolders; ++h) {
        ScriptObject* holder = NewStruct();
        SetElement(holders, h, holder);
        SetArray(holder, "slots", NewArray(kHolderSlots));
    }
    SharedArray* weaks = NewArray(kWeakRing);
    SetArray(Global(), "weaks", weaks);

    auto newStruct = [&](bool withDispose) {
        ScriptObject* obj = NewStruct();
        auto id = static_cast<int32_t>(disposed.size());
        disposed.push_back(0);
        disposable.push_back(withDispose);
        ScriptObject_AddMemberReal(obj, "id", id, 0);
        if (withDispose) ScriptObject_AddMemberValue(obj, "@@Dispose@@", &disposeValue, 0);
        return obj;
    };
    auto holderSlots = [&](int64_t i) {
        ScriptObject* holder = SharedArray_GetElement(holders, static_cast<int32_t>(i % kHolders))->obj;
        return ScriptObject_FindMemberByName(holder, "slots")->array;
    };
    auto slotIndex = [](int64_t i) { return static_cast<int32_t>((i / kHolders) % kHolderSlots); };

    int64_t sweptByCycles = 0;
    int32_t completedCycles = 0;
    std::set<int32_t> generations;
    int32_t peakObjects = 0;
    auto frame = [&] {
        GC_Collect(-1);
        peakObjects = std::max(peakObjects, GC_ObjectCount());
        if (!g_GC.stepCompleted) return;
        ++completedCycles;
        generations.insert(g_GC.lastCollectedGeneration);
        sweptByCycles += g_GCGenerations[g_GC.lastCollectedGeneration].freed;
    };

    bool requested = false;
    for (int64_t i = 0; i < count; ++i) {
        switch (i % 8) {
            case 0: {  // a struct with a shared string, dropped
                ScriptObject* obj = newStruct(false);
                ScriptObject_AddMemberValue(obj, "text", &text, 0);
                break;
            }
            case 1: {  // an array holding a struct and the string, dropped
                SharedArray* a = NewArray(4);
                SetElement(a, 0, newStruct(false));
                RValue av = ArrayValue(a);
                Array_SetElement(&av, &text, nullptr, 3);
                RValue_Free(&av);
                break;
            }
            case 2: {  // a cycle, dropped
                ScriptObject* a = newStruct(false);
                ScriptObject* b = newStruct(false);
                Set(a, "peer", b);
                Set(b, "peer", a);
                break;
            }
            case 3:  // disposable, dropped
                newStruct(true);
                break;
            case 4:  // replaces a holder's slot: the old occupant becomes garbage
                SetElement(holderSlots(i), slotIndex(i), newStruct((i / 8) % 4 == 0));
                break;
            case 5: {  // a weak reference to a slot's new occupant, kept in the ring
                ScriptObject* target = newStruct(false);
                SetElement(holderSlots(i), slotIndex(i), target);
                auto* weak = new WeakRef;
                weak->SetTarget(target);
                ScriptObject_AddWeakRef(target, weak);
                SetElement(weaks, static_cast<int32_t>((i / 8) % kWeakRing), weak);
                break;
            }
            case 6: {  // an array in a slot: the slot holds arrays and structs alike
                SharedArray* a = NewArray(2);
                SetElement(a, 1, newStruct(false));
                RValue av = ArrayValue(a);
                RValue holderArray = ArrayValue(holderSlots(i));
                Array_SetElement(&holderArray, &av, nullptr, slotIndex(i));
                RValue_Free(&av);
                break;
            }
            default: {  // a struct that points back at its holder (a cycle through an old object)
                ScriptObject* obj = newStruct(false);
                Set(obj, "owner", SharedArray_GetElement(holders, static_cast<int32_t>(i % kHolders))->obj);
                SetElement(holderSlots(i + 1), slotIndex(i + 1), obj);
                break;
            }
        }
        if (i % kPerFrame == kPerFrame - 1) frame();
        // What gc_collect does, between two cycles (a request in the middle
        // of one finishes or drops it: its figures are not seen here).
        if (i % kRequestEvery >= kRequestEvery / 2 && !requested) {
            // A slow run (a loaded machine, a sanitizer) may show no idle
            // collector at any of the window's checks: its last one finishes
            // the cycle in progress, so that every window asks for one deep
            // cycle, which runs while the next window's objects are made.
            if (i % kRequestEvery == kRequestEvery - 1)
                while (g_GC.state != GC_STATE_IDLE) frame();
            if (g_GC.state == GC_STATE_IDLE) {
                g_GC.collectionRequested = true;
                g_GC.nextGeneration = 3;
                requested = true;
            }
        }
        if (i % kRequestEvery == 0) requested = false;
    }

    // Weak references whose targets live still name registered objects.
    for (int32_t w = 0; w < kWeakRing; ++w) {
        RValue* v = SharedArray_GetElement(weaks, w);
        if (RValue_Kind(v) != RVK_STRUCT) continue;
        auto* weak = static_cast<WeakRef*>(v->obj);
        ASSERT_EQ(weak->m_Kind, OBJKIND_WEAKREF);
        if (weak->m_pTarget) {
            EXPECT_EQ(GC_ObjectAt(weak->m_pTarget->m_TableSlot), weak->m_pTarget);
        }
    }
    int32_t perGeneration[kGCGenerations];
    GC_CountObjectsPerGeneration(perGeneration);
    int32_t counted = 0;
    for (int32_t n : perGeneration) counted += n;
    EXPECT_EQ(counted, GC_ObjectCount());

    // Everything made above becomes garbage; deep collections free it all,
    // running the outstanding dispose methods first.
    while (g_GC.state != GC_STATE_IDLE) frame();
    Clear(Global(), "holders");
    Clear(Global(), "weaks");
    for (int i = 0; i < 8 && GC_ObjectCount() > baseline; ++i) {
        GC_Collect(4);
        ASSERT_TRUE(g_GC.stepCompleted);
        ++completedCycles;
        sweptByCycles += g_GCGenerations[4].freed;
    }
    GC_FinalCollect();
    GC_SetFrameTimer(nullptr);

    EXPECT_EQ(s_badDisposeSelf, 0);
    int64_t disposables = 0, wrong = 0;
    for (size_t id = 0; id < disposed.size(); ++id) {
        disposables += disposable[id];
        if (disposed[id] != (disposable[id] ? 1 : 0)) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "objects whose dispose did not run exactly once";
    EXPECT_GT(disposables, count / 8);
    EXPECT_EQ(GC_ObjectCount(), baseline);
    EXPECT_EQ(g_GC.totalSwept - sweptBefore, g_GC.totalRegistered - registeredBefore);
    EXPECT_EQ(sweptByCycles, g_GC.totalSwept - sweptBefore);
    EXPECT_GE(g_GC.totalRegistered - registeredBefore, count);
    std::printf("%lld objects in %d completed cycles; at most %d registered at a frame\n",
                static_cast<long long>(g_GC.totalRegistered - registeredBefore), completedCycles, peakObjects);
    EXPECT_TRUE(generations.count(0) && generations.count(3)) << completedCycles << " cycles, deepest " << *generations.rbegin();
    EXPECT_EQ(text.str->refCount, 1);
#if WF_GC_VERIFY
    EXPECT_GE(GC_VerifiedSweeps() - verifiedBefore, completedCycles);
#endif
    RValue_Free(&text);
}

}  // namespace
