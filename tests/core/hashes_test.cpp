/*
 * Checks MD5, SHA-1, CRC-32, Murmur3 and Base64 against reference values read from a data file,
 * then pins down edge cases with short literals. Each row of the file describes an input that
 * MakeInput builds, followed by the expected results as text, so the helpers turn every result
 * into text before comparing. The MD5 and SHA-1 inputs are hashed both whole and in uneven pieces,
 * which must agree. The Base64 tests fill buffers with '#' to reveal any byte written where none
 * should be.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/hashes.h"
#include "core/memory_manager.h"
#include "support/capture_console.h"
#include "support/test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Input named in the vector file: "gen:<n>" (byte i = (i*31 + 7) mod 251) or "hex:<bytes>".
Bytes MakeInput(const std::string& spec) {
    Bytes out;
    // A search that may match only at position 0, so this asks whether the text starts with
    // "gen:".
    if (spec.rfind("gen:", 0) == 0) {
        size_t n = std::stoul(spec.substr(4));
        out.resize(n);
        // Byte 0 is 7 and byte 8 is 255 mod 251 = 4. The pattern repeats after 251 bytes, which is
        // no multiple of 64, so neighbouring hash blocks differ.
        for (size_t i = 0; i < n; ++i) out[i] = uint8_t((i * 31 + 7) % 251);
    } else {
        // Starts behind the four characters of "hex:"; with nothing after them the input is empty.
        for (size_t i = 4; i + 1 < spec.size(); i += 2) out.push_back(uint8_t(std::stoul(spec.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Returns the rows whose first column is the given kind, that column included. An unreadable file
// gives no rows, which is why callers require a minimum number.
std::vector<std::vector<std::string>> ReadVectors(const char* kind) {
    std::ifstream in(Test_DataPath("hash_vectors.txt"));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        // Reading by blanks cannot yield an empty field, so the file writes "-" for one and the
        // columns stay in place.
        for (std::string f; fields >> f;) row.push_back(f == "-" ? "" : f);
        if (!row.empty() && row[0] == kind) rows.push_back(row);
    }
    return rows;
}

std::string Hex32(uint32_t v) {
    // Eight digits and the terminator; leading zeros are kept to match the file.
    char text[9];
    snprintf(text, sizeof text, "%08x", v);
    return text;
}

std::string TakeText(char* text) {
    std::string s = text ? text : "<null>";
    MEM_FREE(text);
    return s;
}

// Feeds `data` in pieces of varying sizes that straddle the 64-byte blocks.
template <typename Feed>
void FeedInPieces(const Bytes& data, Feed feed) {
    // The first pieces end at bytes 1, 64, 128, 193 and 200: a block completed exactly, a whole
    // block, one byte left over, then a partly filled block.
    static const size_t kPieces[] = {1, 63, 64, 65, 7, 128, 3, 4096};
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        // The last piece is cut to what remains. Empty data is never fed at all.
        size_t n = std::min(kPieces[i % std::size(kPieces)], data.size() - at);
        feed(data.data() + at, n);
        at += n;
    }
}

// Empty data makes one zero-length update when whole and no update in pieces; both must give the
// same digest.
std::string Md5Text(const Bytes& data, bool pieces) {
    MD5Context ctx;
    MD5_Init(&ctx);
    if (pieces)
        FeedInPieces(data, [&](const uint8_t* p, size_t n) { MD5_Update(&ctx, p, uint32_t(n)); });
    else
        MD5_Update(&ctx, data.data(), uint32_t(data.size()));
    MD5_Final(&ctx);
    return TakeText(MD5_DigestText(&ctx));
}

std::string Sha1Text(const Bytes& data, bool pieces) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    if (pieces)
        FeedInPieces(data, [&](const uint8_t* p, size_t n) { SHA1_Input(&ctx, p, n); });
    else
        SHA1_Input(&ctx, data.data(), data.size());
    // The digest text is read only after SHA1_Result has finished the hash. The fallback text can
    // equal no digest, so a failure shows up as a mismatch.
    if (!SHA1_Result(&ctx)) return "<corrupted>";
    return TakeText(SHA1_DigestText(&ctx));
}

std::string Base64Text(const Bytes& data) {
    // Enough for the padded groups and the terminator: one byte gives 4/3 + 4 = 5, exactly "TQ=="
    // and its zero. The filler is not zero, so a missing terminator would show as extra
    // characters.
    std::string out(4 * data.size() / 3 + 4, '\x7f');
    base64_encode(data.data(), int32_t(data.size()), out.data(), int32_t(out.size()));
    return out.c_str();
}


class ReleaseConsoleCapture {
public:
    std::string Text() { return console_.Text(); }

private:
    CaptureConsole console_;
};

}  // namespace

TEST(Hashes, DigestsChecksumsAndBase64MatchReferenceValues) {
    auto rows = ReadVectors("bytes");
    ASSERT_GE(rows.size(), 20u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row[1]);
        const Bytes data = MakeInput(row[1]);
        EXPECT_EQ(Md5Text(data, false), row[2]);
        EXPECT_EQ(Md5Text(data, true), row[2]);
        EXPECT_EQ(Sha1Text(data, false), row[3]);
        EXPECT_EQ(Sha1Text(data, true), row[3]);
        EXPECT_EQ(Hex32(CRC32_Compute(data.data(), int32_t(data.size()))), row[4]);

        const std::string encoded = Base64Text(data);
        // For some inputs the file holds a SHA-1 of the encoded text in place of the text itself.
        if (row[5].rfind("sha1:", 0) == 0)
            EXPECT_EQ("sha1:" + Sha1Text(Bytes(encoded.begin(), encoded.end()), false), row[5]);
        else
            EXPECT_EQ(encoded, row[5]);
        // Empty input has no bytes to decode, so the round trip below is skipped.
        if (data.empty()) {
            EXPECT_LT(base64_decoded_length(encoded.c_str()), 1);
            continue;
        }
        ASSERT_EQ(base64_decoded_length(encoded.c_str()), int32_t(data.size()));
        Bytes decoded(data.size());
        // With the last argument false no room is kept for a terminator, so a buffer of exactly
        // the data's size is enough.
        EXPECT_EQ(base64_decode(encoded.c_str(), int32_t(decoded.size()), decoded.data(), false), int32_t(data.size()));
        EXPECT_EQ(decoded, data);
    }
}

TEST(Hashes, Murmur3MatchesPublishedAndReferenceValues) {
    auto rows = ReadVectors("murmur");
    ASSERT_GE(rows.size(), 20u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row[1] + " seed " + row[2]);
        const Bytes data = MakeInput(row[1]);
        // The seed column is hexadecimal, hence base 16.
        EXPECT_EQ(Hex32(Hash_Murmur3(data.data(), uint32_t(data.size()), uint32_t(std::stoul(row[2], nullptr, 16)))),
                  row[3]);
    }
}

TEST(Hashes, Crc32HasNoFinalInversion) {
    EXPECT_EQ(CRC32_String("123456789"), 0x340BC6D9u);
    // Inverting the result gives the customary CRC-32 check value for these nine digits.
    EXPECT_EQ(~CRC32_String("123456789"), 0xCBF43926u);
    EXPECT_EQ(CRC32_String("abc"), 0xCADBBE3Du);
    // With no bytes to process the starting value of all ones comes back unchanged; null and
    // negative lengths are treated the same way.
    EXPECT_EQ(CRC32_String(""), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_String(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Compute("abc", 0), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Compute("abc", -5), 0xFFFFFFFFu);
}

TEST(Hashes, Sha1FinishesOnceAndCorruptsOnLaterInput) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    SHA1_Input(&ctx, "abc", 3);
    ASSERT_TRUE(SHA1_Result(&ctx));
    const std::string first = TakeText(SHA1_DigestText(&ctx));
    EXPECT_EQ(first, "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Asking again must not pad and hash a second time, which would change the digest.
    ASSERT_TRUE(SHA1_Result(&ctx));
    EXPECT_EQ(TakeText(SHA1_DigestText(&ctx)), first);

    SHA1_Input(&ctx, "x", 0);  // nothing to add: still valid
    EXPECT_TRUE(SHA1_Result(&ctx));
    SHA1_Input(&ctx, "x", 1);
    EXPECT_TRUE(ctx.corrupted);
    EXPECT_FALSE(SHA1_Result(&ctx));

    // The 64-bit bit count must not wrap around.
    SHA1_Reset(&ctx);
    // Sets the count 24 bits short of wrapping: 0xFFFFFFE8 + 16 = 0xFFFFFFF8 still fits, and 8
    // more would carry out of both halves.
    ctx.lengthHigh = 0xFFFFFFFFu;
    ctx.lengthLow = 0xFFFFFFE8u;
    SHA1_Input(&ctx, "ab", 2);  // 16 more bits still fit
    EXPECT_FALSE(ctx.corrupted);
    SHA1_Input(&ctx, "c", 1);
    EXPECT_FALSE(SHA1_Result(&ctx));
}

TEST(Hashes, Base64EncodePadsShortGroups) {
    EXPECT_EQ(Base64Text({'M'}), "TQ==");
    EXPECT_EQ(Base64Text({'M', 'a'}), "TWE=");
    EXPECT_EQ(Base64Text({'M', 'a', 'n'}), "TWFu");
    // The 16 bits split into 62, 63 and 60 after padding with two zero bits, which covers "+" and
    // "/", the last two characters of the alphabet.
    EXPECT_EQ(Base64Text({0xFB, 0xFF}), "+/8=");
}

TEST(Hashes, Base64EncodeRefusesTooSmallBufferWithoutWriting) {
    ReleaseConsoleCapture capture;
    char out[8];
    memset(out, '#', sizeof out);
    // Three bytes encode to four characters. The size check leaves out the terminator: 3 is
    // refused, 4 is accepted without a terminator, and only 5 gives a terminated string.
    base64_encode("abc", 3, out, 3);
    EXPECT_THAT(capture.Text(), testing::HasSubstr("base64_encode:: error too small a buffer passed in to base64_encode, "
                                                   "encoded size 4, buffer size 3\n"));
    EXPECT_EQ(std::string(out, sizeof out), std::string(8, '#'));

    // Room for the characters but not the terminator: nothing past the buffer.
    base64_encode("abc", 3, out, 4);
    EXPECT_EQ(std::string(out, sizeof out), "YWJj####");
    base64_encode("abc", 3, out, 5);
    EXPECT_STREQ(out, "YWJj");
}

TEST(Hashes, Base64DecodeStopsAtPaddingOrForeignCharacter) {
    // decodedLength follows from the text's length and its closing "=" signs alone: 8 characters
    // with two signs give 6 - 2 = 4, and 13 characters give 9. It can exceed what is really
    // decoded, so it serves as an upper bound for the buffer.
    struct Case {
        const char* text;
        const char* bytes;
        int32_t decodedLength;
    } cases[] = {
        {"QUJD!QUJD", "ABC", 6},   // stops at "!"; the length only looks at the last group
        {"QUJDRA==", "ABCD", 4},
        {"QUJDREU=", "ABCDE", 5},
        {"QUJDREVG", "ABCDEF", 6},
        {"QUJDREVG=QUJD", "ABCDEF", 9},
        {"QUJDR", "ABC", 3},       // a lone last character gives nothing
        {"QUI", "AB", 2},          // unpadded short group
        {"QU JD", "A", 3},
        {"=QUJD", "", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char out[16];
        memset(out, '#', sizeof out);
        int32_t n = base64_decode(c.text, sizeof out, out, true);
        EXPECT_EQ(std::string(out, size_t(n)), c.bytes);
        // In text mode the terminator sits right behind the returned count, which does not include
        // it.
        EXPECT_EQ(out[n], 0);
        EXPECT_EQ(base64_decoded_length(c.text), c.decodedLength);
    }
    EXPECT_EQ(base64_decoded_length(""), 0);
    EXPECT_EQ(base64_decoded_length(nullptr), 0);
    char out[4];
    EXPECT_EQ(base64_decode(nullptr, sizeof out, out, true), 0);
}

TEST(Hashes, Base64DecodeNeverWritesPastTheBuffer) {
    char out[8];
    memset(out, '#', sizeof out);
    // Six bytes are available but only two fit; the third stays '#'.
    EXPECT_EQ(base64_decode("QUJDREVG", 2, out, false), 2);
    EXPECT_EQ(std::string(out, 3), "AB#");

    // As text the last byte is kept for the terminator.
    memset(out, '#', sizeof out);
    EXPECT_EQ(base64_decode("QUJDREVG", 3, out, true), 2);
    // The length is passed explicitly because the expected bytes contain a zero, at which a plain
    // literal would end.
    EXPECT_EQ(std::string(out, 4), std::string("AB\0#", 4));
    memset(out, '#', sizeof out);
    // An exact fit: three bytes and the terminator fill all four places.
    EXPECT_EQ(base64_decode("QUJD", 4, out, true), 3);
    EXPECT_EQ(std::string(out, 5), std::string("ABC\0#", 5));
    memset(out, '#', sizeof out);
    // The single byte of room goes to the terminator, so nothing is decoded.
    EXPECT_EQ(base64_decode("QUI=", 1, out, true), 0);
    EXPECT_EQ(std::string(out, 2), std::string("\0#", 2));
    EXPECT_EQ(base64_decode("QUI=", 0, out, true), 0);
    EXPECT_EQ(out[0], 0);
}
