#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/text_encoding.h"

namespace {
std::string Encode(uint32_t cp) {
    char bytes[4];
    char* p = bytes;
    UTF8_EncodeChar(&p, cp);
    return std::string(bytes, p);
}

// A copy of text placed at an exact offset from an 8-byte boundary, in a block
// sized to end right after its terminator.
struct Placed {
    std::vector<uint64_t> storage;
    char* text;
    Placed(const std::string& s, size_t offset) : storage((offset + s.size() + 1 + 7) / 8) {
        text = reinterpret_cast<char*>(storage.data()) + offset;
        memcpy(text, s.c_str(), s.size() + 1);
    }
};
}  // namespace

TEST(Utf8, EncodeAndDecodeEveryWidth) {
    EXPECT_EQ(Encode(0x20AC), "\xE2\x82\xAC");
    struct { uint32_t cp; size_t bytes; } cases[] = {
        {0x0, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3},
        {0x10000, 4}, {0x10FFFF, 4}, {0xD800, 3}, {0x1FFFFF, 4},  // surrogates and beyond are not refused
    };
    for (auto& c : cases) {
        std::string s = Encode(c.cp) + "!";
        EXPECT_EQ(s.size(), c.bytes + 1) << std::hex << c.cp;
        const char* p = s.c_str();
        EXPECT_EQ(UTF8_DecodeChar(&p), c.cp) << std::hex << c.cp;
        EXPECT_EQ(p, s.c_str() + c.bytes) << std::hex << c.cp;
    }
}

TEST(Utf8, DecodeDoesNotValidateContinuations) {
    struct { const char* bytes; uint32_t cp; int advance; } cases[] = {
        {"\x80" "A", (0x00 << 6) | 0x01, 2},          // stray continuation: bit 0x20 clear, two bytes
        {"\xA0" "AB", (0x00 << 12) | (0x01 << 6) | 0x02, 3},  // bit 0x20 set: three bytes
        {"\xF8" "AB", (0x08 << 12) | (0x01 << 6) | 0x02, 3},  // 0xF8 is not a four-byte lead
        {"\xC3" "A", (0x03 << 6) | 0x01, 2},          // the continuation byte is taken as it is
    };
    for (auto& c : cases) {
        const char* p = c.bytes;
        EXPECT_EQ(UTF8_DecodeChar(&p), c.cp) << c.bytes;
        EXPECT_EQ(p - c.bytes, c.advance);
    }
}

TEST(Utf8, DecodeStopsAtTheTerminatorInsideATruncatedSequence) {
    for (const char* text : {"\xF0", "\xF0\x9F", "\xF0\x9F\x98", "\xE2\x82", "\xC3"}) {
        Placed placed(text, 0);
        const char* p = placed.text;
        EXPECT_EQ(UTF8_DecodeChar(&p), 0xFFFDu);
        EXPECT_EQ(p, placed.text + strlen(text));  // left on the terminator
        EXPECT_EQ(*p, '\0');
    }
    const char* empty = "";
    const char* p = empty;
    EXPECT_EQ(UTF8_DecodeChar(&p), 0u);
}

TEST(Utf8, LengthIsIndependentOfAlignment) {
    const std::string four = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1, 2, 3 and 4 bytes
    std::string longer;
    for (int i = 0; i < 9; ++i) longer += four;  // crosses several 8-byte words
    for (size_t offset = 0; offset < 8; ++offset) {
        EXPECT_EQ(UTF8_Length(Placed(four, offset).text), 4) << offset;
        EXPECT_EQ(UTF8_Length(Placed(longer, offset).text), 36) << offset;
        EXPECT_EQ(UTF8_Length(Placed("", offset).text), 0) << offset;
        EXPECT_EQ(UTF8_Length(Placed("plain ascii text!", offset).text), 17) << offset;
    }
}

