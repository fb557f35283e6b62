// Vector sprites (kind 1): shapes whose fills and strokes were triangulated
// in advance, bitmaps and gradient ramps they fill with, and a timeline of
// frames, each an ordered display list of placed shapes, some of them clip
// masks. The data comes from a kind-1 SPRT entry or a ".qbs" file; every
// count, length and padded block is bounded by the data, and every vertex,
// item, page-entry and bitmap index is checked once at load, so drawing
// trusts what it reads. A refusal names the first fault.
//
// Layout (little-endian words; floats are float32):
//   tables length (bit 31: a format-version word follows, else version 4),
//   JPEG tables padded to 4, item count, items, timeline header, frames,
//   run-length collision masks. Subshapes have 8 header words, 10 from
//   version 5 (fill fringe edges and offsets), 12 from version 6 (stroke
//   fringe edges and offsets); index lists hold one 16-bit value per word.
//
// Drawing (vector_sprite_draw.cpp) works in twips: shape units are 0.05 px.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CSprite;
struct TexturePageEntry;

constexpr int32_t kVectorItemShape = 1;
constexpr int32_t kVectorItemBitmap = 2;
constexpr int32_t kVectorFillSolid = 1;
constexpr int32_t kVectorFillGradient = 2;
constexpr int32_t kVectorFillBitmap = 3;
// Working arrays of the renderer: a subshape with more vertices is skipped.
constexpr uint32_t kVectorMaxVertices = 65536;

struct VectorGradientStop {
    int32_t ratio;    // 0..255
    uint32_t colour;  // 0xAABBGGRR
};

struct VectorFillStyle {
    int32_t type = 0;
    uint32_t colour = 0;            // solid
    int32_t gradientKind = 0;       // 0 linear, 1 radial
    int32_t pageEntry = -1;         // gradient (version 8+): the payload's page entry
    float matrix[16] = {};          // gradient or bitmap fill transform, 2-D rows in rows 0 and 1
    std::vector<VectorGradientStop> ramp;
    int32_t textureSlot = -1;       // gradient texture made at load (-1 none)
    int32_t mode = 0;               // bitmap fill word (bit 0 set: clamp)
    int32_t bitmapId = 0;
    int32_t bitmapItem = -1;        // index of that bitmap among the earlier items
};

struct VectorSubshape {
    uint32_t first = 0;
    int32_t fillStyle = -1, lineStyle = -1;
    uint32_t fillVertexWord = 0;  // as stored; above kVectorMaxVertices the subshape is not drawn
    std::vector<float> fillVertices;       // x, y
    std::vector<uint16_t> fillEdges;       // B pairs
    std::vector<uint16_t> fillTriangles;   // 3 per triangle
    std::vector<float> lineVertices;
    std::vector<uint16_t> lineTriangles;
    std::vector<uint16_t> fillFringeEdges;   // F pairs
    std::vector<float> fillFringeOffsets;    // G pairs
    std::vector<uint16_t> lineFringeEdges;   // H pairs
    std::vector<float> lineFringeOffsets;    // I pairs
};

struct VectorStyleGroup {
    std::vector<std::unique_ptr<VectorFillStyle>> fills;  // null: an unknown style
    std::vector<uint32_t> lineColours;
    std::vector<VectorSubshape> subshapes;
};

struct VectorItem {
    int32_t type = 0, id = 0;
    int32_t words[4] = {};  // shape
    std::vector<VectorStyleGroup> groups;
    // Bitmap: a texture decoded at load, or a page entry (version 8+).
    int32_t textureSlot = -1;
    int32_t pageEntry = -1;
    int32_t format = 0, width = 0, height = 0;
    std::vector<uint32_t> pixels;  // decoded at load, until the texture is made
};

struct VectorObject {
    int32_t hasShape = 0, item = 0, depth = 0, clipDepth = 0;
    int32_t colourMultiply[4] = {256, 256, 256, 256};  // r, g, b, a
    int32_t colourAdd[4] = {};
    float bounds[4] = {};  // left, right, top, bottom in pixels
    float matrix[16] = {};
};

struct VectorFrame {
    std::vector<VectorObject> objects;
    float bounds[4] = {};
};

struct VectorTimeline {
    uint32_t first = 0;
    float left = 0, right = 0, top = 0, bottom = 0;
    int32_t width = 0, height = 0;
    std::vector<VectorFrame> frames;
};

struct VectorSpriteData {
    int32_t version = 4;
    std::vector<std::unique_ptr<VectorItem>> items;  // null: an empty item
    VectorTimeline timeline;
    std::vector<TexturePageEntry*> pageEntries;       // version 8+: the SPRT payload's
    std::vector<std::vector<uint8_t>> masks;          // run-length data, decoded into the sprite
    ~VectorSpriteData();                              // frees the textures made at load
};

// Parses vector data (the layout above) without touching graphics: gradient
// and bitmap textures are made by VectorData_CreateTextures. Null with the
// reason in *error for data that does not hold together. `pageEntries` is
// the count the data's version-8 indices must stay under.
std::unique_ptr<VectorSpriteData> VectorData_Parse(const uint8_t* data, size_t length, int32_t pageEntryCount,
                                                   std::string* error);
void VectorData_CreateTextures(VectorSpriteData* data);

// Loads vector data into the sprite (kind 1): items, timeline, frame count,
// size, box, origin, radius and, with masks, the decoded collision masks.
// False with the reason for refused data; the sprite is then unchanged.
bool Sprite_LoadVectorData(CSprite* sprite, const uint8_t* data, size_t length, int32_t originX, int32_t originY,
                           std::vector<TexturePageEntry*> pageEntries, std::string* error);
// A ".qbs" name (any letter case): sprite_add and sprite_add_ext read it as vector data.
bool Sprite_IsVectorFileName(const char* name);
// Reads a vector file from the save area, else the bundle, into the sprite.
bool Sprite_LoadVectorFile(CSprite* sprite, const char* name, int32_t originX, int32_t originY);

// One run-length mask decoded into a collision mask of width x height
// (rows of (width + 7) / 8 bytes, most significant bit first).
std::vector<uint8_t> VectorMask_Decode(const uint8_t* runs, size_t length, int32_t width, int32_t height);
// A gradient's colour at position p (clamped to 0..255).
uint32_t VectorGradient_Sample(const VectorFillStyle& style, int32_t position);

// ---- drawing (vector_sprite_draw.cpp) ----

// The fringe switch and its width in pixels (draw_enable_swf_aa,
// draw_set_swf_aa_level).
extern bool g_SWFAntiAlias;
extern float g_SWFAALevel;

// One frame of the sprite with origin, position, scale, angle (degrees),
// colour (0xBBGGRR) and alpha.
void Sprite_DrawVector(const CSprite* sprite, int32_t frame, uint32_t colour, float originX, float originY, float x,
                       float y, float xScale, float yScale, float angle, float alpha);
// One frame repeated over an area (draw_sprite_tiled of a vector sprite).
void Sprite_DrawTiledVector(const CSprite* sprite, int32_t frame, bool tileH, bool tileV, uint32_t colour, float x,
                            float y, float xScale, float yScale, float areaLeft, float areaTop, float areaWidth,
                            float areaHeight, float alpha);
