/*
 * Drives the ds built-ins by their registered names and keeps the values a test makes alive until
 * it ends. SetUp brings the registry, the precision and the map table to a known state. Call looks
 * a function up, runs it and puts its result into the shared Held list, where Hold also puts
 * values made by the tests. TearDown releases that list first, while the maps and collector
 * objects still exist.
 */
#include "ds_test_support.h"

#include <cstdio>
#include <deque>
#include <vector>

#include "data/ds_builtins.h"
#include "data/ds_tables.h"
#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/shared_string.h"
#include "value/variable_names.h"

namespace {
// A deque because push_back leaves references to its elements valid; a vector could move them and
// break the references Hold has returned.
std::deque<RValue>& Held() {
    static std::deque<RValue> held;
    return held;
}
}  // namespace

void DsTest::SetUp() {
    ErrorTest::SetUp();
    Variable_InitTables(0, 0, 0);
    // Registered again when another test emptied the table.
    int32_t known = -1;
    if (!Function_Lookup("ds_map_create", &known)) Ds_InitFunctions();
    DS_SetPrecision(1e-08);
    // Handles are numbered from 0 in an empty table: a container another
    // test of the process left behind is gone.
    Ds_FreeAllMaps();
}

void DsTest::TearDown() {
    for (RValue& v : Held()) RValue_Free(&v);
    Held().clear();
    Ds_FreeAllMaps();
    GC_FreeAllObjects();
    ErrorTest::TearDown();
}

RValue& DsTest::Hold(RValue v) {
    Held().push_back(v);
    return Held().back();
}

RValue DsTest::Call(const char* name, std::initializer_list<RValue> args, RValue prepared) {
    RValue result = g_undefinedRV;
    RValue_Assign(&result, &prepared);  // the call's own copy of what the caller prepared
    int32_t id = -1;
    EXPECT_TRUE(Function_Lookup(name, &id)) << name;
    const BuiltinFunction* fn = Function_Get(id);
    // Elements of an initializer_list are const, and the built-in takes a plain pointer to its
    // arguments, hence the vector.
    std::vector<RValue> argv(args);
    g_CurrentBuiltin = fn;
    fn->function(&result, nullptr, nullptr, static_cast<int32_t>(argv.size()), argv.data());
    g_CurrentBuiltin = nullptr;
    // The result is now in the held list, so TearDown releases it and the caller must not.
    return Hold(result);
}

std::string DsTest::CallError(const char* name, std::initializer_list<RValue> args) {
    return ThrownMessage([&] { Call(name, args); });
}

std::string Ds_Describe(const RValue& v) {
    char text[128];
    switch (RValue_Kind(&v)) {
        case RVK_STRING: {
            const char* s = SharedString_Text(v.str);
            // Without quotes, so a missing text cannot be mistaken for the empty text, which gives
            // "".
            return s ? "\"" + std::string(s) + "\"" : "<null string>";
        }
        case RVK_NUMBER: snprintf(text, sizeof text, "%g", v.real); return text;
        case RVK_BOOL: return v.real != 0 ? "true" : "false";
        case RVK_INT32: snprintf(text, sizeof text, "i32:%d", v.i32); return text;
        case RVK_INT64: snprintf(text, sizeof text, "i64:%lld", static_cast<long long>(v.i64)); return text;
        case RVK_REF:
            snprintf(text, sizeof text, "ref:%s:%d", Ref_TypeName(Ref_PayloadType(v.i64)), Ref_PayloadIndex(v.i64));
            return text;
        default: return RValue_KindName(&v);
    }
}
