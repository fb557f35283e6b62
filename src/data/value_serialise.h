// The binary form of values and instance records in buffers (saved games,
// buffer_write of whole values). The value model itself knows nothing of
// buffers: these live with the buffer they read and write.
#pragma once

#include "value/rvalue.h"

class IBuffer;

// Writes v at the buffer's position. An array nested inside itself is written
// as undefined where it repeats; an array value without an array record is
// written with a count of 0.
// False when the buffer refused a write (a full fixed buffer).
bool RValue_Serialise(const RValue* v, IBuffer* buffer);
// Reads a value written by RValue_Serialise into v (treated as uninitialised).
// Untrusted input: every count and length is checked against the bytes that
// remain, arrays nest at most VALUE_MAX_NESTING deep, and an unknown kind or a
// truncated or corrupt stream raises an error through VM_Error and leaves v
// undefined. A "ptr" comes back null: addresses are never taken from input.
// Returns true when a value was read.
bool RValue_Deserialise(RValue* v, IBuffer* buffer);

// Reads an instance save record (Instance::Serialise) and discards it: true
// when the record is whole, with its object index. Nothing changes but the
// buffer's position; a damaged value inside raises through VM_Error.
bool InstanceRecord_Check(IBuffer* buffer, int32_t* objectIndex);
