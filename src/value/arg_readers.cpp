/*
 * Converts script values into the native types that built-ins work with. The public functions pick
 * the value at a position; the numeric ones hand it to private readers, which turn a numeric
 * string or a struct into a number and read that again. A value of a wrong kind goes to VM_Error,
 * and a fixed result follows if that returns. The bounded and validated ref readers first call
 * Arg_ReadRef and then test the index it gives. BuiltinArgs supplies the array behind these reads:
 * it pads a short call with undefined values and copies the call's own values back on destruction,
 * so it has to outlive the built-in's run.
 */
#include "value/arg_readers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/support_utils.h"
#include "value/builtin_registry.h"
#include "value/language_services.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/string_builder.h"
#include "value/value_semantics.h"

namespace {

// Function numbers from here on name scripts (100000 + script index).
constexpr int32_t kScriptFunctionBase = 100000;

const char* Running() { return Function_CurrentName(g_CurrentBuiltin); }

// "<built-in> argument <n> incorrect type (<kind>) <what was expected>".
[[gnu::cold, gnu::noinline]] void TypeError(const RValue& arg, int32_t position, const char* expected) {
    // Positions count from 0 in the code and from 1 in this message, so position 0 is reported as
    // argument 1.
    VM_Error("%s argument %d incorrect type (%s) %s", Running(), position + 1, RValue_KindName(&arg), expected);
}

// ---- conversions of doubles: truncation toward zero, saturating, NaN gives 0

int64_t ToInt64(double d) {
    if (std::isnan(d)) return 0;
    // The bound is 2^63, the first double too large for int64; casting it or anything beyond would
    // be undefined behaviour. The lower bound is strict because -2^63 itself fits.
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

uint32_t ToUInt32(double d) {
    // Negative values end as 0 here; ReadUInt32 takes them down another path before calling this.
    if (std::isnan(d) || d <= 0.0) return 0;
    if (d >= 4294967296.0) return UINT32_MAX;
    return static_cast<uint32_t>(d);
}

// Keeps the low 32 bits and drops the rest: 4294967301 gives 5.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// ---- numeric strings and structs

const char* StringText(const RValue& v) { return SharedString_Text(v.str); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A string that the numeric readers take: it begins with an ASCII digit (or,
// for the float reader, "-" and a digit).
bool IsNumericString(const RValue& v, bool allowMinus) {
    // Only the start is looked at, so "12abc" passes while " 5", "+5" and ".5" do not. The second
    // character is read only after a "-", so the test never runs past the terminator of an empty
    // text.
    const char* t = StringText(v);
    if (!t) return false;
    return IsDigit(t[0]) || (allowMinus && t[0] == '-' && IsDigit(t[1]));
}

// ToNumber of a numeric string or a struct, for the readers to read again.
RValue ToNumberForReader(const RValue& v, bool int64Result) {
    // Begins as NaN, so a conversion that writes nothing still leaves a number, which the integer
    // readers turn into 0.
    RValue number = RValue_MakeReal(std::nan(""));
    JS_ToNumber(&number, &v, int64Result);
    return number;
}

// ---- the readers, over one value

double ReadReal(const RValue& v, int32_t position, const char* expected, bool allowMinus) {
    // Strings and structs are converted and read a second time; this ends because the conversion
    // is expected to give a number kind. A string that is not numeric leaves the switch and
    // reaches the error.
    switch (RValue_Kind(&v)) {
        case RVK_NUMBER: case RVK_BOOL: return v.real;
        case RVK_INT32: case RVK_REF: return v.i32;
        // A double holds integers exactly only up to 2^53; larger values are rounded here.
        case RVK_INT64: return static_cast<double>(v.i64);
        case RVK_STRING:
            if (!IsNumericString(v, allowMinus)) break;
            [[fallthrough]];
        case RVK_STRUCT: return ReadReal(ToNumberForReader(v, false), position, expected, allowMinus);
        default: break;
    }
    TypeError(v, position, expected);
    return 0.0;
}

// The caller chooses the result after an error, and the second read passes it on: Arg_ReadInt32
// wants 0, Arg_ReadRef wants -1.
int32_t ReadInt32(const RValue& v, int32_t position, int32_t afterError) {
    switch (RValue_Kind(&v)) {
        // Saturates at 64 bits, then wraps to 32: 4294967301.0 gives 5, and 1e30 becomes
        // INT64_MAX, whose low half is -1.
        case RVK_NUMBER: case RVK_BOOL: return Low32(ToInt64(v.real));
        case RVK_INT32: case RVK_INT64: case RVK_REF: return Low32(v.i64);
        case RVK_STRING:
            if (!IsNumericString(v, false)) break;
            [[fallthrough]];
        case RVK_STRUCT: return ReadInt32(ToNumberForReader(v, false), position, afterError);
        default: break;
    }
    TypeError(v, position, "expecting a Number (QBGI32)");
    return afterError;
}

uint32_t ReadUInt32(const RValue& v, int32_t position) {
    switch (RValue_Kind(&v)) {
        case RVK_NUMBER: case RVK_BOOL:
            // Negative numbers wrap by way of int32, so -1.0 gives 4294967295. Positive ones
            // saturate instead: 5e9 gives 4294967295 too.
            return v.real < 0.0 ? static_cast<uint32_t>(Math_TruncateToInt32(v.real)) : ToUInt32(v.real);
        // Integer kinds wrap where doubles saturate: the int64 4294967301 gives 5.
        case RVK_INT32: case RVK_INT64: case RVK_REF: return static_cast<uint32_t>(Low32(v.i64));
        case RVK_STRING:
            if (!IsNumericString(v, false)) break;
            [[fallthrough]];
        case RVK_STRUCT: return ReadUInt32(ToNumberForReader(v, false), position);
        default: break;
    }
    TypeError(v, position, "expecting a Number (QBGU32)");
    return 0;
}

int64_t ReadInt64(const RValue& v, int32_t position) {
    switch (RValue_Kind(&v)) {
        case RVK_NUMBER: case RVK_BOOL: return ToInt64(v.real);
        // Read through the 32-bit field so that the sign extends; the upper half of the value must
        // not leak into the result.
        case RVK_INT32: case RVK_REF: return v.i32;
        case RVK_INT64: return v.i64;
        case RVK_STRING:
            if (!IsNumericString(v, false)) break;
            [[fallthrough]];
        // Asks the conversion for an int64 result, unlike the other readers, because a double
        // could not carry large integers exactly.
        case RVK_STRUCT: return ReadInt64(ToNumberForReader(v, true), position);
        default: break;
    }
    TypeError(v, position, "expecting a Number");
    return 0;
}

}  // namespace

double Arg_ReadReal(const RValue* args, int32_t position) {
    return ReadReal(args[position], position, "expecting a Number (QBGR)", false);
}

float Arg_ReadFloat(const RValue* args, int32_t position) {
    // The one reader that takes a minus sign in a string: "-5" is read here but raises the type
    // error in Arg_ReadReal.
    return static_cast<float>(ReadReal(args[position], position, "expecting a Number (QBGF)", true));
}

int32_t Arg_ReadInt32(const RValue* args, int32_t position) { return ReadInt32(args[position], position, 0); }

uint32_t Arg_ReadUInt32(const RValue* args, int32_t position) { return ReadUInt32(args[position], position); }

int64_t Arg_ReadInt64(const RValue* args, int32_t position) { return ReadInt64(args[position], position); }

bool Arg_ReadBool(const RValue* args, int32_t position) {
    const RValue& v = args[position];
    // Numbers are true above 0.5 and integers above 0, so -1 is false in both forms, while a bool
    // is true for anything but zero. Strings and arrays are refused, even numeric strings.
    switch (RValue_Kind(&v)) {
        case RVK_NUMBER: return v.real > 0.5;
        case RVK_BOOL: return v.real != 0.0;
        case RVK_PTR: case RVK_STRUCT: return v.ptr != nullptr;
        case RVK_UNDEFINED: return false;
        case RVK_INT32: case RVK_REF: return v.i32 > 0;
        case RVK_INT64: return v.i64 > 0;
        default: break;
    }
    TypeError(v, position, "expecting a Boolean (QBGB)");
    return false;
}

int64_t Arg_ReadPtrOrNumber(const RValue* args, int32_t position) {
    const RValue& v = args[position];
    // Narrower than the number readers: bools, strings and structs are refused. The -1 given after
    // an error can also be a genuine value.
    switch (RValue_Kind(&v)) {
        case RVK_NUMBER: return ToInt64(v.real);
        case RVK_PTR: case RVK_INT64: return v.i64;
        case RVK_INT32: case RVK_REF: return v.i32;
        default: break;
    }
    TypeError(v, position, "expecting a Number or Pointer");
    return -1;
}

void* Arg_ReadPtr(const RValue* args, int32_t position) {
    const RValue& v = args[position];
    if (RValue_Kind(&v) == RVK_PTR) return v.ptr;
    TypeError(v, position, "expecting a Pointer");
    return nullptr;
}

const char* Arg_ReadString(const RValue* args, int32_t position) {
    const RValue& v = args[position];
    switch (RValue_Kind(&v)) {
        case RVK_STRING: {
            const char* text = StringText(v);
            // A string value without text reads as empty, so callers never get null.
            return text ? text : "";
        }
        case RVK_NUMBER: case RVK_ARRAY: case RVK_PTR: case RVK_UNDEFINED: case RVK_STRUCT:
        case RVK_INT32: case RVK_INT64: case RVK_BOOL: case RVK_REF: {
            // The text form belongs to a local object that ends with this block, so it is copied,
            // terminator included, into nursery memory that outlives the return.
            ValueText form(v, 64);
            size_t size = strlen(form.text()) + 1;
            char* text = reinterpret_cast<char*>(Nursery_Alloc(static_cast<int32_t>(size)));
            memcpy(text, form.text(), size);
            return text;
        }
        default: break;
    }
    TypeError(v, position, "expecting a String (QBGS)");
    return "";
}

// Instances carry the struct kind too but are refused here, as is a struct value whose object is
// null.
ScriptObject* Arg_ReadStruct(const RValue* args, int32_t position) {
    const RValue& v = args[position];
    // The whole kind word: a struct kind with marks in the top byte is refused.
    if (v.kind == RVK_STRUCT && v.obj && v.obj->m_Kind != OBJKIND_INSTANCE) return v.obj;
    TypeError(v, position, "needs to be a struct");
    return nullptr;
}

ScriptObject* Arg_ReadStructOfKind(const RValue* args, int32_t position, int32_t objectKind, const char* expected) {
    const RValue& v = args[position];
    // Compares the whole kind word as Arg_ReadStruct does, then demands an exact object kind; an
    // instance passes if that is the kind asked for.
    if (v.kind == RVK_STRUCT && v.obj && v.obj->m_Kind == objectKind) return v.obj;
    TypeError(v, position, expected);
    return nullptr;
}

// Gives the array the argument itself holds, without taking a reference, so it is good only while
// something else keeps it alive.
SharedArray* Arg_ReadArray(const RValue* args, int32_t position, bool refuseImmutable) {
    const RValue& v = args[position];
    if (RValue_Kind(&v) != RVK_ARRAY || !v.array) {
        VM_Error("%s :: argument %d is not an array", Running(), position);
        return nullptr;
    }
    if (refuseImmutable && (v.array->flags & SHARED_ARRAY_IMMUTABLE)) {
        VM_Error("%s :: argument %d cannot be an immutable array", Running(), position);
        return nullptr;
    }
    return v.array;
}

RValue* Arg_ReadCallable(RValue* args, int32_t position, ScriptObject* self, ScriptObject* other) {
    RValue* v = &args[position];
    // A value that already is a method is returned in place, and self and other play no part.
    if (RValue_Kind(v) == RVK_STRUCT && v->obj && v->obj->m_Kind == OBJKIND_METHOD) return v;
    // A function number that names a built-in or a script becomes an unbound
    // method (the built-in "method"), held in the nursery.
    int32_t number = -1;
    switch (RValue_Kind(v)) {
        case RVK_NUMBER: case RVK_BOOL: number = Low32(ToInt64(v->real)); break;
        case RVK_INT32: case RVK_INT64: number = Low32(v->i64); break;
        // A ref to anything but a script leaves number at -1, which fails both range tests below.
        case RVK_REF: if (Ref_PayloadType(v->i64) == REFID_SCRIPT) number = Ref_PayloadIndex(v->i64); break;
        default: break;
    }
    const LanguageServices& services = Language_GetServices();
    // Built-ins take the numbers from 0 to Function_Count() - 1. Script numbers are looked up
    // after subtracting the base: 100007 asks for script 7. The lookup hook may be absent, in
    // which case no script number is callable.
    bool callable = (number >= 0 && number < Function_Count()) ||
                    (number >= kScriptFunctionBase && services.scriptGet && services.scriptGet(number - kScriptFunctionBase));
    if (callable && services.makeMethod) {
        // The slot is set to undefined before the call because its kind is tested afterwards: if
        // makeMethod leaves it alone, the test fails and the error below is raised.
        RValue* method = Nursery_AllocValue();
        *method = g_undefinedRV;
        services.makeMethod(method, self, other, number);
        if (RValue_Kind(method) == RVK_STRUCT && method->obj && method->obj->m_Kind == OBJKIND_METHOD) return method;
    }
    VM_Error("%s :: argument %d is neither a method or a function", Running(), position);
    return nullptr;
}

int64_t Arg_ReadRef(const RValue* args, int32_t position, uint32_t typeId, uint32_t flags) {
    const RValue& v = args[position];
    const char* kindName;
    switch (RValue_Kind(&v)) {
        case RVK_REF:
            // The whole payload is returned, type included; callers that want the index take the
            // low half.
            if (Ref_PayloadType(v.i64) == typeId) return v.i64;
            // A ref of another type is reported by that type's name, which says more than the bare
            // value kind.
            kindName = Ref_TypeName(Ref_PayloadType(v.i64));
            break;
        case RVK_UNDEFINED: case RVK_STRUCT: kindName = RValue_KindName(&v); break;
        default: return ReadInt32(v, position, -1);  // a refused kind gives -1, not index 0
    }
    if (!(flags & 1))
        VM_Error("%s argument %d incorrect type (%s) expecting a %s", Running(), position + 1, kindName,
                 Ref_TypeName(typeId));
    return -1;
}

int32_t Arg_ReadRefBounded(const RValue* args, int32_t position, uint32_t typeId, int32_t limit,
                           void* const* liveTable, uint32_t checkFlags, uint32_t readFlags) {
    // Low32 strips the type from a ref payload and leaves a plain index unchanged, so the -1 of a
    // refused argument stays -1 and fails the range test.
    int32_t index = Low32(Arg_ReadRef(args, position, typeId, readFlags));
    // The range is tested before the table, so liveTable is never read outside 0 to limit - 1. If
    // VM_Error returns, the refused index is still handed back.
    if (!(checkFlags & 1) && (index < 0 || index >= limit || (liveTable && !liveTable[index])))
        VM_Error("%s argument %d invalid reference to (%s) - requested %d max is %d", Running(), position + 1,
                 Ref_TypeName(typeId), index, limit);
    return index;
}

int32_t Arg_ReadRefValidated(const RValue* args, int32_t position, uint32_t typeId, RefValidFn valid,
                             uint32_t checkFlags, uint32_t readFlags) {
    int32_t index = Low32(Arg_ReadRef(args, position, typeId, readFlags));
    // The test function has to cope with any int32, including the -1 of a refused argument, since
    // no range check comes before it.
    if (valid && !(checkFlags & 1) && !valid(index))
        VM_Error("%s argument %d invalid reference to (%s) - requested %d", Running(), position + 1,
                 Ref_TypeName(typeId), index);
    return index;
}

ScriptObject* Arg_RequireInstance(ScriptObject* self) {
    // If the error returns, the caller gets the same pointer back, null included, and must not
    // assume an instance.
    if (!self || self->m_Kind != OBJKIND_INSTANCE) VM_Error("%s() must be called in an instance context", Running());
    return self;
}

// ---- arguments a call did not pass --------------------------------------------------

BuiltinArgs::BuiltinArgs(RValue* args, int32_t argc, int32_t reads)
    : m_callArgs(args), m_args(args), m_argc(argc < 0 ? 0 : argc), m_count(m_argc) {
    constexpr int32_t kMostRead = 64;  // more than any built-in registers
    // With enough arguments, or a count above the limit, m_args stays the call's own array and
    // nothing is copied.
    if (reads <= m_argc || reads > kMostRead) return;
    m_count = reads;
    // Two 64-bit words hold one value. A call with 2 arguments to a built-in that reads 5 gets 10
    // words: 2 values copied and 3 undefined.
    m_padded.resize(2 * static_cast<size_t>(m_count));
    m_args = reinterpret_cast<RValue*>(m_padded.data());
    // A bytewise copy that takes no references, so the call's slots and these stand for the same
    // ownership until the destructor copies back. The guard also covers a null args with a count
    // of 0.
    if (m_argc) memcpy(static_cast<void*>(m_args), args, sizeof(RValue) * static_cast<size_t>(m_argc));
    for (int32_t i = m_argc; i < m_count; ++i) m_args[i] = g_undefinedRV;
}

BuiltinArgs::~BuiltinArgs() {
    // Equal pointers mean that the constructor made no copy, so any changes are already in place.
    if (m_args == m_callArgs) return;
    // Ownership of the call's values returns with the bytes, so they are not freed here; freeing
    // them as well would release them twice.
    if (m_argc) memcpy(static_cast<void*>(m_callArgs), m_args, sizeof(RValue) * static_cast<size_t>(m_argc));
    // Only the padding belongs to this object. The built-in may have stored values in it, and
    // these are released here.
    for (int32_t i = m_argc; i < m_count; ++i) RValue_Free(&m_args[i]);
}
