/*
 * Turns expression records sent by the debugger into runnable bytecode and runs them inside the
 * live game, without disturbing the script that is stopped. Binding comes first: it copies the
 * code and patches variable ids, function ids, exits and string pushes into it, so evaluation
 * needs a successful bind. Evaluation lends the expression's strings to the interpreter, runs the
 * code, and then puts the error flags, step request and current context back. Watches go through
 * both stages and answer with a value per id, while a breakpoint condition takes the same path and
 * is reduced to a double.
 */
#include "debug/debugger_expressions.h"

#include <cstring>

#include "debug/debug_link.h"
#include "debug/debug_packets.h"
#include "debug/debugger_dumps.h"
#include "value/builtin_registry.h"
#include "value/code_table.h"
#include "value/instance.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/breakpoints.h"
#include "vm/bytecode.h"
#include "vm/interpreter.h"
#include "world/object_table.h"

namespace {

// The part of a variable word that holds the id. The upper five bits belong to the instruction's
// operand and must survive the patch.
constexpr uint32_t kIdBits = 0x07FFFFFFu;

// The hidden instance that is self and other of a watch while no script
// runs; it lives in the object container, so it goes when the game does.
Instance* s_watchInstance = nullptr;

// The cached pointer can outlast its object, so it is looked up by address among the live objects
// before it is used again. If it is gone, a new instance is made and added to the container.
Instance* WatchInstance() {
    if (s_watchInstance && Debugger_FindLiveObject(reinterpret_cast<uintptr_t>(s_watchInstance), OBJKIND_INSTANCE + 1) &&
        (!g_ObjectContainer || ObjectContainer_Contains(s_watchInstance)))
        return s_watchInstance;
    s_watchInstance = new Instance(0, g_InternalObjectIndex, false, 0, 0);
    ObjectContainer_Add(s_watchInstance);
    return s_watchInstance;
}

// The word at a byte offset of the code, when the offset is word aligned and
// the word lies inside the code.
uint32_t* WordAt(std::vector<uint32_t>& code, int64_t offset) {
    // Offsets are signed 64-bit so that the callers' + 4 and - 4 cannot wrap around. With three
    // words of code, 0, 4 and 8 are accepted, 12 gives index 3 and is refused, and so is -4.
    if (offset < 0 || offset % 4 != 0 || offset / 4 >= static_cast<int64_t>(code.size())) return nullptr;
    return &code[static_cast<size_t>(offset / 4)];
}

// Pushes of a debugger string (type 7, operand k) become pushes of a string
// constant at index base + k of the string table published for the run.
void LowerStringPushes(std::vector<uint32_t>& code, uint32_t base, uint32_t count) {
    // Steps by whole instructions, so an operand that happens to look like a push is not
    // rewritten.
    for (size_t i = 0; i < code.size();) {
        const uint32_t w = code[i];
        const size_t size = static_cast<size_t>(VMInsn_Size(w)) / 4;
        if (!VMInsn_IsExtended(w) && VMInsn_Slot(w) == VMS_PUSH && VMInsn_TypeA(w) == VMT_DEBUG_STRING &&
            VMInsn_HasOperand(w) && i + 1 < code.size() && code[i + 1] < count) {
            // Replaces the four type bits 16 to 19 and leaves the rest of the push as it was.
            code[i] = (w & ~0x000F0000u) | (VMT_STRING << 16);
            // With base 200, operand 2 becomes 202, the place where PublishedStrings puts the
            // record's third string. This holds as long as the game's table has the same length at
            // the run as it had at binding.
            code[i + 1] += base;
        }
        i += size;
    }
}

// The game's string table and the expression's strings after it, published
// to the interpreter for one run.
class PublishedStrings {
public:
    // Gathers pointers, not texts, so both the game's table and the given strings must outlive
    // this object. Without strings the game's table stays in place and the destructor has nothing
    // to restore.
    explicit PublishedStrings(const std::vector<std::string>& strings)
        : m_table(Code_StringTable()), m_count(Code_StringCount()) {
        if (strings.empty()) return;
        m_texts.reserve(static_cast<size_t>(m_count) + strings.size());
        for (int32_t i = 0; i < m_count; ++i) m_texts.push_back(m_table[i]);
        for (const std::string& s : strings) m_texts.push_back(s.c_str());
        Code_SetStringTable(m_texts.data(), static_cast<int32_t>(m_texts.size()));
        m_published = true;
    }
    ~PublishedStrings() {
        if (m_published) Code_SetStringTable(m_table, m_count);
    }
    // A copy would restore the table a second time, and the interpreter could be left with the
    // pointers of a destroyed object.
    PublishedStrings(const PublishedStrings&) = delete;
    PublishedStrings& operator=(const PublishedStrings&) = delete;

private:
    const char* const* m_table;
    int32_t m_count;
    std::vector<const char*> m_texts;
    bool m_published = false;
};

// The result as the break handler reads it: numbers as they are, any
// other kind as its payload read as a double.
double ConditionValue(const RValue* v) {
    switch (RValue_Kind(v)) {
        case RVK_INT32: return v->i32;
        // Magnitudes above 2^53 may be rounded here.
        case RVK_INT64: return static_cast<double>(v->i64);
        default: return v->real;
    }
}

}  // namespace