TEST(Utf8, LengthAgreesWithACharacterWalk) {
    srand(7);
    for (int round = 0; round < 200; ++round) {
        std::string s;
        int chars = rand() % 40;
        for (int i = 0; i < chars; ++i) {
            uint32_t widths[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
            s += Encode(1 + static_cast<uint32_t>(rand()) % widths[rand() % 4]);
        }
        EXPECT_EQ(UTF8_Length(Placed(s, static_cast<size_t>(round % 8)).text), chars) << round;
    }
}

TEST(Utf8, Whitespace) {
    for (uint32_t cp : {9u, 13u, 32u, 133u, 160u, 5760u, 6158u, 8192u, 8205u, 8232u, 8233u, 8239u, 8287u, 8288u,
                        12288u, 65279u}) {
        EXPECT_TRUE(UTF8_IsWhitespace(Encode(cp).c_str())) << cp;
    }
    for (uint32_t cp : {8u, 14u, 65u, 8206u, 0x200Eu, 12289u, 0x1F600u}) {
        EXPECT_FALSE(UTF8_IsWhitespace(Encode(cp).c_str())) << cp;
    }
}

TEST(Utf8, FindLastOf) {
    const char* path = "a/b\\c";
    EXPECT_EQ(UTF8_FindLastOf(path, '\\', '/'), path + 3);
    EXPECT_EQ(UTF8_FindLastOf(path, '/', 'x'), path + 1);
    EXPECT_EQ(UTF8_FindLastOf(path, 'x', 'y'), nullptr);
    EXPECT_EQ(UTF8_FindLastOf("", '/', '\\'), nullptr);

    // Ends in a multi-byte character whose trailing bytes equal nothing looked for.
    Placed tail("x/\xE2\x82\xAC", 3);
    EXPECT_EQ(UTF8_FindLastOf(tail.text, 0x20AC, '/'), tail.text + 2);
    EXPECT_EQ(UTF8_FindLastOf(tail.text, 0xAC, 0x82), nullptr);  // never a character's middle
    // A truncated character at the end is decoded without reading past the terminator.
    Placed cut("/\xF0\x9F", 5);
    EXPECT_EQ(UTF8_FindLastOf(cut.text, '/', '/'), cut.text);
}

TEST(Utf32, StrLen) {
    const uint32_t text[] = {0x41, 0x1F600, 0x20AC, 0};
    EXPECT_EQ(UTF32_StrLen(text), 3);
    const uint32_t empty[] = {0};
    EXPECT_EQ(UTF32_StrLen(empty), 0);
}

// Texts encoded by Python (tools/make_utf8_fixture.py): decoding gives its code
// points, encoding them gives its bytes, and the length is their count.
TEST(Utf8, AgreesWithPythonsCodec) {
    FILE* f = fopen(WF_FIXTURE_DIR "/utf8_samples.txt", "r");
    ASSERT_NE(f, nullptr);
    char hex[1024], points[1024];
    int lines = 0;
    while (fscanf(f, "%1023s %1023s", hex, points) == 2) {
        ++lines;
        std::string bytes;
        for (size_t i = 0; hex[0] != '-' && hex[i]; i += 2)
            bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
        std::vector<uint32_t> expected;
        for (char* tok = strtok(points, ","); tok && tok[0] != '-'; tok = strtok(nullptr, ","))
            expected.push_back(static_cast<uint32_t>(strtoul(tok, nullptr, 16)));

        std::vector<uint32_t> decoded;
        for (const char* p = bytes.c_str(); *p;) decoded.push_back(UTF8_DecodeChar(&p));
        EXPECT_EQ(decoded, expected) << hex;
        std::string encoded;
        for (uint32_t cp : expected) encoded += Encode(cp);
        EXPECT_EQ(encoded, bytes) << hex;
        EXPECT_EQ(UTF8_Length(bytes.c_str()), static_cast<int32_t>(expected.size())) << hex;
    }
    fclose(f);
    EXPECT_EQ(lines, 49);
}
