/*
 * Builds a byte list that can be rendered as hexadecimal text, and reads such bytes back in
 * sequence, with strings stored as a 32-bit length followed by their bytes.
 */
#include "data/ds_stream.h"

#include <cstring>

void DsWriter::Append(const void* bytes, size_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    m_bytes.insert(m_bytes.end(), p, p + n);
}

void DsWriter::WriteString(const char* text, uint32_t length) {
    WriteInt32(static_cast<int32_t>(length));
    if (length) Append(text, length);
}

std::string DsWriter::ToHex() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string out(m_bytes.size() * 2, '\0');
    for (size_t i = 0; i < m_bytes.size(); ++i) {
        out[2 * i] = digits[m_bytes[i] >> 4];
        out[2 * i + 1] = digits[m_bytes[i] & 0xF];
    }
    return out;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decoding stops at the first character that is not a hex digit, the terminating zero included,
// and drops an unpaired last digit: "3F4" yields the single byte 63. Checking p[0] first keeps
// p[1] within the text.
DsReader::DsReader(const char* hexText) {
    if (!hexText) return;
    for (const char* p = hexText;; p += 2) {
        int hi = HexDigit(p[0]);
        if (hi < 0) break;
        int lo = HexDigit(p[1]);
        if (lo < 0) break;
        m_bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
}

DsReader::DsReader(const uint8_t* bytes, size_t size) : m_bytes(bytes, bytes + size) {}

bool DsReader::Take(void* out, size_t n) {
    if (Remaining() < n) {
        // A short read uses up the rest, so later reads of one or more bytes fail too.
        m_pos = m_bytes.size();
        return false;
    }
    memcpy(out, m_bytes.data() + m_pos, n);
    m_pos += n;
    return true;
}

bool DsReader::ReadString(std::string& out) {
    int32_t raw;
    if (!ReadInt32(raw)) return false;
    // A negative length becomes a huge unsigned one and fails the check below.
    uint32_t length = static_cast<uint32_t>(raw);
    if (length > Remaining()) {
        m_pos = m_bytes.size();
        return false;
    }
    out.assign(reinterpret_cast<const char*>(m_bytes.data() + m_pos), length);
    m_pos += length;
    return true;
}
