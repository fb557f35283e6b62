/*
 * Implements the operations that scripts reach through hidden function names: struct and array
 * literals, construction with a constructor function, type tests, throwing, and access to self,
 * other and the global object. JS_RegisterBuiltins installs the object-model hooks first and then
 * registers the name table, so both are in place before a script runs. The registered functions
 * write their answer through result, and lean on the shared helpers below for making structs,
 * native functions and error objects. Two prototypes made on first use, a cache of static structs
 * and a serial counter are the state kept between calls. Scripts, names and call stacks come
 * through LanguageServices, whose entries are tested for null before use.
 */
#include "value/language_builtins.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/console.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/code_table.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/language_services.h"
#include "value/member_protocol.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_method.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/string_builder.h"
#include "value/value_semantics.h"
#include "value/var_map.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"

namespace {

// Function numbers from here up stand for scripts: 100007 is script index 7. Smaller numbers are
// not taken for scripts when a constructor is looked up.
constexpr int32_t kScriptFunctionBase = 100000;
// Skipped at the front of a script's name before the global object is searched, so
// "wfl_Script_Foo" is looked up as "Foo".
constexpr char kScriptPrefix[] = "wfl_Script_";
constexpr size_t kScriptPrefixLength = sizeof kScriptPrefix - 1;  // 11

// Null until first asked for; a non-null pointer is what makes later requests share the same
// object.
ScriptObject* s_objectPrototype = nullptr;
ScriptObject* s_structPrototype = nullptr;
// The next serial to hand out, starting at 0.
uint32_t s_objectSerial = 0;
// Static structs by script index, filled by Script_GetStaticStruct.
std::unordered_map<int32_t, ScriptObject*> s_staticStructs;


// What result held is released before the string is written over it, so result must be an
// initialised value.
void SetConstString(RValue* result, const char* text) {
    RValue_Free(result);
    RefString_CreateConst(result, text);
}

// Unset and undefined are different kinds: a value that is undefined counts as set here.
bool IsSet(const RValue* v) { return RValue_Kind(v) != RVK_UNSET; }

// Lets a missing argument and an unset one be handled alike. The fallback is a static, so the
// returned reference stays valid after the call. The index must not be negative, as just the upper
// end is checked.
const RValue& ArgOrUnset(int32_t argc, const RValue* args, int32_t i) {
    static const RValue kUnset = Value_MakeUnset();
    return i < argc ? args[i] : kUnset;
}

// The kind is tested before obj is read, and the cast happens once both tests pass, so null covers
// numbers, strings and plain structs alike.
ScriptMethod* MethodOf(const RValue& v) {
    return RValue_Kind(&v) == RVK_STRUCT && ScriptObject_IsMethod(v.obj) ? static_cast<ScriptMethod*>(v.obj) : nullptr;
}

// Covers these three hooks and no others: a method's construct and instance-test hooks are left as
// they are.
void ClearHooks(ScriptObject* obj) {
    obj->m_GetHook = nullptr;
    obj->m_DeleteHook = nullptr;
    obj->m_DefineHook = nullptr;
}

void SetStandardHooks(ScriptObject* obj) {
    obj->m_GetHook = JS_Object_GetOwnProperty;
    obj->m_DeleteHook = JS_Object_DeleteHook;
    obj->m_DefineHook = JS_Object_DefineOwnProperty;
}

// Keeps the pointer store and the collector's write barrier together, so that a prototype is not
// changed without the collector hearing of it. The prototype may be null, as
// JS_ThrowReferenceError passes one by way of JS_NewError.
void SetPrototype(ScriptObject* obj, ScriptObject* prototype) {
    obj->m_pPrototype = prototype;
    GC_WriteBarrier(obj, prototype);
}

// A shared prototype struct (object kind 29) without a prototype of its own,
// reading its members through the default get hook.
ScriptObject* NewSharedPrototype(const char* className) {
    RValue holder;
    ScriptObject* proto = RValue_NewStruct(&holder);
    proto->m_Kind = OBJKIND_PROTOTYPE;
    proto->m_pClassName = className;
    // Ends the prototype chain, so walks such as the one in JS_Object_ToString stop at this
    // struct.
    proto->m_pPrototype = nullptr;
    proto->m_Flags |= OBJFLAG_EXTENSIBLE;
    // The delete and define hooks stay null on a shared prototype; just the get hook is put back.
    ClearHooks(proto);
    proto->m_GetHook = JS_Object_GetOwnProperty;
    return proto;
}

// The native "toString" of structs.
void ObjectToStringBuiltin(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue*) {
    JS_Object_ToString(result, self);
}

// The construct hook of native functions made with the constructor flag.
void ConstructPlainObject(ScriptObject*, RValue* result, int32_t, RValue*) { JS_NewObject(result); }

// Calls a method with copies of the arguments (references taken), released
// afterwards however the call ends.
int CallWithCopies(ScriptObject* self, ScriptObject* other, RValue* result, ScriptObject* method, int32_t argc,
                   const RValue* args) {
    struct Copies {
        std::vector<RValue> values;
        ~Copies() {
            for (RValue& v : values) RValue_Free(&v);
        }
    } copies;
    // The vector gets its full size before the first copy, so its storage does not move while it
    // is filled and the destructor can release the whole of it. A count of zero or less gives no
    // copies.
    copies.values.resize(static_cast<size_t>(std::max(argc, 0)));
    for (int32_t i = 0; i < argc; ++i) ObjectModel_CopyValueRef(&copies.values[static_cast<size_t>(i)], &args[i]);
    return JS_CallMethod(self, other, result, method, argc, copies.values.data());
}

// A negative index or an absent service gives null, which ScriptName and ScriptCode accept, so the
// calls can be nested without a test in between.
CScript* ScriptOfIndex(int32_t scriptIndex) {
    const LanguageServices& services = Language_GetServices();
    return services.scriptGet && scriptIndex >= 0 ? services.scriptGet(scriptIndex) : nullptr;
}

const char* ScriptName(CScript* script) {
    const LanguageServices& services = Language_GetServices();
    return script && services.scriptName ? services.scriptName(script) : nullptr;
}

CodeEntry* ScriptCode(CScript* script) {
    const LanguageServices& services = Language_GetServices();
    return script && services.scriptCode ? services.scriptCode(script) : nullptr;
}

// ---- the hidden built-ins ---------------------------------------------------------------------

// "@@NewWFLObject@@"(constructor, arguments...): a struct built by a
// constructor function.
void F_JS_NewWFLObject(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    // The new struct goes into result before the constructor is looked up, so on the early error
    // returns below result holds an empty struct.
    ScriptObject* obj = JS_NewObject(result);
    const RValue& first = ArgOrUnset(argc, args, 0);
    // Declared at function level because constructor may point into it until the method has been
    // read.
    HeldValue made(g_undefinedRV);
    const RValue* constructor = &first;
    if (!IsSet(&first)) {
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    }
    // A value that is no struct is read as a function number. For 100007, script 7 gives a name,
    // and the global member of that name is tried as the constructor. A number below 100000
    // changes nothing here and fails the method test further down.
    if (RValue_Kind(&first) != RVK_STRUCT) {
        int32_t number = Arg_ReadInt32(args, 0);
        if (number >= kScriptFunctionBase) {
            CScript* script = ScriptOfIndex(number - kScriptFunctionBase);
            const char* name = ScriptName(script);
            if (name && strncmp(name, kScriptPrefix, kScriptPrefixLength) == 0) name += kScriptPrefixLength;
            RValue* global = g_GlobalObject && name ? ScriptObject_GetMemberByName(g_GlobalObject, name) : nullptr;
            if (global && IsSet(global) && RValue_Kind(global) != RVK_UNDEFINED) {
                constructor = global;
            } else if (const auto& services = Language_GetServices(); services.makeMethod) {
                // The global member is absent or still empty, so a method is made from the full
                // number, base included. If the member exists, the method is stored there and the
                // next construction finds it ready; otherwise it lives in made for this call.
                services.makeMethod(&made.v, self, other, number);
                if (global) {
                    GCContextScope holder(g_GlobalObject);
                    RValue_Assign(global, &made.v);
                    constructor = global;
                } else {
                    constructor = &made.v;
                }
            }
        }
    }
    // By now constructor points at the argument, the global member or made; one test covers the
    // three, including a number that could not be resolved.
    ScriptMethod* method = MethodOf(*constructor);
    if (!method) {
        VM_ErrorText("Trying to construct something that isn't a function");
        return;
    }
    if (!(method->m_Flags & OBJFLAG_CONSTRUCTOR)) VM_ErrorText("target function for 'new' must be a constructor");

    // Replaces the prototype JS_NewObject gave with the constructor's static struct. This comes
    // before the call so that the constructor's body can already reach static members through the
    // new struct.
    SetPrototype(obj, method->m_pStaticStruct);
    GCContextScope holder(obj);
    // The method is bound to the struct under construction before its body runs; a later
    // construction through the same method replaces this binding.
    RValue_Assign(&method->m_BoundSelf, result);
    GC_WriteBarrier(method, obj);
    // This is the script's full name, prefix included, since the skip above moved a different
    // pointer. The prototype is the constructor's static struct, so naming it affects what its
    // other structs share.
    if (const char* name = ScriptName(method->m_pScript)) {
        obj->m_pClassName = name;
        if (obj->m_pPrototype) obj->m_pPrototype->m_pClassName = name;
    }
    RValue discarded = g_undefinedRV;
    // The body runs with the new struct as self and the caller's self as other. The first argument
    // is the constructor and is left out: three arguments in args give the body two. Its return
    // value goes to discarded, so result keeps the struct.
    CallWithCopies(obj, self, &discarded, method, argc - 1, args + 1);
    RValue_Free(&discarded);
}

// "@@NewWFLArray@@"(elements...): an array literal, without an owner until stored.
void F_JS_NewWFLArray(RValue* result, ScriptObject* self, ScriptObject*, int32_t argc, RValue* args) {
    // The member initialiser saves the owner before the constructor body sets it to 0, and the
    // destructor puts it back on the early returns too.
    struct OwnerScope {
        int64_t saved = g_CurrentArrayOwner;
        OwnerScope() { g_CurrentArrayOwner = 0; }
        ~OwnerScope() { g_CurrentArrayOwner = saved; }
    } owner;
    GCContextScope holder(self);
    RValue array;
    SharedArray* a = Array_Create();
    array.array = a;
    array.flags = 0;
    array.kind = RVK_ARRAY;
    // The array is handed to result before it is filled, so an empty literal is finished at this
    // point.
    JS_ReplaceValue(result, array);
    if (argc <= 0) return;
    // The new array is sized once and its elements, all undefined and none
    // an accessor, take copies of the arguments with the array as their
    // holder: what storing them one at a time from the last does.
    if (!Array_GrowFor(a, argc - 1)) {
        // The array was asked to grow for its highest index, 2 for a three-element literal. On
        // refusal that index and the present length are recorded, and result keeps the array
        // without the arguments.
        g_ArrayIndexError = {1, argc - 1, 0, a->length, -1};
        return;
    }
    GCContextScope elementsHolder(a->object);
    for (int32_t i = 0; i < argc; ++i) ObjectModel_CopyValueRef(&a->elements[i], &args[i]);
}

void F_JS_This(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue*) {
    JS_ReplaceValue(result, JS_StructValue(self));
}

void F_JS_Other(RValue* result, ScriptObject*, ScriptObject* other, int32_t, RValue*) {
    JS_ReplaceValue(result, JS_StructValue(other));
}

void F_JS_Global(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    JS_ReplaceValue(result, JS_StructValue(g_GlobalObject));
}

void F_JS_Null(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    // Starting from the undefined value gives the other fields defined contents; just the kind is
    // changed.
    RValue null = g_undefinedRV;
    null.kind = RVK_NULL;
    JS_ReplaceValue(result, null);
}

// Wraps a null object pointer, where F_JS_Null makes a value of the null kind. F_JS_NewProperty
// and F_JS_Instanceof test a struct's pointer for this case.
void F_JS_NullObject(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    JS_ReplaceValue(result, JS_StructValue(nullptr));
}

// Without an argument the id is 0. A search that finds nothing gives null, which is wrapped like
// any other object pointer.
void F_JS_GetInstance(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    int32_t id = argc > 0 ? Arg_ReadInt32(args, 0) : 0;
    JS_ReplaceValue(result, JS_StructValue(Instance_FindFirst(self, other, id)));
}

// "$PRINT"(text): the text on the debug console.
void F_JS_Print(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    // The text is passed as an argument to "%s", so percent signs in it are printed as they are.
    if (argc > 0) g_DebugConsole->Output("%s", Arg_ReadString(args, 0));
}

// "$FAIL", "$ERROR", "ERROR", "testFailed"(text): a runtime error of the text.
void F_JS_Fail(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    JS_Error(argc > 0 ? Arg_ReadString(args, 0) : "");
}

// Null gives "object", as in JavaScript, and a missing argument gives "undefined". Kinds without a
// case, arrays among them, give "[[unknown]]".
void F_JS_Typeof(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    const RValue& v = ArgOrUnset(argc, args, 0);
    const char* name;
    switch (RValue_Kind(&v)) {
        case RVK_NUMBER: case RVK_INT32: case RVK_INT64: case RVK_REF: name = "number"; break;
        case RVK_STRING: name = "string"; break;
        case RVK_UNDEFINED: case RVK_UNSET: name = "undefined"; break;
        case RVK_STRUCT: name = ScriptObject_IsMethod(v.obj) ? "function" : "object"; break;
        case RVK_NULL: name = "object"; break;
        case RVK_BOOL: name = "boolean"; break;
        default: name = "[[unknown]]"; break;
    }
    SetConstString(result, name);
}

// "@@new@@"(constructor, arguments...): construction through the method's
// native construct hook.
void F_JS_New(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    const RValue& first = ArgOrUnset(argc, args, 0);
    // With no arguments first is unset as well, but that call skips this error and is reported by
    // the struct test below.
    if (argc > 0 && !IsSet(&first)) {
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    }
    if (RValue_Kind(&first) != RVK_STRUCT) {
        VM_ErrorText("Trying to construct something which isn't an object");
        return;
    }
    ScriptMethod* method = MethodOf(first);
    if (!method) {
        VM_ErrorText("Trying to construct something that isn't a function");
        return;
    }
    // Being a method is not enough: the native hook must be set, as JS_NewNativeFunction does when
    // its constructor flag is true.
    if (!method->m_Construct) {
        VM_ErrorText("Trying to construct something that does not have a constructor");
        return;
    }
    GCContextScope holder(method);
    method->m_Construct(method, result, argc - 1, args + 1);
}

// "@@delete@@"(value): the argument's value is released; the result is undefined.
void F_JS_Delete(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc > 0) {
        RValue_Free(&args[0]);
        // The slot is overwritten after the release so that whoever cleans up the arguments later
        // does not release the same value again.
        args[0] = g_undefinedRV;
    }
    JS_ReplaceValue(result, g_undefinedRV);
}

