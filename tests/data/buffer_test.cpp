// The binary buffer object: typed I/O against Python's struct bytes, and the
// positioning, wrap, half-float and raw-run rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "data/buffer.h"
#include "support/test_env.h"

namespace {

// An empty run gives "-" because the fixture's fields are split at white space, where an empty
// field could not be read.
std::string Hex(const uint8_t* p, int32_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int32_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s.empty() ? "-" : s;
}

// A value as the fixture writes it: a number, or "s:" and a text.
struct FixtureValue {
    bool isText = false;
    std::string text;
    double number = 0;
};

// The "s:" prefix is cut off, so "s:" alone is an empty text. Tokens are read up to white space,
// so a text cannot contain any.
FixtureValue ParseValue(const std::string& token) {
    FixtureValue v;
    if (token.rfind("s:", 0) == 0) {
        v.isText = true;
        v.text = token.substr(2);
    } else {
        v.number = strtod(token.c_str(), nullptr);
    }
    return v;
}

// Both sides of the comparison are doubles, so integers beyond 2^53 are compared after rounding.
double ScalarNumber(const BufferScalar& s) {
    return s.kind == BufferScalar::Number ? s.number : double(s.integer);
}

// Replays the fixture line by line: "case" opens a new buffer, "w" writes, "s" seeks, "end"
// compares the whole state and rewinds, and "r" reads back. The lines depend on each other, since
// they share one buffer and its position.
TEST(BufferTypedIo, MatchesPythonStructBytes) {
    std::ifstream in(Test_DataPath("buffer_typed_io.txt"));
    ASSERT_TRUE(in.good());
    std::string line, name;
    IBuffer* buffer = nullptr;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string op;
        ls >> op;
        if (op == "case") {
            int kind, size, align;
            ls >> name >> kind >> size >> align;
            delete buffer;
            // The fixture gives the kind before the size, while the constructor takes the size
            // first.
            buffer = new IBuffer(size, kind, align);
            ++cases;
            continue;
        }
        SCOPED_TRACE(name + ": " + line);
        if (op == "w") {
            int type, status;
            std::string token;
            ls >> type >> token >> status;
            FixtureValue v = ParseValue(token);
            // The form of the token, not the type, picks the conversion, so the fixture can also
            // write a text as a numeric type or a number as a text type.
            BufferBytes bytes = v.isText ? Buffer_BytesFromText(type, v.text.c_str())
                                         : Buffer_BytesFromNumber(type, v.number);
            EXPECT_EQ(buffer->WriteBytes(type, bytes), status);
        } else if (op == "s") {
            int base, offset, pos;
            ls >> base >> offset >> pos;
            EXPECT_EQ(buffer->Seek(base, offset), pos);
        } else if (op == "end") {
            std::string hex;
            int size, pos, used, wrap;
            ls >> hex >> size >> pos >> used >> wrap;
            // The bytes are compared up to the full size, not just the used part, so stray writes
            // behind the used size show up too.
            EXPECT_EQ(Hex(buffer->m_pData, buffer->m_Size), hex);
            EXPECT_EQ(buffer->m_Size, size);
            EXPECT_EQ(buffer->m_Position, pos);
            EXPECT_EQ(buffer->m_UsedSize, used);
            EXPECT_EQ(buffer->m_WrapOffset, wrap);
            // The rewind comes after the checks because it changes the position they compare; the
            // "r" lines that follow then start at byte 0.
            buffer->Seek(0, 0);
        } else if (op == "r") {
            int type;
            std::string token;
            ls >> type >> token;
            BufferScalar s;
            int status = buffer->ReadScalar(type, &s);
            if (token == "fail") {
                EXPECT_EQ(status, -1);
                // A read past the end leaves -3 in number as well as returning -1.
                EXPECT_EQ(s.number, -3.0);
                continue;
            }
            ASSERT_EQ(status, 0);
            FixtureValue v = ParseValue(token);
            if (v.isText) {
                ASSERT_EQ(s.kind, BufferScalar::Text);
                EXPECT_EQ(std::string(s.text, size_t(s.length)), v.text);
            } else {
                EXPECT_EQ(ScalarNumber(s), v.number);
                // An unsigned 32-bit value may not fit a signed 32-bit integer, so it comes back
                // as Int64 like the 64-bit type; the smaller integers and the signed 32-bit type
                // come back as Int32.
                bool wide = type == BUFFER_U32 || type == BUFFER_U64;
                bool real = type == BUFFER_F16 || type == BUFFER_F32 || type == BUFFER_F64;
                EXPECT_EQ(s.kind, real ? BufferScalar::Number : wide ? BufferScalar::Int64 : BufferScalar::Int32);
            }
        }
    }
    delete buffer;
    // Guards against a fixture that is cut short, which would otherwise pass with little or
    // nothing checked.
    EXPECT_GT(cases, 40);
}

