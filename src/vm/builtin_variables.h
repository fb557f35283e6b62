// The built-in variable registry: the engine state that scripts read and
// write by name (x, room, view_xview, fps, async_load ...), each with an
// index, a getter and an optional setter; the routines through which every
// variable access that is not a plain slot access passes (a variable of an
// instance or struct, of every instance a target designates, of the global
// struct); the variable flag table; and the globals part of saved games.
//
// Variable ids form one space: built-in indices first (never 10000 or more),
// user variables from 100000. The first g_BuiltinInstanceCount indices are
// per-instance variables, the rest engine-wide ones.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class Instance;
class ScriptObject;

// Getter (self, array index, out value): out holds a value, which the getter
// releases before writing its own. Setter (self, array index, value).
// Both give success. The array index kArrayIndexNone (0x80000000) means none.
using BuiltinVariableGetter = bool (*)(ScriptObject* self, int32_t index, RValue* out);
using BuiltinVariableSetter = bool (*)(ScriptObject* self, int32_t index, const RValue* value);

struct BuiltinVariable {
    char* name;  // own copy
    BuiltinVariableGetter getter;
    BuiltinVariableSetter setter;  // null for read-only variables
    bool writable;                 // exactly when there is a setter
};

constexpr int32_t kMaxBuiltinVariables = 500;
// Ids at or above this are ordinary variables for every access routine.
constexpr int32_t kBuiltinVariableIdLimit = 10000;
// Instance ids start here; smaller non-negative targets are object indices.
constexpr int32_t kFirstInstanceId = 100000;
// The variable flag table's length once allocated.
constexpr int32_t kVariableFlagCount = 10000;

// Indices below it are per-instance variables; it is the first global one.
extern int32_t g_BuiltinInstanceCount;
// Set by the target routines when no instance was found; the virtual
// machine reads it right after the call.
extern bool g_VariableNotFound;
// The object whose cell a variable read found along a prototype chain or the
// static scope, while that cell is read (null otherwise).
extern ScriptObject* g_CurrentVariableOwner;

// ---- the table -------------------------------------------------------------------------

// Clears the table, makes the name map, registers the per-instance variables
// then the global ones, and installs the name lookups of the variable-name
// tables.
void Variable_BuiltIn_Init();
// Registers one variable at the next index; refused past kMaxBuiltinVariables
// ("INTERNAL ERROR: Adding too many variables").
void Variable_BuiltIn_Add(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter);
// Index of a name (the hash and then the text must match), or -1.
int32_t Variable_BuiltIn_Find(const char* name);
// The name, or "<unknown built-in variable>" outside the table.
const char* Variable_BuiltIn_GetName(int32_t index);
int32_t Variable_BuiltIn_Count();
const BuiltinVariable* Variable_BuiltIn_Get(int32_t index);  // null outside the table
// Frees every name, clears the records and frees the flag table.
void Variable_BuiltIn_Free();

// The registrars called by Variable_BuiltIn_Init, in this order.
void Variable_BuiltIn_RegisterInstance();
void Variable_BuiltIn_RegisterPhysics();  // the phy_ rows, inside the instance list
void Variable_BuiltIn_RegisterGlobal();

// The code module's start-up hook for the OS variables (the platform's hook).
void Function_InitOSVariables();

// ---- access --------------------------------------------------------------------------------

// Reads a variable of an instance or struct; the two flags go to
// Variable_IndexArray. Unknown for reading: out becomes unset, false.
bool Variable_GetValue(ScriptObject* obj, int32_t id, int32_t index, RValue* out, bool forWrite, bool grow);
bool Variable_SetValue(ScriptObject* obj, int32_t id, int32_t index, const RValue* value);
// The object's own cell of a member that Variable_GetValue (and, with
// forStore, Variable_SetValue) would read or write in place with no index:
// null for a built-in instance variable, a member the object does not hold
// itself, and a store the rollback guard may refuse.
RValue* Variable_DirectCell(ScriptObject* obj, int32_t id, bool forStore);

// Targets: -3 all instances, 0..99999 an object index, 100000 and up an
// instance id; other negative targets are the caller's to resolve.
bool Variable_GetOnTarget(int32_t target, int32_t id, int32_t index, RValue* out, bool forWrite, bool grow);
bool Variable_GetOnObject(int32_t objectIndex, int32_t id, int32_t index, RValue* out, bool forWrite, bool grow);
bool Variable_SetOnTarget(int32_t target, int32_t id, int32_t index, const RValue* value);
// What a target designates, for messages: "function", "accessor", the
// object's name, "struct", a class name, or "<unknown_object>".
const char* Variable_DescribeTarget(ScriptObject* self, ScriptObject* other, int32_t target);

// The first instance a target designates (see VariableRoomServices::firstInstance).
Instance* Variable_FindFirstInstance(int32_t target, ScriptObject* self, ScriptObject* other);

// Variables of the global struct; nothing happens before its slots exist.
bool Variable_GetGlobal(int32_t id, int32_t index, RValue* out, bool forWrite, bool grow);
bool Variable_SetGlobal(int32_t id, int32_t index, const RValue* value);

// ---- flags and saved games -----------------------------------------------------------------------

void Variable_InitFlags();
bool Variable_IsFlagged(int32_t id);
// The flag table (one byte per user variable, from kFirstUserVariableId):
// Variable_SetFlagTable takes ownership of a MemoryManager block (null: none)
// and frees the previous one. The saved game's globals part is
// data/global_save.h.
void Variable_SetFlagTable(uint8_t* flags, int32_t count);
const uint8_t* Variable_FlagTable(int32_t* count);

// ---- the program directory ------------------------------------------------------------------------

// Keeps the directory part of the game file's path (first call only).
void Variable_SetProgramDirectory(const char* gameFilePath);
const char* Variable_ProgramDirectory();  // "" until set
