// The buffer table: the index that scripts hold (inside a buffer reference)
// names a buffer object. Slots are reused lowest first; the table doubles
// from 32 when full. Lookups are safe while another thread grows the table:
// replaced arrays stay alive until the table is reset.
#pragma once

#include <cstdint>

#include "core/mutex.h"
#include "data/buffer.h"

// Kinds 0 (fixed), 1 (grow), 2 (wrap) and 4 (vbuffer).
class Buffer_Standard : public IBuffer {
public:
    using IBuffer::IBuffer;
    ~Buffer_Standard() override;
};

// Kind 3: byte-only typed operations without alignment, wrapping or growth.
class Buffer_Fast : public IBuffer {
public:
    using IBuffer::IBuffer;
    ~Buffer_Fast() override;
    int Write(int32_t type, const RValue* value) override;
    int Read(int32_t type, RValue* out) override;
    void Peek(int32_t offset, int32_t type, RValue* out) override;
    void Poke(int32_t offset, int32_t type, const RValue* value) override;
};

// A new buffer object of the class for its kind, outside the table.
IBuffer* Buffer_NewStandard(int32_t size, int32_t kind, int32_t alignment);

IBuffer* Buffer_Get(int32_t index);
int32_t Buffer_TableLength();
// Index of a new buffer; raises "Unknown buffer type, ..." for a bad kind (-1).
int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment);
int32_t Buffer_CreateFromMemory(void* memory, int32_t size, bool owns, int32_t kind, int32_t alignment);
// Puts an existing buffer object into the first free slot; gives its index.
int32_t Buffer_Adopt(IBuffer* buffer);
void Buffer_Free(int32_t index);
void Buffer_FreeAll();
int32_t Buffer_DebugCount(int32_t* lastUsed, int32_t* tableLength);
int32_t Buffer_WriteBytesByIndex(int32_t index, const uint8_t* bytes, int32_t length);
int32_t Buffer_WriteValueByIndex(int32_t index, int32_t type, const RValue* value);

// "Buffer_Alloc": slot reservation, growth and deletion.
Mutex& Buffer_AllocMutex();
// "g_pBufferMutex": held by the frame loop around each frame's work.
extern Mutex* g_pBufferMutex;
