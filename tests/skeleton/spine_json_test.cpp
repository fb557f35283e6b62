// The skeleton runtime's JSON parser: trees against Python's json reading of
// the same documents (tools/make_skeleton_json_fixture.py), the number,
// escape and failure rules, hostile nesting, and per-parse error positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "skeleton/spine_json.h"
#include "support/hex_text.h"
#include "value/rvalue.h"

namespace {

uint32_t Bits(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

// The fixture's node lines for a tree, depth first.
void SpineJsonDescribe(const SpineJson* node, int32_t depth, std::vector<std::string>* out) {
    for (; node; node = node->next) {
        char line[96];
        snprintf(line, sizeof line, "node %d %d %d %d %08x ", depth, node->type, node->size, node->asInt,
                 Bits(node->asFloat));
        out->push_back(std::string(line) + (node->name ? Hex(node->name) : "-") + " " +
                       (node->asText ? Hex(node->asText) : "-"));
        SpineJsonDescribe(node->child, depth + 1, out);
    }
}

// Parses text exactly (no terminator needed); the tree's lines, or the error.
std::vector<std::string> Tree(const std::string& text, SpineJsonError* error = nullptr) {
    std::vector<std::string> lines;
    SpineJson* root = SpineJson_Create(text.data(), text.size(), error);
    if (root) SpineJsonDescribe(root, 0, &lines);
    SpineJson_Dispose(root);
    return lines;
}

TEST(SpineJson, TreesMatchPythonsJson) {
    std::ifstream file(std::string(WF_FIXTURE_DIR) + "/skeleton/json_trees.txt");
    ASSERT_TRUE(file) << "missing fixture";
    std::string line, name, text;
    std::vector<std::string> expected;
    int32_t documents = 0;
    while (std::getline(file, line)) {
        if (line.rfind("doc ", 0) == 0) {
            name = line.substr(4);
            expected.clear();
        } else if (line.rfind("text ", 0) == 0) {
            text = Unhex(line.substr(5));
        } else if (line.rfind("node ", 0) == 0) {
            expected.push_back(line);
        } else if (line == "end") {
            SpineJsonError error;
            EXPECT_EQ(Tree(text, &error), expected) << name << " failed at " << error.offset;
            // With a terminator and the length left open, the same tree.
            SpineJson* root = SpineJson_Create(text.c_str(), SPINE_JSON_TERMINATED, nullptr);
            std::vector<std::string> lines;
            SpineJsonDescribe(root, 0, &lines);
            SpineJson_Dispose(root);
            EXPECT_EQ(lines, expected) << name;
            ++documents;
        }
    }
    EXPECT_GE(documents, 60);
}

// The first node of a one-value document.
struct Scalar {
    int32_t type, asInt;
    float asFloat;
    std::string text;
};
Scalar SpineJsonRead(const std::string& document) {
    SpineJson* root = SpineJson_Create(document.data(), document.size(), nullptr);
    EXPECT_NE(root, nullptr) << document;
    if (!root) return {};
    Scalar s{root->type, root->asInt, root->asFloat, root->asText ? root->asText : ""};
    SpineJson_Dispose(root);
    return s;
}

TEST(SpineJson, NumbersAsTheAccumulationReadsThem) {
    struct Case {
        const char* text;
        int32_t asInt;
        float asFloat;
    } cases[] = {
        {"1e-2", 0, 0.01f},
        {"-2.5", -2, -2.5f},
        {"-", 0, 0.0f},         // a lone minus reads as 0
        {"-]", 0, 0.0f},        // and parsing goes on at the next character
        {"007", 7, 7.0f},       // leading zeros
        {"3.", 3, 3.0f},        // a point without digits adds nothing
        {"2e", 2, 2.0f},        // an exponent without digits multiplies by 1
        {"1.5E+2", 150, 150.0f},
        {"-7e-1", 0, -0.7f},
        {"0e999999", 0, 0.0f},  // zero stays zero under any exponent
        {"1e400", INT32_MAX, INFINITY},
        {"-1e400", INT32_MIN, -INFINITY},
        {"2147483648", INT32_MAX, 2147483648.0f},
        {"-2147483649", INT32_MIN, -2147483648.0f},
        {"-2147483648", INT32_MIN, -2147483648.0f},
        {"4294967297.9", INT32_MAX, 4294967296.0f},
    };
    for (const Case& c : cases) {
        Scalar s = SpineJsonRead(c.text);
        EXPECT_EQ(s.type, SPINE_JSON_NUMBER) << c.text;
        EXPECT_EQ(s.asInt, c.asInt) << c.text;
        EXPECT_EQ(s.asFloat, c.asFloat) << c.text;
    }
    // A fraction of hundreds of digits stays a number (not NaN), and an
    // integer part of hundreds of digits is infinite.
    Scalar longFraction = SpineJsonRead("0." + std::string(400, '3'));
    EXPECT_FLOAT_EQ(longFraction.asFloat, 1.0f / 3.0f);
    Scalar longInteger = SpineJsonRead(std::string(400, '9'));
    EXPECT_EQ(longInteger.asFloat, INFINITY);
    EXPECT_EQ(longInteger.asInt, INT32_MAX);
}

TEST(SpineJson, LiteralsAndTheirFields) {
    Scalar t = SpineJsonRead("true"), f = SpineJsonRead("false"), n = SpineJsonRead("null");
    EXPECT_EQ(t.type, SPINE_JSON_TRUE);
    EXPECT_EQ(t.asInt, 1);
    EXPECT_EQ(t.asFloat, 0.0f);
    EXPECT_EQ(f.type, SPINE_JSON_FALSE);
    EXPECT_EQ(f.asInt, 0);
    EXPECT_EQ(n.type, SPINE_JSON_NULL);
}

TEST(SpineJson, EscapesToUtf8) {
    struct Case {
        const char* document;
        const char* text;
    } cases[] = {
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("a\u0000b")", "ab"},                   // U+0000 gives nothing
        {R"("a\udc00b")", "ab"},                   // nor does a lone low surrogate
        {R"("a\ud83db")", "ab"},                   // a high one without "\u" after it
        {R"("a\ud83d\u0041b")", "ab"},             // a high one before a non-low: both escapes
        {R"("\u0800\uFFFF")", "\xE0\xA0\x80\xEF\xBF\xBF"},
        {R"("\u07FF\u0080\u007f")", "\xDF\xBF\xC2\x80\x7F"},
        {R"("\b\f\n\r\t\/\\\"\q")", "\b\f\n\r\t/\\\"q"},  // any other escaped character is itself
        {R"("\uZZ12x")", "ZZ12x"},                 // not four hexadecimal digits: read as they stand
        {R"("\u12")", "12"},                       // too short before the closing quote
        {"\"tab\there\"", "tab\there"},            // raw whitespace inside a string is kept
    };
    for (const Case& c : cases) EXPECT_EQ(SpineJsonRead(c.document).text, c.text) << c.document;
}

TEST(SpineJson, TheTextEndsAtItsLengthOrItsFirstNul) {
    // No terminator: the last byte of the buffer is the last one read.
    const char exact[] = {'[', '1', ',', '2', ']'};
    SpineJson* root = SpineJson_Create(exact, sizeof exact, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->size, 2);
    SpineJson_Dispose(root);
    // A length that cuts the text mid-number reads what is there.
    root = SpineJson_Create("12345", 3, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->asInt, 123);
    SpineJson_Dispose(root);
    // A NUL inside the length ends the text there.
    const std::string withNul("[1]\0garbage", 11);
    root = SpineJson_Create(withNul.data(), withNul.size(), nullptr);
    ASSERT_NE(root, nullptr);
    SpineJson_Dispose(root);
    SpineJsonError error;
    const std::string cutByNul("[1,\0 2]", 7);
    EXPECT_EQ(SpineJson_Create(cutByNul.data(), cutByNul.size(), &error), nullptr);
    EXPECT_EQ(error.offset, 3u);
    EXPECT_EQ(error.rest, 0u);
    // Text after the root value is not examined.
    root = SpineJson_Create("{} trailing ]", SPINE_JSON_TERMINATED, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->type, SPINE_JSON_OBJECT);
    SpineJson_Dispose(root);
    // Null text: no tree and no position.
    error.at = "x";
    EXPECT_EQ(SpineJson_Create(nullptr, 4, &error), nullptr);
    EXPECT_EQ(error.at, nullptr);
}

TEST(SpineJson, EachFailureReportsTheTextFromTheOffendingCharacter) {
    struct Case {
        const char* document;
        const char* rest;  // the text from where parsing stopped
    } cases[] = {
        {"[1,]", "]"},                            // a comma before the closing bracket
        {"{\"a\" 1}", "1}"},                      // a member without its colon
        {"{\"a\":1 \"b\":2}", "\"b\":2}"},        // members without a comma
        {"{\"a\":1,}", "}"},                      // a key must be a string
        {"{a:1}", "a:1}"},
        {"[1 2]", "2]"},
        {"[tru]", "tru]"},                        // a letter without the rest of its word
        {"nul", "nul"},
        {"[fals", "fals"},
        {"{\"a\":\"open", ""},                    // an unterminated string: its object fails at the end
        {"[\"a\\", ""},                           // a backslash just before the end ends the string
        {"", ""},
        {"   ", ""},
        {"[", ""},
        {"{\"a\":", ""},
        {"@", "@"},
        {"[1, +2]", "+2]"},
        {"[\"x\", .5]", ".5]"},
    };
    for (const Case& c : cases) {
        SpineJsonError error;
        const std::string document = c.document;
        EXPECT_EQ(SpineJson_Create(document.data(), document.size(), &error), nullptr) << c.document;
        ASSERT_NE(error.at, nullptr) << c.document;
        EXPECT_EQ(std::string(error.at, error.rest), c.rest) << c.document;
        EXPECT_EQ(error.offset + error.rest, document.size()) << c.document;
    }
    // A root string left open is a complete document: only containers need the quote.
    EXPECT_EQ(SpineJsonRead("\"open").text, "open");
}

TEST(SpineJson, DeepNestingFailsCleanlyAtTheBracketPastTheLimit) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    SpineJsonError error;
    EXPECT_EQ(SpineJson_Create(deep.data(), deep.size(), &error), nullptr);
    EXPECT_EQ(error.offset, static_cast<size_t>(VALUE_MAX_NESTING));
    EXPECT_EQ(*error.at, '[');

