// CRC-32, MD5, SHA-1 and MurmurHash3.
#include "core/hashes.h"

#include <bit>
#include <cstring>

#include "core/memory_manager.h"

namespace {

// Turns byte sequences into checksums and digests, in two styles. The CRC and Murmur functions
// take the complete input in one call, while MD5 and SHA-1 keep a caller-owned context that is
// initialised, fed piece by piece and then finished. Both contexts gather input into 64-byte
// blocks, fold each full block into their chaining words, and close with a 0x80 byte, zeros and
// the message length in bits. The text functions just format what the context holds, so they must
// come last. The state shared between calls is this CRC table and its built flag.
uint32_t g_crcTable[256];
bool g_crcBuilt = false;

// Assembles the word byte by byte, so neither the alignment of p nor the byte order of the machine
// matters: 78 56 34 12 gives 0x12345678.
inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t LoadBE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// Lower-case hexadecimal text of `count` bytes in a new block.
char* HexText(const uint8_t* bytes, int count) {
    static const char kDigits[] = "0123456789abcdef";
    // Two digits per byte and the closing NUL: 16 bytes need 33, 20 bytes need 41.
    char* text = static_cast<char*>(MEM_ALLOC_RAW(uint64_t(count) * 2 + 1));
    if (!text) return nullptr;
    for (int i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    text[2 * count] = 0;
    return text;
}

// ---------------------------------------------------------------- MD5

constexpr uint32_t kMd5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// One row per round of 16 steps; within a round the four rotations repeat, picked by i & 3.
constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void MD5_Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = LoadLE32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // i >> 4 is the round, 0 to 3. It selects the mixing function and the order in which
        // message words are used: round 1 starts with words 1, 6, 11, since (5 * 16 + 1) & 15 is
        // 1.
        switch (i >> 4) {
            case 0: f = (b & c) | (~b & d); g = i; break;
            case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
            case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
            default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
        }
        // Must come before the shuffle below, which overwrites a. In the last step b still holds
        // its old value, so the rotated sum is added to the same b that c has just received.
        f += a + kMd5Sine[i] + m[g];
        a = d;
        d = c;
        c = b;
        b += std::rotl(f, kMd5Shift[i >> 4][i & 3]);
    }
    // Adding to the old state, instead of replacing it, chains this block to the ones before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// ---------------------------------------------------------------- SHA-1

void SHA1_ProcessBlock(SHA1Context* ctx) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = LoadBE32(ctx->block + 4 * t);
    // Stretches the 16 message words to 80, each built from four earlier ones, so the loop has to
    // run upwards.
    for (int t = 16; t < 80; ++t) w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = ctx->digest[0], b = ctx->digest[1], c = ctx->digest[2], d = ctx->digest[3], e = ctx->digest[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t temp = std::rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = temp;
    }
    ctx->digest[0] += a;
    ctx->digest[1] += b;
    ctx->digest[2] += c;
    ctx->digest[3] += d;
    ctx->digest[4] += e;
    // The block is used up, so the next input byte goes to its start. SHA1_Input and
    // SHA1_PadMessage both rely on this reset.
    ctx->blockIndex = 0;
}

void SHA1_PadMessage(SHA1Context* ctx) {
    // There is room for this byte because SHA1_Input processes a block as soon as it is full,
    // leaving blockIndex at 63 or less.
    ctx->block[ctx->blockIndex++] = 0x80;
    // The last 8 bytes are reserved for the length. With 60 bytes pending the index is now 61, so
    // this block is zero-filled and processed, and the length goes into a second one. With 55
    // pending the index is exactly 56 and one block is enough.
    if (ctx->blockIndex > 56) {
        memset(ctx->block + ctx->blockIndex, 0, size_t(64 - ctx->blockIndex));
        SHA1_ProcessBlock(ctx);
    }
    memset(ctx->block + ctx->blockIndex, 0, size_t(56 - ctx->blockIndex));
    StoreBE32(ctx->block + 56, ctx->lengthHigh);
    StoreBE32(ctx->block + 60, ctx->lengthLow);
    SHA1_ProcessBlock(ctx);
}

}  // namespace

