/*
 * Writes values through the script buffer's own typed writes and reads them back byte by byte,
 * checking each against the bytes left. Failure is sticky on both sides: callers can run a series
 * of calls and test Ok() once, as failed reads yield 0 or an empty text.
 */
#include "world/save_stream.h"

#include <cstring>

#include "data/buffer.h"

void SaveWriter::Put(int32_t type, double v) {
    // A double holds each 32-bit integer and float exactly, so this detour loses nothing.
    RValue value = RValue_MakeReal(v);
    if (m_buffer->Write(type, &value) != 0) m_ok = false;
}
void SaveWriter::S32(int32_t v) { Put(BUFFER_S32, v); }
void SaveWriter::U32(uint32_t v) { Put(BUFFER_U32, v); }
void SaveWriter::F32(float v) { Put(BUFFER_F32, v); }
void SaveWriter::F64(double v) { Put(BUFFER_F64, v); }
void SaveWriter::Text(const char* text) {
    if (m_buffer->WriteString(text) != 0) m_ok = false;
}

int32_t SaveReader::Position() const { return m_buffer->m_Position; }

int32_t SaveReader::Remaining() const {
    const int32_t p = m_buffer->m_Position;
    return p >= 0 && p < m_buffer->m_Size ? m_buffer->m_Size - p : 0;
}

bool SaveReader::Take(int32_t bytes, uint8_t* out) {
    if (!Ok()) return false;
    // On a shortfall the position stays put and nothing is copied.
    if (Remaining() < bytes) {
        Fail("the save ends early");
        return false;
    }
    memcpy(out, m_buffer->m_pData + m_buffer->m_Position, size_t(bytes));
    m_buffer->m_Position += bytes;
    return true;
}

uint32_t SaveReader::U32() {
    uint8_t b[4] = {};
    if (!Take(4, b)) return 0;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
int32_t SaveReader::S32() { return int32_t(U32()); }
float SaveReader::F32() {
    const uint32_t bits = U32();
    float f;
    memcpy(&f, &bits, 4);
    return f;
}
double SaveReader::F64() {
    uint8_t b[8] = {};
    if (!Take(8, b)) return 0;
    uint64_t bits = 0;
    // Starts from the last byte, so b[7] ends up in the top 8 bits whatever the host's byte order.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

std::string SaveReader::Text() {
    if (!Ok()) return {};
    const int32_t left = Remaining();
    const uint8_t* at = m_buffer->m_pData + m_buffer->m_Position;
    const void* zero = left > 0 ? memchr(at, 0, size_t(left)) : nullptr;
    if (!zero) {
        Fail("a text runs past the end of the save");
        return {};
    }
    const auto length = int32_t(static_cast<const uint8_t*>(zero) - at);
    std::string text(reinterpret_cast<const char*>(at), size_t(length));
    // Steps over the ending 0 too: "ab" has length 2 and moves the position by 3.
    m_buffer->m_Position += length + 1;
    return text;
}

int32_t SaveReader::Count(int32_t minBytes, const char* what) {
    const int32_t n = S32();
    if (!Ok()) return -1;
    // The product is taken in 64 bits: 1,000,000,000 entries of 8 bytes would overflow 32.
    if (n < 0 || (minBytes > 0 && int64_t(n) * minBytes > Remaining())) {
        Fail(std::string("the ") + what + " count does not fit the save");
        return -1;
    }
    return n;
}

void SaveReader::Skip(int64_t n) {
    if (!Ok()) return;
    if (n < 0 || n > Remaining()) {
        Fail("the save ends early");
        return;
    }
    m_buffer->m_Position += int32_t(n);
}
