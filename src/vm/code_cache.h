// The code cache: one process-wide map from a bytecode address to the
// prepared record built for that bytecode, so that code entries over the
// same bytecode share one handler array. Open addressing with displacement
// (Robin Hood) probing; hash (low 32 bits of the address + 1) & 0x7FFFFFFF;
// 8 slots at first, doubled once the count exceeds 0.6 of the capacity.
#pragma once

#include <cstdint>

struct VMPrepared;

VMPrepared* CodeCache_Find(const void* bytecode);
void CodeCache_Insert(const void* bytecode, VMPrepared* prepared);
// Removes the entry of an address (nothing when there is none).
void CodeCache_Remove(const void* bytecode);
int32_t CodeCache_Count();
