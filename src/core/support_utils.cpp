// Powers of two, path and environment text, the capability switch, CSV rows.
#include "core/support_utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/memory_manager.h"

uint32_t Math_NextPowerOfTwo(uint32_t n) {
    // n - 1 with every bit below its top bit set, plus one; wraps to 0 for 0
    // and for anything above 2^31.
    n -= 1;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

char* File_DirectoryOfPath(const char* path, int extra) {
    int64_t length = path ? static_cast<int64_t>(strlen(path)) : 0;
    // Walk back one code point at a time (continuation bytes are 10xxxxxx).
    int64_t separator = -1;
    for (int64_t at = length; at > 0;) {
        do --at;
        while (at > 0 && (static_cast<unsigned char>(path[at]) & 0xC0) == 0x80);
        if (path[at] == '/' || path[at] == '\\') {
            separator = at;
            break;
        }
    }
    int64_t keep = separator < 0 ? 0 : separator + extra;
    if (keep < 0) keep = 0;
    if (keep > length) keep = length;
    auto* text = static_cast<char*>(MemoryManager::Alloc(keep + 1, __FILE__, __LINE__, true));
    if (text && keep > 0) memcpy(text, path, keep);
    return text;
}

char* Platform_GetEnv(const char* name) {
    const char* value = name ? getenv(name) : nullptr;
    return value ? MemoryManager::StrDup(value) : nullptr;
}

int64_t Support_EnvWholeNumber(const char* name, int64_t fallback, int64_t max) {
    const char* text = name ? getenv(name) : nullptr;
    if (!text || !*text) return fallback;
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= 1 && value <= max ? int64_t(value) : fallback;
}

bool Support_PlatformCapability() { return false; }

namespace {

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Calls row(start, end, next) for every non-empty row: [start, end) is its
// text and [end, next) its line end (empty at the end of the text); row
// returns false to stop.
template <typename RowFn>
void CSV_ForEachRow(const char* text, int64_t length, RowFn&& row) {
    bool quoted = false;
    for (int64_t start = 0, at = 0; at <= length; ++at) {
        if (at < length) {
            if (text[at] == '"') quoted = !quoted;
            if (quoted || !IsLineEnd(text[at])) continue;
        }
        // CR LF is one line end.
        int64_t next = at == length ? at : at + (text[at] == '\r' && at + 1 < length && text[at + 1] == '\n' ? 2 : 1);
        if ((at > start && !row(start, at, next)) || at == length) return;
        start = next;
        at = next - 1;
    }
}

}  // namespace

int32_t CSV_CountRows(const char* text, int64_t length) {
    int32_t rows = 0;
    if (text) CSV_ForEachRow(text, length, [&](int64_t, int64_t, int64_t) { return ++rows, true; });
    return rows;
}

char** CSV_SplitRows(char* text, int32_t rowCount, int64_t length) {
    if (!text || rowCount <= 0) return nullptr;
    auto** rows = static_cast<char**>(MemoryManager::Alloc(sizeof(char*) * uint64_t(rowCount), __FILE__, __LINE__, true));
    if (!rows) return nullptr;
    int32_t found = 0;
    CSV_ForEachRow(text, length, [&](int64_t start, int64_t end, int64_t next) {
        rows[found++] = text + start;
        memset(text + end, 0, next - end);
        return found < rowCount;
    });
    return rows;
}
