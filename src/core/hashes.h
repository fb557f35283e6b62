// Checksums, digests, hashes and base64 shared by the whole engine.
#pragma once

#include <cstdint>

void CRC32_InitTable();
uint32_t CRC32_Compute(const void* bytes, int32_t length);
uint32_t CRC32_String(const char* text);

struct MD5Context {
    uint32_t state[4];
    uint32_t count[2];
    uint8_t buffer[64];
    uint8_t digest[16];
};
void MD5_Init(MD5Context* ctx);
void MD5_Update(MD5Context* ctx, const void* bytes, uint32_t length);
void MD5_Final(MD5Context* ctx);

struct SHA1Context {
    uint32_t digest[5];
    uint32_t lengthLow;
    uint32_t lengthHigh;
    uint8_t block[64];
    int blockIndex;
    bool computed;
    bool corrupted;
};
void SHA1_Reset(SHA1Context* ctx);
void SHA1_Input(SHA1Context* ctx, const void* bytes, uint64_t length);
bool SHA1_Result(SHA1Context* ctx);

uint32_t Hash_Murmur3(const void* bytes, uint32_t length, uint32_t seed);

void base64_encode(const void* bytes, int32_t length, char* out, int32_t outSize);
int32_t base64_decode(const char* text, int32_t outSize, void* out, bool textFlag);
int32_t base64_decoded_length(const char* text);