// "@@instanceof@@"(constructor, value).
void F_JS_Instanceof(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    const RValue& constructor = ArgOrUnset(argc, args, 0);
    const RValue& value = ArgOrUnset(argc, args, 1);
    // The value is tested before the constructor, so when both are missing the error names the
    // left-hand side.
    if (!IsSet(&value)) return JS_ThrowReferenceError("lhs of instanceof does not exist");
    if (!IsSet(&constructor)) return JS_ThrowReferenceError("rhs of instanceof does not exist");
    // False is stored before the remaining tests, so the later exits leave a proper boolean in
    // result; a null constructor object simply keeps it.
    JS_ReplaceValue(result, RValue_MakeBool(false));
    if (RValue_Kind(&constructor) != RVK_STRUCT)
        return VM_ErrorText("Trying to look for instances of something which isn't an object");
    if (!constructor.obj) return;
    ScriptMethod* method = MethodOf(constructor);
    if (!method) return VM_ErrorText("Trying to find instances of something which isn't a function (2)");
    if (!method->m_HasInstance) return VM_ErrorText("Trying to find instances of something which isn't a function (1)");
    // The hook answers 1 for yes and 2 when the value is no object; other answers leave the false
    // already stored.
    int answer = method->m_HasInstance(method, &value);
    if (answer == 2) return VM_ErrorText("Left-hand side of instanceof is not an object");
    if (answer == 1) JS_ReplaceValue(result, RValue_MakeBool(true));
}

