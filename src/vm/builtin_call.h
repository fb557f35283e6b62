// The threaded loop's body for the call of a built-in by number
// (DoCallBuiltin, handlers_call.cpp): the handler called directly, the loop's
// next entry given to the context before it and taken back after (VM_Call).
//
// The call's whole body compiled into the loop made it cheaper by another
// 22 instructions a call, but made the loop's other bodies keep their values
// worse (the struct-member and method-call rows ran more instructions), so
// the handler stays out of line.
#pragma once

#include <cstdint>

#include "vm/handler_support.h"
#include "vm/vm_handlers.h"

inline uint8_t* VM_CallBuiltinBody(uint32_t word, uint8_t* sp, const uint32_t* operands, VMLoopRun* run) {
    return VM_Call(run, DoCallBuiltin, word, sp, operands);
}
