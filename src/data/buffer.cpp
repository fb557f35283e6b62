// IBuffer: construction, typed and raw I/O, positioning and half floats.
#include "data/buffer.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/memory_manager.h"

// Stores and reads typed values, texts and raw runs in one block of bytes, through a position that
// the calls share. Typed streaming calls first pass through AlignForAccess, which rounds the
// position up and decides what happens at the end: a grow buffer extends, a wrap buffer goes
// round, other kinds fail. Peeks and pokes take an explicit offset and leave the position alone.
// Numbers become little-endian bytes in Buffer_Pack and turn back into values in DecodeScalar.
// m_WrapOffset carries alignment across rounds of a wrap buffer, and m_UsedSize records how far
// writes have reached.
BufferSurfaceAccess g_BufferSurfaceAccess;

namespace {
// Atomic, so buffers constructed on different threads still get different serials; counting starts
// at 1.
std::atomic<uint64_t> g_nextBufferSerial{1};
}  // namespace

// ---------------------------------------------------------------------------
// Construction

int32_t IBuffer::RoundAlignment(int32_t requested) {
    // The mask keeps the request within 0 to 511, so the result is a power of two from 1 to 512: 0
    // gives 1, 5 gives 8, 300 gives 512. The bit mask in AlignForAccess works only with a power of
    // two.
    int32_t a = requested & 511;
    int32_t p = 1;
    while (p < a) p <<= 1;
    return p;
}

IBuffer::IBuffer() : m_Serial(g_nextBufferSerial++) { InitEmpty(); }

IBuffer::IBuffer(int32_t size, int32_t kind, int32_t alignment) : m_Serial(g_nextBufferSerial++) {
    m_Alignment = RoundAlignment(alignment);
    m_Kind = kind;
    if (size < 0) size = 0;
    // The extra m_Alignment bytes leave room to move m_pData up to an aligned address and still
    // have `size` bytes behind it. The sum is 64-bit so that a size near INT32_MAX is refused
    // instead of overflowing.
    int64_t capacity = int64_t(size) + m_Alignment;
    if (capacity <= INT32_MAX) m_pRawMemory = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(capacity)));
    if (m_pRawMemory) {
        m_Capacity = int32_t(capacity);
        m_pData = Buffer_AlignUp(m_pRawMemory, m_Alignment);
        m_Size = size;
    }
    m_OwnsMemory = true;
}

IBuffer::~IBuffer() { ReleaseMemory(); }

// Frees through m_pRawMemory, because m_pData may have been moved up for alignment and is then not
// the address the allocator gave out. Position, kind and alignment stay as they were.
void IBuffer::ReleaseMemory() {
    if (m_OwnsMemory && m_pRawMemory) MEM_FREE(m_pRawMemory);
    m_pRawMemory = nullptr;
    m_pData = nullptr;
    m_Size = 0;
    m_Capacity = 0;
    m_UsedSize = 0;
}

// Frees nothing: the pointers are simply overwritten, so an owned block has to be released before
// this runs.
void IBuffer::InitEmpty() {
    m_pRawMemory = nullptr;
    m_pData = nullptr;
    m_Capacity = 0;
    m_Size = 0;
    m_Alignment = 1;
    m_Kind = BUFFER_GROW;
    m_Position = 0;
    m_UsedSize = 0;
    m_WrapOffset = 0;
    m_OwnsMemory = true;
    m_Users = 0;
}

void IBuffer::InitFromMemory(void* memory, int32_t size, int32_t kind, int32_t alignment, bool owns) {
    // Must come before m_OwnsMemory is replaced below, since the old flag decides whether the old
    // block is freed. With `owns` set, the new block is later given to MEM_FREE and so has to come
    // from the matching allocator.
    ReleaseMemory();
    m_Alignment = RoundAlignment(alignment);
    m_Kind = kind;
    m_pRawMemory = static_cast<uint8_t*>(memory);
    // The memory is used where it stands, without moving to an aligned address; later alignment
    // concerns offsets in the stream only.
    m_pData = m_pRawMemory;
    m_Size = memory ? std::max(size, 0) : 0;
    m_Capacity = m_Size + m_Alignment;
    m_Position = 0;
    m_UsedSize = 0;
    m_WrapOffset = 0;
    m_OwnsMemory = owns;
}

