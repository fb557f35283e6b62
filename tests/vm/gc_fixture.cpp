/*
 * Puts the collector's global state into one known configuration before a test and takes it back
 * to the run-time constants afterwards, and builds the object graphs the tests collect. Setup
 * stops the collector thread, frees leftover objects, applies the settings and then resets the
 * collector. The helpers work on shared globals, so LoadGame has to run before those that hang
 * objects on the global object or in the container.
 */
#include "gc_fixture.h"

#include "value/variable_names.h"
#include "value/variable_slots.h"

namespace {

// Passes self twice, as the function's second and third arguments. A method with no native
// function gives 1 and leaves the result untouched; the cast is unchecked, so the callable must
// hold a method.
int CallNative(ScriptObject* self, RValue* result, const RValue* callable, int32_t argc, RValue* args) {
    auto* method = static_cast<ScriptMethod*>(callable->obj);
    if (!method->m_pNativeFunction) return 1;
    method->m_pNativeFunction(result, self, self, argc, args);
    return 0;
}

void ResetSettings() {
    g_GC.automatic = true;
    g_GC.threadMode = g_GC.requestedThreadMode = false;
    g_GC.threadSweepMinSlots = 0;  // the tests' small sweeps exercise the thread's paths
    g_GC.timeBudget = kGCDefaultTimeBudget;
    g_GC.forcedStepTime = kGCForcedStepTime;
    // No step is cut by the hard time limit unless a test asks: the tests
    // count work, and the limit reads the clock.
    g_GC.stepTimeLimit = INT64_MAX / 4;
    GC_SetStepClock(nullptr);
    g_GC.cycleStartObjects = 0;  // a cycle at every frame step: the tests drive each one
    g_GC.collectionRequested = false;
    g_GC.headless = false;
    GC_SetGeneration(0);
}

}  // namespace

void GCTest::SetUp() {
    ErrorTest::SetUp();
    Variable_InitTables(0, 0, 0);
    g_ArrayCopyOnWrite = true;
    g_CurrentArrayOwner = 0;
    GC_StopThread();
    GC_FreeAllObjects();
    ResetSettings();
    GC_Reset();
    ObjectModelServices services{};
    services.callValue = CallNative;
    ObjectModel_SetServices(services);
    g_GameRunning = true;
}

void GCTest::TearDown() {
    GC_StopThread();
    GC_PopContext(GC_ContextDepth());
    // Both globals are cleared before the objects go, so neither is left pointing at freed memory.
    g_ObjectContainer = nullptr;
    g_GlobalObject = nullptr;
    GC_FreeAllObjects();
    ResetSettings();
    // ResetSettings has just written test values, so the assignments from here on must follow it.
    g_GC.threadMode = g_GC.requestedThreadMode = true;
    g_GC.threadSweepMinSlots = kGCThreadSweepMinSlots;
    g_GC.cycleStartObjects = kGCCycleStartObjects;
    g_GC.stepTimeLimit = kGCStepTimeLimit;
    GC_Reset();
    ObjectModel_SetServices({});
    g_GameRunning = false;
    ErrorTest::TearDown();
}

void GCTest::LoadGame() {
    GC_SetGeneration(4);
    g_GlobalObject = NewStruct();
    ObjectContainer_Create(g_GlobalObject, 0);
    GC_AddToGenerationSet(4, g_GlobalObject);
    GC_SetGeneration(0);
}

SharedArray* GCTest::HoldStructs(int32_t n) {
    SharedArray* holders = NewArray(n);
    // The array is attached before it is filled, so it is already reachable while its structs are
    // made.
    SetArray(Global(), "holders", holders);
    for (int32_t i = 0; i < n; ++i) SetElement(holders, i, NewStruct());
    return holders;
}

// HoldParents(2000) keeps 4,000 structs alive: 2,000 holders and one child in each.
SharedArray* GCTest::HoldParents(int32_t n) {
    SharedArray* holders = HoldStructs(n);
    for (int32_t i = 0; i < n; ++i) Set(SharedArray_GetElement(holders, i)->obj, "child", NewStruct());
    return holders;
}

