/*
 * Runs time sources without a loaded game. SetUp builds the virtual machine, registers the test
 * callbacks and makes a global object; a source that fires reaches one of those callbacks, which
 * goes through Notify to the current test's m_fired list and hook. Built-ins are found in their
 * own table and called directly, so they need no registration. Time passes only when a test asks
 * for it, as microseconds handed to the source tree. TearDown removes the sources first, while the
 * functions and objects they may use still exist.
 */
#include "time_source_fixture.h"

#include <cstdio>
#include <cstring>

#include "runner/time_source_builtins.h"
#include "value/builtin_registry.h"
#include "value/garbage_collector.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/script_method.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/vm_buffer.h"
#include "vm/vm_services.h"

// Native callbacks get no pointer to the test, so they find it here; it is set only between SetUp
// and TearDown.
TimeSourceTest* TimeSourceTest::s_current = nullptr;
int32_t TimeSourceTest::s_callbackIds[kCallbacks] = {};

namespace {

// A function record holds a bare function pointer with no room for extra data, so each callback
// number needs a function of its own.
template <int K>
void F_TestCallback(RValue*, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    TimeSourceTest::Notify(K, self, other, argc, args);
}

// Record k must run F_TestCallback<k>: SetUp and CallbackMethod both index this table by callback
// number.
const BuiltinFunction kCallbackRecords[TimeSourceTest::kCallbacks] = {
    {"test_callback_0", F_TestCallback<0>, -1},
    {"test_callback_1", F_TestCallback<1>, -1},
    {"test_callback_2", F_TestCallback<2>, -1},
    {"test_callback_3", F_TestCallback<3>, -1},
};

const BuiltinFunction* FindBuiltin(const char* name) {
    int32_t count = 0;
    const BuiltinFunction* table = TimeSourceBuiltins_Table(&count);
    for (int32_t i = 0; i < count; ++i)
        if (!strcmp(table[i].name, name)) return &table[i];
    return nullptr;
}

}  // namespace

void TimeSourceTest::SetUp() {
    ErrorTest::SetUp();
    VM_Init();
    Variable_InitTables(0, 0, 0);  // runtime errors become exceptions
    VM_InstallServices();
    Function_FreeTable();
    for (int k = 0; k < kCallbacks; ++k) {
        // The count before registering is the index the new entry gets.
        s_callbackIds[k] = Function_Count();
        Function_Register(kCallbackRecords[k].name, kCallbackRecords[k].function, kCallbackRecords[k].argCount);
    }
    // As the game loader leaves them: the global object and the object
    // container in generation 4, the global object a root of its
    // collections; new objects in generation 0. Collections run on this
    // thread.
    GC_StopThread();
    g_GC.threadMode = g_GC.requestedThreadMode = false;
    GC_Reset();
    GC_SetGeneration(4);
    RValue global;
    g_GlobalObject = RValue_NewStruct(&global);
    ObjectContainer_Create(g_GlobalObject, 0);
    GC_AddToGenerationSet(4, g_GlobalObject);
    GC_SetGeneration(0);
    s_current = this;
}

void TimeSourceTest::TearDown() {
    TimeSource_DestroyScriptSources();
    s_current = nullptr;
    Function_FreeTable();
    VM_RemoveServices();
    // Both globals are cleared before the collector frees the objects they point to.
    g_ObjectContainer = nullptr;
    g_GlobalObject = nullptr;
    GC_FreeAllObjects();
    g_GC.threadMode = g_GC.requestedThreadMode = true;
    GC_Reset();
    ErrorTest::TearDown();
}

// The arguments become text during the call, so later checks don't depend on how long the values
// live. Noting comes before the hook, which lets a hook count the call it belongs to.
void TimeSourceTest::Notify(int k, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    std::string text;
    for (int32_t i = 0; i < argc; ++i) text += (i ? "," : "") + Show(args[i]);
    // The test for a null self matters: with no global object, null would otherwise equal null and
    // pass.
    s_current->m_fired.push_back({k, text, self && self == g_GlobalObject && other == g_GlobalObject});
    if (s_current->m_hooks[k]) s_current->m_hooks[k]();
}

RValue TimeSourceTest::Callback(int k) { return RValue_MakeReal(s_callbackIds[k]); }

RValue TimeSourceTest::CallbackMethod(int k) {
    RValue v = g_undefinedRV;
    auto* method = static_cast<ScriptMethod*>(RValue_NewMethod(&v));
    // The method carries the function pointer itself and doesn't go through the function table.
    method->m_pNativeFunction = kCallbackRecords[k].function;
    return v;
}

int TimeSourceTest::FiredCount(int k) const {
    int n = 0;
    for (const Fired& f : m_fired) n += f.callback == k;
    return n;
}

int32_t TimeSourceTest::Create(int32_t parent, double period, int32_t units, int k, int64_t repetitions,
                               int32_t expiry) {
    // The config only points to this local value, which has to last just until TimeSource_Create
    // returns.
    RValue callback = Callback(k);
    TimeSourceConfig config;
    config.units = units;
    config.callback = &callback;
    config.repetitions = repetitions;
    config.expiry = expiry;
    config.period = period;
    return TimeSource_Create(parent, config);
}

void TimeSourceTest::Frames(int n, int64_t micro) {
    for (int i = 0; i < n; ++i) {
        // Real time is fed first because the update phase passes on what has been fed; the other
        // way round it would arrive one frame late.
        TimeSource_FeedRealTime(micro);
        TimeSource_UpdatePhase(micro);
    }
}

RValue TimeSourceTest::Call(const char* name, std::initializer_list<RValue> args) {
    const BuiltinFunction* record = FindBuiltin(name);
    EXPECT_NE(record, nullptr) << name;
    RValue result = g_undefinedRV;
    if (!record) return result;
    // The elements of an initializer list are const, while built-ins take a writable array.
    std::vector<RValue> values(args);
    g_CurrentBuiltin = record;
    // A destructor does the reset because a runtime error leaves the built-in as an exception.
    struct Restore {
        ~Restore() { g_CurrentBuiltin = nullptr; }
    } restore;
    record->function(&result, nullptr, nullptr, static_cast<int32_t>(values.size()), values.data());
    return result;
}

std::string TimeSourceTest::ErrorOf(const char* name, std::initializer_list<RValue> args) {
    return ThrownMessage([&] {
        RValue r = Call(name, args);
        RValue_Free(&r);
    });
}

std::string TimeSourceTest::Show(const RValue& v) {
    char text[64];
    switch (RValue_Kind(&v)) {
        // Seventeen digits show a double exactly enough to tell it from its neighbours: 0.25 stays
        // "0.25", but 0.1 would print as 0.10000000000000001. Expected texts should use binary
        // fractions.
        case RVK_NUMBER: snprintf(text, sizeof text, "%.17g", v.real); return text;
        case RVK_BOOL: return v.real != 0 ? "true" : "false";
        case RVK_STRING: return std::string("\"") + SharedString_Text(v.str) + "\"";
        case RVK_UNDEFINED: return "undefined";
        case RVK_REF:
            snprintf(text, sizeof text, "ref %s %d", Ref_TypeName(Ref_PayloadType(v.i64)), Ref_PayloadIndex(v.i64));
            return text;
        case RVK_ARRAY: {
            std::string out = "[";
            // A null array shows as "[]", like an empty one.
            for (int32_t i = 0; v.array && i < v.array->length; ++i) out += (i ? "," : "") + Show(v.array->elements[i]);
            return out + "]";
        }
        default: return RValue_KindName(&v);
    }
}
