// String built-ins. Argument texts come from Arg_ReadString, so any value with
// a text form is measured, searched or cut as that text.
#include "data/string_builtins.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/text_encoding.h"
#include "data/builtin_support.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/string_builder.h"

namespace {

// ---- text helpers ---------------------------------------------------------------------

struct Span {
    // Borrowed, not owned: a span must not outlive the argument, array string or std::string it
    // points into. The search loops stop at a zero byte and not at length, so a span they walk
    // must end where its text is terminated.
    const char* text;
    // Counts bytes; positions that scripts pass are mostly characters and have to be converted by
    // walking the text.
    size_t length;

    const char* end() const { return text + length; }
};

// Nothing is copied, and strlen ends the span at the first zero byte.
Span ReadText(RValue* args, int32_t position) {
    const char* text = Arg_ReadString(args, position);
    return {text, strlen(text)};
}

// The length test comes first so memcmp stays inside the text; `at` must not lie past `end`, or
// the cast would turn a negative distance into a huge one. An empty sub fits everywhere, so the
// searching callers deal with it beforehand.
bool MatchAt(const char* at, const char* end, Span sub) {
    return static_cast<size_t>(end - at) >= sub.length && memcmp(at, sub.text, sub.length) == 0;
}

// Whether a value has a text form (the kinds the text writer prints).
bool HasTextForm(const RValue* v) {
    // JoinElements and F_StringSplitExt use this to pass over array elements of other kinds
    // instead of printing them.
    switch (RValue_Kind(v)) {
        case RVK_NUMBER: case RVK_STRING: case RVK_ARRAY: case RVK_PTR: case RVK_UNDEFINED: case RVK_STRUCT:
        case RVK_INT32: case RVK_INT64: case RVK_BOOL: case RVK_REF:
            return true;
        default:
            return false;
    }
}

// The text of a value as the joiners and placeholders use it: a string's own
// text, else its text form.
std::string ValueTextOf(const RValue* v) {
    if (RValue_Kind(v) == RVK_STRING) {
        const char* text = SharedString_Text(v->str);
        return text ? text : "";
    }
    // The text is copied into the returned string before the temporary from ValueText goes away.
    return ValueText(*v, 64).text();
}

// 1-based character index of the first match at or after character `from`, or 0.
int64_t FindForward(Span text, Span sub, int64_t from) {
    // `from` must be at least 1, which the callers ensure. Index and pointer advance together, so
    // the answer counts characters: "b" in "áb" is at 2 although it is the third byte.
    const char* p = Utf8_Skip(text.text, from - 1);
    for (int64_t index = from; *p; ++index, p = Utf8_Next(p))
        if (MatchAt(p, text.end(), sub)) return index;
    return 0;
}

// 1-based index of the last match that starts at or before character `last`, or 0.
int64_t FindBackward(Span text, Span sub, int64_t last) {
    // Walks forwards and remembers the latest hit, since characters of varying byte length cannot
    // be counted from the end. Just the start of a match is bound by `last`; the match itself may
    // run beyond it.
    int64_t found = 0;
    const char* p = text.text;
    for (int64_t index = 1; *p && index <= last; ++index, p = Utf8_Next(p))
        if (MatchAt(p, text.end(), sub)) found = index;
    return found;
}

// Pointer to the first match at a character start, or null.
const char* FindFirst(Span text, Span sub) {
    // Steps by whole characters, so a match cannot begin in the middle of one. It returns a
    // pointer because its caller cuts the text there.
    for (const char* p = text.text; *p; p = Utf8_Next(p))
        if (MatchAt(p, text.end(), sub)) return p;
    return nullptr;
}

void SetPieces(RValue* result, Span a, Span b = {"", 0}, Span c = {"", 0}) {
    ResultText out;
    // The total is reserved before any piece is copied. When that fails, nothing is appended, but
    // Finish still runs and settles the result.
    if (out.Reserve(a.length + b.length + c.length)) {
        out.Append(a.text, a.length);
        out.Append(b.text, b.length);
        out.Append(c.text, c.length);
    }
    out.Finish(result);
}

void SetRange(RValue* result, const char* from, const char* to) { Result_SetText(result, from, to - from); }

// The array of argument `position`, or null when it holds none.
SharedArray* ArrayArg(RValue* args, int32_t argc, int32_t position) {
    // The position is compared with argc first, because an argument that was not passed must not
    // be read.
    if (position >= argc || RValue_Kind(&args[position]) != RVK_ARRAY) return nullptr;
    return args[position].array;
}

// ---- conversion and formatting --------------------------------------------------------------

void F_String(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc == 0) return Result_SetText(result, "");
    // With a string first and more arguments after it, the first is a format and {0} stands for
    // args[1]. When the first is of another kind, the extra arguments are ignored.
    if (argc >= 2 && RValue_Kind(&args[0]) == RVK_STRING) {
        std::vector<const char*> texts;
        for (int32_t i = 1; i < argc; ++i) texts.push_back(Arg_ReadString(args, i));
        return String_FormatPlaceholders(result, Arg_ReadString(args, 0), texts.data(), argc - 1);
    }
    Result_SetText(result, ValueText(args[0], 64).text());
}