// "@@NewObject@@"(name, value, name, value ...): a struct literal.
void F_JS_NewObject(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    ScriptObject* obj = JS_NewObject(result);
    GCContextScope holder(obj);
    // Two arguments make one member, so six arguments reserve room for three.
    if (argc >= 2) ScriptObject_ReserveMembers(obj, argc / 2);
    // The loop needs a full pair, so a name left over at the end without a value is ignored.
    for (int32_t i = 0; i + 1 < argc; i += 2) {
        // A literal's names are strings, mostly the code's constant records:
        // their ids are found by the record.
        const int32_t id = RValue_Kind(&args[i]) == RVK_STRING && args[i].str
                               ? Variable_FindOrAddRecord(args[i].str)
                               : Variable_FindOrAdd(0, Arg_ReadString(args, i));
        RValue* cell = ScriptObject_SlotCell(obj, id);
        if (!cell) continue;
        RValue copy;
        ObjectModel_CopyValueRef(&copy, &args[i + 1]);
        // A name given twice reaches the same cell, so the earlier value is released here and the
        // last one stays.
        RValue_Free(cell);
        *cell = copy;
        // Set after the assignment, which copies the flags of the argument's value along with the
        // rest.
        cell->flags = kMemberFlagsLiteral;
    }
}

// "@@NewProperty@@"(setter, getter): an accessor object.
void F_JS_NewProperty(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    ScriptObject* accessor = ScriptObject_Alloc(2, kDefaultKindUnset, OBJKIND_ACCESSOR, true);
    ClearHooks(accessor);
    accessor->m_pClassName = nullptr;
    const int32_t sources[2] = {1, 0};  // slot 0 the getter (second argument), slot 1 the setter
    for (int32_t slot = 0; slot < 2; ++slot) {
        const RValue& target = ArgOrUnset(argc, args, sources[slot]);
        // An argument that is missing or no object leaves its slot as it was allocated, so a
        // property may have just a getter or just a setter.
        if (RValue_Kind(&target) != RVK_STRUCT || !target.obj) continue;
        RValue& cell = accessor->m_pSlots[slot];
        cell.obj = target.obj;
        cell.flags = 0;
        // The slot holds the method's object under the accessor kind, not as an ordinary struct
        // value, and the barrier tells the collector of the new link.
        cell.kind = RVK_ACCESSOR;
        GC_WriteBarrier(accessor, target.obj);
    }
    JS_ReplaceValue(result, JS_StructValue(accessor));
}

