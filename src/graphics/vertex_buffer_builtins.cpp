// The vertex-buffer built-ins other than the writers (vertex_builder.cpp):
// creation and deletion, begin and end, counts, and filling from byte
// buffers and from other vertex buffers. Byte sizes and offsets are computed
// in 64 bits; a size past 2 GiB is refused with the allocator's message.
#include <algorithm>
#include <cstring>

#include "data/buffer.h"
#include "data/buffer_table.h"
#include "graphics/vertex_batch.h"
#include "graphics/vertex_buffers.h"
#include "graphics/vertex_builder.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"

namespace {

// Goes through the writers' own reader, so both groups of built-ins turn a buffer reference
// argument into a table index the same way.
int32_t BufferIndex(const RValue* args, int32_t position) { return VertexBuilder_BufferIndex(args, position); }

const VertexFormat* FormatArg(const RValue* args, int32_t position) {
    return VertexFormat_Get(static_cast<int32_t>(Arg_ReadRef(args, position, REFID_VERTEX_FORMAT, 0)));
}

IBuffer* ByteBufferArg(const RValue* args, int32_t position) {
    return Buffer_Get(static_cast<int32_t>(Arg_ReadRef(args, position, REFID_BUFFER, 0)));
}

// The format of a buffer's finished data when it has elements; else null.
const VertexFormat* FinishedFormat(const VertexBuffer* vb) {
    // A format id of -1 means no finished data and is not looked up. The stride test lets callers
    // divide by the stride without a check of their own.
    const VertexFormat* f = vb->format >= 0 ? VertexFormat_Get(vb->format) : nullptr;
    return f && f->stride > 0 ? f : nullptr;
}

// Leaves the result alone for a negative index, so the -1 that the built-in stored at its start
// stands when creation was refused.
void MakeRef(RValue* result, int32_t index) {
    if (index >= 0) *result = RValue_MakeRef(REFID_VERTEX_BUFFER, index);
}

// A new vertex buffer holding `bytes` bytes copied from `source` (`wraps`:
// positions go round its end), finished with format `f`; -1 when refused.
int32_t CreateHolding(const IBuffer* source, int32_t offset, int64_t bytes, bool wraps, const VertexFormat* f) {
    // Small sources still get a 256-byte block, while the capacity set below is the exact byte
    // count: 36 bytes of source give a 256-byte block with a capacity of 36. The record keeps to
    // its rule that the block holds at least its capacity.
    const int32_t index = VertexBuffer_Create(std::max<int64_t>(bytes, kVertexBufferMinimumSize));
    VertexBuffer* vb = VertexBuffer_Get(index);
    if (!vb) return -1;
    if (bytes > 0)
        Buffer_CopyMemoryToMemory(vb->data, static_cast<int32_t>(bytes), source->m_pData, source->m_Size, offset,
                                  static_cast<int32_t>(bytes), 0, false, wraps);
    vb->capacity = static_cast<uint32_t>(bytes);
    vb->writePosition = static_cast<uint32_t>(bytes);
    // The new record has no writing format, so setting the finished format here makes it ready for
    // vertex_submit without vertex_begin or vertex_end.
    vb->format = f->id;
    vb->elementsPerVertex = static_cast<uint32_t>(f->elements.size());
    // Division rounds down: 40 bytes at a stride of 12 count as 3 vertices, and the 4 bytes left
    // over stay inside the write position. An empty format would divide by zero, hence the test.
    vb->vertexCount = f->stride > 0 ? static_cast<int32_t>(bytes / f->stride) : 0;
    return index;
}

// The state after an update built-in wrote up to byte `end` with format `f`.
void FinishUpdate(VertexBuffer* vb, int64_t end, const VertexFormat* f) {
    // Expects that room up to end was reserved and that the stride is above zero. The maximum
    // keeps data beyond the updated range: with 120 bytes in use, an update ending at byte 60
    // leaves the write position at 120.
    vb->writePosition = std::max(vb->writePosition, static_cast<uint32_t>(end));
    vb->vertexCount = std::max<int32_t>(vb->vertexCount, static_cast<int32_t>(end / f->stride));
    // Closes any building in progress, so a later writer call needs a new vertex_begin before it
    // may add elements.
    vb->writtenMask = 0;
    vb->writingFormat = -1;
    vb->writingStride = 0;
    vb->format = f->id;
    vb->elementsPerVertex = static_cast<uint32_t>(f->elements.size());
}

// Whether byte `at` falls, within its vertex, where a component of some
// element of the format starts.
bool OnComponentBoundary(const VertexFormat* f, int64_t at) {
    // The stride must be above zero. The remainder makes the test the same for every vertex, and
    // an offset that is a whole number of strides becomes 0, the start of a vertex. An element of
    // three words at offset 12 accepts 12, 16 and 20, but not 14.
    const int64_t within = at % f->stride;
    for (const VertexElement& e : f->elements)
        for (int32_t k = 0; k < VertexFormat_TypeWords(e.type); ++k)
            if (e.offset + 4 * k == within) return true;
    return false;
}

WF_BUILTIN(F_VertexCreateBuffer) {
    *result = RValue_MakeReal(-1);
    if (argc != 0) {
        VM_Error("vertex_create_buffer: Illegal argument count");
        return;
    }
    MakeRef(result, VertexBuffer_Create(kVertexBufferDefaultSize));
}

WF_BUILTIN(F_VertexCreateBufferExt) {
    *result = RValue_MakeReal(-1);
    // Read as unsigned and compared in 64 bits, so a request of 3000000000 reaches
    // VertexBuffer_Create intact and is refused there instead of wrapping to a negative size. A
    // request of 10 is raised to 256.
    const uint32_t size = Arg_ReadUInt32(args, 0);
    MakeRef(result, VertexBuffer_Create(std::max<int64_t>(size, kVertexBufferMinimumSize)));
}

WF_BUILTIN(F_VertexDeleteBuffer) {
    *result = RValue_MakeReal(-1);
    // VertexBuffer_Delete ignores an index with no live buffer. The freed slot may go to the next
    // buffer created, so a script's old reference can then name a different buffer.
    VertexBuffer_Delete(BufferIndex(args, 0));
}

WF_BUILTIN(F_VertexBegin) {
    *result = RValue_MakeReal(-1);
    VertexBuffer* vb = VertexBuffer_Get(BufferIndex(args, 0));
    // A frozen buffer is refused because its bytes may already have moved to the GPU object,
    // leaving no block to write into.
    if (!vb || vb->frozen) {
        VM_Error("Illegal vertex buffer specified");
        return;
    }
    const VertexFormat* f = FormatArg(args, 1);
    if (!f) {
        VM_Error("Illegal vertex format specified");
        return;
    }
    // Only the writing fields change here. The finished format of earlier data stays until
    // vertex_end replaces it, and the checked submit refuses the buffer while a writing format is
    // set.
    vb->writingFormat = f->id;
    vb->writingStride = f->stride;
    // Rewinds without releasing memory: the block keeps the capacity it has grown to, so refilling
    // a buffer with the same amount of data needs no new allocation.
    vb->writePosition = 0;
    vb->elementsWritten = 0;
    vb->writtenMask = 0;
    vb->vertexCount = 0;
    vb->elementsPerVertex = static_cast<uint32_t>(f->elements.size());
}

WF_BUILTIN(F_VertexEnd) {
    *result = RValue_MakeReal(-1);
    VertexBuffer* vb = VertexBuffer_Get(BufferIndex(args, 0));
    if (!vb || vb->frozen) {
        VM_Error("Illegal vertex buffer specified.");
        return;
    }
    // The validating writers set a bit for each element and clear the mask when the vertex is
    // complete, so a non-zero mask means a vertex that has some of its elements but not all.
    if (vb->writtenMask != 0) {
        VM_Error("Must finish writing vertex before end.");
        return;
    }
    // Ending a buffer that is not being written keeps its finished format.
    if (vb->writingFormat != -1) vb->format = vb->writingFormat;
    // The write position and vertex count are left as they are, since submission and freezing take
    // their sizes from them.
    vb->writingFormat = -1;
    vb->writingStride = 0;
}

// Can be asked at any stage: during building it gives the vertices completed so far, and a frozen
// buffer still answers because the count lives in the record, not in the data block.
WF_BUILTIN(F_VertexGetNumber) {
    *result = RValue_MakeReal(-1);
    if (argc != 1) {
        VM_Error("vertex_get_number: Illegal argument count");
        return;
    }
    const VertexBuffer* vb = VertexBuffer_Get(BufferIndex(args, 0));
    if (!vb) {
        VM_Error("vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    *result = RValue_MakeReal(vb->vertexCount);
}

// Reports the capacity, not the bytes in use. A default buffer gives 32768 before anything is
// written, and a frozen one still gives its old number although its block may be gone.
WF_BUILTIN(F_VertexGetBufferSize) {
    *result = RValue_MakeReal(-1);
    const VertexBuffer* vb = VertexBuffer_Get(BufferIndex(args, 0));
    if (!vb) {
        VM_Error("Vertex Buffer index is out of range");
        return;
    }
    *result = RValue_MakeReal(vb->capacity);
}

// The checks both forms of vertex_create_buffer_from_buffer make, with their
// own texts; false after the error.
bool FromBufferArgs(const char* name, int32_t argc, int32_t expected, const RValue* args, IBuffer** source,
                    const VertexFormat** f) {
    // The count is tested before any argument is read, because the readers index into args. Source
    // and format sit at positions 0 and 1 in both forms; the longer form reads its offset and
    // vertex count itself afterwards.
    if (argc != expected) {
        VM_Error("%s: Illegal argument count", name);
        return false;
    }
    *source = ByteBufferArg(args, 0);
    if (!*source) {
        VM_Error("%s: specified buffer doesn't exists", name);
        return false;
    }
    *f = FormatArg(args, 1);
    if (!*f) {
        VM_Error("%s: specified vertex format doesn't exist", name);
        return false;
    }
    return true;
}

WF_BUILTIN(F_VertexCreateBufferFromBuffer) {
    *result = RValue_MakeReal(-1);
    IBuffer* source = nullptr;
    const VertexFormat* f = nullptr;
    if (!FromBufferArgs("vertex_create_buffer_from_buffer", argc, 2, args, &source, &f)) return;
    // Takes every byte of the source from offset 0, so nothing can go round the end and wrapping
    // is off even for a wrapping source.
    const int32_t index = CreateHolding(source, 0, source->m_Size, false, f);
    if (index < 0) {
        VM_Error("vertex_create_buffer_from_buffer: could not create vertex buffer");
        return;
    }
    MakeRef(result, index);
}

WF_BUILTIN(F_VertexCreateBufferFromBufferExt) {
    static const char* kName = "vertex_create_buffer_from_buffer_ext";
    *result = RValue_MakeReal(-1);
    IBuffer* source = nullptr;
    const VertexFormat* f = nullptr;
    if (!FromBufferArgs(kName, argc, 4, args, &source, &f)) return;
    const int32_t offset = Arg_ReadInt32(args, 2);
    int32_t count = Arg_ReadInt32(args, 3);
    // In a wrapping source, positions go round the end, so neither the offset nor the length is
    // limited by its size.
    const bool wraps = source->m_Kind == BUFFER_WRAP;
    const int64_t size = source->m_Size;
    int64_t bytes = size;
    // Offset 0 with a negative count skips this block and takes the whole source as it is,
    // trailing bytes included. Otherwise whole vertices are read: with size 100, stride 12, offset
    // 10 and count -1, (100 - 10) / 12 gives 7 vertices, or 84 bytes. A wrapping source of that
    // size gives 100 / 12 = 8, whatever the offset.
    if (offset != 0 || count >= 0) {
        // A negative count reads every whole vertex from the offset on.
        if (count < 0 && f->stride > 0) count = static_cast<int32_t>((wraps ? size : size - offset) / f->stride);
        bytes = int64_t(f->stride) * std::max(count, 0);
        // The sum is made in 64 bits, so a large count cannot overflow and slip past the
        // comparison.
        if (!wraps && (offset < 0 || offset + bytes > size)) {
            VM_Error("%s: trying to read outside of the buffer", kName);
            return;
        }
        // An empty wrapping source has no bytes to go round, so any read from it is refused.
        if (wraps && bytes > 0 && size <= 0) {
            VM_Error("%s: trying to read outside of the buffer", kName);
            return;
        }
    }
    const int32_t index = CreateHolding(source, offset, bytes, wraps, f);
    if (index < 0) {
        VM_Error("%s: could not create vertex buffer", kName);
        return;
    }
    // CreateHolding derives the count from the bytes, which gives 0 for a format with a stride of
    // 0. Here the requested count is kept instead; for other formats both ways agree.
    if (offset != 0 || count >= 0) VertexBuffer_Get(index)->vertexCount = std::max(count, 0);
    MakeRef(result, index);
}

WF_BUILTIN(F_VertexUpdateBufferFromBuffer) {
    static const char* kName = "vertex_update_buffer_from_buffer";
    if (argc < 3 || argc > 5) {
        VM_Error("%s: Illegal argument count", kName);
        return;
    }
    VertexBuffer* vb = VertexBuffer_Get(BufferIndex(args, 0));
    if (!vb) {
        VM_Error("%s: Vertex Buffer index is out of range", kName);
        return;
    }
    const int32_t dest = Arg_ReadInt32(args, 1);
    if (dest < 0) {
        VM_Error("%s: destination offset must be a positive number", kName);
        return;
    }
    const IBuffer* source = ByteBufferArg(args, 2);
    if (!source) {
        VM_Error("%s: specified buffer doesn't exists", kName);
        return;
    }
    // Optional arguments are read only when argc says they are present. A missing source offset
    // means 0, and a missing size becomes -1, which stands for everything from the offset on.
    const int32_t from = argc > 3 ? Arg_ReadInt32(args, 3) : 0;
    if (from < 0) {
        VM_Error("%s: source offset must be a positive number", kName);
        return;
    }
    // Must come before VertexBuffer_Reserve, which would give a frozen buffer without data a fresh
    // block that its GPU object knows nothing about.
    if (vb->frozen) {
        VM_Error("%s: cannot update a frozen vertex buffer", kName);
        return;
    }
    const VertexFormat* f = FinishedFormat(vb);
    if (!f) {
        VM_Error("%s: unknown vertex buffer format", kName);
        return;
    }
    const int32_t requested = argc > 4 ? Arg_ReadInt32(args, 4) : -1;
    // The size is cut to what the source holds after the offset. With 100 bytes and an offset of
    // 40, both -1 and 500 give 60. An offset of 120 gives -20, and the call then returns quietly,
    // before the alignment checks can raise anything.
    const int64_t bytes = std::min<int64_t>(requested < 0 ? source->m_Size : requested, int64_t(source->m_Size) - from);
    if (bytes <= 0 || !source->m_pData) return;
    const int64_t end = int64_t(dest) + bytes;
    // Both ends must lie where a component starts, so an update may replace part of a vertex but
    // never half a component. At a stride of 12, writing 4 bytes at 8 ends at 12, which counts as
    // the start of the next vertex.
    if (!OnComponentBoundary(f, dest)) {
        VM_Error("%s: destination offset must be aligned to a vertex element", kName);
        return;
    }
    if (!OnComponentBoundary(f, end)) {
        VM_Error("%s: destination size must be aligned to a vertex element", kName);
        return;
    }
    // Growing may move the block, so the data pointer is read only after this call. New bytes are
    // zeroed, which leaves zeros in any gap between the old capacity and the destination.
    if (!VertexBuffer_Reserve(vb, end)) return;
    std::memcpy(vb->data + dest, source->m_pData + from, static_cast<size_t>(bytes));
    FinishUpdate(vb, end, f);
}

WF_BUILTIN(F_VertexUpdateBufferFromVertex) {
    static const char* kName = "vertex_update_buffer_from_vertex";
    if (argc < 3 || argc > 5) {
        VM_Error("%s: Illegal argument count", kName);
        return;
    }
    VertexBuffer* dest = VertexBuffer_Get(BufferIndex(args, 0));
    if (!dest) {
        VM_Error("%s: destination vertex buffer index is out of range", kName);
        return;
    }
    const int32_t destVertex = Arg_ReadInt32(args, 1);
    if (destVertex < 0) {
        VM_Error("%s: destination vertex must be a positive number", kName);
        return;
    }
    const VertexBuffer* source = VertexBuffer_Get(BufferIndex(args, 2));
    if (!source) {
        VM_Error("%s: source vertex buffer index is out of range", kName);
        return;
    }
    // The copy below uses memcpy, which does not allow overlapping ranges, and two ranges in one
    // buffer could overlap.
    if (source == dest) {
        VM_Error("%s: source and destination cannot be the same vertex buffer", kName);
        return;
    }
    if (dest->frozen) {
        VM_Error("%s: destination vertex buffer cannot be frozen", kName);
        return;
    }
    // Once frozen, the source may have handed its bytes to a GPU object, so there may be nothing
    // in memory to copy.
    if (source->frozen) {
        VM_Error("%s: source vertex buffer cannot be frozen", kName);
        return;
    }
    const VertexFormat* f = FinishedFormat(source);
    if (!f) {
        VM_Error("%s: unknown source vertex buffer format", kName);
        return;
    }
    // A destination without a finished format takes on the source's, recorded by FinishUpdate. One
    // that has a format must match, or the vertices already in it would be read with the wrong
    // layout.
    if (dest->format != -1 && !VertexFormat_Equals(VertexFormat_Get(dest->format), f)) {
        VM_Error("%s: source and destination vertex buffers must use the same vertex format", kName);
        return;
    }
    const int32_t sourceVertex = argc > 3 ? Arg_ReadInt32(args, 3) : 0;
    if (sourceVertex < 0) {
        VM_Error("%s: source vertex must be a positive number", kName);
        return;
    }
    const int32_t count = argc > 4 ? Arg_ReadInt32(args, 4) : -1;
    // The vertices held are limited by the bytes in use as well as by the count. With a count of
    // 10, 100 bytes in use and a stride of 12, 8 are held; from source vertex 3 that leaves 5, or
    // 60 bytes. Starting at vertex 9 gives a negative size, and nothing is copied.
    const int64_t held = std::min<int64_t>(source->vertexCount, source->writePosition / uint32_t(f->stride));
    const int64_t available = (held - sourceVertex) * f->stride;
    const int64_t bytes = count < 0 ? available : std::min(int64_t(count) * f->stride, available);
    if (bytes <= 0) return;
    // Positions here are whole vertices, so both ends fall on vertex starts and need no component
    // check.
    const int64_t start = int64_t(destVertex) * f->stride, end = start + bytes;
    if (!VertexBuffer_Reserve(dest, end)) return;
    std::memcpy(dest->data + start, source->data + int64_t(sourceVertex) * f->stride, static_cast<size_t>(bytes));
    FinishUpdate(dest, end, f);
}

struct Row {
    const char* name;
    BuiltinFn function;  // null: a writer row of vertex_builder.h
    int32_t argCount;
};
// Rows are registered from top to bottom, and the null row marks where the writers are spliced in.
// The two update rows carry -1 and test for three to five arguments themselves.
constexpr Row kRows[] = {
    {"vertex_create_buffer", F_VertexCreateBuffer, 0},
    {"vertex_create_buffer_ext", F_VertexCreateBufferExt, 1},
    {"vertex_delete_buffer", F_VertexDeleteBuffer, 1},
    {"vertex_begin", F_VertexBegin, 2},
    {"vertex_end", F_VertexEnd, 1},
    {nullptr, nullptr, 0},  // the writers, submit and freeze
    {"vertex_get_number", F_VertexGetNumber, 1},
    {"vertex_get_buffer_size", F_VertexGetBufferSize, 1},
    {"vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2},
    {"vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4},
    {"vertex_update_buffer_from_buffer", F_VertexUpdateBufferFromBuffer, -1},
    {"vertex_update_buffer_from_vertex", F_VertexUpdateBufferFromVertex, -1},
};
}  // namespace

void VertexBuffer_RegisterBuiltins() {
    for (const Row& row : kRows) {
        if (row.name) {
            Function_Register(row.name, row.function, row.argCount);
            continue;
        }
        int32_t count = 0;
        const VertexWriterRow* writers = VertexBuilder_Rows(&count);
        // The validating functions go in first; VertexBuffer_RegisterFastBuiltins can later swap
        // the functions behind the same names.
        for (int32_t i = 0; i < count; ++i) Function_Register(writers[i].name, writers[i].validating, writers[i].argCount);
    }
}

// Works by name on the entries that VertexBuffer_RegisterBuiltins made, so that call comes first.
// Passing true after false puts the checking functions back.
void VertexBuffer_RegisterFastBuiltins(bool validating) {
    int32_t count = 0;
    const VertexWriterRow* writers = VertexBuilder_Rows(&count);
    for (int32_t i = 0; i < count; ++i)
        Function_Replace(writers[i].name, validating ? writers[i].validating : writers[i].fast);
}
