// Calls from native code into callable script values (method values). The
// virtual machine installs its method call as the handler; until one is
// installed the object model's call runs the value.
#pragma once

#include <cstdint>

struct RValue;
class ScriptObject;

// The status of a call: done, the callee is not callable, or a script
// exception is unwinding (the caller stops and returns at once).
enum ScriptCallStatus : int { SCRIPT_CALL_DONE = 0, SCRIPT_CALL_NOT_CALLABLE = 1, SCRIPT_CALL_UNWINDING = 2 };

// The routine that runs a callable value with self, other and arguments and
// writes its return value into the result. The virtual machine installs its
// method call here; until one is installed the object model's call of a
// value (ObjectModel_CallValue) runs it, with self as other.
using ScriptCallFn = int (*)(ScriptObject* self, ScriptObject* other, RValue* result, const RValue* callee,
                             int32_t argc, RValue* args);
void ScriptCall_SetHandler(ScriptCallFn call);
// Calls the callee when it is a method value. The result is released and set
// to undefined first; the status says what happened.
int ScriptCall_Invoke(ScriptObject* self, ScriptObject* other, RValue* result, const RValue* callee, int32_t argc,
                      RValue* args);
// A method value (a struct value whose object is a method).
bool ScriptCall_IsCallable(const RValue* v);
