// The buffer_* built-ins.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/buffer_async.h"
#include "data/buffer_builtins.h"
#include "data/buffer_table.h"
#include "data/file_access.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_string.h"

// Handlers here are the script-facing layer over IBuffer: they read script arguments out of the
// RValue array, resolve a buffer index through the table and hand the work to an IBuffer method.
// Handlers that answer a value usually put a default such as -1 or 0 in the result before
// validating, so an early return after an error leaves that default behind. Copy, vertex and
// compression handlers share helpers that check arguments in a fixed order, which decides the
// message a script sees. Buffer_InitFunctions ties the handlers to their script names. While the
// get hook below is null, the vertex built-ins report that the vertex buffer doesn't exist.
BufferVertexAccess g_BufferVertexAccess;

namespace {

int32_t ReadIndex(RValue* args, int32_t position) {
    return Arg_ReadRefBounded(args, position, REFID_BUFFER, Buffer_TableLength(), nullptr, 0, 0);
}

// Steps 2 and 3 of every buffer built-in: the buffer named by an argument, or
// the runtime error with `illegal` (formatted with the index when it has %d).
IBuffer* BufferArg(RValue* args, int32_t position, const char* illegal = "Illegal Buffer Index %d") {
    int32_t index = ReadIndex(args, position);
    IBuffer* b = Buffer_Get(index);
    // The index is passed even for messages without %d, where it goes unused. Null still reaches
    // the caller after the error, so each caller tests the pointer before using it.
    if (!b) VM_Error(illegal, index);
    return b;
}

void SetReal(RValue* result, double value) { *result = RValue_MakeReal(value); }

RValue BufferRef(int32_t index) { return RValue_MakeRef(REFID_BUFFER, index); }

// Kinds that buffer_exists and the get_type/get_alignment built-ins accept.
bool IsIndexKind(const RValue* v) {
    switch (RValue_Kind(v)) {
        case RVK_NUMBER: case RVK_STRING: case RVK_INT32: case RVK_INT64: case RVK_BOOL: case RVK_REF: return true;
        default: return false;
    }
}

// The buffer a quiet argument names, or null (no message in any case).
IBuffer* QuietBuffer(RValue* args) {
    // The kind is tested before the value is read, so an undefined or an array answers null here
    // and never reaches the index reader.
    if (!IsIndexKind(&args[0])) return nullptr;
    int32_t index = Arg_ReadRefBounded(args, 0, REFID_BUFFER, Buffer_TableLength(), nullptr, 1, 1);
    return Buffer_Get(index);
}

WF_BUILTIN(F_BUFFER_Create) {
    // The -1 stays as the answer for a bad size, a bad alignment and a negative index from
    // Buffer_Create. Only a created buffer replaces it, with a reference and not a plain number.
    SetReal(result, -1);
    int32_t size = Arg_ReadInt32(args, 0), kind = Arg_ReadInt32(args, 1), alignment = Arg_ReadInt32(args, 2);
    if (size < 0) return VM_Error("buffer_create: Illegal size %d", size);
    if (alignment < 1 || alignment > 1024) return VM_Error("buffer_create: Illegal alignment size %d", alignment);
    int32_t index = Buffer_Create(size, kind, alignment);
    if (index >= 0) *result = BufferRef(index);
}

WF_BUILTIN(F_BUFFER_Write) {
    SetReal(result, -1);
    // Only the real field is assigned, which works because SetReal has already made the result a
    // number. The value goes on as a pointer to its RValue, so Write can convert it for the
    // requested type.
    if (IBuffer* b = BufferArg(args, 0)) result->real = b->Write(Arg_ReadInt32(args, 1), &args[2]);
}

WF_BUILTIN(F_BUFFER_Read) {
    SetReal(result, 0);
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    int status = b->Read(Arg_ReadInt32(args, 1), result);
    // Both tests are needed: the negative status marks a failed read, and the number -3 singles
    // out the out-of-bounds case. A -3 that was really stored in the buffer comes without the
    // negative status and passes through unchanged.
    if (status < 0 && RValue_Kind(result) == RVK_NUMBER && result->real == -3.0) {
        VM_Error("Attempting to read from outside the buffer, returning 0");
        SetReal(result, 0);
    }
}

WF_BUILTIN(F_BUFFER_Poke) {
    if (IBuffer* b = BufferArg(args, 0)) b->Poke(Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2), &args[3]);
}