void F_StringExt(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc < 1 || RValue_Kind(&args[0]) != RVK_STRING) return VM_Error("string_ext :: argument 0 is not a string");
    SharedArray* array = ArrayArg(args, argc, 1);
    if (!array) return VM_Error("string_ext :: argument 1 is not an array");
    std::vector<std::string> texts;
    for (int32_t i = 0; i < array->length; ++i) texts.push_back(ValueTextOf(&array->elements[i]));
    // The pointers are taken in a second loop, once `texts` has stopped growing: a push_back may
    // move the strings, and pointers taken earlier would dangle.
    std::vector<const char*> pointers;
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    String_FormatPlaceholders(result, Arg_ReadString(args, 0), pointers.data(), static_cast<int32_t>(pointers.size()));
}

void F_StringFormat(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // A string is returned unchanged, without padding.
    if (RValue_Kind(&args[0]) == RVK_STRING) return Result_Copy(result, &args[0]);
    double value = Arg_ReadReal(args, 0);
    // Negative counts become 0, and 64-bit variables keep the sum for the width from overflowing.
    int64_t total = std::max(Arg_ReadInt32(args, 1), 0);
    int64_t decimals = std::max(Arg_ReadInt32(args, 2), 0);
    // `total` covers the part before the point; the point and the decimals come on top. For
    // 3.14159 with 5 and 2 the width is 8, so "3.14" gets four blanks in front.
    int64_t width = total + (decimals > 0 ? decimals + 1 : 0);
    // The digits before the point of a double number at most 309, plus a
    // sign; to_chars writes them without the locale's help.
    size_t room = 320 + static_cast<size_t>(decimals);
    ResultText out;
    if (room > kMaxTextBytes || static_cast<size_t>(width) > kMaxTextBytes) {
        // An oversized request goes to Reserve before the temporary buffer is made, so no memory
        // of that size is taken for the digits.
        out.Reserve(std::max<size_t>(room, static_cast<size_t>(width)));
        return out.Finish(result);
    }
    std::string digits(room, '\0');
    auto done = std::to_chars(digits.data(), digits.data() + room, value, std::chars_format::fixed,
                              static_cast<int>(decimals));
    // to_chars writes no terminator, so the length comes from the end pointer it returns.
    size_t length = static_cast<size_t>(done.ptr - digits.data());
    // The comparison keeps the unsigned subtraction from wrapping. A number longer than the width
    // is kept whole.
    size_t padding = static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
    if (out.Reserve(padding + length)) {
        std::string blanks(padding, ' ');
        out.Append(blanks.data(), padding);
        out.Append(digits.data(), length);
    }
    out.Finish(result);
}

void F_Chr(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    auto codePoint = static_cast<uint32_t>(Arg_ReadInt32(args, 0));
    char text[4];
    char* end = text;
    // Code 0 gives the empty text, as a zero byte would end the string anyway.
    if (codePoint != 0) UTF8_EncodeChar(&end, codePoint);
    Result_SetText(result, text, end - text);
}

void F_AnsiChar(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // The byte is stored as it is, not encoded: 233 makes one byte here, while F_Chr encodes code
    // point 233 in two.
    auto byte = static_cast<char>(Arg_ReadInt32(args, 0) & 0xFF);
    Result_SetText(result, &byte, byte != 0 ? 1 : 0);
}

void F_Ord(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const char* text = Arg_ReadString(args, 0);
    // The empty text gives 0 without calling the decoder.
    Result_SetReal(result, *text ? UTF8_DecodeChar(&text) : 0);
}

// ---- measuring and searching ------------------------------------------------------------------

void F_StringLength(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // Counts characters, where F_StringByteLength counts bytes: "é" in UTF-8 is 1 here and 2
    // there.
    Result_SetReal(result, UTF8_Length(Arg_ReadString(args, 0)));
}

void F_StringByteLength(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetReal(result, static_cast<double>(strlen(Arg_ReadString(args, 0))));
}

