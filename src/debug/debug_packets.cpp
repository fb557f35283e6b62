/*
 * Decodes incoming debugger packets and builds the replies. In DebugReader the typed reads all
 * draw their bytes from Take, which checks the bounds and advances the position. DebugReply writes
 * into an engine buffer: Begin rewinds it and writes the header, the typed writers append the
 * body, and Finish fills in the length once it is known.
 */
#include "debug/debug_packets.h"

#include <cstring>

#include "data/buffer.h"

// ---- reader ------------------------------------------------------------------------------------

bool DebugReader::Take(uint64_t n, const uint8_t** out) {
    // A failure sticks: every later read then gives zero, null or an empty string. Comparing with
    // the bytes left avoids an overflow in m_at + n; with 3 bytes left, a read of 4 fails and the
    // position does not move.
    if (m_failed || m_at > m_length || m_length - m_at < n) {
        m_failed = true;
        *out = nullptr;
        return false;
    }
    *out = m_bytes + m_at;
    m_at += n;
    return true;
}

namespace {
template <typename T>
T LoadLE(const uint8_t* p) {
    T v{};
    // Copying the bytes works at any address, since packet fields need not be aligned.
    if (p) memcpy(&v, p, sizeof v);  // the engine runs little-endian only
    return v;
}
}  // namespace

uint8_t DebugReader::U8() {
    const uint8_t* p;
    return Take(1, &p) ? *p : 0;
}

uint16_t DebugReader::U16() {
    const uint8_t* p;
    Take(2, &p);
    return LoadLE<uint16_t>(p);
}

uint32_t DebugReader::U32() {
    const uint8_t* p;
    Take(4, &p);
    return LoadLE<uint32_t>(p);
}

uint64_t DebugReader::U64() {
    const uint8_t* p;
    Take(8, &p);
    return LoadLE<uint64_t>(p);
}

double DebugReader::F64() {
    const uint8_t* p;
    Take(8, &p);
    return LoadLE<double>(p);
}

std::string DebugReader::String() {
    const uint32_t n = U32();
    const uint8_t* p = Bytes(n);
    if (!p) return {};
    // The text ends at the first zero byte, yet all n bytes are consumed: a length of 5 over
    // "abcd" and a zero gives "abcd".
    const void* zero = memchr(p, 0, n);
    return std::string(reinterpret_cast<const char*>(p),
                       zero ? static_cast<const uint8_t*>(zero) - p : static_cast<ptrdiff_t>(n));
}

const uint8_t* DebugReader::Bytes(uint32_t n) {
    const uint8_t* p;
    Take(n, &p);
    return p;
}

// ---- reply -------------------------------------------------------------------------------------

namespace {
template <typename T>
BufferBytes ScalarBytes(T v) {
    BufferBytes b;
    memcpy(b.bytes, &v, sizeof v);
    b.length = sizeof v;
    return b;
}
}  // namespace

void DebugReply::Begin() {
    m_buffer->m_Position = 0;
    m_buffer->m_UsedSize = 0;
    U32(kDebugMagic);
    // Holds the place at offset 4 that Finish overwrites with the final position, so the length
    // includes the header.
    U32(0);
}

void DebugReply::Finish() { PatchU32(4, Position()); }

void DebugReply::U8(uint8_t v) { m_buffer->WriteBytes(BUFFER_U8, ScalarBytes(v)); }
void DebugReply::U16(uint16_t v) { m_buffer->WriteBytes(BUFFER_U16, ScalarBytes(v)); }
void DebugReply::U32(uint32_t v) { m_buffer->WriteBytes(BUFFER_U32, ScalarBytes(v)); }
void DebugReply::U64(uint64_t v) { m_buffer->WriteBytes(BUFFER_U64, ScalarBytes(v)); }
void DebugReply::F32(float v) { m_buffer->WriteBytes(BUFFER_F32, ScalarBytes(v)); }
void DebugReply::F64(double v) { m_buffer->WriteBytes(BUFFER_F64, ScalarBytes(v)); }

void DebugReply::String(const char* text) {
    if (!text) text = "<null>";
    const uint32_t length = static_cast<uint32_t>(strlen(text));
    // The announced length counts a closing zero: "abc" is sent as 4, and a null text, written as
    // "<null>", as 7.
    U32(length + 1);
    BufferBytes b;
    b.text = text;
    b.length = static_cast<int32_t>(length);
    m_buffer->WriteBytes(BUFFER_STRING, b);
}

void DebugReply::Bytes(const void* data, uint32_t length) {
    // With length 0 the data pointer is not used, so it may be null.
    if (length > 0) m_buffer->WriteData(data, 1, static_cast<int32_t>(length));
}

void DebugReply::PatchU32(uint32_t at, uint32_t v) { m_buffer->PokeBytes(static_cast<int32_t>(at), BUFFER_U32, ScalarBytes(v)); }

uint32_t DebugReply::Position() const { return static_cast<uint32_t>(m_buffer->m_Position); }
const uint8_t* DebugReply::Data() const { return m_buffer->m_pData; }
