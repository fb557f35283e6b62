// Placeholder CRC-32 and MurmurHash3 so that callers link; the full set comes next.
#include "core/hashes.h"

#include <cstring>

static uint32_t g_crcTable[256];
static bool g_crcBuilt = false;

void CRC32_InitTable() {
    if (g_crcBuilt) return;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crcTable[i] = c;
    }
    g_crcBuilt = true;
}

uint32_t CRC32_Compute(const void* bytes, int32_t length) {
    CRC32_InitTable();
    uint32_t r = 0xFFFFFFFFu;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (int32_t i = 0; i < length; ++i) r = g_crcTable[(r ^ p[i]) & 0xFF] ^ (r >> 8);
    return r;
}

uint32_t CRC32_String(const char* text) {
    if (!text) return 0xFFFFFFFFu;
    return CRC32_Compute(text, static_cast<int32_t>(strlen(text)));
}

uint32_t Hash_Murmur3(const void* bytes, uint32_t length, uint32_t seed) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    const uint32_t c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
    uint32_t h = seed;
    uint32_t blocks = length / 4;
    for (uint32_t i = 0; i < blocks; ++i) {
        uint32_t k;
        memcpy(&k, data + i * 4, 4);
        k *= c1; k = (k << 15) | (k >> 17); k *= c2;
        h ^= k; h = (h << 13) | (h >> 19); h = h * 5 + 0xE6546B64u;
    }
    const uint8_t* tail = data + blocks * 4;
    uint32_t k = 0;
    switch (length & 3) {
        case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
        case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
        case 1: k ^= tail[0]; k *= c1; k = (k << 15) | (k >> 17); k *= c2; h ^= k;
    }
    h ^= length;
    h ^= h >> 16; h *= 0x85EBCA6Bu; h ^= h >> 13; h *= 0xC2B2AE35u; h ^= h >> 16;
    return h;
}
