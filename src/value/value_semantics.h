// The language's conversions and comparisons over script values: truth,
// numbers, primitives, text and 32-bit integers, strict and loose equality
// and relational comparison. Structs take part through their "valueOf" and
// "toString" members, which may run scripts; every conversion therefore
// reports a status.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class ScriptObject;

// Status of a conversion: done (the result was written), failed (no
// primitive could be had; the result is left as the caller prepared it), or
// an exception is unwinding (a method called meanwhile threw). Every routine
// hands kConvertException on unchanged and stops.
constexpr int kConvertDone = 0;
constexpr int kConvertFailed = 1;
constexpr int kConvertException = 2;

// Hints of JS_Object_DefaultValue and F_JS_ToPrimitive are kind numbers:
// number, int32 and int64 ask for a number, string for text; any other hint
// asks for text from a "Date" object and for a number otherwise.
constexpr int kHintNumber = RVK_NUMBER;
constexpr int kHintString = RVK_STRING;
constexpr int kHintDefault = -1;

// number, string, undefined, int32, int64, null, bool and ref.
bool JS_IsPrimitiveKind(uint32_t kind);
// number, int32, int64 and ref.
bool JS_IsNumericKind(uint32_t kind);
// The numeric value of a numeric kind (a ref gives its index) or a bool.
double JS_NumericValue(const RValue* v);

bool JS_ToBoolean(const RValue* v);
// The result is a number, or an int64 for hexadecimal text that does not fit
// 32 signed bits (always, with int64Result).
int JS_ToNumber(RValue* result, const RValue* v, bool int64Result);
int F_JS_ToPrimitive(RValue* result, const RValue* v, int hint);
int JS_Object_DefaultValue(ScriptObject* obj, RValue* result, int hint);
// The result becomes a string (it starts as unset).
int JS_ToString(RValue* result, const RValue* v);
// The result is a number in -2^31 .. 2^31-1 / 0 .. 2^32-1; not written when
// the number conversion did not succeed.
int JS_ToInt32(RValue* result, const RValue* v);
int JS_ToUint32(RValue* result, const RValue* v);

// NaN or either infinity.
bool JS_IsNaN(double d);
// A struct whose object is a method; kinds the value model does not know
// raise "unhandled type for JS_IsCallable %d".
bool JS_IsCallable(const RValue* v);
bool ScriptObject_IsMethod(const ScriptObject* obj);

bool JS_SameValue(const RValue* a, const RValue* b);
// "===": numbers, int32, int64, bools and refs by numeric value, else same
// kind and same text / identity.
bool JS_StrictEquals(const RValue* a, const RValue* b);
// "==": the result is the number 1 (equal) or 0.
int JS_Equals(RValue* result, const RValue* left, const RValue* right);
// "<": the result is the number 1 (left below right), 0, or undefined when
// either side is NaN. leftFirst says which operand is converted first.
int JS_Compare(RValue* result, const RValue* left, const RValue* right, bool leftFirst);

// ---- small value helpers of the language layer ---------------------------------------------

inline RValue JS_StructValue(ScriptObject* obj, uint32_t flags = 0) {
    RValue v;
    v.obj = obj;
    v.flags = flags;
    v.kind = RVK_STRUCT;
    return v;
}

// Releases what the slot held and stores v as it is (no reference taken).
inline void JS_ReplaceValue(RValue* slot, const RValue& v) {
    RValue_Free(slot);
    *slot = v;
}

// A value (unset at first) released when the holder goes, also when a
// runtime error unwinds the native stack.
class HeldValue {
public:
    HeldValue() {
        v.i64 = 0;
        v.flags = 0;
        v.kind = RVK_UNSET;
    }
    explicit HeldValue(const RValue& value) : v(value) {}
    ~HeldValue() { RValue_Free(&v); }
    HeldValue(const HeldValue&) = delete;
    HeldValue& operator=(const HeldValue&) = delete;

    RValue v;
};

// White space of text read as a number: 9-13, 32, U+00A0, U+2028 and every
// code point above U+00A0 of general category Zs, Zl, Zp, Cc, Cf, Cs, Co or
// Mc in the Unicode Character Database 8.0.
bool JS_IsWhiteSpace(uint32_t codePoint);
