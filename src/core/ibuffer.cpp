// Binary buffers: typed little-endian reads and writes at an aligned position.
#include "core/ibuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory_manager.h"
#include "core/shared_string.h"

namespace {
// Keeps a block of bytes with a current position and moves typed script values in and out of it.
// Write and Read first round the position up to the alignment, then convert the value, copy its
// bytes and advance. What happens at the end of the block depends on the kind: a growing buffer is
// reallocated, a wrapping one continues at its start, and the others refuse. Offsets are relative
// to m_pData, the aligned address inside m_pRawMemory, so both pointers must change together. The
// alignment is a power of two, which the masking in AlignedPosition requires; 5 becomes 8 and 0
// becomes 1.
int32_t RoundAlignment(int32_t value) {
    int32_t wanted = value & 0x1ff;
    int32_t a = 1;
    while (a < wanted) a <<= 1;
    return a;
}

// Byte size of a fixed-size data type; 0 for strings and unknown types.
int32_t DataTypeSize(int32_t type) {
    switch (type) {
        case BUFFER_U8: case BUFFER_S8: case BUFFER_BOOL: return 1;
        case BUFFER_U16: case BUFFER_S16: case BUFFER_F16: return 2;
        case BUFFER_U32: case BUFFER_S32: case BUFFER_F32: return 4;
        case BUFFER_F64: case BUFFER_U64: return 8;
        default: return 0;
    }
}

uint16_t FloatToHalf(float f) {
    uint32_t x;
    memcpy(&x, &f, 4);
    uint32_t sign = (x >> 16) & 0x8000;
    // Changes the exponent bias from 127 to 15: 1.0 has 127 stored, becomes 15 and ends as 0x3C00.
    int32_t exponent = static_cast<int32_t>((x >> 23) & 0xFF) - 127 + 15;
    uint32_t mantissa = x & 0x7FFFFF;
    // Infinity keeps an empty mantissa; for NaN one mantissa bit is forced on, since dropping the
    // low bits could otherwise turn it into infinity.
    if (((x >> 23) & 0xFF) == 0xFF) return static_cast<uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 : 0));
    if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00);
    // Too small for a normal half: the implicit leading 1 is made explicit and shifted down into a
    // subnormal. 2^-24 has exponent -9, so 0x800000 >> 23 gives 1, the smallest half. Smaller
    // values become a signed zero.
    if (exponent <= 0) {
        if (exponent < -10) return static_cast<uint16_t>(sign);
        mantissa |= 0x800000;
        return static_cast<uint16_t>(sign | (mantissa >> (14 - exponent)));
    }
    // Drops the low 13 mantissa bits without rounding, so values are cut towards zero.
    return static_cast<uint16_t>(sign | (exponent << 10) | (mantissa >> 13));
}

float HalfToFloat(uint16_t h) {
    int32_t exponent = (h >> 10) & 0x1F;
    int32_t mantissa = h & 0x3FF;
    float value;
    // Subnormals have no implicit leading 1. Normal values add it as 0x400, and the 25 combines
    // the bias of 15 with the 10 mantissa bits: 0x3C00 gives 1024 * 2^-10 = 1.
    if (exponent == 0) value = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31) value = mantissa ? NAN : INFINITY;
    else value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return (h & 0x8000) ? -value : value;
}
}  // namespace

IBuffer::IBuffer(int32_t size, int32_t kind, int32_t alignment) {
    m_Kind = kind;
    m_Alignment = RoundAlignment(alignment);
    m_Size = std::max(size, 0);
    // The extra m_Alignment bytes leave room to move m_pData up to an aligned address. If the raw
    // address is 8 past a multiple of 16 and the alignment is 16, the data starts 8 bytes in.
    m_Capacity = static_cast<int64_t>(m_Size) + m_Alignment;
    m_pRawMemory = static_cast<uint8_t*>(MEM_ALLOC(static_cast<uint64_t>(m_Capacity)));
    auto address = reinterpret_cast<uintptr_t>(m_pRawMemory);
    m_pData = m_pRawMemory + ((m_Alignment - address % m_Alignment) % m_Alignment);
}

IBuffer::~IBuffer() {
    // Frees the raw pointer, as m_pData may point inside the block. Memory the buffer does not own
    // is left to its owner.
    if (m_OwnsMemory) MEM_FREE(m_pRawMemory);
}

int32_t IBuffer::AlignedPosition() const {
    // Position 5 with alignment 4 becomes 8. In a wrapping buffer the result is reduced again, so
    // 15 in a 16-byte buffer becomes 16 and then 0.
    int64_t at = (static_cast<int64_t>(m_Position) + m_Alignment - 1) & ~static_cast<int64_t>(m_Alignment - 1);
    if (m_Kind == BUFFER_WRAP && m_Size > 0) at %= m_Size;
    return static_cast<int32_t>(at);
}

