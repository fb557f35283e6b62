// The text state, line splitting and measurement (text_drawing.h).
#include <algorithm>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/text_encoding.h"
#include "draw/font.h"
#include "draw/text_drawing.h"
#include "graphics/primitives.h"
#include "vm/call_stack.h"

namespace {
// Font id, -1 for none. It is looked up again at each use, so an id whose font is gone falls back
// to the default font.
int32_t s_font = -1;
int32_t s_hAlign = 0, s_vAlign = 0;
// Owned here: made on first need, deleted only by GR_Text_Free.
CFont* s_default = nullptr;

constexpr uint32_t kCR = 13, kLF = 10;
bool IsBreak(uint32_t c) { return c == kCR || c == kLF; }

// The index after the break at k (a CR LF or LF CR pair is one break).
size_t AfterBreak(const std::vector<uint32_t>& b, size_t k, size_t n) {
    const uint32_t c = b[k];
    // Only two different break characters pair up, so LF LF is two breaks and leaves an empty line
    // between them.
    if (k + 1 < n && IsBreak(b[k + 1]) && b[k + 1] != c) return k + 2;
    return k + 1;
}

// The call stack string is a MemoryManager block that must be freed here.
void ReportUnfit(const char* text, int32_t width) {
    char* stack = VM_GetCallStack();
    g_ReleaseConsole->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, width, stack);
    MemoryManager::Free(stack);
}
}  // namespace

bool Text_IsUnicodeSpace(uint32_t c) {
    // Zero counts as a space. The no-break spaces 0xA0, 0x2007 and 0x202F are left out, so
    // wrapping does not split at them.
    return c == 0 || (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D) || c == 0x2028 || c == 0x2029 ||
           c == 0x205F || c == 0x3000;
}

void Text_SplitLines(const char* text, int32_t width, CFont* font, TextLines* lines) {
    lines->buffer.clear();
    lines->starts.clear();
    for (const char* p = text ? text : ""; *p;) lines->buffer.push_back(UTF8_DecodeChar(&p));
    // n leaves out the terminator, which ends the last line.
    const size_t n = lines->buffer.size();
    lines->buffer.push_back(0);
    if (n == 0) return;
    std::vector<uint32_t>& b = lines->buffer;
    if (width < 0) {
        for (size_t s = 0; s < n;) {
            size_t p = s;
            while (p < n && !IsBreak(b[p])) ++p;
            lines->starts.push_back(s);
            if (p >= n) break;
            const size_t next = AfterBreak(b, p, n);
            // Lines are cut in place by zeroing their break characters. "a", LF, LF, "b" gives
            // three lines, the middle one empty; a break at the very end adds no further line.
            for (size_t i = p; i < next; ++i) b[i] = 0;
            s = next;
        }
        return;
    }
    auto advance = [font](uint32_t c) { return font ? font->GetGlyphShift(c) : 0; };
    for (size_t s = 0; s < n;) {
        size_t p = s;
        int64_t sum = 0;
        while (p < n && b[p] == 32 && sum < width) sum += advance(b[p++]);
        while (sum < width && p < n && !IsBreak(b[p])) sum += advance(b[p++]);
        // The character that passed the width is given back. With width 20 and advances of 8 the
        // sum reaches 24 after three characters, so k is 2; a sum equal to the width keeps them
        // all.
        const size_t k = sum > width ? p - 1 : p;
        if (k < n && IsBreak(b[k])) {
            lines->starts.push_back(s);
            const size_t next = AfterBreak(b, k, n);
            for (size_t i = k; i < next; ++i) b[i] = 0;
            s = next;
            continue;
        }
        // Not even one character fits. Lines already found stay in the list. Returning also
        // protects the search below, whose start at k - 1 would wrap around when s is 0.
        if (k == s) {
            ReportUnfit(text, width);
            return;
        }
        size_t g;
        if (k >= n) {
            g = n;
        } else if (Text_IsUnicodeSpace(b[k])) {
            g = k;
        } else {
            g = 0;
            // Looks back for the last plain space after s. As j stays above s, g can't be 0 on a
            // hit, so 0 means none was found.
            for (size_t j = k - 1; j > s; --j)
                if (b[j] == 32) {
                    g = j;
                    break;
                }
            if (g == 0) {
                // A word longer than the width is not split: its line runs on to the next space
                // and exceeds the width.
                g = k + 1;
                while (g < n && !Text_IsUnicodeSpace(b[g])) ++g;
            }
        }
        // Trailing spaces are trimmed, then one separator at g is skipped. Further spaces after it
        // start the next line and count towards its width.
        size_t e = g;
        while (e > s && Text_IsUnicodeSpace(b[e - 1])) --e;
        b[e] = 0;
        lines->starts.push_back(s);
        s = g + 1;
    }
}

void GR_Text_SetFont(int32_t id) {
    if (Font_Exists(id)) {
        s_font = id;
        return;
    }
    // An unknown id selects the default font and makes it at once.
    s_font = -1;
    if (!s_default) s_default = CFont::CreateBuiltin();
}
int32_t GR_Text_GetFont() { return s_font; }
// Values other than 1 and 2 become 0, so Pass has only three cases to handle.
void GR_Text_SetHAlign(int32_t value) { s_hAlign = value == 2 ? 2 : value == 1 ? 1 : 0; }
void GR_Text_SetVAlign(int32_t value) { s_vAlign = value == 2 ? 2 : value == 1 ? 1 : 0; }
int32_t GR_Text_GetHAlign() { return s_hAlign; }
int32_t GR_Text_GetVAlign() { return s_vAlign; }

CFont* Font_GetCurrentOrDefault() {
    if (CFont* f = Font_Get(s_font)) return f;
    if (!s_default) s_default = CFont::CreateBuiltin();
    return s_default;
}

int32_t GR_Text_Width(const char* text, int32_t width) {
    CFont* font = Font_GetCurrentOrDefault();
    TextLines lines;
    Text_SplitLines(text, width, font, &lines);
    int32_t widest = 0;
    for (int32_t i = 0; i < lines.Count(); ++i) widest = std::max(widest, font->TextWidth(lines.Line(i), 0));
    return widest;
}

int32_t GR_Text_Height(const char* text, int32_t separation, int32_t width) {
    CFont* font = Font_GetCurrentOrDefault();
    TextLines lines;
    Text_SplitLines(text, width, font, &lines);
    if (lines.Count() == 0) return 0;
    const int32_t h = font->LineHeight();
    // The last line adds its height, not a separation: line height 16, separation 20 and 3 lines
    // give 56.
    return Math_TruncateToInt32(double(h) + double(separation < 0 ? h : separation) * (lines.Count() - 1));
}

// Leaves the default font alive for the next game start.
void GR_Text_Reset() {
    s_font = -1;
    s_hAlign = s_vAlign = 0;
    GR_Draw_SetColour(0);
    GR_Draw_SetAlpha(1.0f);
}

void GR_Text_Free() {
    delete s_default;
    s_default = nullptr;
    GR_Text_Reset();
}
