// Script values: kind names, typed references, copy and release, the strict
// conversions of native code with their text parsers, and the value hash.
#include "value/rvalue.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/hashes.h"
#include "core/support_utils.h"
#include "value/gc_barrier.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

// Constant-initialised, so that it holds undefined before any other static runs.
const RValue g_undefinedRV = {{0.0}, 0, RVK_UNDEFINED};

// ---- kind names ------------------------------------------------------------------

const char* RValueKind_Name(uint32_t kind) {
    // The index is the RValueKind number, so the order must match the enum: entry 5 is
    // "undefined", entry 15 is "ref". A new kind needs its name at the same position.
    static const char* const kNames[] = {
        "number", "string", "array", "ptr", "vec3", "undefined", "struct", "int32",
        "vec4", "vec44", "int64", "accessor", "null", "bool", "iterator", "ref",
    };
    // The bound keeps out kinds past the table, such as 16 or RVK_UNSET (0xFFFFFF), which would
    // otherwise index far beyond it.
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "unknown";
}

// Methods share RVK_STRUCT with plain structs, so only the object itself tells them apart. A
// struct value with a null object keeps the name "struct".
const char* RValue_KindName(const RValue* v) {
    uint32_t kind = RValue_Kind(v);
    if (kind == RVK_STRUCT && v->obj && v->obj->m_Kind == OBJKIND_METHOD) return "method";
    return RValueKind_Name(kind);
}

// ---- typed references ------------------------------------------------------------

const RefType g_RefTypes[REF_TYPE_COUNT] = {
    {"instance", REFID_INSTANCE},
    {"ds_list", REFID_DS_LIST},
    {"ds_map", REFID_DS_MAP},
    {"ds_grid", REFID_DS_GRID},
    {"ds_queue", REFID_DS_QUEUE},
    {"ds_stack", REFID_DS_STACK},
    {"ds_priority", REFID_DS_PRIORITY},
    {"object", REFID_OBJECT},
    {"sprite", REFID_SPRITE},
    {"sound", REFID_SOUND},
    {"room", REFID_ROOM},
    {"background", REFID_BACKGROUND},
    {"path", REFID_PATH},
    {"script", REFID_SCRIPT},
    {"font", REFID_FONT},
    {"timeline", REFID_TIMELINE},
    {"tiles", REFID_TILES},
    {"shader", REFID_SHADER},
    {"sequence", REFID_SEQUENCE},
    {"animcurve", REFID_ANIMCURVE},
    {"particle system resource", REFID_PARTICLE_SYSTEM_RESOURCE},
    {"dbgref", REFID_DBGREF},
    {"particle system instance", REFID_PARTICLE_SYSTEM_INSTANCE},
    {"particle emitter", REFID_PARTICLE_EMITTER},
    {"particle type", REFID_PARTICLE_TYPE},
    {"buffer", REFID_BUFFER},
    {"vertex buffer", REFID_VERTEX_BUFFER},
    {"vertex format", REFID_VERTEX_FORMAT},
    {"surface", REFID_SURFACE},
    {"time source", REFID_TIME_SOURCE},
};

const char* Ref_TypeName(uint32_t id) {
    // A linear scan of the 30 rows. Ids are sparse group bits plus a number, so they cannot serve
    // as an index.
    for (const RefType& row : g_RefTypes)
        if (row.id == id) return row.name;
    return "unknown";
}

uint32_t Ref_TypeIdFromName(const char* name) {
    // strcmp must not be given null, so a null name gets the same answer as an unknown one.
    if (!name) return 0xFFFFFFFFu;
    for (const RefType& row : g_RefTypes)
        if (strcmp(row.name, name) == 0) return row.id;
    return 0xFFFFFFFFu;
}

// ---- copying and releasing ----------------------------------------------------------

