/*
 * Grows a zero-terminated text in one heap block, prints script values into blocks freed by their
 * holder, and writes integers in a chosen radix. AppendValue prints into a temporary ValueText and
 * then goes through Append, so both ways of adding text share one growth rule. StringBuilder has
 * no destructor, so its owner must call Free.
 */
#include "value/string_builder.h"

#include <cstring>

#include "core/memory_manager.h"
#include "value/rvalue.h"

void StringBuilder::Append(const char* piece) {
    int32_t needed = static_cast<int32_t>(strlen(piece)) + 1;
    // needed counts the terminating zero: "abc" on an empty builder needs 4, so 6 bytes are
    // allocated.
    if (capacity - 1 - length < needed) {
        int32_t grown = (capacity ? capacity : needed) * 3 / 2;
        if (grown < needed + length) grown = (needed + length) * 3 / 2;
        char* block = static_cast<char*>(MEM_ALLOC_RAW(static_cast<uint64_t>(grown)));
        if (text) memcpy(block, text, static_cast<size_t>(length) + 1);
        else block[0] = 0;
        // piece must not point into the old text, which is gone before piece is copied.
        MemoryManager::Free(text);
        text = block;
        capacity = grown;
    }
    memcpy(text + length, piece, static_cast<size_t>(needed));
    length += needed - 1;
}

ValueText::ValueText(const RValue& value, int32_t initialCapacity)
    : m_text(static_cast<char*>(MEM_ALLOC(static_cast<uint64_t>(initialCapacity)))) {
    char* cursor = m_text;
    try {
        RValue_AppendText(&cursor, &m_text, &initialCapacity, &value);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the block is freed here.
        MemoryManager::Free(m_text);
        throw;
    }
}

ValueText::~ValueText() { MemoryManager::Free(m_text); }

void StringBuilder::AppendValue(const RValue& value) { Append(ValueText(value, 256).text()); }

void StringBuilder::Free() {
    MemoryManager::Free(text);
    *this = StringBuilder{};
}

char* IToA_Radix(int32_t value, char* buffer, int32_t radix) {
    static const char kDigits[] = "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";
    char* p = buffer;
    if (radix >= 2 && radix <= 36) {
        // Truncating division keeps the remainders of a negative value
        // negative; the digit table is mirrored around '0' for them, so the
        // most negative value needs no negation.
        int32_t v = value;
        do {
            int32_t q = v / radix;
            *p++ = kDigits[v - q * radix + 35];
            v = q;
        } while (v != 0);
        // Digits come out lowest first, so -10 in radix 16 is "a-" until the reversal makes it
        // "-a".
        if (value < 0) *p++ = '-';
        for (char *a = buffer, *b = p - 1; a < b; ++a, --b) {
            char t = *a;
            *a = *b;
            *b = t;
        }
    }
    *p = 0;
    return buffer;
}