WF_BUILTIN(F_BUFFER_Peek) {
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    *result = g_undefinedRV;
    // The result is made undefined beforehand, so that is what the script gets when Peek stores
    // nothing. Peek takes an explicit offset as its first argument.
    b->Peek(Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2), result);
}

WF_BUILTIN(F_BUFFER_Seek) {
    SetReal(result, -1);
    if (IBuffer* b = BufferArg(args, 0)) result->real = b->Seek(Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2));
}

// Saves the buffer (with `ranged`, the range its arguments 2 and 3 give); a
// file that cannot be written gets its console line.
void SaveReporting(RValue* args, bool ranged, const char* builtin) {
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const char* name = Arg_ReadString(args, 1);
    const int32_t offset = ranged ? Arg_ReadInt32(args, 2) : 0;
    // Without a range, offset 0 and length -1 select everything written so far, because
    // IBuffer::Save applies the used-range rule. The bytes between the used size and the full size
    // are not saved.
    const int32_t length = ranged ? Arg_ReadInt32(args, 3) : -1;
    if (!b->Save(name, offset, length)) LoadSave_ReportWriteFailure(name, builtin);
}

WF_BUILTIN(F_BUFFER_Save_Ext) { SaveReporting(args, true, "buffer_save_ext"); }

WF_BUILTIN(F_BUFFER_Load) {
    SetReal(result, -1);
    const char* name = Arg_ReadString(args, 0);
    // The buffer starts empty and growable so that Load can extend it to the size of the file. It
    // stays out of the table until the load succeeds, so a failure only has to delete it and the
    // script keeps the -1.
    IBuffer* b = Buffer_NewStandard(0, BUFFER_GROW, 1);
    if (!b->Load(name, 0, -1, 0)) {
        delete b;
        g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
        return;
    }
    *result = BufferRef(Buffer_Adopt(b));
}

WF_BUILTIN(F_BUFFER_Load_Ext) {
    // The source range is the whole file (offset 0, length -1), and script argument 2 is the
    // destination offset. A failed load is silent here, unlike in buffer_load.
    if (IBuffer* b = BufferArg(args, 0)) b->Load(Arg_ReadString(args, 1), 0, -1, Arg_ReadInt32(args, 2));
}

WF_BUILTIN(F_BUFFER_Load_Partial) {
    // Arguments 2, 3 and 4 are the offset in the file, the length and the offset in the buffer, in
    // the order that Load takes them.
    if (IBuffer* b = BufferArg(args, 0))
        b->Load(Arg_ReadString(args, 1), Arg_ReadInt32(args, 2), Arg_ReadInt32(args, 3), Arg_ReadInt32(args, 4));
}

// Source and destination of buffer_copy and buffer_copy_stride.
bool CopyPair(int32_t source, int32_t dest, IBuffer** src, IBuffer** dst) {
    *src = Buffer_Get(source);
    if (!*src) {
        VM_Error("Illegal Source Buffer Index %d", source);
        return false;
    }
    *dst = Buffer_Get(dest);
    if (!*dst) {
        VM_Error("Illegal Destination Buffer Index %d", dest);
        return false;
    }
    // Indices are compared only after both were found, so naming the same missing buffer twice
    // reports the illegal source and not this message.
    if (source == dest) {
        VM_Error("Source and Destination buffers can't be the same");
        return false;
    }
    return true;
}

WF_BUILTIN(F_BUFFER_Copy) {
    SetReal(result, 0);
    // Both indices are read before either buffer is looked up, so a complaint from the reader
    // about the destination comes ahead of an illegal source message.
    int32_t source = ReadIndex(args, 0), dest = ReadIndex(args, 3);
    IBuffer *src, *dst;
    if (!CopyPair(source, dest, &src, &dst)) return;
    src->Copy(Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2), dst, Arg_ReadInt32(args, 4));
}

