// The rollback value reader over arbitrary bytes: value records one after
// another, read as a state's instance variables are (an instance being read,
// an owner, instances found by id). The first byte turns instance mapping on
// (bit 0). Malformed bytes raise a runtime error and nothing else; a value
// that reads writes, reads back and writes again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "data/buffer.h"
#include "rollback/rollback_values.h"
#include "value/builtin_registry.h"
#include "value/gc_barrier.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"

namespace {

constexpr int32_t kSelfId = 100077;
const std::vector<int32_t> kMapped = {100042, 100043};

void Nothing(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) { *result = g_undefinedRV; }

std::vector<Instance*> s_instances;  // the mapped ones, then the one being read

Instance* FindInstance(int32_t id) {
    for (Instance* inst : s_instances)
        if (inst->m_ID == id) return inst;
    return nullptr;
}

// One value read from `in`; false after a runtime error or a refusal.
bool Read(IBuffer* in, bool mapping, ScriptObject* owner, RValue* out) {
    RollbackReader reader(mapping ? kMapped : std::vector<int32_t>{});
    reader.findInstance = FindInstance;
    try {
        return reader.ReadValue(in, s_instances.back(), owner, out);
    } catch (const QBWFLException&) {
        return false;
    }
}

std::vector<uint8_t> Write(const RValue* value, bool mapping) {
    IBuffer out(16, BUFFER_GROW, 1);
    RollbackWriter writer(mapping ? std::vector<Instance*>(s_instances.begin(), s_instances.end() - 1)
                                  : std::vector<Instance*>{});
    if (!writer.WriteValue(&out, s_instances.back(), value)) abort();  // whatever was read can be written
    return {out.m_pData, out.m_pData + out.m_UsedSize};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_ReleaseConsole = g_NullConsole;
    g_DebugConsole = g_NullConsole;
    if (size < 1 || size > (1 << 16)) return 0;
    Variable_InitTables(0, 0, 0);  // runtime errors throw, as once a game is loaded
    if (Function_Count() == 0) Function_Register("fuzz_nothing", Nothing, 0);
    const bool mapping = data[0] & 1;
    s_instances.clear();
    for (int32_t id : kMapped) s_instances.push_back(new Instance(id, 0, false, 0, 0));
    s_instances.push_back(new Instance(kSelfId, 0, false, 0, 0));
    RValue holder;
    ScriptObject* owner = RValue_NewStruct(&holder);

    IBuffer in;
    in.InitFromMemory(const_cast<uint8_t*>(data + 1), int32_t(size - 1), BUFFER_FIXED, 1, false);
    for (int n = 0; n < 16 && in.m_Position < in.m_Size; ++n) {
        RValue value = g_undefinedRV;
        if (!Read(&in, mapping, owner, &value)) {
            RValue_Free(&value);
            break;
        }
        const std::vector<uint8_t> first = Write(&value, mapping);
        IBuffer again;
        again.InitFromMemory(const_cast<uint8_t*>(first.data()), int32_t(first.size()), BUFFER_FIXED, 1, false);
        RValue back = g_undefinedRV;
        if (!Read(&again, mapping, owner, &back) || again.m_Position != again.m_Size) abort();
        if (Write(&back, mapping) != first) abort();
        RValue_Free(&back);
        RValue_Free(&value);
    }
    s_instances.clear();
    GC_FreeAllObjects();
    return 0;
}