bool IBuffer::Reserve(int32_t end) {
    if (end <= m_Size) return true;
    if (m_Kind != BUFFER_GROW) return false;
    // At least doubles the size, so that many small writes do not each reallocate; a larger
    // request gets exactly what it needs.
    int64_t size = std::max<int64_t>(static_cast<int64_t>(m_Size) * 2, end);
    if (size > INT32_MAX) return false;
    int64_t capacity = size + m_Alignment;
    auto* raw = static_cast<uint8_t*>(MEM_ALLOC(static_cast<uint64_t>(capacity)));
    auto address = reinterpret_cast<uintptr_t>(raw);
    // The new block may need a different shift to its aligned address, so the bytes are copied
    // from data start to data start. Pointers taken from m_pData before this are stale afterwards.
    uint8_t* data = raw + ((m_Alignment - address % m_Alignment) % m_Alignment);
    memcpy(data, m_pData, static_cast<size_t>(m_Size));
    if (m_OwnsMemory) MEM_FREE(m_pRawMemory);
    m_pRawMemory = raw;
    m_pData = data;
    m_Capacity = capacity;
    m_Size = static_cast<int32_t>(size);
    // The new block is the buffer's own even if the old one was borrowed, so the destructor must
    // free it.
    m_OwnsMemory = true;
    return true;
}

void IBuffer::CopyIn(int32_t at, const void* bytes, int32_t n) {
    const auto* src = static_cast<const uint8_t*>(bytes);
    if (m_Kind != BUFFER_WRAP) return (void)memcpy(m_pData + at, src, static_cast<size_t>(n));
    // Wraps byte by byte. The caller must have ruled out a size of 0, and a value longer than the
    // buffer overwrites its own beginning.
    for (int32_t i = 0; i < n; ++i) m_pData[(static_cast<int64_t>(at) + i) % m_Size] = src[i];
}

void IBuffer::CopyOut(int32_t at, void* bytes, int32_t n) const {
    auto* dst = static_cast<uint8_t*>(bytes);
    if (m_Kind != BUFFER_WRAP) return (void)memcpy(dst, m_pData + at, static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) dst[i] = m_pData[(static_cast<int64_t>(at) + i) % m_Size];
}

int IBuffer::Write(int32_t type, const RValue* value) {
    uint8_t scalar[8] = {};
    const void* bytes = scalar;
    int32_t n = DataTypeSize(type);
    switch (type) {
        case BUFFER_STRING:
        case BUFFER_TEXT: {
            if (RValue_Kind(value) != RVK_STRING) return -1;
            // Null text gets a stand-alone marker, so it reads back differently from an empty
            // string.
            const char* text = value->str && value->str->text ? value->str->text : "\x04";
            bytes = text;
            size_t length = strlen(text) + (type == BUFFER_STRING ? 1 : 0);
            if (length > INT32_MAX) return -1;
            n = static_cast<int32_t>(length);
            break;
        }
        case BUFFER_F16: {
            uint16_t h = FloatToHalf(static_cast<float>(RValue_ToReal(value)));
            memcpy(scalar, &h, 2);
            break;
        }
        case BUFFER_F32: {
            float f = static_cast<float>(RValue_ToReal(value));
            memcpy(scalar, &f, 4);
            break;
        }
        case BUFFER_F64: {
            double d = RValue_ToReal(value);
            memcpy(scalar, &d, 8);
            break;
        }
        case BUFFER_BOOL:
            scalar[0] = RValue_ToBool(value) ? 1 : 0;
            break;
        default: {
            // Only unknown types arrive here with size 0; they are refused before the position or
            // the bytes change.
            if (n == 0) return -1;
            int64_t i = RValue_ToInt64(value);
            memcpy(scalar, &i, static_cast<size_t>(n));  // little-endian: the low bytes
            break;
        }
    }
    int32_t at = AlignedPosition();
    if (m_Kind == BUFFER_WRAP) {
        if (m_Size == 0) return -2;
        CopyIn(at, bytes, n);
        m_Position = static_cast<int32_t>((static_cast<int64_t>(at) + n) % m_Size);
        // Once a write reaches the end, the whole buffer counts as used. In a 10-byte buffer, 4
        // bytes at 8 leave the position at 2 and the used size at 10.
        m_UsedSize = (static_cast<int64_t>(at) + n >= m_Size) ? m_Size : std::max(m_UsedSize, at + n);
        return 0;
    }
    int64_t end = static_cast<int64_t>(at) + n;
    // The position moves only after room is assured, so a refused write leaves the buffer as it
    // was.
    if (end > INT32_MAX || !Reserve(static_cast<int32_t>(end))) return -2;
    CopyIn(at, bytes, n);
    m_Position = static_cast<int32_t>(end);
    // Overwriting earlier bytes does not shrink the used size.
    m_UsedSize = std::max(m_UsedSize, m_Position);
    return 0;
}

