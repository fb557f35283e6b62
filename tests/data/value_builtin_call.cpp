/*
 * Lets a test call a built-in by name without a game script. Call looks the record up in the
 * tables, runs its function with g_CurrentBuiltin set, and stores the result in m_owned. S and A
 * put their values there too, while Fn and Struct leave theirs to the object collection, so
 * TearDown releases both groups and tests free none of them. Script calls made by a built-in go
 * through the handler installed in SetUp, which runs the C++ body held by a value from Fn.
 */
#include "value_builtin_call.h"

#include <algorithm>
#include <cstdio>

#include "data/array_builtins.h"
#include "data/builtin_support.h"
#include "data/date_builtins.h"
#include "data/geometry_builtins.h"
#include "data/json_builtins.h"
#include "data/math_builtins.h"
#include "data/string_builtins.h"
#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/var_map.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"

namespace {

const BuiltinTableFn kTables[] = {StringBuiltins_Table, MathBuiltins_Table, DateBuiltins_Table, GeometryBuiltins_Table,
                           ArrayBuiltins_Table, JsonBuiltins_Table};

// The tables are searched in order and the first match wins; the result is null when no table has
// the name.
const BuiltinFunction* FindBuiltin(const char* name) {
    for (BuiltinTableFn table : kTables) {
        int32_t count = 0;
        const BuiltinFunction* records = table(&count);
        if (const BuiltinFunction* found = Builtins_Find(records, count, name)) return found;
    }
    return nullptr;
}

class TestMethod : public ScriptObject {
public:
    explicit TestMethod(std::function<RValue(RValue*, int32_t)> body)
        : ScriptObject(OBJKIND_METHOD), m_body(std::move(body)) {}
    std::function<RValue(RValue*, int32_t)> m_body;
};

// The cast is unchecked, so a built-in under test may be given only callables made by Fn. The body
// runs to its end before this returns, hence the done status.
int CallTestMethod(ScriptObject*, ScriptObject*, RValue* result, const RValue* callee, int32_t argc, RValue* args) {
    *result = static_cast<TestMethod*>(callee->obj)->m_body(args, argc);
    return SCRIPT_CALL_DONE;
}

}  // namespace

void ValueBuiltinTest::SetUp() {
    ErrorTest::SetUp();
    Variable_InitTables(0, 0, 0);  // the game counts as loaded: errors throw
    ScriptCall_SetHandler(CallTestMethod);
}

void ValueBuiltinTest::TearDown() {
    // Values go first, while the objects they may refer to still exist.
    for (RValue& v : m_owned) RValue_Free(&v);
    m_owned.clear();
    ScriptCall_SetHandler(nullptr);
    GC_FreeAllObjects();
    ErrorTest::TearDown();
}

RValue& ValueBuiltinTest::CallWithSelf(const char* name, ScriptObject* self, std::initializer_list<RValue> args) {
    const BuiltinFunction* record = FindBuiltin(name);
    if (!record) ADD_FAILURE() << "no built-in " << name;
    // The elements of an initializer_list are const, and the built-in takes a pointer to arguments
    // it may change, so it gets a copy.
    std::vector<RValue> values(args);
    m_owned.push_back(g_undefinedRV);
    // The slot is kept as an index because a callback run by the built-in may add more values to
    // m_owned before the result is stored.
    size_t slot = m_owned.size() - 1;
    if (record) {
        g_CurrentBuiltin = record;
        RValue result = g_undefinedRV;
        try {
            record->function(&result, self, self, static_cast<int32_t>(values.size()), values.data());
        } catch (...) {
            // A built-in that throws may already have set its result, so that is stored for
            // TearDown as well before the error goes on to the caller.
            g_CurrentBuiltin = nullptr;
            m_owned[slot] = result;
            throw;
        }
        g_CurrentBuiltin = nullptr;
        m_owned[slot] = result;
    }
    return m_owned[slot];
}

RValue& ValueBuiltinTest::Call(const char* name, std::initializer_list<RValue> args) {
    return CallWithSelf(name, nullptr, args);
}