int32_t IBuffer::SizeOf(int32_t type) {
    switch (type) {
        case BUFFER_U8: case BUFFER_S8: case BUFFER_BOOL: return 1;
        case BUFFER_U16: case BUFFER_S16: case BUFFER_F16: return 2;
        case BUFFER_U32: case BUFFER_S32: case BUFFER_F32: return 4;
        case BUFFER_F64: case BUFFER_U64: return 8;
        // Texts have no fixed size and also give 0; their callers take the length from the text
        // itself.
        default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Shared steps

void IBuffer::RaiseUsed(int64_t end) {
    // The mark only rises here, and it is capped at m_Size so that it never points past the data.
    int64_t used = std::max<int64_t>(m_UsedSize, end);
    m_UsedSize = int32_t(std::min<int64_t>(used, m_Size));
}

// Grows a grow buffer by doubling (from 4 when empty) until it holds `needed` bytes.
bool IBuffer::GrowFor(int64_t needed) {
    if (needed <= m_Size) return true;
    // Example: with 4 bytes and 9 needed, the size goes 4, 8, 16.
    int64_t size = m_Size > 0 ? m_Size : 4;
    while (size < needed) size *= 2;
    // The cap leaves 512 bytes, the largest alignment, so that size plus alignment still fits an
    // int32_t. A doubling that overshoots the cap is cut back to it as long as the needed bytes
    // fit.
    if (size > INT32_MAX - 512) {
        if (needed > INT32_MAX - 512) return false;
        size = INT32_MAX - 512;
    }
    return Extend(size);
}

// Rounds the position up to the alignment grid of the whole stream. At or past
// the end a wrap buffer goes round; a grow buffer may go on when writing.
bool IBuffer::AlignForAccess(bool writing) {
    int64_t a = m_Alignment;
    // The grid belongs to the endless stream, not to the block, so the wrap offset is added before
    // rounding and taken off afterwards. With alignment 8, position 5 and offset 0 this gives 8.
    int64_t p = ((int64_t(m_Position) + m_WrapOffset + a - 1) & ~(a - 1)) - m_WrapOffset;
    if (p >= m_Size) {
        if (m_Kind == BUFFER_WRAP && m_Size > 0) {
            // Example: size 10, alignment 8, position 9 rounds to 16. One turn leaves 6, and the
            // offset becomes 10 % 8 = 2, so 6 + 2 is still a multiple of 8.
            int64_t turns = p / m_Size;
            p -= turns * m_Size;
            m_WrapOffset = Buffer_Mod(m_WrapOffset + (turns % a) * (m_Size % a), int32_t(a));
        } else if (!(writing && m_Kind == BUFFER_GROW)) {
            // The rounded position is kept even when the access fails.
            m_Position = int32_t(std::min<int64_t>(p, INT32_MAX));
            return false;
        }
    }
    m_Position = int32_t(std::min<int64_t>(p, INT32_MAX));
    return true;
}

// Byte-by-byte store for wrap buffers: going round at the end moves the wrap offset
// (when the position moves with it).
void IBuffer::StoreWrapped(int32_t at, const uint8_t* bytes, int32_t count, bool movePosition) {
    for (int32_t i = 0; i < count; ++i) {
        m_pData[at++] = bytes[i];
        if (at >= m_Size) {
            at = 0;
            // Each round moves the stream on by m_Size bytes; only the remainder by the alignment
            // matters to later rounding.
            if (movePosition) m_WrapOffset = Buffer_Mod(int64_t(m_WrapOffset) + m_Size, m_Alignment);
        }
    }
    if (movePosition) m_Position = at;
}

void IBuffer::LoadWrapped(int32_t at, uint8_t* bytes, int32_t count, bool movePosition) {
    for (int32_t i = 0; i < count; ++i) {
        bytes[i] = m_pData[at++];
        if (at >= m_Size) {
            at = 0;
            if (movePosition) m_WrapOffset = Buffer_Mod(int64_t(m_WrapOffset) + m_Size, m_Alignment);
        }
    }
    if (movePosition) m_Position = at;
}

// ---------------------------------------------------------------------------
// Typed writes and reads

int32_t IBuffer::WriteBytes(int32_t type, const BufferBytes& value) {
    // Alignment comes before the type check, so a call with an unknown type can still move the
    // position.
    if (!AlignForAccess(true)) return -2;
    if (type < BUFFER_U8 || type > BUFFER_TEXT) return -1;
    bool wrap = m_Kind == BUFFER_WRAP && m_Size > 0;

    if (type == BUFFER_U8 || type == BUFFER_S8) {
        if (m_Position >= m_Size) {
            // After alignment the position can lie beyond the end of a grow buffer, so growth is
            // measured from the position and not from the old size.
            if (m_Kind != BUFFER_GROW || !GrowFor(int64_t(m_Position) + 1)) return -2;
        }
        m_pData[m_Position++] = value.bytes[0];
        if (wrap && m_Position >= m_Size) {
            m_Position = 0;
            m_WrapOffset = Buffer_Mod(int64_t(m_WrapOffset) + m_Size, m_Alignment);
        }
        RaiseUsed(m_Position);
        return 0;
    }

    const uint8_t* src = value.bytes;
    int64_t length = SizeOf(type);
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        if (!value.text) return -1;
        src = reinterpret_cast<const uint8_t*>(value.text);
        // The extra byte is the text's own terminating zero, so value.text must be readable one
        // byte past value.length. BUFFER_TEXT stores no terminator.
        length = int64_t(value.length) + (type == BUFFER_STRING ? 1 : 0);
    }

    if (int64_t(m_Position) + length > m_Size) {
        if (m_Kind == BUFFER_GROW) {
            if (!GrowFor(int64_t(m_Position) + length)) return -2;
        } else if (!wrap) {
            return -2;
        }
    }
    if (wrap) {
        // The terminating zero of a string comes from the text itself.
        StoreWrapped(m_Position, src, int32_t(length), true);
    } else {
        memcpy(m_pData + m_Position, src, size_t(length));
        m_Position += int32_t(length);
    }
    RaiseUsed(m_Position);
    return 0;
}

namespace {
// Text at a position: up to the first zero byte or the end of the buffer.
int32_t TextLength(const uint8_t* data, int32_t from, int32_t size) {
    // Without this check a position past the end would turn into a huge unsigned count for memchr.
    if (from >= size) return 0;
    const void* zero = memchr(data + from, 0, size_t(size - from));
    return zero ? int32_t(static_cast<const uint8_t*>(zero) - (data + from)) : size - from;
}

void DecodeScalar(int32_t type, const uint8_t* b, BufferScalar* out) {
    auto u16 = [&] { return uint16_t(b[0] | (b[1] << 8)); };
    // Assembled by shifts, so the result doesn't depend on the byte order of the machine.
    auto u32 = [&] { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; };
    auto u64 = [&] {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
        return v;
    };
    out->kind = BufferScalar::Int32;
    switch (type) {
        case BUFFER_U8: case BUFFER_BOOL: out->integer = b[0]; break;
        case BUFFER_S8: out->integer = int8_t(b[0]); break;
        case BUFFER_U16: out->integer = u16(); break;
        case BUFFER_S16: out->integer = int16_t(u16()); break;
        case BUFFER_S32: out->integer = int32_t(u32()); break;
        // Widened to 64 bits because values above INT32_MAX would not fit the Int32 kind.
        case BUFFER_U32: out->kind = BufferScalar::Int64; out->integer = u32(); break;
        // The bits are kept and read as signed: eight 0xFF bytes give -1.
        case BUFFER_U64: out->kind = BufferScalar::Int64; out->integer = int64_t(u64()); break;
        case BUFFER_F16: {
            uint32_t bits = Buffer_HalfToFloat(u16());
            float f;
            memcpy(&f, &bits, 4);
            out->kind = BufferScalar::Number;
            out->number = f;
            break;
        }
        case BUFFER_F32: {
            uint32_t bits = u32();
            float f;
            memcpy(&f, &bits, 4);
            out->kind = BufferScalar::Number;
            out->number = f;
            break;
        }
        case BUFFER_F64: {
            uint64_t bits = u64();
            memcpy(&out->number, &bits, 8);
            out->kind = BufferScalar::Number;
            break;
        }
        default: break;
    }
}
}  // namespace

int32_t IBuffer::ReadScalar(int32_t type, BufferScalar* out) {
    *out = BufferScalar{};
    if (!AlignForAccess(false)) {
        // Callers that look only at the value get -3 when there is nothing left to read.
        out->number = -3.0;
        return -1;
    }
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        int32_t length = TextLength(m_pData, m_Position, m_Size);
        out->kind = BufferScalar::Text;
        // Points into the buffer, not at a copy, so it holds only while that memory stays in
        // place. A text that ran to the end of the buffer has no zero after it; use `length`.
        out->text = reinterpret_cast<const char*>(m_pData + m_Position);
        out->length = length;
        // Steps over the zero as well. When the text was ended by the buffer's end, the position
        // becomes m_Size + 1, which the next AlignForAccess resolves by going round or failing.
        m_Position += length + 1;
        return 0;
    }
    if (type < BUFFER_U8 || type > BUFFER_TEXT) return -1;
    int32_t length = SizeOf(type);
    uint8_t bytes[8];
    if (int64_t(m_Position) + length > m_Size) {
        if (m_Kind != BUFFER_WRAP) {
            out->number = -3.0;
            return -1;
        }
        LoadWrapped(m_Position, bytes, length, true);
    } else {
        memcpy(bytes, m_pData + m_Position, size_t(length));
        m_Position += length;
        // A read that ends exactly at the end goes round at once, leaving the same state as
        // LoadWrapped would.
        if (m_Kind == BUFFER_WRAP && m_Position >= m_Size) {
            m_Position = 0;
            m_WrapOffset = Buffer_Mod(int64_t(m_WrapOffset) + m_Size, m_Alignment);
        }
    }
    DecodeScalar(type, bytes, out);
    return 0;
}