void F_StringPos(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span sub = ReadText(args, 0), text = ReadText(args, 1);
    // An empty sub is found at 1 even in an empty text, where FindForward would return 0 because
    // its loop does not run.
    Result_SetReal(result, sub.length == 0 ? 1 : static_cast<double>(FindForward(text, sub, 1)));
}

void F_StringPosExt(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span sub = ReadText(args, 0), text = ReadText(args, 1);
    int64_t start = Arg_ReadInt32(args, 2);
    // A negative start finds nothing, while 0 is taken as 1. An empty sub gives back the start
    // itself, even when that lies past the end of the text.
    if (start < 0) return Result_SetReal(result, 0);
    start = std::max<int64_t>(start, 1);
    Result_SetReal(result, sub.length == 0 ? static_cast<double>(start) : static_cast<double>(FindForward(text, sub, start)));
}

void LastPos(RValue* result, Span sub, Span text, int64_t last) {
    // An empty text gives 0 even for an empty sub.
    if (text.length == 0) return Result_SetReal(result, 0);
    int64_t length = UTF8_Length(text.text);
    last = std::min(last, length + 1);
    // An empty sub is reported at the last character allowed: in "abc" without a limit that is 3.
    if (sub.length == 0) return Result_SetReal(result, static_cast<double>(std::min(last, length)));
    Result_SetReal(result, static_cast<double>(FindBackward(text, sub, last)));
}

void F_StringLastPos(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span sub = ReadText(args, 0), text = ReadText(args, 1);
    // The largest limit means the whole text; LastPos cuts it down to the length plus 1.
    LastPos(result, sub, text, INT64_MAX);
}

void F_StringLastPosExt(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span sub = ReadText(args, 0), text = ReadText(args, 1);
    int64_t start = Arg_ReadInt32(args, 2);
    if (start < 0) return Result_SetReal(result, 0);
    LastPos(result, sub, text, std::max<int64_t>(start, 1));
}

void F_StringCount(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span sub = ReadText(args, 0), text = ReadText(args, 1);
    if (sub.length == 0) return Result_SetReal(result, UTF8_Length(text.text));
    int64_t count = 0;
    // Moves on by one character after a match too, so overlapping matches count: "aa" is in "aaa"
    // twice, although F_StringReplaceAll would replace it once. An empty sub was answered above
    // with the number of characters.
    for (const char* p = text.text; *p; p = Utf8_Next(p)) count += MatchAt(p, text.end(), sub);
    Result_SetReal(result, static_cast<double>(count));
}

void F_StringStartsWith(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span text = ReadText(args, 0), prefix = ReadText(args, 1);
    Result_SetBool(result, MatchAt(text.text, text.end(), prefix));
}

void F_StringEndsWith(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span text = ReadText(args, 0), suffix = ReadText(args, 1);
    // The length test must come first, or the pointer for memcmp would lie before the start of the
    // text.
    Result_SetBool(result, suffix.length <= text.length &&
                               memcmp(text.end() - suffix.length, suffix.text, suffix.length) == 0);
}

// ---- cutting and editing -------------------------------------------------------------------------

int64_t IndexArg(RValue* args, int32_t position) { return std::max<int64_t>(Arg_ReadInt32(args, position), 1); }

void F_StringCopy(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const char* text = Arg_ReadString(args, 0);
    int64_t index = IndexArg(args, 1);
    int64_t count = Arg_ReadInt32(args, 2);
    // An index below 1 has been raised to 1 without shortening the count, so "hello" with -2 and 3
    // gives "hel". Zero and negative counts give the empty text.
    if (count <= 0) return Result_SetText(result, "");
    const char* from = Utf8_Skip(text, index - 1);
    SetRange(result, from, Utf8_Skip(from, count));
}

void F_StringCharAt(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const char* at = Utf8_Skip(Arg_ReadString(args, 0), IndexArg(args, 1) - 1);
    SetRange(result, at, Utf8_Next(at));
}

void F_StringOrdAt(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const char* p = Arg_ReadString(args, 0);
    int64_t steps = IndexArg(args, 1) - 1;
    // Steps by hand to learn how many steps were left at the end. In "ab" index 3 uses up its two
    // steps and gives 0, while index 4 has one left and gives -1.
    for (; steps > 0 && *p; --steps) p = Utf8_Next(p);
    if (steps > 0) return Result_SetReal(result, -1);  // further than one past the end
    Result_SetReal(result, *p ? UTF8_DecodeChar(&p) : 0);
}

