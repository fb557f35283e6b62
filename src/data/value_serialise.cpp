// The binary form of script values, stored in buffers, saved games, instance
// records and rollback state. Layout: the whole kind word as u32, then the
// payload by kind (f64, a zero-terminated string, an s32 count and the
// elements, a u64, or an s32), little-endian at the buffer's alignment.
//
// Reading trusts nothing: the bytes may come from a saved game or a network
// peer.
#include <cstring>

#include "data/buffer.h"
#include "data/value_serialise.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

// The text that stands for a string value without text.
static const char kNoText[] = "\x04";

// ---- writing ----------------------------------------------------------------------

namespace {
// The arrays being written, innermost first: an array met again inside itself
// is written as undefined so that the writer always ends.
struct WritePath {
    const SharedArray* array;
    const WritePath* outer;

    static bool Contains(const WritePath* path, const SharedArray* a) {
        for (; path; path = path->outer)
            if (path->array == a) return true;
        return false;
    }
};

// One field of a buffer data type, passed as a value.
bool WriteField(IBuffer* b, int32_t type, RValue field) { return b->Write(type, &field) == 0; }

bool WriteValue(const RValue* v, IBuffer* b, const WritePath* path) {
    uint32_t word = v->kind;
    if (word == RVK_ARRAY && v->array && WritePath::Contains(path, v->array)) word = RVK_UNDEFINED;
    bool ok = WriteField(b, BUFFER_U32, RValue_MakeInt64(word));
    switch (word) {
        case RVK_NUMBER:
        case RVK_BOOL:
            return ok & WriteField(b, BUFFER_F64, RValue_MakeReal(v->real));
        case RVK_STRING: {
            const char* text = v->str ? v->str->text : nullptr;
            return ok & (b->WriteString(text ? text : kNoText) == 0);
        }
        case RVK_ARRAY: {
            SharedArray* a = v->array;
            int32_t count = a ? a->length : 0;
            ok &= WriteField(b, BUFFER_S32, RValue_MakeInt32(count));
            ValueNesting nesting("Unable to write value");
            if (nesting.TooDeep()) return false;
            WritePath inner{a, path};
            for (int32_t i = 0; i < count; ++i) ok &= WriteValue(SharedArray_GetElement(a, i), b, &inner);
            return ok;
        }
        case RVK_PTR:
        case RVK_INT64:
        case RVK_REF:
            return ok & WriteField(b, BUFFER_U64, RValue_MakeInt64(v->i64));
        case RVK_INT32:
            return ok & WriteField(b, BUFFER_S32, RValue_MakeInt32(v->i32));
        default:
            return ok;
    }
}
}  // namespace

bool RValue_Serialise(const RValue* v, IBuffer* buffer) { return WriteValue(v, buffer, nullptr); }

// ---- reading ----------------------------------------------------------------------

namespace {
enum class ReadError { None, Truncated, UnknownKind, BadLength, TooDeep };

struct Reader {
    IBuffer* buffer;
    // Bytes that may still be consumed: what remains after the position (the
    // whole buffer once for a buffer that wraps). Every field is charged its
    // size, so counts and lengths cannot promise more than there is.
    int64_t budget;
    int depth = 0;
    ReadError error = ReadError::None;
    uint32_t badWord = 0;

    bool Fail(ReadError e) {
        if (error == ReadError::None) error = e;
        return false;
    }
    bool Charge(int64_t bytes) {
        if (bytes > budget) return Fail(ReadError::Truncated);
        budget -= bytes;
        return true;
    }
    // One scalar field of the given type and size.
    bool ReadField(int32_t type, int64_t size, RValue* out) {
        if (!Charge(size)) return false;
        return buffer->Read(type, out) == 0 || Fail(ReadError::Truncated);
    }

