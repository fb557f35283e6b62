// The type tests, typeof and instanceof, function values and weak references.
#include "vm/type_builtins.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "value/arg_readers.h"
#include "value/code_table.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/language_builtins.h"
#include "value/member_protocol.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_method.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"
#include "value/weak_ref.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_services.h"

namespace {

// Function numbers share one range. Below this value a number is a built-in's index or a script's
// code index; from here on it is an index into the script table, so 100003 names script record 3.
constexpr int32_t kFirstScriptFunction = 100000;
// This bit lies just above the 24 bits of the number mask. When the masked part matches no
// built-in, a number carrying it is never looked up among the scripts.
constexpr int32_t kFunctionBitAsset = 0x1000000;
constexpr int32_t kFunctionNumberMask = 0xFFFFFF;

void SetBool(RValue* result, bool b) { *result = RValue_MakeBool(b); }

// The result can be null even for a struct value, since SetStruct may store a null object, so
// callers test the pointer and not just the kind.
ScriptObject* StructObject(const RValue* v) { return RValue_Kind(v) == RVK_STRUCT ? v->obj : nullptr; }
ScriptMethod* MethodObject(const RValue* v) {
    ScriptObject* obj = StructObject(v);
    return obj && obj->m_Kind == OBJKIND_METHOD ? static_cast<ScriptMethod*>(obj) : nullptr;
}

// Overwrites result without releasing it, so result must hold nothing that needs freeing. No write
// barrier is issued here: a caller that stores into a field of a heap object adds its own, as the
// bound self of a method does.
void SetStruct(RValue* result, ScriptObject* obj) {
    result->obj = obj;
    result->flags = 0;
    result->kind = RVK_STRUCT;
}

// ---- the script table ------------------------------------------------------------------------

int32_t ScriptCount() { return g_VarVM.scriptCount && g_VarVM.scriptAt ? g_VarVM.scriptCount() : 0; }

// The first record (from the start, or from the end) that passes the test;
// its index, or -1.
template <typename Test>
int32_t FindScript(Test&& test, ScriptRecordView* out, bool fromEnd = false) {
    int32_t n = ScriptCount();
    for (int32_t k = 0; k < n; ++k) {
        // Walking from the end matters when several records pass the test. With three records the
        // order is 2, 1, 0, so the highest index wins.
        int32_t i = fromEnd ? n - 1 - k : k;
        ScriptRecordView view;
        // scriptAt is known to be set here, because ScriptCount gives 0 without it and the loop
        // never runs. A slot it declines is skipped, and out is written only on a match.
        if (g_VarVM.scriptAt(i, &view) && test(view)) {
            if (out) *out = view;
            return i;
        }
    }
    return -1;
}

// Numbers below 100000 need a walk through the table for a matching code index, while higher ones
// index the table directly. On false, out must not be read.
bool ScriptByNumber(int32_t m, ScriptRecordView* out) {
    if (m < kFirstScriptFunction)
        return FindScript([m](const ScriptRecordView& v) { return v.code && v.code->codeIndex == m; }, out) >= 0;
    return g_VarVM.scriptAt && m - kFirstScriptFunction < ScriptCount() && g_VarVM.scriptAt(m - kFirstScriptFunction, out);
}

// The script record of a method: by its record, else by its native function.
bool ScriptOfMethod(const ScriptMethod* method, ScriptRecordView* out, bool* byFunction) {
    *byFunction = false;
    // A record that is set but no longer found in the table does not end the search; the native
    // function gets its chance below.
    if (method->m_pScript &&
        FindScript([method](const ScriptRecordView& v) { return v.record == method->m_pScript; }, out) >= 0)
        return true;
    void* fn = reinterpret_cast<void*>(method->m_pNativeFunction);
    // byFunction tells NewScriptMethod that the match rests on the native pointer, so the new
    // method must carry that pointer too.
    if (fn && FindScript([fn](const ScriptRecordView& v) { return v.nativeFunction == fn; }, out) >= 0) {
        *byFunction = true;
        return true;
    }
    return false;
}

// A value that names a function by number: number, int32, int64, bool, ref.
bool FunctionNumber(const RValue* v, int64_t* n) {
    // Reals are cut toward zero (3.9 gives 3) and a NaN is refused. A ref gives its payload index
    // whatever its type, so a caller that cares about the type checks it first, as IsCallable
    // does.
    switch (RValue_Kind(v)) {
        case RVK_NUMBER: case RVK_BOOL: *n = static_cast<int64_t>(v->real); return !std::isnan(v->real);
        case RVK_INT32: *n = v->i32; return true;
        case RVK_INT64: *n = v->i64; return true;
        case RVK_REF: *n = Ref_PayloadIndex(v->i64); return true;
        default: return false;
    }
}

// ---- the method cache ----------------------------------------------------------------------------

// Unbound methods made for function numbers. The sentinel object lives as
// long as the objects do; once the object model has dropped every object, the
// cache forgets its entries.
std::unordered_map<int32_t, ScriptObject*> s_methodCache;
// Null means either that nothing has been cached yet or that the objects were all freed. In both
// cases the pointers in s_methodCache must not be followed, which is why the cache functions look
// here before they touch an entry.
ScriptObject* s_cacheSentinel = nullptr;

ScriptObject* CacheFind(int32_t n) {
    // The clear must come before the lookup, or a hit could return a pointer to an object that is
    // gone.
    if (!s_cacheSentinel) s_methodCache.clear();
    auto it = s_methodCache.find(n);
    return it == s_methodCache.end() ? nullptr : it->second;
}

void CacheAdd(int32_t n, ScriptObject* method) {
    if (!s_cacheSentinel) {
        s_methodCache.clear();
        // Leftover entries are dropped before the new sentinel exists. Done later, its presence
        // would make stale pointers look valid.
        s_cacheSentinel = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_STRUCT, false);
        ObjectContainer_Add(s_cacheSentinel);
        GC_ForgetOnFreeAll(&s_cacheSentinel);
    }
    s_methodCache[n] = method;
    // Each cached method is added to the container here and taken out again in
    // TypeBuiltins_ForgetScriptMethods; the two must stay paired.
    ObjectContainer_Add(method);
}

