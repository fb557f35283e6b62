// UTF-8 decoding and encoding, code-point counts, white space and UTF-32 lengths.
#include "core/text_encoding.h"

#include <cstring>

namespace {
constexpr uint32_t kReplacementChar = 0xFFFD;
}

uint32_t UTF8_DecodeChar(const char** p) {
    const auto* s = reinterpret_cast<const uint8_t*>(*p);
    uint32_t c = s[0];
    int continuation;
    uint32_t cp;
    if (c < 0x80) {
        *p += 1;
        return c;
    }
    if ((c & 0xF8) == 0xF0) {
        continuation = 3;
        cp = c & 0x07;
    } else if (c & 0x20) {
        continuation = 2;
        cp = c & 0x0F;
    } else {
        continuation = 1;
        cp = c & 0x1F;
    }
    // Continuation bytes are not validated, but a terminating zero ends the
    // text: a truncated sequence stops in front of it.
    for (int i = 1; i <= continuation; ++i) {
        if (s[i] == 0) {
            *p += i;
            return kReplacementChar;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    *p += continuation + 1;
    return cp;
}

void UTF8_EncodeChar(char** p, uint32_t cp) {
    auto* s = reinterpret_cast<uint8_t*>(*p);
    if (cp < 0x80) {
        s[0] = static_cast<uint8_t>(cp);
        *p += 1;
    } else if (cp < 0x800) {
        s[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        s[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        *p += 2;
    } else if (cp < 0x10000) {
        s[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        s[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        s[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        *p += 3;
    } else {
        s[0] = static_cast<uint8_t>(0xF0 | ((cp >> 18) & 0x07));
        s[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        s[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        s[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        *p += 4;
    }
}

// Reads whole aligned 64-bit words, which may run past the terminator within
// the last word: such a read never leaves the word's page, but the address
// checker would see bytes beyond the allocation.
size_t UTF8_CutLength(const char* text, size_t length, size_t max) {
    if (length <= max) return length;
    size_t n = max;
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

__attribute__((no_sanitize("address"))) int32_t UTF8_Length(const char* text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    int64_t bytes = 0;
    int64_t continuations = 0;
    auto countByte = [&](uint8_t b) {
        ++bytes;
        continuations += (b & 0xC0) == 0x80;
    };
    while (reinterpret_cast<uintptr_t>(s) % 8 != 0) {
        if (*s == 0) return static_cast<int32_t>(bytes - continuations);
        countByte(*s++);
    }
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    for (;;) {
        uint64_t w;
        __builtin_memcpy(&w, s, 8);
        if (((w - kOnes) & ~w & kHighs) != 0) break;  // the word holds the terminator
        uint64_t marks = (~w >> 6) & (w >> 7) & kOnes;  // 1 in each continuation byte
        continuations += static_cast<int64_t>((marks * kOnes) >> 56);
        bytes += 8;
        s += 8;
    }
    while (*s != 0) countByte(*s++);
    return static_cast<int32_t>(bytes - continuations);
}

bool UTF8_IsWhitespace(const char* position) {
    const char* p = position;
    uint32_t c = UTF8_DecodeChar(&p);
    switch (c) {
        case 9: case 10: case 11: case 12: case 13: case 32: case 133: case 160:
        case 5760: case 6158: case 8232: case 8233: case 8239: case 8287: case 8288:
        case 12288: case 65279:
            return true;
        default:
            return c >= 8192 && c <= 8205;
    }
}

const char* UTF8_FindLastOf(const char* text, uint32_t a, uint32_t b) {
    const char* p = text + strlen(text);
    while (p > text) {
        // Back to the first byte of the character before p.
        --p;
        while (p > text && (static_cast<uint8_t>(*p) & 0xC0) == 0x80) --p;
        const char* q = p;
        uint32_t c = UTF8_DecodeChar(&q);
        if (c == a || c == b) return p;
    }
    return nullptr;
}

int64_t UTF32_StrLen(const uint32_t* text) {
    int64_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}