void RValue_CopyRef(RValue* dst, const RValue* src) {
    // Only string, array and struct payloads are written here. For the other kinds dst is left
    // untouched, so the caller must already have copied the payload, as RValue_Assign does by
    // copying the whole record first.
    switch (RValue_Kind(src)) {
        case RVK_STRING:
            dst->str = src->str;
            if (src->str) SharedString_AddRef(src->str);
            break;
        case RVK_ARRAY: {
            SharedArray* a = src->array;
            dst->array = a;
            if (!a) break;
            // The reference count is kept only in copy-on-write mode, and RValue_Free tests the
            // same flag; the two must agree or the count drifts. An array without an owner (0) is
            // claimed by the current one.
            if (g_ArrayCopyOnWrite) {
                ++a->refCount;
                if (a->owner == 0) a->owner = g_CurrentArrayOwner;
            }
            // The barrier runs in both modes, since it tells the collector about the new reference
            // whether or not the count is in use.
            GC_WriteBarrier(GC_TopContext(), a->object);
            break;
        }
        // Structs have no count here: the write barrier is all a copy needs, and RValue_Free
        // accordingly does nothing for them.
        case RVK_STRUCT:
            dst->obj = src->obj;
            if (src->obj) GC_WriteBarrier(GC_TopContext(), src->obj);
            break;
        default:
            break;
    }
}

// Undoes what RValue_CopyRef took. A string's pointer is cleared, so releasing it again is
// harmless. Array and owned "ptr" payloads stay in place, so such a value must be released once
// and then overwritten.
void RValue_Free(RValue* v) {
    switch (RValue_Kind(v)) {
        case RVK_STRING:
            if (v->str) {
                SharedString_Release(v->str);
                v->str = nullptr;
            }
            break;
        case RVK_ARRAY:
            // Only the count goes down; the array is not deleted here, even when the count reaches
            // 0.
            if (g_ArrayCopyOnWrite && v->array) {
                --v->array->refCount;
                if (v->array->owner == 0) v->array->owner = g_CurrentArrayOwner;
            }
            break;
        case RVK_PTR:
            // Without RVF_OWNS_PTR the pointer is merely borrowed and is left alone. The cast
            // requires that an owned object was stored as an RValueOwnedObject pointer, because a
            // void pointer carries no type to adjust it by.
            if ((v->flags & RVF_OWNS_PTR) && v->ptr) delete static_cast<RValueOwnedObject*>(v->ptr);
            break;
        default:
            break;
    }
}

void RValue_Assign(RValue* dst, const RValue* src) {
    // Assigning a slot to itself changes nothing, so the reference traffic is skipped.
    if (dst == src) return;
    // Take the new reference before dropping the old one: src may live inside
    // what dst releases.
    RValue copy = *src;  // one 16-byte move (field by field, the store below stalls)
    // The reference goes into the local copy, which is then moved into dst as it is; the local has
    // no destructor, so that one reference belongs to dst afterwards.
    if (RValue_HoldsRef(src)) RValue_CopyRef(&copy, src);
    if (RValue_HoldsRef(dst)) RValue_Free(dst);
    *dst = copy;
}

// ---- text parsers ------------------------------------------------------------------

static bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// strtoll of text in a base: true when it consumed at least one character.
static bool ParseInteger(const char* text, int base, int64_t* out) {
    char* end;
    *out = strtoll(text, &end, base);
    // strtoll leaves end at text when it finds no digits, and stores 0. Trailing characters are
    // accepted: "12abc" gives 12 and true. Values out of range are clamped to the int64 limits.
    return end != text;
}

static bool ParseDouble(const char* text, double* out) {
    char* end;
    *out = strtod(text, &end);
    return end != text;
}

// A number, or "ref " and a number.
static bool ParseDoubleOrRef(const char* text, double* out) {
    if (ParseDouble(text, out)) return true;
    // Skips the four characters of "ref ", so "ref 5" gives 5, while "ref x" fails with 0 in *out.
    return StartsWith(text, "ref ") && ParseDouble(text + 4, out);
}

