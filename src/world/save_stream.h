// The typed little-endian stream of a saved game: a writer over a script
// buffer and a bounded reader for the staging pass of a load.
//
// The reader never trusts the bytes: every value needs its bytes present,
// a text needs its terminating 0 before the end, and the first shortfall
// fails every later read (Ok() turns false with the reason kept). Counts are
// checked with Count(), which refuses a count that could not fit in the bytes
// left at the given minimum size per entry.
#pragma once

#include <cstdint>
#include <string>

class IBuffer;

class SaveWriter {
public:
    explicit SaveWriter(IBuffer* buffer) : m_buffer(buffer) {}
    void S32(int32_t v);
    void U32(uint32_t v);
    void F32(float v);
    void F64(double v);
    void Bool(bool v) { S32(v ? 1 : 0); }
    // A null text is written as the one-byte text 0x04.
    void Text(const char* text);
    IBuffer* Buffer() const { return m_buffer; }
    bool Ok() const { return m_ok; }

private:
    void Put(int32_t type, double v);
    IBuffer* m_buffer;
    bool m_ok = true;
};

class SaveReader {
public:
    // Reads a fixed (non-wrapping) buffer from its position.
    explicit SaveReader(IBuffer* buffer) : m_buffer(buffer) {}
    int32_t S32();
    uint32_t U32();
    float F32();
    double F64();
    bool Bool() { return S32() > 0; }
    std::string Text();
    // A count of entries of at least minBytes each; -1 (and a failure) when
    // negative or larger than the bytes left allow.
    int32_t Count(int32_t minBytes, const char* what);
    // Skips n bytes (checked).
    void Skip(int64_t n);
    int32_t Remaining() const;
    int32_t Position() const;
    IBuffer* Buffer() const { return m_buffer; }
    bool Ok() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }
    void Fail(const std::string& why) {
        if (m_why.empty()) m_why = why;
    }

private:
    bool Take(int32_t bytes, uint8_t* out);
    IBuffer* m_buffer;
    std::string m_why;
};
