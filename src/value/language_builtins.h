// The hidden built-ins through which compiled code expresses language
// features (struct and array literals, constructors, new, typeof,
// instanceof, delete, accessors, the special values), the shared prototypes
// that every language struct hangs from, plain structs, the text of a struct,
// Error objects and the ReferenceError exception.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class ScriptObject;
using BuiltinFn = void (*)(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);

// Registers the hidden built-ins in their fixed order and lends the object
// model the language's hooks (JS_InstallObjectModel).
void JS_RegisterBuiltins();
// Fills the language's entries of the object model's services: the three
// standard hooks, the "Object" prototype, plain structs and method calls.
void JS_InstallObjectModel();
// Forgets the state kept between calls (the static-struct map and the
// pending exception): game restart.
void JS_ResetLanguageState();

// ---- shared prototypes and new structs -----------------------------------------------------------

// Makes result (its old value released) a new struct of class "Object" whose
// prototype is the shared "Object" prototype.
ScriptObject* JS_NewObject(RValue* result);
// The "Object" prototype (kind 29, with the native "toString" Function
// object), made on first use.
ScriptObject* JS_InitObjectPrototypes();
// The plain-struct prototype "___struct___", made on first use and kept in
// the object container.
ScriptObject* JS_StructPrototype();
// Turns a freshly allocated object into a plain struct: extensible, class
// "Object", the standard hooks, prototype "___struct___".
void Struct_InitPlain(ScriptObject* obj);
// A method object of class "Function" around a native routine, with member
// "length" = argc (flags 0); constructs plain structs when asked.
ScriptObject* JS_NewNativeFunction(BuiltinFn function, int32_t argc, bool constructor);

// ---- text, errors and exceptions ---------------------------------------------------------------

// "{ name : value, ... }" of the own members, then the native properties of
// the prototypes.
void JS_Object_ToString(RValue* result, ScriptObject* obj);
// Makes result an Error object named name whose prototype is the one given
// (none for null); its "message" is the text of message[0] when
// messageCount is above 0.
void JS_NewError(const char* name, ScriptObject* prototype, RValue* result, int32_t messageCount, RValue* message);
// Throws a "ReferenceError" carrying the message.
void JS_ThrowReferenceError(const char* message);
// A runtime error whose message is the text.
void JS_Error(const char* message);

// ---- lookups -------------------------------------------------------------------------------------

// The first instance an id designates (self -1, other -2, an instance id, an
// object index), or null.
ScriptObject* Instance_FindFirst(ScriptObject* self, ScriptObject* other, int32_t id);
// The static struct of a script function by function number (100000 +
// script index); null below 100000 or when no code has that index.
ScriptObject* Script_GetStaticStruct(int32_t index);

// The change stamp of cached member lists.
uint32_t ObjectSerial_Get();
uint32_t ObjectSerial_Next();

// Key functions of maps keyed by paths of ids.
struct IdArray {
    int32_t count;
    const int64_t* ids;
};
uint32_t IdArray_Hash(const IdArray& ids);
bool IdArray_Equal(const IdArray& a, const IdArray& b);