bool VM_ParseReal(const char* text, double* out) {
    *out = 0.0;
    // Binary has to be caught first: strtod would stop after the 0 of "0b101" and report success
    // with 0, where this gives 5. Hexadecimal needs no case of its own, because strtod reads
    // "0x1F" as 31.
    if (StartsWith(text, "0b")) {
        int64_t i;
        bool ok = ParseInteger(text + 2, 2, &i);
        *out = static_cast<double>(i);
        return ok;
    }
    return ParseDoubleOrRef(text, out);
}

// The prefix is cut off and picks the base: "0x1F" gives 31, "0b101" gives 5. A bare "0x" leaves
// nothing to read and fails. Unlike the real parser, this one does not accept "ref ".
bool VM_ParseInt64(const char* text, int64_t* out) {
    if (StartsWith(text, "0x")) return ParseInteger(text + 2, 16, out);
    if (StartsWith(text, "0b")) return ParseInteger(text + 2, 2, out);
    return ParseInteger(text, 10, out);
}

bool VM_ParseInt32(const char* text, int32_t* out) {
    int64_t i;
    // Parses at full width and then keeps the low 32 bits, so "4294967295" gives -1 instead of an
    // error.
    bool ok = VM_ParseInt64(text, &i);
    *out = static_cast<int32_t>(static_cast<uint64_t>(i));
    return ok;
}

// Numbers are tried before words. A number is true above 0.5, so "0.5" is false and "1" is true.
// The words "true" and "false" match in any case but must be the whole text.
bool VM_ParseBool(const char* text, bool* out) {
    *out = false;
    double d;
    bool ok;
    if (StartsWith(text, "0b")) {
        int64_t i;
        ok = ParseInteger(text + 2, 2, &i);
        d = static_cast<double>(i);
    } else {
        ok = ParseDoubleOrRef(text, &d);
    }
    if (ok) {
        *out = d > 0.5;
        return true;
    }
    if (strcasecmp(text, "true") == 0) {
        *out = true;
        return true;
    }
    // *out is already false here, so only success is left to decide: "false" parses, while a text
    // such as "yes" does not.
    return strcasecmp(text, "false") == 0;
}

// text must not be null, since the parser reads it at once. *failed is set before any error is
// raised, and 0 is returned if VM_Error comes back.
double VM_StringToReal(const char* text, bool* failed, bool raiseError) {
    double d;
    *failed = !VM_ParseReal(text, &d);
    if (*failed && raiseError) VM_Error("unable to convert string \"%s\" to float", text);
    return *failed ? 0.0 : d;
}

bool VM_StringToBool(const char* text, bool* failed, bool raiseError) {
    bool b;
    *failed = !VM_ParseBool(text, &b);
    if (*failed && raiseError) VM_Error("unable to convert string \"%s\" to bool", text);
    return *failed ? false : b;
}

int64_t VM_StringToInt64(const char* text, bool* failed, bool raiseError) {
    int64_t i;
    *failed = !VM_ParseInt64(text, &i);
    if (*failed && raiseError) VM_Error("unable to convert string \"%s\" to int64", text);
    return *failed ? 0 : i;
}

// ---- strict conversions ------------------------------------------------------------

