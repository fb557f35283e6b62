/*
 * Reads, writes, defines, deletes and lists members of script objects, and calls methods and
 * accessors. Reads walk the prototype chain and ask each object through its nearest get hook;
 * writes first test permission, then end in a slot store, a setter call or the define hook.
 * Elements of "Array" and "Arguments" objects live in a separate holder object in slot 1, which
 * digit names address by index. Lookups inside the file pass borrowed values around, and a value
 * gets its own reference only when it is stored or handed to the caller. Calls answer with a
 * conversion status, which tells the caller to stop when a script exception is unwinding.
 */
#include "value/member_protocol.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/memory_manager.h"
#include "value/arg_readers.h"
#include "value/code_table.h"
#include "value/gc_barrier.h"
#include "value/language_builtins.h"
#include "value/language_services.h"
#include "value/runtime_error.h"
#include "value/script_method.h"
#include "value/script_object.h"
#include "value/shared_string.h"
#include "value/value_semantics.h"
#include "value/var_map.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"

namespace {

// Prototype chains are made by scripts; a walk gives up after this many
// links rather than loop forever on a chain that closes on itself.
constexpr int32_t kMaxChainLength = 1 << 16;
// Slot arrays grow on write up to this many slots (as arrays do).
constexpr int64_t kMaxSlotIndex = int64_t{1} << 26;
// A declared argument count never asks for more values than a call can pass.
constexpr int32_t kMaxDeclaredArguments = 0x1FFF;

// Unset means that no member is there, while undefined is a value a member can hold: a lookup goes
// on past the first and stops at the second.
bool IsSet(const RValue* v) { return RValue_Kind(v) != RVK_UNSET; }

bool HasClass(const ScriptObject* obj, const char* name) {
    return obj->m_pClassName && strcmp(obj->m_pClassName, name) == 0;
}

// The own cell of a variable id (slot i for objects with a slot array),
// never making one.
RValue* OwnCell(ScriptObject* obj, int32_t id) {
    // Callers pass the result of Variable_FindSlot straight in, so a negative id for an unknown
    // name must end here as "no cell".
    if (!obj || id < 0) return nullptr;
    // An object with a slot array is addressed by index alone; its member map is not consulted,
    // even for an id past the last slot.
    if (obj->m_pSlots) return static_cast<uint32_t>(id) < obj->m_SlotCount ? &obj->m_pSlots[id] : nullptr;
    return ScriptObject_FindOwnVar(obj, id);
}

// The element or argument holder of an "Array" or "Arguments" object (slot 1).
ScriptObject* Holder(ScriptObject* obj) {
    RValue* cell = OwnCell(obj, 1);
    return cell && RValue_Kind(cell) == RVK_STRUCT ? cell->obj : nullptr;
}

// A non-empty name of ASCII digits only, as an index (large values are held
// at a bound beyond every valid index).
bool DigitIndex(const char* name, int64_t* index) {
    if (!name || !*name) return false;
    int64_t value = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        // Clamping after each digit keeps the product far from overflow however long the name is.
        // "12" gives 1, then 12; "007" gives 7, the same slot as "7"; "-1" and "1.5" are rejected
        // above and stay ordinary names.
        value = std::min<int64_t>(value * 10 + (*p - '0'), int64_t{1} << 40);
    }
    *index = value;
    return true;
}

// Copies a value into a cell that holds one: the copy first (the value may
// live in the cell), then the old content released.
void StoreCopy(RValue* cell, const RValue* value, uint32_t flags) {
    RValue copy;
    ObjectModel_CopyValueRef(&copy, value);
    RValue_Free(cell);
    *cell = copy;
    // The cell takes the flags the caller chose, not those that came with the value.
    cell->flags = flags;
}

// The nearest object on the chain that has the hook decides, so a prototype's hook serves all
// objects below it that have none of their own.
template <typename Hook>
Hook FirstHook(ScriptObject* obj, Hook ScriptObject::*field) {
    int32_t links = 0;
    for (ScriptObject* o = obj; o && links < kMaxChainLength; o = o->m_pPrototype, ++links)
        if (o->*field) return o->*field;
    return nullptr;
}

