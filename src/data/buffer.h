// The engine's binary buffer: a block of bytes with a kind that decides what
// happens at its end (fixed, growing, wrapping), an alignment that every typed
// read and write honours, a read/write position and a used size.
#pragma once

#include <algorithm>
#include <cstdint>

#include "value/rvalue.h"

// The first address at or after p on a multiple of the (power of two) alignment.
inline uint8_t* Buffer_AlignUp(uint8_t* p, int32_t alignment) {
    auto v = reinterpret_cast<uintptr_t>(p);
    v = (v + uintptr_t(alignment) - 1) & ~(uintptr_t(alignment) - 1);
    return reinterpret_cast<uint8_t*>(v);
}

// value modulo a positive modulus, never negative.
inline int32_t Buffer_Mod(int64_t value, int32_t modulus) {
    int64_t r = value % modulus;
    return int32_t(r < 0 ? r + modulus : r);
}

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
    BUFFER_STRING = 11,
    BUFFER_U64 = 12,
    BUFFER_TEXT = 13,
};

// One value ready to be stored: the little-endian bytes of a scalar type, or
// a text (for buffer_string the terminating zero is added by the writer).
struct BufferBytes {
    uint8_t bytes[8] = {};
    const char* text = nullptr;  // texts only; null: the value gave no text
    int32_t length = 0;          // scalar: the type's size; text: strlen
};

// One value read back, in the kind the buffer hands to scripts.
struct BufferScalar {
    enum Kind : uint8_t { Number, Int32, Int64, Text };
    Kind kind = Number;
    double number = 0.0;
    int64_t integer = 0;
    const char* text = nullptr;  // points into the buffer; not terminated
    int32_t length = 0;
};

// Surface access for buffer_get_surface/buffer_set_surface, filled in by the
// graphics layer. Without it the surface operations do nothing.
struct BufferSurfaceAccess {
    bool (*describe)(int surface, int* width, int* height, int* format) = nullptr;
    // Pixels of the whole surface, width x height x bytes per pixel; the
    // caller frees the block with MemoryManager::Free.
    uint8_t* (*readPixels)(int surface) = nullptr;
    void (*writePixels)(int surface, const uint8_t* pixels) = nullptr;
};
extern BufferSurfaceAccess g_BufferSurfaceAccess;

class IBuffer {
public:
    IBuffer();
    IBuffer(int32_t size, int32_t kind, int32_t alignment);
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    void InitEmpty();
    void InitFromMemory(void* memory, int32_t size, int32_t kind, int32_t alignment, bool owns);

    // Typed script values (converted through the argument readers).
    virtual int Write(int32_t type, const RValue* value);
    virtual int32_t WriteArray(int32_t type, const uint8_t* bytes, int32_t count);
    virtual int Read(int32_t type, RValue* out);
    virtual int32_t Seek(int32_t base, int32_t offset);
    virtual void Peek(int32_t offset, int32_t type, RValue* out);
    virtual void Poke(int32_t offset, int32_t type, const RValue* value);
    // Whole-buffer operations.
    virtual int32_t Save(const char* fileName, int32_t offset, int32_t length);
    virtual int32_t Load(const char* fileName, int32_t srcOffset, int32_t length, int32_t destOffset);
    virtual void Base64Encode(RValue* out, int32_t offset, int32_t length);
    virtual int32_t Base64Decode(const char* text, int32_t destOffset, int32_t length);
    virtual void MD5(RValue* out, int32_t offset, int32_t length);
    virtual void SHA1(RValue* out, int32_t offset, int32_t length);
    virtual void CRC32(RValue* out, int32_t offset, int32_t length);
    virtual void Resize(int32_t newSize);
    virtual void Copy(int32_t srcOffset, int32_t length, IBuffer* dest, int32_t destOffset);
    virtual int32_t Fill(int32_t offset, int32_t length, int32_t type, const RValue* value, int32_t stride,
                         bool zeroGaps);
    virtual void GetSurface(int32_t surface);
    virtual void SetSurface(int32_t surface, int32_t offset);
    virtual uint8_t* Compress(int32_t offset, int32_t length, int32_t* outLength);
    virtual uint8_t* Decompress(int32_t* outLength);

    // The same typed operations on values already converted to bytes.
    int32_t WriteBytes(int32_t type, const BufferBytes& value);
    int32_t ReadScalar(int32_t type, BufferScalar* out);
    bool PeekScalar(int32_t offset, int32_t type, BufferScalar* out);
    void PokeBytes(int32_t offset, int32_t type, const BufferBytes& value);
    int32_t FillBytes(int32_t offset, int32_t length, const BufferBytes& value, int32_t stride, bool zeroGaps);