// An offset that falls outside the code only clears fits, and reading goes on, so the reader still
// ends behind this record and the next watch starts in the right place. A failed reader ends the
// work at once.
bool Debug_BindExpression(DebugReader& in, BoundExpression* out) {
    bool fits = true;
    out->text = in.String();
    const uint32_t length = in.U32();
    const uint8_t* bytes = in.Bytes(length);
    if (in.Failed() || length % 4 != 0) return false;
    out->code.assign(length / 4, 0);
    // Reached only after the failure check, since bytes cannot be relied on when the packet was
    // too short.
    if (length) memcpy(out->code.data(), bytes, length);

    const uint32_t variables = in.U32();
    // The test for failure stops the loop early when a count in a broken packet is far larger than
    // the data behind it.
    for (uint32_t v = 0; v < variables && !in.Failed(); ++v) {
        const std::string name = in.String();
        const uint32_t occurrences = in.U32();
        for (uint32_t k = 0; k < occurrences && !in.Failed(); ++k) {
            const auto scope = static_cast<int32_t>(in.U32());
            const int64_t offset = in.U32();
            uint32_t* word = WordAt(out->code, offset + 4);
            if (in.Failed()) break;
            if (!word) {
                fits = false;
                continue;
            }
            // Looked up per occurrence, because the same name can have another id in another
            // scope.
            const auto id = static_cast<uint32_t>(Variable_FindForScope(name.c_str(), scope));
            *word = (*word & ~kIdBits) | (id & kIdBits);
        }
    }
    const uint32_t functions = in.U32();
    for (uint32_t f = 0; f < functions && !in.Failed(); ++f) {
        const std::string name = in.String();
        // An unknown name does not refuse the record; its occurrences get 0xFFFFFFFF as their id.
        int32_t id = -1;
        if (!Function_Lookup(name.c_str(), &id)) id = -1;
        const uint32_t occurrences = in.U32();
        for (uint32_t k = 0; k < occurrences && !in.Failed(); ++k) {
            uint32_t* word = WordAt(out->code, int64_t{in.U32()} + 4);
            if (in.Failed()) break;
            if (word) *word = static_cast<uint32_t>(id);
            else fits = false;
        }
    }
    const uint32_t strings = in.U32();
    for (uint32_t s = 0; s < strings && !in.Failed(); ++s) out->strings.push_back(in.String());
    const uint32_t exits = in.U32();
    for (uint32_t e = 0; e < exits && !in.Failed(); ++e) {
        // An exit at offset 8 overwrites the word at 4, and one at offset 0 gives -4, which WordAt
        // refuses.
        uint32_t* word = WordAt(out->code, int64_t{in.U32()} - 4);
        if (in.Failed()) break;
        if (word) *word = kDebugExitWord;
        else fits = false;
    }
    if (in.Failed() || !fits) return false;
    // Has to wait until the strings are read, as their number decides which operands are valid.
    LowerStringPushes(out->code, static_cast<uint32_t>(Code_StringCount()), static_cast<uint32_t>(out->strings.size()));
    return true;
}

