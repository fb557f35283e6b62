// What the string, maths, date, array, JSON and geometry built-ins share:
// result writers, a capped text builder for string results, the offset and
// length rule of the range-taking built-ins, calls into script functions and
// the tables through which each family is registered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/held_values.h"
#include "value/rvalue.h"
#include "value/script_call.h"
#include "value/shared_string.h"

class ScriptObject;
struct SharedArray;

// ---- results ---------------------------------------------------------------------

inline void Result_SetReal(RValue* result, double d) { *result = RValue_MakeReal(d); }
inline void Result_SetBool(RValue* result, bool b) { *result = RValue_MakeBool(b); }
// Makes the result a copy of v (kind, flags and payload, with a reference).
void Result_Copy(RValue* result, const RValue* v);
// A new empty array owned by the current array owner, as every array the
// built-ins make.
SharedArray* Array_NewOwned();
// Makes the result such a new array and gives it.
SharedArray* Result_SetNewArray(RValue* result);
// Makes the result a new string of `length` bytes of text.
void Result_SetText(RValue* result, const char* text, size_t length);
void Result_SetText(RValue* result, const char* text);

// Reads arguments 0 .. N - 1 as floats.
template <int N>
void Args_ReadFloats(RValue* args, float (&out)[N]) {
    for (int i = 0; i < N; ++i) out[i] = Arg_ReadFloat(args, i);
}

// ---- string results ----------------------------------------------------------------

// Texts longer than this are refused with a runtime error instead of being
// built: a script can ask for any size through a repeat count or a width.
constexpr size_t kMaxTextBytes = static_cast<size_t>(SHARED_STRING_MAX_BYTES);

// A growing text that becomes a string value without another copy. Past
// kMaxTextBytes it raises "<built-in> :: result is longer than %zu bytes",
// drops what it holds and ignores further appends.
class ResultText {
public:
    ResultText() = default;
    ~ResultText();
    ResultText(const ResultText&) = delete;
    ResultText& operator=(const ResultText&) = delete;

    // Makes room for `total` bytes in all; false (after the error) when refused.
    bool Reserve(size_t total);
    bool Append(const char* text, size_t length);
    bool Append(char c) { return Append(&c, 1); }
    // `count` copies of the text, under the same limit.
    bool AppendRepeated(const char* text, size_t length, size_t count);
    size_t Length() const { return m_length; }
    bool Failed() const { return m_failed; }
    // Hands the text to the result as a new string (the empty string after a refusal).
    void Finish(RValue* result);

private:
    char* m_block = nullptr;  // room for the string's record, then the text
    size_t m_length = 0;
    size_t m_capacity = 0;
    bool m_failed = false;
};

// ---- UTF-8 stepping ------------------------------------------------------------------

// The next character start after p, by the length its first byte gives,
// never past the terminating zero.
inline const char* Utf8_Next(const char* p) {
    auto b = static_cast<unsigned char>(*p);
    if (b == 0) return p;
    int n = b < 0x80 ? 1 : (b & 0xF8) == 0xF0 ? 4 : (b & 0x20) ? 3 : 2;
    for (int i = 1; i < n; ++i)
        if (p[i] == 0) return p + i;
    return p + n;
}
// Steps over up to `count` characters.
const char* Utf8_Skip(const char* p, int64_t count);

// ---- ranges ------------------------------------------------------------------------------

// The elements an offset and a length select among n: start, count and
// direction (+1 forward, -1 backward). A negative offset counts from the end;
// a negative length walks backwards from the offset.
struct IndexRange {
    int32_t start = 0;
    int32_t count = 0;
    int32_t step = 1;

    int32_t At(int32_t k) const { return start + k * step; }
    int32_t Lowest() const { return step > 0 ? start : start - count + 1; }
};
IndexRange Range_Resolve(int32_t n, double offset, double length);
// Range_Resolve with the offset and length read (Arg_ReadReal) from arguments
// `position` and `position + 1` when the call supplied them.
IndexRange Range_FromArgs(int32_t n, RValue* args, int32_t argc, int32_t position);

// ---- calls into script functions ------------------------------------------------------------

// (value/script_call.h: ScriptCall_Invoke and its handler.)

// ---- values held across script calls ------------------------------------------------------

// Keeps an object that native code holds across script calls reachable: a
// called function may run a collection meanwhile.
class KeepAlive {
public:
    explicit KeepAlive(ScriptObject* obj);
    ~KeepAlive();
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    ScriptObject* m_object;
};

// Copies of values (with their references) that native code holds across
// script calls, kept in a script array of their own that the collector sees.
// The values are released when the holder goes.
class HeldArray {
public:
    HeldArray();
    ~HeldArray();
    HeldArray(const HeldArray&) = delete;
    HeldArray& operator=(const HeldArray&) = delete;

    // Adds a copy at the end; gives its slot (valid until the next Push).
    RValue* Push(const RValue* v);
    void PushAll(const RValue* values, int32_t n);
    // Releases the last value.
    void Pop();
    RValue* At(int32_t i);
    // Replaces value i by a copy of v.
    void Set(int32_t i, const RValue* v);
    int32_t Size() const { return m_size; }

private:
    SharedArray* m_array;
    KeepAlive m_keep;
    int32_t m_size = 0;
};

// ---- typed references --------------------------------------------------------------------------

// The name of an asset (index, asset kind), or null when it does not exist.
// The runner's asset tables answer once installed; until then no asset exists.
using AssetNameFn = const char* (*)(int32_t index, int32_t kind);
void Ref_SetAssetNameLookup(AssetNameFn lookup);
const char* Ref_AssetName(int32_t index, int32_t kind);

// Whether the index names something of that reference type: an asset of
// that kind exists, the ds container exists, the index lies inside the
// buffer table, or the type's own test (set by its subsystem) accepts it.
// Types without a test accept every index. A null test removes it.
void Ref_SetValidator(uint32_t typeId, RefValidFn valid);
bool Ref_IsValid(uint32_t typeId, int32_t index);

// ---- lists of names ----------------------------------------------------------------------------

// The texts of argument `position`: a string gives one, an array its string
// elements in order (others skipped). Anything else prints
// "<built-in>: parameter <n> should be string or array of strings" (n from 1)
// on the debug console and gives false. The texts live as long as the argument.
bool FX_ReadStringArrayArg(const RValue* args, int32_t position, const char* builtin, std::vector<const char*>* out);

// ---- registration -------------------------------------------------------------------------------

// A family's table of built-ins: its records and their count.
using BuiltinTableFn = const BuiltinFunction* (*)(int32_t* count);
// Enters every record of a family's table in the built-in table, in order.
void Builtins_RegisterFamily(BuiltinTableFn table);
// Enters one record with that argument count, its flags kept.
void Builtins_Register(const BuiltinFunction& record, int32_t argCount);
// The record of that name in a family's table, or null.
const BuiltinFunction* Builtins_Find(const BuiltinFunction* table, int32_t count, const char* name);
