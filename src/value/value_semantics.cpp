/*
 * Converts script values between kinds and compares them by the script language's rules. The
 * conversions build on each other: an object is first reduced to a primitive by calling its own
 * valueOf or toString, and the primitive then becomes a number or a text. Loose equality and
 * ordering run these conversions on their operands before comparing, while strict equality
 * converts nothing. Since an object's members may run script, these functions return a status that
 * tells success, failure and a thrown exception apart, and callers must check it before using the
 * result.
 */
#include "value/value_semantics.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "core/number_format.h"
#include "core/text_encoding.h"
#include "value/instance.h"
#include "value/language_services.h"
#include "value/member_protocol.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/shared_string.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

constexpr uint32_t Bit(uint32_t kind) { return 1u << kind; }
constexpr uint32_t kPrimitiveKinds = Bit(RVK_NUMBER) | Bit(RVK_STRING) | Bit(RVK_UNDEFINED) | Bit(RVK_INT32) |
                                     Bit(RVK_INT64) | Bit(RVK_NULL) | Bit(RVK_BOOL) | Bit(RVK_REF);
constexpr uint32_t kNumericKinds = Bit(RVK_NUMBER) | Bit(RVK_INT32) | Bit(RVK_INT64) | Bit(RVK_REF);
// The kinds that "===" compares by numeric value.
constexpr uint32_t kStrictNumericKinds = kNumericKinds | Bit(RVK_BOOL);

// The range test comes first because a shift by 32 or more is undefined; such kinds belong to no
// set.
bool InSet(uint32_t kind, uint32_t set) { return kind < 32 && (set & Bit(kind)) != 0; }


// Copies a value into the result (releasing what the result held), taking a
// reference where it holds one.
void CopyInto(RValue* result, const RValue* v) {
    // The copy takes its reference before the old result is released, so result and v may be the
    // same value or share their last reference.
    RValue copy;
    ObjectModel_CopyValueRef(&copy, v);
    RValue_Free(result);
    *result = copy;
}

// A string value without a record or without text reads as the empty text, so callers never handle
// null.
const char* TextOf(const RValue* v) {
    const char* text = SharedString_Text(v->str);
    return text ? text : "";
}

// ---- text to number ------------------------------------------------------------------

const char* SkipWhiteSpace(const char* p) {
    while (*p) {
        // Decoding moves a second pointer, so p stays on the first character that is not white
        // space instead of passing it.
        const char* next = p;
        if (!JS_IsWhiteSpace(UTF8_DecodeChar(&next))) break;
        p = next;
    }
    return p;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Skips leading white space, reads one number by its prefix, and accepts it only if nothing but
// white space follows. " 12 " gives 12, while "12px" stops at the "p" and gives NaN. Empty or
// blank text gives 0. The result is a real except for some hexadecimal texts, which give an int64.
RValue StringToNumber(const char* text, bool int64Result) {
    const char* p = SkipWhiteSpace(text);
    if (*p == '\0') return RValue_MakeReal(0.0);
    RValue number = RValue_MakeReal(kNaN);
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        // At least one digit must follow the prefix, so "0x" alone is NaN.
        if (HexDigit(*p) < 0) return number;
        uint64_t value = 0;
        for (; HexDigit(*p) >= 0; ++p) value = value * 16 + static_cast<uint64_t>(HexDigit(*p));
        // "0x1F" gives the real 31, but "0x80000000" is above the int32 range and gives an int64
        // even when int64Result is false. Callers must therefore read the number through
        // JS_NumericValue, not straight from the real field.
        if (int64Result || value > 0x7FFFFFFFu)
            number = RValue_MakeInt64(static_cast<int64_t>(value));
        else
            number = RValue_MakeReal(static_cast<double>(value));
    } else if (StartsWith(p, "+Infinity") || StartsWith(p, "-Infinity")) {
        number = RValue_MakeReal(p[0] == '-' ? -kInfinity : kInfinity);
        p += 9;
    } else if (StartsWith(p, "Infinity")) {
        number = RValue_MakeReal(kInfinity);
        p += 8;
    } else if (*p == '+' || *p == '-' || *p == '.' || (*p >= '0' && *p <= '9')) {
        char* end = nullptr;
        // When strtod can read nothing, as for ".", end stays at p, and the leftover text turns
        // the result into NaN below.
        number = RValue_MakeReal(strtod(p, &end));
        p = end;
    }
    return *SkipWhiteSpace(p) == '\0' ? number : RValue_MakeReal(kNaN);
}

// ---- text of numbers -------------------------------------------------------------------