    bool ReadValue(RValue* v);
    bool ReadString(RValue* v);
    bool ReadArray(RValue* v);
};

bool KnownKindWord(uint32_t word) { return word <= RVK_REF || word == RVK_UNSET; }

bool Reader::ReadString(RValue* v) {
    RValue s = g_undefinedRV;
    if (buffer->Read(BUFFER_STRING, &s) != 0 || RValue_Kind(&s) != RVK_STRING) return Fail(ReadError::Truncated);
    const char* text = s.str ? s.str->text : nullptr;
    bool fits = Charge((text ? SharedString_ByteLength(s.str) : 0) + 1);
    if (fits && text && strcmp(text, kNoText) != 0) {
        v->str = s.str;  // the record read is the value's own
        v->kind = RVK_STRING;
        return true;
    }
    RValue_Free(&s);
    if (!fits) return false;
    RValue_CreateString(v, nullptr);
    return true;
}

bool Reader::ReadArray(RValue* v) {
    RValue field;
    if (!ReadField(BUFFER_S32, 4, &field)) return false;
    int32_t count = field.i32;
    // Every element takes at least its 4-byte kind word.
    if (count < 0 || static_cast<int64_t>(count) * 4 > budget) return Fail(ReadError::BadLength);
    if (depth >= VALUE_MAX_NESTING) return Fail(ReadError::TooDeep);
    SharedArray* a = Array_Create();
    Array_SetLength(a, count);
    v->array = a;
    ++depth;
    for (int32_t i = 0; i < count; ++i)
        if (!ReadValue(SharedArray_GetElement(a, i))) {
            // The array is not handed out: the collector reclaims it.
            --depth;
            return false;
        }
    --depth;
    return true;
}

bool Reader::ReadValue(RValue* v) {
    v->i64 = 0;
    v->kind = RVK_UNDEFINED;
    v->flags &= ~RVF_OWNS_PTR;  // a value read from bytes owns nothing
    RValue field;
    if (!ReadField(BUFFER_S32, 4, &field)) return false;
    uint32_t word = static_cast<uint32_t>(field.i32);
    if (!KnownKindWord(word)) {
        badWord = word;
        return Fail(ReadError::UnknownKind);
    }
    bool ok = true;
    switch (word) {
        case RVK_NUMBER:
        case RVK_BOOL:
            ok = ReadField(BUFFER_F64, 8, &field);
            if (ok) v->real = field.real;
            break;
        case RVK_STRING:
            return ReadString(v);
        case RVK_ARRAY:
            v->kind = RVK_ARRAY;
            v->array = nullptr;
            return ReadArray(v);
        case RVK_PTR:
            // An address from outside the process means nothing here and must
            // never be dereferenced: the pointer comes back null.
            ok = ReadField(BUFFER_U64, 8, &field);
            break;
        case RVK_INT64:
        case RVK_REF:
            ok = ReadField(BUFFER_U64, 8, &field);
            if (ok) v->i64 = field.i64;
            break;
        case RVK_INT32:
            ok = ReadField(BUFFER_S32, 4, &field);
            if (ok) v->i32 = field.i32;
            break;
        default:
            break;
    }
    if (ok) v->kind = word;
    return ok;
}

int64_t ReadableBytes(const IBuffer* b) {
    if (b->m_Kind == BUFFER_WRAP) return b->m_Size;
    return b->m_Position < b->m_Size ? b->m_Size - b->m_Position : 0;
}
}  // namespace

bool RValue_Deserialise(RValue* v, IBuffer* buffer) {
    Reader reader{buffer, ReadableBytes(buffer)};
    if (reader.ReadValue(v)) return true;
    // Whatever was read so far is left to the collector; the value is undefined.
    v->i64 = 0;
    v->kind = RVK_UNDEFINED;
    switch (reader.error) {
        case ReadError::UnknownKind:
            VM_Error("Unable to read value: unknown kind %u", reader.badWord);
            break;
        case ReadError::BadLength:
            VM_Error("Unable to read value: array length is larger than the data");
            break;
        case ReadError::TooDeep:
            VM_Error("Unable to read value: arrays nested deeper than %d", VALUE_MAX_NESTING);
            break;
        default:
            VM_Error("Unable to read value: unexpected end of data");
            break;
    }
    return false;
}
