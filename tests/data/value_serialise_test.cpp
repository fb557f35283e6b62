/*
 * Writes script values into byte buffers, reads them back, and compares the bytes, kinds and
 * printed text. Most tests go through RoundTrip, which also requires the read to end exactly where
 * the write ended and both to stay silent on the console. Malformed input goes through
 * ExpectRefused, which requires a false result, an undefined value and a message. Both empty the
 * captured output through TakeOutput, so a message from one step can't satisfy or spoil the next.
 * Streams made by hand are built from 32-bit words with PutU32 and mostly wrapped in a
 * BytesBuffer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data/buffer.h"
#include "data/value_serialise.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/value_fixture.h"

using ::testing::HasSubstr;

namespace {
// Pointers don't convert to uint8_t, so the braces select the iterator-range constructor. The copy
// stops at m_UsedSize, so spare room in a grow buffer doesn't enter a comparison.
std::vector<uint8_t> UsedBytes(const IBuffer& b) { return {b.m_pData, b.m_pData + b.m_UsedSize}; }

// A fixed buffer holding exactly the given bytes, positioned at the start.
struct BytesBuffer : IBuffer {
    explicit BytesBuffer(const std::vector<uint8_t>& bytes, int32_t alignment = 1)
        : IBuffer(static_cast<int32_t>(bytes.size()), BUFFER_FIXED, alignment) {
        // An empty vector may give a null data(), which memcpy must not receive even for zero
        // bytes. The truncation test does pass an empty vector for n = 0.
        if (!bytes.empty()) memcpy(m_pData, bytes.data(), bytes.size());
        // The bytes were copied in behind the buffer's back, so the used size has to be set by
        // hand.
        m_UsedSize = m_Size;
    }
};

// Appends the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t u) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}
}  // namespace

class SerialiseTest : public ValueTest {
protected:
    // Serialises into a grow buffer of the given alignment and reads it back.
    RValue RoundTrip(const RValue* v, int32_t alignment = 1) {
        // Starting at one byte forces the buffer to grow during the write, so growth is exercised
        // by each round trip.
        IBuffer b(1, BUFFER_GROW, alignment);
        EXPECT_TRUE(RValue_Serialise(v, &b));
        int32_t end = b.m_Position;
        b.Seek(0, 0);
        RValue back = g_undefinedRV;
        EXPECT_TRUE(RValue_Deserialise(&back, &b));
        EXPECT_EQ(b.m_Position, end) << "the reader stays in step with the writer";
        EXPECT_EQ(TakeOutput(), "");
        // The caller owns the result and has to free it or hold it in a ScopedValue when it is a
        // string or array.
        return back;
    }

    // Reading must fail with a message containing the given text and leave undefined.
    void ExpectRefused(IBuffer& b, const char* message) {
        // Starts as a number so that the check for undefined proves the reader replaced the old
        // value.
        RValue v = RValue_MakeReal(5);
        EXPECT_FALSE(RValue_Deserialise(&v, &b));
        EXPECT_EQ(v.kind, static_cast<uint32_t>(RVK_UNDEFINED));
        EXPECT_THAT(TakeOutput(), HasSubstr(message));
    }
};

TEST_F(SerialiseTest, ArrayLayoutIsExact) {
    ScopedValue a(Arr({RValue_MakeReal(1), Str("ab")}));
    IBuffer b(64, BUFFER_GROW, 1);
    ASSERT_TRUE(RValue_Serialise(&a.v, &b));
    // Three little-endian words: kind 2 for the array, its count 2, then kind 0 of the first
    // element. The eight bytes of the double follow.
    std::vector<uint8_t> expected = {2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    double one = 1.0;
    uint8_t oneBytes[8];
    memcpy(oneBytes, &one, 8);
    expected.insert(expected.end(), oneBytes, oneBytes + 8);
    expected.insert(expected.end(), {1, 0, 0, 0, 'a', 'b', 0});
    EXPECT_EQ(UsedBytes(b), expected);
    // 4 + 4 for the array's kind and count, 4 + 8 for the number, and 4 + 3 for "ab" with its
    // terminator make 27.
    EXPECT_EQ(b.m_Position, 27);

    b.Seek(0, 0);
    RValue back = g_undefinedRV;
    ASSERT_TRUE(RValue_Deserialise(&back, &b));
    EXPECT_EQ(TextOf(&back), "[ 1,\"ab\" ]");
    // One reference means that only back holds the array, so the single free below releases it.
    EXPECT_EQ(SharedArray_RefCount(back.array), 1);
    EXPECT_EQ(back.array->owner, 0);
    RValue_Free(&back);
}

TEST_F(SerialiseTest, EveryKindRoundTrips) {
    for (int32_t alignment : {1, 4, 8}) {
        SCOPED_TRACE(alignment);
        struct Case { RValue v; const char* text; };
        Case cases[] = {
            {RValue_MakeReal(-2.5), "-2.50"},
            {RValue_MakeBool(true), "1"},
            {Str("héllo"), "héllo"},
            {Str(""), ""},
            {RValue_MakeInt32(-123456), "-123456"},
            {RValue_MakeInt64(INT64_MIN), "-9223372036854775808"},
            {RValue_MakeRef(REFID_DS_MAP, 9), "ref ds_map 9"},
            {g_undefinedRV, "undefined"},
            {Arr({RValue_MakeInt32(1), Arr({Str("deep"), Arr({})}), RValue_MakeReal(0.25)}),
             "[ 1,[ \"deep\",[  ] ],0.25 ]"},
        };
        for (Case& c : cases) {
            RValue back = RoundTrip(&c.v, alignment);
            EXPECT_EQ(back.kind, c.v.kind) << c.text;
            EXPECT_EQ(TextOf(&back), c.text);
            // Strings and arrays hold pointers, and the copy has objects of its own, so only their
            // text can be compared. For the other kinds all 64 payload bits must match.
            if (RValue_Kind(&c.v) != RVK_STRING && RValue_Kind(&c.v) != RVK_ARRAY) {
                EXPECT_EQ(back.i64, c.v.i64) << c.text;
            }
            RValue_Free(&back);
            RValue_Free(&c.v);
        }
    }
}

TEST_F(SerialiseTest, KindsWithoutPayloadComeBackEmpty) {
    // Structs and methods keep only their kind: they come back with no object.
    RValue s = OfKind(RVK_STRUCT);
    // An invented address: a writer that followed it would crash. For the same reason s is never
    // freed here.
    s.obj = reinterpret_cast<ScriptObject*>(0x1000);
    RValue back = RoundTrip(&s);
    EXPECT_EQ(back.kind, static_cast<uint32_t>(RVK_STRUCT));
    EXPECT_EQ(back.obj, nullptr);
    EXPECT_EQ(TextOf(&back), "null");

    for (uint32_t kind : {RVK_VEC3, RVK_VEC4, RVK_VEC44, RVK_ACCESSOR, RVK_NULL, RVK_ITERATOR, RVK_UNSET}) {
        RValue v = OfKind(kind);
        // A nonzero payload, so that the zero expected after the read can't simply be the value
        // that went in.
        v.i64 = 0x55;
        RValue out = RoundTrip(&v);
        EXPECT_EQ(out.kind, kind);
        EXPECT_EQ(out.i64, 0);
    }
}

TEST_F(SerialiseTest, PointersComeBackNull) {
    RValue p = RValue_MakePtr(reinterpret_cast<void*>(0xDEADBEEF));
    IBuffer b(64, BUFFER_GROW, 1);
    RValue_Serialise(&p, &b);
    // Four bytes of kind and eight of pointer. The reader must still consume those eight to stay
    // in step, though it gives back null.
    EXPECT_EQ(b.m_Position, 12);  // the 64 bits are written
    b.Seek(0, 0);
    RValue back = g_undefinedRV;
    // Both flags are set beforehand to show that the read clears ownership and keeps the writable
    // flag.
    back.flags = RVF_OWNS_PTR | RVF_WRITABLE;
    ASSERT_TRUE(RValue_Deserialise(&back, &b));
    EXPECT_EQ(back.kind, static_cast<uint32_t>(RVK_PTR));
    EXPECT_EQ(back.ptr, nullptr);
    EXPECT_EQ(back.flags, RVF_WRITABLE);  // what was read owns nothing
}

TEST_F(SerialiseTest, StringWithoutTextComesBackWithoutText) {
    ScopedValue none(Str(nullptr));
    IBuffer b(16, BUFFER_GROW, 1);
    RValue_Serialise(&none.v, &b);
    // After kind word 1 comes the byte 0x04 and a terminator. That marker separates a string
    // without text from an empty one, which EveryKindRoundTrips covers.
    EXPECT_EQ(UsedBytes(b), (std::vector<uint8_t>{1, 0, 0, 0, 0x04, 0}));
    b.Seek(0, 0);
    ScopedValue back(g_undefinedRV);
    ASSERT_TRUE(RValue_Deserialise(&back.v, &b));
    EXPECT_EQ(back.v.kind, static_cast<uint32_t>(RVK_STRING));
    ASSERT_NE(back.v.str, nullptr);
    EXPECT_EQ(back.v.str->text, nullptr);
}

TEST_F(SerialiseTest, ArrayInsideItselfIsWrittenAsUndefinedWhereItRepeats) {
    ScopedValue a(Arr({RValue_MakeReal(1), RValue_MakeReal(0)}));
    // Element 1 now refers to the array that contains it, so a writer that merely followed
    // elements would never finish.
    RValue_Assign(SharedArray_GetElement(a.v.array, 1), &a.v);
    ScopedValue back(RoundTrip(&a.v));
    EXPECT_EQ(TextOf(&back.v), "[ 1,undefined ]");

    // A shared array that is not its own ancestor is written in full each time.
    ScopedValue inner(Arr({Str("s")}));
    ScopedValue pair(Arr({RValue_MakeReal(0), RValue_MakeReal(0)}));
    RValue_Assign(SharedArray_GetElement(pair.v.array, 0), &inner.v);
    RValue_Assign(SharedArray_GetElement(pair.v.array, 1), &inner.v);
    ScopedValue pairBack(RoundTrip(&pair.v));
    EXPECT_EQ(TextOf(&pairBack.v), "[ [ \"s\" ],[ \"s\" ] ]");
}

TEST_F(SerialiseTest, ArrayWithoutRecordWritesCountZero) {
    RValue nullArray = OfKind(RVK_ARRAY);
    IBuffer b(32, BUFFER_GROW, 1);
    RValue_Serialise(&nullArray, &b);
    // A second value in the same stream shows that the count was written. Without it the reader
    // would take the kind word of this number as the array's length.
    RValue seven = RValue_MakeInt32(7);
    RValue_Serialise(&seven, &b);
    b.Seek(0, 0);
    ScopedValue first(g_undefinedRV);
    RValue second = g_undefinedRV;
    ASSERT_TRUE(RValue_Deserialise(&first.v, &b));
    ASSERT_TRUE(RValue_Deserialise(&second, &b));
    EXPECT_EQ(SharedArray_GetLength(first.v.array), 0);
    EXPECT_EQ(second.kind, static_cast<uint32_t>(RVK_INT32));
    EXPECT_EQ(second.i32, 7);
}

TEST_F(SerialiseTest, FullFixedBufferIsReported) {
    ScopedValue s(Str("too long for the buffer"));
    // The kind word takes 4 of the 8 bytes, and the text needs 24 with its terminator.
    IBuffer b(8, BUFFER_FIXED, 1);
    EXPECT_FALSE(RValue_Serialise(&s.v, &b));
}

TEST_F(SerialiseTest, EveryTruncationIsRefused) {
    ScopedValue a(Arr({RValue_MakeReal(1), Str("text"), Arr({RValue_MakeInt64(5), RValue_MakeInt32(6)}),
                       RValue_MakeRef(REFID_ROOM, 2)}));
    IBuffer full(1, BUFFER_GROW, 1);
    RValue_Serialise(&a.v, &full);
    std::vector<uint8_t> bytes = UsedBytes(full);
    // Tries each proper prefix, from no bytes to one byte short. With alignment 1 there is no
    // padding, so the cuts fall inside kind words, counts, numbers and text alike.
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        BytesBuffer b(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
        ExpectRefused(b, "Unable to read value");
    }
}

TEST_F(SerialiseTest, CorruptStreamsAreRefused) {
    struct Case {
        const char* label;
        std::vector<uint32_t> words;
        const char* message;
    };
    // Each row is a stream of words. In {2, 3, 5, 5} an array claims three elements, whose kind
    // words alone need 12 bytes, but 8 remain. In {2, 2, 5, 99} the first element is read and the
    // second has the unknown kind. The word 0x41414141 is four letters with no zero after them.
    Case cases[] = {
        {"kind 16", {16}, "unknown kind 16"},
        {"marked kind word", {0x80000000u}, "unknown kind 2147483648"},
        {"negative count", {2, 0xFFFFFFFFu}, "array length is larger than the data"},
        {"count beyond the data", {2, 3, 5, 5}, "array length is larger than the data"},
        {"huge count", {2, 0x7FFFFFFF}, "array length is larger than the data"},
        {"unknown kind inside an array", {2, 2, 5, 99}, "unknown kind 99"},
        {"string without terminator", {1, 0x41414141}, "unexpected end of data"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bytes;
        for (uint32_t w : c.words) PutU32(bytes, w);
        BytesBuffer b(bytes);
        ExpectRefused(b, c.message);
    }
}

TEST_F(SerialiseTest, NestingIsBounded) {
    // Builds depth array headers, each with kind 2 and count 1, around a single word of kind 5
    // that has no payload.
    auto nested = [](int depth) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < depth; ++i) {
            PutU32(bytes, 2);
            PutU32(bytes, 1);
        }
        PutU32(bytes, 5);
        return bytes;
    };
    BytesBuffer ok(nested(VALUE_MAX_NESTING));
    RValue v = g_undefinedRV;
    EXPECT_TRUE(RValue_Deserialise(&v, &ok));
    BytesBuffer tooDeep(nested(VALUE_MAX_NESTING + 1));
    ExpectRefused(tooDeep, "nested deeper than 1024");

    // The writer stops at the same depth with an error instead of writing
    // what no reader takes back.
    auto arrays = [](int depth) {
        // The empty array counts as the first level, so the loop wraps it depth - 1 times.
        RValue v = Arr({});
        for (int i = 1; i < depth; ++i) v = Arr({v});
        return v;
    };
    ScopedValue deepest(arrays(VALUE_MAX_NESTING));
    RValue back = RoundTrip(&deepest.v);
    RValue_Free(&back);
    ScopedValue deeper(arrays(VALUE_MAX_NESTING + 1));
    IBuffer b(1, BUFFER_GROW, 1);
    EXPECT_FALSE(RValue_Serialise(&deeper.v, &b));
    EXPECT_THAT(TakeOutput(), HasSubstr("Unable to write value: values nested deeper than 1024 levels"));
}

TEST_F(SerialiseTest, WrapBufferCannotRepeatItselfForever) {
    // An array of one element whose element is the same array again, as the
    // buffer wraps: the reader may not consume more than the buffer holds.
    std::vector<uint8_t> bytes;
    PutU32(bytes, 2);
    PutU32(bytes, 1);
    // The buffer is exactly as long as the one header, so reading the element wraps to offset 0
    // and meets that header again.
    IBuffer b(8, BUFFER_WRAP, 1);
    memcpy(b.m_pData, bytes.data(), 8);
    ExpectRefused(b, "Unable to read value");

    // Values that fit are read from a wrap buffer like any other.
    IBuffer ring(32, BUFFER_WRAP, 4);
    ScopedValue s(Str("ring"));
    // The kind word fills offsets 24 to 27 and "ring" 28 to 31, so the terminator lands at offset
    // 0.
    ring.Seek(0, 24);
    ASSERT_TRUE(RValue_Serialise(&s.v, &ring));  // wraps past the end
    ring.Seek(0, 24);
    ScopedValue back(g_undefinedRV);
    ASSERT_TRUE(RValue_Deserialise(&back.v, &ring));
    EXPECT_EQ(TextOf(&back.v), "ring");
}

TEST_F(SerialiseTest, ObjectsOfARefusedReadAreLeftToTheCollector) {
    // [[1, 2], then garbage]: the arrays made before the fault stay registered
    // (and unreferenced) until the collector frees them.
    std::vector<uint8_t> bytes;
    // An outer array of two elements: an inner array with one element of kind 7 and value 1, then
    // the unknown kind 77.
    for (uint32_t w : {2u, 2u, 2u, 1u, 7u, 1u, 77u}) PutU32(bytes, w);
    BytesBuffer b(bytes);
    int32_t before = GC_ObjectCount();
    ExpectRefused(b, "unknown kind 77");
    // The two are the outer and the inner array. The count is taken before any collection runs, so
    // it would change if the reader freed them itself.
    EXPECT_EQ(GC_ObjectCount(), before + 2);
}