int IBuffer::Read(int32_t type, RValue* out) {
    int32_t at = AlignedPosition();
    auto fail = [out] {
        *out = RValue_MakeReal(-3.0);
        return -1;
    };
    bool wraps = m_Kind == BUFFER_WRAP;
    // The size test also protects the remainder operations below from dividing by 0.
    if (m_Size == 0 || (!wraps && at >= m_Size)) return fail();

    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        // The text runs to a zero byte; a string without one is not readable.
        int64_t limit = wraps ? m_Size : m_Size - at;
        int64_t length = 0;
        while (length < limit && m_pData[(at + length) % m_Size] != 0) ++length;
        // For BUFFER_TEXT the limit is an acceptable end, which in a wrapping buffer means one
        // full lap.
        if (length == limit && type == BUFFER_STRING) return fail();
        char* text = static_cast<char*>(MEM_ALLOC_RAW(static_cast<uint64_t>(length) + 1));
        CopyOut(at, text, static_cast<int32_t>(length));
        text[length] = '\0';
        RValue_CreateString(out, nullptr);
        out->str->text = text;
        out->str->length = static_cast<int32_t>(length);
        out->flags = 0;
        // A string read steps over the zero byte, while a text read stops on it; with alignment 1,
        // a second text read there returns an empty text.
        int64_t next = at + length + (type == BUFFER_STRING ? 1 : 0);
        m_Position = static_cast<int32_t>(wraps ? next % m_Size : next);
        return 0;
    }

    int32_t n = DataTypeSize(type);
    if (n == 0) return fail();
    if (!wraps && static_cast<int64_t>(at) + n > m_Size) return fail();
    uint8_t bytes[8] = {};
    CopyOut(at, bytes, n);
    m_Position = static_cast<int32_t>(wraps ? (static_cast<int64_t>(at) + n) % m_Size : at + n);

    // The argument only selects the type. Copying avoids a misaligned access.
    auto load = [&bytes](auto zero) {
        decltype(zero) x;
        memcpy(&x, bytes, sizeof x);
        return x;
    };
    switch (type) {
        case BUFFER_U8: *out = RValue_MakeInt32(load(uint8_t{})); break;
        case BUFFER_S8: *out = RValue_MakeInt32(load(int8_t{})); break;
        case BUFFER_U16: *out = RValue_MakeInt32(load(uint16_t{})); break;
        case BUFFER_S16: *out = RValue_MakeInt32(load(int16_t{})); break;
        case BUFFER_S32: *out = RValue_MakeInt32(load(int32_t{})); break;
        case BUFFER_BOOL: *out = RValue_MakeInt32(bytes[0] != 0); break;
        // Goes out as int64 because values above 2^31 - 1 do not fit an int32.
        case BUFFER_U32: *out = RValue_MakeInt64(load(uint32_t{})); break;
        case BUFFER_U64: *out = RValue_MakeInt64(load(int64_t{})); break;
        case BUFFER_F16: *out = RValue_MakeReal(HalfToFloat(load(uint16_t{}))); break;
        case BUFFER_F32: *out = RValue_MakeReal(load(float{})); break;
        // Only BUFFER_F64 is left here, since types of size 0 have already failed.
        default: *out = RValue_MakeReal(load(double{})); break;
    }
    return 0;
}

int32_t IBuffer::Seek(int32_t base, int32_t offset) {
    switch (base) {
        case 0:
            // There is no upper limit: a position past the end makes Read fail, while a growing
            // buffer extends on the next Write.
            m_Position = std::max(offset, 0);
            m_WrapOffset = 0;
            break;
        case 1: {
            int64_t at = static_cast<int64_t>(m_Position) + offset;
            if (m_Kind == BUFFER_WRAP && m_Size > 0) {
                // Rounds down for negative positions too, so the remainder is never negative. With
                // size 10, position 2 and offset -5, at is -3, wraps is -1 and the new position is
                // 7. The laps add up in m_WrapOffset, which Write and Read do not touch when they
                // wrap.
                int64_t wraps = at >= 0 ? at / m_Size : (at - m_Size + 1) / m_Size;
                m_WrapOffset += static_cast<int32_t>(wraps);
                at -= wraps * m_Size;
            }
            m_Position = static_cast<int32_t>(std::clamp<int64_t>(at, 0, INT32_MAX));
            break;
        }
        case 2:
            m_Position = m_Size - std::clamp(offset, 0, m_Size);
            m_WrapOffset = 0;
            break;
        default:
            break;
    }
    return m_Position;
}

int IBuffer::WriteString(const char* text) {
    // The record lives on the stack and is needed only during the call. Null text may be passed,
    // as Write handles it.
    SharedString record{text, 1, 0};
    RValue value;
    value.str = &record;
    value.flags = 0;
    value.kind = RVK_STRING;
    return Write(BUFFER_STRING, &value);
}
