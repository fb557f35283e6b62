// The skeleton runtime's own JSON parser, separate from the engine's general
// JSON facility: it builds a tree of nodes in one pass, keeps every number
// both as a float and as an int, looks members up by name without regard to
// ASCII letter case, and on failure says where in the text it stopped (the
// skeleton reader quotes the text from there in its error).
//
// What it reads. The text ends at its length or at its first NUL byte,
// whichever comes first, so a document stored in a game file needs no
// terminator. Whitespace is any byte from 1 to 32. Only the root value is
// read; what follows it is not examined. Beyond strict JSON it accepts a
// lone "-" (0), leading zeros, a "." without fraction digits, a backslash
// before any character (that character), and a string left open at the end of
// the text (its container then fails at the end). Escapes \b \f \n \r \t and
// \uXXXX are decoded, a surrogate pair to one code point, all in UTF-8;
// \u0000, a lone low surrogate, a high surrogate not followed by "\u" and a
// high surrogate followed by "\u" that is not a low surrogate (both escapes)
// give nothing; "\u" not followed by four hexadecimal digits gives nothing
// and the characters after it are read as they stand.
//
// Numbers: digits accumulate in double precision (value x 10 + digit; the
// fraction as its own integer over 10^digits; the exponent multiplies or
// divides by 10^e); asFloat is the value in single precision and asInt the
// value truncated toward zero, saturated to the int32 range (0 for NaN).
//
// Hostile documents: containers nest at most VALUE_MAX_NESTING (1024) deep;
// the parse fails at the bracket that would go deeper. Every loop is bounded
// by the text's length. The error position belongs to the parse (an out
// value), so parses on several threads report each their own.
//
// Trees are private to their parse; every node and text is allocated through
// the runtime's hooks (spine_alloc.h).
#pragma once

#include <cstddef>
#include <cstdint>

enum SpineJsonType : int32_t {
    SPINE_JSON_FALSE = 0,
    SPINE_JSON_TRUE = 1,
    SPINE_JSON_NULL = 2,
    SPINE_JSON_NUMBER = 3,
    SPINE_JSON_STRING = 4,
    SPINE_JSON_ARRAY = 5,
    SPINE_JSON_OBJECT = 6,
};

struct SpineJson {
    SpineJson* next;   // the following array element or object member
    SpineJson* child;  // the first child of an array or object
    SpineJsonType type;
    int32_t size;      // children of an array or object, else 0
    char* asText;      // owned text of a string, else null
    int32_t asInt;     // numbers; 1 for true; else 0
    float asFloat;     // numbers; else 0
    char* name;        // owned key of an object member, else null
};

// Where a failed parse stopped: at points at the offending character (or at
// the end of the text when the text ran out), offset is its distance from the
// start and rest the number of bytes from there to the end of the text.
struct SpineJsonError {
    const char* at;
    size_t offset;
    size_t rest;
};

// Length for a NUL-terminated text.
constexpr size_t SPINE_JSON_TERMINATED = static_cast<size_t>(-1);

// The root node of text, or null when text is null or the parse fails (the
// partial tree is freed). error, when given, is cleared and, on failure, set
// to where the parse stopped (at is null when text is null).
SpineJson* SpineJson_Create(const char* text, size_t length, SpineJsonError* error);
// Frees node, its descendants and every sibling after it, with their texts.
void SpineJson_Dispose(SpineJson* node);

// True when the two texts are equal with ASCII letters compared without
// regard to case (how member names are matched).
bool SpineJson_NameEquals(const char* a, const char* b);
// The first child whose name equals name, ASCII letters compared without
// regard to case and every other byte exactly; null when there is none.
SpineJson* SpineJson_GetItem(const SpineJson* node, const char* name);
// The child at position index (0 or less: the first), or null.
SpineJson* SpineJson_GetItemAt(const SpineJson* node, int32_t index);
// The asText, asFloat or asInt of the child GetItem finds, or the default when
// there is none (a child of another type gives its own field: null, 0).
const char* SpineJson_GetString(const SpineJson* node, const char* name, const char* defaultValue);
float SpineJson_GetFloat(const SpineJson* node, const char* name, float defaultValue);
int32_t SpineJson_GetInt(const SpineJson* node, const char* name, int32_t defaultValue);
