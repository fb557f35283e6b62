// The text form of script values, appended to caller-owned growable buffers,
// and the set of containers being printed that stops self-references.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "value/held_values.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

// ---- visited set -----------------------------------------------------------------

namespace {
struct VisitedSet {
    const void** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
VisitedSet g_visited;

// First index whose item is above p (equal pointers go after existing ones).
int32_t VisitedUpperBound(const void* p) {
    int32_t lo = 0, hi = g_visited.count;
    while (lo < hi) {
        int32_t mid = (lo + hi) / 2;
        if (reinterpret_cast<uintptr_t>(g_visited.items[mid]) <= reinterpret_cast<uintptr_t>(p)) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Index of p, or -1.
int32_t VisitedFind(const void* p) {
    int32_t i = VisitedUpperBound(p) - 1;
    return i >= 0 && g_visited.items[i] == p ? i : -1;
}
}  // namespace

void VisitedSet_Add(const void* p) {
    if (g_visited.count == g_visited.capacity) {
        int32_t capacity = g_visited.capacity == 0 ? 10 : g_visited.capacity * 3 / 2;
        g_visited.items = static_cast<const void**>(
            MEM_REALLOC(g_visited.items, static_cast<uint64_t>(capacity) * sizeof(void*)));
        g_visited.capacity = capacity;
    }
    int32_t at = VisitedUpperBound(p);
    memmove(g_visited.items + at + 1, g_visited.items + at, (g_visited.count - at) * sizeof(void*));
    g_visited.items[at] = p;
    ++g_visited.count;
}

void VisitedSet_Remove(const void* p) {
    int32_t at = VisitedFind(p);
    if (at < 0) {
        g_DebugConsole->Output("This should not happen\n");
        return;
    }
    --g_visited.count;
    memmove(g_visited.items + at, g_visited.items + at + 1, (g_visited.count - at) * sizeof(void*));
}

bool VisitedSet_Contains(const void* p) { return VisitedFind(p) >= 0; }

// ---- text builder ----------------------------------------------------------------

void TextBuilder_Free(TextBuilder* builder) {
    MemoryManager::Free(builder->text);
    builder->text = nullptr;
    builder->length = 0;
    builder->capacity = 0;
}

// ---- text form -------------------------------------------------------------------

namespace {
// Raised while the elements of an array or the members of a struct are written;
// strings are quoted when it is above zero.
int g_quoteDepth = 0;

struct TextOut {
    char** cursor;
    char** buffer;
    int32_t* capacity;

    void Append(const char* text, size_t length) {
        int64_t used = *buffer ? *cursor - *buffer : 0;
        int64_t needed = used + static_cast<int64_t>(length);
        if (!*buffer || needed + 1 > *capacity) {
            int64_t grown = std::max<int64_t>(2 * static_cast<int64_t>(*capacity), needed + 1);
            *buffer = static_cast<char*>(MEM_REALLOC(*buffer, static_cast<uint64_t>(grown)));
            *capacity = static_cast<int32_t>(grown);
            *cursor = *buffer + used;
        }
        memcpy(*cursor, text, length);
        *cursor += length;
        **cursor = '\0';
    }
    void Append(const char* text) { Append(text, strlen(text)); }
};

// Numbers go through their own frame so that the 512-byte scratch text is not
// part of every level of an array's recursion.
[[gnu::noinline]] void AppendNumber(TextOut& out, double d) {
    if (std::isnan(d)) return out.Append("NaN");
    if (std::isinf(d)) return out.Append(d < 0 ? "-inf" : "inf");
    char text[512];
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == static_cast<double>(static_cast<int64_t>(d)))
        snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(d));
    else
        snprintf(text, sizeof text, "%.2f", d);
    out.Append(text);
}

template <typename... Args>
[[gnu::noinline]] void AppendFormat(TextOut& out, const char* format, Args... args) {
    char text[256];
    snprintf(text, sizeof text, format, args...);
    out.Append(text);
}

void AppendValue(TextOut& out, const RValue* v);

// A container being written: its nesting level, its place in the visited
// set and the quoting of its strings, all given back however the writing
// ends (a runtime error unwinds through here).
class OpenContainer {
public:
    explicit OpenContainer(const void* p) : m_nesting("string"), m_p(p) {
        if (m_nesting.TooDeep()) return;
        VisitedSet_Add(p);
        ++g_quoteDepth;
    }
    ~OpenContainer() {
        if (m_nesting.TooDeep()) return;
        --g_quoteDepth;
        VisitedSet_Remove(m_p);
    }
    bool TooDeep() const { return m_nesting.TooDeep(); }

private:
    ValueNesting m_nesting;
    const void* m_p;
};

void AppendArray(TextOut& out, SharedArray* a) {
    if (!a || VisitedSet_Contains(a)) return out.Append("\"Warning: recursive array found\"");
    OpenContainer open(a);
    if (open.TooDeep()) return;
    out.Append("[ ");
    for (int32_t i = 0; i < a->length; ++i) {
        if (i > 0) out.Append(",");
        AppendValue(out, SharedArray_GetElement(a, i));
    }
    out.Append(" ]");
}

void AppendStruct(TextOut& out, ScriptObject* obj) {
    if (!obj) return out.Append("null");
    if (VisitedSet_Contains(obj)) return out.Append("\"Warning: recursive struct found\"");
    OpenContainer open(obj);
    if (open.TooDeep()) return;
    HeldValues<1> result;  // let go also when the text's growth is refused
    if (Struct_CallToString(obj, &result[0]) && RValue_Kind(&result[0]) == RVK_STRING && result[0].str &&
        result[0].str->text)
        out.Append(result[0].str->text);
}

void AppendValue(TextOut& out, const RValue* v) {
    switch (RValue_Kind(v)) {
        case RVK_NUMBER:
            return AppendNumber(out, v->real);
        case RVK_STRING: {
            const char* text = v->str ? v->str->text : nullptr;
            if (!text) return;
            if (g_quoteDepth > 0) out.Append("\"");
            out.Append(text, static_cast<size_t>(SharedString_ByteLength(v->str)));
            if (g_quoteDepth > 0) out.Append("\"");
            return;
        }
        case RVK_ARRAY:
            return AppendArray(out, v->array);
        case RVK_PTR:
            if (!v->ptr) return out.Append("null");
            return AppendFormat(out, "%p", v->ptr);
        case RVK_UNDEFINED:
            return out.Append("undefined");
        case RVK_STRUCT:
            return AppendStruct(out, v->obj);
        case RVK_INT32:
            return AppendFormat(out, "%d", v->i32);
        case RVK_INT64:
            return AppendFormat(out, "%" PRId64, v->i64);
        case RVK_BOOL:
            return out.Append(v->real != 0.0 ? "1" : "0");
        case RVK_REF:
            return AppendFormat(out, "ref %s %d", Ref_TypeName(Ref_PayloadType(v->i64)), Ref_PayloadIndex(v->i64));
        case RVK_UNSET:
            VM_Error("STRING argument is unset");
            return;
        default:  // vec3, vec4, vec44, accessor, null, iterator, unknown kinds
            return;
    }
}
}  // namespace

void RValue_AppendText(char** cursor, char** buffer, int32_t* capacity, const RValue* v) {
    TextOut out{cursor, buffer, capacity};
    AppendValue(out, v);
}
