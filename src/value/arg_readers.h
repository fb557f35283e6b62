// The argument readers: every built-in turns its RValue arguments into native
// values through these. Each reads the argument at a zero-based position,
// converts it, and on a kind it does not accept raises the runtime error
// itself (naming the running built-in, the argument and its kind); when the
// error returns, the reader gives the fixed value noted below.
#pragma once

#include <cstdint>
#include <vector>

struct RValue;
struct SharedArray;
class ScriptObject;

double Arg_ReadReal(const RValue* args, int32_t position);       // 0.0 after an error
float Arg_ReadFloat(const RValue* args, int32_t position);       // 0.0
int32_t Arg_ReadInt32(const RValue* args, int32_t position);     // 0
uint32_t Arg_ReadUInt32(const RValue* args, int32_t position);   // 0
int64_t Arg_ReadInt64(const RValue* args, int32_t position);     // 0
bool Arg_ReadBool(const RValue* args, int32_t position);         // false
int64_t Arg_ReadPtrOrNumber(const RValue* args, int32_t position);  // -1
void* Arg_ReadPtr(const RValue* args, int32_t position);            // null
// The text of a string argument (valid while the argument lives), or the text
// form of another kind in the per-frame nursery; the empty text after an error.
const char* Arg_ReadString(const RValue* args, int32_t position);
ScriptObject* Arg_ReadStruct(const RValue* args, int32_t position);  // null
// A struct of that object kind only; any other value raises the type error
// naming what was expected ("needs to be an AudioBus struct").
ScriptObject* Arg_ReadStructOfKind(const RValue* args, int32_t position, int32_t objectKind, const char* expected);
SharedArray* Arg_ReadArray(const RValue* args, int32_t position, bool refuseImmutable);  // null
// A method value: the argument itself; a function number (number, int32,
// int64, bool or script ref) naming a built-in or a script: a new unbound
// method in the nursery; null after an error.
RValue* Arg_ReadCallable(RValue* args, int32_t position, ScriptObject* self, ScriptObject* other);

// A ref of typeId gives its 64-bit payload (the index in the low half); other
// kinds but undefined and struct are read as an int32 index. Flags bit 0:
// a refused kind gives -1 without an error.
int64_t Arg_ReadRef(const RValue* args, int32_t position, uint32_t typeId, uint32_t flags);
// As Arg_ReadRef, then (unless checkFlags bit 0) the index must lie in
// 0 .. limit - 1 and, with a table of live pointers, name a live entry.
int32_t Arg_ReadRefBounded(const RValue* args, int32_t position, uint32_t typeId, int32_t limit,
                           void* const* liveTable, uint32_t checkFlags, uint32_t readFlags);
// As Arg_ReadRef, then (with a test and checkFlags bit 0 clear) the test must
// accept the index.
using RefValidFn = bool (*)(int32_t index);
int32_t Arg_ReadRefValidated(const RValue* args, int32_t position, uint32_t typeId, RefValidFn valid,
                             uint32_t checkFlags, uint32_t readFlags);
// Self must be an instance; gives self either way.
ScriptObject* Arg_RequireInstance(ScriptObject* self);

// The arguments handed to a built-in: the call's own, then undefined up to
// the count the built-in reads (its registered count), so that a call with
// fewer arguments never lets it read past them; a missing argument reads as
// undefined and the built-in's own checks report it. The built-in still gets
// the call's own count. Changes to the call's arguments go back to them.
class BuiltinArgs {
public:
    BuiltinArgs(RValue* args, int32_t argc, int32_t reads);
    ~BuiltinArgs();
    BuiltinArgs(const BuiltinArgs&) = delete;
    BuiltinArgs& operator=(const BuiltinArgs&) = delete;
    RValue* Get() const { return m_args; }

private:
    RValue* m_callArgs;
    RValue* m_args;
    int32_t m_argc;
    int32_t m_count;
    std::vector<uint64_t> m_padded;  // 16 bytes a value, 8-aligned
};