TEST(BufferObject, AlignmentRounding) {
    // Requests are rounded up to a power of two, but the results above 511 fit a rounding of only
    // what is left after whole multiples of 512: 600 leaves 88, which gives 128, while 512 and
    // 1024 leave 0 and give 1, as a request of 0 does.
    const std::pair<int, int> table[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {16, 16}, {17, 32},
                                         {129, 256}, {257, 512}, {511, 512}, {512, 1}, {1024, 1}, {600, 128}};
    for (auto [requested, expected] : table) {
        IBuffer b(8, BUFFER_FIXED, requested);
        EXPECT_EQ(b.m_Alignment, expected) << requested;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_pData) % uintptr_t(expected), 0u);
        // The block has one whole alignment more than the size, which is enough room to start the
        // data on a boundary.
        EXPECT_EQ(b.m_Capacity, 8 + expected);
    }
}

TEST(BufferObject, ReadsPastTheEndFailCleanly) {
    IBuffer b(3, BUFFER_FIXED, 1);
    BufferScalar s;
    // Four bytes do not fit in three, and a refused write must not raise the used size.
    EXPECT_EQ(b.WriteBytes(BUFFER_U32, Buffer_BytesFromNumber(BUFFER_U32, 1)), -2);
    EXPECT_EQ(b.m_UsedSize, 0);
    for (int type = 1; type <= 13; ++type) {
        // Texts start at the end of the buffer, because from position 0 they would find a zero
        // byte and succeed. The other types start at 0 and fail only if they are wider than three
        // bytes.
        b.Seek(0, type == BUFFER_STRING || type == BUFFER_TEXT ? 3 : 0);
        int status = b.ReadScalar(type, &s);
        if (IBuffer::SizeOf(type) > 3 || type == BUFFER_STRING || type == BUFFER_TEXT) {
            EXPECT_EQ(status, -1) << type;
            EXPECT_EQ(s.number, -3.0);
        }
    }
    // Far past the end, and an unknown type.
    b.Seek(0, 1 << 30);
    EXPECT_EQ(b.ReadScalar(BUFFER_U8, &s), -1);
    b.Seek(0, 0);
    EXPECT_EQ(b.ReadScalar(99, &s), -1);
    // An unknown type sets number to 0, which tells it apart from the -3 of a read past the end;
    // both return -1.
    EXPECT_EQ(s.number, 0.0);
}

TEST(BufferObject, StringWithoutZeroRunsToTheEnd) {
    IBuffer b(4, BUFFER_FIXED, 1);
    memcpy(b.m_pData, "abcd", 4);
    BufferScalar s;
    ASSERT_EQ(b.ReadScalar(BUFFER_STRING, &s), 0);
    EXPECT_EQ(std::string(s.text, size_t(s.length)), "abcd");
    // The position moves over the four characters and a terminator that is not there, so it ends
    // one past the size and the next read fails.
    EXPECT_EQ(b.m_Position, 5);
    EXPECT_EQ(b.ReadScalar(BUFFER_STRING, &s), -1);
}

TEST(BufferObject, SeekRules) {
    IBuffer wrap(8, BUFFER_WRAP, 1);
    wrap.Seek(0, 1);
    // On a wrap buffer a relative move goes round: 1-3=-2 becomes 6, and 6+8001=8007 leaves 7
    // after whole turns of 8.
    EXPECT_EQ(wrap.Seek(1, -3), 6);
    EXPECT_EQ(wrap.Seek(1, 8 * 1000 + 1), 7);
    IBuffer fixed(8, BUFFER_FIXED, 1);
    // Base 2 counts back from the end: 8-20 is held at 0, and 8+5 is held at the size, 8.
    EXPECT_EQ(fixed.Seek(2, 20), 0);
    EXPECT_EQ(fixed.Seek(2, -5), 8);
    EXPECT_EQ(fixed.Seek(1, -100), 0);
    // Relative moves on a fixed buffer are limited at 0 but not at the size, so the position can
    // lie past the end. The unknown base 7 below leaves it where it is.
    EXPECT_EQ(fixed.Seek(1, 100), 100);
    EXPECT_EQ(fixed.Seek(7, 3), 100);
    EXPECT_EQ(fixed.Seek(0, -4), 0);
    // Huge relative moves on a tiny wrap buffer do not loop for ever.
    IBuffer tiny(1, BUFFER_WRAP, 4);
    EXPECT_EQ(tiny.Seek(1, 2000000000), 0);
    EXPECT_EQ(tiny.Seek(1, -2000000000), 0);
    tiny.Seek(0, 2000000000);
    EXPECT_EQ(tiny.WriteBytes(BUFFER_U8, Buffer_BytesFromNumber(BUFFER_U8, 5)), 0);
    EXPECT_EQ(tiny.m_pData[0], 5);
}

