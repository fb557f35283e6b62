// Reads script values from arbitrary bytes, as saved games and rollback peers
// hand them over. The first byte picks the buffer's kind and alignment. Every
// value that reads must write back and read again to the same bytes.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "data/buffer.h"
#include "data/value_serialise.h"
#include "value/gc_barrier.h"
#include "value/rvalue.h"

namespace {
class SilentConsole : public Console {
public:
    void OutputV(const char*, va_list) override {}
};

// The bytes a value writes into a fresh grow buffer of the given alignment.
IBuffer* Written(const RValue* v, int32_t alignment) {
    auto* b = new IBuffer(16, BUFFER_GROW, alignment);
    if (!RValue_Serialise(v, b)) abort();
    return b;
}

bool SameBytes(const IBuffer* a, const IBuffer* b) {
    return a->m_UsedSize == b->m_UsedSize && memcmp(a->m_pData, b->m_pData, static_cast<size_t>(a->m_UsedSize)) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SilentConsole silent;
    g_ReleaseConsole = &silent;
    g_DebugConsole = &silent;
    if (size < 1 || size > (1 << 20)) return 0;

    int32_t kind = (data[0] & 0x80) ? BUFFER_WRAP : BUFFER_FIXED;
    int32_t alignment = 1 << (data[0] & 0x3);  // 1, 2, 4 or 8
    ++data;
    --size;

    IBuffer input(static_cast<int32_t>(size), kind, alignment);
    if (size > 0) memcpy(input.m_pData, data, size);
    input.m_UsedSize = input.m_Size;

    // Read values one after another until the bytes run out or one is refused.
    for (int n = 0; n < 64 && input.m_Position < input.m_Size; ++n) {
        RValue v = g_undefinedRV;
        if (!RValue_Deserialise(&v, &input)) break;

        IBuffer* first = Written(&v, alignment);
        first->Seek(0, 0);
        RValue again = g_undefinedRV;
        if (!RValue_Deserialise(&again, first)) abort();  // what was written must read
        IBuffer* second = Written(&again, alignment);
        if (!SameBytes(first, second)) abort();
        delete first;
        delete second;
        RValue_Free(&again);
        RValue_Free(&v);
        if (kind == BUFFER_WRAP) break;  // a wrap buffer never runs out
    }
    GC_FreeAllObjects();
    return 0;
}