// "@@CopyStatic@@"(script index): links a parent constructor's static struct
// above self's prototype.
void F_JS_CopyStatic(RValue*, ScriptObject* self, ScriptObject*, int32_t argc, RValue* args) {
    if (argc < 1) return;
    int32_t index = Arg_ReadInt32(args, 0);
    // Both forms are accepted: 100007 and 7 name the same script.
    if (index >= kScriptFunctionBase) index -= kScriptFunctionBase;
    CodeEntry* entry = ScriptCode(ScriptOfIndex(index));
    ScriptObject* parent = entry ? entry->staticStruct : nullptr;
    // The parent's static struct is read, not made, so nothing is linked if it does not exist yet.
    // Afterwards a lookup goes from self to its own static struct and then to the parent's; the
    // change reaches other structs that share that prototype.
    if (parent && self && self->m_pPrototype) SetPrototype(self->m_pPrototype, parent);
}

// "@@throw@@"(value).
void F_JS_Throw(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    JS_Throw(&ArgOrUnset(argc, args, 0));
}

// "@@finish_catch@@"(): the exception has been handled.
void F_JS_FinishCatch(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) { g_ExceptionPending = false; }

// STAND-IN: "@@try_hook@@", "@@try_unhook@@", "@@finish_finally@@" and
// "exception_unhandled_handler" work on the interpreter's call frames; the
// script-exception work replaces these entries (Function_Replace).
void F_JS_ExceptionFrameStandIn(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*) {}