void NumberToString(RValue* result, double d) {
    char text[64];
    const char* out = text;
    if (std::isnan(d))
        out = "NaN";
    else if (std::isinf(d))
        out = d > 0 ? "Infinity" : "-Infinity";
    else if (d == 0.0)
        out = "0";
    else if (!Number_ToShortestString(text, d, 0, sizeof text))
        out = "NaN";  // never: 64 bytes hold every shortest form
    RValue_SetString(result, out);
}

// ---- comparison helpers -------------------------------------------------------------------

bool SameText(const RValue* a, const RValue* b) { return strcmp(TextOf(a), TextOf(b)) == 0; }

// Equality of two values of the same kind that are not both numeric.
bool SameKindEqual(const RValue* a, const RValue* b) {
    switch (RValue_Kind(a)) {
        case RVK_STRING: return SameText(a, b);
        case RVK_UNDEFINED: case RVK_NULL: return true;
        case RVK_STRUCT: return a->obj == b->obj;
        case RVK_BOOL: return a->real == b->real;
        default: return false;
    }
}

// true when text a sorts before text b.
bool TextBefore(const char* l, const char* r) {
    size_t ln = strlen(l), rn = strlen(r);
    if (rn <= ln && memcmp(l, r, rn) == 0) return false;
    if (ln < rn && memcmp(l, r, ln) == 0) return true;
    for (;;) {
        uint32_t a = UTF8_DecodeChar(&l);
        uint32_t b = UTF8_DecodeChar(&r);
        if (a != b) return a < b;
        if (a == 0) return false;
    }
}

// Reads a member for JS_Object_DefaultValue and calls it when callable; true
// (with a primitive in the result) when it gave one.
int TryConversionMember(ScriptObject* obj, const char* name, RValue* result, bool* gotPrimitive) {
    *gotPrimitive = false;
    HeldValue member;
    if (JS_GetPropertyValue(obj, &member.v, name) == kConvertException) return kConvertException;
    if (!JS_IsCallable(&member.v)) return kConvertDone;
    HeldValue value;
    // Starting from undefined, a method that leaves the value untouched counts as having given the
    // primitive undefined.
    value.v = g_undefinedRV;
    if (JS_CallMethod(obj, obj, &value.v, member.v.obj, 0, nullptr) == kConvertException) return kConvertException;
    // An object returned by the member is no failure; gotPrimitive stays false and the caller goes
    // on to its next choice.
    if (!JS_IsPrimitiveKind(RValue_Kind(&value.v))) return kConvertDone;
    JS_ReplaceValue(result, value.v);
    // Without this both holders would own the same value, and it would be released twice.
    value.v = Value_MakeUnset();  // the result holds it now
    *gotPrimitive = true;
    return kConvertDone;
}

// Any hint other than a number kind or string means no preference: objects then convert as
// numbers, except those of class "Date", which convert as text.
bool HintIsNumber(const ScriptObject* obj, int hint) {
    if (hint == RVK_NUMBER || hint == RVK_INT32 || hint == RVK_INT64) return true;
    if (hint == RVK_STRING) return false;
    return !(obj->m_pClassName && strcmp(obj->m_pClassName, "Date") == 0);
}

}  // namespace

// ---- kinds ---------------------------------------------------------------------------------

bool JS_IsPrimitiveKind(uint32_t kind) { return InSet(kind, kPrimitiveKinds); }
bool JS_IsNumericKind(uint32_t kind) { return InSet(kind, kNumericKinds); }

// Expects a numeric kind or a bool, since any other kind falls through to the real field. An int64
// beyond 2^53 may be rounded to a nearby double.
double JS_NumericValue(const RValue* v) {
    switch (RValue_Kind(v)) {
        case RVK_INT32: case RVK_REF: return v->i32;
        case RVK_INT64: return static_cast<double>(v->i64);
        default: return v->real;  // number, bool
    }
}

// Infinities count here as well as NaN. ToLow32 relies on that to turn them into 0, whereas
// JS_Compare must use std::isnan so that infinities can still be ordered.
bool JS_IsNaN(double d) { return std::isnan(d) || std::isinf(d); }

bool ScriptObject_IsMethod(const ScriptObject* obj) { return obj && obj->m_Kind == OBJKIND_METHOD; }

// Only an object of the method kind is callable. Unset and primitive values are quietly not
// callable, while the remaining kinds raise an error.
bool JS_IsCallable(const RValue* v) {
    uint32_t kind = RValue_Kind(v);
    if (kind == RVK_STRUCT) return ScriptObject_IsMethod(v->obj);
    if (kind == RVK_UNSET || JS_IsPrimitiveKind(kind)) return false;
    VM_Error("unhandled type for JS_IsCallable %d", static_cast<int>(kind));
    return false;
}

