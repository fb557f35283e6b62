/*
 * Script functions that steer the garbage collector and report on it. They start no collection
 * themselves: they store a request, an on/off switch and a time budget in the shared g_GC state,
 * and the getters read that state back. The statistics call combines g_GC with the per-generation
 * records into a new struct for the script.
 */
#include "vm/gc_builtins.h"

#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/garbage_collector.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"

namespace {

// The next frame's collection point runs a full collection of generations 0..3.
WF_BUILTIN(F_GcCollect) {
    g_GC.collectionRequested = true;
    g_GC.nextGeneration = 3;
}

WF_BUILTIN(F_GcEnable) { g_GC.automatic = Arg_ReadBool(args, 0); }

WF_BUILTIN(F_GcIsEnabled) { *result = RValue_MakeReal(g_GC.automatic ? 1.0 : 0.0); }

WF_BUILTIN(F_GcGetStats) {
    int32_t counts[kGCGenerations];
    // Counting comes before the struct and array below are allocated, so the result does not count
    // itself.
    GC_CountObjectsPerGeneration(counts);
    ScriptObject* stats = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false);
    ObjectModel_InitPlainStruct(stats);
    int32_t last = g_GC.lastCollectedGeneration;
    // `last` is range-checked before it indexes g_GCGenerations. Without a completed step `gen`
    // stays null and touched, freed and time are reported as 0, while generation_collected still
    // shows the raw `last`.
    bool finished = g_GC.stepCompleted && last >= 0 && last < kGCGenerations;
    const GCGeneration* gen = finished ? &g_GCGenerations[last] : nullptr;
    ScriptObject_AddMemberReal(stats, "objects_touched", gen ? gen->touched : 0, 0);
    ScriptObject_AddMemberReal(stats, "objects_collected", gen ? gen->freed : 0, 0);
    ScriptObject_AddMemberReal(stats, "traversal_time", gen ? static_cast<double>(gen->time) : 0.0, 0);
    ScriptObject_AddMemberReal(stats, "collection_time", GC_LastBatchTime(), 0);
    ScriptObject_AddMemberReal(stats, "gc_frame", g_GC.collectionCounter, 0);
    ScriptObject_AddMemberReal(stats, "generation_collected", last, 0);
    ScriptObject_AddMemberReal(stats, "num_generations", kGCGenerations, 0);

    RValue array;
    array.array = Array_Create();
    array.flags = 0;
    array.kind = RVK_ARRAY;
    Array_SetLength(array.array, kGCGenerations);
    for (int32_t g = 0; g < kGCGenerations; ++g) *SharedArray_GetElement(array.array, g) = RValue_MakeReal(counts[g]);
    ScriptObject_AddMemberValue(stats, "num_objects_in_generation", &array, 0);
    RValue_Free(&array);

    result->obj = stats;
    result->flags = 0;
    result->kind = RVK_STRUCT;
}

WF_BUILTIN(F_GcTargetFrameTime) {
    int64_t budget = Arg_ReadInt64(args, 0);
    // Anything below 1 is stored as 0, so -5 becomes 0 while 250 stays 250.
    g_GC.timeBudget = budget < 1 ? 0 : budget;
}

WF_BUILTIN(F_GcGetTargetFrameTime) { *result = RValue_MakeInt64(g_GC.timeBudget); }

}  // namespace

void GC_InitFunctions() {
    Function_Register("gc_collect", F_GcCollect, 0);
    Function_Register("gc_enable", F_GcEnable, 1);
    Function_Register("gc_is_enabled", F_GcIsEnabled, 0);
    Function_Register("gc_get_stats", F_GcGetStats, 0);
    Function_Register("gc_target_frame_time", F_GcTargetFrameTime, 1);
    Function_Register("gc_get_target_frame_time", F_GcGetTargetFrameTime, 1);
}