bool IBuffer::PeekScalar(int32_t offset, int32_t type, BufferScalar* out) {
    if (offset < 0 || !m_pData) return false;
    bool wrap = m_Kind == BUFFER_WRAP;
    if (wrap) {
        if (m_Size <= 0) return false;
        offset %= m_Size;
    } else if (int64_t(offset) > int64_t(m_Size) - SizeOf(type)) {
        return false;
    }
    *out = BufferScalar{};
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        out->kind = BufferScalar::Text;
        out->text = reinterpret_cast<const char*>(m_pData + offset);
        out->length = TextLength(m_pData, offset, m_Size);
        return true;
    }
    if (type < BUFFER_U8 || type > BUFFER_U64) return true;  // the number 0
    uint8_t bytes[8];
    // The position stays put, and outside wrap buffers the range check above keeps the run from
    // going round.
    LoadWrapped(offset, bytes, SizeOf(type), false);
    DecodeScalar(type, bytes, out);
    return true;
}

void IBuffer::PokeBytes(int32_t offset, int32_t type, const BufferBytes& value) {
    if (offset < 0 || type < BUFFER_U8 || type > BUFFER_TEXT || !m_pData) return;
    const uint8_t* src = value.bytes;
    int64_t length = SizeOf(type);
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        if (!value.text) return;
        src = reinterpret_cast<const uint8_t*>(value.text);
        length = int64_t(value.length) + (type == BUFFER_STRING ? 1 : 0);
    }
    if (m_Kind == BUFFER_WRAP) {
        if (m_Size <= 0) return;
        // Offset 12 in a 10-byte wrap buffer means offset 2.
        offset %= m_Size;
        StoreWrapped(offset, src, int32_t(length), false);
    } else {
        // A poke that doesn't fit is dropped whole; even a grow buffer is not extended here.
        if (int64_t(offset) + length > m_Size) return;
        memcpy(m_pData + offset, src, size_t(length));
    }
    RaiseUsed(int64_t(offset) + length);
}