int DefineThroughHook(ScriptObject* obj, const char* name, RValue* value, bool strict) {
    ObjectDefineHook hook = FirstHook(obj, &ScriptObject::m_DefineHook);
    return (hook ? hook : JS_Object_DefineOwnProperty)(obj, name, value, strict);
}

// The chain walk: each object from `start` up is asked through the first get
// hook at or above it; the first set answer ends the walk. Gives the object
// that answered, or null. One pass: the hook that serves an object is found
// once and serves every object below its owner.
ScriptObject* WalkChain(ScriptObject* start, RValue* out, const char* name) {
    *out = Value_MakeUnset();
    ObjectGetHook hook = nullptr;
    int32_t hookLink = -1;
    int32_t link = 0;
    for (ScriptObject* o = start; o && link < kMaxChainLength; o = o->m_pPrototype, ++link) {
        // hookLink is the link where the current hook was found. With a hook at link 2, links 0, 1
        // and 2 share one search, and link 3 starts the next.
        if (link > hookLink) {
            hook = nullptr;
            int32_t l = link;
            for (ScriptObject* p = o; p && l < kMaxChainLength; p = p->m_pPrototype, ++l) {
                if (p->m_GetHook) {
                    hook = p->m_GetHook;
                    break;
                }
            }
            if (!hook) return nullptr;  // nothing above can answer
            hookLink = l;
        }
        // The hook is asked about o, not about the object that owns the hook. The standard hook
        // copies the cell without taking a reference, so the answer must not be released and holds
        // only while that cell is unchanged.
        hook(o, out, name);
        if (IsSet(out)) return o;
    }
    return nullptr;
}

// The getter (slot 0) or setter (slot 1) of an accessor value: its target
// object, or null when the slot is unset or undefined.
ScriptObject* AccessorTarget(const RValue* accessor, int32_t slot) {
    // The value must already have passed JS_IsAccessorValue, because its obj is used without a
    // check.
    RValue* cell = OwnCell(accessor->obj, slot);
    if (!cell || !IsSet(cell) || RValue_Kind(cell) == RVK_UNDEFINED) return nullptr;
    return cell->obj;
}

// Reads "length" along the method's chain, so a prototype can supply it. A missing or non-numeric
// member counts as 0, a bool as 0 or 1, and 2.7 as 2.
int32_t DeclaredArgumentCount(ScriptObject* method) {
    static VariableIdCache lengthId{"length"};
    int32_t id = Variable_CachedId(&lengthId);
    RValue* cell = id >= 0 ? ScriptObject_FindVarOnChain(method, id) : nullptr;
    if (!cell || !(JS_IsNumericKind(RValue_Kind(cell)) || RValue_Kind(cell) == RVK_BOOL)) return 0;
    double d = JS_NumericValue(cell);
    // Written as a negation so that NaN, which fails every comparison, gives 0 as well; the upper
    // bound is tested before the cast, which could not hold a huge double.
    if (!(d > 0)) return 0;
    return d >= kMaxDeclaredArguments ? kMaxDeclaredArguments : static_cast<int32_t>(d);
}

// A native or script call reports a throw only through the unwinding flag, so it is read right
// after the call and turned into a status.
int StatusAfterCall() { return Exception_IsUnwinding() ? kConvertException : kConvertDone; }

// A temporary argument array from the memory manager: copies (with
// references) of the passed values, then undefined; released however the
// call ends.
class PaddedArguments {
public:
    PaddedArguments(const RValue* args, int32_t argc, int32_t count) : m_count(count) {
        m_values = static_cast<RValue*>(MEM_ALLOC(uint64_t(count) * sizeof(RValue)));
        for (int32_t i = 0; i < count; ++i) {
            if (i < argc) ObjectModel_CopyValueRef(&m_values[i], &args[i]);
            else m_values[i] = g_undefinedRV;
        }
    }
    ~PaddedArguments() {
        for (int32_t i = 0; i < m_count; ++i) RValue_Free(&m_values[i]);
        MEM_FREE(m_values);
    }
    PaddedArguments(const PaddedArguments&) = delete;
    PaddedArguments& operator=(const PaddedArguments&) = delete;
    RValue* data() { return m_values; }

private:
    RValue* m_values;
    int32_t m_count;
};

// How a script method is run: a method call pads its arguments to the
// declared count and keeps its locals when the code uses an arguments
// object; an accessor call does neither.
enum class ScriptCallKind { kMethod, kAccessor };