// Nothing refers to the new struct once the local value is gone, so one the caller doesn't store
// is garbage for the next cycle.
ScriptObject* GCTest::NewStruct() {
    RValue v;
    return RValue_NewStruct(&v);
}

SharedArray* GCTest::NewArray(int32_t length) {
    SharedArray* a = Array_Create();
    Array_SetLength(a, length);
    return a;
}

RValue GCTest::StructValue(ScriptObject* obj) {
    RValue v = g_undefinedRV;
    v.kind = RVK_STRUCT;
    v.obj = obj;
    return v;
}

// Counts no new reference: the value stands for the one the caller has.
RValue GCTest::ArrayValue(SharedArray* array) {
    RValue v = g_undefinedRV;
    v.kind = RVK_ARRAY;
    v.array = array;
    return v;
}

void GCTest::Set(ScriptObject* holder, const char* name, ScriptObject* value) {
    ScriptObject_AddMemberObject(holder, name, value, 0);
}

void GCTest::SetArray(ScriptObject* holder, const char* name, SharedArray* array) {
    RValue v = ArrayValue(array);
    ScriptObject_AddMemberValue(holder, name, &v, 0);
    RValue_Free(&v);  // the member holds the only reference
}

void GCTest::SetElement(SharedArray* array, int32_t index, ScriptObject* value) {
    RValue arrayValue = ArrayValue(array);
    // A null value stores undefined, which is how tests empty an element.
    RValue v = value ? StructValue(value) : g_undefinedRV;
    Array_SetElement(&arrayValue, &v, nullptr, index);
}

void GCTest::Clear(ScriptObject* holder, const char* name) {
    RValue* cell = ScriptObject_FindMemberByName(holder, name);
    // A missing member fails the test but returns only from this helper; the caller runs on.
    ASSERT_NE(cell, nullptr);
    RValue_Free(cell);
    *cell = g_undefinedRV;
}

ScriptObject* GCTest::Member(ScriptObject* holder, const char* name) {
    RValue* cell = ScriptObject_FindMemberByName(holder, name);
    // Null means either no such member or one that isn't a struct, such as an array.
    return cell && RValue_Kind(cell) == RVK_STRUCT ? cell->obj : nullptr;
}

WeakRef* GCTest::Watch(ScriptObject* obj) {
    auto* watch = new WeakRef;
    watch->SetTarget(obj);
    ScriptObject_AddWeakRef(obj, watch);
    ObjectContainer_Add(watch);
    return watch;
}

ScriptObject* GCTest::NativeMethod(BuiltinFn fn) {
    RValue v;
    auto* method = static_cast<ScriptMethod*>(RValue_NewMethod(&v));
    method->m_pNativeFunction = fn;
    ObjectContainer_Add(method);
    return method;
}

void GCTest::ExpectTableConsistent() {
    const GCObjectTable& t = GC_Table();
    int32_t count = 0;
    for (int32_t s = 0; s < t.capacity; ++s) {
        if (!t.objects[s]) continue;
        ++count;
        EXPECT_EQ(t.objects[s]->m_TableSlot, s);
        EXPECT_EQ(t.generations[s], t.objects[s]->m_Generation) << s;
    }
    EXPECT_EQ(count, t.count);
}

void GCTest::FinishCycle() {
    // The step comes before the check, so an idle collector can begin a cycle here; if none
    // starts, the loop ends after one call.
    do {
        GC_Collect(-1);
    } while (g_GC.state == GC_STATE_MARKING);
}

int32_t GCTest::Steps(int32_t n) {
    int32_t completed = 0;
    for (int32_t i = 0; i < n; ++i) {
        GC_Collect(-1);
        // Cycles ending in the third and seventh of ten steps give 2.
        if (g_GC.stepCompleted) ++completed;
    }
    return completed;
}