TEST(BufferObject, WrapAlignmentFollowsTheStream) {
    // Alignment 4, size 10: after going round once the wrap offset is 2 and
    // values land where position + 2 is a multiple of 4.
    IBuffer b(10, BUFFER_WRAP, 4);
    auto u32 = [&](double v) { return b.WriteBytes(BUFFER_U32, Buffer_BytesFromNumber(BUFFER_U32, v)); };
    ASSERT_EQ(u32(0x11111111), 0);
    ASSERT_EQ(u32(0x22222222), 0);
    ASSERT_EQ(u32(0x44332211), 0);  // bytes 8, 9, then 0, 1
    EXPECT_EQ(b.m_Position, 2);
    EXPECT_EQ(b.m_WrapOffset, 2);
    ASSERT_EQ(u32(0x04030201), 0);
    // The third value put 33 44 at the start after 11 22 at bytes 8 and 9. The fourth begins at 2,
    // since 2+2 is already a multiple of 4, and fills bytes 2 to 5.
    EXPECT_EQ(Hex(b.m_pData, 10), "33440102030422221122");
    EXPECT_EQ(b.m_Position, 6);
    // Seeking from the start resets the grid: a byte at 9 aligns to 12, which
    // is position 2 of the next turn.
    b.Seek(0, 9);
    ASSERT_EQ(b.WriteBytes(BUFFER_U8, Buffer_BytesFromNumber(BUFFER_U8, 0xEE)), 0);
    EXPECT_EQ(b.m_pData[2], 0xEE);
    EXPECT_EQ(b.m_WrapOffset, 2);
}