// Copies `count` rows of `size` bytes each, one byte at a time, moving both offsets by their own
// stride after each row. The order of the checks is source, size, count, destination, which
// decides the message when several arguments are bad.
WF_BUILTIN(F_BUFFER_Copy_Stride) {
    SetReal(result, 0);
    int32_t source = Arg_ReadInt32(args, 0);
    // The source is looked up before the pair check because a negative source offset is wrapped by
    // its size. CopyPair looks it up again later and adds the destination and same-buffer checks.
    IBuffer* src = Buffer_Get(source);
    if (!src) return VM_Error("Illegal Source Buffer Index %d", source);
    // The remainder keeps the sign of the offset in C++, hence the added size. With size 10,
    // offset -13 gives -3, then 7; offset 23 gives 3, then 13, then 3. An empty buffer gives 0,
    // which avoids dividing by zero.
    auto wrapInto = [](int64_t offset, int32_t size) { return size > 0 ? ((offset % size) + size) % size : 0; };
    int64_t srcOffset = Arg_ReadInt32(args, 1);
    if (srcOffset < 0) srcOffset = wrapInto(srcOffset, src->m_Size);
    int32_t size = Arg_ReadInt32(args, 2), count = Arg_ReadInt32(args, 4);
    if (size < 0) return VM_Error("Size cannot be a negative number");
    if (count < 0) return VM_Error("Count cannot be a negative number");
    int32_t dest = Arg_ReadInt32(args, 5);
    IBuffer* dst;
    if (!CopyPair(source, dest, &src, &dst)) return;
    // Zero rows or zero bytes copy nothing, but the test comes after the pair check, so illegal
    // buffers are still reported. It also comes before the destination could be grown.
    if (size == 0 || count == 0) return;
    int64_t dstOffset = Arg_ReadInt32(args, 6);
    if (dstOffset < 0) dstOffset = wrapInto(dstOffset, dst->m_Size);
    int64_t srcStride = Arg_ReadInt32(args, 3), dstStride = Arg_ReadInt32(args, 7);
    if (dst->m_Kind == BUFFER_GROW) {
        // This is the end of the last row. Offset 4, size 8, count 3 and stride 16 need 4 + 8 + 32
        // = 44 bytes. A negative stride moves later rows down, so it adds nothing. The 64-bit
        // arithmetic keeps a large count times stride from overflowing.
        int64_t need = dstOffset + size + std::max<int64_t>((int64_t(count) - 1) * dstStride, 0);
        // A need beyond the limit skips the resize, and so does one that already fits. The resize
        // may move the destination's bytes, so the loop below reads m_pData afresh and no pointer
        // is kept from before.
        if (need > dst->m_Size && need < INT32_MAX - 512) dst->Resize(int32_t(need));
    }
    // Brings a position into a buffer: wrap buffers go round, others end the copy.
    auto place = [&](int64_t at, IBuffer* b, int64_t* out) {
        if (at >= 0 && at < b->m_Size) {
            *out = at;
            return true;
        }
        // Running off a grow or fixed buffer, at either end, makes the caller return from the
        // whole copy and not just skip the row. Negative strides can bring a position below 0,
        // which a wrap buffer turns into one near its end.
        if (b->m_Kind != BUFFER_WRAP || b->m_Size <= 0) return false;
        *out = wrapInto(at, b->m_Size);
        return true;
    };
    for (int32_t row = 0; row < count; ++row) {
        for (int32_t j = 0; j < size; ++j) {
            int64_t s, d;
            // Both positions are settled before the byte moves. Bytes and rows copied before the
            // stop stay in the destination.
            if (!place(srcOffset + j, src, &s) || !place(dstOffset + j, dst, &d)) return;
            dst->m_pData[d] = src->m_pData[s];
            // The used size follows the highest byte written. With 20 used bytes, writing index 5
            // leaves 20 and writing index 30 makes it 31. It is updated inside the loop so it is
            // right even when the copy ends early.
            dst->m_UsedSize = int32_t(std::max<int64_t>(dst->m_UsedSize, std::min<int64_t>(d + 1, dst->m_Size)));
        }
        srcOffset += srcStride;
        dstOffset += dstStride;
    }
}

WF_BUILTIN(F_BUFFER_Exists) {
    *result = RValue_MakeBool(QuietBuffer(args) != nullptr);
}

WF_BUILTIN(F_BUFFER_Get_Type) {
    SetReal(result, -1);
    if (IBuffer* b = QuietBuffer(args)) result->real = b->m_Kind;
}

WF_BUILTIN(F_BUFFER_Get_Alignment) {
    SetReal(result, -1);
    if (IBuffer* b = QuietBuffer(args)) result->real = b->m_Alignment;
}