// argCount is handed to registration. Entries that take a varying number of arguments, such as the
// literals, give 0, and their functions go by the argc they receive.
struct HiddenBuiltin {
    const char* name;
    BuiltinFn function;
    int32_t argCount;
};

const HiddenBuiltin kHiddenBuiltins[] = {
    {"@@NewWFLObject@@", F_JS_NewWFLObject, 0},
    {"@@NewWFLArray@@", F_JS_NewWFLArray, 0},
    {"@@This@@", F_JS_This, 0},
    {"@@Global@@", F_JS_Global, 0},
    {"@@try_hook@@", F_JS_ExceptionFrameStandIn, 2},
    {"@@try_unhook@@", F_JS_ExceptionFrameStandIn, 0},
    {"@@throw@@", F_JS_Throw, 1},
    {"@@finish_catch@@", F_JS_FinishCatch, 0},
    {"@@finish_finally@@", F_JS_ExceptionFrameStandIn, 0},
    {"$PRINT", F_JS_Print, 1},
    {"$FAIL", F_JS_Fail, 1},
    {"$ERROR", F_JS_Fail, 1},
    {"ERROR", F_JS_Fail, 1},
    {"testFailed", F_JS_Fail, 1},
    {"@@typeof@@", F_JS_Typeof, 1},
    {"@@new@@", F_JS_New, 1},
    {"@@delete@@", F_JS_Delete, 1},
    {"exception_unhandled_handler", F_JS_ExceptionFrameStandIn, 1},
    {"@@instanceof@@", F_JS_Instanceof, 2},
    {"@@Null@@", F_JS_Null, 0},
    {"@@NullObject@@", F_JS_NullObject, 0},
    {"@@Other@@", F_JS_Other, 0},
    {"@@GetInstance@@", F_JS_GetInstance, 1},
    {"@@GlobalScope@@", F_JS_Global, 0},
    {"@@NewObject@@", F_JS_NewObject, 0},
    {"@@NewProperty@@", F_JS_NewProperty, 0},
    {"@@CopyStatic@@", F_JS_CopyStatic, 1},
};

