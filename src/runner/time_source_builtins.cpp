/*
 * Binds the script-facing time source, tempo and call_later functions to the TimeSource_ and Time_
 * operations. Each built-in reads its script arguments, calls one operation and turns the returned
 * index, count or list into a script value; no state is kept here. Small templates produce the
 * built-ins that differ only in the operation they call. The table at the end pairs script names
 * with these functions and is handed out through a single accessor.
 */
#include "runner/time_source_builtins.h"

#include <iterator>

#include "data/builtin_support.h"
#include "runner/time_source.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_array.h"

namespace {

RValue SourceRef(int32_t index) { return RValue_MakeRef(REFID_TIME_SOURCE, index); }

int32_t ReadSource(const RValue* args, int32_t position) {
    return Arg_ReadRefValidated(args, position, REFID_TIME_SOURCE, nullptr, 0, 0);
}

// A count of -1 means "none" and leaves the result undefined.
void SetCountOrUndefined(RValue* result, double value) {
    // The sentinel test is exact, since -1 survives the conversion from int32_t or int64_t to
    // double. On -1 nothing is written, so the result keeps what it held before the call.
    if (value != -1) *result = RValue_MakeReal(value);
}

// The layout shared by time_source_create and time_source_reconfigure:
// source, period, units, callback, then optionally the argument array,
// repetitions and expiry type. False (after the error) for a wrong count.
bool ReadConfig(const char* name, int32_t argc, RValue* args, int32_t* source, TimeSourceConfig* config) {
    // Only the count is checked here; the values are left to the configuration check of the
    // operation that receives them.
    if (argc < 4 || argc > 7) {
        VM_Error("%s: 4-7 arguments are required", name);
        // The error call can return, so the caller must be told not to use the partly filled
        // outputs.
        return false;
    }
    *source = ReadSource(args, 0);
    config->period = Arg_ReadReal(args, 1);
    config->units = Arg_ReadInt32(args, 2);
    // Points into the argument block instead of copying, so the config must not outlive the
    // built-in's call.
    config->callback = &args[3];
    config->arguments = argc >= 5 ? &args[4] : nullptr;
    // Each optional argument has its own threshold: with argc 5 the argument array is taken, while
    // repetitions stay 1 and expiry stays TIMESOURCE_EXPIRE_AFTER.
    config->repetitions = argc >= 6 ? Arg_ReadInt64(args, 5) : 1;
    config->expiry = argc >= 7 ? Arg_ReadInt32(args, 6) : TIMESOURCE_EXPIRE_AFTER;
    return true;
}

// Variadic built-ins whose leading arguments are required: reading one that
// was not passed would read past the arguments.
bool RequireArgs(const char* name, int32_t argc, int32_t least) {
    if (argc >= least) return true;
    // The last argument picks the grammar: least 1 gives "at least 1 argument is required", least
    // 3 gives "at least 3 arguments are required".
    VM_Error("%s: at least %d argument%s required", name, least, least == 1 ? " is" : "s are");
    return false;
}

// The number -1 is stored first, so a wrong argument count still leaves a defined result when the
// error returns.
void F_TimeSourceCreate(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = RValue_MakeReal(-1);
    int32_t parent = -1;
    TimeSourceConfig config;
    if (!ReadConfig("time_source_create", argc, args, &parent, &config)) return;
    *result = SourceRef(TimeSource_Create(parent, config));
}

void F_TimeSourceDestroy(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (!RequireArgs("time_source_destroy", argc, 1)) return;
    int32_t index = ReadSource(args, 0);
    // The flag is read only when it was passed; one argument, or a false flag, takes the
    // single-source path.
    if (argc >= 2 && Arg_ReadBool(args, 1)) TimeSource_DestroyTree(index);
    else TimeSource_Destroy(index);
}

// The operation is a template argument, so each instance is a separate function with the built-in
// signature and fits the table directly.
template <void (*Operation)(int32_t)>
void F_SourceOperation(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Operation(ReadSource(args, 0));
}

void F_TimeSourceReconfigure(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    int32_t index = -1;
    TimeSourceConfig config;
    if (ReadConfig("time_source_reconfigure", argc, args, &index, &config)) TimeSource_Reconfigure(index, config);
}

// For getters whose -1 means "no value": the script sees undefined instead. T lets double, int32_t
// and int64_t getters share one body.
template <typename T, T (*Getter)(int32_t)>
void F_CountOrUndefined(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SetCountOrUndefined(result, static_cast<double>(Getter(ReadSource(args, 0))));
}

// Unlike F_CountOrUndefined, passes -1 on to the script as a number, as with the state of a
// missing index.
template <int32_t (*Getter)(int32_t)>
void F_Number(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeReal(Getter(ReadSource(args, 0)));
}

void F_TimeSourceGetChildren(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const std::vector<TimeSource*>* children = TimeSource_GetChildren(ReadSource(args, 0));
    // A missing source leaves the result untouched, whereas a source without children gives an
    // empty array.
    if (!children) return;
    SharedArray* array = Result_SetNewArray(result);
    // The length must be set before the loop, which writes the elements by index. They are plain
    // numbers in creation order, not references.
    Array_SetLength(array, static_cast<int32_t>(children->size()));
    for (size_t i = 0; i < children->size(); ++i) array->elements[i] = RValue_MakeReal((*children)[i]->m_Index);
}

void F_TimeSourceExists(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // Read without a type error: anything but a time-source reference or a
    // number names no source.
    int32_t index = -1;
    switch (RValue_Kind(&args[0])) {
        case RVK_REF:
            // A reference of another type may carry an index that matches a time source, so its
            // type is checked first; on a mismatch index stays -1.
            if (Ref_PayloadType(args[0].i64) == REFID_TIME_SOURCE) index = Ref_PayloadIndex(args[0].i64);
            break;
        case RVK_NUMBER: case RVK_INT32: case RVK_INT64: case RVK_BOOL: index = Arg_ReadInt32(args, 0); break;
        default: break;
    }
    *result = RValue_MakeBool(TimeSource_Exists(index));
}

template <double (*Convert)(double)>
void F_Tempo(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeReal(Convert(Arg_ReadReal(args, 0)));
}

void F_CallLater(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (!RequireArgs("call_later", argc, 3)) return;
    double period = Arg_ReadReal(args, 0);
    int32_t units = Arg_ReadInt32(args, 1);
    // With three arguments the source fires once. Script order is period, units, callback, loop,
    // which differs from the parameter order of the call below.
    bool loop = argc >= 4 && Arg_ReadBool(args, 3);
    *result = SourceRef(TimeSource_CreateCallLater(units, &args[2], loop, period));
}

// The last field is the argument count. Entries with -1 check argc themselves before reading;
// entries with 1 read args[0] without looking at argc, so changing a count means changing the
// function too.
const BuiltinFunction kTable[] = {
    {"time_source_create", F_TimeSourceCreate, -1},
    {"time_source_destroy", F_TimeSourceDestroy, -1},
    {"time_source_start", F_SourceOperation<TimeSource_Start>, 1},
    {"time_source_stop", F_SourceOperation<TimeSource_Stop>, 1},
    {"time_source_pause", F_SourceOperation<TimeSource_Pause>, 1},
    {"time_source_resume", F_SourceOperation<TimeSource_Resume>, 1},
    {"time_source_reset", F_SourceOperation<TimeSource_Reset>, 1},
    {"time_source_reconfigure", F_TimeSourceReconfigure, -1},
    {"time_source_get_period", F_CountOrUndefined<double, TimeSource_GetPeriod>, 1},
    {"time_source_get_reps_completed", F_CountOrUndefined<int64_t, TimeSource_GetRepsCompleted>, 1},
    {"time_source_get_reps_remaining", F_CountOrUndefined<int64_t, TimeSource_GetRepsRemaining>, 1},
    {"time_source_get_units", F_Number<TimeSource_GetUnits>, 1},
    {"time_source_get_time_remaining", F_CountOrUndefined<double, TimeSource_GetTimeRemaining>, 1},
    {"time_source_get_state", F_Number<TimeSource_GetState>, 1},
    {"time_source_get_parent", F_CountOrUndefined<int32_t, TimeSource_GetParent>, 1},
    {"time_source_get_children", F_TimeSourceGetChildren, 1},
    {"time_source_exists", F_TimeSourceExists, 1},
    {"time_seconds_to_bpm", F_Tempo<Time_SecondsToBpm>, 1},
    {"time_bpm_to_seconds", F_Tempo<Time_BpmToSeconds>, 1},
    {"call_later", F_CallLater, -1},
    {"call_cancel", F_SourceOperation<TimeSource_CancelCallLater>, 1},
};

}  // namespace

// The count is taken from the array itself, so a new entry needs no other edit here. The table is
// static and the returned pointer stays valid for the whole run.
const BuiltinFunction* TimeSourceBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kTable));
    return kTable;
}