WF_BUILTIN(F_BUFFER_Fill) {
    // Fill takes its arguments in another order than the script: the offset, then the size from
    // argument 4, then the type from 2 and the value from 3.
    if (IBuffer* b = BufferArg(args, 0))
        b->Fill(Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 4), Arg_ReadInt32(args, 2), &args[3], -1, true);
}

WF_BUILTIN(F_BUFFER_Get_Size) {
    SetReal(result, -1);
    if (IBuffer* b = BufferArg(args, 0)) result->real = b->m_Size;
}

WF_BUILTIN(F_BUFFER_Tell) {
    SetReal(result, -1);
    if (IBuffer* b = BufferArg(args, 0)) result->real = b->m_Position;
}

// A buffer in use (sounds play its bytes in place) neither moves nor shrinks.
WF_BUILTIN(F_BUFFER_Resize) {
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    const int32_t size = Arg_ReadInt32(args, 1);
    // The check must come before the resize, since reallocating frees the old block while other
    // users may still hold a pointer into it.
    if (b->m_Users >= 1) return VM_Error("Cannot resize buffer, it's in use by %d others", b->m_Users);
    b->Resize(size);
}

WF_BUILTIN(F_BUFFER_MD5) {
    if (IBuffer* b = BufferArg(args, 0)) b->MD5(result, Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2));
}

WF_BUILTIN(F_BUFFER_SHA1) {
    if (IBuffer* b = BufferArg(args, 0)) b->SHA1(result, Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2));
}

WF_BUILTIN(F_BUFFER_CRC32) {
    if (IBuffer* b = BufferArg(args, 0)) b->CRC32(result, Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2));
}

WF_BUILTIN(F_BUFFER_Base64_Encode) {
    if (IBuffer* b = BufferArg(args, 0)) b->Base64Encode(result, Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2));
}

WF_BUILTIN(F_BUFFER_Base64_Decode) {
    SetReal(result, -1);
    const char* text = Arg_ReadString(args, 0);
    IBuffer* b = Buffer_NewStandard(0, BUFFER_GROW, 1);
    // Decoding fails for text that yields no bytes and when memory runs out. The buffer has not
    // been adopted at that point, so it is deleted directly and the script gets -1.
    if (!b->Base64Decode(text, 0, -1)) {
        delete b;
        return;
    }
    *result = BufferRef(Buffer_Adopt(b));
}

WF_BUILTIN(F_BUFFER_Base64_Decode_Ext) {
    // The length of -1 takes all the decoded bytes, placed from the offset in argument 2. Whether
    // they may extend the buffer depends on its kind.
    if (IBuffer* b = BufferArg(args, 0)) b->Base64Decode(Arg_ReadString(args, 1), Arg_ReadInt32(args, 2), -1);
}

WF_BUILTIN(F_BUFFER_Sizeof) { SetReal(result, IBuffer::SizeOf(Arg_ReadInt32(args, 0))); }

WF_BUILTIN(F_BUFFER_Get_Address) {
    // The script receives the raw address of the bytes. It goes stale as soon as the buffer is
    // resized, grows into a new block or is deleted.
    if (IBuffer* b = BufferArg(args, 0)) *result = RValue_MakePtr(b->m_pData);
}

// The size and format are thrown away, as only the answer of the hook matters. With no hook
// installed no surface exists, so both surface built-ins then stop with their error.
bool SurfaceExists(int32_t surface) {
    int w, h, f;
    return g_BufferSurfaceAccess.describe && g_BufferSurfaceAccess.describe(surface, &w, &h, &f);
}

WF_BUILTIN(F_BUFFER_Get_Surface) {
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    int32_t surface = Arg_ReadRefValidated(args, 1, REFID_SURFACE, nullptr, 0, 0);
    if (!SurfaceExists(surface)) return VM_Error("surface does not exist %d", surface);
    // GetSurface writes from the current position, so the seek has to come first. The position is
    // therefore changed by this built-in, whereas buffer_set_surface passes its offset along and
    // leaves the position alone.
    b->Seek(0, Arg_ReadInt32(args, 2));
    b->GetSurface(surface);
}

