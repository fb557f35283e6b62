// UTF-8 and UTF-32 helpers shared by fonts, string built-ins and file names.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the character at *p (stopping at a terminating zero, even inside a
// truncated sequence) and advances *p past what it read.
uint32_t UTF8_DecodeChar(const char** p);
inline uint32_t UTF8_DecodeChar(char** p) { return UTF8_DecodeChar(const_cast<const char**>(p)); }
// Writes one character at *p and advances *p past it (1 to 4 bytes).
void UTF8_EncodeChar(char** p, uint32_t codePoint);
// How many of the text's `length` bytes to keep to cut it at `max` bytes
// without splitting a character's sequence.
size_t UTF8_CutLength(const char* text, size_t length, size_t max);
// Number of code points of a zero-terminated text.
int32_t UTF8_Length(const char* text);
// Whether the character at the position is white space.
bool UTF8_IsWhitespace(const char* position);
// The last character of text equal to a or b, or null.
const char* UTF8_FindLastOf(const char* text, uint32_t a, uint32_t b);
// Number of 32-bit characters before the terminating zero.
int64_t UTF32_StrLen(const uint32_t* text);
