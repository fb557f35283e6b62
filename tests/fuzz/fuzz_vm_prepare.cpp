// Feeds arbitrary words to the bytecode preparation, as a game file or the
// debugger may. A block that is refused must say why; a block that passes is
// run, for at most a few thousand instructions, and must leave no context,
// no stack block and no value behind, whatever it does.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "value/code_table.h"
#include "value/gc_barrier.h"
#include "value/runtime_error.h"
#include "value/variable_names.h"
#include "vm/bytecode.h"
#include "vm/bytecode_verifier.h"
#include "vm/interpreter.h"
#include "vm/threaded_loop.h"
#include "vm/vm_stack.h"

namespace {

class SilentConsole : public Console {
public:
    void OutputV(const char*, va_list) override {}
};

constexpr int64_t kBudget = 5000;  // instructions run per input

int64_t s_left = 0;
std::vector<VMHandler> s_handlers;  // the prepared handlers, by instruction

// Stands in front of every prepared handler: counts down the budget, and
// once it is spent ends the code where it stands, before the instruction.
uint8_t* Budgeted(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExecContext* ctx) {
    int32_t index = VM_ContextIndex(ctx) - 1;
    if (--s_left < 0) {
        ctx->endIndex = index;
        ctx->endKind = VM_END_NO_RESULT;
        ctx->callDepth = 0;
        ctx->pNext = ctx->pHandlers + ctx->pPrepared->count;
        return sp;
    }
    return s_handlers[static_cast<size_t>(index)](word, sp, operands, ctx);
}

void Setup() {
    static SilentConsole silent;
    g_ReleaseConsole = &silent;
    g_DebugConsole = &silent;
    VM_Init();
    Error_SetExitHook([](int) {});
    Variable_InitTables(0, 0, 0);  // runtime errors are thrown
    static const char* const kStrings[] = {"", "12", "abc", "0x10", "true"};
    Code_SetStringTable(kStrings, 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size > 4096) return 0;
    size_t length = size & ~size_t{3};
    auto* words = static_cast<uint32_t*>(MEM_ALLOC_RAW(length ? length : 4));
    memcpy(words, data, length);
    // A byte beyond the last whole word picks the entry offset.
    uint32_t entry = 0;
    if (size > length && length > 0) entry = (data[length] % static_cast<uint32_t>(length / 4)) * 4;

    CodeEntry code(-1, false);
    CodeEntry_SetBytecode(&code, "fuzz", words, static_cast<int32_t>(length), entry, 0, 0, 0, true);
    VMBuffer* buffer = code.buffer;
    if (!buffer->Prepare()) {
        if (!buffer->Error()[0]) abort();  // a refusal always says why
        return 0;
    }
    VMPrepared* p = buffer->m_pPrepared;
    s_handlers.assign(static_cast<size_t>(p->count), nullptr);
    for (int32_t i = 0; i < p->count; ++i) {
        s_handlers[static_cast<size_t>(i)] = p->handlers[i].handler;
        p->handlers[i].handler = Budgeted;
    }
    VM_ThreadEntries(p->handlers, p->count);  // the loop runs what the entries now name
    s_left = kBudget;
    // The debugging loop, which the budget does not reach, for blocks that
    // cannot loop (no branch goes back).
    bool loops = false;
    for (int32_t i = 0; i < p->count; ++i) {
        uint32_t w = p->handlers[i].word, slot = VMInsn_Slot(w);
        if (!VMInsn_IsExtended(w) && (slot == VMS_B || slot == VMS_BT || slot == VMS_BF) && VMInsn_BranchOffset(w) <= 0) loops = true;
    }
    g_VMDebuggerAttached = !loops && (size & 4) != 0;
    RValue result = g_undefinedRV;
    try {
        VM_ExecScript(&code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    } catch (const QBWFLException&) {
    }
    g_VMDebuggerAttached = false;
    g_GameEnding = false;
    RValue_Free(&result);
    if (g_pCurrentExec || VMStack_UsedCount() != 0 || g_ExecDepth != 0) abort();
    GC_FreeAllObjects();
    return 0;
}
