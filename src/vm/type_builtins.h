// The type and method built-ins: what kind of value a script holds (is_real
// ... is_infinity, typeof, instanceof, is_instanceof), function values
// (method, method_get_index, method_get_self, method_call) and weak
// references (weak_ref_create, weak_ref_alive, weak_ref_any_alive); with the
// method cache, the shared method prototype and the one path by which the
// variable built-ins call a method.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"
#include "value/rvalue.h"

class ScriptObject;

// The family's records in registration order, and their registration (which
// also lends the object model the shared method prototype).
const BuiltinFunction* TypeBuiltins_Table(int32_t* count);
void TypeBuiltins_Register();
// Drops the cached unbound methods of function numbers (the script table is
// about to be deleted; they point at its records).
void TypeBuiltins_ForgetScriptMethods();
// Lends the object model the shared method prototype.
void TypeBuiltins_InstallObjectModel();

// The built-in "method" (target, function): also called directly by the call
// paths to wrap a function number in an unbound method.
void F_Method(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);

// The built-in "method" with an undefined target: result (holding nothing)
// becomes the unbound method of a function number (the language layer's
// makeMethod service).
void Method_FromNumber(RValue* result, ScriptObject* self, ScriptObject* other, int32_t functionNumber);

// The function number of a method object, as method_get_index gives it (-1
// when it names none).
int32_t Method_GetIndex(ScriptObject* method);

// The shared "[[Method]]" prototype of every method object, made on first
// use (TypeBuiltins_Register lends it to the object model).
ScriptObject* ScriptMethod_GetPrototype();

// Calls a method value with self, other and the arguments: the virtual
// machine's call when it has lent one, else the language layer's. The result
// is released and rewritten. Gives a VariableCallStatus.
int Method_Call(ScriptObject* self, ScriptObject* other, RValue* result, const RValue* callee, int32_t argc,
                RValue* args);