static int64_t TruncateToInt64(double d) {
    // Casting NaN or an out-of-range double to an integer is undefined in C++, so these cases are
    // settled before the cast.
    if (std::isnan(d)) return 0;
    // The limit is 2^63, because INT64_MAX itself has no exact double. Anything from there up is
    // clamped.
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

static const char* StringText(const RValue* v) { return v->str ? v->str->text : nullptr; }

// A string's text parsed by one of the parsers: T{} for a string without
// text, T{} and the error "unable to convert string ... to <target>" when the
// text does not parse.
template <typename T>
static T ParsedString(const RValue* v, bool (*parse)(const char*, T*), const char* target) {
    // A null string or null text yields zero or false without an error; an empty but present text
    // goes to the parser and fails there.
    const char* text = StringText(v);
    if (!text) return T{};
    T result;
    if (parse(text, &result)) return result;
    VM_Error("unable to convert string \"%s\" to %s", text, target);
    // Reached when VM_Error returns instead of throwing, so a defined result is still needed. The
    // conversions below return 0 or false after their errors for the same reason.
    return T{};
}

// A struct converted by the language's ToNumber, then by the conversion
// itself; T{} when ToNumber failed.
template <typename T>
static T ViaNumber(const RValue* v, T (*convert)(const RValue*)) {
    // Starts at 0, so a struct value with a null object skips ToNumber and converts as the number
    // 0.
    RValue number = RValue_MakeReal(0.0);
    if (v->obj && Struct_ToNumber(v->obj, &number) != 0) return T{};
    return convert(&number);
}

double RValue_ToReal(const RValue* v) {
    uint32_t kind = RValue_Kind(v);
    switch (kind) {
        case RVK_NUMBER:
        case RVK_BOOL:
            return v->real;
        case RVK_STRING:
            return ParsedString(v, VM_ParseReal, "number");
        case RVK_STRUCT:
            return ViaNumber(v, RValue_ToReal);
        case RVK_INT32:
        case RVK_REF:
            // For a ref the low half of the payload is the index; the type id in the high half is
            // dropped.
            return v->i32;
        case RVK_INT64:
            // Doubles hold integers exactly only up to 2^53, so 9007199254740993 comes out as
            // 9007199254740992.
            return static_cast<double>(v->i64);
        case RVK_UNSET:
            VM_Error("REAL argument is unset");
            return 0.0;
        default:  // array, ptr, undefined, the vector kinds, accessor, null, iterator, unknown
            VM_Error("REAL argument incorrect type %s", RValueKind_Name(kind));
            return 0.0;
    }
}

int32_t RValue_ToInt32(const RValue* v) {
    uint32_t kind = RValue_Kind(v);
    switch (kind) {
        case RVK_NUMBER:
        case RVK_BOOL:
            return Math_TruncateToInt32(v->real);
        case RVK_STRING:
            return ParsedString(v, VM_ParseInt32, "integer");
        case RVK_ARRAY:
            VM_Error("I32 argument is array");
            return 0;
        case RVK_UNDEFINED:
            VM_Error("I32 argument is undefined");
            return 0;
        case RVK_STRUCT:
            return ViaNumber(v, RValue_ToInt32);
        case RVK_PTR:
        case RVK_INT32:
        case RVK_INT64:
        case RVK_REF:
            // Takes the low 32 bits as they are: an int64 of 4294967297 gives 1, with no error or
            // clamping.
            return v->i32;
        case RVK_UNSET:
            VM_Error("I32 argument is unset");
            return 0;
        default:
            VM_Error("I32 argument incorrect type %d", static_cast<int>(kind));
            return 0;
    }
}

int64_t RValue_ToInt64(const RValue* v) {
    uint32_t kind = RValue_Kind(v);
    switch (kind) {
        case RVK_NUMBER:
        case RVK_BOOL:
            return TruncateToInt64(v->real);
        case RVK_STRING:
            return ParsedString(v, VM_ParseInt64, "int64");
        case RVK_ARRAY:
            VM_Error("INT64 argument is array");
            return 0;
        case RVK_UNDEFINED:
            VM_Error("I64 argument is undefined");
            return 0;
        case RVK_STRUCT:
            return ViaNumber(v, RValue_ToInt64);
        case RVK_PTR:
        case RVK_INT64:
            return v->i64;
        case RVK_INT32:
        case RVK_REF:
            // The signed low half is widened, so an int32 of -1 stays -1, and a ref yields its
            // index rather than the whole payload.
            return v->i32;
        case RVK_UNSET:
            VM_Error("I64 argument is unset");
            return 0;
        default:
            VM_Error("I64 argument incorrect type %d", static_cast<int>(kind));
            return 0;
    }
}

bool RValue_ToBool(const RValue* v) {
    uint32_t kind = RValue_Kind(v);
    switch (kind) {
        case RVK_NUMBER:
        case RVK_BOOL:
            // The same threshold as in VM_ParseBool: 0.5, negative numbers and NaN are all false.
            return v->real > 0.5;
        case RVK_STRING:
            return ParsedString(v, VM_ParseBool, "bool");
        case RVK_ARRAY:
            VM_Error("bool argument is array");
            return false;
        case RVK_UNDEFINED:
            // Undefined counts as false without an error here, unlike in the numeric conversions.
            return false;
        case RVK_PTR:
        case RVK_STRUCT:
            // Only the pointer is tested. A struct is true whenever it has an object, and ToNumber
            // is not consulted.
            return v->ptr != nullptr;
        case RVK_INT32:
        case RVK_REF:
            // For a ref this tests the index alone, so index 0 and negative indexes are false.
            return v->i32 > 0;
        case RVK_INT64:
            return v->i64 > 0;
        case RVK_UNSET:
            VM_Error("bool argument is unset");
            return false;
        default:
            VM_Error("bool argument incorrect type %d", static_cast<int>(kind));
            return false;
    }
}

int64_t RValue_ToPtr(const RValue* v) {
    uint32_t kind = RValue_Kind(v);
    switch (kind) {
        case RVK_NUMBER:
        case RVK_BOOL:
            return TruncateToInt64(v->real);
        case RVK_STRING: {
            const char* text = StringText(v);
            // Read as hexadecimal with or without "0x", so "10" gives 16. No error is raised for
            // text without digits; it gives 0.
            return text ? strtoll(text, nullptr, 16) : 0;
        }
        case RVK_ARRAY:
        case RVK_PTR:
        case RVK_STRUCT:
        case RVK_INT64:
            // Returns the raw payload bits, which for arrays and structs are the address of the
            // object. No reference is taken.
            return v->i64;
        case RVK_UNDEFINED:
            VM_Error("PTR argument is undefined");
            return 0;
        case RVK_INT32:
        case RVK_REF:
            return v->i32;
        case RVK_UNSET:
            VM_Error("PTR argument is unset");
            return 0;
        default:
            VM_Error("PTR argument incorrect type %d", static_cast<int>(kind));
            return 0;
    }
}

// Strings hash by their text, so separate strings with equal text agree. Most other kinds hash by
// their payload bits, so the number 1 and the int32 1 get different hashes although they are
// numerically equal.
int64_t RValue_Hash(const RValue* v) {
    switch (RValue_Kind(v)) {
        case RVK_STRING: {
            const char* text = StringText(v);
            return text ? static_cast<int64_t>(CRC32_String(text)) : 0;
        }
        case RVK_UNDEFINED:
            return 1;
        case RVK_INT32:
            // Uses only the low half, so whatever stands in the upper payload bits of an int32
            // cannot change its hash.
            return v->i32;
        case RVK_UNSET:
            VM_Error("HASH argument is unset");
            return v->i64;
        default:
            return v->i64;
    }
}

// ---- nesting ---------------------------------------------------------------------

namespace {
// Shared by all the walks on a thread, so a walk started inside another one continues its count
// instead of starting from 0.
thread_local int t_valueNesting = 0;
}  // namespace

ValueNesting::ValueNesting(const char* what) {
    // With the limit at 1024, the 1024th level enters with the count at 1023, and the next one is
    // refused.
    if (t_valueNesting >= VALUE_MAX_NESTING) {
        // Set before VM_Error, which may return. The count has not been raised yet, so it also
        // stays right when VM_Error throws: the destructor does not run for an object whose
        // constructor threw.
        m_tooDeep = true;
        VM_Error("%s: values nested deeper than %d levels", what, VALUE_MAX_NESTING);
        return;
    }
    ++t_valueNesting;
}

ValueNesting::~ValueNesting() {
    // A refused level never raised the count, so it must not lower it either.
    if (!m_tooDeep) --t_valueNesting;
}
