// The script value: one 16-byte record for every variable slot, argument,
// result, array element and struct member, with its kinds, typed references,
// copy and release rules, strict conversions, text form, hash and binary form.
#pragma once

#include <cstddef>
#include <cstdint>

struct SharedString;
struct SharedArray;
class ScriptObject;

// Low 24 bits of the kind word.
enum RValueKind : uint32_t {
    RVK_NUMBER = 0,
    RVK_STRING = 1,
    RVK_ARRAY = 2,
    RVK_PTR = 3,
    RVK_VEC3 = 4,
    RVK_UNDEFINED = 5,
    RVK_STRUCT = 6,  // "method" when the object is a method
    RVK_INT32 = 7,
    RVK_VEC4 = 8,
    RVK_VEC44 = 9,
    RVK_INT64 = 10,
    RVK_ACCESSOR = 11,
    RVK_NULL = 12,
    RVK_BOOL = 13,
    RVK_ITERATOR = 14,
    RVK_REF = 15,
    RVK_UNSET = 0xFFFFFF,  // all 24 bits set
};

constexpr uint32_t RVK_MASK = 0xFFFFFF;
// Bits (1 << kind) of the kinds that hold a reference: string, array, struct.
constexpr uint32_t RVK_REF_HOLDING_BITS = (1u << RVK_STRING) | (1u << RVK_ARRAY) | (1u << RVK_STRUCT);

// Flags word. Bits 0-2 belong to struct members; bit 3 to "ptr" values.
constexpr uint32_t RVF_ENUMERABLE = 0x1;
constexpr uint32_t RVF_CONFIGURABLE = 0x2;  // the member may be deleted
constexpr uint32_t RVF_WRITABLE = 0x4;
constexpr uint32_t RVF_OWNS_PTR = 0x8;      // a "ptr" value that owns its object
constexpr uint32_t RVF_MEMBER_DEFAULT = RVF_ENUMERABLE | RVF_CONFIGURABLE | RVF_WRITABLE;

struct RValue {
    union {
        double real;         // number, bool
        int64_t i64;         // int64, ref, raw payload bits
        int32_t i32;         // int32 (low half)
        void* ptr;           // ptr, accessor
        SharedString* str;   // string (may be null)
        SharedArray* array;  // array
        ScriptObject* obj;   // struct / method (may be null)
    };
    uint32_t flags;
    uint32_t kind;  // the kind word: RValueKind in the low 24 bits
};

static_assert(sizeof(RValue) == 16, "RValue is 16 bytes");
static_assert(offsetof(RValue, real) == 0 && offsetof(RValue, i64) == 0 && offsetof(RValue, ptr) == 0,
              "the payload comes first");
static_assert(offsetof(RValue, flags) == 8, "flags word at offset 8");
static_assert(offsetof(RValue, kind) == 12, "kind word at offset 12");

// The shared constant undefined value {payload 0, flags 0, kind 5}.
extern const RValue g_undefinedRV;

inline uint32_t RValue_Kind(const RValue* v) { return v->kind & RVK_MASK; }
inline bool RValue_KindHoldsRef(uint32_t kind) { return kind < 32 && ((1u << kind) & RVK_REF_HOLDING_BITS) != 0; }
inline bool RValue_HoldsRef(const RValue* v) { return RValue_KindHoldsRef(RValue_Kind(v)); }

// Small makers for values that hold no reference.
inline RValue RValue_MakeReal(double d) { RValue v; v.real = d; v.flags = 0; v.kind = RVK_NUMBER; return v; }
inline RValue RValue_MakeBool(bool b) { RValue v; v.real = b ? 1.0 : 0.0; v.flags = 0; v.kind = RVK_BOOL; return v; }
inline RValue RValue_MakeInt32(int32_t i) { RValue v; v.i64 = 0; v.i32 = i; v.flags = 0; v.kind = RVK_INT32; return v; }
inline RValue RValue_MakeInt64(int64_t i) { RValue v; v.i64 = i; v.flags = 0; v.kind = RVK_INT64; return v; }
inline RValue RValue_MakePtr(void* p) { RValue v; v.ptr = p; v.flags = 0; v.kind = RVK_PTR; return v; }
inline RValue RValue_MakeUndefined() { return g_undefinedRV; }

// ---- kind names ------------------------------------------------------------

// "number", "string", ... "ref"; "unknown" for any other kind number (unset included).
const char* RValueKind_Name(uint32_t kind);
// As above for a value; a struct whose object is a method (object kind 3) is "method".
const char* RValue_KindName(const RValue* v);

// ---- typed references (kind "ref") -----------------------------------------

enum RefTypeId : uint32_t {
    REFID_INSTANCE = 0x4000001,
    REFID_DS_LIST = 0x2000001,
    REFID_DS_MAP = 0x2000002,
    REFID_DS_GRID = 0x2000004,
    REFID_DS_QUEUE = 0x2000008,
    REFID_DS_STACK = 0x2000010,
    REFID_DS_PRIORITY = 0x2000020,
    REFID_OBJECT = 0x1000000,
    REFID_SPRITE = 0x1000001,
    REFID_SOUND = 0x1000002,
    REFID_ROOM = 0x1000003,
    REFID_BACKGROUND = 0x1000004,
    REFID_PATH = 0x1000005,
    REFID_SCRIPT = 0x1000006,
    REFID_FONT = 0x1000007,
    REFID_TIMELINE = 0x1000008,
    REFID_TILES = 0x1000009,
    REFID_SHADER = 0x100000A,
    REFID_SEQUENCE = 0x100000B,
    REFID_ANIMCURVE = 0x100000C,
    REFID_PARTICLE_SYSTEM_RESOURCE = 0x100000D,
    REFID_DBGREF = 0x4000002,
    REFID_PARTICLE_SYSTEM_INSTANCE = 0x4000004,
    REFID_PARTICLE_EMITTER = 0x4000008,
    REFID_PARTICLE_TYPE = 0x4000010,
    REFID_BUFFER = 0x8000001,
    REFID_VERTEX_BUFFER = 0x8000002,
    REFID_VERTEX_FORMAT = 0x8000003,
    REFID_SURFACE = 0x8000004,
    REFID_TIME_SOURCE = 0x8000005,
};