// ---- the shared prototype --------------------------------------------------------------------------

ScriptObject* s_methodPrototype = nullptr;

void F_MethodToString(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue*) {
    ScriptRecordView view;
    bool byFunction;
    auto* method = self && self->m_Kind == OBJKIND_METHOD ? static_cast<ScriptMethod*>(self) : nullptr;
    // view is read only when ScriptOfMethod has filled it. A self that is no method, or one
    // without a script record, passes null code to Method_ToText.
    Method_ToText(result, method && ScriptOfMethod(method, &view, &byFunction) ? view.code : nullptr);
}

}  // namespace

// Empties the whole cache, methods of built-in functions included. The sentinel is kept, so the
// next CacheAdd goes on using it.
void TypeBuiltins_ForgetScriptMethods() {
    // Without the sentinel every object, the cached ones included, is gone already.
    if (s_cacheSentinel)
        for (auto& entry : s_methodCache) ObjectContainer_Remove(entry.second);
    s_methodCache.clear();
}

ScriptObject* ScriptMethod_GetPrototype() {
    // Registering the pointer's address with GC_ForgetOnFreeAll ties it to the objects' lifetime,
    // so the prototype is built anew on the next call after they have all been freed.
    if (!s_methodPrototype) {
        s_methodPrototype = ScriptObject_Alloc(0, kDefaultKindUnset, OBJKIND_PROTOTYPE, false);
        s_methodPrototype->m_pClassName = "[[Method]]";
        s_methodPrototype->m_Flags |= OBJFLAG_EXTENSIBLE;
        s_methodPrototype->m_GetHook = JS_Object_GetOwnProperty;
        ObjectContainer_Add(s_methodPrototype);
        GC_ForgetOnFreeAll(&s_methodPrototype);
        // s_methodPrototype is already set at this point, so a request for the prototype while the
        // native function is being made returns the object under construction and does not
        // recurse.
        ScriptObject_AddMemberObject(s_methodPrototype, "toString", JS_NewNativeFunction(F_MethodToString, 0, false),
                                     kMemberFlagsHidden);
    }
    return s_methodPrototype;
}