// Appends one member of JS_Object_ToString: name, " : " and its value.
void AppendMember(StringBuilder& text, bool& first, ScriptObject* obj, int32_t id, RValue* cell) {
    // first is shared with the caller's two walks, so the separator is right even when the struct
    // has no members of its own and the first text comes from a prototype.
    text.Append(first ? "" : ", ");
    first = false;
    text.Append(Variable_GetName(0, id));
    text.Append(" : ");
    if (RValue_Kind(cell) == RVK_UNDEFINED) {
        text.Append("undefined");
    } else if (RValue_Kind(cell) == RVK_STRUCT && cell->obj && VisitedSet_Contains(cell->obj)) {
        text.Append("\"Warning: recursive struct found\"");
    } else {
        HeldValue value(g_undefinedRV);
        // The cell is read with obj, the struct being printed, even when it was found on a
        // prototype, so an inherited property is evaluated for that struct.
        Variable_IndexArray(&value.v, cell, obj, kArrayIndexNone, false, false);
        text.AppendValue(value.v);
    }
}

// The second character is looked at just when the first is '@', so the read stays within the name.
bool HiddenName(int32_t id) {
    const char* name = Variable_GetName(0, id);
    return name[0] == '@' && name[1] == '@';
}

}  // namespace

// ---- registration ------------------------------------------------------------------------------

void JS_InstallObjectModel() {
    // Starts from a copy of the current services and changes six entries, so services installed by
    // others are kept.
    ObjectModelServices services = ObjectModel_GetServices();
    services.getOwnProperty = JS_Object_GetOwnProperty;
    services.deleteHook = JS_Object_DeleteHook;
    services.defineOwnProperty = JS_Object_DefineOwnProperty;
    services.objectPrototype = JS_InitObjectPrototypes;
    services.initPlainStruct = Struct_InitPlain;
    services.callValue = JS_CallValue;
    ObjectModel_SetServices(services);
}

void JS_RegisterBuiltins() {
    JS_InstallObjectModel();
    for (const HiddenBuiltin& b : kHiddenBuiltins) Function_Register(b.name, b.function, b.argCount);
}

void JS_ResetLanguageState() {
    // The cache is keyed by script index and would give old structs once an index means another
    // script. The shared prototypes are not reset here.
    s_staticStructs.clear();
    Exception_Reset();
}

// ---- shared prototypes and new structs -----------------------------------------------------------

ScriptObject* JS_InitObjectPrototypes() {
    if (s_objectPrototype) return s_objectPrototype;
    ScriptObject* proto = NewSharedPrototype("Object");
    // Stored before the toString method is built. This function is also the objectPrototype
    // service, so a call that comes back here during that work finds the pointer set and does not
    // start a second prototype.
    s_objectPrototype = proto;
    GC_ForgetOnFreeAll(&s_objectPrototype);

    RValue holder;
    // Built by hand: unlike the result of JS_NewNativeFunction, this method gets neither the
    // standard hooks nor the extensible flag here.
    auto* function = static_cast<ScriptMethod*>(RValue_NewMethod(&holder));
    function->m_pClassName = "Function";
    function->m_pNativeFunction = ObjectToStringBuiltin;
    function->m_HasInstance = JS_Object_HasInstance;
    ScriptObject_AddMemberInt(function, "length", 0, kMemberFlagsFixed);
    ScriptObject_AddMemberObject(proto, "toString", function, kMemberFlagsHidden);
    return proto;
}

ScriptObject* JS_StructPrototype() {
    if (s_structPrototype) return s_structPrototype;
    ScriptObject* proto = NewSharedPrototype("___struct___");
    // Set before members are added, so a nested request for the prototype returns this struct.
    s_structPrototype = proto;
    GC_ForgetOnFreeAll(&s_structPrototype);
    ScriptObject_AddMemberObject(proto, "toString", JS_NewNativeFunction(ObjectToStringBuiltin, 0, false),
                                 kMemberFlagsHidden);
    ObjectContainer_Add(proto);
    return proto;
}

