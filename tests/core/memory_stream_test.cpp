/*
 * Exercises MemoryStream through its writes, reads, seeks, hex conversion and zlib decompression.
 * Reads and writes share a single position, so a test rewinds before reading back what it wrote,
 * and the size can run ahead of the bytes written because the buffer grows in steps. The
 * decompression tests wrap fixture bytes in a stream, usually behind a length word, and check the
 * result, the return code and where the source position ends up. The fixture class swaps the
 * global debug console for the length of a test, while the last test leaves it in place to capture
 * its output.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/memory_stream.h"
#include "support/test_env.h"

namespace {

using MemoryStreamBytes = std::vector<uint8_t>;

// Text returned by ToHex and ReadString must go back to MemoryManager, so the smart pointer needs
// this deleter instead of the default delete.
struct MemoryStreamFreeText {
    void operator()(char* p) const { MemoryManager::Free(p); }
};
using MemoryStreamText = std::unique_ptr<char, MemoryStreamFreeText>;

// ToHex covers the bytes from the start up to the current position, not the whole buffer. A test
// that has moved back must seek to the end first, and at position 0 the result is null, shown here
// as "(null)".
std::string Hex(const MemoryStream& stream) {
    MemoryStreamText text(stream.ToHex());
    return text ? text.get() : "(null)";
}

// The expectation is not fatal: a fixture that cannot be opened records a failure and yields an
// empty vector.
MemoryStreamBytes ReadFixture(const std::string& name) {
    std::ifstream in(Test_DataPath("zlib/" + name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    return MemoryStreamBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An owned stream holding the bytes, position 0.
std::unique_ptr<MemoryStream> StreamOf(const MemoryStreamBytes& bytes) {
    // A single write into a zero-size stream makes the size exactly the byte count, which lets
    // tests compare positions with m_size. With no bytes the write does nothing and the size stays
    // 0.
    auto stream = std::make_unique<MemoryStream>(0);
    stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream->Seek(0, 0);
    return stream;
}

// A Decompress section: the u32 length, then the zlib bytes.
MemoryStreamBytes Section(const MemoryStreamBytes& zlib, uint32_t length) {
    // The length is stored as given and need not match the data, so tests can declare more than is
    // there. memcpy uses the host's byte order, which has to be little-endian to agree with the
    // stream's reads.
    MemoryStreamBytes out(4 + zlib.size());
    memcpy(out.data(), &length, 4);
    std::copy(zlib.begin(), zlib.end(), out.begin() + 4);
    return out;
}

// Silences the debug console for the streams' progress lines.
class QuietConsole : public ::testing::Test {
protected:
    // The console pointer is global, so the old one is kept and put back for the tests that
    // follow.
    void SetUp() override {
        m_saved = g_DebugConsole;
        g_DebugConsole = g_NullConsole;
    }
    void TearDown() override { g_DebugConsole = m_saved; }
    Console* m_saved = nullptr;
};

TEST(MemoryStream, WritesGrowBySizeDoublingOrToWhatIsNeeded) {
    // The first write needs 10 bytes and doubling 0 gives nothing, so the size becomes 10. The
    // second needs 15, and doubling 10 gives 20.
    MemoryStream stream(0);
    EXPECT_EQ(stream.GetSize(), 0u);
    uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(stream.Write(bytes, 10), 10);
    EXPECT_EQ(stream.GetSize(), 10u);
    EXPECT_EQ(stream.Write(bytes, 5), 5);
    EXPECT_EQ(stream.GetSize(), 20u);
    EXPECT_EQ(stream.m_position, 15);
    EXPECT_EQ(Hex(stream), "0102030405060708090A0102030405");

    // A null source or a zero count writes nothing and leaves the position alone.
    EXPECT_EQ(stream.Write(nullptr, 3), 0);
    EXPECT_EQ(stream.Write(bytes, 0), 0);
    EXPECT_EQ(stream.m_position, 15);

    MemoryStream sized(8);
    EXPECT_EQ(sized.GetSize(), 8u);
    EXPECT_EQ(Hex(sized), "(null)");  // nothing written yet
}

TEST(MemoryStream, TypedFieldsAreLittleEndianAndReadBack) {
    MemoryStream stream(0);
    stream.WriteInt32(0x01020304);
    stream.WriteInt32(-2);
    stream.WriteInt64(0x1122334455667788ll);
    stream.WriteDouble(-0.5);
    stream.WriteString("hi");
    stream.WriteString(nullptr);
    stream.WriteString("");
    EXPECT_EQ(Hex(stream),
              "04030201" "FEFFFFFF" "8877665544332211" "000000000000E0BF" "020000006869" "00000000" "00000000");

    // ReadString returns null for a zero length, so a null and an empty string, both written as
    // four zero bytes, read back the same.
    stream.Seek(0, 0);
    EXPECT_EQ(stream.ReadInt32(), 0x01020304);
    EXPECT_EQ(stream.ReadInt32(), -2);
    EXPECT_EQ(stream.ReadInt64(), 0x1122334455667788ll);
    EXPECT_EQ(stream.ReadDouble(), -0.5);
    MemoryStreamText hi(stream.ReadString());
    EXPECT_STREQ(hi.get(), "hi");
    EXPECT_EQ(stream.ReadString(), nullptr);
    EXPECT_EQ(stream.ReadString(), nullptr);
}

TEST(MemoryStream, SeekOrigins) {
    MemoryStream stream(0);
    // The size goes 4, 8, 16, 16, 32 as the five integers are written.
    for (int i = 0; i < 5; ++i) stream.WriteInt32(i);  // size 32, position 20
    ASSERT_EQ(stream.GetSize(), 32u);
    struct Case { int32_t offset; int origin; int64_t expected; };
    const Case cases[] = {
        {4, 0, 4}, {8, 1, 12}, {-4, 2, 28}, {100, 7, 28}, {-50, 1, 0}, {-1, 0, 0}, {40, 0, 40},
    };
    // The rows depend on their order, since each seek starts from where the last one ended. Origin
    // 0 counts from the start, 1 from the position and 2 from the size. The unknown origin 7 keeps
    // 28, then 28 - 50 is clamped to 0. Seeking to 40, past the size of 32, is allowed.
    for (const Case& c : cases) EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected) << c.offset << "," << c.origin;

    // A write past the end leaves zero bytes in the gap.
    stream.Seek(36, 0);
    // The write needs 40 bytes, so the gap at 32 to 35 comes from newly grown memory, which has to
    // be zeroed.
    stream.WriteInt32(-1);
    stream.Seek(32, 0);
    EXPECT_EQ(stream.ReadInt32(), 0);
    EXPECT_EQ(stream.ReadInt32(), -1);
}

TEST(MemoryStream, ReadsStopAtTheEnd) {
    // size 8 holding 01 02 03 04 05 06 07 08
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MemoryStream stream(0);
    stream.Write(data, 8);
    ASSERT_EQ(stream.GetSize(), 8u);

    EXPECT_EQ(stream.ReadInt32(), 0);  // at the end
    EXPECT_EQ(stream.ReadInt64(), 0);
    EXPECT_EQ(stream.ReadDouble(), 0.0);
    uint8_t out[16];
    EXPECT_EQ(stream.Read(out, 16), 0);

    // Bytes 07 and 08 fill the low half of the integer and the missing high half stays zero. The
    // position stops at the size, not at 10.
    stream.Seek(6, 0);
    EXPECT_EQ(stream.ReadInt32(), 0x0807);  // only the two bytes that are there
    EXPECT_EQ(stream.m_position, 8);

    stream.Seek(100, 0);
    EXPECT_EQ(stream.Read(out, 4), 0);
    EXPECT_EQ(stream.ReadString(), nullptr);

    // Offsets 3 to 7 are left, so a request for 16 returns 5.
    stream.Seek(3, 0);
    EXPECT_EQ(stream.Read(out, 16), 5);
    EXPECT_EQ(out[0], 4);
}

TEST(MemoryStream, StringLengthBeyondTheDataIsCutShort) {
    MemoryStream stream(0);
    // As a signed 32-bit number this length would be negative, and adding it to a position in 32
    // bits would wrap, so the cut must be made against the bytes remaining.
    const uint32_t huge = 0xFFFFFFF0u;
    stream.Write(&huge, 4);
    stream.Write("abc", 3);
    stream.Seek(0, 0);
    MemoryStreamText text(stream.ReadString());
    EXPECT_STREQ(text.get(), "abc");  // stream size is 8: "abc" and one zero byte

    // A nonzero length with no data behind it gives an empty string, unlike a zero length, which
    // gives null.
    MemoryStream endOnly(0);
    endOnly.Write(&huge, 4);
    endOnly.Seek(0, 0);
    MemoryStreamText empty(endOnly.ReadString());
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty.get(), "");

    // A length word cut short by the end reads what is there.
    MemoryStream cut(0);
    // The count is explicit because the text contains a zero byte. The partial word still reads as
    // length 2, with nothing left to follow it.
    cut.Write("\x02\x00", 2);
    cut.Seek(0, 0);
    EXPECT_EQ(cut.GetSize(), 2u);
    MemoryStreamText twoBytesGone(cut.ReadString());
    ASSERT_NE(twoBytesGone, nullptr);
    EXPECT_STREQ(twoBytesGone.get(), "");
}

TEST(MemoryStream, FromHexDecodesTheLeadingPairs) {
    struct Case { const char* text; const char* hex; };
    const Case cases[] = {
        {"0aFFzz", "0AFF"}, {"0aF", "0A"}, {"deadBEEF", "DEADBEEF"}, {"1g23", "(null)"},
    };
    // Decoding stops at the first pair that is not two hex digits, so "0aF" loses its lone last
    // digit and "1g23" gives nothing even though "23" is valid. FromHex leaves the position at 0,
    // hence the seek to the end before Hex.
    for (const Case& c : cases) {
        MemoryStream stream(0);
        stream.FromHex(c.text);
        stream.Seek(0, 2);
        EXPECT_EQ(Hex(stream), c.hex) << c.text;
    }

    MemoryStream stream(0);
    stream.FromHex("0aFFzz");
    EXPECT_EQ(stream.GetSize(), 2u);
    EXPECT_EQ(stream.m_position, 0);

    // Text without a single pair leaves the stream as it was.
    for (const char* bad : {"", "zz0a", "0", "x"}) {
        stream.FromHex(bad);
        EXPECT_EQ(stream.GetSize(), 2u) << bad;
    }
    stream.FromHex(nullptr);
    stream.Seek(0, 2);
    EXPECT_EQ(Hex(stream), "0AFF");
}

TEST(MemoryStream, ExternalBytesAreNeitherFreedNorGrown) {
    uint8_t bytes[4] = {9, 8, 7, 6};
    {
        // The view works directly on the caller's array. Its two-byte write fills offsets 2 and 3,
        // and the next byte would need a fifth. The array is on the stack, so the destructor must
        // not free it.
        MemoryStream view(bytes, 4);
        EXPECT_TRUE(view.m_external);
        EXPECT_EQ(view.ReadInt32(), 0x06070809);
        view.Seek(2, 0);
        EXPECT_EQ(view.Write("ab", 2), 2);
        EXPECT_EQ(view.Write("c", 1), 0);  // would need to grow someone else's bytes
    }
    EXPECT_EQ(bytes[2], 'a');

    MemoryStream view(bytes, 4);
    view.FromHex("0102");  // the stream now owns a copy
    EXPECT_FALSE(view.m_external);
    EXPECT_EQ(bytes[0], 9);
}

// Inflation of streams made by Python's zlib (tools/make_zlib_fixtures.py).
using MemoryStreamInflate = QuietConsole;

// Each manifest row holds a file name, the inflated length and a CRC-32 in hex. Every fixture is
// inflated twice, once behind its length word and once with the length read as 0.
TEST_F(MemoryStreamInflate, MatchesPythonZlib) {
    std::ifstream manifest(Test_DataPath("zlib/manifest.txt"));
    ASSERT_TRUE(manifest);
    std::string name;
    int64_t length;
    std::string crcText;
    int count = 0;
    while (manifest >> name >> length >> crcText) {
        ++count;
        uint32_t crc = static_cast<uint32_t>(std::stoul(crcText, nullptr, 16));
        MemoryStreamBytes zlib = ReadFixture(name);
        for (uint32_t sectionLength : {static_cast<uint32_t>(zlib.size()), 0u}) {
            // L = 0 (read at the end of the stream): the whole stream is the zlib data.
            auto source = StreamOf(sectionLength ? Section(zlib, sectionLength) : zlib);
            // Reading the length at the end of the stream gives 0, which selects the whole stream
            // from its start.
            if (!sectionLength) source->Seek(0, 2);
            std::unique_ptr<MemoryStream> out(MemoryStream::Decompress(source.get()));
            ASSERT_NE(out, nullptr) << name << " L=" << sectionLength;
            EXPECT_EQ(out->m_position, 0);
            EXPECT_EQ(source->m_position, source->m_size);
            // The output buffer grows in steps, so its size may exceed the inflated length.
            EXPECT_GE(out->m_size, length);
            MemoryStreamBytes inflated(static_cast<size_t>(length));
            EXPECT_EQ(out->Read(inflated.data(), length), length);
            EXPECT_EQ(crc32(0, inflated.data(), static_cast<uInt>(length)), crc) << name;
        }
    }
    // Without the count, an empty or shortened manifest would pass unnoticed.
    EXPECT_EQ(count, 4);
}

TEST_F(MemoryStreamInflate, SectionEndsWhereItsLengthSays) {
    MemoryStreamBytes zlib = ReadFixture("text.z");
    MemoryStreamBytes bytes = Section(zlib, static_cast<uint32_t>(zlib.size()));
    // The extra bytes belong to whatever follows the section. Decompress must leave the position
    // just before them, so the next read returns them intact.
    bytes.insert(bytes.end(), {0xAA, 0xBB, 0xCC, 0xDD});
    auto source = StreamOf(bytes);
    std::unique_ptr<MemoryStream> out(MemoryStream::Decompress(source.get()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(source->m_position, static_cast<int64_t>(4 + zlib.size()));
    EXPECT_EQ(static_cast<uint32_t>(source->ReadInt32()), 0xDDCCBBAAu);
}

TEST_F(MemoryStreamInflate, BadDataFailsCleanly) {
    MemoryStreamBytes text = ReadFixture("text.z");
    MemoryStreamBytes noise = ReadFixture("noise.z");
    MemoryStreamBytes corrupt = text;
    corrupt[corrupt.size() / 2] ^= 0xFF;
    corrupt[corrupt.size() / 2 + 1] ^= 0xFF;

    struct Case { const char* what; MemoryStreamBytes section; };
    // Each entry must make Decompress return null. The 0x55 bytes fail at the header, whose low
    // four bits must be 8 for deflate.
    const Case cases[] = {
        {"truncated short", Section(MemoryStreamBytes(text.begin(), text.begin() + 200), 200)},
        {"truncated past one chunk", Section(MemoryStreamBytes(noise.begin(), noise.begin() + 20000), 20000)},
        {"length beyond the data", Section(MemoryStreamBytes(text.begin(), text.begin() + 200), 5000)},
        {"corrupt", Section(corrupt, static_cast<uint32_t>(corrupt.size()))},
        {"needs a dictionary", Section(ReadFixture("dictionary.z"), 27)},
        {"not zlib", Section(MemoryStreamBytes(64, 0x55), 64)},
        {"empty stream", MemoryStreamBytes()},
    };
    for (const Case& c : cases) {
        auto source = StreamOf(c.section);
        EXPECT_EQ(MemoryStream::Decompress(source.get()), nullptr) << c.what;
    }

    // Inflate takes zlib data without a length word. Truncated input and zlib's request for a
    // dictionary both come back as Z_DATA_ERROR, so callers need not handle Z_NEED_DICT.
    auto source = StreamOf(MemoryStreamBytes(text.begin(), text.begin() + 200));
    MemoryStream out(0);
    EXPECT_EQ(MemoryStream::Inflate(source.get(), &out), Z_DATA_ERROR);
    auto dictionary = StreamOf(ReadFixture("dictionary.z"));
    EXPECT_EQ(MemoryStream::Inflate(dictionary.get(), &out), Z_DATA_ERROR);
}

TEST_F(MemoryStreamInflate, OutputLimit) {
    MemoryStreamBytes zeros = ReadFixture("zeros.z");  // 4 MiB inflated
    auto source = StreamOf(zeros);
    MemoryStream out(0);
    EXPECT_EQ(MemoryStream::Inflate(source.get(), &out, 1 << 20), -1);
    EXPECT_LE(out.m_position, 1 << 20);

    // The limit is inclusive: one byte under 4 MiB fails and exactly 4 MiB succeeds. The rewind
    // between the calls lets the second read the length word again.
    auto section = StreamOf(Section(zeros, static_cast<uint32_t>(zeros.size())));
    EXPECT_EQ(MemoryStream::Decompress(section.get(), (4 << 20) - 1), nullptr);
    section->Seek(0, 0);
    std::unique_ptr<MemoryStream> exact(MemoryStream::Decompress(section.get(), 4 << 20));
    EXPECT_NE(exact, nullptr);
}

// A plain TEST is needed here, because the quiet fixture would replace the console whose output is
// captured.
TEST(MemoryStreamDecompress, ReportsOnTheDebugConsole) {
    MemoryStreamBytes zlib = ReadFixture("empty.z");
    auto source = StreamOf(Section(zlib, static_cast<uint32_t>(zlib.size())));
    testing::internal::CaptureStderr();
    std::unique_ptr<MemoryStream> out(MemoryStream::Decompress(source.get()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZDecompressStream 8\nDone ZDecompressStream\n");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->m_size, 0);
}

}  // namespace
