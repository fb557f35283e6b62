// Nine-slice drawing: four border widths cut a sprite frame into a 3 x 3 grid;
// drawn at another size the corners keep their size while the edges and the
// centre are stretched or tiled to fill the rest.
//
// NineSlice is also the script struct "NineSlice" (object kind 20, prototype
// "NineSlicePrototype") with the properties left, top, right, bottom
// (integers), enabled and tilemode (an array of five modes: left, top, right
// and bottom edge, centre). A sprite holds one (CSprite::nineSlice, made from
// the game file's record or by sprite_get_nineslice); scripts share it. The
// collector owns it: the sprite table reports the held ones as roots.
//
// Tile modes: 0 stretch, 1 repeat (copies at the source cell's own size from
// the cell's top-left, the last ones cut), 2 mirror (repeat with odd columns
// and rows flipped), 3 single (one copy, cut at the cell's edges), 4 hide;
// corners always stretch and any other stored value draws as 3. The
// whole-array setter stores values outside 0..4 as 0 with a console line;
// the indexed setter stores any integer.
//
// Draw: the frame at the signed target size (a negative size mirrors that
// axis, the triangles keep their winding), the origin scaled to that size
// (or none with ignoreOrigin), rotated about (x, y) by angle degrees
// counter-clockwise (y down), colour 0xBBGGRR (-1 white) with the alpha in
// the top byte. Only bitmap sprites with frames draw. With every mode 0 it
// emits the 54 vertices of the nine cells (triangle list, layout 24);
// otherwise it draws the vertex cache, rebuilt when a setting changed (dirty)
// or the size, frame or sprite differ from the cached ones. A cropped page
// entry keeps its kept part in place: the grid is clipped to it.
//
// Source centres of zero or negative size give a centre factor of 0, and a
// tiled cell holds at most g_NineSliceMaxCellTiles tiles (one console line
// when a cell is cut short), so a tiny cell on a huge target stays bounded.
#pragma once

#include <cstdint>
#include <vector>

#include "value/script_object.h"

struct CSprite;

constexpr int32_t kObjectKindNineSlice = 20;

enum NineSliceTileMode : int32_t {
    NINESLICE_STRETCH = 0,
    NINESLICE_REPEAT = 1,
    NINESLICE_MIRROR = 2,
    NINESLICE_SINGLE = 3,
    NINESLICE_HIDE = 4,
};
constexpr int32_t kNineSliceModes = 5;  // left, top, right, bottom, centre

// The most tiles one cell of a tiled nine-slice holds.
extern int32_t g_NineSliceMaxCellTiles;

class NineSlice : public ScriptObject {
public:
    NineSlice();

    void Free(bool keep) override;
    void FreeDeferred(bool keep, GCDecrefList* list) override;

    void Draw(uint32_t colour, int32_t frame, const CSprite* sprite, bool ignoreOrigin, float x, float y,
              float width, float height, float angle, float alpha);
    // Fills the vertex cache for the frame at the signed size.
    void BuildVertices(int32_t frame, const CSprite* sprite, float width, float height);
    void DrawCached(uint32_t colour, const CSprite* sprite, bool ignoreOrigin, float x, float y, float angle,
                    float alpha);

    // Settings; a border or mode written here must set dirty.
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = false;
    int32_t tileModes[kNineSliceModes] = {};
    bool dirty = true;

    // The vertex cache: positions (signed, before the origin and placement)
    // and texel coordinates (to be scaled by the texture's texel size), two
    // floats per vertex each, three vertices per triangle.
    float cachedWidth = 0, cachedHeight = 0;
    int32_t cachedSprite = -1, cachedFrame = -1;
    float cachedOrigin[2] = {0, 0};
    std::vector<float> positions, texels;
};

// The NineSlice an object is, or null.
NineSlice* NineSlice_From(ScriptObject* obj);
