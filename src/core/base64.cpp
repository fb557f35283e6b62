// Base64 text encoding with "=" padding.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/fault.h"
#include "core/hashes.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte as a base64 digit, -1 for bytes outside the alphabet ("=" and NUL included).
constexpr std::array<int8_t, 256> kDigitValue = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 64; ++i) values[uint8_t(kAlphabet[i])] = int8_t(i);
    return values;
}();

// The cast keeps bytes of 0x80 and above from becoming negative indexes where char is signed.
inline int DigitValue(char c) { return kDigitValue[uint8_t(c)]; }

}  // namespace

void base64_encode(const void* bytes, int32_t length, char* out, int32_t outSize) {
    if (length < 0 || !bytes) length = 0;
    // Each started group of 3 bytes takes 4 characters, so 5 bytes need 8. The sum is 64-bit
    // because the result for a large length exceeds int32_t.
    const int64_t encoded = (int64_t(length) + 2) / 3 * 4;
    if (encoded > outSize) {
        Core_Error("base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer size %d\n",
                 int(std::min<int64_t>(encoded, INT32_MAX)), outSize);
        return;
    }
    if (!out) return;

    const auto* p = static_cast<const uint8_t*>(bytes);
    const size_t n = size_t(length);
    char* o = out;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes make 24 bits, split into four 6-bit digits: "Man" is 0x4D616E, digits 19,
        // 22, 5 and 46, giving "TWFu".
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
        o += 4;
    }
    // One or two bytes remain. Missing bits count as zero and "=" fills the group, so "Ma" becomes
    // "TWE=".
    if (i < n) {
        const bool two = n - i == 2;
        uint32_t v = uint32_t(p[i]) << 16 | (two ? uint32_t(p[i + 1]) << 8 : 0);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = two ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
        o += 4;
    }
    // A buffer that holds the characters exactly gets no terminator.
    if (encoded < outSize) *o = 0;
}

int32_t base64_decode(const char* text, int32_t outSize, void* out, bool textFlag) {
    if (!text || !out || outSize <= 0) return 0;
    auto* o = static_cast<uint8_t*>(out);
    // As text the output keeps its last byte for the terminator.
    const int32_t limit = textFlag ? outSize - 1 : outSize;
    int32_t written = 0;
    uint32_t group = 0;
    int count = 0;
    // NUL has no digit value, so the end of the text stops the loop just as "=", a space or a line
    // break does.
    for (const char* c = text; written < limit; ++c) {
        int v = DigitValue(*c);
        if (v < 0) break;
        group = group << 6 | uint32_t(v);
        if (++count == 4) {
            // The limit is tested per byte, because the output may fill up in the middle of a
            // group.
            for (int shift = 16; shift >= 0 && written < limit; shift -= 8) o[written++] = uint8_t(group >> shift);
            group = 0;
            count = 0;
        }
    }
    // A final group of 2 or 3 digits gives 1 or 2 bytes; a lone digit gives nothing.
    if (count > 1) {
        // Moves the digits to where a full group would have them, so the same shifts apply: "TQ"
        // gives 0x4D0, shifted by 12 to 0x4D0000, whose top byte is "M".
        group <<= 6 * (4 - count);
        for (int i = 0, shift = 16; i < count - 1 && written < limit; ++i, shift -= 8)
            o[written++] = uint8_t(group >> shift);
    }
    if (textFlag) o[written] = 0;
    return written;
}

int32_t base64_decoded_length(const char* text) {
    if (!text) return 0;
    const size_t length = strlen(text);
    if (length == 0) return 0;
    // Start of the last group, which holds 1 to 4 characters. Groups before it count as 3 bytes
    // unchecked, so text with a stray character earlier on decodes to fewer bytes than reported.
    // In the last group each digit after the first adds one byte: "TWFuTQ==" gives 3 + 1 = 4.
    const size_t lastGroup = (length - 1) & ~size_t(3);
    size_t decoded = lastGroup / 4 * 3;
    for (size_t i = lastGroup + 1; i < length && DigitValue(text[i]) >= 0; ++i) ++decoded;
    return int32_t(std::min<size_t>(decoded, INT32_MAX));
}
