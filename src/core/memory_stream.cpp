/*
 * Keeps a run of bytes with one position that reads and writes share, and converts it to and from
 * hex text and zlib data. Writes pass through Reserve, which grows an owned buffer; a stream over
 * the caller's bytes cannot grow. The size is both the buffer's capacity and the end for reading,
 * so zeros added by growth count as content. Decompress views a section of the source as a second
 * stream, and Inflate pumps it through fixed chunks into a new one.
 */
#include "core/memory_stream.h"

#include <zlib.h>

#include <bit>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"

static_assert(std::endian::native == std::endian::little, "stream fields are stored in host byte order");

// If the allocation fails the size stays 0, so the stream is still valid and the first write tries
// again.
MemoryStream::MemoryStream(int64_t initialSize)
    : m_external(false), m_size(0), m_position(0), m_buffer(nullptr) {
    if (initialSize > 0) {
        m_buffer = static_cast<uint8_t*>(MEM_ALLOC(static_cast<uint64_t>(initialSize)));
        if (m_buffer) m_size = initialSize;
    }
}

// Borrows the bytes: writes that fit change them in place, the destructor leaves them alone, and
// they must outlive the stream.
MemoryStream::MemoryStream(void* bytes, int64_t size)
    : m_external(true), m_size(bytes && size > 0 ? size : 0), m_position(0), m_buffer(static_cast<uint8_t*>(bytes)) {}

MemoryStream::~MemoryStream() {
    if (!m_external) MEM_FREE(m_buffer);
}

// Makes room for n bytes at the position: double the size when that is
// enough, else exactly what is needed. New bytes are zero.
bool MemoryStream::Reserve(int64_t n) {
    if (m_size - m_position >= n) return true;
    if (m_external || n > INT64_MAX - m_position) return false;
    int64_t needed = m_position + n;
    // With size 100 and position 90, writing 20 bytes needs 110 and grows to 200; writing 150
    // needs 240 and gets exactly that. The first test keeps the doubling from overflowing.
    int64_t newSize = m_size <= INT64_MAX / 2 && needed < 2 * m_size ? 2 * m_size : needed;
    auto* grown = static_cast<uint8_t*>(MEM_REALLOC(m_buffer, static_cast<uint64_t>(newSize)));
    if (!grown) return false;
    memset(grown + m_size, 0, static_cast<size_t>(newSize - m_size));
    m_buffer = grown;
    m_size = newSize;
    return true;
}

// All or nothing: when room cannot be made, nothing is copied and the position stays.
int64_t MemoryStream::Write(const void* bytes, int64_t n) {
    if (!bytes || n < 1 || !Reserve(n)) return 0;
    memcpy(m_buffer + m_position, bytes, static_cast<size_t>(n));
    m_position += n;
    return n;
}

int64_t MemoryStream::Read(void* destination, int64_t n) {
    int64_t available = m_size - m_position;
    if (n < available) available = n;
    // Negative when Seek went past the end, which reads as no data.
    if (available <= 0) return 0;
    memcpy(destination, m_buffer + m_position, static_cast<size_t>(available));
    m_position += available;
    return available;
}

int64_t MemoryStream::Seek(int32_t offset, int origin) {
    switch (origin) {
        case 0: m_position = offset; break;
        case 1: m_position += offset; break;
        case 2: m_position = m_size + offset; break;
        default: return m_position;
    }
    // Only the lower side is clamped. A position past the end is kept, and a write that grows the
    // buffer from there leaves zeros in the gap.
    if (m_position < 0) m_position = 0;
    return m_position;
}

void MemoryStream::WriteInt32(int32_t value) { Write(&value, sizeof value); }
void MemoryStream::WriteInt64(int64_t value) { Write(&value, sizeof value); }
void MemoryStream::WriteDouble(double value) { Write(&value, sizeof value); }

// Stores a 4-byte length and then the characters without a terminator, so "ab" takes 6 bytes. Null
// and empty text both store just a zero length, which ReadString returns as null.
void MemoryStream::WriteString(const char* text) {
    uint32_t length = text ? static_cast<uint32_t>(strlen(text)) : 0;
    if (Write(&length, sizeof length) && length) Write(text, length);
}

template <class T>
T MemoryStream::ReadValue() {
    T value{};
    // A short read fills only the low bytes: with 34 12 left, an int32 comes out as 0x1234.
    Read(&value, sizeof value);
    return value;
}

int32_t MemoryStream::ReadInt32() { return ReadValue<int32_t>(); }
int64_t MemoryStream::ReadInt64() { return ReadValue<int64_t>(); }
double MemoryStream::ReadDouble() { return ReadValue<double>(); }

char* MemoryStream::ReadString() {
    uint32_t length = ReadValue<uint32_t>();
    if (length == 0) return nullptr;
    // Never trust the stored length beyond the bytes that are really there.
    int64_t remaining = m_size - m_position;
    int64_t n = remaining < 0 ? 0 : (length < remaining ? length : remaining);
    // The cleared block supplies the terminator. The caller owns the text.
    auto* text = static_cast<char*>(MEM_ALLOC(static_cast<uint64_t>(n) + 1));
    if (text) Read(text, n);
    return text;
}