// Runs a method's script on the interpreter; kConvertFailed when there is no
// code or no interpreter to run it.
int RunScript(ScriptMethod* method, ScriptObject* self, ScriptObject* other, RValue* result, int32_t argc,
              RValue* args, ScriptCallKind kind) {
    // Without code or an interpreter the function leaves before anything is created, and the
    // result stays as the caller had it.
    const LanguageServices& services = Language_GetServices();
    CodeEntry* entry = services.scriptCode ? services.scriptCode(method->m_pScript) : nullptr;
    if (!entry || !services.execScript) return kConvertFailed;

    ScriptObject* locals = VM_CreateLocals(static_cast<uint32_t>(std::max(entry->localsCount, 0)));
    if (RValue_Kind(&method->m_Captured) == RVK_STRUCT && method->m_Captured.obj) {
        locals->m_pPrototype = method->m_Captured.obj;  // the enclosing scope
        // The locals now refer to the captured scope, so the collector is told of the new
        // reference at once.
        GC_WriteBarrier(locals, method->m_Captured.obj);
    }
    int32_t count = argc;
    RValue* callArgs = args;
    std::unique_ptr<PaddedArguments> padded;
    if (kind == ScriptCallKind::kMethod) {
        // One passed value and a declared count of 3 give three arguments: a copy and two
        // undefined. With 3 passed and 1 declared nothing is padded and all 3 go through. The
        // padded array lives until this function returns, after the script has finished with it.
        int32_t declared = DeclaredArgumentCount(method);
        if (declared > argc) {
            padded = std::make_unique<PaddedArguments>(args, argc, declared);
            callArgs = padded->data();
            count = declared;
        }
    }
    ScriptObject* arguments = nullptr;
    RValue argumentsValue;
    if (entry->flags & CODEFLAG_USES_ARGUMENTS) arguments = JS_NewArguments(&argumentsValue, method, count, callArgs, false);

    services.execScript(entry, self, other, result, locals, count, callArgs, arguments);

    // The locals are freed only when none of these flags is set. Code may still refer to them
    // after the call otherwise, so freeing them regardless would leave dangling references.
    uint32_t keep = kind == ScriptCallKind::kMethod ? CODEFLAG_LOCALS_SURVIVE | CODEFLAG_USES_ARGUMENTS
                                                    : CODEFLAG_LOCALS_SURVIVE;
    if (!(entry->flags & keep)) {
        locals->m_pPrototype = nullptr;  // the enclosing scope is not the locals' own to dispose of
        ScriptObject_Free(locals, false);
    }
    return StatusAfterCall();
}

// Reads (value null) or writes through an accessor's target on the object.
int CallAccessorTarget(ScriptObject* target, ScriptObject* obj, RValue* out, const RValue* value) {
    // A setter's return value lands in scratch and is dropped, which is why out may be null when a
    // value is being written. The argument is a separate copy, so the target cannot change the
    // caller's value.
    HeldValue scratch(g_undefinedRV);
    HeldValue argument(g_undefinedRV);
    if (value) ObjectModel_CopyValueRef(&argument.v, value);
    RValue* result = value ? &scratch.v : out;
    int32_t argc = value ? 1 : 0;
    int status = kConvertDone;

    // Targets are tried in order: a method with a script, a method with a native routine, then an
    // object that carries a C++ accessor pointer in a hidden member. If none fits, the status is
    // still done and out keeps what the caller put there, which is undefined for reads.
    auto* method = ScriptObject_IsMethod(target) ? static_cast<ScriptMethod*>(target) : nullptr;
    if (method && method->m_pScript) {
        GCContextScope holder(obj);
        return RunScript(method, obj, obj, result, argc, &argument.v, ScriptCallKind::kAccessor);
    }
    if (method && method->m_pNativeFunction) {
        GCContextScope holder(obj);
        method->m_pNativeFunction(result, obj, obj, argc, &argument.v);
        return StatusAfterCall();
    }
    static VariableIdCache builtinId{"[[Call_Cpp_Builtin]]"};
    int32_t id = Variable_CachedId(&builtinId);
    RValue* cell = OwnCell(target, id);
    if (cell && RValue_Kind(cell) == RVK_PTR && cell->ptr) {
        auto fn = reinterpret_cast<CppAccessorFn>(cell->ptr);
        // The same pointer serves both directions: on a read the routine receives out to fill, on
        // a write the value to take.
        fn(obj, 0, value ? &argument.v : out);
        status = StatusAfterCall();
    }
    return status;
}

}  // namespace