WF_BUILTIN(F_BUFFER_Set_Surface) {
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    int32_t surface = Arg_ReadRefValidated(args, 1, REFID_SURFACE, nullptr, 0, 0);
    if (!SurfaceExists(surface)) return VM_Error("surface does not exist %d", surface);
    b->SetSurface(surface, Arg_ReadInt32(args, 2));
}

WF_BUILTIN(F_BUFFER_Set_Used_Size) {
    IBuffer* b = BufferArg(args, 0);
    if (!b) return;
    int32_t size = Arg_ReadInt32(args, 1);
    if (size < 0) return VM_Error("Illegal size passed to buffer_set_used_size %d", size);
    // The used size can be raised but not lowered, and stops at the buffer size. With size 100 and
    // 40 bytes used, asking for 60 gives 60, asking for 20 keeps 40 and asking for 500 gives 100.
    b->m_UsedSize = std::min(b->m_Size, std::max(b->m_UsedSize, size));
}

// A vertex buffer's bytes, checked in the order of the messages that `prefix` names.
bool VertexSource(RValue* args, const char* prefix, BufferVertexData* out, bool copyMessages) {
    int32_t vb = Arg_ReadRefValidated(args, 0, REFID_VERTEX_BUFFER, nullptr, 0, 0);
    auto& access = g_BufferVertexAccess;
    // A missing hook counts the same as an unknown vertex buffer. `out` is filled by this call, so
    // the frozen and empty tests below depend on it having succeeded.
    if (!access.get || !access.get(vb, out)) {
        VM_Error(copyMessages ? "%sIllegal Vertex Buffer Index" : "%sSpecified vertex buffer doesn't exist.", prefix);
        return false;
    }
    if (out->frozen) {
        VM_Error(copyMessages ? "%sCan't copy from frozen vertex buffer."
                              : "%sCan't create buffer from frozen vertex buffer.", prefix);
        return false;
    }
    // A vertex buffer with a negative format or no data is reported as empty too, even if it
    // claims to have vertices.
    if (out->vertexCount <= 0 || out->format < 0 || !out->data) {
        VM_Error(copyMessages ? "%sCan't copy from empty vertex buffer."
                              : "%sCan't create buffer from empty vertex buffer.", prefix);
        return false;
    }
    return true;
}

// The vertex range (first, count) cut to what the buffer holds; false after an error.
bool VertexRange(const char* prefix, const BufferVertexData& vb, int32_t first, int32_t* count) {
    if (*count < 1) {
        VM_Error("%sSpecified number of verts invalid.", prefix);
        return false;
    }
    // Only the start has to lie inside the buffer; a count that reaches too far is cut without an
    // error. With 10 vertices, start 7 and count 5 leave 3.
    if (first < 0 || first >= vb.vertexCount) {
        VM_Error("%sSpecified start vertex out of range.", prefix);
        return false;
    }
    *count = std::min(*count, vb.vertexCount - first);
    if (vb.bytesPerVertex <= 0) {
        VM_Error("%svertex format is invalid.", prefix);
        return false;
    }
    return true;
}

// Shared by both create built-ins: with `ext` the script gives a start vertex and a count,
// otherwise all vertices are taken. The result stays -1 until the new buffer exists.
void CreateFromVertices(RValue* result, RValue* args, const char* prefix, bool ext) {
    SetReal(result, -1);
    BufferVertexData vb;
    if (!VertexSource(args, prefix, &vb, false)) return;
    int32_t kind = Arg_ReadInt32(args, 1), alignment = Arg_ReadInt32(args, 2);
    if (alignment < 1 || alignment > 1024) return VM_Error("%sIllegal alignment size", prefix);
    int32_t first = 0, count = vb.vertexCount;
    if (ext) {
        first = Arg_ReadInt32(args, 3);
        count = Arg_ReadInt32(args, 4);
        if (!VertexRange(prefix, vb, first, &count)) return;
    } else if (vb.bytesPerVertex <= 0) {
        // VertexRange makes this check for the other branch. Without it here, a format that no
        // longer resolves would lead to a buffer of zero bytes.
        return VM_Error("%svertex format is invalid.", prefix);
    }
    int64_t bytes = int64_t(count) * vb.bytesPerVertex;
    // The product was formed in 64 bits so that this test sees the true size. A result that is too
    // large becomes index -1 and ends in the same error as a failed creation.
    int32_t index = bytes < INT32_MAX - 1024 ? Buffer_Create(int32_t(bytes), kind, alignment) : -1;
    IBuffer* b = Buffer_Get(index);
    if (!b) return VM_Error("buffer_create_from_vertex_buffer: Error occurred created buffer");
    *result = BufferRef(index);
    // The source pointer is already moved to the first vertex, so the source offset is 0. Start 2,
    // count 3 and 24 bytes per vertex copy 72 bytes from byte 48. Growth is off because the buffer
    // was created at this exact size, and the copy also raises its used size.
    IBuffer_CopyMemory(b, vb.data + int64_t(first) * vb.bytesPerVertex, int32_t(bytes), 0, int32_t(bytes), 0, false,
                       false, false);
}