TEST(BufferObject, HalfPrecision) {
    auto half = [](double v) {
        BufferBytes bytes = Buffer_BytesFromNumber(BUFFER_F16, v);
        // The two bytes are stored low byte first.
        return uint16_t(bytes.bytes[0] | bytes.bytes[1] << 8);
    };
    EXPECT_EQ(half(1.0), 0x3C00);
    EXPECT_EQ(half(65504), 0x7BFF);
    // 65520 lies halfway between 65504, the largest finite half, and 65536, and rounds up to
    // infinity.
    EXPECT_EQ(half(65520), 0x7C00);
    EXPECT_EQ(half(70000), 0x7C00);
    EXPECT_EQ(half(1e-20), 0);
    EXPECT_EQ(half(-INFINITY), 0xFC00);
    // The sign bit is masked out because the sign of a NaN is not part of the rule.
    EXPECT_EQ(half(NAN) & 0x7FFF, 0x7E00);
    auto widen = [](uint16_t h) {
        // The function returns the bit pattern of a float in an integer, so the bits are copied
        // rather than converted.
        uint32_t bits = Buffer_HalfToFloat(h);
        float f;
        memcpy(&f, &bits, 4);
        return f;
    };
    EXPECT_EQ(widen(0x3C00), 1.0f);
    // Halves with a zero exponent are subnormal and count in steps of 2^-24, from 1 step here to
    // 1023 steps in the next check.
    EXPECT_EQ(widen(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(widen(0x03FF), std::ldexp(1023.0f, -24));
    // Negative zero compares equal to zero, so only the sign bit can show that it was kept.
    EXPECT_TRUE(std::signbit(widen(0x8000)));
    EXPECT_TRUE(std::isinf(widen(0x7C00)));
    EXPECT_TRUE(std::isnan(widen(0x7E01)));
}

TEST(BufferObject, PeekAndPoke) {
    IBuffer fixed(4, BUFFER_FIXED, 1);
    BufferScalar s;
    EXPECT_FALSE(fixed.PeekScalar(3, BUFFER_U16, &s));
    EXPECT_FALSE(fixed.PeekScalar(-1, BUFFER_U8, &s));
    // Two bytes at offset 3 would need a fifth byte, so the poke is dropped whole and the used
    // size stays 0.
    fixed.PokeBytes(3, BUFFER_U16, Buffer_BytesFromNumber(BUFFER_U16, 0xFFFF));
    EXPECT_EQ(fixed.m_UsedSize, 0);
    // A poke that fits raises the used size to its end, 2+2=4, without moving the position.
    fixed.PokeBytes(2, BUFFER_U16, Buffer_BytesFromNumber(BUFFER_U16, 0x0201));
    EXPECT_EQ(fixed.m_UsedSize, 4);
    EXPECT_EQ(fixed.m_Position, 0);

    IBuffer wrap(4, BUFFER_WRAP, 1);
    wrap.PokeBytes(3, BUFFER_U16, Buffer_BytesFromNumber(BUFFER_U16, 0xBBAA));
    // The low byte AA lands at offset 3 and the high byte BB goes round to offset 0.
    EXPECT_EQ(Hex(wrap.m_pData, 4), "bb0000aa");
    // Offset 23 is five whole turns of 4 plus 3, so it reads the value just poked.
    ASSERT_TRUE(wrap.PeekScalar(3 + 4 * 5, BUFFER_U16, &s));
    EXPECT_EQ(s.integer, 0xBBAA);
    EXPECT_EQ(wrap.m_Position, 0);
    EXPECT_EQ(wrap.m_WrapOffset, 0);
}

TEST(BufferObject, WriteArrayAndRawRuns) {
    IBuffer grow(4, BUFFER_GROW, 1);
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Signed bytes are refused with -4 although they are as wide as BUFFER_U8, and the refusal
    // leaves the position at 0 for the next write.
    EXPECT_EQ(grow.WriteArray(BUFFER_S8, bytes, 3), -4);
    EXPECT_EQ(grow.WriteArray(BUFFER_U8, bytes, 10), 0);
    EXPECT_EQ(grow.m_Size, 10);
    EXPECT_EQ(grow.m_UsedSize, 10);
    IBuffer wrap(4, BUFFER_WRAP, 1);
    // A typed array longer than a wrap buffer is refused, whereas WriteData below goes round as
    // often as needed.
    EXPECT_EQ(wrap.WriteArray(BUFFER_U8, bytes, 5), -2);

    // WriteData: exact growth, truncation, and wrapping in pieces.
    IBuffer g(0, BUFFER_GROW, 1);
    EXPECT_EQ(g.WriteData(bytes, 1, 7), 7);
    EXPECT_EQ(g.m_Size, 7);
    IBuffer f(4, BUFFER_FIXED, 1);
    f.Seek(0, 2);
    // Two bytes are left from position 2, so the run is cut to them and the count written is
    // returned; with the buffer full the next run returns 0.
    EXPECT_EQ(f.WriteData(bytes, 2, 3), 2);
    EXPECT_EQ(f.WriteData(bytes, 1, 1), 0);
    IBuffer w(4, BUFFER_WRAP, 1);
    w.Seek(0, 3);
    EXPECT_EQ(w.WriteData(bytes, 1, 6), 6);
    // 1 goes to index 3, then 2 to 5 fill indexes 0 to 3, then 6 goes to index 0. The last turn
    // wins, so 1 and 2 are gone and the position is 1.
    EXPECT_EQ(Hex(w.m_pData, 4), "06030405");
    EXPECT_EQ(w.m_Position, 1);
    uint8_t out[8] = {};
    w.Seek(0, 2);
    EXPECT_EQ(w.ReadData(out, 1, 6), 6);
    EXPECT_EQ(Hex(out, 6), "040506030405");
    f.Seek(0, 1);
    EXPECT_EQ(f.ReadData(out, 1, 100), 3);
    EXPECT_EQ(f.ReadData(out, 1, 1), 0);
}

// Raw runs into a grow buffer: the size is exactly what was written, while the
// block grows ahead of it, so that appending piece by piece copies what the
// buffer holds fewer than two times over (growing to the exact size copied
// everything written so far at every piece). Bytes between the old end and a
// run written past it read as zero, also when the block has room already.
TEST(BufferObject, RawRunsGrowAheadOfTheirSize) {
    const char piece[] = "0123456789";
    for (int32_t pieces : {1000, 100000}) {
        IBuffer b(0, BUFFER_GROW, 1);
        // The counters are shared by all buffers and keep running, so the checks use the
        // difference from these starting values.
        const uint64_t copied = Buffer_ResizeCopiedBytes(), blocks = Buffer_Reallocations();
        for (int32_t i = 1; i <= pieces; ++i) {
            ASSERT_EQ(b.WriteData(piece, 1, 10), 10);
            ASSERT_EQ(b.m_Size, 10 * i);
        }
        EXPECT_EQ(b.m_UsedSize, b.m_Size);
        EXPECT_EQ(b.m_Position, b.m_Size);
        EXPECT_LE(Buffer_ResizeCopiedBytes() - copied, 2 * uint64_t(b.m_Size)) << pieces;
        // The same limit holds for 10,000 and 1,000,000 bytes, which growth by a fixed step could
        // not meet; doubling reaches a million in about 20 steps.
        EXPECT_LE(Buffer_Reallocations() - blocks, 20u) << pieces;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b.m_pData) + 10 * (pieces - 1), 10), piece);
        EXPECT_EQ(b.Seek(2, 0), b.m_Size);
    }

    const uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    IBuffer b(0, BUFFER_GROW, 1);
    b.WriteData(ff, 1, 4);
    b.Seek(0, 6);
    EXPECT_EQ(b.WriteData(ff, 1, 2), 2);
    EXPECT_EQ(Hex(b.m_pData, b.m_Size), "ffffffff0000ffff");
    // Cut short and grown again: the old bytes do not come back.
    b.Resize(2);
    b.Seek(0, 5);
    EXPECT_EQ(b.WriteData(ff, 1, 1), 1);
    // After the cut to 2, bytes 2 and 3 held 0xFF before and byte 4 was a filled gap; all three
    // must read as zero, and only byte 5 is newly written.
    EXPECT_EQ(Hex(b.m_pData, b.m_Size), "ffff000000ff");
    EXPECT_EQ(b.m_UsedSize, 6);

    // Copies appended into a grow buffer grow it the same way.
    IBuffer dest(0, BUFFER_GROW, 1);
    const uint64_t copied = Buffer_ResizeCopiedBytes();
    // Each copy goes to the current size, so the returned end position grows by 10 a turn.
    for (int32_t i = 0; i < 10000; ++i)
        ASSERT_EQ(IBuffer_CopyMemory(&dest, piece, 10, 0, 10, dest.m_Size, true, false, false), 10 * (i + 1));
    EXPECT_EQ(dest.m_Size, 100000);
    EXPECT_LE(Buffer_ResizeCopiedBytes() - copied, 200000u);
}