int32_t IBuffer::WriteArray(int32_t type, const uint8_t* bytes, int32_t count) {
    if (type != BUFFER_U8) return -4;
    if (count <= 0) return 0;
    if (!bytes) return -1;
    // The run starts at the position as it stands, with no alignment, and a wrap buffer doesn't go
    // round here: a run past its end returns -2.
    int64_t end = int64_t(m_Position) + count;
    if (end > m_Size) {
        if (m_Kind != BUFFER_GROW || end > INT32_MAX - 512) return -2;
        // Takes the larger of twice the size and the exact end: size 16, position 10 and 8 bytes
        // end at 18 and grow to 32.
        if (!Extend(std::min<int64_t>(std::max<int64_t>(2 * int64_t(m_Size), end), INT32_MAX - 512))) return -2;
    }
    memcpy(m_pData + m_Position, bytes, size_t(count));
    m_Position = int32_t(end);
    RaiseUsed(m_Position);
    return 0;
}

int32_t IBuffer::Seek(int32_t base, int32_t offset) {
    switch (base) {
        case 0:
            // No upper limit: a position past the end is dealt with by the next access.
            m_Position = std::max(offset, 0);
            m_WrapOffset = 0;
            break;
        case 1: {
            int64_t p = int64_t(m_Position) + offset;
            if (m_Kind == BUFFER_WRAP && m_Size > 0) {
                int64_t a = m_Alignment;
                if (p < 0) {
                    // Rounds up to the whole turns that bring the position back to 0 or more. Size
                    // 10, position 3, offset -5 gives -2, so one turn leads to 8.
                    int64_t turns = (-p + m_Size - 1) / m_Size;
                    p += turns * m_Size;
                    // Going back a turn subtracts m_Size from the stream, written as a
                    // non-negative step modulo the alignment. With size 10 and alignment 8 the
                    // step is 6, so position 8 lies at 14, which matches -2 on the grid of 8.
                    int64_t back = (a - m_Size % a) % a;
                    m_WrapOffset = Buffer_Mod(m_WrapOffset + (turns % a) * back, int32_t(a));
                } else if (p >= m_Size) {
                    int64_t turns = p / m_Size;
                    p -= turns * m_Size;
                    m_WrapOffset = Buffer_Mod(m_WrapOffset + (turns % a) * (m_Size % a), int32_t(a));
                }
            } else {
                p = std::clamp<int64_t>(p, 0, INT32_MAX);
            }
            m_Position = int32_t(p);
            break;
        }
        case 2:
            // The offset counts back from the end: 3 in a 10-byte buffer gives 7. Negative offsets
            // count as 0, and those above the size lead to the start.
            m_Position = m_Size - std::min(std::max(offset, 0), m_Size);
            m_WrapOffset = 0;
            break;
        default: break;
    }
    return m_Position;
}