// ---- reading -------------------------------------------------------------------------------

void JS_Object_GetOwnProperty(ScriptObject* obj, RValue* out, const char* name) {
    // The answer is a plain copy of the cell without a reference, and the old content of out is
    // not released, so out must not own anything on entry.
    RValue* cell = OwnCell(obj, Variable_FindSlot(0, name));
    *out = cell ? *cell : Value_MakeUnset();
}

// Asks about this object only, though the hook may come from a prototype. With no hook on the
// chain the answer is unset.
void JS_Object_GetHook(ScriptObject* obj, RValue* out, const char* name) {
    ObjectGetHook hook = FirstHook(obj, &ScriptObject::m_GetHook);
    *out = Value_MakeUnset();
    if (hook) hook(obj, out, name);
}

// A member holding undefined counts as present, and so does an accessor, whose getter is not run.
bool JS_HasProperty(ScriptObject* obj, const char* name) {
    RValue answer;
    return WalkChain(obj, &answer, name) != nullptr;
}

// Gives an accessor itself rather than its getter's result, and leaves out unset for a missing
// name. The copy is taken before out is replaced, since out may hold the last reference to the
// answer.
void JS_GetProperty(ScriptObject* obj, RValue* out, const char* name) {
    RValue answer;
    WalkChain(obj, &answer, name);
    RValue copy;
    ObjectModel_CopyValueRef(&copy, &answer);
    JS_ReplaceValue(out, copy);
}

// Like JS_GetProperty, but an accessor is run. The getter gets obj, where the read began, not the
// prototype on which the accessor was found; an accessor without a getter reads as undefined.
int JS_GetPropertyValue(ScriptObject* obj, RValue* out, const char* name) {
    RValue answer;
    WalkChain(obj, &answer, name);
    if (!JS_IsAccessorValue(&answer)) {
        RValue copy;
        ObjectModel_CopyValueRef(&copy, &answer);
        JS_ReplaceValue(out, copy);
        return kConvertDone;
    }
    JS_ReplaceValue(out, g_undefinedRV);
    ScriptObject* getter = AccessorTarget(&answer, 0);
    return getter ? CallAccessorTarget(getter, obj, out, nullptr) : kConvertDone;
}

int JS_GetElement(const RValue* structValue, const RValue* key, RValue* out) {
    if (RValue_Kind(structValue) != RVK_STRUCT || !structValue->obj) return 0;
    ScriptObject* obj = structValue->obj;
    // Objects other than arrays are read by the key's text from their own cells only: neither
    // prototypes nor getters take part, and a missing member answers 0 with out untouched.
    if (!HasClass(obj, "Array")) {
        RValue text = Value_MakeUnset();
        if (JS_ToString(&text, key) != kConvertDone) {
            RValue_Free(&text);
            return 0;
        }
        const char* name = SharedString_Text(text.str);
        RValue* cell = OwnCell(obj, Variable_FindSlot(0, name ? name : ""));
        // The text is released only after the lookup, because name points into it.
        RValue_Free(&text);
        if (!cell || !IsSet(cell)) return 0;
        StoreCopy(out, cell, cell->flags);
        return 1;
    }
    ScriptObject* holder = Holder(obj);
    double index = -1;
    if (RValue_Kind(key) != RVK_UNDEFINED) {
        RValue number = g_undefinedRV;
        if (JS_ToNumber(&number, key, false) != kConvertDone) return 0;
        index = JS_NumericValue(&number);
    }
    // With 3 slots, key 1.9 reads slot 1, while 3, -0.5, NaN and an undefined key (index -1) give
    // undefined. The range is tested on the double, before the cast. The answer is 1 in all these
    // cases.
    RValue* cell = holder && index >= 0 && index < holder->m_SlotCount ? OwnCell(holder, static_cast<int32_t>(index)) : nullptr;
    if (cell) StoreCopy(out, cell, cell->flags);
    else JS_ReplaceValue(out, g_undefinedRV);
    return 1;
}