// Differs from JS_NewObject in two ways: the struct gets the standard hooks, and its prototype is
// the struct prototype instead of the object one.
void Struct_InitPlain(ScriptObject* obj) {
    obj->m_Flags |= OBJFLAG_EXTENSIBLE;
    obj->m_pClassName = "Object";
    SetStandardHooks(obj);
    SetPrototype(obj, JS_StructPrototype());
}

ScriptObject* JS_NewObject(RValue* result) {
    // result must hold an initialised value, since it is released first; JS_NewError starts its
    // local from undefined for this reason. The returned pointer is the object that result now
    // holds.
    RValue_Free(result);
    ScriptObject* obj = RValue_NewStruct(result);  // extensible
    obj->m_pClassName = "Object";
    ClearHooks(obj);  // a recycled object may still carry another class's hooks
    SetPrototype(obj, JS_InitObjectPrototypes());
    return obj;
}

ScriptObject* JS_NewNativeFunction(BuiltinFn function, int32_t argc, bool constructor) {
    RValue holder;
    auto* method = static_cast<ScriptMethod*>(RValue_NewMethod(&holder));
    method->m_pClassName = "Function";
    method->m_Flags |= OBJFLAG_EXTENSIBLE;
    SetStandardHooks(method);
    method->m_pNativeFunction = function;
    method->m_HasInstance = JS_Object_HasInstance;
    if (constructor) method->m_Construct = ConstructPlainObject;
    // A static, so the cache for the name is shared by later calls. The count is stored as the
    // visible "length"; nothing here checks calls against it.
    static VariableIdCache length{"length"};
    ScriptObject_AddMemberInt(method, length, argc, kMemberFlagsFixed);
    return method;
}

// ---- text, errors and exceptions ---------------------------------------------------------------

void JS_Object_ToString(RValue* result, ScriptObject* obj) {
    StringBuilder text;
    // Frees the builder when the function is left, which is after RValue_SetString has read its
    // text.
    struct Release {
        StringBuilder* b;
        ~Release() { b->Free(); }
    } release{&text};
    text.Append("{ ");
    bool first = true;
    if (obj && obj->m_pMembers) {
        obj->m_pMembers->ForEach([&](int32_t id, RValue* cell) {
            // Skips unset cells, the marker of static initialisation and names that start with
            // "@@". A null or empty struct prints as the two braces with two spaces between them.
            if (!cell || !IsSet(cell) || id == kStaticInitialisedId || HiddenName(id)) return;
            AppendMember(text, first, obj, id, cell);
        });
    }
    // Prototypes add just their native properties; ordinary inherited members are not printed. The
    // limit of 65536 links ends the walk even if the chain loops.
    int32_t links = 0;
    for (ScriptObject* proto = obj ? obj->m_pPrototype : nullptr; proto && links < (1 << 16);
         proto = proto->m_pPrototype, ++links) {
        if (!proto->m_pMembers) continue;
        proto->m_pMembers->ForEach([&](int32_t id, RValue* cell) {
            if (!cell || !Value_IsNativeProperty(cell) || HiddenName(id)) return;
            AppendMember(text, first, obj, id, cell);
        });
    }
    text.Append(" }");
    RValue_SetString(result, text.text);
}

void JS_NewError(const char* name, ScriptObject* prototype, RValue* result, int32_t messageCount, RValue* message) {
    // The text is copied before JS_NewObject releases result, so the message may be a value that
    // result was keeping alive.
    std::string text = messageCount > 0 ? Arg_ReadString(message, 0) : "";
    ScriptObject* error = JS_NewObject(result);
    GCContextScope holder(error);
    // Replaces the object prototype; with null the error has no prototype. The specific name goes
    // into the "name" member, while the class name is "Error" for all of them.
    SetPrototype(error, prototype);
    error->m_pClassName = "Error";
    std::string callStack;
    if (const auto& services = Language_GetServices(); services.callStack) services.callStack(&callStack);
    ScriptObject_AddMemberString(error, "message", text.c_str(), kMemberFlagsLiteral);
    ScriptObject_AddMemberString(error, "name", name, kMemberFlagsLiteral);
    ScriptObject_AddMemberString(error, "callstack", callStack.c_str(), kMemberFlagsLiteral);

    // A second struct whose "constructor" member points back at the error, so the two refer to
    // each other.
    RValue protoValue = g_undefinedRV;
    ScriptObject* errorPrototype = JS_NewObject(&protoValue);
    ScriptObject_AddMemberObject(errorPrototype, "constructor", error, kMemberFlagsHidden);
    RValue* slot = ScriptObject_SlotCell(error, 0);
    if (slot) {
        // The slot's old value is released, then protoValue moves in by plain assignment. The slot
        // owns it from then on, which is why the local is not freed.
        RValue_Free(slot);
        *slot = protoValue;
        slot->flags = kMemberFlagsHidden;
        GC_WriteBarrier(error, errorPrototype);
    }
}

