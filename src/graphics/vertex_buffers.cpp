/*
 * Owns a table of vertex buffer records addressed by index, and takes their bytes from a growable
 * memory block to drawing. Writers fetch a record, make room with VertexBuffer_MakeRoom or
 * VertexBuffer_Reserve and then copy into its data; both calls may move the block, so a pointer
 * into it must be fetched again afterwards. Submission copies the bytes into the shared batch or,
 * for a frozen buffer, draws from its GPU object. Deleting a buffer empties its slot without
 * shifting the others, and a later creation may reuse that index.
 */
#include "graphics/vertex_buffers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/buffer_builtins.h"
#include "data/builtin_support.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"

namespace {
constexpr size_t kFirstTableSize = 32;

// Owns the records; a null entry is a free slot. An index is a position in this vector, so entries
// must never be moved or erased one by one.
std::vector<VertexBuffer*> s_buffers;

void RefuseSize(int64_t bytes) {
    VM_Error("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(bytes));
}

// Bytes per vertex of a format id; 0 when it names no format with elements.
int32_t StrideOf(int32_t format) {
    const VertexFormat* f = format >= 0 ? VertexFormat_Get(format) : nullptr;
    return f ? f->stride : 0;
}

void FreeRecord(VertexBuffer* vb) {
    if (!vb) return;
    MEM_FREE(vb->data);
    if (vb->gpu) {
        VertexBuffer_FreeGL(vb->gpu);
        delete vb->gpu;
    }
    delete vb;
}

// The vertices a submission draws: count < 0 takes all from the offset.
int64_t VerticesToDraw(int64_t held, int32_t offset, int32_t count) {
    // Zero or negative when the offset is at or past the end, which callers test for. With 10 held
    // and an offset of 4, a count of -1 or 20 gives 6; an offset of 12 gives -2.
    const int64_t left = held - offset;
    return count < 0 ? left : std::min<int64_t>(count, left);
}

// Copies vertices into the shared batch, in pieces the batch takes when
// there are too many for one reservation.
void SubmitToBatch(const VertexBuffer* vb, int32_t primitive, TextureObject* texture, int32_t stride, int64_t first,
                   int64_t vertices) {
    const uint8_t* from = vb->data + first * stride;
    const int64_t maxBytes = GR_Batch_GetMaxBytes(), maxVertices = GR_Batch_GetMaxVertices();
    // Both comparisons are strict, so a draw that exactly meets a limit takes the splitting path
    // below.
    if (vertices * stride < maxBytes && vertices < maxVertices) {
        void* to = GR_Batch_AllocVertices(primitive, texture, vb->format, static_cast<int32_t>(vertices));
        if (to) std::memcpy(to, from, static_cast<size_t>(vertices * stride));
        return;
    }
    // Only lists split on primitive boundaries: pieces hold whole points,
    // lines or triangles.
    const int64_t unit = primitive == kPrimPoints ? 1 : primitive == kPrimLines ? 2 : primitive == kPrimTriangles ? 3 : 0;
    // With a limit of 1000 bytes and 100 vertices, a stride of 12 allows 83 vertices, and
    // triangles round that down to 81 so that none straddles two pieces. Strips and fans share
    // vertices between neighbouring primitives, so their unit of 0 leads to the message instead.
    const int64_t most = std::min(maxBytes / stride, maxVertices);
    const int64_t piece = unit > 0 ? most - most % unit : 0;
    if (piece < 1) {
        g_DebugConsole->Output("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    while (vertices > 0) {
        const int64_t n = std::min(piece, vertices);
        void* to = GR_Batch_AllocVertices(primitive, texture, vb->format, static_cast<int32_t>(n));
        // Stops when the batch gives no room; pieces copied before this stay in the batch.
        if (!to) return;
        std::memcpy(to, from, static_cast<size_t>(n * stride));
        from += n * stride;
        vertices -= n;
    }
}

bool DescribeForBuffers(int32_t index, BufferVertexData* out) {
    const VertexBuffer* vb = VertexBuffer_Get(index);
    if (!vb) return false;
    const int32_t stride = StrideOf(vb->format);
    // Hands out the live pointer, not a copy. It may be null for a frozen buffer, and it goes
    // stale once the buffer grows, freezes or is deleted.
    out->data = vb->data;
    out->frozen = vb->frozen;
    out->format = vb->format;
    out->bytesPerVertex = stride;
    // Never more vertices than the bytes in use hold.
    out->vertexCount = stride > 0 ? std::min<int32_t>(vb->vertexCount, int32_t(vb->writePosition / uint32_t(stride)))
                                  : vb->vertexCount;
    return true;
}
}  // namespace

int32_t VertexBuffer_Create(int64_t bytes) {
    if (bytes < 0 || bytes > kVertexBufferMaxBytes) {
        RefuseSize(bytes);
        return -1;
    }
    auto* vb = new VertexBuffer();
    // Asks for at least one byte even for an empty buffer, because a null data pointer is read
    // elsewhere as a buffer without a block.
    vb->data = static_cast<uint8_t*>(MEM_ALLOC(static_cast<uint64_t>(std::max<int64_t>(bytes, 1))));
    vb->capacity = static_cast<uint32_t>(bytes);
    auto slot = std::find(s_buffers.begin(), s_buffers.end(), nullptr);
    if (slot == s_buffers.end()) {
        const size_t old = s_buffers.size();
        // The table goes 32, 64, 128 and so on, with new slots null. The first new slot is at the
        // old length, and the iterator is made again because resizing invalidates it.
        s_buffers.resize(old == 0 ? kFirstTableSize : old * 2, nullptr);
        slot = s_buffers.begin() + static_cast<std::ptrdiff_t>(old);
    }
    *slot = vb;
    return static_cast<int32_t>(slot - s_buffers.begin());
}

VertexBuffer* VertexBuffer_Get(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(s_buffers.size())) return nullptr;
    return s_buffers[static_cast<size_t>(index)];
}

int32_t VertexBuffer_TableLength() { return static_cast<int32_t>(s_buffers.size()); }

void VertexBuffer_Delete(int32_t index) {
    VertexBuffer* vb = VertexBuffer_Get(index);
    if (!vb) return;
    FreeRecord(vb);
    s_buffers[static_cast<size_t>(index)] = nullptr;
}

bool VertexBuffer_Reserve(VertexBuffer* vb, int64_t bytes) {
    // The data test matters because a frozen buffer keeps its capacity number after its block is
    // gone.
    if (bytes <= static_cast<int64_t>(vb->capacity) && vb->data) return true;
    if (bytes > kVertexBufferMaxBytes) {
        RefuseSize(bytes);
        return false;
    }
    // Without a block nothing old is kept, so the whole new block is zeroed. Growing from 256 to
    // 300 zeroes bytes 256 to 299 and leaves the earlier ones alone.
    const size_t old = vb->data ? vb->capacity : 0;
    vb->data = static_cast<uint8_t*>(MEM_REALLOC(vb->data, static_cast<uint64_t>(std::max<int64_t>(bytes, 1))));
    if (static_cast<size_t>(bytes) > old) std::memset(vb->data + old, 0, static_cast<size_t>(bytes) - old);
    vb->capacity = static_cast<uint32_t>(bytes);
    return true;
}

bool VertexBuffer_MakeRoom(VertexBuffer* vb, int64_t needed) {
    const int64_t end = int64_t(vb->writePosition) + needed;
    if (end <= static_cast<int64_t>(vb->capacity)) return true;
    const int64_t capacity = vb->capacity;
    // Growing by half again keeps a long run of small writes from reallocating each time. With
    // capacity 256, write position 250 and 20 bytes needed, the end is 270 and the block grows to
    // 256 + 128 + 20 = 404.
    return VertexBuffer_Reserve(vb, std::max(end, capacity + capacity / 2 + needed));
}

void VertexBuffer_Submit(int32_t index, int32_t primitive, int64_t texture, int32_t offset, int32_t count) {
    VertexBuffer* vb = VertexBuffer_Get(index);
    if (!vb) {
        VM_Error("Vertex Submit being passed an invalid buffer index");
        return;
    }
    // An empty range returns quietly before the texture and format are looked at, so drawing an
    // empty buffer raises neither of those errors.
    if (offset < 0 || VerticesToDraw(vb->vertexCount, offset, count) < 1) return;
    int32_t slot = -1;
    if (!GR_Texture_ResolveLoaded(texture, true, &slot)) {
        VM_Error("vertex_submit: trying to use a texture that does not exist");
        return;
    }
    // A texture that resolves to slot -1 is drawn with a null texture object.
    const TextureSlot* s = slot >= 0 ? GR_Texture_Get(slot) : nullptr;
    TextureObject* object = s ? s->texture : nullptr;
    const int32_t stride = StrideOf(vb->format);
    if (stride <= 0) {
        VM_Error("vertex_submit: vertex format invalid");
        return;
    }
    if (vb->frozen) {
        // The GPU object went (runner end, a lost context): made again from
        // the data while the buffer still has it.
        if (!VertexBuffer_HasGL(vb->gpu) && vb->data) VertexBuffer_Freeze(index);
        if (!VertexBuffer_HasGL(vb->gpu)) return;
        // The count is limited again by what the GPU object holds, since the data block may no
        // longer exist. The offset is passed on in bytes: vertex 4 at a stride of 24 becomes 96.
        const int64_t vertices = VerticesToDraw(std::min<int64_t>(vb->vertexCount, vb->gpu->size / stride), offset, count);
        if (vertices < 1) return;
        GR_Batch_DrawVertexBuffer(primitive, static_cast<int32_t>(vertices), offset * stride, vb->format, object,
                                  vb->gpu);
        return;
    }
    const int64_t held = std::min<int64_t>(vb->vertexCount, vb->writePosition / uint32_t(stride));
    const int64_t vertices = VerticesToDraw(held, offset, count);
    if (vertices < 1) return;
    SubmitToBatch(vb, primitive, object, stride, offset, vertices);
}

int32_t VertexBuffer_Freeze(int32_t index) {
    VertexBuffer* vb = VertexBuffer_Get(index);
    // A buffer whose bytes have already gone to the GPU has no data, so freezing it again fails
    // here and leaves its GPU object alone.
    if (!vb || !vb->data) return -1;
    if (!vb->gpu) vb->gpu = new VertexBufferGL();
    // Only the bytes in use are uploaded, not the spare capacity.
    const int32_t bytes = static_cast<int32_t>(vb->writePosition);
    // On failure the record goes back to unfrozen with its data intact, so it can still be drawn
    // through the batch.
    if (!VertexBuffer_CreateGL(vb->gpu, vb->format, bytes, 0)) {
        VertexBuffer_FreeGL(vb->gpu);
        delete vb->gpu;
        vb->gpu = nullptr;
        vb->frozen = false;
        return -1;
    }
    VertexBuffer_Upload(vb->gpu, vb->data, bytes);
    vb->frozen = true;
    // Without a GPU object (no device yet) the bytes stay for the next submit.
    if (VertexBuffer_HasGL(vb->gpu)) {
        MEM_FREE(vb->data);
        vb->data = nullptr;
    }
    return 0;
}

// Releases the GL side but keeps each gpu struct, which VertexBuffer_Freeze can fill again and
// FreeRecord deletes in the end.
void VertexBuffer_FreeGPUBuffers() {
    for (VertexBuffer* vb : s_buffers)
        if (vb && vb->gpu) VertexBuffer_FreeGL(vb->gpu);
}

void VertexBuffer_FreeAll() {
    for (VertexBuffer*& vb : s_buffers) {
        FreeRecord(vb);
        vb = nullptr;
    }
    s_buffers.clear();
    s_buffers.shrink_to_fit();
}

void VertexBuffer_Install() {
    g_BufferVertexAccess.get = DescribeForBuffers;
    // Checks the range of the index, not whether the slot is in use; VertexBuffer_Get returns null
    // for an emptied slot.
    Ref_SetValidator(REFID_VERTEX_BUFFER, [](int32_t index) { return index >= 0 && index < VertexBuffer_TableLength(); });
}