std::string ValueBuiltinTest::ErrorOf(const char* name, std::initializer_list<RValue> args) {
    return ThrownMessage([&] { Call(name, args); });
}

// The returned value and the entry in m_owned share one string, so the caller must not free it.
RValue ValueBuiltinTest::S(const char* text) {
    RValue v{};
    RValue_CreateString(&v, text);
    m_owned.push_back(v);
    return v;
}

RValue ValueBuiltinTest::A(std::initializer_list<RValue> elements) {
    RValue v{};
    v.array = Array_Create();
    v.kind = RVK_ARRAY;
    // The length is set first so that the slots assigned in the loop exist.
    Array_SetLength(v.array, static_cast<int32_t>(elements.size()));
    int32_t i = 0;
    for (const RValue& e : elements) RValue_Assign(&v.array->elements[i++], &e);
    m_owned.push_back(v);
    return v;
}

// The value has the struct kind; what marks it as callable is the object's own kind,
// OBJKIND_METHOD.
RValue ValueBuiltinTest::Fn(MethodBody body) {
    RValue v{};
    v.obj = new TestMethod(std::move(body));
    v.kind = RVK_STRUCT;
    return v;
}

RValue ValueBuiltinTest::Struct(std::initializer_list<std::pair<const char*, RValue>> members) {
    RValue v{};
    ScriptObject* obj = RValue_NewStruct(&v);
    ObjectModel_InitPlainStruct(obj);
    for (const auto& [name, value] : members) ScriptObject_AddMemberValue(obj, name, &value, RVF_MEMBER_DEFAULT);
    return v;
}

// Keeps number kinds apart in the output: 5 is "5" as a real, "5L" as an int64 and "5i" as an
// int32. Reals get 17 significant digits, enough to identify a double exactly, so 0.1 shows as
// 0.10000000000000001.
std::string ValueBuiltinTest::Show(const RValue& v) {
    char text[64];
    switch (RValue_Kind(&v)) {
        case RVK_NUMBER:
            snprintf(text, sizeof text, "%.17g", v.real);
            return text;
        case RVK_STRING:
            return "\"" + Text(v) + "\"";
        case RVK_BOOL:
            return v.real != 0 ? "true" : "false";
        case RVK_INT64:
            snprintf(text, sizeof text, "%lldL", static_cast<long long>(v.i64));
            return text;
        case RVK_INT32:
            snprintf(text, sizeof text, "%di", v.i32);
            return text;
        case RVK_ARRAY: {
            if (!v.array) return "[null]";
            std::string out = "[";
            for (int32_t i = 0; i < v.array->length; ++i) out += (i ? "," : "") + Show(v.array->elements[i]);
            return out + "]";
        }
        case RVK_STRUCT: {
            if (!v.obj) return "struct(null)";
            if (v.obj->m_Kind == OBJKIND_METHOD) return "method";
            std::vector<std::pair<std::string, std::string>> members;
            if (v.obj->m_pMembers)
                v.obj->m_pMembers->ForEach([&](int32_t id, RValue* cell) {
                    if (cell && RValue_Kind(cell) != RVK_UNSET) members.emplace_back(Variable_GetName(0, id), Show(*cell));
                });
            // Sorting by name makes the text independent of the order in which the map yields its
            // members.
            std::sort(members.begin(), members.end());
            std::string out = "{";
            for (size_t i = 0; i < members.size(); ++i)
                out += (i ? "," : "") + members[i].first + ":" + members[i].second;
            return out + "}";
        }
        case RVK_REF:
            snprintf(text, sizeof text, "ref %s %d", Ref_TypeName(Ref_PayloadType(v.i64)), Ref_PayloadIndex(v.i64));
            return text;
        default:
            return RValue_KindName(&v);
    }
}

// A string value without text gives the same marker as a value of another kind, so neither can
// pass for an empty string.
std::string ValueBuiltinTest::Text(const RValue& v) {
    const char* text = RValue_Kind(&v) == RVK_STRING ? SharedString_Text(v.str) : nullptr;
    return text ? text : "<not text>";
}
