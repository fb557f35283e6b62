// The remote debugger's wire encoding: every number little-endian, packed
// without padding; a string is u32 n (byte length + 1) and n bytes, the text
// and a terminating zero; "<null>" stands for a missing name.
//
// DebugReader reads a request's fields within its packet only: a field that
// would pass the packet's end reads as zero and marks the reader failed, so
// a short request is noticed once, after the fact, and answered with nothing.
// DebugReply writes a reply into the link's reply buffer (a growing IBuffer
// of alignment 1) through the buffer layer's typed writes, and patches the
// total size once the payload is complete.
#pragma once

#include <cstdint>
#include <string>

class IBuffer;

constexpr uint32_t kDebugMagic = 0xBE11C0DE;
constexpr uint32_t kDebugRequestHeaderSize = 44;
// A request's fields start here: after magic, header size, total size and command.
constexpr uint32_t kDebugFieldsStart = 16;

class DebugReader {
public:
    DebugReader(const uint8_t* bytes, uint64_t length, uint64_t start = kDebugFieldsStart)
        : m_bytes(bytes), m_length(length), m_at(start) {}

    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int32_t S32() { return static_cast<int32_t>(U32()); }
    uint64_t U64();
    double F64();
    // The n bytes of a debugger string, text and zero as sent; the text
    // ends at the first zero (or at n bytes when none).
    std::string String();
    // n raw bytes, or null (failed) when fewer remain.
    const uint8_t* Bytes(uint32_t n);

    bool Failed() const { return m_failed; }
    uint64_t Remaining() const { return m_at <= m_length ? m_length - m_at : 0; }

private:
    bool Take(uint64_t n, const uint8_t** out);

    const uint8_t* m_bytes;
    uint64_t m_length;
    uint64_t m_at;
    bool m_failed = false;
};

class DebugReply {
public:
    explicit DebugReply(IBuffer* buffer) : m_buffer(buffer) {}

    // Rewinds the buffer and writes the magic and a size of 0 to patch.
    void Begin();
    // Patches the size with the bytes written since Begin.
    void Finish();

    void U8(uint8_t v);
    void U16(uint16_t v);
    void U32(uint32_t v);
    void S32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U64(uint64_t v);
    void F32(float v);
    void F64(double v);
    // u32 (length + 1), the text and a zero; null as "<null>".
    void String(const char* text);
    void Bytes(const void* data, uint32_t length);
    // Overwrites a u32 written earlier (a count known only at the end).
    void PatchU32(uint32_t at, uint32_t v);

    uint32_t Position() const;
    const uint8_t* Data() const;
    IBuffer* Buffer() const { return m_buffer; }

private:
    IBuffer* m_buffer;
};
