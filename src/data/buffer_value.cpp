// IBuffer's operations on script values: conversion of a value into the bytes
// of a data type, and of bytes read back into a value.
#include <cstring>

#include "core/memory_manager.h"
#include "data/buffer.h"
#include "data/buffer_value.h"
#include "value/rvalue.h"
#include "value/shared_string.h"

// Callers free ownedText only after the bytes have been stored. It stays null unless a text had to
// be made.
BufferBytes Buffer_BytesFromValue(int32_t type, const RValue* value, char** ownedText) {
    *ownedText = nullptr;
    switch (type) {
        case BUFFER_U8: case BUFFER_S8: case BUFFER_S16: case BUFFER_S32:
            return Buffer_Pack(type, Buffer_ValueToInt32(value), 0.0);
        // Read as unsigned because the upper half of the 32-bit range, such as 3000000000, does
        // not fit an int32_t.
        case BUFFER_U16: case BUFFER_U32:
            return Buffer_Pack(type, Buffer_ValueToUInt32(value), 0.0);
        case BUFFER_BOOL: return Buffer_Pack(type, Buffer_ValueToBool(value) ? 1 : 0, 0.0);
        // Goes through a 64-bit integer, as a double holds whole numbers exactly only up to 2 to
        // the power 53.
        case BUFFER_U64: return Buffer_Pack(type, RValue_ToInt64(value), 0.0);
        case BUFFER_F16: case BUFFER_F64: return Buffer_Pack(type, 0, Buffer_ValueToReal(value));
        // Rounded to float first; widening it back to double loses nothing.
        case BUFFER_F32: return Buffer_Pack(type, 0, double(Buffer_ValueToFloat(value)));
        case BUFFER_STRING: case BUFFER_TEXT: {
            // A string value lends its own text, so no copy is made and nothing is left to free.
            if (RValue_Kind(value) == RVK_STRING) return Buffer_BytesFromText(type, SharedString_Text(value->str));
            *ownedText = Buffer_ValueToText(value);
            return Buffer_BytesFromText(type, *ownedText);
        }
        default: return BufferBytes{};
    }
}

void Buffer_ScalarToValue(const BufferScalar& scalar, RValue* out) {
    switch (scalar.kind) {
        case BufferScalar::Int32: *out = RValue_MakeInt32(int32_t(scalar.integer)); break;
        case BufferScalar::Int64: *out = RValue_MakeInt64(scalar.integer); break;
        case BufferScalar::Text: {
            // One byte more than the text, for the zero that RValue_CreateString needs to find its
            // end. The copy is only temporary.
            auto* copy = static_cast<char*>(MEM_ALLOC_RAW(uint64_t(scalar.length) + 1));
            memcpy(copy, scalar.text, size_t(scalar.length));
            copy[scalar.length] = 0;
            RValue_CreateString(out, copy);
            MEM_FREE(copy);
            break;
        }
        default: *out = RValue_MakeReal(scalar.number); break;
    }
}

namespace {
// Out values are result slots: written over, never released here.
void Replace(RValue* out, const RValue& value) { *out = value; }

// Clears the flags too, since the slot may hold leftovers from earlier use.
void ReplaceWithText(RValue* out, const char* text) {
    RValue_CreateString(out, text);
    out->flags = 0;
}
}  // namespace

int IBuffer::Write(int32_t type, const RValue* value) {
    char* owned = nullptr;
    // A type out of range still reaches WriteBytes, with empty bytes, so the status comes from
    // there and the value is never converted.
    BufferBytes bytes = (type >= BUFFER_U8 && type <= BUFFER_TEXT) ? Buffer_BytesFromValue(type, value, &owned)
                                                                     : BufferBytes{};
    int status = WriteBytes(type, bytes);
    // Freed only now, because the bytes may refer to this text during the write.
    MEM_FREE(owned);
    return status;
}

// The scalar is converted whatever the status, so out is written even when the read fails.
int IBuffer::Read(int32_t type, RValue* out) {
    BufferScalar scalar;
    int status = ReadScalar(type, &scalar);
    RValue value;
    Buffer_ScalarToValue(scalar, &value);
    Replace(out, value);
    return status;
}

void IBuffer::Peek(int32_t offset, int32_t type, RValue* out) {
    BufferScalar scalar;
    // Unlike Read, a failed peek leaves out untouched.
    if (!PeekScalar(offset, type, &scalar)) return;
    RValue value;
    Buffer_ScalarToValue(scalar, &value);
    Replace(out, value);
}

void IBuffer::Poke(int32_t offset, int32_t type, const RValue* value) {
    // Such calls are dropped silently, before the value is converted.
    if (offset < 0 || type < BUFFER_U8 || type > BUFFER_TEXT) return;
    char* owned = nullptr;
    PokeBytes(offset, type, Buffer_BytesFromValue(type, value, &owned));
    MEM_FREE(owned);
}

int32_t IBuffer::Fill(int32_t offset, int32_t length, int32_t type, const RValue* value, int32_t stride,
                      bool zeroGaps) {
    // An empty buffer or unknown type returns 0 without converting the value.
    if (m_Size == 0 || type < BUFFER_U8 || type > BUFFER_TEXT) return 0;
    char* owned = nullptr;
    // The 16- and 32-bit types take the value as a signed 32-bit integer here.
    int32_t conv = (type >= BUFFER_U16 && type <= BUFFER_S32) ? BUFFER_S32 : type;
    BufferBytes bytes = Buffer_BytesFromValue(conv, value, &owned);
    // Brings the length back to the real type's: a BUFFER_U16 element packed as BUFFER_S32 is cut
    // to the size of BUFFER_U16.
    if (conv != type) bytes.length = SizeOf(type);
    // "abc" thus fills 4 bytes per element as BUFFER_STRING, but 3 as BUFFER_TEXT.
    if (type == BUFFER_STRING && bytes.text) bytes.length += 1;  // with its zero byte
    int32_t result = FillBytes(offset, length, bytes, stride, zeroGaps);
    MEM_FREE(owned);
    return result;
}

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t length) {
    if (!out) return;
    char* text = Base64Text(offset, length);
    // When no text comes back, the result is the empty string.
    ReplaceWithText(out, text ? text : "");
    MEM_FREE(text);
}

void IBuffer::MD5(RValue* out, int32_t offset, int32_t length) {
    // 32 hex digits and the closing zero. If MD5Text fails, out keeps what it had.
    char text[33];
    if (out && MD5Text(offset, length, text)) ReplaceWithText(out, text);
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t length) {
    // 40 hex digits and the closing zero.
    char text[41];
    SHA1Text(offset, length, text);
    if (out) ReplaceWithText(out, text);
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t length) {
    // A double holds every 32-bit checksum exactly.
    if (out) Replace(out, RValue_MakeReal(double(CRC32Value(offset, length))));
}
