// Calls inside running code and from native code.
//
// Function numbers: below 100000 a built-in's table index, 100000 up to
// 500000 a script (number - 100000), exactly 499999 the function whose
// number is the call's first argument, above 500000 an extension function
// (number - 500000).
#pragma once

#include <cstdint>

#include "value/rvalue.h"
#include "vm/vm_buffer.h"

class ScriptObject;
struct CScript;
struct VMCallFrame;
struct VMExecContext;

constexpr int32_t VM_FIRST_SCRIPT_FUNCTION = 100000;
constexpr int32_t VM_INDIRECT_FUNCTION = 499999;
constexpr int32_t VM_FIRST_EXTENSION_FUNCTION = 500000;

// Starts a call of a script inside the current context: the argCount values
// at sp are its arguments. A missing script is a fatal error; a script
// without bytecode leaves undefined in place of its arguments. Locals: none
// when the code asks for none, else the given object (the caller's), else a
// new one owned by the call. Returns the new stack pointer.
uint8_t* VM_CallScript(CScript* script, int32_t argCount, uint8_t* sp, VMExecContext* ctx, ScriptObject* locals);

// What a script call leaves behind as VM_Return pops its frame: a
// constructor's self gets its saved prototype back, and a locals object
// owned by the call is freed.
void VM_LeaveCall(VMExecContext* ctx, const VMCallFrame* frame);

// A method value, or a number, int32, int64, bool or script reference that
// names an existing built-in or script.
bool VM_IsCallable(const RValue* value);

// Calls a callee (method value or function number) with self, other and the
// arguments given by pointer; result is released and receives the return
// value. A callee that cannot be called raises a runtime error.
void VM_CallMethod(ScriptObject* self, ScriptObject* other, RValue* result, int32_t argCount, const RValue* callee,
                   RValue** args);

// The same over a contiguous argument array, with the status of the script
// call services: 0 done, 1 not callable, 2 a script exception is unwinding.
int VM_CallValue(ScriptObject* self, ScriptObject* other, RValue* result, const RValue* callee, int32_t argCount,
                 RValue* args);

// The handler of a call instruction, chosen when a block is prepared: the
// built-in or script form for a fixed function number, else the general one.
VMHandler VM_SelectCallHandler(uint32_t word, const uint32_t* operands);