void F_StringByteAt(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span text = ReadText(args, 0);
    // An index past the end reads the last byte, and an empty text leaves 0, which the next line
    // answers with 0. The unsigned cast there keeps bytes from 128 up from turning negative.
    int64_t index = std::min<int64_t>(IndexArg(args, 1), static_cast<int64_t>(text.length));
    Result_SetReal(result, index < 1 ? 0 : static_cast<unsigned char>(text.text[index - 1]));
}

void F_StringSetByteAt(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span text = ReadText(args, 0);
    int64_t index = Arg_ReadInt32(args, 1);
    auto byte = static_cast<char>(Arg_ReadInt32(args, 2) & 0xFF);
    // The index counts bytes from 1, and anything outside the text is an error here, not clamped
    // as in F_StringByteAt.
    if (index < 1 || index > static_cast<int64_t>(text.length))
        return VM_Error("string_set_byte_at : index beyond end of string");
    // Puts together the index - 1 bytes before, the new byte and the rest: index 2 of "abc" keeps
    // "a" and "c".
    SetPieces(result, {text.text, static_cast<size_t>(index - 1)}, {&byte, 1},
              {text.text + index, text.length - static_cast<size_t>(index)});
}

void F_StringDelete(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span text = ReadText(args, 0);
    int64_t index = Arg_ReadInt32(args, 1);
    int64_t count = Arg_ReadInt32(args, 2);
    int64_t length = UTF8_Length(text.text);
    // Makes a start that counts from 0. Indices 0 and 1 mean the first character and negative ones
    // count from the end, so -2 in "hello" gives 3, limited at the first character. Larger indices
    // stop at the length, where the next line returns the text unchanged.
    int64_t start = index <= 1 ? (index < 0 ? std::max<int64_t>(length + index, 0) : 0) : std::min(index - 1, length);
    if (start >= length) return Result_SetText(result, text.text, text.length);
    int64_t first = start, removed = std::min(count, length - start);
    if (count < 0) {
        // A negative count removes backwards and includes the character at the start. For "hello"
        // with index 4 and count -2, start is 3, removed is 2 and first is 2, which leaves "heo".
        removed = std::min(-count, start + 1);
        first = start + 1 - removed;
    }
    const char* from = Utf8_Skip(text.text, first);
    const char* to = Utf8_Skip(from, removed);
    SetPieces(result, {text.text, static_cast<size_t>(from - text.text)}, {to, static_cast<size_t>(text.end() - to)});
}

void F_StringInsert(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span sub = ReadText(args, 0), text = ReadText(args, 1);
    // The new text goes before the character at the index: "X" into "abc" at 2 gives "aXbc".
    const char* at = Utf8_Skip(text.text, IndexArg(args, 2) - 1);
    SetPieces(result, {text.text, static_cast<size_t>(at - text.text)}, sub, {at, static_cast<size_t>(text.end() - at)});
}

void F_StringReplace(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span text = ReadText(args, 0), sub = ReadText(args, 1), with = ReadText(args, 2);
    // An empty sub counts as not found, so the text comes back unchanged.
    const char* at = sub.length ? FindFirst(text, sub) : nullptr;
    if (!at) return Result_SetText(result, text.text, text.length);
    const char* after = at + sub.length;
    SetPieces(result, {text.text, static_cast<size_t>(at - text.text)}, with,
              {after, static_cast<size_t>(text.end() - after)});
}

void F_StringReplaceAll(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span text = ReadText(args, 0), sub = ReadText(args, 1), with = ReadText(args, 2);
    if (sub.length == 0) return Result_SetText(result, text.text, text.length);
    // Matches are collected first so the exact size is known before anything is written. The
    // search runs over the source text alone, so a replacement that contains sub is not replaced
    // again.
    std::vector<const char*> matches;
    for (const char* p = text.text; *p;) {
        if (MatchAt(p, text.end(), sub)) {
            matches.push_back(p);
            p += sub.length;
        } else {
            p = Utf8_Next(p);
        }
    }
    ResultText out;
    // Computed in double because a shorter replacement makes the difference negative, which size_t
    // cannot hold, and a large product could overflow it. "aXbX" with X replaced by nothing gives
    // 4 + 2 * -1 = 2.
    double total = static_cast<double>(text.length) +
                   static_cast<double>(matches.size()) * (static_cast<double>(with.length) - static_cast<double>(sub.length));
    // A total over the limit is passed as one byte too many, which avoids converting a huge double
    // to size_t.
    if (out.Reserve(total > static_cast<double>(kMaxTextBytes) ? kMaxTextBytes + 1 : static_cast<size_t>(total))) {
        const char* from = text.text;
        for (const char* at : matches) {
            out.Append(from, at - from);
            out.Append(with.text, with.length);
            from = at + sub.length;
        }
        out.Append(from, text.end() - from);
    }
    out.Finish(result);
}

