// STAND-INS, to be removed; see vm_standins.h.
#include "vm/vm_standins.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/memory_manager.h"
#include "core/runtime_error.h"
#include "core/rvalue.h"
#include "core/shared_array.h"
#include "core/shared_string.h"
#include "vm/handler_support.h"

#define WF_WEAK __attribute__((weak))

extern const RValue g_undefinedRV;
WF_WEAK extern const RValue g_undefinedRV = {{0}, 0, RVK_UNDEFINED};

WF_WEAK int64_t g_CurrentArrayOwner = 0;

WF_WEAK void SharedString_Release(SharedString* s) {
    if (!s || --s->refCount > 0) return;
    if (SharedString_OwnsText(s)) MemoryManager::Free(const_cast<char*>(s->text));
    MemoryManager::Free(s);
}

WF_WEAK void RValue_CreateString(RValue* v, const char* text) {
    auto* s = static_cast<SharedString*>(MemoryManager::Alloc(sizeof(SharedString), __FILE__, __LINE__, true));
    s->refCount = 1;
    if (text) {
        size_t n = strlen(text);
        char* copy = static_cast<char*>(MemoryManager::Alloc(n + 1, __FILE__, __LINE__, false));
        memcpy(copy, text, n + 1);
        s->text = copy;
        s->length = static_cast<int32_t>(n);
    }
    v->str = s;
    v->kind = RVK_STRING;
}

WF_WEAK void RValue_Free(RValue* v) {
    if (RValue_Kind(v) == RVK_STRING) {
        SharedString_Release(v->str);
        v->str = nullptr;
    }
}

WF_WEAK void RValue_CopyRef(RValue* dst, const RValue* src) {
    dst->i64 = src->i64;
    if (RValue_Kind(src) == RVK_STRING && src->str) ++src->str->refCount;
}

namespace {
bool ParseReal(const char* text, double* out) {
    char* end = nullptr;
    if (strncmp(text, "0b", 2) == 0) {
        *out = static_cast<double>(strtoll(text + 2, &end, 2));
        return end != text + 2;
    }
    *out = strtod(text, &end);
    if (end == text && strncmp(text, "ref ", 4) == 0) {
        *out = strtod(text + 4, &end);
        return end != text + 4;
    }
    return end != text;
}
}  // namespace

WF_WEAK double VM_StringToReal(const char* text, bool* failed, bool raiseError) {
    double d = 0;
    *failed = !ParseReal(text ? text : "", &d);
    if (*failed && raiseError) VM_Error("unable to convert string \"%s\" to float", text ? text : "");
    return d;
}

WF_WEAK int64_t VM_StringToInt64(const char* text, bool* failed, bool raiseError) {
    const char* t = text ? text : "";
    int base = 10;
    const char* digits = t;
    if (strncmp(t, "0x", 2) == 0) base = 16, digits = t + 2;
    else if (strncmp(t, "0b", 2) == 0) base = 2, digits = t + 2;
    char* end = nullptr;
    long long v = strtoll(digits, &end, base);
    *failed = end == digits;
    if (*failed && raiseError) VM_Error("unable to convert string \"%s\" to int64", t);
    return v;
}

WF_WEAK bool VM_StringToBool(const char* text, bool* failed, bool raiseError) {
    const char* t = text ? text : "";
    double d = 0;
    *failed = false;
    if (ParseReal(t, &d)) return d > 0.5;
    if (strcasecmp(t, "true") == 0) return true;
    if (strcasecmp(t, "false") == 0) return false;
    *failed = true;
    if (raiseError) VM_Error("unable to convert string \"%s\" to bool", t);
    return false;
}

WF_WEAK void VM_FatalError(VMExecContext*, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    throw VMStandInError(buffer);
}

void VM_ThrowReferenceError(const char* message) { throw VMStandInError(std::string("ReferenceError: ") + message); }
