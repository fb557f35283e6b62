// Small text routines shared by several subsystems: a growable text builder
// that takes the text form of script values, and integer-to-text in any radix.
#pragma once

#include <cstdint>

struct RValue;

struct StringBuilder {
    char* text = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;

    // Appends the text form of a value (as the value printer writes it).
    void AppendValue(const RValue& value);
    // Appends a text; the storage grows by half again when it is too small.
    void Append(const char* piece);
    void Free();
};

// The text form of a value (as the value printer writes it) in a block of
// its own that is freed with this holder, even when the printing throws.
class ValueText {
public:
    ValueText(const RValue& value, int32_t initialCapacity);
    ~ValueText();
    ValueText(const ValueText&) = delete;
    ValueText& operator=(const ValueText&) = delete;
    const char* text() const { return m_text; }

private:
    char* m_text;
};

// Writes value as text in radix 2 to 36 into buffer (34 bytes always suffice)
// and returns buffer; any other radix writes the empty text.
char* IToA_Radix(int32_t value, char* buffer, int32_t radix);
