/*
 * Lists the active scripts by following the chain of interpreter contexts and the call frames
 * inside each one, then renders that list as a text block or as a script array. Both forms share
 * one walk and differ in how they treat a missing line table and a limit on entries.
 */
#include "vm/call_stack.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/fault.h"
#include "core/memory_manager.h"
#include "value/arg_readers.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "vm/debug_info.h"
#include "vm/interpreter.h"

namespace {
struct Entry {
    std::string name;
    int32_t line;
    // Lets the array form leave out the number where the text form prints -1.
    bool hasLineTable;
};

Entry At(const VMBuffer* lineTable, const char* source, const char* name, int32_t pc) {
    const int32_t line = lineTable ? DebugInfo_GetLineNumber(DebugInfo_FindEntry(lineTable, uint32_t(pc)), source, nullptr)
                                   : -1;
    return {name ? name : "", line, lineTable != nullptr};
}

// Every active script, innermost first; the total depth in *depth.
std::vector<Entry> Walk(int32_t* depth) {
    std::vector<Entry> out;
    *depth = 0;
    for (const VMExecContext* c = g_pCurrentExec; c; c = c->pCaller) {
        *depth += c->callDepth + 1;
        out.push_back(At(VM_ContextLineTable(c), VM_ContextSource(c), VM_ContextName(c), VM_ContextCurrentPc(c)));
        const uint8_t* fp = c->pFrame;
        for (int32_t d = c->callDepth; fp && d > 0; --d) {
            const VMCallFrame* f = VM_CheckedFrame(fp);
            const CodeEntry* code = f->callerCode;
            // This frame is already counted in *depth, so the list can end up shorter than the
            // depth.
            if (!code) break;
            // A frame describes the code that made the call; the code it runs was added one step
            // earlier.
            out.push_back(At(code->lineTable, code->lineSourceText, code->name, VM_FrameCallerPc(f)));
            fp = VM_CallerFrame(c, f);
        }
    }
    return out;
}
}  // namespace

char* VM_StrDup(const char* text) {
    if (!text) return nullptr;
    const size_t n = strlen(text);
    auto* copy = static_cast<char*>(MemoryManager::Alloc(n + 1, __FILE__, __LINE__, false));
    memcpy(copy, text, n + 1);
    return copy;
}

char* VM_GetCallStack() {
    if (!g_pCurrentExec) return VM_StrDup("allocated_outside_vm:-1");
    int32_t depth = 0;
    std::string text;
    for (const Entry& e : Walk(&depth)) text += e.name + ":" + std::to_string(e.line) + "\n";
    return VM_StrDup(text.c_str());
}

void F_DebugGetCallstack(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    const int32_t maximum = argc > 0 ? Arg_ReadInt32(args, 0) : 100;
    int32_t depth = 0;
    const std::vector<Entry> entries = g_pCurrentExec ? Walk(&depth) : std::vector<Entry>{};
    // The extra element is the closing 0: depth 5 with maximum 2 gives 3 elements, and a negative
    // maximum gives 1.
    const int32_t count = std::max(0, std::min(depth, maximum)) + 1;
    SharedArray* array = Array_Create();
    Array_SetLength(array, count);
    // Elements that get no string below, the last included, keep this 0.
    for (int32_t i = 0; i < count; ++i) *SharedArray_GetElement(array, i) = RValue_MakeReal(0);
    if (depth >= 1 && maximum >= 1) {
        for (int32_t i = 0; i < count - 1 && size_t(i) < entries.size(); ++i) {
            const Entry& e = entries[size_t(i)];
            const std::string text = e.hasLineTable ? e.name + ":" + std::to_string(e.line) : e.name;
            RValue_SetString(SharedArray_GetElement(array, i), text.c_str());
        }
    }
    RValue value{};
    value.array = array;
    value.flags = 0;
    value.kind = RVK_ARRAY;
    *result = value;
}