void F_StringRepeat(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Span text = ReadText(args, 0);
    int64_t count = Arg_ReadInt32(args, 1);
    ResultText out;
    // A count below 1 appends nothing, and the check keeps a negative one from becoming a huge
    // size_t.
    if (count >= 1) out.AppendRepeated(text.text, text.length, static_cast<size_t>(count));
    out.Finish(result);
}

// ---- case and filters ----------------------------------------------------------------------------

// The environment's character classes, made once; the process-wide locale
// is never switched (other threads read it).
locale_t EnvironmentCtype() {
    // Initialisation of a local static runs once even when several threads arrive together. If the
    // first locale cannot be made, the C locale takes its place; the object is kept and not freed.
    static locale_t locale = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        return made ? made : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

void MapCase(RValue* result, RValue* args, bool upper) {
    const char* p = Arg_ReadString(args, 0);
    locale_t locale = EnvironmentCtype();
    ResultText out;
    while (*p) {
        auto c = static_cast<wint_t>(UTF8_DecodeChar(&p));
        // Changes a character just when it is classed as the opposite case, and one character maps
        // to exactly one. Its encoded length may change, so the text is encoded anew and not
        // edited in place.
        if (upper ? iswlower_l(c, locale) : iswupper_l(c, locale))
            c = upper ? towupper_l(c, locale) : towlower_l(c, locale);
        char encoded[4];
        char* end = encoded;
        UTF8_EncodeChar(&end, static_cast<uint32_t>(c));
        if (!out.Append(encoded, end - encoded)) break;
    }
    out.Finish(result);
}

void F_StringLower(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) { MapCase(result, args, false); }
void F_StringUpper(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) { MapCase(result, args, true); }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

template <typename Keep>
void FilterCharacters(RValue* result, RValue* args, Keep keep) {
    const char* p = Arg_ReadString(args, 0);
    ResultText out;
    while (*p) {
        const char* next = Utf8_Next(p);
        // The test sees just the first byte. In a character of several bytes that byte is outside
        // ASCII, so the letter and digit tests drop the whole character.
        if (keep(*p)) out.Append(p, next - p);
        p = next;
    }
    out.Finish(result);
}

void F_StringLetters(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    FilterCharacters(result, args, IsAsciiLetter);
}
void F_StringDigits(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    FilterCharacters(result, args, IsAsciiDigit);
}
void F_StringLettersDigits(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    FilterCharacters(result, args, [](char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); });
}

void F_StringHashToNewline(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    const char* p = Arg_ReadString(args, 0);
    ResultText out;
    for (; *p; ++p) {
        // "\#" becomes a plain "#": the increment steps over the backslash and the loop then
        // passes the "#". Reading p[1] at the last character meets the terminator. Going byte by
        // byte is enough, as neither sign occurs inside a longer UTF-8 character.
        if (p[0] == '\\' && p[1] == '#') out.Append(*++p);
        else if (*p == '#') out.Append("\r\n", 2);
        else out.Append(*p);
    }
    out.Finish(result);
}

// ---- trimming ---------------------------------------------------------------------------------------

enum TrimSides { kTrimStart = 1, kTrimEnd = 2, kTrimBoth = 3 };

struct TrimNames {
    const char* countError;
    const char* elementError;
};

// Indexed by the TrimSides value, so the order must follow the enum; entry 0 is a filler because
// no side has the value 0.
const TrimNames kTrimNames[] = {
    {},
    {"string_trim_start:: function expects either 1 or 2 arguments", "string_trim_start :: argument1 should be an array of strings"},
    {"string_trim_end :: function expects either 1 or 2 arguments", "string_trim_end :: argument1 should be an array of strings"},
    {"string_trim :: function expects either 1 or 2 arguments", "string_trim :: argument1 should be an array of strings"},
};