void JS_Arguments_GetHook(ScriptObject* obj, RValue* out, const char* name) {
    int64_t index;
    ScriptObject* holder = Holder(obj);
    // Digits within the holder read an argument; an index past its end falls through and is looked
    // up as a plain name, like "length".
    if (holder && DigitIndex(name, &index) && index < holder->m_SlotCount) {
        RValue* cell = OwnCell(holder, static_cast<int32_t>(index));
        *out = cell ? *cell : Value_MakeUnset();
        return;
    }
    JS_Object_GetOwnProperty(obj, out, name);
}

// ---- writing ---------------------------------------------------------------------------------

bool JS_Object_CanPut(ScriptObject* obj, const char* name, bool) {
    RValue own;
    JS_Object_GetHook(obj, &own, name);
    if (IsSet(&own)) {
        if (JS_IsAccessorValue(&own)) return AccessorTarget(&own, 1) != nullptr;
        return (own.flags & RVF_WRITABLE) != 0;
    }
    RValue inherited;
    if (WalkChain(obj->m_pPrototype, &inherited, name)) {
        if (RValue_Kind(&inherited) == RVK_UNDEFINED || JS_IsAccessorValue(&inherited)) return obj->IsExtensible();
        return (inherited.flags & RVF_WRITABLE) != 0;
    }
    return obj->IsExtensible();
}

int JS_Object_Put(ScriptObject* obj, const RValue* value, const char* name, bool strict) {
    if (!JS_Object_CanPut(obj, name, strict)) {
        if (strict) VM_ErrorText("NoMessage");
        return 0;
    }
    RValue own;
    JS_Object_GetHook(obj, &own, name);
    // v borrows the value's reference and exists to carry different flags; the standard store
    // takes a reference of its own.
    RValue v = *value;
    if (IsSet(&own) && !JS_IsAccessorValue(&own)) {
        // Overwriting keeps the member's flags, so an assignment cannot make a hidden member
        // enumerable or change what is writable.
        v.flags = own.flags;
        if (HasClass(obj, "Array")) JS_Array_Put(obj, &v, name);
        else if (HasClass(obj, "Arguments")) JS_Arguments_Put(obj, &v, name);
        else DefineThroughHook(obj, name, &v, strict);
        return 1;
    }
    RValue answer;
    // With no own plain value left, an accessor on obj or any prototype receives the write through
    // its setter, and no new member is made on obj.
    if (WalkChain(obj, &answer, name) && JS_IsAccessorValue(&answer)) {
        JS_CallAccessorSetter(obj, value, &answer);
        return 1;
    }
    v.flags = kMemberFlagsLiteral;
    DefineThroughHook(obj, name, &v, strict);
    return 1;
}

void JS_Array_Put(ScriptObject* obj, const RValue* value, const char* name) {
    int64_t index;
    ScriptObject* holder = Holder(obj);
    // The index is bounded before the cast to 32 bits. A larger one, such as "3000000000", is
    // defined as an ordinary named member instead.
    if (holder && DigitIndex(name, &index) && index <= INT32_MAX) {
        JS_Object_SetSlot(holder, static_cast<int32_t>(index), value);
        return;
    }
    RValue v = *value;
    DefineThroughHook(obj, name, &v, false);
}

void JS_Arguments_Put(ScriptObject* obj, const RValue* value, const char* name) {
    int64_t index;
    if (DigitIndex(name, &index)) {
        // The holder has a slot per argument; a write past them is ignored.
        ScriptObject* holder = Holder(obj);
        RValue* cell = holder && index < holder->m_SlotCount ? OwnCell(holder, static_cast<int32_t>(index)) : nullptr;
        if (cell) {
            GCContextScope context(holder);
            StoreCopy(cell, value, kMemberFlagsLiteral);
        }
        // A digit name ends here whether or not a slot took the value, so it never turns into a
        // named member.
        return;
    }
    RValue v = *value;
    DefineThroughHook(obj, name, &v, false);
}

