// The built-in function table: every native function that scripts can call,
// entered by name at start-up. A built-in's index in the table is its
// function id; ids never change while the game runs.
#pragma once

#include <cstdint>

struct RValue;
class ScriptObject;

// result, self (instance or struct), other, argument count, arguments. The
// built-in writes the result's kind and payload (or leaves it as prepared).
using BuiltinFn = void (*)(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);

// Declares or defines a built-in of that signature; a built-in uses what it
// needs of the five parameters.
#define WF_BUILTIN(name)                                                                                  \
    void name([[maybe_unused]] RValue* result, [[maybe_unused]] ScriptObject* self,                       \
              [[maybe_unused]] ScriptObject* other, [[maybe_unused]] int32_t argc, [[maybe_unused]] RValue* args)

// A built-in that makes no collector object, stores no reference to one and
// runs no script code (but when it raises an error): the call instruction
// runs it without a holder context of its own. Its copies of values that
// hold objects would be put down to the caller's holder, which only keeps
// more alive for a while.
constexpr uint32_t BUILTIN_LIGHT = 1;
// Light (as above) for a call whose arguments are all numbers, and it leaves
// its arguments as they are: a built-in that reads numbers, where a struct
// argument would run its conversion method.
constexpr uint32_t BUILTIN_LIGHT_NUMBERS = 2;
// Light (as above) for a call whose arguments are all of kinds that hold no
// reference (numbers, whole numbers, booleans, undefined, null, handles),
// and it leaves its arguments as they are: a built-in that stores its
// arguments, where a string or struct argument would be kept.
constexpr uint32_t BUILTIN_LIGHT_PLAIN = 4;
// The three flags above.
constexpr uint32_t BUILTIN_LIGHT_FLAGS = BUILTIN_LIGHT | BUILTIN_LIGHT_NUMBERS | BUILTIN_LIGHT_PLAIN;
// A built-in that, once it has raised an error, returns at once or raises
// another, doing nothing in between that a script could see, and that runs
// no script code but through its arguments' conversions: the call
// instruction lets an error it raises while a script's try will take it wait
// for its return (ErrorDeferral, value/error_deferral.h) instead of unwinding
// it out of the built-in.
constexpr uint32_t BUILTIN_RAISES_LAST = 8;

struct BuiltinFunction {
    const char* name;  // not copied: registrants pass constant text
    BuiltinFn function;
    int32_t argCount;  // -1 for a variadic built-in
    uint32_t flags = 0;  // one of the BUILTIN_LIGHT flags and BUILTIN_RAISES_LAST, or 0; 0 when function is null
};

// The built-in that is executing (set by the virtual machine around each
// built-in call), or null.
extern const BuiltinFunction* g_CurrentBuiltin;

// Appends a record; the table grows 500 records at a time. The fourth value
// is accepted and not kept. Duplicate names are not checked: lookup finds the
// first.
void Function_Register(const char* name, BuiltinFn function, int32_t argCount, int32_t unused = 0);
// Copies the fields of record index; outputs stay unwritten for any index
// outside 0 .. count - 1.
void Function_GetInfo(int32_t index, const char** name, BuiltinFn* function, int32_t* argCount);
// Replaces the function of the first record of that name, if any (the
// record's flags are cleared: they described the function replaced).
void Function_Replace(const char* name, BuiltinFn function);
// Sets the flags of the first record of that name, if any (a record without
// a function keeps none).
void Function_SetFlags(const char* name, uint32_t flags);
// The id of a callable name: a script (100000 + index), else an extension
// function (500000 + id), else a built-in (its index). False and -1 when
// nothing matches, and for a null or empty name.
bool Function_Lookup(const char* name, int32_t* id);
void Function_FreeTable();
// The record's name, or "Unknown Function" for null.
const char* Function_CurrentName(const BuiltinFunction* record);

// The table itself, read inline by the call instruction (script thread).
extern BuiltinFunction* g_BuiltinTable;
extern int32_t g_BuiltinCount;

inline int32_t Function_Count() { return g_BuiltinCount; }
int32_t Function_Capacity();
// Null outside the table.
inline const BuiltinFunction* Function_Get(int32_t id) {
    return id >= 0 && id < g_BuiltinCount ? &g_BuiltinTable[id] : nullptr;
}

// Script and extension-function name lookups, installed by their modules
// (index or -1). Until then no name is a script or an extension function.
using FunctionNameFindFn = int32_t (*)(const char* name);
void Function_SetCallableFinders(FunctionNameFindFn scriptFind, FunctionNameFindFn extensionFind);

// Makes value a ref to the asset of that name (type 0x1000000 | asset kind,
// index in the low half) and gives true; otherwise value becomes the number -1.
bool Asset_MakeRefFromName(const char* name, RValue* value);
// The asset lookup across kinds (index or -1, *kind written when found),
// installed by the runner.
using AssetFindFn = int32_t (*)(const char* name, int32_t* kind);
void Asset_SetFinder(AssetFindFn find);