WF_BUILTIN(F_BUFFER_Create_From_Vertex_Buffer) {
    CreateFromVertices(result, args, "buffer_create_from_vertex_buffer: ", false);
}

WF_BUILTIN(F_BUFFER_Create_From_Vertex_Buffer_Ext) {
    CreateFromVertices(result, args, "buffer_create_from_vertex_buffer_ext: ", true);
}

WF_BUILTIN(F_BUFFER_Copy_From_Vertex_Buffer) {
    static const char* prefix = "buffer_copy_from_vertex_buffer: ";
    int32_t first = Arg_ReadInt32(args, 1), count = Arg_ReadInt32(args, 2);
    int32_t dest = ReadIndex(args, 3), offset = Arg_ReadInt32(args, 4);
    BufferVertexData vb;
    // The order matters: the range check uses the vertex data that the source check fills in. The
    // destination is looked up last, so vertex errors are reported ahead of an illegal
    // destination.
    if (!VertexSource(args, prefix, &vb, true) || !VertexRange(prefix, vb, first, &count)) return;
    IBuffer* b = Buffer_Get(dest);
    if (!b) return VM_Error("buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
    int64_t bytes = int64_t(count) * vb.bytesPerVertex;
    // A grow buffer, or one of size 0, is extended to hold the vertices; a wrap buffer takes them
    // round its end; other kinds cut what doesn't fit.
    IBuffer_CopyMemory(b, vb.data + int64_t(first) * vb.bytesPerVertex, int32_t(bytes), 0, int32_t(bytes), offset,
                       b->m_Kind == BUFFER_GROW || b->m_Size == 0, b->m_Kind == BUFFER_WRAP, false);
}

// A block made by compress/decompress becomes a new buffer of the source's kind.
void AdoptBlock(RValue* result, const IBuffer* source, uint8_t* block, int32_t length) {
    if (!block) return;
    // An empty outcome makes no buffer. The block still belongs to this function, so it is freed
    // and the script keeps the -1 set by the caller.
    if (length <= 0) {
        MEM_FREE(block);
        return;
    }
    bool fast = source->m_Kind == BUFFER_FAST;
    int32_t index = Buffer_CreateFromMemory(block, length, !fast, source->m_Kind, source->m_Alignment);
    // Ownership depends on the kind: the new buffer takes the block over unless the source is a
    // fast buffer. In that case the block remains ours and is freed once the buffer has been made.
    if (fast) MEM_FREE(block);
    *result = BufferRef(index);
}

WF_BUILTIN(F_BUFFER_Compress) {
    SetReal(result, -1);
    IBuffer* b = BufferArg(args, 0, "Error in buffer_compress(): Illegal Buffer Index");
    if (!b) return;
    int32_t length = 0;
    uint8_t* block = b->Compress(Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2), &length);
    AdoptBlock(result, b, block, length);
}

WF_BUILTIN(F_BUFFER_Decompress) {
    SetReal(result, -1);
    IBuffer* b = BufferArg(args, 0, "Error in buffer_decompress(): Illegal Buffer Index");
    if (!b) return;
    int32_t length = 0;
    // There is no range to pass, since decompression reads all the used bytes. `length` stays 0
    // when it fails, and the null block then leaves the result at -1.
    uint8_t* block = b->Decompress(&length);
    AdoptBlock(result, b, block, length);
}

}  // namespace

