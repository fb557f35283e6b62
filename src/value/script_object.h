// The base of every object that scripts hold (structs, instances, methods,
// the collector objects of arrays, weak references and the script-visible
// structs of other subsystems): its record, its virtual operations, the
// per-kind pools that recycle freed objects, member access and the member
// setters that native code uses to build script-visible structs.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class WeakRef;
struct VarMap;
struct VariableIdCache;
struct GCDecrefList;

// The object kind field: one number space shared by all subsystems; 0..29
// are valid pool indices.
enum ScriptObjectKind : int32_t {
    OBJKIND_STRUCT = 0,
    OBJKIND_INSTANCE = 1,
    OBJKIND_ACCESSOR = 2,
    OBJKIND_METHOD = 3,
    OBJKIND_PROPERTY = 4,
    OBJKIND_ARRAY = 5,
    OBJKIND_WEAKREF = 6,
    OBJKIND_CONTAINER = 7,
    OBJKIND_PROTOTYPE = 29,
};
constexpr int32_t kObjectKindCount = 30;

// Flags word.
constexpr uint32_t OBJFLAG_EXTENSIBLE = 0x1;
constexpr uint32_t OBJFLAG_DISPOSE_RAN = 0x2;
constexpr uint32_t OBJFLAG_CONSTRUCTOR = 0x4;
constexpr uint32_t OBJFLAG_REMEMBERED = 0x10;
// OBJFLAG_IN_SET (0x1F00, a flag for each generation set) is in object_set.h.

// The kind word of a member cell made on demand: unset for most objects,
// undefined for call scopes.
constexpr uint32_t kDefaultKindUnset = RVK_UNSET;
constexpr uint32_t kDefaultKindUndefined = RVK_UNDEFINED;

// The member hooks of JS-style objects: get (object, out value, name),
// delete (object, out bool result, name, strict), define (object, name,
// value with flags, strict) -> 1 done, 0 rejected, 2 rejected in strict mode.
using ObjectGetHook = void (*)(ScriptObject* obj, RValue* out, const char* name);
using ObjectDeleteHook = void (*)(ScriptObject* obj, RValue* out, const char* name, bool strict);
using ObjectDefineHook = int (*)(ScriptObject* obj, const char* name, RValue* value, bool strict);

void ScriptObject_FreeContents(ScriptObject* obj, bool keep, GCDecrefList* list);

class ScriptObject {
public:
    ScriptObject(uint32_t slotCount, uint32_t defaultKind);
    // An object of a kind with no slots, registered with the collector.
    explicit ScriptObject(int32_t kind);
    // Releases every member and slot value and returns the cells; the
    // targets of weak references to the object are cleared.
    virtual ~ScriptObject();
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;

    // The virtual operations, in slot order after the destructors.
    // Cell for reading: own map, then the prototype chain, else a new own
    // cell; a native property's cell reads as its getter's value.
    virtual RValue* LookupVar(int32_t id);
    // Own cell, created when absent.
    virtual RValue* GetOwnVar(int32_t id);
    // Collector marking: true when newly marked.
    virtual bool Mark(uint32_t* bitmap, int32_t bitCount);
    virtual bool MarkThis(uint32_t* bitmap, int32_t bitCount);
    virtual bool TouchChildren(uint32_t* bitmap, int32_t bitCount);
    // Clears the weak references and frees the contents; objects of kinds
    // that are not pooled (0, 2, 4) also delete themselves here. Overrides
    // delete the object themselves and do not call this.
    virtual void Free(bool keep);
    // The collector thread's release: the contents with a decrement list.
    virtual void FreeDeferred(bool keep, GCDecrefList* list);
    virtual void ClearWeakRefs();
    // The "@@Dispose@@" member's cell when it holds a struct, else null.
    virtual RValue* GetDisposeMethod();
    // Tracing a piece at a time, for objects that may hold very many
    // references: what Mark would remember beyond the object's own record
    // sits at positions 0 .. TracePositions() - 1, and TracePiece remembers
    // (GC_RememberValue) what sits at [from, to); positions past the end hold
    // nothing. -1 (the default): Mark traces the object whole. A value that
    // moves between positions without the write barrier is announced first
    // (GC_BeforeMove).
    virtual int64_t TracePositions();
    virtual void TracePiece(int64_t from, int64_t to);

    void DeleteThis() { delete this; }
    bool IsExtensible() const { return (m_Flags & OBJFLAG_EXTENSIBLE) != 0; }

