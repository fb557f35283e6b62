// Checksums, digests, hashes and base64 shared by the whole engine.
#pragma once

#include <cstdint>

// CRC-32 over the reflected polynomial 0xEDB88320, register started at
// 0xFFFFFFFF and returned without the final inversion (so "123456789" gives
// 0x340BC6D9, the complement of the usual check value).
void CRC32_InitTable();
uint32_t CRC32_Compute(const void* bytes, int32_t length);
uint32_t CRC32_String(const char* text);

// MD5 (RFC 1321). After MD5_Final the 16 digest bytes are in `digest`.
struct MD5Context {
    uint32_t state[4];
    uint32_t count[2];  // message length in bits: low word, high word
    uint8_t buffer[64];
    uint8_t digest[16];
};
void MD5_Init(MD5Context* ctx);
void MD5_Update(MD5Context* ctx, const void* bytes, uint32_t length);
void MD5_Final(MD5Context* ctx);

// SHA-1 (RFC 3174). SHA1_Result finishes the digest once and reports whether
// it is valid; the digest is the five words in `digest`.
struct SHA1Context {
    uint32_t digest[5];
    uint32_t lengthLow;   // message length in bits, low word
    uint32_t lengthHigh;  // and high word
    uint8_t block[64];
    int blockIndex;
    bool computed;
    bool corrupted;
};
void SHA1_Reset(SHA1Context* ctx);
void SHA1_Input(SHA1Context* ctx, const void* bytes, uint64_t length);
bool SHA1_Result(SHA1Context* ctx);

// Digests as lower-case hexadecimal text (32 digits for MD5, 40 for SHA-1) in
// a block from the memory manager; the caller frees it with MEM_FREE.
char* MD5_DigestText(const MD5Context* ctx);
char* SHA1_DigestText(const SHA1Context* ctx);

// MurmurHash3, x86 32-bit form.
uint32_t Hash_Murmur3(const void* bytes, uint32_t length, uint32_t seed);

// Standard base64 with "=" padding. The encoder writes the text and a NUL and
// raises a runtime error, writing nothing, when `outSize` cannot hold the
// characters. The decoder stops at "=", at the end of the text or at the first
// character outside the alphabet, never writes more than `outSize` bytes and
// returns the number of bytes decoded; with `textFlag` it keeps the last byte
// for a terminating NUL. base64_decoded_length gives the number of bytes a
// well-formed text decodes to (0 for an empty text).
void base64_encode(const void* bytes, int32_t length, char* out, int32_t outSize);
int32_t base64_decode(const char* text, int32_t outSize, void* out, bool textFlag);
int32_t base64_decoded_length(const char* text);
