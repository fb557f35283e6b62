/*
 * Turns script calls that each write one vertex element into bytes at a buffer's write position,
 * and checks submit and freeze calls before they reach the buffer table. Each writer is described
 * by a constant spec that feeds two function templates. The validating form looks up its element
 * in the vertex format and moves on when the whole vertex is present; the fast form appends bytes
 * in call order and counts elements. Both need vertex_begin first, which sets the writing format,
 * stride and element count they use. A table pairs the two forms under each script name.
 */
#include "graphics/vertex_builder.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/console.h"
#include "graphics/vertex_batch.h"
#include "graphics/vertex_buffers.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"

namespace {

// These numbers are compared with the type and usage stored in a format's elements, so they must
// agree with the values used where formats are built.
enum ElementType : int32_t { kFloat1 = 1, kFloat2, kFloat3, kFloat4, kColour, kUByte4 };
enum ElementUsage : int32_t { kAnyUsage = 0, kPosition = 1, kColourUsage = 2, kNormal = 3, kTexcoord = 4 };

// One writer: the element it fills (usage kAnyUsage: matched by type only)
// and how its arguments become the element's bytes.
struct WriterSpec {
    const char* name;  // in the out-of-order warning
    int32_t argCount;
    int32_t type;
    int32_t usage;
    // Sixteen bytes fit the largest element, four floats. Argument 0 is the buffer, so the values
    // start at argument 1.
    void (*read)(const RValue* args, uint8_t out[16]);
};

template <int N>
void ReadFloats(const RValue* args, uint8_t out[16]) {
    for (int i = 0; i < N; ++i) {
        const float f = Arg_ReadFloat(args, i + 1);
        std::memcpy(out + 4 * i, &f, 4);
    }
}

void ReadColour(const RValue* args, uint8_t out[16]) {
    const uint32_t colour = Arg_ReadUInt32(args, 1);
    const double scaled = Arg_ReadReal(args, 2) * 255.0;
    // The range is limited before the cast, because converting an out-of-range double to an
    // integer is undefined. An alpha of 0.5 gives 127.5 and is cut to 127; 2.0 gives 510 and is
    // limited to 255.
    const double alpha = scaled > 0.0 ? std::min(scaled, 255.0) : 0.0;  // NaN too
    // Any high byte in the colour argument is dropped in favour of the alpha: colour 0x0000FF with
    // alpha 0.5 becomes 0x7F0000FF.
    const uint32_t word = (colour & 0xFFFFFFu) | static_cast<uint32_t>(alpha) << 24;
    std::memcpy(out, &word, 4);
}

void ReadARGB(const RValue* args, uint8_t out[16]) {
    const uint32_t argb = Arg_ReadUInt32(args, 1);
    // Swaps the lowest and third bytes and keeps the other two, which gives the same channel order
    // as ReadColour: 0x80112233 becomes 0x80332211.
    const uint32_t word = (argb & 0xFF00FF00u) | (argb & 0xFFu) << 16 | (argb >> 16 & 0xFFu);
    std::memcpy(out, &word, 4);
}

void ReadUByte4(const RValue* args, uint8_t out[16]) {
    // The cast keeps the low 8 bits, so 300 is stored as 44 and not limited to 255.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(Arg_ReadUInt32(args, i + 1));
}

// The specs are used as template arguments by reference, so they must be objects with static
// storage. Their argument counts include the buffer.
constexpr WriterSpec kPositionSpec{"vertex_position", 3, kFloat2, kPosition, ReadFloats<2>};
constexpr WriterSpec kPosition3DSpec{"vertex_position_3d", 4, kFloat3, kPosition, ReadFloats<3>};
constexpr WriterSpec kColourSpec{"vertex_colour", 3, kColour, kColourUsage, ReadColour};
constexpr WriterSpec kARGBSpec{"vertex_argb", 2, kColour, kColourUsage, ReadARGB};
constexpr WriterSpec kTexcoordSpec{"vertex_texcoord", 3, kFloat2, kTexcoord, ReadFloats<2>};
constexpr WriterSpec kNormalSpec{"vertex_normal", 4, kFloat3, kNormal, ReadFloats<3>};
// From here on the writers match by type alone, so vertex_float2 can also fill a two-float
// position or texture coordinate.
constexpr WriterSpec kFloat1Spec{"vertex_float1", 2, kFloat1, kAnyUsage, ReadFloats<1>};
constexpr WriterSpec kFloat2Spec{"vertex_float2", 3, kFloat2, kAnyUsage, ReadFloats<2>};
constexpr WriterSpec kFloat3Spec{"vertex_float3", 4, kFloat3, kAnyUsage, ReadFloats<3>};
constexpr WriterSpec kFloat4Spec{"vertex_float4", 5, kFloat4, kAnyUsage, ReadFloats<4>};
constexpr WriterSpec kUByte4Spec{"vertex_ubyte4", 5, kUByte4, kAnyUsage, ReadUByte4};

// A live, unfrozen buffer that vertex_begin opened; null after the error.
VertexBuffer* WritableBuffer(const RValue* args) {
    VertexBuffer* vb = VertexBuffer_Get(VertexBuilder_BufferIndex(args, 0));
    if (!vb || vb->frozen) {
        VM_Error("VERTEX BUILDER: Illegal vertex buffer specified.");
        return nullptr;
    }
    // Since vertex_end and the update built-ins set the writing format back to -1, a writer called
    // after either of them stops here.
    if (vb->writingFormat == -1) {
        VM_Error("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return nullptr;
    }
    return vb;
}

// The first element of the format that the writer fills and the vertex does
// not have yet; null after the error.
const VertexElement* FindElement(const WriterSpec& w, const VertexFormat* f, int32_t mask) {
    // Repeated elements are filled in declaration order: with two texture coordinates, the first
    // vertex_texcoord call takes the first and the second call the other. A third call in the same
    // vertex finds a match but no free one, and this flag picks the message for that case.
    bool matched = false;
    for (const VertexElement& e : f->elements) {
        if (e.type != w.type || (w.usage != kAnyUsage && e.usage != w.usage)) continue;
        matched = true;
        if (!(mask & e.bit)) return &e;
    }
    VM_Error(matched ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                     : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    return nullptr;
}

void WriteValidating(const WriterSpec& w, int32_t argc, const RValue* args) {
    if (argc != w.argCount) {
        VM_Error("VERTEX BUILDER: Illegal argument count");
        return;
    }
    VertexBuffer* vb = WritableBuffer(args);
    // Room for the whole vertex at the write position (at every element, not
    // only the first: a fast writer may have moved it in between).
    if (!vb || !VertexBuffer_MakeRoom(vb, vb->writingStride)) return;
    // The arguments are read into a local block first, so vertex data and mask stay unchanged if
    // no element turns out to fit.
    uint8_t bytes[16] = {};
    w.read(args, bytes);
    const VertexFormat* f = VertexFormat_Get(vb->writingFormat);
    if (!f) {
        VM_Error("VERTEX BUILDER: vertex format invalid\n\n");
        return;
    }
    const VertexElement* e = FindElement(w, f, vb->writtenMask);
    if (!e) return;
    vb->writtenMask |= e->bit;
    if (w.usage != kAnyUsage) {
        // Looks at the elements declared before this one and warns once for each that is still
        // missing. It is just a warning: the write goes ahead, because the position comes from the
        // element's offset and not from the order of calls.
        for (const VertexElement& earlier : f->elements) {
            if (&earlier == e) break;
            if (!(vb->writtenMask & earlier.bit))
                g_DebugConsole->Output("warning - %s - vertex buffer is being filled out of order, should be filled "
                                       "in same order as format declaration\n", w.name);
        }
    }
    std::memcpy(vb->data + vb->writePosition + e->offset, bytes, static_cast<size_t>(VertexFormat_TypeSize(w.type)));
    // The write position stays at the start of the vertex until every element is present, in
    // whatever order they came. With element bits 1, 2 and 4, the vertex is complete when the mask
    // reaches 7.
    if (vb->writtenMask == f->elementMask) {
        vb->writePosition += static_cast<uint32_t>(f->stride);
        vb->writtenMask = 0;
        ++vb->vertexCount;
    }
}

void WriteFast(const WriterSpec& w, const RValue* args) {
    VertexBuffer* vb = WritableBuffer(args);
    const int32_t size = VertexFormat_TypeSize(w.type);
    // Room is made for the larger of the element and the whole vertex, as the element type is not
    // checked against the format. This comes before the data pointer is used, because growing may
    // move the block.
    if (!vb || !VertexBuffer_MakeRoom(vb, std::max(size, vb->writingStride))) return;
    // Writes straight at the write position without looking up an element, so calls must follow
    // the order of the format's declaration to land at the right offsets.
    w.read(args, vb->data + vb->writePosition);
    vb->writePosition += static_cast<uint32_t>(size);
    // The count needed comes from vertex_begin. With three elements per vertex, the third call
    // resets the counter and adds a vertex.
    if (++vb->elementsWritten >= vb->elementsPerVertex) {
        vb->elementsWritten = 0;
        ++vb->vertexCount;
    }
}

// A registered built-in is a plain function that carries no data of its own, so the spec is fixed
// at compile time and each writer gets its own function.
template <const WriterSpec& W>
void F_Validating(RValue*, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    WriteValidating(W, argc, args);
}
template <const WriterSpec& W>
void F_Fast(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    WriteFast(W, args);
}

// ---- submit and freeze ----

// The vertices vertex_submit_ext names (offset, count; count < 0: to the
// end); vertex_submit takes them all. False after the negative-offset error.
bool SubmitRange(const RValue* args, bool ext, int32_t* offset, int32_t* count) {
    // The plain form leaves the caller's defaults of 0 and -1 in place, which stand for all
    // vertices from the first.
    if (!ext) return true;
    *offset = Arg_ReadInt32(args, 3);
    *count = Arg_ReadInt32(args, 4);
    if (*offset < 0) {
        VM_Error("vertex_submit_ext: offset cannot be a negative number!");
        return false;
    }
    return true;
}

void SubmitChecked(RValue* result, int32_t argc, const RValue* args, bool ext) {
    *result = RValue_MakeReal(-1);
    const char* name = ext ? "vertex_submit_ext" : "vertex_submit";
    if (argc != (ext ? 5 : 3)) {
        VM_Error("%s: Illegal argument count", name);
        return;
    }
    const int32_t index = VertexBuilder_BufferIndex(args, 0);
    const VertexBuffer* vb = VertexBuffer_Get(index);
    if (!vb) {
        VM_Error("%s: Illegal vertex buffer specified.", name);
        return;
    }
    // Catches both a buffer still being built and one that never got a finished format. A buffer
    // filled by a copying built-in passes, since those set the format themselves.
    if (vb->writingFormat != -1 || vb->format == -1) {
        VM_Error("%s: Must finish with vertex_end() before submitting.", name);
        return;
    }
    // A frozen buffer cannot be drawn as a triangle fan.
    const int32_t primitive = Arg_ReadInt32(args, 1);
    // The comparison relies on the primitive constants being in order, with points lowest and the
    // fan above the strip.
    if (primitive < kPrimPoints || primitive > (vb->frozen ? kPrimTriangleStrip : kPrimTriangleFan)) {
        VM_Error("%s: Primitive type error.", name);
        return;
    }
    const int64_t texture = Arg_ReadPtrOrNumber(args, 2);
    int32_t offset = 0, count = -1;
    if (SubmitRange(args, ext, &offset, &count)) VertexBuffer_Submit(index, primitive, texture, offset, count);
}

void SubmitFast(RValue* result, const RValue* args, bool ext) {
    *result = RValue_MakeReal(-1);
    int32_t offset = 0, count = -1;
    // Argument count, begin and end state and primitive kind are not checked in this form. A
    // missing buffer or a bad format still raises an error inside VertexBuffer_Submit.
    if (!SubmitRange(args, ext, &offset, &count)) return;
    VertexBuffer_Submit(VertexBuilder_BufferIndex(args, 0), Arg_ReadInt32(args, 1), Arg_ReadPtrOrNumber(args, 2),
                        offset, count);
}

void F_SubmitChecked(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SubmitChecked(result, argc, args, false);
}
void F_SubmitExtChecked(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SubmitChecked(result, argc, args, true);
}
void F_SubmitFast(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SubmitFast(result, args, false);
}
void F_SubmitExtFast(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SubmitFast(result, args, true);
}

// The buffer to freeze (live and unfrozen), or -1 after the error.
int32_t FreezableBuffer(const RValue* args) {
    const int32_t index = VertexBuilder_BufferIndex(args, 0);
    const VertexBuffer* vb = VertexBuffer_Get(index);
    // A frozen buffer counts as an error here, while VertexBuffer_Submit may call
    // VertexBuffer_Freeze directly to make a lost GPU object again.
    if (!vb || vb->frozen) {
        VM_Error("vertex_freeze: Illegal vertex buffer specified.");
        return -1;
    }
    return index;
}

void F_FreezeChecked(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = RValue_MakeReal(-1);
    if (argc != 1) {
        VM_Error("vertex_freeze: Illegal argument count");
        return;
    }
    const int32_t index = FreezableBuffer(args);
    if (index < 0) return;
    // Frozen buffers are refused by vertex_end, so one frozen while being built could never leave
    // that state, and the checked submit would reject it from then on.
    if (VertexBuffer_Get(index)->writingFormat != -1) {
        VM_Error("vertex_freeze: must end the vertex builder first");
        return;
    }
    *result = RValue_MakeReal(VertexBuffer_Freeze(index));
}

void F_FreezeFast(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeReal(-1);
    const int32_t index = FreezableBuffer(args);
    // The -1 stored above stands when the buffer was refused; otherwise the script gets 0 for
    // success or -1 for a failed freeze.
    if (index >= 0) *result = RValue_MakeReal(VertexBuffer_Freeze(index));
}

// Both spellings of the colour writer share one spec, so an out-of-order warning names
// vertex_colour for either. Each count here must match the one in its spec, which the validating
// writer tests again.
constexpr VertexWriterRow kRows[] = {
    {"vertex_position", F_Validating<kPositionSpec>, F_Fast<kPositionSpec>, 3},
    {"vertex_position_3d", F_Validating<kPosition3DSpec>, F_Fast<kPosition3DSpec>, 4},
    {"vertex_colour", F_Validating<kColourSpec>, F_Fast<kColourSpec>, 3},
    {"vertex_color", F_Validating<kColourSpec>, F_Fast<kColourSpec>, 3},
    {"vertex_argb", F_Validating<kARGBSpec>, F_Fast<kARGBSpec>, 2},
    {"vertex_texcoord", F_Validating<kTexcoordSpec>, F_Fast<kTexcoordSpec>, 3},
    {"vertex_normal", F_Validating<kNormalSpec>, F_Fast<kNormalSpec>, 4},
    {"vertex_float1", F_Validating<kFloat1Spec>, F_Fast<kFloat1Spec>, 2},
    {"vertex_float2", F_Validating<kFloat2Spec>, F_Fast<kFloat2Spec>, 3},
    {"vertex_float3", F_Validating<kFloat3Spec>, F_Fast<kFloat3Spec>, 4},
    {"vertex_float4", F_Validating<kFloat4Spec>, F_Fast<kFloat4Spec>, 5},
    {"vertex_ubyte4", F_Validating<kUByte4Spec>, F_Fast<kUByte4Spec>, 5},
    {"vertex_submit", F_SubmitChecked, F_SubmitFast, 3},
    {"vertex_submit_ext", F_SubmitExtChecked, F_SubmitExtFast, 5},
    {"vertex_freeze", F_FreezeChecked, F_FreezeFast, 1},
};
}  // namespace

// The length is taken from the array itself, so a new row reaches both registration functions
// without a separate count to update.
const VertexWriterRow* VertexBuilder_Rows(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kRows));
    return kRows;
}

int32_t VertexBuilder_BufferIndex(const RValue* args, int32_t position) {
    // Callers still pass the index through VertexBuffer_Get, which gives null for an index out of
    // range or an empty slot.
    return static_cast<int32_t>(Arg_ReadRef(args, position, REFID_VERTEX_BUFFER, 0));
}