int Method_Call(ScriptObject* self, ScriptObject* other, RValue* result, const RValue* callee, int32_t argc,
                RValue* args) {
    // result is released first, so it must hold a valid value on entry. It then reads as undefined
    // if the call writes nothing.
    RValue_Free(result);
    *result = g_undefinedRV;
    if (g_VarVM.callMethod) return g_VarVM.callMethod(self, other, result, callee, argc, args);
    return JS_CallIfMethod(self, other, result, callee, argc, args);
}

// ---- method ----------------------------------------------------------------------------------------------

namespace {

// A new script method for a record, bound to target when there is one.
void NewScriptMethod(RValue* result, const ScriptRecordView& view, bool byFunction, ScriptObject* target) {
    // The method is created directly in result, so result owns it from the start. Each object
    // pointer stored into it below is followed by a write barrier.
    auto* method = static_cast<ScriptMethod*>(RValue_NewMethod(result));
    method->m_pClassName = "method";
    method->m_pPrototype = ScriptMethod_GetPrototype();
    GC_WriteBarrier(method, method->m_pPrototype);
    method->m_pName = view.name;
    // The top bit of the code index marks a constructor.
    if (view.codeIndex & 0x80000000u) method->m_Flags |= OBJFLAG_CONSTRUCTOR;

    // The static struct is looked for in the record's shared slot, then in the code entry, and is
    // made only if both are empty. Writing it back to both places makes every later method of the
    // same script find the same struct; otherwise statics would differ from one method object to
    // the next.
    ScriptObject* statics = view.staticStruct ? *view.staticStruct : nullptr;
    if (!statics && view.code) statics = view.code->staticStruct;
    if (!statics) {
        statics = Method_NewPrototype();
        statics->m_pClassName = view.name;
    }
    if (view.staticStruct) *view.staticStruct = statics;
    if (view.code) view.code->staticStruct = statics;
    method->m_pStaticStruct = statics;
    GC_WriteBarrier(method, statics);

    method->m_pScript = view.record;
    // A method found through its record or a number does not get the native pointer from here; the
    // record alone identifies it.
    if (byFunction) method->m_pNativeFunction = reinterpret_cast<BuiltinFn>(view.nativeFunction);
    if (target) {
        SetStruct(&method->m_BoundSelf, target);
        GC_WriteBarrier(method, target);
    }
}

}  // namespace