// ---- conversions ---------------------------------------------------------------------------

bool JS_ToBoolean(const RValue* v) {
    switch (RValue_Kind(v)) {
        case RVK_NUMBER: return !(v->real == 0.0 || std::isnan(v->real));
        case RVK_INT32: case RVK_REF: return v->i32 != 0;
        case RVK_INT64: return v->i64 != 0;
        case RVK_BOOL: return v->real != 0.0;
        case RVK_STRING: return TextOf(v)[0] != '\0';
        case RVK_STRUCT: return true;
        case RVK_UNDEFINED: case RVK_NULL: return false;
        default:
            VM_Error("unhandled type (%d) for JS_ToBoolean", static_cast<int>(RValue_Kind(v)));
            return false;
    }
}

// int64Result matters only for hexadecimal text. Primitives always convert, so failure or an
// exception can come only from an object.
int JS_ToNumber(RValue* result, const RValue* v, bool int64Result) {
    switch (RValue_Kind(v)) {
        case RVK_NUMBER: case RVK_BOOL: JS_ReplaceValue(result, RValue_MakeReal(v->real)); return kConvertDone;
        case RVK_INT32: case RVK_REF: JS_ReplaceValue(result, RValue_MakeReal(v->i32)); return kConvertDone;
        case RVK_INT64: JS_ReplaceValue(result, RValue_MakeReal(static_cast<double>(v->i64))); return kConvertDone;
        case RVK_STRING: JS_ReplaceValue(result, StringToNumber(TextOf(v), int64Result)); return kConvertDone;
        case RVK_STRUCT: {
            ScriptObject* obj = v->obj;
            if (!obj) {  // a struct value without an object has no members to ask
                JS_ReplaceValue(result, RValue_MakeReal(kNaN));
                return kConvertDone;
            }
            // An instance stands for its id, and none of its members are called.
            if (obj->m_Kind == OBJKIND_INSTANCE) {
                JS_ReplaceValue(result, RValue_MakeReal(static_cast<Instance*>(obj)->m_ID));
                return kConvertDone;
            }
            HeldValue primitive;
            int status = JS_Object_DefaultValue(obj, &primitive.v, kHintNumber);
            if (status != kConvertDone) return status;
            // The default value is a primitive, so this recursion goes one level deep at most.
            return JS_ToNumber(result, &primitive.v, int64Result) == kConvertDone ? kConvertDone : kConvertFailed;
        }
        default:  // undefined, null and the kinds without a number
            JS_ReplaceValue(result, RValue_MakeReal(0.0));
            return kConvertDone;
    }
}

