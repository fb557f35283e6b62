// Reads instance save records from arbitrary bytes, as saved games and
// rollback peers hand them over. A record that reads must write back and
// read into a second instance with the same fields and the same members (the
// members' order follows each instance's own map).
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "data/buffer.h"
#include "data/value_serialise.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/var_map.h"

namespace {
class SilentConsole : public Console {
public:
    void OutputV(const char*, va_list) override {}
};

bool SameBytes(const IBuffer& a, const IBuffer& b) {
    return a.m_Position == b.m_Position && memcmp(a.m_pData, b.m_pData, static_cast<size_t>(a.m_Position)) == 0;
}

// The record without its members.
bool SameFields(Instance* a, Instance* b) {
    VarMap* savedA = a->m_pMembers;
    VarMap* savedB = b->m_pMembers;
    a->m_pMembers = b->m_pMembers = nullptr;
    IBuffer ba(64, BUFFER_GROW, 1), bb(64, BUFFER_GROW, 1);
    bool same = a->Serialise(&ba) && b->Serialise(&bb) && SameBytes(ba, bb);
    a->m_pMembers = savedA;
    b->m_pMembers = savedB;
    return same;
}

bool SameMembers(Instance* a, Instance* b) {
    int32_t countA = a->m_pMembers ? a->m_pMembers->count : 0;
    int32_t countB = b->m_pMembers ? b->m_pMembers->count : 0;
    if (countA != countB) return false;
    bool same = true;
    if (a->m_pMembers)
        a->m_pMembers->ForEach([&](int32_t id, RValue* cell) {
            RValue* other = ScriptObject_FindOwnVar(b, id);
            IBuffer ba(16, BUFFER_GROW, 1), bb(16, BUFFER_GROW, 1);
            same = same && other && RValue_Serialise(cell, &ba) && RValue_Serialise(other, &bb) && SameBytes(ba, bb);
        });
    return same;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SilentConsole silent;
    g_ReleaseConsole = &silent;
    g_DebugConsole = &silent;
    if (size > (1 << 20)) return 0;

    IBuffer input(static_cast<int32_t>(size), BUFFER_FIXED, 1);
    if (size > 0) memcpy(input.m_pData, data, size);
    input.m_UsedSize = input.m_Size;

    auto* first = new Instance(100000, 0, false, 0, 0);
    if (first->Deserialise(&input, false)) {
        IBuffer written(64, BUFFER_GROW, 1);
        if (!first->Serialise(&written)) abort();
        written.Seek(0, 0);
        auto* second = new Instance(100001, 0, false, 0, 0);
        if (!second->Deserialise(&written, false)) abort();  // what was written must read
        if (!SameFields(first, second)) abort();
        if (!SameMembers(first, second)) abort();
    }
    GC_FreeAllObjects();
    return 0;
}