void Trim(RValue* result, int32_t argc, RValue* args, int sides) {
    if (argc != 1 && argc != 2) return VM_ErrorText(kTrimNames[sides].countError);
    Span text = ReadText(args, 0);
    const char* from = text.text;
    const char* to = text.end();
    if (argc == 1) {
        if (sides & kTrimStart)
            while (*from && UTF8_IsWhitespace(from)) from = Utf8_Next(from);
        if (sides & kTrimEnd) {
            // The end is found by walking forwards and noting where the last non-blank character
            // stopped. It begins at `from`, so a text of nothing but whitespace comes out empty.
            const char* lastEnd = from;
            for (const char* p = from; *p;) {
                const char* next = Utf8_Next(p);
                if (!UTF8_IsWhitespace(p)) lastEnd = next;
                p = next;
            }
            to = lastEnd;
        }
        return SetRange(result, from, to);
    }
    SharedArray* array = ArrayArg(args, argc, 1);
    if (!array) return VM_ErrorText(kTrimNames[sides].elementError);
    std::vector<Span> pieces;
    for (int32_t i = 0; i < array->length; ++i) {
        const RValue& element = array->elements[i];
        // The elements are all checked before any cutting, so one wrong element raises the error
        // and no trimmed text is stored.
        if (RValue_Kind(&element) != RVK_STRING) return VM_ErrorText(kTrimNames[sides].elementError);
        const char* piece = SharedString_Text(element.str);
        if (piece && *piece) pieces.push_back({piece, strlen(piece)});  // the empty text matches nothing
    }
    // Cuts the first piece, in array order, that fits at the chosen end and reports whether it
    // cut. The loops below repeat it until nothing fits: "xyxa" with "x" and "y" loses x, y and x.
    // They end because each cut takes at least one byte.
    auto trimOnce = [&](bool atStart) {
        for (const Span& piece : pieces) {
            // The remaining length is tested each time, since trimming the start may already have
            // used up the text.
            if (static_cast<size_t>(to - from) < piece.length) continue;
            const char* at = atStart ? from : to - piece.length;
            if (memcmp(at, piece.text, piece.length) != 0) continue;
            if (atStart) from += piece.length;
            else to -= piece.length;
            return true;
        }
        return false;
    };
    if (sides & kTrimStart)
        while (trimOnce(true)) {}
    if (sides & kTrimEnd)
        while (trimOnce(false)) {}
    SetRange(result, from, to);
}

void F_StringTrimStart(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    Trim(result, argc, args, kTrimStart);
}
void F_StringTrimEnd(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    Trim(result, argc, args, kTrimEnd);
}
void F_StringTrim(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    Trim(result, argc, args, kTrimBoth);
}

// ---- splitting, joining and iterating ------------------------------------------------------------

void SetStringElements(SharedArray* array, const std::vector<Span>& pieces) {
    Array_SetLength(array, static_cast<int32_t>(pieces.size()));
    for (size_t i = 0; i < pieces.size(); ++i)
        Result_SetText(&array->elements[i], pieces[i].text, pieces[i].length);
}

// Cuts the text at every character start where one of the delimiters (the
// first that fits, in order) begins, until maxSplits cuts were made.
std::vector<Span> SplitText(Span text, const std::vector<Span>& delimiters, bool removeEmpty, int64_t maxSplits) {
    // The pieces point into the source text, which must live until they have been stored as
    // strings.
    std::vector<Span> pieces;
    auto add = [&](const char* from, const char* to) {
        if (from != to || !removeEmpty) pieces.push_back({from, static_cast<size_t>(to - from)});
    };
    const char* pieceStart = text.text;
    int64_t splits = 0;
    for (const char* p = text.text; *p && splits < maxSplits;) {
        size_t matched = 0;
        // The order of the array decides, not the length: with "a" before "ab", "ab" can never
        // match. Empty delimiters are passed over, as they would fit everywhere without moving p.
        for (const Span& d : delimiters)
            if (d.length && MatchAt(p, text.end(), d)) {
                matched = d.length;
                break;
            }
        if (!matched) {
            p = Utf8_Next(p);
            continue;
        }
        add(pieceStart, p);
        p += matched;
        pieceStart = p;
        // Counts the cut even if removeEmpty dropped the piece before it. "a,,b" with one split
        // gives "a" and ",b".
        ++splits;
    }
    // The rest after the last cut is one piece, including any delimiters left in it once maxSplits
    // is reached.
    add(pieceStart, text.end());
    return pieces;
}

int64_t MaxSplitsArg(RValue* args, int32_t argc) {
    if (argc <= 3) return INT32_MAX;
    double d = Arg_ReadReal(args, 3);
    // The value is clamped before the cast because converting a double out of range is undefined.
    // NaN would pass through the clamp, so it is turned into 0, meaning no cut.
    return std::isnan(d) ? 0 : static_cast<int64_t>(std::clamp(d, -1.0, static_cast<double>(INT32_MAX)));
}

void F_StringSplit(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SharedArray* array = Result_SetNewArray(result);
    Span text = ReadText(args, 0), delimiter = ReadText(args, 1);
    bool removeEmpty = argc > 2 && Arg_ReadBool(args, 2);
    int64_t maxSplits = MaxSplitsArg(args, argc);
    // The text then becomes the single element, even when it is empty and removeEmpty is set.
    if (maxSplits <= 0 || delimiter.length == 0) return SetStringElements(array, {text});
    SetStringElements(array, SplitText(text, {delimiter}, removeEmpty, maxSplits));
}