int IBuffer::WriteString(const char* text) {
    // A null text is stored as this one byte and a zero, which keeps it distinct from an empty
    // text.
    static const char kNullText[] = "\x04";
    return WriteBytes(BUFFER_STRING, Buffer_BytesFromText(BUFFER_STRING, text ? text : kNullText));
}

char* IBuffer::ReadString() {
    BufferScalar value;
    if (ReadScalar(BUFFER_STRING, &value) != 0 || value.kind != BufferScalar::Text) return nullptr;
    // The copy belongs to the caller, because the text from ReadScalar still lies inside the
    // buffer.
    auto* copy = static_cast<char*>(MEM_ALLOC(uint64_t(value.length) + 1));
    if (copy) memcpy(copy, value.text, size_t(value.length));
    return copy;
}

// ---------------------------------------------------------------------------
// Raw runs

int32_t IBuffer::WriteData(const void* bytes, int32_t elementSize, int32_t count) {
    // Multiplied in 64 bits so that a large element size and count can't overflow. The result of
    // the call counts bytes, not elements.
    int64_t n = int64_t(elementSize) * count;
    if (!bytes) return 0;
    if (n <= 0) {
        RaiseUsed(m_Position);
        return 0;
    }
    if (n > INT32_MAX) return 0;
    const auto* src = static_cast<const uint8_t*>(bytes);
    int64_t p = std::max(m_Position, 0);
    if (m_Kind == BUFFER_WRAP && m_Size > 0) {
        p %= m_Size;
        int64_t left = n;
        while (left > 0) {
            if (p >= m_Size) p = 0;
            // Copies up to the end, then goes on from the start: size 10, position 7 and 8 bytes
            // make pieces of 3 and 5, ending at position 5.
            int64_t piece = std::min<int64_t>(left, m_Size - p);
            memcpy(m_pData + p, src, size_t(piece));
            src += piece;
            left -= piece;
            p += piece;
            RaiseUsed(p);
        }
        m_Position = int32_t(p);
        return int32_t(n);
    }
    if (m_Kind == BUFFER_GROW) {
        if (!Extend(p + n)) return 0;
    } else {
        if (p >= m_Size) return 0;
        // Kinds that neither grow nor wrap take what fits and report the shorter count: 8 bytes at
        // position 7 of 10 store 3.
        n = std::min<int64_t>(n, m_Size - p);
    }
    memcpy(m_pData + p, src, size_t(n));
    m_Position = int32_t(p + n);
    RaiseUsed(m_Position);
    return int32_t(n);
}