// Resolves the target first, then the function, which is either a number or an existing method.
// Unbound methods made from numbers are cached, so asking twice for the same number gives the same
// object.
void F_Method(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    if (argc < 2) return;
    ScriptObject* target = nullptr;
    if (RValue_Kind(&args[0]) == RVK_STRUCT) {
        target = args[0].obj;
    } else if (RValue_Kind(&args[0]) != RVK_UNDEFINED) {
        int32_t id = Arg_ReadInt32(args, 0);
        target = Variable_FindFirstInstance(id, self, other);
        // An id without an instance is an error, except -16, which quietly leaves the target null
        // and so yields an unbound method.
        if (!target && id != -16) {
            VM_Error("Unable to find instance for id %d", id);
            return;
        }
    }

    ScriptRecordView view;
    bool byFunction = false;
    int64_t n = 0;
    bool byNumber = RValue_Kind(&args[1]) != RVK_STRUCT;
    if (byNumber) {
        // Kinds that FunctionNumber refuses, such as strings, and NaN go through the general
        // argument reader.
        if (!FunctionNumber(&args[1], &n)) n = Arg_ReadInt32(args, 1);
        auto number = static_cast<int32_t>(n);
        // The cache is skipped when there is a target, because a cached method is shared and must
        // not carry one caller's bound self.
        if (ScriptObject* cached = target ? nullptr : CacheFind(number)) return SetStruct(result, cached);
        // Without the test for -1 the mask would turn it into 0xFFFFFF and treat it as an ordinary
        // index. Built-ins are tried before scripts, so a low number that is both a built-in index
        // and a script's code index gives the built-in.
        if (number != -1 && (number & kFunctionNumberMask) < Function_Count()) {
            const BuiltinFunction* record = Function_Get(number & kFunctionNumberMask);
            auto* method = static_cast<ScriptMethod*>(JS_NewNativeFunction(record->function, record->argCount, false));
            if (target) {
                SetStruct(&method->m_BoundSelf, target);
                GC_WriteBarrier(method, target);
            } else {
                CacheAdd(number, method);
            }
            return SetStruct(result, method);
        }
        if (number & kFunctionBitAsset) return;
        // The two misses differ: an unmatched number with the asset bit leaves result undefined,
        // while an unknown script number gives a struct value with a null object.
        if (!ScriptByNumber(number & kFunctionNumberMask, &view)) return SetStruct(result, nullptr);
    } else {
        ScriptMethod* given = MethodObject(&args[1]);
        if (!given) return;
        // A method without a script record, such as one made from a built-in, is handed back as
        // the same object, not a copy.
        if (!ScriptOfMethod(given, &view, &byFunction)) return SetStruct(result, given);
    }
    NewScriptMethod(result, view, byFunction, target);
    // The key is the whole number, unmasked, because CacheFind was asked for it in that form.
    // Methods made from another method have no number and are not cached.
    if (!target && byNumber) CacheAdd(static_cast<int32_t>(n), result->obj);
}

void Method_FromNumber(RValue* result, ScriptObject* self, ScriptObject* other, int32_t functionNumber) {
    // The undefined first argument makes F_Method skip the target lookup, so the result is unbound
    // and comes from the cache when it can.
    RValue args[2] = {g_undefinedRV, RValue_MakeReal(functionNumber)};
    F_Method(result, self, other, 2, args);
}

// ---- method_get_index, method_get_self, method_call ---------------------------------------------------------

int32_t Method_GetIndex(ScriptObject* obj) {
    if (!obj || obj->m_Kind != OBJKIND_METHOD) return -1;
    auto* method = static_cast<ScriptMethod*>(obj);
    if (method->m_pScript) {
        // The search runs from the end, so if two entries share a record the higher index is
        // given. Entry 7 comes back as 100007, a number that ScriptByNumber turns into entry 7
        // again.
        int32_t i = FindScript([method](const ScriptRecordView& v) { return v.record == method->m_pScript; },
                               nullptr, true);
        // Once a record is set, failing to find it gives -1; the native function is not tried.
        return i >= 0 ? kFirstScriptFunction + i : -1;
    }
    if (method->m_pNativeFunction) {
        // Also from the end: of several built-ins sharing one native function, the last registered
        // one is reported.
        for (int32_t i = Function_Count() - 1; i >= 0; --i)
            if (Function_Get(i)->function == method->m_pNativeFunction) return i;
    }
    return -1;
}