void F_StringSplitExt(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SharedArray* array = Result_SetNewArray(result);
    Span text = ReadText(args, 0);
    SharedArray* delimiterArray = ArrayArg(args, argc, 1);
    // The new array is already in the result at this point, so it stays there, empty, when the
    // error is raised.
    if (!delimiterArray) return VM_Error("string_split_ext :: argument 1 is not an array");
    bool removeEmpty = argc > 2 && Arg_ReadBool(args, 2);
    int64_t maxSplits = MaxSplitsArg(args, argc);
    std::vector<std::string> texts;
    for (int32_t i = 0; i < delimiterArray->length; ++i)
        if (HasTextForm(&delimiterArray->elements[i])) texts.push_back(ValueTextOf(&delimiterArray->elements[i]));
    std::vector<Span> delimiters;
    // Runs after `texts` is complete, for the same reason as in F_StringExt: growth could move the
    // strings the spans point to.
    for (const std::string& t : texts) delimiters.push_back({t.data(), t.size()});
    SetStringElements(array, SplitText(text, delimiters, removeEmpty, maxSplits));
}

// Joins the texts of the selected elements with the delimiter between them.
void JoinElements(RValue* result, Span delimiter, SharedArray* array, RValue* args, int32_t argc, int32_t rangeArg) {
    IndexRange range = Range_FromArgs(array->length, args, argc, rangeArg);
    ResultText out;
    bool any = false;
    for (int32_t k = 0; k < range.count; ++k) {
        int32_t i = range.At(k);
        // Indices outside the current length and elements without a text form are skipped with no
        // trace in the output.
        if (i < 0 || i >= array->length || !HasTextForm(&array->elements[i])) continue;
        // The delimiter depends on whether something was written, not on k, so skipped elements
        // leave no stray or doubled delimiter.
        if (any) out.Append(delimiter.text, delimiter.length);
        std::string text = ValueTextOf(&array->elements[i]);
        if (!out.Append(text.data(), text.size())) break;
        any = true;
    }
    out.Finish(result);
}

void F_StringJoin(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    ResultText out;
    // A call with just the delimiter gives the empty text. Empty arguments still count: "," with
    // "a", "" and "b" gives "a,,b".
    if (argc >= 2) {
        Span delimiter = ReadText(args, 0);
        for (int32_t i = 1; i < argc; ++i) {
            if (i > 1) out.Append(delimiter.text, delimiter.length);
            Span text = ReadText(args, i);
            out.Append(text.text, text.length);
        }
    }
    out.Finish(result);
}

void F_StringJoinExt(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    Span delimiter = ReadText(args, 0);
    SharedArray* array = ArrayArg(args, argc, 1);
    if (!array) return VM_Error("string_build_ext :: argument 1 is not an array");
    // The last number is the argument where the optional range begins; F_StringConcatExt has no
    // delimiter, so its range begins one earlier.
    JoinElements(result, delimiter, array, args, argc, 2);
}

void F_StringConcat(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc < 1) return VM_Error("string_concat :: needs at least 1 argument to operate on");
    ResultText out;
    for (int32_t i = 0; i < argc; ++i) {
        Span text = ReadText(args, i);
        out.Append(text.text, text.length);
    }
    out.Finish(result);
}

void F_StringConcatExt(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SharedArray* array = ArrayArg(args, argc, 0);
    if (!array) return VM_Error("string_build_ext :: argument 0 is not an array");
    JoinElements(result, {"", 0}, array, args, argc, 1);
}

void F_StringForeach(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args) {
    Span text = ReadText(args, 0);
    if (argc < 2) return;
    RValue* callable = Arg_ReadCallable(args, 1, self, other);
    if (!callable) return;
    // All character starts are recorded before the first call, so the range can pick any character
    // without walking the text again. The end pointer added last closes the final character, which
    // makes n one less than the size.
    std::vector<const char*> starts;
    for (const char* p = text.text; *p; p = Utf8_Next(p)) starts.push_back(p);
    starts.push_back(text.end());
    auto n = static_cast<int32_t>(starts.size() - 1);
    double position = argc > 2 ? Arg_ReadReal(args, 2) : 1.0;
    double length = argc > 3 ? Arg_ReadReal(args, 3) : static_cast<double>(n);
    // Script positions count from 1 and the range from 0, so positive ones are lowered by one.
    // Zero and negative ones are passed on unchanged.
    IndexRange range = Range_Resolve(n, position > 0 ? position - 1 : position, length);
    HeldValues<3> held;  // the call's result, then its two arguments
    for (int32_t k = 0; k < range.count; ++k) {
        int32_t i = range.At(k);
        held.Clear(1);
        Result_SetText(&held[1], starts[i], starts[i + 1] - starts[i]);
        // The callback receives the character and its position counted from 1, whatever part of
        // the text the range covers.
        held[2] = RValue_MakeReal(i + 1);
        // Just the unwinding status ends the loop early; the value the callback returns is not
        // looked at.
        if (ScriptCall_Invoke(self, other, &held[0], callable, 2, &held[1]) == SCRIPT_CALL_UNWINDING) break;
    }
    *result = g_undefinedRV;
}

