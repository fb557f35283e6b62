// Binary buffers: a block of bytes with a kind, an alignment and a position,
// read and written one typed value at a time (little-endian).
//
// Script values need only the typed read and write; the buffer built-ins add
// the rest of the buffer's operations.
#pragma once

#include <cstdint>

#include "core/rvalue.h"

enum BufferKind : int32_t {
    BUFFER_FIXED = 0,
    BUFFER_GROW = 1,
    BUFFER_WRAP = 2,
    BUFFER_FAST = 3,
    BUFFER_VBUFFER = 4,
};

enum BufferDataType : int32_t {
    BUFFER_U8 = 1,
    BUFFER_S8 = 2,
    BUFFER_U16 = 3,
    BUFFER_S16 = 4,
    BUFFER_U32 = 5,
    BUFFER_S32 = 6,
    BUFFER_F16 = 7,
    BUFFER_F32 = 8,
    BUFFER_F64 = 9,
    BUFFER_BOOL = 10,
    BUFFER_STRING = 11,  // the text's bytes and one zero byte
    BUFFER_U64 = 12,
    BUFFER_TEXT = 13,    // the text's bytes alone
};

class IBuffer {
public:
    // alignment: (value & 0x1ff) rounded up to a power of two, 1 to 512.
    IBuffer(int32_t size, int32_t kind, int32_t alignment);
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Writes one value of a data type at the aligned position and advances.
    // 0 on success, -1 for a bad type or an unwritable string, -2 when a
    // fixed buffer is full.
    virtual int Write(int32_t type, const RValue* value);
    // Reads one value at the aligned position and advances: int32 for types
    // 1-4, 6 and 10, int64 for 5 and 12, a number for 7-9, a string for 11
    // and 13. Past the end of a buffer that does not wrap: the number -3 and -1.
    virtual int Read(int32_t type, RValue* out);
    // base 0: from the start, 1: from the position, 2: back from the end.
    virtual int32_t Seek(int32_t base, int32_t offset);

    // A string value (null text is written as the text "\x04").
    int WriteString(const char* text);

    uint8_t* m_pRawMemory = nullptr;
    int64_t m_Capacity = 0;
    uint8_t* m_pData = nullptr;
    int32_t m_Size = 0;
    int32_t m_Alignment = 1;
    int32_t m_Kind = BUFFER_GROW;
    int32_t m_Position = 0;
    int32_t m_UsedSize = 0;
    int32_t m_WrapOffset = 0;
    bool m_OwnsMemory = true;
    int32_t m_Users = 0;

private:
    bool Reserve(int32_t end);
    int32_t AlignedPosition() const;
    void CopyIn(int32_t at, const void* bytes, int32_t n);
    void CopyOut(int32_t at, void* bytes, int32_t n) const;
};