    std::string objects;
    for (int32_t i = 0; i < 5000; ++i) objects += "{\"k\":";
    EXPECT_EQ(SpineJson_Create(objects.data(), objects.size(), &error), nullptr);
    EXPECT_EQ(error.offset, static_cast<size_t>(VALUE_MAX_NESTING) * 5);

    // At the limit itself the document reads, and disposes without deep recursion.
    const std::string limit = std::string(VALUE_MAX_NESTING, '[') + "7" + std::string(VALUE_MAX_NESTING, ']');
    SpineJson* root = SpineJson_Create(limit.data(), limit.size(), nullptr);
    ASSERT_NE(root, nullptr);
    const SpineJson* node = root;
    int32_t depth = 1;
    while (node->child && node->child->type == SPINE_JSON_ARRAY) {
        node = node->child;
        ++depth;
    }
    EXPECT_EQ(depth, VALUE_MAX_NESTING);
    EXPECT_EQ(node->child->asInt, 7);
    SpineJson_Dispose(root);
}

TEST(SpineJson, LookupsFoldAsciiCaseAndTakeTheFirstMember) {
    const char* document = R"({"Name": "a", "name": "b", "SCALE": 2.5, "count": 7, "flag": true, "text": 3,
                               "\u00c9t\u00e9": 1, "list": [10, 20, 30]})";
    SpineJson* root = SpineJson_Create(document, SPINE_JSON_TERMINATED, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->size, 8);
    EXPECT_STREQ(SpineJson_GetString(root, "NAME", nullptr), "a");  // the first of two
    EXPECT_EQ(SpineJson_GetFloat(root, "scale", 0), 2.5f);
    EXPECT_EQ(SpineJson_GetInt(root, "Count", 0), 7);
    EXPECT_EQ(SpineJson_GetInt(root, "flag", 0), 1);
    EXPECT_EQ(SpineJson_GetString(root, "text", "default"), nullptr);  // a number has no text
    EXPECT_STREQ(SpineJson_GetString(root, "missing", "default"), "default");
    EXPECT_EQ(SpineJson_GetInt(root, "missing", -3), -3);
    EXPECT_EQ(SpineJson_GetFloat(root, "missin", 1.5f), 1.5f);
    EXPECT_NE(SpineJson_GetItem(root, "\xC3\x89t\xC3\xA9"), nullptr);
    EXPECT_EQ(SpineJson_GetItem(root, "\xC3\xA9t\xC3\xA9"), nullptr);  // only ASCII letters fold
    const SpineJson* list = SpineJson_GetItem(root, "LIST");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(SpineJson_GetItemAt(list, 0)->asInt, 10);
    EXPECT_EQ(SpineJson_GetItemAt(list, -4)->asInt, 10);
    EXPECT_EQ(SpineJson_GetItemAt(list, 2)->asInt, 30);
    EXPECT_EQ(SpineJson_GetItemAt(list, 3), nullptr);
    EXPECT_EQ(SpineJson_GetItem(list, "anything"), nullptr);  // array elements have no names
    EXPECT_EQ(SpineJson_GetItem(nullptr, "x"), nullptr);
    SpineJson_Dispose(root);
}

TEST(SpineJson, ParsesOnTwoThreadsReportTheirOwnPositions) {
    const std::string first = "[1, 2, 3, }";        // fails at offset 10
    const std::string second = "{\"key\": [true, x]}";  // fails at offset 15
    bool firstOk = true, secondOk = true;
    auto run = [](const std::string& text, size_t offset, bool* ok) {
        for (int32_t i = 0; i < 2000; ++i) {
            SpineJsonError error;
            if (SpineJson_Create(text.data(), text.size(), &error) || error.offset != offset ||
                error.at != text.data() + offset)
                *ok = false;
        }
    };
    std::thread a(run, std::cref(first), 10u, &firstOk);
    std::thread b(run, std::cref(second), 15u, &secondOk);
    a.join();
    b.join();
    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
}

}  // namespace