// Returns 0 when the value was stored and 1 when the index is out of bounds or memory could not be
// had; in both failing cases the object is unchanged.
int JS_Object_SetSlot(ScriptObject* obj, int32_t index, const RValue* value) {
    if (index < 0 || index >= kMaxSlotIndex) return 1;
    GCContextScope context(obj);
    uint32_t i = static_cast<uint32_t>(index);
    uint32_t capacity = obj->m_pSlots ? obj->m_SlotCapacity : 0;
    uint32_t count = obj->m_pSlots ? obj->m_SlotCount : 0;
    if (i >= capacity) {
        // Growth by half keeps repeated appends cheap. With capacity 8, index 8 gives max(12, 9) =
        // 12 slots, and index 20 gives max(12, 21) = 21.
        uint32_t grown = std::max<uint32_t>(capacity + capacity / 2, i + 1);
        auto* slots = static_cast<RValue*>(MEM_REALLOC(obj->m_pSlots, uint64_t(grown) * sizeof(RValue)));
        if (!slots) return 1;
        for (uint32_t j = capacity; j < grown; ++j) slots[j] = Value_MakeUnset();
        // The interpreter's member caches take a map's stamp for an object
        // without a slot array: its map must not be taken for it from here on.
        if (!obj->m_pSlots && obj->m_pMembers) obj->m_pMembers->stamp = VarMap::NewStamp();
        obj->m_pSlots = slots;
        obj->m_SlotCapacity = grown;
    }
    if (i >= count) {
        // Slots skipped by the write become undefined, so that they read as existing elements.
        // With 3 slots in use, a write to index 5 fills 3, 4 and 5, sets the count to 6 and then
        // stores the value in 5.
        for (uint32_t j = count; j <= i; ++j)
            if (!IsSet(&obj->m_pSlots[j])) obj->m_pSlots[j] = g_undefinedRV;
        obj->m_SlotCount = i + 1;
    }
    StoreCopy(&obj->m_pSlots[i], value, kMemberFlagsHidden);
    return 0;
}

// Returns 1 when the definition holds, and 0 or, under strict, 2 when it is refused. A current
// value of undefined is treated like a missing member: it skips the flag rules but needs an
// extensible object.
int JS_Object_DefineOwnProperty(ScriptObject* obj, const char* name, RValue* value, bool strict) {
    GCContextScope context(obj);
    const int reject = strict ? 2 : 0;
    RValue current;
    JS_Object_GetHook(obj, &current, name);
    uint32_t flags = value->flags;
    uint32_t currentKind = RValue_Kind(&current);
    if (currentKind != RVK_UNSET && currentKind != RVK_UNDEFINED) {
        if (!IsSet(value)) return 1;
        if (JS_SameValue(value, &current) && flags == current.flags) return 1;
        bool configurable = (current.flags & RVF_CONFIGURABLE) != 0;
        // A member that is not configurable can become neither configurable nor newly enumerable;
        // otherwise its protection could be undone by defining it again.
        if (!configurable && ((flags & RVF_CONFIGURABLE) ||
                              ((flags & RVF_ENUMERABLE) && !(current.flags & RVF_ENUMERABLE))))
            return reject;
        bool wasAccessor = JS_IsAccessorValue(&current);
        bool isAccessor = JS_IsAccessorValue(value);
        if (wasAccessor != isAccessor) {
            if (!configurable) return reject;
            // On a switch between plain value and accessor, the low two flag bits survive only
            // where both the old and new flags have them. New flags 7 over old flags 5 give 4 | 1
            // = 5.
            flags = (flags & ~3u) | (flags & current.flags & 3u);
        } else if (wasAccessor) {
            VM_ErrorText("these are both accessors i guess??");
        } else if (!(current.flags & RVF_WRITABLE) && !configurable) {
            // A fixed member accepts only its present value, and only without the writable flag.
            if ((flags & RVF_WRITABLE) || !JS_SameValue(value, &current)) return reject;
        }
    } else if (!obj->IsExtensible()) {
        return reject;
    }
    // A name the variable tables do not know yet is registered, so that the
    // member exists afterwards.
    RValue* cell = ScriptObject_SlotCell(obj, Variable_FindOrAdd(0, name));
    if (cell) StoreCopy(cell, value, flags);
    return 1;
}