void F_BUFFER_Delete(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    int32_t index = ReadIndex(args, 0);
    // The lock is held from the lookup to the free, so no other thread that takes this mutex can
    // delete the buffer or reuse its slot in between. It is released on each return, the error
    // included.
    MutexLock lock(Buffer_AllocMutex());
    IBuffer* b = Buffer_Get(index);
    if (!b) return;
    if (b->m_Users >= 1) return VM_Error("Cannot delete buffer, it's in use by %d others", b->m_Users);
    Buffer_Free(index);
}

// The result is 0 whether or not the file could be written; a failure shows only as a console line
// from SaveReporting.
void F_BUFFER_Save(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeReal(0);
    SaveReporting(args, false, "buffer_save");
}

void Buffer_InitFunctions() {
    // Called for its side effect only: the mutex exists before any script can reach a built-in.
    Buffer_AllocMutex();
    struct Entry {
        const char* name;
        BuiltinFn fn;
        // The count must cover the highest argument a handler reads, because the handlers index
        // `args` without looking at argc. buffer_copy_stride reads args[7], so it is registered
        // with 8.
        int32_t args;
    };
    static const Entry kBuiltins[] = {
        {"buffer_create", F_BUFFER_Create, 3},
        {"buffer_delete", F_BUFFER_Delete, 1},
        {"buffer_write", F_BUFFER_Write, 3},
        {"buffer_read", F_BUFFER_Read, 2},
        {"buffer_poke", F_BUFFER_Poke, 4},
        {"buffer_peek", F_BUFFER_Peek, 3},
        {"buffer_seek", F_BUFFER_Seek, 3},
        {"buffer_save", F_BUFFER_Save, 2},
        {"buffer_save_ext", F_BUFFER_Save_Ext, 4},
        {"buffer_load", F_BUFFER_Load, 1},
        {"buffer_load_ext", F_BUFFER_Load_Ext, 3},
        {"buffer_load_partial", F_BUFFER_Load_Partial, 5},
        {"buffer_save_async", F_BUFFER_Save_Async, 4},
        {"buffer_load_async", F_BUFFER_Load_Async, 4},
        {"buffer_async_group_begin", F_BUFFER_Async_Group_Begin, 1},
        {"buffer_async_group_end", F_BUFFER_Async_Group_End, 0},
        {"buffer_async_group_option", F_BUFFER_Async_Group_Option, 2},
        {"buffer_copy", F_BUFFER_Copy, 5},
        {"buffer_copy_stride", F_BUFFER_Copy_Stride, 8},
        {"buffer_exists", F_BUFFER_Exists, 1},
        {"buffer_get_type", F_BUFFER_Get_Type, 1},
        {"buffer_get_alignment", F_BUFFER_Get_Alignment, 1},
        {"buffer_fill", F_BUFFER_Fill, 5},
        {"buffer_get_size", F_BUFFER_Get_Size, 1},
        {"buffer_tell", F_BUFFER_Tell, 1},
        {"buffer_resize", F_BUFFER_Resize, 2},
        {"buffer_md5", F_BUFFER_MD5, 3},
        {"buffer_sha1", F_BUFFER_SHA1, 3},
        {"buffer_crc32", F_BUFFER_CRC32, 3},
        {"buffer_base64_encode", F_BUFFER_Base64_Encode, 3},
        {"buffer_base64_decode", F_BUFFER_Base64_Decode, 1},
        {"buffer_base64_decode_ext", F_BUFFER_Base64_Decode_Ext, 3},
        {"buffer_sizeof", F_BUFFER_Sizeof, 1},
        {"buffer_get_address", F_BUFFER_Get_Address, 1},
        {"buffer_get_surface", F_BUFFER_Get_Surface, 3},
        {"buffer_set_surface", F_BUFFER_Set_Surface, 3},
        {"buffer_set_used_size", F_BUFFER_Set_Used_Size, 2},
        {"buffer_create_from_vertex_buffer", F_BUFFER_Create_From_Vertex_Buffer, 3},
        {"buffer_create_from_vertex_buffer_ext", F_BUFFER_Create_From_Vertex_Buffer_Ext, 5},
        {"buffer_copy_from_vertex_buffer", F_BUFFER_Copy_From_Vertex_Buffer, 5},
        {"buffer_compress", F_BUFFER_Compress, 3},
        {"buffer_decompress", F_BUFFER_Decompress, 1},
    };
    for (const Entry& e : kBuiltins) Function_Register(e.name, e.fn, e.args);
}