int32_t IBuffer::ReadData(void* destination, int32_t elementSize, int32_t count) {
    int64_t n = int64_t(elementSize) * count;
    if (n <= 0 || !destination || n > INT32_MAX || !m_pData) return 0;
    auto* dst = static_cast<uint8_t*>(destination);
    if (m_Kind == BUFFER_WRAP && m_Size > 0) {
        int64_t p = std::max(m_Position, 0) % m_Size;
        int64_t left = n;
        // Asking for more than m_Size bytes goes round again and repeats the contents.
        while (left > 0) {
            if (p >= m_Size) p = 0;
            int64_t piece = std::min<int64_t>(left, m_Size - p);
            memcpy(dst, m_pData + p, size_t(piece));
            dst += piece;
            left -= piece;
            p += piece;
        }
        m_Position = int32_t(p);
        return int32_t(n);
    }
    int64_t p = std::max(m_Position, 0);
    if (p >= m_Size) return 0;
    // A short read is not an error; the caller learns of it from the returned count.
    n = std::min<int64_t>(n, m_Size - p);
    memcpy(dst, m_pData + p, size_t(n));
    m_Position = int32_t(p + n);
    return int32_t(n);
}

// ---------------------------------------------------------------------------
// Half precision

uint16_t Buffer_FloatToHalf(uint32_t f) {
    uint16_t sign = uint16_t((f >> 16) & 0x8000);
    uint32_t e = (f >> 23) & 0xFF;
    uint32_t m = f & 0x7FFFFF;
    if (e == 0xFF && (m & 0x400000)) return uint16_t(sign | 0x7E00);
    // Bit 12 is the highest one dropped by the 13-bit shift; when set, it adds one to the last
    // kept bit. The sum may carry into bit 23, which is handled below.
    m += (f & 0x1000) << 1;  // round half up at the cut
    // From 65536 upwards the exponent is too large for a half, so the result is infinity.
    if (e >= 143) return uint16_t(sign | 0x7C00);
    if (e < 113) {
        // Below the normal range the implicit leading one is made explicit and shifted down. For
        // 2^-15, e is 112 and the shift 1, giving 0x200.
        uint32_t shift = 113 - e;
        if (shift >= 24) return sign;
        return uint16_t(sign | (((m | 0x800000) >> shift) >> 13));
    }
    // The rounding carried out of the mantissa: the exponent goes up by one and the mantissa is
    // zero. Just below 2, 0x3FFFF000 becomes 0x4000, which is 2.
    if (m & 0x800000) return uint16_t(sign | ((e - 111) << 10));
    return uint16_t(sign | ((e - 112) << 10) | (m >> 13));
}

