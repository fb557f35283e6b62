// The argument readers' conversions of one value, for typed buffer writes.
#include <cstring>

#include "core/memory_manager.h"
#include "core/rvalue.h"
#include "data/buffer_value.h"

int32_t Buffer_ValueToInt32(const RValue* value) { return RValue_ToInt32(value); }
uint32_t Buffer_ValueToUInt32(const RValue* value) { return uint32_t(RValue_ToInt64(value)); }
bool Buffer_ValueToBool(const RValue* value) { return RValue_ToBool(value); }
double Buffer_ValueToReal(const RValue* value) { return RValue_ToReal(value); }
float Buffer_ValueToFloat(const RValue* value) { return float(RValue_ToReal(value)); }
char* Buffer_ValueToText(const RValue*) { return nullptr; }