// Each row holds the script name, the function and the argument count, with -1 for functions that
// are given a varying number and use argc.
const BuiltinFunction kTable[] = {
    {"string", F_String, -1},
    {"string_format", F_StringFormat, 3},
    {"chr", F_Chr, 1},
    {"ansi_char", F_AnsiChar, 1},
    {"ord", F_Ord, 1},
    {"string_length", F_StringLength, 1},
    {"string_pos", F_StringPos, 2},
    {"string_pos_ext", F_StringPosExt, 3},
    {"string_last_pos", F_StringLastPos, 2},
    {"string_last_pos_ext", F_StringLastPosExt, 3},
    {"string_copy", F_StringCopy, 3},
    {"string_char_at", F_StringCharAt, 2},
    {"string_ord_at", F_StringOrdAt, 2},
    {"string_byte_length", F_StringByteLength, 1},
    {"string_byte_at", F_StringByteAt, 2},
    {"string_set_byte_at", F_StringSetByteAt, 3},
    {"string_delete", F_StringDelete, 3},
    {"string_insert", F_StringInsert, 3},
    {"string_lower", F_StringLower, 1},
    {"string_upper", F_StringUpper, 1},
    {"string_repeat", F_StringRepeat, 2},
    {"string_letters", F_StringLetters, 1},
    {"string_digits", F_StringDigits, 1},
    {"string_lettersdigits", F_StringLettersDigits, 1},
    {"string_replace", F_StringReplace, 3},
    {"string_replace_all", F_StringReplaceAll, 3},
    {"string_count", F_StringCount, 2},
    {"string_hash_to_newline", F_StringHashToNewline, 1},
    {"string_ext", F_StringExt, 2},
    {"string_trim_start", F_StringTrimStart, -1},
    {"string_trim_end", F_StringTrimEnd, -1},
    {"string_trim", F_StringTrim, -1},
    {"string_starts_with", F_StringStartsWith, 2},
    {"string_ends_with", F_StringEndsWith, 2},
    {"string_split", F_StringSplit, -1},
    {"string_split_ext", F_StringSplitExt, -1},
    {"string_join", F_StringJoin, -1},
    {"string_join_ext", F_StringJoinExt, -1},
    {"string_concat", F_StringConcat, -1},
    {"string_concat_ext", F_StringConcatExt, -1},
    {"string_foreach", F_StringForeach, -1},
};

}  // namespace

void String_FormatPlaceholders(RValue* result, const char* format, const char* const* texts, int32_t count) {
    ResultText out;
    // Marks the start of the format text not yet written. It moves past a placeholder just when
    // one is replaced, so everything else is copied unchanged with the next piece.
    const char* copied = format;
    for (const char* p = format; count > 0 && (p = strchr(p, '{'));) {
        // A placeholder is "{" and the decimal index as "%d" prints it, then "}".
        const char* digits = p + 1;
        // At most ten digits are read, so the 64-bit index cannot overflow however long the run of
        // digits is.
        const char* q = digits;
        int64_t index = 0;
        while (IsAsciiDigit(*q) && q - digits < 10) index = index * 10 + (*q++ - '0');
        // Accepts "{0}" and "{12}" but not "{}" or "{01}".
        bool canonical = q > digits && (*digits != '0' || q == digits + 1);
        if (!canonical || *q != '}' || index >= count) {
            // Steps over the brace alone, so a placeholder right behind it is still found: "{{0}"
            // writes "{" and then the first text. An index with no text, such as "{2}" with two
            // texts, stays as written.
            ++p;
            continue;
        }
        out.Append(copied, p - copied);
        out.Append(texts[index], strlen(texts[index]));
        // The search goes on in the format after the closing brace, so braces inside an inserted
        // text are not expanded.
        copied = p = q + 1;
    }
    out.Append(copied, strlen(copied));
    out.Finish(result);
}

const BuiltinFunction* StringBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kTable));
    return kTable;
}
