// The argument readers' conversions of one value (as argument 0 of the
// running built-in), for typed buffer writes.
#include <cstring>

#include "core/memory_manager.h"
#include "data/buffer_value.h"
#include "value/arg_readers.h"
#include "value/rvalue.h"

int32_t Buffer_ValueToInt32(const RValue* value) { return Arg_ReadInt32(value, 0); }
uint32_t Buffer_ValueToUInt32(const RValue* value) { return Arg_ReadUInt32(value, 0); }
bool Buffer_ValueToBool(const RValue* value) { return Arg_ReadBool(value, 0); }
double Buffer_ValueToReal(const RValue* value) { return Arg_ReadReal(value, 0); }
float Buffer_ValueToFloat(const RValue* value) { return Arg_ReadFloat(value, 0); }

char* Buffer_ValueToText(const RValue* value) {
    uint32_t kind = RValue_Kind(value);
    // Kinds without a text form give no text (the write fails with -1).
    if (kind == RVK_VEC3 || kind == RVK_VEC4 || kind == RVK_VEC44 || kind == RVK_ACCESSOR || kind == RVK_NULL ||
        kind == RVK_ITERATOR || kind > RVK_REF)
        return nullptr;
    return MemoryManager::StrDup(Arg_ReadString(value, 0));
}