// Top byte of an id: the group it belongs to.
constexpr uint32_t REFGROUP_ASSET = 0x01000000;
constexpr uint32_t REFGROUP_DATA_STRUCTURE = 0x02000000;
constexpr uint32_t REFGROUP_RUNTIME_OBJECT = 0x04000000;
constexpr uint32_t REFGROUP_RESOURCE = 0x08000000;

struct RefType {
    const char* name;
    uint32_t id;
};
constexpr int REF_TYPE_COUNT = 30;
extern const RefType g_RefTypes[REF_TYPE_COUNT];

// Name of an id ("unknown" when no row has it).
const char* Ref_TypeName(uint32_t id);
// Id of an exact, case-sensitive name; 0xFFFFFFFF when no row has it.
uint32_t Ref_TypeIdFromName(const char* name);

inline int64_t Ref_MakePayload(uint32_t typeId, int32_t index) {
    return static_cast<int64_t>((static_cast<uint64_t>(typeId) << 32) | static_cast<uint32_t>(index));
}
inline uint32_t Ref_PayloadType(int64_t payload) { return static_cast<uint32_t>(static_cast<uint64_t>(payload) >> 32); }
inline int32_t Ref_PayloadIndex(int64_t payload) { return static_cast<int32_t>(static_cast<uint32_t>(payload)); }
inline RValue RValue_MakeRef(uint32_t typeId, int32_t index) {
    RValue v; v.i64 = Ref_MakePayload(typeId, index); v.flags = 0; v.kind = RVK_REF; return v;
}

// ---- copying and releasing -------------------------------------------------

// Base of the native objects that a "ptr" value may own (RVF_OWNS_PTR):
// releasing such a value deletes the object through this destructor.
class RValueOwnedObject {
public:
    virtual ~RValueOwnedObject() = default;
};

// Completes the copy of src's payload into dst, taking a reference for a
// string, array or struct (dst's kind and flags are written by the caller).
void RValue_CopyRef(RValue* dst, const RValue* src);
// Releases what a value holds; the kind word is left as it was.
void RValue_Free(RValue* v);
// Overwrites a slot: releases dst's old value, then copies src's kind, flags
// and payload (with a reference where src holds one).
void RValue_Assign(RValue* dst, const RValue* src);

// ---- strict conversions of native code --------------------------------------
// Errors go through VM_Error; when it returns, the result reached so far (0 /
// false) is returned.

double RValue_ToReal(const RValue* v);
int32_t RValue_ToInt32(const RValue* v);
int64_t RValue_ToInt64(const RValue* v);
bool RValue_ToBool(const RValue* v);
int64_t RValue_ToPtr(const RValue* v);
int64_t RValue_Hash(const RValue* v);

// Text parsers: true when at least one character was consumed.
bool VM_ParseReal(const char* text, double* out);
bool VM_ParseInt32(const char* text, int32_t* out);
bool VM_ParseInt64(const char* text, int64_t* out);
bool VM_ParseBool(const char* text, bool* out);

// Twins that set *failed instead of returning success and raise their error
// ("unable to convert string \"%s\" to ...") only when raiseError is true.
double VM_StringToReal(const char* text, bool* failed, bool raiseError);
bool VM_StringToBool(const char* text, bool* failed, bool raiseError);
int64_t VM_StringToInt64(const char* text, bool* failed, bool raiseError);

// ---- text form ---------------------------------------------------------------

// Appends the text form of v to a caller-owned growable buffer given as its
// write cursor, its start and its capacity (all three may change as it grows).
// The text is always zero-terminated.
void RValue_AppendText(char** cursor, char** buffer, int32_t* capacity, const RValue* v);

// A growable text {text, length, capacity}.
struct TextBuilder {
    char* text;
    int32_t length;
    int32_t capacity;
};
void TextBuilder_Free(TextBuilder* builder);

// The process-wide sorted set of containers being turned into text right now.
void VisitedSet_Add(const void* p);
void VisitedSet_Remove(const void* p);
bool VisitedSet_Contains(const void* p);

// ---- nesting -------------------------------------------------------------------

// Every walk that recurses through arrays and structs (text form, equality,
// serialisation, ds text) goes at most this deep; so do values read from
// outside (the binary form, data/value_serialise.h, and the ds text forms).
constexpr int VALUE_MAX_NESTING = 1024;

// One level of such a walk, counted per thread across all of them. Entering
// a level past the limit raises "<what>: values nested deeper than 1024
// levels" (VM_Error: thrown once the game is loaded) and leaves TooDeep() set,
// so a walk that is still running when the error only reports stops there.
class ValueNesting {
public:
    explicit ValueNesting(const char* what);
    ~ValueNesting();
    ValueNesting(const ValueNesting&) = delete;
    ValueNesting& operator=(const ValueNesting&) = delete;
    bool TooDeep() const { return m_tooDeep; }

private:
    bool m_tooDeep = false;
};