char* MemoryStream::ToHex() const {
    // Converts just the bytes before the position, so the zero tail left by growth stays out.
    int64_t n = m_position < m_size ? m_position : m_size;
    if (n <= 0) return nullptr;
    auto* text = static_cast<char*>(MEM_ALLOC_RAW(static_cast<uint64_t>(n) * 2 + 1));
    if (!text) return nullptr;
    static const char kDigits[] = "0123456789ABCDEF";
    for (int64_t i = 0; i < n; ++i) {
        text[2 * i] = kDigits[m_buffer[i] >> 4];
        text[2 * i + 1] = kDigits[m_buffer[i] & 15];
    }
    text[2 * n] = 0;
    return text;
}

static int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Replaces the whole content with the leading digit pairs: "4A6fZ" gives 4A 6F, and an odd last
// digit is dropped. With no pair or no memory the stream keeps its old content.
void MemoryStream::FromHex(const char* text) {
    if (!text) return;
    int64_t pairs = 0;
    // The second digit is only looked at once the first is a digit, so the
    // scan never passes the terminator.
    while (HexDigitValue(text[2 * pairs]) >= 0 && HexDigitValue(text[2 * pairs + 1]) >= 0) ++pairs;
    if (pairs == 0) return;
    uint8_t* bytes = m_external ? static_cast<uint8_t*>(MEM_ALLOC_RAW(static_cast<uint64_t>(pairs)))
                                : static_cast<uint8_t*>(MEM_REALLOC(m_buffer, static_cast<uint64_t>(pairs)));
    if (!bytes) return;
    for (int64_t i = 0; i < pairs; ++i)
        bytes[i] = static_cast<uint8_t>(HexDigitValue(text[2 * i]) << 4 | HexDigitValue(text[2 * i + 1]));
    // The buffer is now the stream's own even if it was borrowed before, so the destructor must
    // free it.
    m_external = false;
    m_buffer = bytes;
    m_size = pairs;
    m_position = 0;
}

// ---- inflation ----

static voidpf ZlibAlloc(voidpf, uInt items, uInt size) {
    return MemoryManager::Alloc(static_cast<uint64_t>(items) * size, __FILE__, __LINE__, true);
}
static void ZlibFree(voidpf, voidpf p) { MemoryManager::Free(p); }

// Returns 0 only when the zlib stream reached its end. Output written before a failure stays in
// the destination, and the source may have been read beyond the zlib data, as input is taken in
// whole chunks.
int MemoryStream::Inflate(MemoryStream* source, MemoryStream* destination, uint64_t limit) {
    constexpr uInt kChunk = 16384;
    z_stream zs{};
    zs.zalloc = ZlibAlloc;
    zs.zfree = ZlibFree;
    int status = inflateInit(&zs);
    if (status != Z_OK) return status;

    uint8_t input[kChunk];
    uint8_t output[kChunk];
    uint64_t produced = 0;
    do {
        zs.avail_in = static_cast<uInt>(source->Read(input, kChunk));
        if (zs.avail_in == 0) {
            status = Z_DATA_ERROR;  // the data ended before the zlib stream did
            break;
        }
        zs.next_in = input;
        do {
            zs.next_out = output;
            zs.avail_out = kChunk;
            status = inflate(&zs, Z_NO_FLUSH);
            if (status == Z_NEED_DICT) status = Z_DATA_ERROR;
            if (status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR) break;
            uInt part = kChunk - zs.avail_out;
            produced += part;
            // The limit is tested before the write: with a limit of 20000, a second full chunk
            // brings the total to 32768 and is not written. The -1 also ends the outer loop.
            if (part && (produced > limit || destination->Write(output, part) != part)) {
                status = -1;
                break;
            }
        } while (zs.avail_out == 0);
    } while (status == Z_OK || status == Z_BUF_ERROR);

    inflateEnd(&zs);
    return status == Z_STREAM_END ? 0 : status;
}

MemoryStream* MemoryStream::Decompress(MemoryStream* source, uint64_t limit) {
    uint32_t length = source->ReadValue<uint32_t>();
    // The section is read in place: the L bytes after the length word (no
    // more than the stream holds), or the whole stream when L is 0.
    int64_t start = 0;
    int64_t size = source->m_size;
    if (length != 0) {
        start = source->m_position < source->m_size ? source->m_position : source->m_size;
        size = source->m_size - start < length ? source->m_size - start : length;
    }
    MemoryStream section(source->m_buffer + start, size);
    // Moved past the section before inflating, so the source ends up there even when inflation
    // fails.
    source->m_position = start + size;

    g_DebugConsole->Output("ZDecompressStream %d\n", static_cast<int>(length));
    auto* destination = new MemoryStream(0);
    if (Inflate(&section, destination, limit) != 0) {
        delete destination;
        return nullptr;
    }
    g_DebugConsole->Output("Done ZDecompressStream\n");
    // Rewound so that the caller, who owns the stream, reads from the start.
    destination->m_position = 0;
    return destination;
}
