// Conversions between script values and the bytes of buffer data types.
#pragma once

#include <cstdint>

#include "data/buffer.h"
#include "value/rvalue.h"

// The bytes a typed write stores for a value. Values are read with the
// argument readers' rules (as argument 0 of the running built-in), so a
// value of the wrong kind raises their runtime error. A text made for the
// occasion is handed back in ownedText (free with MemoryManager::Free).
BufferBytes Buffer_BytesFromValue(int32_t type, const RValue* value, char** ownedText);
// A value read back, as scripts see it. `out` is treated as uninitialised.
void Buffer_ScalarToValue(const BufferScalar& scalar, RValue* out);

int32_t Buffer_ValueToInt32(const RValue* value);
uint32_t Buffer_ValueToUInt32(const RValue* value);
bool Buffer_ValueToBool(const RValue* value);
double Buffer_ValueToReal(const RValue* value);
float Buffer_ValueToFloat(const RValue* value);
char* Buffer_ValueToText(const RValue* value);  // owned copy, or null when the value gives no text
