// Debug references: the typed references (type dbgref) that bind a debug-view
// control to a piece of script data. A reference names a variable of an
// instance or struct (held weakly: a destroyed target fails every read and
// write), optionally one element of its array, or reaches its value through
// another reference (an array element or a member of what that one reads),
// with the element index fixed or read from a third reference.
//
// Contract: main thread only. Records live in one table until the process
// ends; a reference's value is kind "ref" with type 0x4000002 and the record's
// slot in the low half. Reads give a copy (references taken) that the caller
// releases; a failed read or write changes nothing. When the game's objects go
// (teardown) the weak references are forgotten: the references then fail.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

struct RValue;
class ScriptObject;

struct DbgRef {
    DbgRef* parent = nullptr;
    DbgRef* indexRef = nullptr;
    // The WeakRef that holds the target (a root of every collection; cleared
    // when the game's objects go, after which the reference fails).
    ScriptObject* target = nullptr;
    int32_t variable = -1;
    int32_t arrayIndex = INT32_MIN;  // none
    char* name = nullptr;            // display name and JSON key
};

// Number of records and slots of the table.
int32_t DbgRef_Count();
int32_t DbgRef_Capacity();
// The record of a slot; null outside 0 .. count - 1.
DbgRef* DbgRef_Get(int32_t index);
// A record's slot (its reference value's index).
int32_t DbgRef_IndexOf(const DbgRef* ref);

// The makers; each gives the new record's slot. A negative index means none.
int32_t DbgRef_MakeChild(DbgRef* parent, int32_t index);
int32_t DbgRef_MakeChildVar(DbgRef* parent, int32_t variable, int32_t index);
int32_t DbgRef_MakeTarget(const char* name, ScriptObject* target, int32_t variable, int32_t index);
int32_t DbgRef_MakeTargetIndexed(const char* name, ScriptObject* target, int32_t variable, DbgRef* indexRef);
int32_t DbgRef_MakeIndexed(DbgRef* parent, DbgRef* indexRef);

bool DbgRef_Read(const DbgRef* ref, RValue* out);
bool DbgRef_Write(const DbgRef* ref, const RValue* value);

// ref_create(target, variable, [index]).
void F_RefCreate(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
