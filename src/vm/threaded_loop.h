// The direct-threaded interpreter loop.
//
// Preparation gives every entry of a handler array a label in the loop
// (VM_ThreadEntries): the body of its handler compiled in place for the
// handlers of vm/threaded_bodies.h and vm/threaded_number_forms.h, a call
// of the entry's handler for every other one, and the end for the trailing
// entry. The loop keeps the stack pointer, the entry it runs and the next
// entry in registers and ends every body with its own indirect jump to the
// label of the next entry. The bodies move the loop's next entry
// themselves and bring the context's copy up to date only around what may
// read it or raise (vm/handler_support.h, VMLoopRun), so the collector,
// errors and the unwinder see what they saw under the call loop; the calls
// and returns, and the handlers without a body, run with the context's next
// entry, stored before them and read back after them.
#pragma once

#include <cstdint>

#include "vm/vm_buffer.h"

struct VMExecContext;

// Runs the context's code from ctx->pNext. Returns the stack pointer when
// the code reaches its end (ctx->pNext at an entry without handler) or when
// an instruction left the unwinding flag set (ctx->pNext where the raising
// call left it: after the instruction); the caller tells the two apart by
// the flag.
uint8_t* VM_RunThreaded(VMExecContext* ctx, uint8_t* sp);

// Sets the label of entries[0..count] (count instructions and the trailing
// entry) from their handlers. Called whenever preparation has chosen
// handlers.
void VM_ThreadEntries(VMResolved* entries, int32_t count);

// Whether the threaded loop runs the entry's handler body in place (for
// tests and measurements).
bool VM_EntryRunsInline(const VMResolved* entry);
