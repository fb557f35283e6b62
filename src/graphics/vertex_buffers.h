// Script vertex buffers: the table, the record, growth, submission through
// the batcher or a frozen GPU buffer object, and freezing. The built-ins that
// fill and draw them are in vertex_buffer_builtins.cpp (validating and fast
// writers in vertex_builder.cpp); vertex formats, the batcher and the GPU
// objects themselves are the batcher's (vertex_batch.h).
//
// A buffer is empty after creation, writable between vertex_begin and
// vertex_end (writingFormat set), drawable once a finished format is set, and
// read-only once frozen: its bytes then live in a GPU buffer object and its
// data block is gone (kept only while no GPU object could be made, so that
// the next submit freezes it again).
//
// Invariants every writer keeps: while a buffer has its data block, the
// block holds at least `capacity` bytes (a frozen buffer keeps the number),
// `writePosition` <= `capacity`, and byte sizes stay below 2 GiB
// (growth past that is refused with the allocator's message). Submission
// never reads past `writePosition` (or the GPU object's size), whatever the
// vertex count says, so fast writers used out of order stay memory-safe.
//
// The byte-buffer built-ins reach the table through g_BufferVertexAccess
// (data/buffer_builtins.h), filled by VertexBuffer_Install. Main thread only.
#pragma once

#include <cstdint>

struct VertexBufferGL;

struct VertexBuffer {
    uint8_t* data = nullptr;      // the bytes (null once frozen with a GPU object)
    uint32_t capacity = 0;        // bytes the block holds
    uint32_t writePosition = 0;   // start of the vertex being written; bytes in use
    uint32_t elementsWritten = 0; // of the current vertex (fast writers)
    uint32_t elementsPerVertex = 0;
    int32_t writtenMask = 0;      // element bits of the current vertex (validating writers)
    int32_t vertexCount = 0;      // complete vertices
    bool frozen = false;
    int32_t writingFormat = -1;   // the format between vertex_begin and vertex_end, else -1
    int32_t writingStride = 0;    // its bytes per vertex
    int32_t format = -1;          // the format of the finished data, -1 none
    VertexBufferGL* gpu = nullptr;
};

constexpr uint32_t kVertexBufferDefaultSize = 32768;
constexpr uint32_t kVertexBufferMinimumSize = 256;
// Largest byte size a vertex buffer may reach.
constexpr int64_t kVertexBufferMaxBytes = 0x7FFFFFFF;

// A zeroed record with a block of `bytes` bytes in the first free slot (the
// table doubles from 32 when full); -1 after the allocator's error when the
// size is refused.
int32_t VertexBuffer_Create(int64_t bytes);
// The live buffer at the index, or null.
VertexBuffer* VertexBuffer_Get(int32_t index);
int32_t VertexBuffer_TableLength();
void VertexBuffer_Delete(int32_t index);
// Makes the block hold at least `bytes` (to exactly that many when it grows);
// false after the allocator's error when the size is past 2 GiB.
bool VertexBuffer_Reserve(VertexBuffer* buffer, int64_t bytes);
// Growth of the writers: when fewer than `needed` bytes are left after the
// write position, the block grows to capacity + capacity / 2 + `needed`.
bool VertexBuffer_MakeRoom(VertexBuffer* buffer, int64_t needed);

// Draws `count` vertices from vertex `offset` (count < 0: to the end) with a
// primitive kind and a script texture value (a checked handle, a loaded slot
// or -1); raises "Vertex Submit being passed an invalid buffer index" for a
// missing buffer, and the texture and format errors of vertex_submit. Small
// draws are copied into the shared batch; larger point, line and triangle
// lists are split into pieces the batch takes.
void VertexBuffer_Submit(int32_t index, int32_t primitive, int64_t texture, int32_t offset, int32_t count);
// Moves the finished bytes into a GPU buffer object: 0 on success, -1 on failure.
int32_t VertexBuffer_Freeze(int32_t index);

// Runner end: every buffer's GPU object is deleted (a frozen buffer without
// its data then draws nothing). Teardown: every record goes.
void VertexBuffer_FreeGPUBuffers();
void VertexBuffer_FreeAll();

// Fills g_BufferVertexAccess and the reference check of "vertex buffer" refs.
void VertexBuffer_Install();

// Registers the vertex-buffer built-ins in their order (the "Buffers.." group,
// after the byte buffers), with the validating writers.
void VertexBuffer_RegisterBuiltins();
// Release mode: puts the validating (true) or the fast functions behind the
// names of the 15 writer, submit and freeze built-ins (vertex_builder.h).
void VertexBuffer_RegisterFastBuiltins(bool validating);