// Primitives are copied with their reference, and objects go through JS_Object_DefaultValue. A
// struct value without an object fails without raising an error here, which leaves the message to
// the caller.
int F_JS_ToPrimitive(RValue* result, const RValue* v, int hint) {
    uint32_t kind = RValue_Kind(v);
    if (JS_IsPrimitiveKind(kind)) {
        CopyInto(result, v);
        return kConvertDone;
    }
    if (kind == RVK_STRUCT) return v->obj ? JS_Object_DefaultValue(v->obj, result, hint) : kConvertFailed;
    VM_Error("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(kind));
    return kConvertFailed;
}

// With a number hint only valueOf is tried, and NaN stands in when it gives no primitive, so this
// path never reports failure. Otherwise toString is tried before valueOf, and the conversion fails
// if neither gives a primitive. An exception ends either path at once.
int JS_Object_DefaultValue(ScriptObject* obj, RValue* result, int hint) {
    bool got = false;
    if (HintIsNumber(obj, hint)) {
        if (TryConversionMember(obj, "valueOf", result, &got) == kConvertException) return kConvertException;
        if (!got) JS_ReplaceValue(result, RValue_MakeReal(kNaN));
        return kConvertDone;
    }
    for (const char* name : {"toString", "valueOf"}) {
        if (TryConversionMember(obj, name, result, &got) == kConvertException) return kConvertException;
        if (got) return kConvertDone;
    }
    return kConvertFailed;
}

// Numeric kinds all print through a double, so an int32 5 and a real 5.0 give the same text.
// Objects are asked for a primitive with the string hint, and that primitive is then printed.
int JS_ToString(RValue* result, const RValue* v) {
    uint32_t kind = RValue_Kind(v);
    if (JS_IsNumericKind(kind)) {
        NumberToString(result, JS_NumericValue(v));
        return kConvertDone;
    }
    switch (kind) {
        case RVK_STRING: CopyInto(result, v); return kConvertDone;
        case RVK_UNDEFINED: RValue_SetString(result, "undefined"); return kConvertDone;
        case RVK_NULL: RValue_SetString(result, "null"); return kConvertDone;
        case RVK_BOOL: RValue_SetString(result, v->real != 0.0 ? "true" : "false"); return kConvertDone;
        case RVK_STRUCT: {
            ScriptObject* obj = v->obj;
            if (!obj) {  // a struct value without an object prints as null
                RValue_SetString(result, "null");
                return kConvertDone;
            }
            // The old result is dropped before script can run, so a failed or throwing conversion
            // leaves it unset.
            JS_ReplaceValue(result, Value_MakeUnset());
            HeldValue primitive;
            int status = JS_Object_DefaultValue(obj, &primitive.v, kHintString);
            if (status != kConvertDone) return status;
            return JS_ToString(result, &primitive.v) == kConvertDone ? kConvertDone : kConvertFailed;
        }
        default: RValue_SetString(result, "[[unknown]]"); return kConvertDone;
    }
}

namespace {

// The low 32 bits of the number's integer part, as JS_ToInt32 and
// JS_ToUint32 take them; false (result untouched) when the conversion to a
// number did not succeed.
int ToLow32(const RValue* v, uint32_t* low) {
    HeldValue number;
    int status = JS_ToNumber(&number.v, v, false);
    if (status != kConvertDone) return status;
    double x = JS_NumericValue(&number.v);
    *low = 0;
    if (JS_IsNaN(x) || x == 0.0) return kConvertDone;
    double t = std::trunc(x);
    // Casting a double outside the int64 range is undefined, so such values are clamped first.
    // Within the range the cast keeps the low bits: 4294967297 becomes 1, and -1.5 is cut to -1
    // and becomes 0xFFFFFFFF.
    int64_t wide = t >= 9223372036854775808.0 ? INT64_MAX : t < -9223372036854775808.0 ? INT64_MIN : static_cast<int64_t>(t);
    *low = static_cast<uint32_t>(static_cast<uint64_t>(wide));
    return kConvertDone;
}

}  // namespace

// Reads the low 32 bits as signed, so 4294967295 becomes -1. The result is stored as a real, and
// stays untouched when the conversion does not succeed.
int JS_ToInt32(RValue* result, const RValue* v) {
    uint32_t u = 0;
    int status = ToLow32(v, &u);
    if (status == kConvertDone) JS_ReplaceValue(result, RValue_MakeReal(static_cast<int32_t>(u)));
    return status;
}

// Reads the same bits as unsigned: -1 becomes 4294967295, which still fits a real exactly.
int JS_ToUint32(RValue* result, const RValue* v) {
    uint32_t u = 0;
    int status = ToLow32(v, &u);
    if (status == kConvertDone) JS_ReplaceValue(result, RValue_MakeReal(u));
    return status;
}

// ---- equality and comparison ------------------------------------------------------------------

bool JS_SameValue(const RValue* a, const RValue* b) {
    uint32_t kind = RValue_Kind(a);
    if (kind != RValue_Kind(b)) return false;
    if (JS_IsNumericKind(kind)) return JS_NumericValue(a) == JS_NumericValue(b);
    return SameKindEqual(a, b);
}

bool JS_StrictEquals(const RValue* a, const RValue* b) {
    uint32_t ka = RValue_Kind(a), kb = RValue_Kind(b);
    if (InSet(ka, kStrictNumericKinds) && InSet(kb, kStrictNumericKinds)) return JS_NumericValue(a) == JS_NumericValue(b);
    return ka == kb && SameKindEqual(a, b);
}

// Converts one side per round until the pair can be compared directly. For "1" == true, the bool
// becomes 1, then the text becomes 1, and the two numbers are equal. Pairs that no branch names,
// such as null and a number, are unequal. The loop ends because objects become primitives, and
// bools and texts become numbers.
int JS_Equals(RValue* result, const RValue* left, const RValue* right) {
    HeldValue convertedLeft, convertedRight;
    const RValue* sides[2] = {left, right};
    HeldValue* held[2] = {&convertedLeft, &convertedRight};
    static const char* const kNumberFailure[2] = {"Failed to convert left-hand-side of == to a number.",
                                                  "Failed to convert right-hand-side of == to a number."};
    static const char* const kPrimitiveFailure[2] = {"Failed to convert left-hand-side of == to a primitive.",
                                                     "Failed to convert right-hand-side of == to a primitive."};
    // Replaces one side by its conversion; the status of the conversion.
    auto convert = [&](int side, bool toPrimitive) {
        // sides[side] may already point at the held value of an earlier round, so the conversion
        // goes into a fresh holder. The swap then hands the earlier value to that holder, which
        // goes out of scope with the lambda.
        HeldValue converted;
        int status = toPrimitive ? F_JS_ToPrimitive(&converted.v, sides[side], kHintNumber)
                                 : JS_ToNumber(&converted.v, sides[side], false);
        if (status == kConvertFailed) VM_ErrorText((toPrimitive ? kPrimitiveFailure : kNumberFailure)[side]);
        if (status != kConvertDone) return status;
        std::swap(held[side]->v, converted.v);
        sides[side] = &held[side]->v;
        return kConvertDone;
    };
    for (;;) {
        const RValue* a = sides[0];
        const RValue* b = sides[1];
        uint32_t ka = RValue_Kind(a), kb = RValue_Kind(b);
        bool numA = JS_IsNumericKind(ka), numB = JS_IsNumericKind(kb);
        bool equal = false;
        // -1 means the pair is settled, and kConvertDone means a side was converted and another
        // round is needed.
        int status = -1;
        if (numA && numB)
            equal = JS_NumericValue(a) == JS_NumericValue(b);
        else if (ka == kb)
            equal = SameKindEqual(a, b);
        else if ((ka == RVK_UNDEFINED && kb == RVK_NULL) || (ka == RVK_NULL && kb == RVK_UNDEFINED))
            equal = true;
        else if (numA && kb == RVK_STRING)
            status = convert(1, false);
        else if (ka == RVK_STRING && numB)
            status = convert(0, false);
        else if (ka == RVK_BOOL)
            status = convert(0, false);
        else if (kb == RVK_BOOL)
            status = convert(1, false);
        else if ((numA || ka == RVK_STRING) && kb == RVK_STRUCT)
            status = convert(1, true);
        else if (ka == RVK_STRUCT && (numB || kb == RVK_STRING))
            status = convert(0, true);
        if (status > kConvertDone) return status;
        if (status < 0) {
            JS_ReplaceValue(result, RValue_MakeReal(equal ? 1.0 : 0.0));
            return kConvertDone;
        }
    }
}

// Gives 1 when left is below right, 0 when it is not, and undefined when either number is NaN.
// leftFirst only sets which operand is converted first, which script can observe through valueOf;
// it does not swap the comparison. The result must not be one of the operands, as it is
// overwritten before they are read.
int JS_Compare(RValue* result, const RValue* left, const RValue* right, bool leftFirst) {
    JS_ReplaceValue(result, RValue_MakeReal(0.0));
    HeldValue primitives[2];
    const RValue* sides[2] = {left, right};
    for (int step = 0; step < 2; ++step) {
        int side = leftFirst ? step : 1 - step;
        int status = F_JS_ToPrimitive(&primitives[side].v, sides[side], kHintNumber);
        if (status == kConvertFailed) VM_ErrorText("Comparison failed to convert left argument to primitive value.");
        if (status != kConvertDone) return status;
    }
    const RValue* l = &primitives[0].v;
    const RValue* r = &primitives[1].v;
    // Two texts compare as text, so "10" is below "9"; with a number on either side both become
    // numbers, and 10 is not below "9".
    if (RValue_Kind(l) == RVK_STRING && RValue_Kind(r) == RVK_STRING) {
        JS_ReplaceValue(result, RValue_MakeReal(TextBefore(TextOf(l), TextOf(r)) ? 1.0 : 0.0));
        return kConvertDone;
    }
    HeldValue ln, rn;
    // The statuses can be ignored because both values are primitives by now, and those always
    // convert.
    JS_ToNumber(&ln.v, l, false);
    JS_ToNumber(&rn.v, r, false);
    double x = JS_NumericValue(&ln.v), y = JS_NumericValue(&rn.v);
    if (std::isnan(x) || std::isnan(y)) {
        JS_ReplaceValue(result, g_undefinedRV);
        return kConvertDone;
    }
    bool below;
    if (x == y) below = false;  // both zeros included
    else if (x == kInfinity) below = false;
    else if (y == kInfinity) below = true;
    else if (y == -kInfinity) below = false;
    else if (x == -kInfinity) below = true;
    else below = x < y;
    JS_ReplaceValue(result, RValue_MakeReal(below ? 1.0 : 0.0));
    return kConvertDone;
}

// ---- the object model's conversion -----------------------------------------------------------

int Struct_ToNumber(ScriptObject* obj, RValue* out) {
    // This value only wraps the object for the call and is not released here. An instance
    // therefore gives its id, and other objects go through valueOf.
    RValue v = JS_StructValue(obj);
    return JS_ToNumber(out, &v, false);
}