TEST(BufferObject, WriteStringHelpers) {
    IBuffer b(0, BUFFER_GROW, 1);
    EXPECT_EQ(b.WriteString("hi"), 0);
    EXPECT_EQ(b.WriteString(nullptr), 0);
    // "hi" and its zero take three bytes; a null text is written as the byte 04 and a zero, so it
    // differs from an empty text.
    EXPECT_EQ(Hex(b.m_pData, b.m_UsedSize), "6869000400");
    b.Seek(0, 0);
    char* first = b.ReadString();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "hi");
    // ReadString hands over a block of its own, which the caller has to free with MEM_FREE.
    MEM_FREE(first);
}

TEST(BufferObject, GrowthFromEmpty) {
    IBuffer b(0, BUFFER_GROW, 1);
    EXPECT_EQ(b.WriteBytes(BUFFER_U32, Buffer_BytesFromNumber(BUFFER_U32, 7)), 0);
    EXPECT_EQ(b.m_Size, 4);
    EXPECT_EQ(b.WriteBytes(BUFFER_U8, Buffer_BytesFromNumber(BUFFER_U8, 7)), 0);
    // The fifth byte doubles the size from 4 to 8. Typed writes let the size itself run ahead,
    // unlike raw runs, whose size is exactly what was written.
    EXPECT_EQ(b.m_Size, 8);
    // A grow buffer moved far past its end cannot grow beyond what a size can hold.
    b.Seek(0, INT32_MAX - 2);
    // Eight bytes from INT32_MAX - 2 would end beyond the largest 32-bit size, so the write is
    // refused and the size is left alone.
    EXPECT_EQ(b.WriteBytes(BUFFER_F64, Buffer_BytesFromNumber(BUFFER_F64, 1)), -2);
    EXPECT_EQ(b.m_Size, 8);
}

}  // namespace
