/*
 * Turns JSON text into a linked tree of nodes and answers lookups on that tree. SpineJson_Create
 * fixes where the text ends, then a Parser moves one cursor forward through it, switching between
 * reading a value, reading a member key and handling what follows a finished value. Open
 * containers are held in a fixed array of frames instead of recursive calls. A child is linked to
 * its parent before it is parsed, so a failure at any point leaves one connected tree that
 * SpineJson_Dispose frees whole. Node texts are copies, so lookups do not need the source text.
 */
#include "skeleton/spine_json.h"

#include <cmath>
#include <cstring>

#include "skeleton/spine_alloc.h"
#include "value/rvalue.h"

namespace {

// Fraction digits past this many are read but not accumulated: the digits
// they stand for lie far below double precision, and accumulating them would
// overflow the fraction to infinity (and the number to NaN).
constexpr int32_t kMaxFractionDigits = 300;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Powers up to 10^22 are exact in a double, so the table adds no rounding of its own. The range
// test comes before the cast to int, so a huge or infinite exponent goes to std::pow.
double Pow10(double n) {
    static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (n >= 0 && n <= 22) return kExact[static_cast<int>(n)];
    return std::pow(10.0, n);
}

// NaN must be tested first, because it fails both range comparisons and would reach the cast,
// which is undefined for it. The limits likewise keep infinities and large values away from the
// cast.
int32_t SaturatedInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at q (before stop) as a number, or -1.
int32_t Hex4(const char* q, const char* stop) {
    if (stop - q < 4) return -1;
    int32_t value = 0;
    for (int32_t i = 0; i < 4; ++i) {
        int32_t digit = HexDigit(q[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Writes one to four bytes without a terminator or a bounds check; the caller provides the room.
// For example 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
char* PutUtf8(char* out, uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Decodes the \u escape whose four digits start at *q (before stop) into out;
// *q moves past what was used. Returns the new end of out.
char* DecodeUnicodeEscape(const char** q, const char* stop, char* out) {
    int32_t cp = Hex4(*q, stop);
    if (cp < 0) return out;  // not an escape: the characters are read as they stand
    *q += 4;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return out;  // a low surrogate on its own
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (stop - *q < 2 || (*q)[0] != '\\' || (*q)[1] != 'u') return out;
        *q += 2;
        int32_t low = Hex4(*q, stop);
        if (low < 0) return out;
        *q += 4;
        if (low < 0xDC00 || low > 0xDFFF) return out;
        // Each half carries ten bits: D83D DE00 gives (0x3D << 10) | 0x200 = 0xF600, plus 0x10000
        // = 0x1F600.
        cp = 0x10000 + (((cp & 0x3FF) << 10) | (low & 0x3FF));
    }
    // A zero byte would end the C string early for every reader of the text.
    if (cp == 0) return out;
    return PutUtf8(out, static_cast<uint32_t>(cp));
}

// Keeping the last child lets NewChild append without walking the sibling list.
struct Frame {
    SpineJson* node;  // the open array or object
    SpineJson* last;  // its last child so far
};

// Reads the half-open range from m_p to m_end, which it borrows from the caller and never writes
// to.
class Parser {
public:
    Parser(const char* text, const char* end) : m_p(text), m_end(end) {}

    // Parses one value into root; false on failure (failAt set unless the
    // failure was an allocation).
    bool Parse(SpineJson* root);
    const char* FailAt() const { return m_failAt; }

private:
    enum class Step { kValue, kMember, kDone };

    bool Fail(const char* at) {
        m_failAt = at;
        return false;
    }
    void SkipSpace() {
        while (m_p < m_end && static_cast<unsigned char>(*m_p) <= 32) ++m_p;
    }
    // False at the end of the text, so running out of input takes the same failure path as a wrong
    // character.
    bool At(char c) const { return m_p < m_end && *m_p == c; }
    // Matches the rest of a word after its first letter.
    bool Word(const char* rest, size_t length) {
        // The word needs its first letter plus length more bytes: "tru" at the end has 3 left, 3
        // <= 3, and fails. The cursor has not moved, so the error points at the word's first
        // letter.
        if (static_cast<size_t>(m_end - m_p) <= length || memcmp(m_p + 1, rest, length) != 0) return Fail(m_p);
        m_p += length + 1;
        return true;
    }
    bool Scalar(SpineJson* node);
    bool String(char** out);
    void Number(SpineJson* node);
    static SpineJson* NewChild(Frame* frame);

    const char* m_p;
    const char* m_end;
    const char* m_failAt = nullptr;
};

// Sets none of the new node's own links or texts, so the tree relies on SPINE_NEW giving zeroed
// nodes.
SpineJson* Parser::NewChild(Frame* frame) {
    SpineJson* child = SPINE_NEW(SpineJson);
    if (!child) return nullptr;
    if (frame->last)
        frame->last->next = child;
    else
        frame->node->child = child;
    frame->last = child;
    ++frame->node->size;
    return child;
}

// For {"a":[1]} the steps are: value opens the object, member reads the key, value opens the
// array, value reads 1, done closes the array, done closes the object, and depth 0 ends the parse.
bool Parser::Parse(SpineJson* root) {
    Frame stack[VALUE_MAX_NESTING];
    int32_t depth = 0;
    SpineJson* node = root;
    Step step = Step::kValue;
    for (;;) {
        switch (step) {
            case Step::kValue: {
                SkipSpace();
                const bool array = At('['), object = At('{');
                if (!array && !object) {
                    if (!Scalar(node)) return false;
                    step = Step::kDone;
                    break;
                }
                node->type = array ? SPINE_JSON_ARRAY : SPINE_JSON_OBJECT;
                // Checked before the push, so the frame index stays in range, and before the
                // cursor moves, so the error points at the bracket.
                if (depth == VALUE_MAX_NESTING) return Fail(m_p);
                ++m_p;
                SkipSpace();
                // An empty container is closed before any child or frame exists, keeping its size
                // 0. This test is not repeated after a comma, so "[1,]" fails at the bracket.
                if (At(array ? ']' : '}')) {
                    ++m_p;
                    step = Step::kDone;
                    break;
                }
                stack[depth++] = {node, nullptr};
                if (!(node = NewChild(&stack[depth - 1]))) return false;
                step = array ? Step::kValue : Step::kMember;
                break;
            }
            case Step::kMember:
                // At a member's key, whitespace skipped.
                if (!String(&node->name)) return false;
                SkipSpace();
                if (!At(':')) return Fail(m_p);
                ++m_p;
                step = Step::kValue;
                break;
            case Step::kDone: {
                if (depth == 0) return true;
                Frame* top = &stack[depth - 1];
                const bool array = top->node->type == SPINE_JSON_ARRAY;
                SkipSpace();
                if (At(',')) {
                    ++m_p;
                    SkipSpace();
                    if (!(node = NewChild(top))) return false;
                    step = array ? Step::kValue : Step::kMember;
                    break;
                }
                if (!At(array ? ']' : '}')) return Fail(m_p);
                ++m_p;
                // The step stays kDone, so the container just closed is next treated as a finished
                // value of its own parent.
                --depth;
                break;
            }
        }
    }
}

bool Parser::Scalar(SpineJson* node) {
    if (m_p >= m_end) return Fail(m_p);
    switch (*m_p) {
        case '"':
            node->type = SPINE_JSON_STRING;
            return String(&node->asText);
        case 'f':
            node->type = SPINE_JSON_FALSE;
            return Word("alse", 4);
        case 'n':
            node->type = SPINE_JSON_NULL;
            return Word("ull", 3);
        case 't':
            node->type = SPINE_JSON_TRUE;
            node->asInt = 1;
            return Word("rue", 3);
        default:
            if (*m_p != '-' && !IsDigit(*m_p)) return Fail(m_p);
            Number(node);
            return true;
    }
}

// Cannot fail; Scalar has already seen a "-" or a digit. "-12.5e2" goes 12, then 12 + 5/10 = 12.5,
// then -12.5, then times 100 = -1250.
void Parser::Number(SpineJson* node) {
    const bool negative = *m_p == '-';
    if (negative) ++m_p;
    double value = 0;
    while (m_p < m_end && IsDigit(*m_p)) value = value * 10 + (*m_p++ - '0');
    if (At('.')) {
        ++m_p;
        double fraction = 0;
        int32_t digits = 0;
        for (; m_p < m_end && IsDigit(*m_p); ++m_p) {
            // Extra digits still have to be consumed, or the cursor would stop inside the number.
            // The count stays put so that the divisor matches the digits accumulated.
            if (digits == kMaxFractionDigits) continue;
            fraction = fraction * 10 + (*m_p - '0');
            ++digits;
        }
        value += fraction / Pow10(digits);
    }
    // Negating only after the fraction is added matters: -12 + 0.5 would give -11.5.
    if (negative) value = -value;
    if (At('e') || At('E')) {
        ++m_p;
        bool negativeExponent = false;
        if (At('+') || At('-')) negativeExponent = *m_p++ == '-';
        // Held as a double so that a long exponent grows toward infinity instead of overflowing an
        // integer. With no digits it stays 0 and the value is unchanged.
        double exponent = 0;
        while (m_p < m_end && IsDigit(*m_p)) exponent = exponent * 10 + (*m_p++ - '0');
        // Zero stays zero whatever the exponent (0 x infinity would be NaN).
        if (value != 0) value = negativeExponent ? value / Pow10(exponent) : value * Pow10(exponent);
    }
    node->type = SPINE_JSON_NUMBER;
    node->asFloat = static_cast<float>(value);
    // Taken from the double, not from asFloat: 16777217 stays exact here, while the float rounds
    // to 16777216.
    node->asInt = SaturatedInt(value);
}

// Measures first, then allocates once and copies. The text is handed to the node before escapes
// are decoded, so the tree owns it from then on.
bool Parser::String(char** out) {
    if (!At('"')) return Fail(m_p);
    const char* start = ++m_p;
    // Counting pass: to the closing quote or the end of the text; a backslash
    // and the character after it count as one, and a backslash just before
    // the end ends the string.
    size_t count = 0;
    bool escaped = false;
    while (m_p < m_end && *m_p != '"') {
        if (*m_p == '\\') {
            escaped = true;
            if (++m_p == m_end) break;
        }
        ++m_p;
        ++count;
    }
    const char* stop = m_p;
    if (m_p < m_end) ++m_p;  // the closing quote

    char* text = SPINE_MALLOC(char, count + 1);
    if (!text) return false;
    *out = text;
    if (!escaped) {
        memcpy(text, start, count);
        text[count] = 0;
        return true;
    }
    // Copying pass: every escape gives at most as many bytes as it counted,
    // so the text fits its count.
    char* w = text;
    for (const char* q = start; q < stop;) {
        if (*q != '\\') {
            *w++ = *q++;
            continue;
        }
        if (++q == stop) break;
        switch (const char c = *q++) {
            case 'b': *w++ = '\b'; break;
            case 'f': *w++ = '\f'; break;
            case 'n': *w++ = '\n'; break;
            case 'r': *w++ = '\r'; break;
            case 't': *w++ = '\t'; break;
            case 'u': w = DecodeUnicodeEscape(&q, stop, w); break;
            default: *w++ = c; break;
        }
    }
    *w = 0;
    return true;
}

}  // namespace

SpineJson* SpineJson_Create(const char* text, size_t length, SpineJsonError* error) {
    // Cleared before anything can fail, so a null at after a null return means null text or a
    // failed allocation.
    if (error) *error = {};
    if (!text) return nullptr;
    const char* end;
    if (length == SPINE_JSON_TERMINATED) {
        end = text + strlen(text);
    } else {
        const void* nul = memchr(text, 0, length);
        end = nul ? static_cast<const char*>(nul) : text + length;
    }
    SpineJson* root = SPINE_NEW(SpineJson);
    if (!root) return nullptr;
    Parser parser(text, end);
    if (parser.Parse(root)) return root;
    SpineJson_Dispose(root);
    // The position points into the caller's text, not the tree, so it outlives the disposal above
    // but only lasts as long as that text.
    if (error && parser.FailAt()) {
        error->at = parser.FailAt();
        error->offset = static_cast<size_t>(parser.FailAt() - text);
        error->rest = static_cast<size_t>(end - parser.FailAt());
    }
    return nullptr;
}

// A root with children a and b becomes the list root, a, b, and each child list is walked once for
// its end. Links from a parent or an earlier sibling are not updated, so disposing of an inner
// node leaves them dangling.
void SpineJson_Dispose(SpineJson* node) {
    // Iterative: each node's children are spliced in after it before it is
    // freed, so a deep tree needs no deep stack.
    while (node) {
        if (SpineJson* child = node->child) {
            SpineJson* last = child;
            while (last->next) last = last->next;
            last->next = node->next;
            node->next = child;
            node->child = nullptr;
        }
        SpineJson* next = node->next;
        Spine_Free(node->asText);
        Spine_Free(node->name);
        Spine_Free(node);
        node = next;
    }
}

// Searches linearly and skips nameless array elements. With duplicate keys the first wins: in
// {"a":1,"A":2} both spellings find 1.
SpineJson* SpineJson_GetItem(const SpineJson* node, const char* name) {
    if (!node || !name) return nullptr;
    for (SpineJson* child = node->child; child; child = child->next)
        if (child->name && SpineJson_NameEquals(child->name, name)) return child;
    return nullptr;
}

// Walks from the first child on each call, so following next is cheaper for visiting a whole
// array.
SpineJson* SpineJson_GetItemAt(const SpineJson* node, int32_t index) {
    if (!node) return nullptr;
    SpineJson* child = node->child;
    for (int32_t i = 0; child && i < index; ++i) child = child->next;
    return child;
}

// The returned text belongs to the tree and dies with it. The default covers only a missing
// member; one holding a number gives null.
const char* SpineJson_GetString(const SpineJson* node, const char* name, const char* defaultValue) {
    const SpineJson* item = SpineJson_GetItem(node, name);
    return item ? item->asText : defaultValue;
}

float SpineJson_GetFloat(const SpineJson* node, const char* name, float defaultValue) {
    const SpineJson* item = SpineJson_GetItem(node, name);
    return item ? item->asFloat : defaultValue;
}

int32_t SpineJson_GetInt(const SpineJson* node, const char* name, int32_t defaultValue) {
    const SpineJson* item = SpineJson_GetItem(node, name);
    return item ? item->asInt : defaultValue;
}

// Neither text may be null. Equality is tested before the terminator, so "ab" against "abc" stops
// at 0 versus 'c' and never reads past the shorter one.
bool SpineJson_NameEquals(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == 0) return true;
    }
}