void JS_ThrowReferenceError(const char* message) {
    HeldValue text(g_undefinedRV);
    HeldValue error(g_undefinedRV);
    RValue_CreateString(&text.v, message);
    JS_NewError("ReferenceError", nullptr, &error.v, 1, &text.v);
    JS_Throw(&error.v);
}

void JS_Error(const char* message) { VM_ErrorText(message); }

// ---- lookups -------------------------------------------------------------------------------------

ScriptObject* Instance_FindFirst(ScriptObject* self, ScriptObject* other, int32_t id) {
    const LanguageServices& services = Language_GetServices();
    // An installed service replaces the whole lookup below, including the meaning of -1 and -2.
    if (services.findFirstInstance) return services.findFirstInstance(self, other, id);
    ScriptObject* candidate = id == -1 ? self : id == -2 ? other : InstanceMap_Find(id);
    // self and other can be plain structs, so the kind must be checked before the cast to
    // Instance.
    if (!candidate || candidate->m_Kind != OBJKIND_INSTANCE) return nullptr;
    auto* instance = static_cast<Instance*>(candidate);
    // Either flag hides the instance: flags of 0x12, visible and deactivated, masked with 0x3 give
    // 0x2, so the answer is null.
    return instance->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED) ? nullptr : instance;
}

ScriptObject* Script_GetStaticStruct(int32_t index) {
    // Unlike F_JS_CopyStatic, this takes just the form with the base added: 100012 means script
    // 12, while 12 gives null.
    if (index < kScriptFunctionBase) return nullptr;
    int32_t scriptIndex = index - kScriptFunctionBase;
    auto found = s_staticStructs.find(scriptIndex);
    if (found != s_staticStructs.end()) return found->second;
    ScriptObject* staticStruct = nullptr;
    const LanguageServices& services = Language_GetServices();
    if (CScript* script = ScriptOfIndex(scriptIndex)) {
        // When the service exists its answer is final, even null; the script's code entry is used
        // just in its absence.
        if (services.scriptStaticStruct) staticStruct = services.scriptStaticStruct(script);
        else if (CodeEntry* entry = ScriptCode(script)) staticStruct = CodeEntry_MethodPrototype(entry);
    } else {
        // No script has this index, so the code table is searched in order until a matching entry
        // yields a prototype.
        for (int32_t i = 0; i < CodeTable_Count() && !staticStruct; ++i) {
            CodeEntry* entry = CodeTable_Get(i);
            if (entry && entry->codeIndex == scriptIndex) staticStruct = CodeEntry_MethodPrototype(entry);
        }
    }
    // A failed lookup is not cached, so a later call tries again and can succeed once the script
    // or its code is there.
    if (staticStruct) s_staticStructs.emplace(scriptIndex, staticStruct);
    return staticStruct;
}

uint32_t ObjectSerial_Get() { return s_objectSerial; }
// Returns the value before the increment: the first call gives 0, and ObjectSerial_Get then gives
// 1. The count wraps to 0 after the largest 32-bit value.
uint32_t ObjectSerial_Next() { return s_objectSerial++; }

uint32_t IdArray_Hash(const IdArray& ids) {
    uint32_t h = 0;
    for (int32_t k = 0; k < ids.count; ++k) {
        uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(ids.ids[k]));
        // The shift depends on the position, so order matters, and it stays within 0 to 31, which
        // keeps both shifts defined. For ids 1, 2 the shifts are 7 and 8: 1 << 24 and 2 << 23 are
        // equal and cancel to 0, while 2, 1 gives 0x2800000.
        uint32_t s = static_cast<uint32_t>(k + 7) % 32;
        h ^= (x << (31 - s)) | (x >> s);
    }
    return h;
}

// Compares the full ids in order. Equal hashes do not prove equal arrays, since IdArray_Hash drops
// the upper 32 bits and ids 1, 2 hash to 0 like an empty array.
bool IdArray_Equal(const IdArray& a, const IdArray& b) {
    if (a.count != b.count) return false;
    for (int32_t k = 0; k < a.count; ++k)
        if (a.ids[k] != b.ids[k]) return false;
    return true;
}
