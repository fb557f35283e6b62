// The background table: the image assets of the BGND chunk, by id, with
// their names. A background is a rectangle of a texture page (its page entry
// lies in the loaded game file) with three flags and, from tile-set version
// 2 on, the tile-set description that tile maps read: tile size, borders,
// columns, animation frames, frame time and the frame table (in place in the
// file; entry frame + tile x framesPerTile is the tile image of that frame).
//
// BGND body: u32 count, count u32 file offsets (0: no background). Entry:
// name offset, transparent, smooth, preload, page-entry offset (0 none),
// tile-set version, then (version above 1) tile width, height, border x, y,
// columns, frames per tile, tile count, a reserved word, an int64 frame time
// in microseconds and the frame table. Every offset and the frame table are
// checked against the file. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct TexturePageEntry;

struct CBackground {
    int32_t width = 0, height = 0;  // the page entry's bounding size; 0 without one
    bool transparent = false, smooth = false, preload = false;
    int32_t textureSlot = -1;  // an own texture (none for backgrounds of the file)
    TexturePageEntry* pageEntry = nullptr;
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t tileBorderX = 0, tileBorderY = 0;
    uint32_t tileColumns = 0;
    int32_t framesPerTile = 0;
    int32_t tileCount = 0;
    uint32_t reserved = 0xFFFFFFFFu;
    int64_t frameTime = 0;
    const uint8_t* frameTable = nullptr;  // in the file, maybe unaligned: read with Frame

    int32_t Frame(int32_t i) const;

    // Draws a part with four corner colours; false when nothing could be drawn.
    bool DrawGeneral(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top, float width,
                     float height, float x, float y, float xScale, float yScale, float angleDegrees, float alpha);
};

void Background_Clear();
// The BGND chunk handler.
bool Background_Load(uint8_t* body, uint32_t size, uint8_t* base);
bool Background_Exists(int32_t id);
CBackground* Background_Get(int32_t id);  // null when absent or out of range
const char* Background_GetName(int32_t id);  // "<undefined>" when absent
int32_t Background_Find(const char* name);   // first present entry of that exact name, -1 none
void Background_GetIds(std::vector<int32_t>* out);
void Background_Free();
// Width and height (the backgroundSize variable service).
bool Background_GetSize(int32_t id, int32_t* width, int32_t* height);
