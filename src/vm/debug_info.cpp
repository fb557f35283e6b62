#include "vm/debug_info.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/console.h"
#include "core/fault.h"
#include "core/memory_manager.h"
#include "core/text_encoding.h"
#include "value/runtime_error.h"
#include "vm/interpreter.h"
#include "vm/vm_buffer.h"

namespace {

// Where each line of a source text starts, by code point: entry 0 is {0, 1,
// none}, then one entry per newline {position of the newline, number of the
// line after it, file name of the "#line" directive in force}, and a closing
// entry {number of code points, last line, none}.
struct LineStart {
    int32_t position;
    int32_t line;
    const char* file;
};

struct SourceLineMap {
    std::vector<LineStart> starts;
    std::vector<std::string> files;  // the directives' names (kept for the process)
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// "#line <file> <number>" starting at the second character of a line (the
// first is skipped, as the compiler writes it): the file name and the number.
bool ReadDirective(const char* lineStart, std::string* file, int32_t* number) {
    if (!*lineStart || *lineStart == '\n') return false;
    const char* p = lineStart;
    UTF8_DecodeChar(&p);
    if (strncmp(p, "#line ", 6) != 0) return false;
    p += 6;
    const char* nameEnd = p;
    while (*nameEnd && !IsBlank(*nameEnd) && *nameEnd != '\n') ++nameEnd;
    file->assign(p, nameEnd);
    while (IsBlank(*nameEnd)) ++nameEnd;
    *number = atoi(nameEnd);
    return true;
}

SourceLineMap* BuildMap(const char* text) {
    auto* map = new SourceLineMap;
    size_t newlines = 0;
    for (const char* p = text; *p;) newlines += UTF8_DecodeChar(&p) == '\n';
    map->starts.reserve(newlines + 2);
    map->files.reserve(newlines);
    map->starts.push_back({0, 1, nullptr});
    int32_t n = 0, line = 1;
    const char* file = nullptr;
    for (const char* p = text; *p; ++n) {
        if (UTF8_DecodeChar(&p) != '\n') continue;
        std::string name;
        int32_t number;
        if (ReadDirective(p, &name, &number)) {
            map->files.push_back(std::move(name));
            file = map->files.back().c_str();
            line = number - 1;
        }
        ++line;
        map->starts.push_back({n, line, file});
    }
    map->starts.push_back({n, line, nullptr});
    return map;
}

const SourceLineMap& MapOf(const char* source) {
    static auto* maps = new std::unordered_map<const char*, SourceLineMap*>;
    SourceLineMap*& map = (*maps)[source];
    if (!map) map = BuildMap(source);
    return *map;
}

char* CopyText(const char* text) {
    size_t n = strlen(text) + 1;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
    memcpy(copy, text, n);
    return copy;
}

}  // namespace

const uint32_t* DebugInfo_FindEntry(const VMBuffer* lineTable, uint32_t offset) {
    if (!lineTable || !lineTable->m_pBuffer || lineTable->m_size < 8) return nullptr;
    const uint32_t* words = lineTable->m_pBuffer;
    uint32_t available = static_cast<uint32_t>(lineTable->m_size / 4) - 1;
    uint32_t pairs = std::min(words[0], available) / 2;
    const uint32_t* first = words + 1;
    if (pairs == 0 || offset < first[0]) return nullptr;
    uint32_t lo = 0, hi = pairs;  // the answer lies in [lo, hi)
    while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (first[2 * mid] <= offset) lo = mid;
        else hi = mid;
    }
    return first + 2 * lo;
}

const char* DebugInfo_GetSourceLine(const uint32_t* pair, const char* source) {
    if (!pair || !source) return "<unknown source line>";
    int32_t count = UTF8_Length(source);
    int64_t limit = pair[1] <= static_cast<uint32_t>(count) ? pair[1] : count - 1;
    const char* lineStart = source;
    const char* p = source;
    for (int64_t k = 0; k < limit && *p; ++k)
        if (UTF8_DecodeChar(&p) == '\n') lineStart = p;
    static char line[260];
    char* out = line;
    for (p = lineStart; *p && out - line < 255;) {
        uint32_t c = UTF8_DecodeChar(&p);
        if (c == '\n') break;
        UTF8_EncodeChar(&out, c);
    }
    *out = 0;
    return line;
}

int32_t DebugInfo_GetLineNumber(const uint32_t* pair, const char* source, char** fileName) {
    if (fileName) *fileName = nullptr;
    if (!pair || !source) return -1;
    const std::vector<LineStart>& starts = MapOf(source).starts;
    int64_t position = pair[1];
    // The start e with e.position <= position < next.position.
    auto next = std::upper_bound(starts.begin(), starts.end(), position,
                                 [](int64_t p, const LineStart& s) { return p < s.position; });
    if (next == starts.begin() || next == starts.end()) return -1;
    const LineStart& e = *(next - 1);
    if (fileName && e.file) *fileName = CopyText(e.file);
    return e.line;
}

void VM_ShowMessage(const char* text) {
    g_DebugConsole->Output("Wrenforge: %s\n", text);
    if (Error_GetServices().showMessage) Error_GetServices().showMessage(text);
}

// ---- the running scripts for error reports ------------------------------------------------

namespace {

// Writes the code's name (or the "#line" file standing in for it), the line
// and, when wanted, the text of the line that the pc lies on.
int32_t Locate(const VMBuffer* lineTable, const char* source, const char* codeName, int32_t pc, std::string* name,
               std::string* sourceLine) {
    const uint32_t* pair = DebugInfo_FindEntry(lineTable, static_cast<uint32_t>(pc));
    char* file = nullptr;
    const int32_t line = DebugInfo_GetLineNumber(pair, source, &file);
    name->assign(file ? file : codeName ? codeName : "");
    if (sourceLine) sourceLine->assign(DebugInfo_GetSourceLine(pair, source));
    MemoryManager::Free(file);
    return line;
}

}  // namespace

void VM_DescribeScript(ErrorScriptState* out) {
    const VMExecContext* ctx = g_pCurrentExec;
    if (!ctx) return;
    out->hasContext = true;
    out->hasCode = ctx->pCode != nullptr;
    out->line = Locate(VM_ContextLineTable(ctx), VM_ContextSource(ctx), VM_ContextName(ctx), VM_ContextCurrentPc(ctx),
                       &out->name, &out->sourceLine);
    for (const VMExecContext* c = ctx; c; c = c->pCaller) {
        ErrorStackEntry& own = out->stack.emplace_back();
        own.kind = ErrorStackEntry::kContextCode;
        if (c == ctx) {
            own.name = out->name;
            own.line = out->line;
        } else {
            own.line = Locate(VM_ContextLineTable(c), VM_ContextSource(c), VM_ContextName(c), VM_ContextCurrentPc(c),
                              &own.name, nullptr);
        }
        const uint8_t* fp = c->pFrame;
        for (int32_t depth = c->callDepth; fp && depth > 0; --depth) {
            const VMCallFrame* f = VM_CheckedFrame(fp);
            ErrorStackEntry& at = out->stack.emplace_back();
            if (const CodeEntry* code = f->callerCode) {
                at.kind = ErrorStackEntry::kFrameWithCode;
                at.line = Locate(code->lineTable, code->lineSourceText, code->name, VM_FrameCallerPc(f), &at.name,
                                 &at.sourceLine);
            } else {
                at.kind = ErrorStackEntry::kFrameWithoutCode;
            }
            fp = VM_CallerFrame(c, f);
        }
    }
}
