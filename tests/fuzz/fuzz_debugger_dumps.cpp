// Fuzzes the debugger's data requests over a small live game state (an
// instance, a struct, an array, one container of each ds kind) and the
// binding and running of expression records. No request may crash, touch
// memory a forged address names, or leave a reply whose size word disagrees
// with its bytes.
//
// Input: reads (fuzz_reads.h). A read whose first byte is even is one
// request: the byte picks a sub-command of 7, 8, 10, 11, 12, 13, 17 (as a
// single-sub-command command), the rest are its fields. A read whose first
// byte is odd is an expression record, bound and, when it binds and has no
// backward branch, run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_stack_queue_priority.h"
#include "data/ds_tables.h"
#include "data/buffer.h"
#include "debug/debug_link.h"
#include "debug/debug_packets.h"
#include "debug/debugger_dumps.h"
#include "debug/debugger_expressions.h"
#include "fuzz_reads.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/bytecode.h"

namespace {

constexpr uint32_t kSubCommands[] = {7, 8, 10, 11, 12, 13, 17};

std::vector<uint8_t> Packet(uint32_t command, const uint8_t* fields, size_t n) {
    std::vector<uint8_t> p(16, 0);
    const uint32_t head[4] = {0xBE11C0DE, 44, 0, command};
    memcpy(p.data(), head, sizeof head);
    p.insert(p.end(), fields, fields + n);
    if (p.size() < 44) p.resize(44, 0);
    const auto total = static_cast<uint32_t>(p.size());
    memcpy(p.data() + 8, &total, 4);
    return p;
}

// True when a branch word of the code goes backwards or nowhere: such code
// may never end, which is the debugger's business, not a fault to find.
bool LoopsBack(const std::vector<uint32_t>& code) {
    for (uint32_t w : code) {
        const uint32_t slot = VMInsn_Slot(w);
        const bool branch = slot == VMS_B || slot == VMS_BT || slot == VMS_BF || slot == VMS_PUSH_ENV || slot == VMS_POP_ENV;
        if (!VMInsn_IsExtended(w) && branch && VMInsn_BranchOffset(w) <= 0) return true;
    }
    return false;
}

void MakeGameState() {
    g_DebugConsole = g_NullConsole;
    g_ReleaseConsole = g_NullConsole;
    if (!Variable_TablesExist()) Variable_InitTables(0, 0, 0);
    DebuggerDumps_Install();
    auto* list = new CDS_List();
    auto* stack = new CDS_Stack();
    auto* queue = new CDS_Queue();
    auto* priority = new CDS_Priority();
    auto* map = new CDS_Map();
    for (int32_t i = 0; i < 60; ++i) {
        RValue v = RValue_MakeReal(i);
        list->Add(&v);
        stack->Push(&v);
        queue->Enqueue(&v);
        priority->Add(&v, &v);
        map->Add(&v, &v);
    }
    g_DsLists.Add(list);
    g_DsStacks.Add(stack);
    g_DsQueues.Add(queue);
    g_DsPriorities.Add(priority);
    g_DsMaps.Add(map);
    g_DsGrids.Add(new CDS_Grid(10, 10));
    g_DsGrids.Add(new CDS_Grid(30, 30));
    static RValue kept = g_undefinedRV;
    RValue_NewStruct(&kept);
    InstanceMap_Insert(new Instance(100001, 0, false, 3, 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (MakeGameState(), true);
    (void)ready;
    for (const std::vector<uint8_t>& read : Reads(data, size)) {
        if (read.empty()) continue;
        if (read[0] & 1) {
            DebugReader in(read.data() + 1, read.size() - 1, 0);
            BoundExpression expression;
            if (Debug_BindExpression(in, &expression) && !LoopsBack(expression.code)) {
                RValue value = g_undefinedRV;
                Debug_EvaluateCode(expression, nullptr, &value);
                RValue_Free(&value);
            }
            continue;
        }
        const uint32_t command = kSubCommands[(read[0] >> 1) % (sizeof kSubCommands / sizeof kSubCommands[0])];
        const std::vector<uint8_t> packet = Packet(command, read.data() + 1, read.size() - 1);
        if (DebugLink_Execute(packet.data(), static_cast<int32_t>(packet.size()))) {
            const IBuffer* reply = DebugLink_ReplyBuffer();
            uint32_t words[2];
            memcpy(words, reply->m_pData, 8);
            if (words[0] != 0xBE11C0DE || words[1] != static_cast<uint32_t>(reply->m_Position)) abort();
        }
    }
    return 0;
}