void JS_Object_DeleteHook(ScriptObject* obj, RValue* out, const char* name, bool strict) {
    *out = RValue_MakeBool(true);
    int64_t index;
    if ((HasClass(obj, "Array") || HasClass(obj, "Arguments")) && DigitIndex(name, &index)) {
        ScriptObject* holder = Holder(obj);
        RValue* cell = holder && index < holder->m_SlotCount ? OwnCell(holder, static_cast<int32_t>(index)) : nullptr;
        // An element is set to undefined rather than removed, so the count and the other indexes
        // stay as they were. An index outside the holder answers false.
        if (cell) JS_ReplaceValue(cell, g_undefinedRV);
        else *out = RValue_MakeBool(false);
        return;
    }
    RValue* cell = OwnCell(obj, Variable_FindSlot(0, name));
    // Deleting a name that is not there succeeds, so out stays true.
    if (!cell || !IsSet(cell)) return;
    if (cell->flags & RVF_CONFIGURABLE) {
        // Lookups take an unset cell for a missing member, so an inherited member of the same name
        // becomes visible again.
        JS_ReplaceValue(cell, Value_MakeUnset());
        return;
    }
    if (strict) VM_ErrorText("Trying to delete a non-configurable variable in a strict mode script.");
    *out = RValue_MakeBool(false);
}

// ---- accessors, instances and arguments ----------------------------------------------------------

bool JS_IsAccessorValue(const RValue* v) {
    return RValue_Kind(v) == RVK_STRUCT && v->obj && v->obj->m_Kind == OBJKIND_ACCESSOR;
}

// Returns 1 when the prototype in the method's slot 0 lies on the value's chain, 0 when it does
// not or the value is no struct, and 2 when the method has no struct there. The search starts at
// the value's prototype, so the prototype object is not an instance by itself.
int JS_Object_HasInstance(ScriptObject* method, const RValue* value) {
    if (RValue_Kind(value) != RVK_STRUCT || !value->obj) return 0;
    RValue* prototype = OwnCell(method, 0);
    if (!prototype || RValue_Kind(prototype) != RVK_STRUCT) return 2;
    int32_t links = 0;
    for (ScriptObject* o = value->obj->m_pPrototype; o && links < kMaxChainLength; o = o->m_pPrototype, ++links)
        if (o == prototype->obj) return 1;
    return 0;
}

int JS_GetAccessorValue(ScriptObject* obj, RValue* out, const RValue* accessor) {
    // out is replaced before the accessor is read, so the two must not be the same value.
    JS_ReplaceValue(out, g_undefinedRV);
    ScriptObject* getter = JS_IsAccessorValue(accessor) ? AccessorTarget(accessor, 0) : nullptr;
    return getter ? CallAccessorTarget(getter, obj, out, nullptr) : kConvertDone;
}

// A missing setter is not an error: the value is dropped and the status is done.
int JS_CallAccessorSetter(ScriptObject* obj, const RValue* value, const RValue* accessor) {
    ScriptObject* setter = JS_IsAccessorValue(accessor) ? AccessorTarget(accessor, 1) : nullptr;
    return setter ? CallAccessorTarget(setter, obj, nullptr, value) : kConvertDone;
}

ScriptObject* JS_NewArguments(RValue* out, ScriptObject* method, int32_t count, const RValue* values, bool noCallee) {
    *out = g_undefinedRV;
    count = std::max(count, 0);
    // JS_NewObject releases the old content of its result, so out is made undefined first;
    // RunScript passes one that was never initialised.
    ScriptObject* arguments = JS_NewObject(out);
    GCContextScope context(arguments);
    arguments->m_pClassName = "Arguments";
    arguments->m_GetHook = JS_Arguments_GetHook;
    ScriptObject_AddMemberInt(arguments, "length", count, kMemberFlagsHidden);

    // With a declared count of 3 and one value, the holder gets 3 slots while "length" stays 1.
    // Scripts can then write to the unfilled parameters, since JS_Arguments_Put does not grow the
    // holder.
    int32_t slots = std::max(method ? DeclaredArgumentCount(method) : 0, count);
    ScriptObject* holder = ScriptObject_Alloc(static_cast<uint32_t>(slots), kDefaultKindUndefined, OBJKIND_STRUCT, true);
    // The holder is plain storage reached by slot, so it carries no hooks of its own.
    holder->m_GetHook = nullptr;
    holder->m_DeleteHook = nullptr;
    holder->m_DefineHook = nullptr;
    for (int32_t i = 0; i < slots; ++i) holder->m_pSlots[i] = g_undefinedRV;
    RValue* holderCell = ScriptObject_SlotCell(arguments, 1);
    JS_ReplaceValue(holderCell, JS_StructValue(holder, kMemberFlagsHidden));
    GC_WriteBarrier(arguments, holder);
    {
        GCContextScope holding(holder);
        for (int32_t i = count - 1; i >= 0; --i) StoreCopy(&holder->m_pSlots[i], &values[i], kMemberFlagsLiteral);
    }
    if (!noCallee && method) {
        RValue callee = JS_StructValue(method, kMemberFlagsHidden);
        DefineThroughHook(arguments, "callee", &callee, false);
    }
    return arguments;
}