bool Debug_EvaluateCode(const BoundExpression& expression, VMExecContext* ctx, RValue* out) {
    *out = Value_MakeUnset();
    // A running context without code cannot supply self, other and locals, so it counts as no
    // context.
    if (!ctx) ctx = g_pCurrentExec && g_pCurrentExec->pCode ? g_pCurrentExec : nullptr;
    // Stepping must not stop inside the expression, nor a breakpoint of code it calls.
    const VMStepRequest step = g_VMStep;
    g_VMStep.mode = -1;
    g_VMStep.breakPending = false;
    VM_ClearBreakpoints();
    // The flag is cleared after saving, so that the check after the run sees an error of this
    // expression and not an earlier one.
    const bool errorOccurred = g_ErrorOccurred, errorSeen = g_ErrorSeen;
    g_ErrorOccurred = false;

    ScriptObject* self;
    ScriptObject* other;
    ScriptObject* locals;
    if (ctx) {
        self = ctx->pSelf;
        other = ctx->pOther;
        locals = VM_Locals(ctx);
    } else {
        self = other = WatchInstance();
        locals = VM_CreateLocals(0);
    }
    // Noted because an exception may leave the run before the interpreter has put its own context
    // back.
    VMExecContext* const innermost = g_pCurrentExec;
    bool ok = false;
    RValue result = g_undefinedRV;
    {
        PublishedStrings published(expression.strings);
        CodeEntry entry(-1, false);
        // Empty code is not run, ok stays false, and the answer is the error text.
        if (!expression.code.empty()) {
            CodeEntry_SetBytecode(&entry, "watch", expression.code.data(),
                                  static_cast<int32_t>(expression.code.size() * 4), 0, 0, 0, 0, false);
            try {
                ok = VM_ExecScript(&entry, self, other, &result, locals, 0, nullptr);
            } catch (const QBWFLException&) {
                ok = false;
            }
        }
        // The code buffer goes before the strings it was checked against.
        delete entry.buffer;
        entry.buffer = nullptr;
    }
    g_pCurrentExec = innermost;
    // An error can be flagged without an exception reaching this function, so both signs are
    // checked.
    if (g_ErrorOccurred) ok = false;
    if (ok) {
        *out = result;
    } else {
        // Only the failed path frees result. On success it is handed to out, which the callers
        // free.
        RValue_Free(&result);
        RValue_SetString(out, kUnableToEvaluate);
    }
    g_ErrorOccurred = errorOccurred;
    g_ErrorSeen = errorSeen;
    g_VMStep = step;
    return ok;
}

void Debug_EvaluateWatches(DebugReply& reply, DebugReader& request) {
    const uint32_t n = request.U32();
    if (request.Failed()) return;
    reply.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = request.U32();
        BoundExpression expression;
        const bool bound = Debug_BindExpression(request, &expression);
        // A failed reader ends the reply, as later records cannot be found. A record that was
        // merely refused still gets an answer under its id.
        if (request.Failed()) return;
        RValue value;
        if (bound) {
            Debug_EvaluateCode(expression, nullptr, &value);
        } else {
            value = g_undefinedRV;
            RValue_SetString(&value, kUnableToEvaluate);
        }
        reply.U32(id);
        VMDebug_WriteValue(reply, &value);
        RValue_Free(&value);
    }
}

bool Debug_EvaluateCondition(const uint8_t* bytes, uint32_t length, VMExecContext* ctx, double* result) {
    DebugReader in(bytes, length, 0);
    BoundExpression expression;
    if (!Debug_BindExpression(in, &expression)) return false;
    RValue value;
    const bool ok = Debug_EvaluateCode(expression, ctx, &value);
    // The caller's result is written only on success and keeps its old value otherwise.
    if (ok) *result = ConditionValue(&value);
    RValue_Free(&value);
    return ok;
}

void DebuggerExpressions_Install() {
    DebugLink_SetSubCommand(10, Debug_EvaluateWatches);
    DebugLink_SetConditionEvaluator(Debug_EvaluateCondition);
}
