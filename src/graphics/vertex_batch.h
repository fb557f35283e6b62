// The vertex batcher: every draw reserves vertices in one shared, growing
// array with GR_Batch_AllocVertices (kind, texture, layout) and writes them
// in place. Reservations with the same kind, texture and layout join one
// batch (triangle strips through degenerate joining triangles); anything
// else, a dirty render state or a pending shader change submits the pending
// batch first, so reserved vertices keep the state they were issued with.
// A submission applies the render states, switches the program, binds the
// texture and issues one glDrawArrays with a game shader or one of the 28
// default programs. Also here: the vertex-format registry and the GL buffer
// objects of frozen vertex buffers. Main thread only.
//
// Built-in layouts (little-endian): 16 = position xyz, colour u32;
// 24 = position, colour, u v; 36 = position, normal xyz, colour, u v.
// A layout word with bit 24 set names a vertex format.
#pragma once

#include "runner/runner_plugins.h"

#include <cstdint>
#include <string>
#include <vector>

struct TextureObject;

enum PrimitiveKind : int {
    kPrimPoints = 1, kPrimLines = 2, kPrimLineStrip = 3, kPrimTriangles = 4, kPrimTriangleStrip = 5,
    kPrimTriangleFan = 6
};

constexpr int32_t kVertexFormatBit = 0x1000000;

// A vertex of layout 24: position, colour, texture coordinates.
struct TexturedVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(TexturedVertex) == 24);

struct BatchState {
    int32_t kind = -1;
    TextureObject* texture = nullptr;
    int32_t layout = 0;
    int32_t stride = 0;
    int32_t count = 0;
    int32_t stripJoin = 0;
    uint8_t* vertices = nullptr;
    int32_t capacity = 0;
    int32_t capacityVertices = 0;
    int32_t largestBatch = 0, batchCounter = 0, primitiveCounter = 0;
};
extern BatchState g_Batch;

// Null (nothing reserved, a message printed) for an unknown vertex format.
void* GR_Batch_AllocVertices(int32_t kind, TextureObject* texture, int32_t layout, int32_t count);
void GR_Batch_ReturnVertices(int32_t count);
int32_t GR_Batch_GetMaxVertices();
int32_t GR_Batch_GetMaxBytes();
bool GR_Batch_SupportsVertexBuffers();
void GR_Batch_Draw(int32_t kind, int32_t count, int32_t first, const uint8_t* base, int32_t layout);
// Frees the shared array (tests and shutdown).
void GR_Batch_FreeArray();

// ---- vertex formats ----
struct VertexElement {
    int32_t offset, type, usage, bit;
};
struct VertexElementGL {
    uint32_t glType;
    int32_t components;
    bool normalised;
    int32_t usageIndex;
};
struct VertexFormat {
    int32_t id = 0;
    std::vector<VertexElement> elements;
    std::vector<VertexElementGL> gl;
    int32_t elementMask = 0;
    int32_t stride = 0;
    int32_t usageMask = 0;
};
VertexFormat* VertexFormat_Get(int32_t id);
void VertexFormat_AddElement(VertexFormat* format, int32_t type, int32_t usage, int32_t bit);
void VertexFormat_BuildGL(VertexFormat* format);
bool VertexFormat_Equals(const VertexFormat* a, const VertexFormat* b);
int32_t VertexFormat_TypeSize(int32_t type);
int32_t VertexFormat_TypeWords(int32_t type);
int32_t VertexFormat_TypeUnit(int32_t type);
// Byte-reverses each 4-byte word of every element (of a type 1..6) of `count`
// vertices starting at byte `start` of a block of `size` bytes (negative:
// unknown). Without wrap, a known size cuts the count to the whole vertices
// that fit after the start. With wrap (a known size needed) the count is cut
// to size / stride and byte positions are taken modulo the size. For formats
// written on a machine of the other byte order.
void VertexFormat_SwapEndian(const VertexFormat* format, uint8_t* data, int32_t count, int32_t start, int32_t size,
                             bool wrap);
// Registers a finished format under the next id and gives the id.
int32_t VertexFormat_Register(VertexFormat* format);
bool VertexFormat_Delete(int32_t id);
void VertexFormat_DeleteAll();
void VertexFormat_RegisterBuiltins();
// Enters graphics' built-ins at their registration points: the shaders
// ("graphics.shaders") and the vertex formats ("graphics.vertex_formats") in
// "Shaders..", the vertex buffers ("graphics.vertex_buffers") in "Buffers..",
// shader_enable_corner_id ("graphics.corner_id") in "Graphic..".
RunnerPlugin Graphics_RunnerPlugin();
// Forgets the format under construction (game end and tests).
void VertexFormat_AbandonConstruction();
// Bytes per vertex of a layout word; 0 for an unknown format id.
int32_t GR_Batch_LayoutStride(int32_t layout);

// ---- vertex buffer GL objects ----
struct VertexBufferGL {
    uint32_t* name = nullptr;  // the GL buffer, absent without buffer objects
    int32_t layout = 0, stride = 0, size = 0, usage = 0;
};
bool VertexBuffer_CreateGL(VertexBufferGL* record, int32_t layout, int32_t size, int32_t usage);
void VertexBuffer_Upload(VertexBufferGL* record, const void* data, int32_t bytes);
bool VertexBuffer_HasGL(const VertexBufferGL* record);
void VertexBuffer_FreeGL(VertexBufferGL* record);
void GR_Batch_DrawVertexBuffer(int32_t kind, int32_t count, int32_t byteOffset, int32_t layout,
                               TextureObject* texture, VertexBufferGL* record);

// ---- default programs ----
constexpr int kDefaultProgramCount = 28;
void DefaultShaders_Build();
void DefaultShaders_Forget();
int32_t DefaultShaders_Program(int slot);
// The sources of one slot (tests and the builder).
void DefaultShaders_Sources(int slot, std::string* vertex, std::string* fragment);
