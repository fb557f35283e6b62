// The member protocol of the language's structs: the default get, define and
// delete hooks, the walk along the prototype chain, accessors with getter and
// setter, "Array" and "Arguments" objects, and the routines by which native
// code calls a method.
//
// Slot i of an object is entry i of its slot array when it has one, else its
// own member cell for variable id i. A member's flags word: bit 0
// enumerable, bit 1 configurable, bit 2 writable.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class ScriptObject;

constexpr uint32_t kMemberFlagsLiteral = RVF_ENUMERABLE | RVF_CONFIGURABLE | RVF_WRITABLE;  // 7
constexpr uint32_t kMemberFlagsHidden = RVF_CONFIGURABLE | RVF_WRITABLE;                    // 6
constexpr uint32_t kMemberFlagsFixed = 0;

// The variable id that marks a function's static struct as initialised; it is
// never listed as a member.
constexpr int32_t kStaticInitialisedId = 99999;

// Getter and setter target of last resort: a ptr member "[[Call_Cpp_Builtin]]"
// of the method object, called with (object, 0, out value) for a read and
// (object, 0, value) for a write.
using CppAccessorFn = void (*)(ScriptObject* obj, int32_t unused, RValue* value);
// A method's native-code entry: (self, other, result, argument count, pointers
// to the arguments).
using CompiledMethodFn = void (*)(ScriptObject* self, ScriptObject* other, RValue* result, int32_t argc,
                                  RValue** args);

// ---- reading -------------------------------------------------------------------------------
// Values handed out by the get hooks are plain copies (no reference taken);
// JS_GetProperty and JS_GetPropertyValue give values that hold their own
// reference, which the caller releases.

// The default get hook: the own member's value, unset when absent.
void JS_Object_GetOwnProperty(ScriptObject* obj, RValue* out, const char* name);
// Calls the first get hook found from the object up its prototype chain on
// the object; unset when there is none.
void JS_Object_GetHook(ScriptObject* obj, RValue* out, const char* name);
bool JS_HasProperty(ScriptObject* obj, const char* name);
// The first set answer along the chain, unset when none.
void JS_GetProperty(ScriptObject* obj, RValue* out, const char* name);
// As JS_GetProperty, with an accessor read through its getter (undefined
// when it has none); the conversion status of the getter's call.
int JS_GetPropertyValue(ScriptObject* obj, RValue* out, const char* name);
// obj[key] for the push instructions: 1 when out was written (with a reference).
int JS_GetElement(const RValue* structValue, const RValue* key, RValue* out);
// The get hook of "Arguments" objects: a digit-only name below the argument
// count reads that argument; any other name the own members.
void JS_Arguments_GetHook(ScriptObject* obj, RValue* out, const char* name);

// ---- writing ---------------------------------------------------------------------------------

bool JS_Object_CanPut(ScriptObject* obj, const char* name, bool strict);
// [[Put]]: 1 when the value was stored or handed to a setter, 0 when refused.
int JS_Object_Put(ScriptObject* obj, const RValue* value, const char* name, bool strict);
void JS_Array_Put(ScriptObject* obj, const RValue* value, const char* name);
void JS_Arguments_Put(ScriptObject* obj, const RValue* value, const char* name);
// Writes slot i (flags 6), growing the slot array; 1 when it could not grow.
int JS_Object_SetSlot(ScriptObject* obj, int32_t index, const RValue* value);
// The default define hook: 1 done; a refusal gives 2 with the strict flag, else 0.
int JS_Object_DefineOwnProperty(ScriptObject* obj, const char* name, RValue* value, bool strict);
// The default delete hook; out becomes a bool.
void JS_Object_DeleteHook(ScriptObject* obj, RValue* out, const char* name, bool strict);

// ---- accessors, instances and arguments ----------------------------------------------------------

// A struct value holding an accessor object (object kind 2).
bool JS_IsAccessorValue(const RValue* v);
// 1 when the method's "prototype" (its slot 0) is on the value's chain, 2
// when the method has no struct prototype, else 0.
int JS_Object_HasInstance(ScriptObject* method, const RValue* value);
// Runs the accessor's getter (slot 0) on the object into out, or its setter
// (slot 1) with the value; the conversion status.
int JS_GetAccessorValue(ScriptObject* obj, RValue* out, const RValue* accessor);
int JS_CallAccessorSetter(ScriptObject* obj, const RValue* value, const RValue* accessor);
// Makes out (treated as uninitialised) an "Arguments" object over the values.
ScriptObject* JS_NewArguments(RValue* out, ScriptObject* method, int32_t count, const RValue* values, bool noCallee);

// ---- calling methods ---------------------------------------------------------------------------

// The method's "length": the arguments it declares (0 when not a positive number).
int32_t Method_DeclaredArgumentCount(ScriptObject* method);
// Each gives 0 when the method ran, 1 when there was nothing to call, 2 when
// an exception is unwinding after the call.

int JS_CallMethod(ScriptObject* self, ScriptObject* other, RValue* result, ScriptObject* method, int32_t argc,
                  RValue* args);
int JS_CallIfMethod(ScriptObject* self, ScriptObject* other, RValue* result, const RValue* value, int32_t argc,
                    RValue* args);
int JS_CallValue(ScriptObject* obj, RValue* result, const RValue* value, int32_t argc, RValue* args);

// ---- listing ---------------------------------------------------------------------------------------

// Visits the struct's members for the JSON writer: from the object up its
// prototype chain, each set member of the own map except methods and the
// static-initialised marker, the nearest definition of a name only; the
// value is read through the variable reader (native getters run).
using PropertyVisitor = void (*)(void* context, const char* name, const RValue* value);
void JS_VisitPropertyValues(ScriptObject* obj, PropertyVisitor visit, void* context);