uint32_t Buffer_HalfToFloat(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t e = (h >> 10) & 0x1F;
    uint32_t m = h & 0x3FF;
    if (e == 31) return sign | 0x7F800000 | (m << 13);
    if (e == 0) {
        if (m == 0) return sign;
        // Subnormal: normalise exactly.
        int32_t exp = 113;
        // Each shift halves the scale. The smallest half, m = 1, takes ten shifts and ends with
        // exponent 103, which is 2^-24.
        while (!(m & 0x400)) {
            m <<= 1;
            --exp;
        }
        return sign | (uint32_t(exp) << 23) | ((m & 0x3FF) << 13);
    }
    // Adds 112, the difference of the exponent biases 127 and 15, straight to the exponent field:
    // 0x3C00 becomes 0x3F800000, which is 1.
    return sign | ((uint32_t(h & 0x7FFF) << 13) + 0x38000000);
}

// ---------------------------------------------------------------------------
// Values from native numbers (the readers' rules for a plain number)

namespace {
int64_t TruncToInt64(double v) {
    if (std::isnan(v)) return 0;
    // The literal rounds to 2^63, the first value that doesn't fit. Converting such a double
    // directly would be undefined, so the ends saturate.
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(v);
}
uint32_t ToUInt32(double v) {
    if (std::isnan(v)) return 0;
    // Negative numbers go through int32_t and keep their two's complement bits: -1 gives
    // 0xFFFFFFFF, and anything below INT32_MIN gives 0x80000000.
    if (v < 0) return uint32_t(int32_t(std::max<int64_t>(TruncToInt64(v), INT32_MIN)));
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return uint32_t(v);
}
}  // namespace

BufferBytes Buffer_Pack(int32_t type, int64_t integer, double real) {
    BufferBytes out;
    int32_t n = IBuffer::SizeOf(type);
    uint64_t bits = uint64_t(integer);
    switch (type) {
        case BUFFER_F16: {
            float f = float(real);
            uint32_t fb;
            memcpy(&fb, &f, 4);
            bits = Buffer_FloatToHalf(fb);
            break;
        }
        case BUFFER_F32: {
            float f = float(real);
            uint32_t fb;
            memcpy(&fb, &f, 4);
            bits = fb;
            break;
        }
        case BUFFER_F64: memcpy(&bits, &real, 8); break;
        default: break;
    }
    // Lowest byte first, the order DecodeScalar expects: 0x1234 as BUFFER_U16 gives 0x34, 0x12.
    // Integer types simply lose their higher bits, and text types have n = 0 and store nothing.
    for (int32_t i = 0; i < n; ++i) out.bytes[i] = uint8_t(bits >> (8 * i));
    out.length = n;
    return out;
}

BufferBytes Buffer_BytesFromNumber(int32_t type, double value) {
    switch (type) {
        case BUFFER_U16: case BUFFER_U32: return Buffer_Pack(type, ToUInt32(value), value);
        case BUFFER_BOOL: return Buffer_Pack(type, value > 0.5 ? 1 : 0, value);
        case BUFFER_U64: return Buffer_Pack(type, TruncToInt64(value), value);
        // Keeps the low 32 bits, of which Buffer_Pack takes as many bytes as the type has: 300 as
        // BUFFER_U8 stores 44, and -1 stores 255. The float types ignore this integer and use
        // `value`.
        default: return Buffer_Pack(type, int32_t(uint32_t(uint64_t(TruncToInt64(value)))), value);
    }
}

BufferBytes Buffer_BytesFromText(int32_t type, const char* text) {
    BufferBytes out;
    (void)type;
    // Only the pointer is kept, so the text must outlive the write that uses it.
    out.text = text;
    // The limit of INT32_MAX - 1 leaves room for the terminating zero that WriteBytes and
    // PokeBytes add to the length.
    out.length = text ? int32_t(strnlen(text, INT32_MAX - 1)) : 0;
    return out;
}
