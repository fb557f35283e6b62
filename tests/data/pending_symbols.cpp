// Stand-ins for runtime pieces still being written on other branches, so the
// data tests link meanwhile. Each goes as soon as the real one is merged.
#include <cstdlib>
#include <cstring>

#include "core/hashes.h"
#include "core/rvalue.h"
#include "core/shared_string.h"

void MD5_Init(MD5Context* ctx) { memset(ctx, 0, sizeof *ctx); }
void MD5_Update(MD5Context*, const void*, uint32_t) {}
void MD5_Final(MD5Context*) {}
void SHA1_Reset(SHA1Context* ctx) { memset(ctx, 0, sizeof *ctx); }
void SHA1_Input(SHA1Context*, const void*, uint64_t) {}
bool SHA1_Result(SHA1Context*) { return true; }
void base64_encode(const void*, int32_t, char* out, int32_t) { out[0] = 0; }
int32_t base64_decode(const char*, int32_t, void*, bool) { return 0; }
int32_t base64_decoded_length(const char*) { return 0; }
void RValue_Free(RValue* v) {
    if (RValue_Kind(v) == RVK_STRING && v->str) {
        free(const_cast<char*>(v->str->text));
        delete v->str;
        v->str = nullptr;
    }
}
void RValue_CreateString(RValue* v, const char* text) {
    v->str = new SharedString{text ? strdup(text) : nullptr, 1, text ? int32_t(strlen(text)) : 0};
    v->flags = 0;
    v->kind = RVK_STRING;
}
double RValue_ToReal(const RValue* v) { return v->real; }
int32_t RValue_ToInt32(const RValue* v) { return int32_t(v->real); }
int64_t RValue_ToInt64(const RValue* v) { return int64_t(v->real); }
bool RValue_ToBool(const RValue* v) { return v->real > 0.5; }
