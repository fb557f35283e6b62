// The direct-threaded interpreter loop.
//
// Preparation gives every entry of a handler array a label in the loop
// (VM_ThreadEntries): the body of its handler compiled in place for the
// handlers of vm/threaded_bodies.h and vm/threaded_number_forms.h, a call
// of the entry's handler for every other one, and the end for the trailing
// entry. The loop keeps the stack pointer and the entry it runs in
// registers and ends every body with its own indirect jump to the label of
// the next entry. Around each body the context's next entry is kept as the
// handlers expect it (advanced before the body runs, read back after it),
// so branches, calls, returns, errors and the unwinder see what they saw
// under the call loop.
#pragma once

#include <cstdint>

#include "vm/vm_buffer.h"

struct VMExecContext;

// Runs the context's code from ctx->pNext. Returns the stack pointer when
// the code reaches its end (ctx->pNext at an entry without handler) or when
// an instruction left the unwinding flag set (ctx->pNext after it); the
// caller tells the two apart by the flag.
uint8_t* VM_RunThreaded(VMExecContext* ctx, uint8_t* sp);

// Sets the label of entries[0..count] (count instructions and the trailing
// entry) from their handlers. Called whenever preparation has chosen
// handlers.
void VM_ThreadEntries(VMResolved* entries, int32_t count);

// Whether the threaded loop runs the entry's handler body in place (for
// tests and measurements).
bool VM_EntryRunsInline(const VMResolved* entry);