namespace {

void F_MethodGetIndex(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = g_undefinedRV;
    // A method that names no function still gives a script ref, with index -1. Only a value that
    // is no method leaves undefined.
    if (ScriptMethod* method = MethodObject(&args[0])) *result = RValue_MakeRef(REFID_SCRIPT, Method_GetIndex(method));
}

void F_MethodGetSelf(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = g_undefinedRV;
    ScriptMethod* method = MethodObject(&args[0]);
    if (!method || !method->IsBound()) return;
    ScriptObject* bound = StructObject(&method->m_BoundSelf);
    // A bound instance is reported by its id as a real; any other bound value is copied as it is.
    if (bound && bound->m_Kind == OBJKIND_INSTANCE)
        *result = RValue_MakeReal(static_cast<Instance*>(bound)->m_ID);
    else
        ObjectModel_CopyValueRef(result, &method->m_BoundSelf);
}

// Argument copies that are released when the call is over, also by an exception.
struct HeldArguments {
    std::vector<RValue> values;
    ~HeldArguments() {
        for (RValue& v : values) RValue_Free(&v);
    }
};

void F_MethodCall(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    if (argc < 2) return;
    if (RValue_Kind(&args[1]) != RVK_ARRAY || !args[1].array) {
        VM_Error("method_call : argument 1 must be an array");
        return;
    }
    SharedArray* array = args[1].array;
    int32_t length = array->length;
    // The arithmetic is done in 64 bits, so adding or negating 32-bit arguments at the ends of
    // their range cannot overflow.
    int64_t offset = argc > 2 ? Arg_ReadInt32(args, 2) : 0;
    int64_t count = argc > 3 ? Arg_ReadInt32(args, 3) : length;
    // A negative offset counts from the end. With length 5, -2 becomes 3, while -9 becomes -4 and
    // is then clamped to 0.
    if (offset < 0) offset += length;
    if (offset < 0) offset = 0;  // a start before the first element is clamped to it
    int64_t start = offset < length ? offset : length;

    // The elements are copied: the callee may resize the array meanwhile.
    HeldArguments held;
    if (count >= 0) {
        // The count is cut to what is left: length 5, start 3 and count 10 give 2 arguments. A
        // start equal to the length gives none, and the call still takes place.
        int64_t n = count < length - start ? count : length - start;
        // All slots are filled with undefined before the first copy, so the destructor of held can
        // release every one of them even if a copy throws halfway.
        for (int64_t i = 0; i < n; ++i) held.values.push_back(g_undefinedRV);
        for (int64_t i = 0; i < n; ++i) ObjectModel_CopyValueRef(&held.values[size_t(i)], &array->elements[start + i]);
    } else if (length > 0) {
        if (start >= length) start = length - 1;  // walking down starts at the last element
        // A negative count passes elements in descending order and stops at index 0. Start 1 with
        // count -3 gives n = 2, elements 1 and 0; start 4 with count -2 gives elements 4 and 3.
        int64_t n = start + count < 0 ? start + 1 : -count;
        for (int64_t i = 0; i < n; ++i) held.values.push_back(g_undefinedRV);
        for (int64_t i = 0; i < n; ++i) ObjectModel_CopyValueRef(&held.values[size_t(i)], &array->elements[start - i]);
    }
    Method_Call(self, other, result, &args[0], int32_t(held.values.size()), held.values.data());
}

// ---- type tests -----------------------------------------------------------------------------------------------

template <uint32_t Kind>
void F_IsKind(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SetBool(result, RValue_Kind(&args[0]) == Kind);
}

void F_IsReal(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // Tests for the real kind alone: int32, int64 and bool values are not real here, though
    // is_numeric accepts them.
    SetBool(result, args[0].kind == RVK_NUMBER);
}

void F_IsNumeric(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    switch (RValue_Kind(&args[0])) {
        case RVK_NUMBER: case RVK_INT32: case RVK_INT64: case RVK_BOOL: case RVK_REF: return SetBool(result, true);
        default: return SetBool(result, false);
    }
}

void F_IsStruct(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    ScriptObject* obj = StructObject(&args[0]);
    // Everything held as a struct value counts except an instance, so methods and weak references
    // pass as well.
    SetBool(result, obj && obj->m_Kind != OBJKIND_INSTANCE);
}

void F_IsMethod(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SetBool(result, MethodObject(&args[0]) != nullptr);
}

bool IsCallable(const RValue* v) {
    if (MethodObject(v)) return true;
    int64_t n;
    // A ref carries only an index, so one of another type could match a function number by
    // accident. It is ruled out before the index is read.
    if (RValue_Kind(v) == RVK_REF && Ref_PayloadType(v->i64) != REFID_SCRIPT) return false;
    if (!FunctionNumber(v, &n)) return false;
    // The number is compared without masking. It must be a built-in index or a script table index;
    // with 3 scripts the second range is 100000 to 100002.
    if (n >= 0 && n < Function_Count()) return true;
    return n >= kFirstScriptFunction && n - kFirstScriptFunction < ScriptCount();
}

void F_IsCallable(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) { SetBool(result, IsCallable(&args[0])); }

// A real read without raising errors; false when the value has none.
bool QuietReal(const RValue* v, double* out) {
    switch (RValue_Kind(v)) {
        case RVK_NUMBER: case RVK_BOOL: *out = v->real; return true;
        case RVK_INT32: *out = v->i32; return true;
        case RVK_INT64: *out = double(v->i64); return true;
        case RVK_REF: *out = Ref_PayloadIndex(v->i64); return true;
        case RVK_STRING: {
            const char* text = SharedString_Text(v->str);
            // Starting as true makes a string value without text count as having no real, since
            // the parser is not run then.
            bool failed = true;
            if (text) *out = VM_StringToReal(text, &failed, false);
            return !failed;
        }
        default: return false;
    }
}

void F_IsNaN(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const RValue* v = &args[0];
    switch (RValue_Kind(v)) {
        case RVK_UNDEFINED: case RVK_STRUCT: case RVK_ARRAY: return SetBool(result, true);
        case RVK_STRING: {
            // For a string the question is whether it parses as a number; the parsed value itself
            // is not looked at.
            const char* text = SharedString_Text(v->str);
            double d;
            return SetBool(result, !text || !VM_ParseReal(text, &d));
        }
        default: {
            double d;
            // Kinds without a real, such as pointers, answer false here, because QuietReal fails
            // before d is read.
            return SetBool(result, QuietReal(v, &d) && std::isnan(d));
        }
    }
}

void F_IsInfinity(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    double d;
    SetBool(result, QuietReal(&args[0], &d) && std::isinf(d));
}

void F_Typeof(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = g_undefinedRV;
    if (RValue_Kind(&args[0]) == RVK_UNSET) {
        VM_Error("typeof : argument is unset");
        return;
    }
    RValue_CreateString(result, RValue_KindName(&args[0]));
    result->flags = 0;
}

// A class name as scripts see it: without "wfl_Script_", "struct" for the
// anonymous struct classes.
const char* ScriptClassName(const char* name) {
    if (!name) return nullptr;
    // The prefix has to go first so that the second test sees the rest:
    // "wfl_Script____struct___12" becomes "___struct___12" and then "struct". Nothing is
    // allocated; the result points into name or at a literal.
    if (strncmp(name, "wfl_Script_", 11) == 0) name += 11;
    if (strncmp(name, "___struct___", 12) == 0) return "struct";
    return name;
}

// The word instanceof and is_instanceof use for the non-struct kinds.
const char* KindWord(int32_t kind) {
    // Plain structs give null here, as their word depends on a class name that the callers look up
    // themselves.
    switch (kind) {
        case OBJKIND_INSTANCE: return "instance";
        case OBJKIND_ACCESSOR: return "accessor";
        case OBJKIND_METHOD: return "function";
        case OBJKIND_WEAKREF: return "weakref";
        default: return nullptr;
    }
}

void F_Instanceof(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    if (argc != 1) {
        VM_Error("too many arguments to instanceof");
        return;
    }
    ScriptObject* obj = StructObject(&args[0]);
    if (!obj) return;
    const char* name = KindWord(obj->m_Kind);
    if (obj->m_Kind == OBJKIND_STRUCT) {
        // With a prototype its class name counts, not the object's own. Only a struct with neither
        // falls back to "global" or "<unknown>".
        name = ScriptClassName(obj->m_pPrototype ? obj->m_pPrototype->m_pClassName : obj->m_pClassName);
        if (!name) name = obj == g_GlobalObject ? "global" : "<unknown>";
    }
    // Object kinds without a word leave result undefined.
    if (name) {
        RValue_CreateString(result, name);
        result->flags = 0;
    }
}

// The name of the function a value names, or null.
const char* FunctionName(const RValue* v) {
    ScriptRecordView view;
    // A method is named by its script record only, so one that wraps a built-in gives null.
    if (ScriptMethod* method = MethodObject(v)) {
        bool byFunction;
        return ScriptOfMethod(method, &view, &byFunction) ? view.name : nullptr;
    }
    int64_t n;
    if (!FunctionNumber(v, &n)) return nullptr;
    auto number = static_cast<int32_t>(n);
    // Numbers are resolved in the same order as in F_Method: built-ins by the masked number,
    // nothing for the asset bit, then scripts. The two must agree, or is_instanceof would test
    // against another function than method would wrap.
    if (number != -1 && (number & kFunctionNumberMask) < Function_Count())
        return Function_Get(number & kFunctionNumberMask)->name;
    if (number & kFunctionBitAsset) return nullptr;
    return ScriptByNumber(number & kFunctionNumberMask, &view) ? view.name : nullptr;
}

bool SameName(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

void F_IsInstanceof(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    // False is stored up front, so every early return below already has its answer.
    SetBool(result, false);
    ScriptObject* obj = argc >= 2 ? StructObject(&args[0]) : nullptr;
    const char* function = obj ? FunctionName(&args[1]) : nullptr;
    if (!function) return;
    if (obj->m_Kind == OBJKIND_STRUCT) {
        // The cap of 65536 links ends the walk even if the prototype chain loops back on itself.
        int32_t links = 0;
        for (ScriptObject* p = obj->m_pPrototype; p && links < 1 << 16; p = p->m_pPrototype, ++links)
            if (SameName(p->m_pClassName, function)) return SetBool(result, true);
        return;
    }
    const char* name = KindWord(obj->m_Kind);
    // An instance is compared by the name of its object, not by the word "instance". Without the
    // room service the name is null, and SameName then gives false.
    if (obj->m_Kind == OBJKIND_INSTANCE)
        name = g_VarRoom.objectName ? g_VarRoom.objectName(static_cast<Instance*>(obj)->i_objectindex) : nullptr;
    SetBool(result, SameName(name, function));
}

// ---- weak references --------------------------------------------------------------------------------------------

void F_WeakRefCreate(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    if (argc != 1) {
        VM_Error("incorrect number of arguments to weak_ref_create");
        return;
    }
    ScriptObject* target = StructObject(&args[0]);
    if (!target) {
        VM_Error("invalid argument passed to weak_ref_create");
        return;
    }
    auto* weakRef = new WeakRef();
    weakRef->SetTarget(target);
    // The link is recorded on both sides: the weak reference holds its target, and the target is
    // told of the reference.
    ScriptObject_AddWeakRef(target, weakRef);
    SetStruct(result, weakRef);
}

WeakRef* WeakRefObject(const RValue* v) {
    ScriptObject* obj = StructObject(v);
    return obj && obj->m_Kind == OBJKIND_WEAKREF ? static_cast<WeakRef*>(obj) : nullptr;
}

void F_WeakRefAlive(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    if (argc != 1) {
        VM_Error("incorrect number of arguments to weak_ref_alive");
        return;
    }
    // There are three outcomes: true, false, and undefined for a value that is no weak reference.
    if (WeakRef* weakRef = WeakRefObject(&args[0])) SetBool(result, WeakRef_Target(weakRef) != nullptr);
}

void F_WeakRefAnyAlive(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = g_undefinedRV;
    if (argc < 1 || argc > 3) {
        VM_Error("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (RValue_Kind(&args[0]) != RVK_ARRAY) {
        VM_Error("first argument to weak_ref_any_alive is not an array");
        return;
    }
    SharedArray* array = args[0].array;
    // A missing element buffer is accepted only for an empty array, which then leaves undefined at
    // the range check.
    if (!array || (!array->elements && array->length > 0)) {
        VM_Error("array passed to weak_ref_any_alive is invalid");
        return;
    }
    int64_t length = array->length;
    int64_t index = argc > 1 ? Arg_ReadInt32(args, 1) : 0;
    int64_t n = argc > 2 ? Arg_ReadInt32(args, 2) : length;
    int64_t start = index > 0 ? index : 0;
    if (start >= length) return;
    // The part of the range before element 0 is taken off the count. Index -2 with count 5 starts
    // at 0 and checks 3 elements.
    if (index < 0) n -= -index;
    if (n > length - start) n = length - start;
    if (n <= 0) return;
    // The loop does not stop at the first live reference, because a later element that is no weak
    // reference still turns the whole answer into undefined.
    bool alive = false, allWeak = true;
    for (int64_t i = start; i < start + n; ++i) {
        WeakRef* weakRef = WeakRefObject(&array->elements[i]);
        if (!weakRef)
            allWeak = false;
        else if (WeakRef_Target(weakRef))
            alive = true;
    }
    if (allWeak) SetBool(result, alive);
}

// Handlers such as F_IsReal read args[0] without looking at argc, so they rely on the count given
// here. The entries with -1 accept several counts and test argc themselves.
const BuiltinFunction kTypeBuiltins[] = {
    {"is_bool", F_IsKind<RVK_BOOL>, 1},
    {"is_real", F_IsReal, 1},
    {"is_numeric", F_IsNumeric, 1},
    {"is_string", F_IsKind<RVK_STRING>, 1},
    {"is_array", F_IsKind<RVK_ARRAY>, 1},
    {"is_undefined", F_IsKind<RVK_UNDEFINED>, 1},
    {"is_int32", F_IsKind<RVK_INT32>, 1},
    {"is_int64", F_IsKind<RVK_INT64>, 1},
    {"is_ptr", F_IsKind<RVK_PTR>, 1},
    {"is_struct", F_IsStruct, 1},
    {"is_callable", F_IsCallable, 1},
    {"is_handle", F_IsKind<RVK_REF>, 1},
    {"method", F_Method, 2},
    {"method_get_index", F_MethodGetIndex, 1},
    {"method_get_self", F_MethodGetSelf, 1},
    {"method_call", F_MethodCall, -1},
    {"is_method", F_IsMethod, 1},
    {"is_nan", F_IsNaN, 1},
    {"is_infinity", F_IsInfinity, 1},
    {"typeof", F_Typeof, 1},
    {"instanceof", F_Instanceof, 1},
    {"is_instanceof", F_IsInstanceof, 2},
    {"weak_ref_create", F_WeakRefCreate, 1},
    {"weak_ref_alive", F_WeakRefAlive, 1},
    {"weak_ref_any_alive", F_WeakRefAnyAlive, -1},
};

}  // namespace

const BuiltinFunction* TypeBuiltins_Table(int32_t* count) {
    *count = int32_t(sizeof kTypeBuiltins / sizeof kTypeBuiltins[0]);
    return kTypeBuiltins;
}

void TypeBuiltins_InstallObjectModel() {
    // The current services are read, changed in one field and written back, so services already
    // lent by others are kept.
    ObjectModelServices services = ObjectModel_GetServices();
    services.methodPrototype = ScriptMethod_GetPrototype;
    ObjectModel_SetServices(services);
}

void TypeBuiltins_Register() {
    TypeBuiltins_InstallObjectModel();
    for (const BuiltinFunction& f : kTypeBuiltins) Function_Register(f.name, f.function, f.argCount);
}