    // The first line (the record is 120 bytes, from a size class aligned to
    // its size): what marking and remembering read, and the member look-up.
    RValue* m_pSlots = nullptr;        // optional slot array indexed by variable slot
    VarMap* m_pMembers = nullptr;      // null until the first member is made
    ScriptObject* m_pPrototype = nullptr;
    uint32_t m_Flags = OBJFLAG_EXTENSIBLE;
    uint32_t m_MarkCycle = 0;
    int32_t m_Generation = 0;
    uint32_t m_CreationCycle = 0;
    int32_t m_TableSlot = -1;          // slot in the collector's object table
    int32_t m_Kind = OBJKIND_STRUCT;   // ScriptObjectKind
    uint32_t m_SlotCount = 0;
    uint32_t m_WeakRefCount = 0;
    // The second line: what allocation and release set.
    ScriptObject* m_pPoolNext = nullptr;  // the next free object of its kind's pool
    const char* m_pClassName = nullptr;  // not owned
    ObjectGetHook m_GetHook = nullptr;
    ObjectDeleteHook m_DeleteHook = nullptr;
    ObjectDefineHook m_DefineHook = nullptr;
    WeakRef** m_pWeakRefs = nullptr;   // every weak reference whose target this is
    uint32_t m_SlotCapacity = 0;
    uint32_t m_DefaultKind = kDefaultKindUnset;

protected:
    // Enters the object in the collector's table with the current generation.
    void RegisterWithCollector();
    // What the derived classes' Free and FreeDeferred end with.
    void FreeContentsAndDelete(bool keep, GCDecrefList* list) {
        ScriptObject_FreeContents(this, keep, list);
        delete this;
    }
};

// ---- allocation and release ---------------------------------------------------------

// A plain script object of a kind (kinds 0, 2 and 4 come from their pools),
// registered with the collector; withSlots gives it a slot array of n values.
ScriptObject* ScriptObject_Alloc(uint32_t slotCount, uint32_t defaultKind, int32_t kind, bool withSlots);
// Release on the main thread (a plain struct's callable "dispose" member is
// called first).
void ScriptObject_Free(ScriptObject* obj, bool keep);
// Calls a plain struct's (without a slot array) callable "dispose" member
// with the struct as self; nothing for other objects.
void ScriptObject_CallDisposeMember(ScriptObject* obj);
// While set (teardown frees every object at once) no dispose member runs.
void ScriptObject_SetFreeingEveryObject(bool on);
// Release on the collector thread: pooled kinds go to their pending pools.
void ScriptObject_FreeToPendingPool(ScriptObject* obj, bool keep, GCDecrefList* list);
void ScriptObject_FreeContents(ScriptObject* obj, bool keep, GCDecrefList* list);
// Deletes every pooled object of all kinds (game restart).
void ScriptObject_DeletePools();
// Idle work: deletes pooled objects, the pools in kind order and each from
// its head, for at most `budget` microseconds of the clock `now`, which is
// read every 8 objects of a pool. Returns what is left of the budget (0
// when it is spent, or was not positive).
int64_t ScriptObject_ShrinkPools(int64_t budget, int64_t (*now)());
// Objects waiting in the pools (the collector's pending lists not counted).
int64_t ScriptObject_PooledCount();
void ScriptObject_CallClearWeakRefs(ScriptObject* obj);
RValue* ScriptObject_CallGetDisposeMethod(ScriptObject* obj);

// The per-kind pools: free objects and the pending lists that the collector
// thread fills (spliced in by GC_ProcessDecrefList). The head, which every
// allocation reads, and the pending list, which the collector thread writes
// for every object it frees during a batch, lie on cache lines of their own.
struct ObjectPool {
    alignas(64) ScriptObject* head;
    alignas(64) ScriptObject* pendingHead;
    ScriptObject* pendingTail;
};
extern ObjectPool g_ObjectPools[kObjectKindCount];
// Set when an object goes to a pending list, cleared when they are spliced
// in: written and read under the same hand-over as the lists themselves.
extern bool g_ObjectPoolsPending;
inline bool ObjectKind_IsPooled(int32_t kind) {
    return kind == OBJKIND_STRUCT || kind == OBJKIND_ACCESSOR || kind == OBJKIND_PROPERTY;
}

// ---- member access ----------------------------------------------------------------------

RValue* ScriptObject_FindOwnVar(ScriptObject* obj, int32_t id);  // never creates
RValue* ScriptObject_FindOrAllocVar(ScriptObject* obj, int32_t id);
// Gives an object without slots or members a member map sized for the
// members it is about to be given.
void ScriptObject_ReserveMembers(ScriptObject* obj, int32_t members);
// The cell along the prototype chain (own map first), never creating one.
RValue* ScriptObject_FindVarOnChain(ScriptObject* obj, int32_t id);
// Null for a name that is not a known variable name.
RValue* ScriptObject_FindMemberByName(ScriptObject* obj, const char* name);
// As above, registering an unknown name first.
RValue* ScriptObject_GetMemberByName(ScriptObject* obj, const char* name);
bool ScriptObject_HasMember(ScriptObject* obj, const char* name);
bool ScriptObject_IsExtensible(const ScriptObject* obj);
// Removes an own member: its value is released, its cell returned and the id
// deleted from the map. False when the object has no such member.
bool ScriptObject_RemoveMember(ScriptObject* obj, int32_t id);
// Cell of slot i: the slot array's element when there is one, else the own
// cell for variable id i (made when absent).
RValue* ScriptObject_SlotCell(ScriptObject* obj, int32_t i);