// ---------------------------------------------------------------- CRC-32

void CRC32_InitTable() {
    if (g_crcBuilt) return;
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Shifts out one bit per pass, low bit first, and folds in the polynomial when that bit
        // was set. For n = 128, seven shifts bring c to 1 and the eighth gives 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crcTable[n] = c;
    }
    g_crcBuilt = true;
}

uint32_t CRC32_Compute(const void* bytes, int32_t length) {
    CRC32_InitTable();
    uint32_t crc = 0xFFFFFFFFu;
    // Null input gives the starting register, the same result as a zero or negative length.
    if (!bytes) return crc;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (int32_t i = 0; i < length; ++i) crc = g_crcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t CRC32_String(const char* text) {
    if (!text) return 0xFFFFFFFFu;
    size_t length = strlen(text);
    // A text longer than the signed count allows is hashed over its first 2^31 - 1 bytes.
    return CRC32_Compute(text, length > size_t(INT32_MAX) ? INT32_MAX : int32_t(length));
}

// ---------------------------------------------------------------- MD5

void MD5_Init(MD5Context* ctx) {
    // Also zeroes the bit count, from which MD5_Update works out how full the buffer is; a context
    // that skips this has no defined fill level.
    memset(ctx, 0, sizeof *ctx);
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
}

void MD5_Update(MD5Context* ctx, const void* bytes, uint32_t length) {
    if (!bytes || length == 0) return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Bytes already waiting in the buffer, read from the count before it is advanced: 560 bits are
    // 70 bytes, so 6 are waiting.
    uint32_t used = (ctx->count[0] >> 3) & 63;
    uint64_t bits = (uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + (uint64_t(length) << 3);
    ctx->count[0] = uint32_t(bits);
    ctx->count[1] = uint32_t(bits >> 32);

    if (used) {
        uint32_t take = 64 - used;
        // Still short of a full block: the bytes are just kept, and the count above already
        // includes them.
        if (length < take) {
            memcpy(ctx->buffer + used, p, length);
            return;
        }
        memcpy(ctx->buffer + used, p, take);
        MD5_Transform(ctx->state, ctx->buffer);
        p += take;
        length -= take;
    }
    // Full blocks are hashed straight from the caller's memory. The remainder, 0 to 63 bytes,
    // moves to the start of the buffer, where the next call expects it.
    for (; length >= 64; p += 64, length -= 64) MD5_Transform(ctx->state, p);
    memcpy(ctx->buffer, p, length);
}

void MD5_Final(MD5Context* ctx) {
    uint8_t lengthBytes[8];
    // Saved before padding, because the MD5_Update calls below add the padding to the count as
    // well.
    StoreLE32(lengthBytes, ctx->count[0]);
    StoreLE32(lengthBytes + 4, ctx->count[1]);
    static const uint8_t kPadding[64] = {0x80};
    uint32_t used = (ctx->count[0] >> 3) & 63;
    // Pads to 56 bytes past a block boundary, leaving room for the 8 length bytes. With 10 bytes
    // waiting it adds 46; with 60 it adds 60, running into a further block. At least one byte is
    // added, so the 0x80 marker is present in each case. A second call would pad again and change
    // the digest, so finish once per MD5_Init.
    MD5_Update(ctx, kPadding, used < 56 ? 56 - used : 120 - used);
    MD5_Update(ctx, lengthBytes, 8);
    for (int i = 0; i < 4; ++i) StoreLE32(ctx->digest + 4 * i, ctx->state[i]);
}

// Reads digest, which MD5_Final fills; after MD5_Init alone the text is 32 zeros.
char* MD5_DigestText(const MD5Context* ctx) { return ctx ? HexText(ctx->digest, 16) : nullptr; }

// ---------------------------------------------------------------- SHA-1

void SHA1_Reset(SHA1Context* ctx) {
    memset(ctx, 0, sizeof *ctx);
    ctx->digest[0] = 0x67452301;
    ctx->digest[1] = 0xEFCDAB89;
    ctx->digest[2] = 0x98BADCFE;
    ctx->digest[3] = 0x10325476;
    ctx->digest[4] = 0xC3D2E1F0;
}

void SHA1_Input(SHA1Context* ctx, const void* bytes, uint64_t length) {
    if (length == 0 || !bytes) return;
    // Input after the digest was finished spoils the context for good: SHA1_Result then returns
    // false until SHA1_Reset.
    if (ctx->computed || ctx->corrupted) {
        ctx->corrupted = true;
        return;
    }
    uint64_t bits = uint64_t(ctx->lengthHigh) << 32 | ctx->lengthLow;
    // Tests by division whether the bit count would pass 64 bits, since length * 8 could itself
    // overflow.
    if (length > (UINT64_MAX - bits) / 8) {
        ctx->corrupted = true;
        return;
    }
    bits += length * 8;
    ctx->lengthLow = uint32_t(bits);
    ctx->lengthHigh = uint32_t(bits >> 32);

    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        size_t take = size_t(64 - ctx->blockIndex);
        if (take > length) take = size_t(length);
        memcpy(ctx->block + ctx->blockIndex, p, take);
        ctx->blockIndex += int(take);
        p += take;
        length -= take;
        // Processing at exactly 64 resets blockIndex, so the next pass has room and the loop moves
        // on.
        if (ctx->blockIndex == 64) SHA1_ProcessBlock(ctx);
    }
}

bool SHA1_Result(SHA1Context* ctx) {
    if (ctx->corrupted) return false;
    // Padding changes the digest words, so it runs once; later calls just report the result again.
    // The message bytes and length are cleared, the digest stays.
    if (!ctx->computed) {
        SHA1_PadMessage(ctx);
        memset(ctx->block, 0, sizeof ctx->block);
        ctx->lengthLow = ctx->lengthHigh = 0;
        ctx->computed = true;
    }
    return true;
}

char* SHA1_DigestText(const SHA1Context* ctx) {
    if (!ctx) return nullptr;
    uint8_t bytes[20];
    // The digest words double as the running state, so before SHA1_Result this would print an
    // intermediate value. Neither computed nor corrupted is checked here.
    for (int i = 0; i < 5; ++i) StoreBE32(bytes + 4 * i, ctx->digest[i]);
    return HexText(bytes, 20);
}

// ---------------------------------------------------------------- MurmurHash3

uint32_t Hash_Murmur3(const void* bytes, uint32_t length, uint32_t seed) {
    constexpr uint32_t c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
    // Null counts as empty input, so the result depends on the seed alone.
    if (!bytes) length = 0;
    const auto* data = static_cast<const uint8_t*>(bytes);
    uint32_t h = seed;
    const uint32_t blocks = length / 4;
    for (uint32_t i = 0; i < blocks; ++i) {
        uint32_t k = LoadLE32(data + 4 * i);
        k *= c1;
        k = std::rotl(k, 15);
        k *= c2;
        h ^= k;
        h = std::rotl(h, 13);
        h = h * 5 + 0xE6546B64u;
    }
    const uint8_t* tail = data + 4 * blocks;
    uint32_t k = 0;
    // Mixes in the 1 to 3 bytes left after the full words; 7 bytes make one word and a tail of 3.
    // The cases fall through from the highest byte down, and a length divisible by 4 skips them
    // all.
    switch (length & 3) {
        case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
        case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
        case 1:
            k ^= tail[0];
            k *= c1;
            k = std::rotl(k, 15);
            k *= c2;
            h ^= k;
    }
    // Folding in the length separates inputs that differ only in trailing zero bytes; the shifts
    // and multiplications then spread each bit over the whole result.
    h ^= length;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}