// ---- calling methods ---------------------------------------------------------------------------

int JS_CallMethod(ScriptObject* self, ScriptObject* other, RValue* result, ScriptObject* method, int32_t argc,
                  RValue* args) {
    if (!ScriptObject_IsMethod(method)) return kConvertFailed;
    auto* m = static_cast<ScriptMethod*>(method);
    // A bound method ignores the caller's self but still receives the caller's other.
    if (RValue_Kind(&m->m_BoundSelf) == RVK_STRUCT && m->m_BoundSelf.obj) self = m->m_BoundSelf.obj;
    if (m->m_pScript) return RunScript(m, self, other, result, argc, args, ScriptCallKind::kMethod);
    if (m->m_pNativeFunction) {
        GCContextScope context(self);
        BuiltinArgs read(args, argc, DeclaredArgumentCount(m));
        m->m_pNativeFunction(result, self, other, argc, read.Get());
        return StatusAfterCall();
    }
    if (m->m_pCompiledEntry) {
        // Compiled code takes pointers to the caller's values rather than copies, so what it
        // writes to an argument shows in args.
        std::vector<RValue*> pointers(static_cast<size_t>(std::max(argc, 0)));
        for (int32_t i = 0; i < argc; ++i) pointers[static_cast<size_t>(i)] = &args[i];
        reinterpret_cast<CompiledMethodFn>(m->m_pCompiledEntry)(self, other, result, argc, pointers.data());
        return StatusAfterCall();
    }
    return kConvertFailed;
}

// A value that is no method gives kConvertFailed, so callers can try a member without testing it
// first.
int JS_CallIfMethod(ScriptObject* self, ScriptObject* other, RValue* result, const RValue* value, int32_t argc,
                    RValue* args) {
    if (RValue_Kind(value) != RVK_STRUCT || !ScriptObject_IsMethod(value->obj)) return kConvertFailed;
    return JS_CallMethod(self, other, result, value->obj, argc, args);
}

int JS_CallValue(ScriptObject* obj, RValue* result, const RValue* value, int32_t argc, RValue* args) {
    return JS_CallIfMethod(obj, obj, result, value, argc, args);
}

// ---- listing ---------------------------------------------------------------------------------------

void JS_VisitPropertyValues(ScriptObject* obj, PropertyVisitor visit, void* context) {
    std::vector<int32_t> listed;
    int32_t links = 0;
    for (ScriptObject* o = obj; o && links < kMaxChainLength; o = o->m_pPrototype, ++links) {
        if (!o->m_pMembers) continue;
        o->m_pMembers->ForEach([&](int32_t id, RValue* cell) {
            // These are skipped before the id is noted, so an own method or unset cell does not
            // hide a plain inherited value of the same name.
            if (!cell || !IsSet(cell) || id == kStaticInitialisedId || ObjectModel_IsCallable(cell)) return;
            if (std::find(listed.begin(), listed.end(), id) != listed.end()) return;
            // The first object with an id wins: if obj and its prototype both hold "x", it is
            // visited once, with obj's value.
            listed.push_back(id);
            RValue value = g_undefinedRV;
            Variable_IndexArray(&value, cell, obj, kArrayIndexNone, false, false);
            visit(context, Variable_GetName(0, id), &value);
            // The value is released after each visit, so a visitor that keeps it needs its own
            // copy.
            RValue_Free(&value);
        });
    }
}

// Gives other files the same count that padding uses, always from 0 to 8191.
int32_t Method_DeclaredArgumentCount(ScriptObject* method) { return DeclaredArgumentCount(method); }
