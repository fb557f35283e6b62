// The byte stream behind the ds containers' text form: little-endian fields
// written into a growing block and shown as upper-case hexadecimal, and a
// reader over decoded text that never reads past its end (every read reports
// whether the bytes were there, so untrusted text cannot run it off the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DsWriter {
public:
    void WriteInt32(int32_t v) { Append(&v, 4); }
    void WriteInt64(int64_t v) { Append(&v, 8); }
    void WriteDouble(double v) { Append(&v, 8); }
    // u32 byte length, then the bytes without terminator.
    void WriteString(const char* text, uint32_t length);
    void Append(const void* bytes, size_t n);

    // Two upper-case hexadecimal digits per byte, high nibble first.
    std::string ToHex() const;
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

class DsReader {
public:
    // Decodes the leading run of hexadecimal digit pairs (either case); stops
    // at the first pair that is not two digits.
    explicit DsReader(const char* hexText);
    DsReader(const uint8_t* bytes, size_t size);

    bool ReadInt32(int32_t& v) { return Take(&v, 4); }
    bool ReadInt64(int64_t& v) { return Take(&v, 8); }
    bool ReadDouble(double& v) { return Take(&v, 8); }
    // u32 length then that many bytes; false when the stream is shorter.
    bool ReadString(std::string& out);

    size_t Remaining() const { return m_bytes.size() - m_pos; }
    size_t Size() const { return m_bytes.size(); }

private:
    bool Take(void* out, size_t n);

    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
};
