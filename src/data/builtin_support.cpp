#include "data/builtin_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/arg_readers.h"
#include "core/memory_manager.h"
#include "core/runtime_error.h"
#include "core/script_object.h"
#include "core/shared_string.h"

// ---- results ---------------------------------------------------------------------

void Result_Copy(RValue* result, const RValue* v) {
    result->kind = v->kind;
    result->flags = v->flags;
    result->i64 = v->i64;
    if (RValue_HoldsRef(v)) RValue_CopyRef(result, v);
}

void Result_SetText(RValue* result, const char* text, size_t length) {
    ResultText out;
    out.Append(text, length);
    out.Finish(result);
}

void Result_SetText(RValue* result, const char* text) { Result_SetText(result, text, strlen(text)); }

// ---- string results ----------------------------------------------------------------

ResultText::~ResultText() { MemoryManager::Free(m_text); }

bool ResultText::Reserve(size_t total) {
    if (m_failed) return false;
    if (total > kMaxTextBytes) {
        MemoryManager::Free(m_text);
        m_text = nullptr;
        m_length = m_capacity = 0;
        m_failed = true;
        VM_Error("%s :: result is longer than %zu bytes", Function_CurrentName(g_CurrentBuiltin), kMaxTextBytes);
        return false;
    }
    if (total + 1 > m_capacity) {
        m_text = static_cast<char*>(MEM_REALLOC(m_text, total + 1));
        m_capacity = total + 1;
    }
    return true;
}

bool ResultText::Append(const char* text, size_t length) {
    if (m_failed) return false;
    size_t needed = m_length + length;
    if (needed + 1 > m_capacity) {
        size_t grown = std::max(needed, m_capacity + m_capacity / 2);
        if (grown > kMaxTextBytes && needed <= kMaxTextBytes) grown = kMaxTextBytes;
        if (!Reserve(grown)) return false;
    }
    if (length) memcpy(m_text + m_length, text, length);
    m_length = needed;
    return true;
}

void ResultText::Finish(RValue* result) {
    if (!m_text) Reserve(0);
    if (!m_text) {  // refused: the empty string
        RValue_CreateString(result, "");
        result->flags = 0;
        return;
    }
    m_text[m_length] = 0;
    // The record takes the block as its own text; the release of the last
    // reference frees both through the memory manager.
    auto* record = static_cast<SharedString*>(MEM_ALLOC(sizeof(SharedString)));
    record->text = m_text;
    record->refCount = 1;
    record->length = static_cast<int32_t>(m_length);
    m_text = nullptr;
    m_length = m_capacity = 0;
    result->str = record;
    result->flags = 0;
    result->kind = RVK_STRING;
}

// ---- UTF-8 ------------------------------------------------------------------------------

const char* Utf8_Skip(const char* p, int64_t count) {
    for (; count > 0 && *p; --count) p = Utf8_Next(p);
    return p;
}

// ---- ranges ------------------------------------------------------------------------------

IndexRange Range_Resolve(int32_t n, double offset, double length) {
    IndexRange range;
    if (std::isnan(offset)) offset = 0;
    if (std::isnan(length)) length = 0;
    double start = offset >= 0 ? std::fmin(offset, n) : std::fmax(offset + n, 0.0);
    range.start = static_cast<int32_t>(start);
    if (length >= 0) {
        range.count = static_cast<int32_t>(std::fmin(length, static_cast<double>(n) - range.start));
    } else {
        // A backward walk never starts one past the last element.
        if (range.start >= n) range.start = n - 1;
        range.step = -1;
        range.count = range.start < 0 ? 0 : static_cast<int32_t>(std::fmin(-length, range.start + 1.0));
    }
    if (range.count < 0) range.count = 0;
    return range;
}

IndexRange Range_FromArgs(int32_t n, RValue* args, int32_t argc, int32_t position) {
    double offset = argc > position ? Arg_ReadReal(args, position) : 0.0;
    double length = argc > position + 1 ? Arg_ReadReal(args, position + 1) : static_cast<double>(n);
    return Range_Resolve(n, offset, length);
}

// ---- calls into script functions ------------------------------------------------------------

namespace {
ScriptCallFn s_call = nullptr;
ScriptObject* s_globalSelf = nullptr;
}  // namespace

void ScriptCall_SetHandler(ScriptCallFn call) { s_call = call; }

bool ScriptCall_IsCallable(const RValue* v) {
    return RValue_Kind(v) == RVK_STRUCT && v->obj && v->obj->m_Kind == OBJKIND_METHOD;
}

int ScriptCall_Invoke(ScriptObject* self, ScriptObject* other, RValue* result, const RValue* callee, int32_t argc,
                      RValue* args) {
    RValue_Free(result);
    *result = g_undefinedRV;
    if (!s_call || !ScriptCall_IsCallable(callee)) return SCRIPT_CALL_NOT_CALLABLE;
    return s_call(self, other, result, callee, argc, args);
}

void ScriptCall_SetGlobalSelf(ScriptObject* global) { s_globalSelf = global; }

ScriptObject* ScriptCall_GlobalSelf() { return s_globalSelf; }

// ---- registration -------------------------------------------------------------------------------

void Builtins_RegisterTable(const BuiltinFunction* table, int32_t count) {
    for (int32_t i = 0; i < count; ++i) Function_Register(table[i].name, table[i].function, table[i].argCount);
}

const BuiltinFunction* Builtins_Find(const BuiltinFunction* table, int32_t count, const char* name) {
    for (int32_t i = 0; i < count; ++i)
        if (strcmp(table[i].name, name) == 0) return &table[i];
    return nullptr;
}
