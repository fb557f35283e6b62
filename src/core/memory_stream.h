// A growable little-endian byte stream in memory: integer, double and
// length-prefixed string fields, a hexadecimal text form and zlib inflation.
#pragma once

#include <cstdint>

class MemoryStream {
public:
    // Inflation never produces more than this unless the caller allows more.
    static constexpr uint64_t kDefaultInflateLimit = 1ull << 30;

    // An owned stream of the given size, zero-filled.
    explicit MemoryStream(int64_t initialSize = 0);
    // A stream over bytes that belong to someone else; they are never freed
    // and the stream does not grow them (writes past the end fail).
    MemoryStream(void* bytes, int64_t size);
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    uint32_t GetSize() const { return static_cast<uint32_t>(m_size); }

    // Copies n bytes in at the position, growing the buffer; returns n, or 0
    // when nothing was written.
    int64_t Write(const void* bytes, int64_t n);
    // Copies up to n bytes out from the position; returns the bytes copied.
    int64_t Read(void* destination, int64_t n);
    // origin 0: offset from the start, 1: from the position, 2: from the end;
    // a position before the start becomes 0. Returns the position.
    int64_t Seek(int32_t offset, int origin);

    void WriteInt32(int32_t value);
    void WriteInt64(int64_t value);
    void WriteDouble(double value);
    // u32 length and the bytes without terminator; null is written as length 0.
    void WriteString(const char* text);

    // At the end of the stream these give 0; bytes beyond the end read as 0.
    int32_t ReadInt32();
    int64_t ReadInt64();
    double ReadDouble();
    // New zero-terminated text (free with MemoryManager::Free), null for a
    // stored length of 0; cut short at the end of the stream.
    char* ReadString();

    // New text of the first position bytes as upper-case hex digit pairs, or
    // null when nothing was written.
    char* ToHex() const;
    // Replaces the contents with the bytes of the leading hex digit pairs of
    // the text (either case); text without a single pair changes nothing.
    void FromHex(const char* text);

    // Inflates the zlib stream that starts at the source's position into the
    // destination, 16 KB at a time. Returns 0 on success, -3 for bad or
    // truncated data, -4 when zlib runs out of memory, -1 when the destination
    // cannot grow or the output would pass the limit.
    static int Inflate(MemoryStream* source, MemoryStream* destination, uint64_t limit = kDefaultInflateLimit);
    // Reads a section (u32 length L, 0 for the whole stream, then L bytes of
    // zlib data) and returns a new stream of the inflated bytes at position 0,
    // or null on failure.
    static MemoryStream* Decompress(MemoryStream* source, uint64_t limit = kDefaultInflateLimit);

    bool m_external;
    int64_t m_size;      // the bytes the buffer holds; reads stop here
    int64_t m_position;  // after a series of writes, also the bytes written
    uint8_t* m_buffer;

private:
    bool Reserve(int64_t n);
    // Reads a little-endian value of sizeof(T) bytes; missing bytes are 0.
    template <class T>
    T ReadValue();
};