// A member setter's name: a text, or a fixed name whose id is kept between
// calls (VariableIdCache, value/variable_names.h) for setters on hot paths.
struct MemberName {
    MemberName(const char* name) : text(name) {}  // NOLINT: a text converts
    MemberName(VariableIdCache& name);             // NOLINT: so does a kept name
    const char* text;
    VariableIdCache* cache = nullptr;
};

// Member setters for native code (nothing on a non-extensible object).
void ScriptObject_AddMemberObject(ScriptObject* obj, MemberName name, ScriptObject* value, uint32_t flags);
void ScriptObject_AddMemberBool(ScriptObject* obj, MemberName name, uint32_t value, uint32_t flags);
void ScriptObject_AddMemberInt(ScriptObject* obj, MemberName name, int32_t value, uint32_t flags);
void ScriptObject_AddMemberReal(ScriptObject* obj, MemberName name, double value, uint32_t flags);
void ScriptObject_AddMemberInt64(ScriptObject* obj, MemberName name, int64_t value, uint32_t flags);
void ScriptObject_AddMemberString(ScriptObject* obj, MemberName name, const char* value, uint32_t flags);
void ScriptObject_AddMemberPtr(ScriptObject* obj, MemberName name, void* value, uint32_t flags);
void ScriptObject_AddMemberValue(ScriptObject* obj, MemberName name, const RValue* value, uint32_t flags);
// Copies a value into an uninitialised one: kind, flags and payload, with a
// reference where it holds one (as RValue_CopyRef).
void ObjectModel_CopyValueRef(RValue* dst, const RValue* src);
// The unset value {payload 0, flags 0, kind unset}.
inline RValue Value_MakeUnset() {
    RValue v;
    v.i64 = 0;
    v.flags = 0;
    v.kind = RVK_UNSET;
    return v;
}

// Native getter and setter of a Property: (context, context, result, argument
// count, arguments). A getter gets [index]; a setter [value, index]; the index
// is an int64 value whose low 32 bits hold the index (0x80000000: none).
using PropertyFn = void (*)(ScriptObject* self, ScriptObject* other, RValue* result, int32_t argc, RValue** args);

// Makes member `name` a native Property (shared: context null, else the
// object). Works on non-extensible objects too.
void ScriptObject_AddNativeProperty(ScriptObject* obj, const char* name, bool shared, PropertyFn getter,
                                    PropertyFn setter, uint32_t flags);
void ScriptObject_AddWeakRef(ScriptObject* obj, WeakRef* weakRef);

struct NativeClassProperty {
    const char* name;
    PropertyFn getter;
    PropertyFn setter;
};
// Gives a native-backed struct class its shared prototype (made once into
// *prototypeVar, named prototypeName) whose members are the table's native
// properties.
void ScriptObject_SetupNativeClass(ScriptObject* obj, ScriptObject** prototypeVar, const char* className,
                                   const char* prototypeName, const NativeClassProperty* table, int32_t rows);

// ---- what the language layer lends the object model ---------------------------------

// Each may be left null; the object model then does without it.
struct ObjectModelServices {
    // The standard struct hooks (JS_Object_GetOwnProperty, JS_Object_DeleteHook,
    // JS_Object_DefineOwnProperty).
    ObjectGetHook getOwnProperty;
    ObjectDeleteHook deleteHook;
    ObjectDefineHook defineOwnProperty;
    ScriptObject* (*objectPrototype)();        // the shared "Object" prototype, made on first use
    ScriptObject* (*methodPrototype)();        // the shared "[[Method]]" prototype
    void (*initPlainStruct)(ScriptObject* obj);  // turns a fresh object into a plain struct
    // Calls a callable value with the object as self and other; gives the
    // conversion status (0 done, 1 not callable, 2 an exception is pending).
    int (*callValue)(ScriptObject* self, RValue* result, const RValue* callable, int32_t argc, RValue* args);
};
void ObjectModel_SetServices(const ObjectModelServices& services);
const ObjectModelServices& ObjectModel_GetServices();

// A plain struct: extensible, class name "Object", the standard hooks (and
// the plain-struct prototype when the language layer provides it).
void ObjectModel_InitPlainStruct(ScriptObject* obj);
// True when v is a struct value holding a method (the only callable kind).
bool ObjectModel_IsCallable(const RValue* v);
// Calls a callable value through the language layer; 1 when it cannot.
int ObjectModel_CallValue(ScriptObject* self, RValue* result, const RValue* callable, int32_t argc, RValue* args);

// The game's state flags read by GetDisposeMethod: the main loop is running,
// and the variable id of "@@Dispose@@" once the collector has resolved it.
extern bool g_GameRunning;
extern int32_t g_DisposeVariableId;

// Calls the struct's "toString" member on it when that member is callable;
// true with the call's result in *result, false (result untouched) otherwise.
bool Struct_CallToString(ScriptObject* obj, RValue* result);
// The language's ToNumber of a struct into *out (a number); gives the
// conversion status: 0 done, 1 failed, 2 an exception is pending.
int Struct_ToNumber(ScriptObject* obj, RValue* out);