    int WriteString(const char* text);
    char* ReadString();  // owned copy (MemoryManager) or null
    int32_t WriteData(const void* bytes, int32_t elementSize, int32_t count);
    int32_t ReadData(void* destination, int32_t elementSize, int32_t count);

    // Makes the buffer hold exactly `size` bytes when it holds fewer (new bytes
    // zero; the position and used size as after `Resize`). The block grows
    // ahead of the size, at least doubling, so that a run of small appends
    // copies what the buffer holds a bounded number of times; false when it
    // cannot grow.
    bool Extend(int64_t size);

    // Text forms of the digests; false when nothing is produced.
    bool MD5Text(int32_t offset, int32_t length, char out[33]);
    void SHA1Text(int32_t offset, int32_t length, char out[41]);
    uint32_t CRC32Value(int32_t offset, int32_t length);
    char* Base64Text(int32_t offset, int32_t length);  // owned, MemoryManager

    static int32_t SizeOf(int32_t type);
    static int32_t RoundAlignment(int32_t requested);

    uint8_t* m_pRawMemory = nullptr;
    // Bytes of the raw block: the size plus the alignment, or more when raw
    // runs have grown the buffer ahead of its size (`Extend`).
    int32_t m_Capacity = 0;
    uint8_t* m_pData = nullptr;
    int32_t m_Size = 0;
    int32_t m_Alignment = 1;
    int32_t m_Kind = BUFFER_GROW;
    int32_t m_Position = 0;
    int32_t m_UsedSize = 0;
    int32_t m_WrapOffset = 0;
    bool m_OwnsMemory = true;
    int32_t m_Users = 0;
    // Unique for the life of the process: tells a buffer from a later one
    // that took the same table slot (or the same address).
    uint64_t m_Serial = 0;
    RValue m_Scratch = RValue_MakeReal(0.0);  // a value on its way to or from a typed write

protected:
    void ReleaseMemory();

    // Bytes at the data pointer that the block holds.
    int32_t Room() const { return m_pData ? std::max(m_Capacity - m_Alignment, 0) : 0; }
    // Moves the bytes to a new block of `room` bytes (plus the alignment) and
    // zeroes the new bytes before `zeroTo`; those after it are left as they
    // come (growth in place clears them). The size is kept, cut to `room`.
    bool Reallocate(int32_t room, int32_t zeroTo);
    void AfterSizeChange();

private:
    bool AlignForAccess(bool writing);
    void RaiseUsed(int64_t end);
    void StoreWrapped(int32_t at, const uint8_t* bytes, int32_t count, bool movePosition);
    void LoadWrapped(int32_t at, uint8_t* bytes, int32_t count, bool movePosition);
    bool GrowFor(int64_t needed);
    template <typename Fn>
    void ForEachRange(int32_t offset, int32_t length, Fn&& fn);
};

// Copies bytes into a buffer with the range rules shared by load, base64
// decode, copy and the network and vertex code. Returns the destination
// position after the copy, or -1.
int32_t IBuffer_CopyMemory(IBuffer* dest, const void* src, int32_t srcSize, int32_t srcOffset, int32_t length,
                           int32_t destOffset, bool mayGrow, bool destWraps, bool srcWraps);
int32_t Buffer_CopyMemoryToMemory(void* dest, int32_t destSize, const void* src, int32_t srcSize, int32_t srcOffset,
                                  int32_t length, int32_t destOffset, bool destWraps, bool srcWraps);

// The bytes that resizes of any buffer have carried over from the old memory
// to the new, and the number of new blocks they took, since the process
// started: the cost of growing buffers.
uint64_t Buffer_ResizeCopiedBytes();
uint64_t Buffer_Reallocations();

// Half-precision conversions on raw bits.
uint32_t Buffer_HalfToFloat(uint16_t half);
uint16_t Buffer_FloatToHalf(uint32_t floatBits);

// Bytes of one scalar type from a native number, as the typed writes store
// them (the argument readers' rules for a plain number).
BufferBytes Buffer_BytesFromNumber(int32_t type, double value);
BufferBytes Buffer_BytesFromText(int32_t type, const char* text);
// Bytes of a scalar type from values already converted: `integer` for the
// integer and boolean types (its low bytes), `real` for the float types.
BufferBytes Buffer_Pack(int32_t type, int64_t integer, double real);

// Largest output that decompression produces.
constexpr int32_t kBufferDecompressLimit = 512 * 1024 * 1024;
