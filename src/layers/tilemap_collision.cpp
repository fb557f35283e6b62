/*
 * Answers whether a point, a shape or an instance touches the solid tiles of a tile map. Each test
 * first builds a short-lived MapView of the map, its tile set and the sprite holding the mask,
 * then works out which cells the tested area covers. Cells that give frame 0 are passed over; the
 * rest are compared as plain boxes or, for precise tests, through a TileQuad that ties the tile's
 * room corners to its mask corners. TilemapCollision_Install must run before the collision queries
 * can reach these tests.
 */
#include "layers/tilemap_collision.h"

#include <algorithm>
#include <cmath>

#include "draw/background_table.h"
#include "draw/collision_masks.h"
#include "draw/sprite_table.h"
#include "layers/layer_builtin_support.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "world/collision_queries.h"

namespace {

// A map with what its tests read; false when there is nothing to test.
struct MapView {
    // The pointers are borrowed for the length of one test. ox and oy are the map's origin in the
    // room with the layer's offset included, tw and th the tile size, and columns the number of
    // tiles in a row of the tile-set image.
    const LayerElement* e = nullptr;
    const CBackground* tileset = nullptr;
    const CSprite* sprite = nullptr;
    const uint8_t* bits = nullptr;
    bool precise = false;
    float ox = 0, oy = 0, tw = 0, th = 0;
    int32_t columns = 0;

    // The tile-set image frame of cell (c, r); 0 when the cell is not solid.
    int32_t SolidFrame(int32_t c, int32_t r) const {
        const uint32_t word = Word(c, r);
        const uint32_t index = word & g_TileGlobalMask & e->mask & kTileIndexMask;
        if (index == 0) return 0;
        // Frames of one tile follow each other: with frame 2, 4 frames per tile and index 3 the
        // entry is 2 + 4 * 3 = 14. A count below 1 is taken as 1. The sum is made in 64 bits so
        // that the limit can be tested before narrowing.
        const int64_t at = int64_t(e->frame) + int64_t(std::max(tileset->framesPerTile, 1)) * index;
        return at > INT32_MAX ? 0 : tileset->Frame(static_cast<int32_t>(at));
    }
    // Does no range check; callers must keep c and r inside the map.
    uint32_t Word(int32_t c, int32_t r) const { return e->cells[size_t(r) * size_t(e->mapWidth) + size_t(c)]; }
    void Box(int32_t c, int32_t r, float box[4]) const {
        box[0] = ox + float(c) * tw;
        box[1] = oy + float(r) * th;
        box[2] = box[0] + tw;
        box[3] = box[1] + th;
    }
    // The bits are left null for a tile set that is not precise. That arises in InstanceTest,
    // where the instance's own precise sprite is enough to ask for the mask test.
    void Quad(int32_t c, int32_t r, int32_t frame, TileQuad* quad) const {
        Tilemap_TileQuad(quad, ox + float(c) * tw, oy + float(r) * th, tw, th, frame, columns,
                         Word(c, r) & g_TileGlobalMask & e->mask, precise ? bits : nullptr, sprite->width,
                         sprite->height);
    }
};

bool View(int32_t id, const char* test, MapView* v) {
    const LayerElementRef ref = Layers_FindElement(Layer_Target().layers, id);
    if (!ref || ref.type != kLayerElementTilemap || !ref.element || ref.element->cells.empty()) return false;
    v->e = ref.element;
    v->tileset = Background_Get(ref.element->index);
    if (!v->tileset) {
        VM_Error("%s() - could not find tileset for this map", test);
        return false;
    }
    // The mask comes from the sprite that bears the tile set's name. Without such a sprite, or
    // with no frames in it, the map collides with nothing.
    v->sprite = Sprite_Data(Sprite_Find(Background_GetName(ref.element->index)));
    if (!v->sprite || v->sprite->frameCount <= 0) return false;
    v->bits = v->sprite->GetFrameMask(0);
    v->precise = v->sprite->collisionKind == 1;
    v->ox = ref.element->x + ref.layer->x;
    v->oy = ref.element->y + ref.layer->y;
    v->tw = static_cast<float>(v->tileset->tileWidth);
    v->th = static_cast<float>(v->tileset->tileHeight);
    // Must precede the division below and those in the callers, which all divide by the tile size.
    if (v->tw <= 0 || v->th <= 0) return false;
    v->columns = v->sprite->width / v->tileset->tileWidth;
    return true;
}

// The cells whose range [lo, hi] covers the box, columns outer, both
// ascending; visit returns true to stop (a hit).
template <typename Visit>
bool ForCells(const MapView& v, float minX, float minY, float maxX, float maxY, Visit visit) {
    // The upper limits stay floats, so a far-off box is cut to the map without a cast. With
    // 16-pixel tiles from 0, a box from 20 to 40 gives columns 1 to 2.5, so 1 and 2. A box wholly
    // left of the map has a negative limit and visits nothing.
    const int32_t c0 = static_cast<int32_t>(std::max(0.0f, (minX - v.ox) / v.tw));
    const int32_t r0 = static_cast<int32_t>(std::max(0.0f, (minY - v.oy) / v.th));
    const float c1 = std::min((maxX - v.ox) / v.tw, float(v.e->mapWidth - 1));
    const float r1 = std::min((maxY - v.oy) / v.th, float(v.e->mapHeight - 1));
    for (int32_t c = c0; float(c) <= c1; ++c)
        for (int32_t r = r0; float(r) <= r1; ++r)
            if (visit(c, r)) return true;
    return false;
}

// A shape touching the tile's left or top edge counts, one starting at its right or bottom edge
// does not: for a tile from 16 to 32, x2 = 16 overlaps and x1 = 32 misses.
bool Overlaps(const float box[4], float x1, float y1, float x2, float y2) {
    return box[0] <= x2 && box[2] > x1 && box[1] <= y2 && box[3] > y1;
}

// A precise line (ends ordered by x) clipped to each column's x range
// before its rows are found: the pixel walk then starts where the line
// enters the column. Columns left of the line hold no hit.
bool PreciseLine(const MapView& v, float x1, float y1, float x2, float y2) {
    const float last = float(v.e->mapWidth - 1), limit = std::min((x2 - v.ox) / v.tw, last);
    for (int32_t c = static_cast<int32_t>(std::max(0.0f, (x1 - v.ox) / v.tw)); float(c) <= limit; ++c) {
        const float left = v.ox + float(c) * v.tw, right = left + v.tw;
        if (right <= x1) continue;
        float cx1 = x1, cy1 = y1, cx2 = x2, cy2 = y2;
        // A vertical line has no slope to divide by and needs no clipping. Otherwise both cuts are
        // worked out from the original ends: for (0, 0) to (32, 16) and a column from 16 to 32,
        // the part starts at (16, 8).
        if (x2 != x1) {
            if (cx1 < left) cx1 = left, cy1 = y1 + (left - x1) * (y2 - y1) / (x2 - x1);
            if (cx2 > right) cx2 = right, cy2 = y1 + (right - x1) * (y2 - y1) / (x2 - x1);
        }
        const float minY = std::min(cy1, cy2), maxY = std::max(cy1, cy2);
        const float rows = std::min((maxY - v.oy) / v.th, float(v.e->mapHeight - 1));
        for (int32_t r = static_cast<int32_t>(std::max(0.0f, (minY - v.oy) / v.th)); float(r) <= rows; ++r) {
            const int32_t frame = v.SolidFrame(c, r);
            if (frame == 0) continue;
            float box[4];
            v.Box(c, r, box);
            if (!Overlaps(box, cx1, minY, cx2, maxY)) continue;
            TileQuad quad;
            v.Quad(c, r, frame, &quad);
            if (Tilemap_TestLine(quad, cx1, cy1, cx2, cy2)) return true;
        }
    }
    return false;
}

bool PointTest(int32_t id, float x, float y) {
    MapView v;
    if (!View(id, "Tilemap_PointPlace", &v)) return false;
    const auto cell = [](float at, int32_t last) {
        // Limits the value as a float before the cast, so a position far outside gives the nearest
        // edge cell.
        const float limited = std::min(at, float(last));
        return limited <= 0 ? 0 : static_cast<int32_t>(limited);
    };
    const int32_t c = cell((x - v.ox) / v.tw, v.e->mapWidth - 1), r = cell((y - v.oy) / v.th, v.e->mapHeight - 1);
    const int32_t frame = v.SolidFrame(c, r);
    if (frame == 0) return false;
    if (!v.precise) return true;
    TileQuad quad;
    v.Quad(c, r, frame, &quad);
    // Uses the pixel's centre as a fraction of the tile. The mask position then starts at corner 0
    // and moves along the edges to corners 1 and 3, so mirrored and turned tiles need no special
    // case. With x 4 pixels into a 16-pixel tile, mask edges 32 and 48 give 36.5, and mirrored
    // ones 43.5.
    const float fx = (x + 0.5f - (v.ox + float(c) * v.tw)) / v.tw, fy = (y + 0.5f - (v.oy + float(r) * v.th)) / v.th;
    const float px = quad.maskX[0] + fx * (quad.maskX[1] - quad.maskX[0]) + fy * (quad.maskX[3] - quad.maskX[0]);
    const float py = quad.maskY[0] + fx * (quad.maskY[1] - quad.maskY[0]) + fy * (quad.maskY[3] - quad.maskY[0]);
    const int32_t ix = static_cast<int32_t>(px), iy = static_cast<int32_t>(py);
    if (px < 0 || py < 0 || ix >= v.sprite->width || iy >= v.sprite->height) return false;
    return v.sprite->MaskPixel(ix, iy, v.bits) != 0;
}

bool ShapeTest(int32_t id, TilemapShape shape, bool precise, float x1, float y1, float x2, float y2) {
    // Indexed by shape, so the order must follow the values of TilemapShape.
    static const char* const kNames[] = {"Tilemap_CollisionRect", "Tilemap_CollisionEllipse", "Tilemap_CollisionLine"};
    MapView v;
    if (!View(id, kNames[shape], &v)) return false;
    // PreciseLine needs its ends ordered by x. Both coordinates are swapped together, or the line
    // would change direction.
    if (shape == TILEMAP_SHAPE_LINE && x2 < x1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const float minX = std::min(x1, x2), maxX = std::max(x1, x2), minY = std::min(y1, y2), maxY = std::max(y1, y2);
    // Mask tests need both the caller's request and a precise tile set; otherwise solid tiles
    // count as full boxes.
    const bool pixels = precise && v.precise;
    if (pixels && shape == TILEMAP_SHAPE_LINE) return PreciseLine(v, x1, y1, x2, y2);
    return ForCells(v, minX, minY, maxX, maxY, [&](int32_t c, int32_t r) {
        const int32_t frame = v.SolidFrame(c, r);
        if (frame == 0) return false;
        float box[4];
        v.Box(c, r, box);
        if (!pixels) {
            // ForCells has already limited the cells to those the rectangle covers, so a solid one
            // is a hit.
            if (shape == TILEMAP_SHAPE_RECT) return true;
            if (shape == TILEMAP_SHAPE_ELLIPSE) return Collision_BoxIntersectsEllipse(box, x1, y1, x2, y2);
            return Collision_BoxIntersectsLine(box, x1, y1, x2, y2);
        }
        if (box[2] <= minX || !Overlaps(box, minX, minY, maxX, maxY)) return false;
        TileQuad quad;
        v.Quad(c, r, frame, &quad);
        if (shape == TILEMAP_SHAPE_RECT) return Tilemap_TestRectangle(quad, x1, y1, x2, y2);
        return Tilemap_TestEllipse(quad, x1, y1, x2, y2);
    });
}

bool InstanceTest(Instance* inst, int32_t id, bool precise) {
    // A mask index of 0 or more overrides the drawn sprite; a negative one falls back to it.
    const CSprite* own = Sprite_Data(inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex);
    if (!own || own->frameCount <= 0) return false;
    MapView v;
    if (!View(id, "Tilemap_InstancePlace", &v)) return false;
    const float* b = inst->i_bbox;
    const bool pixels = precise && (v.precise || own->collisionKind == 1);
    return ForCells(v, b[0], b[1], b[2], b[3], [&](int32_t c, int32_t r) {
        const int32_t frame = v.SolidFrame(c, r);
        if (frame == 0) return false;
        float box[4];
        v.Box(c, r, box);
        if (pixels) {
            TileQuad quad;
            v.Quad(c, r, frame, &quad);
            const SpritePose pose{own, static_cast<int32_t>(inst->i_imageindex), b, inst->i_x, inst->i_y,
                                  inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle};
            return Tilemap_TestInstanceMask(quad, pose);
        }
        // Counts a hit only when the overlap holds a pixel centre on both axes, as ForCells also
        // visits cells that merely touch the box. An overlap from 10.2 to 10.6 rounds to 10 and 11
        // and hits; one from 10.2 to 10.4 gives 10 twice and does not.
        return std::floor(std::max(box[0], b[0]) + 0.49999f) != std::floor(std::min(b[2], box[2]) + 0.5f) &&
               std::floor(std::max(b[1], box[1]) + 0.49999f) != std::floor(std::min(b[3], box[3]) + 0.5f);
    });
}

// Gives the element's own position, without the layer's offset that View adds. On false, x and y
// are left untouched.
bool Position(int32_t id, float* x, float* y) {
    const LayerElementRef ref = Layers_FindElement(Layer_Target().layers, id);
    if (!ref || !ref.element) return false;
    *x = ref.element->x;
    *y = ref.element->y;
    return true;
}

}  // namespace

void Tilemap_TileQuad(TileQuad* quad, float left, float top, float tw, float th, int32_t frame, int32_t columns,
                      uint32_t word, const uint8_t* bits, int32_t maskWidth, int32_t maskHeight) {
    // Finds the tile's corner in the tile-set image: frame 14 with 8 columns of 16-pixel tiles is
    // column 6, row 1, so (96, 16). Zero columns, from an image narrower than one tile, gives (0,
    // 0) and avoids dividing by zero.
    const float cl = columns > 0 ? float(frame % columns) * tw : 0, ct = columns > 0 ? float(frame / columns) * th : 0;
    // Corners run top-left, top-right, bottom-right, bottom-left. The room corners below use the
    // same order, so equal indices always belong together.
    float mx[4] = {cl, cl + tw, cl + tw, cl}, my[4] = {ct, ct, ct + th, ct + th};
    auto permute = [&](int a, int b, int c, int d) {
        const float nx[4] = {mx[a], mx[b], mx[c], mx[d]}, ny[4] = {my[a], my[b], my[c], my[d]};
        std::copy(nx, nx + 4, mx);
        std::copy(ny, ny + 4, my);
    };
    // Only the mask corners are rearranged, and rotation must come last, since turning before
    // mirroring gives another result. Rotation puts the image's bottom-left corner at the room's
    // top-left, a quarter turn clockwise.
    if (word & kTileMirror) permute(1, 0, 3, 2);
    if (word & kTileFlip) permute(3, 2, 1, 0);
    if (word & kTileRotate) permute(3, 0, 1, 2);
    const float rx[4] = {left, left + tw, left + tw, left}, ry[4] = {top, top, top + th, top + th};
    std::copy(rx, rx + 4, quad->roomX);
    std::copy(ry, ry + 4, quad->roomY);
    std::copy(mx, mx + 4, quad->maskX);
    std::copy(my, my + 4, quad->maskY);
    quad->bits = bits;
    quad->maskWidth = maskWidth;
    quad->maskHeight = maskHeight;
}

// The four functions are local to this file, so the collision queries can call them only through
// this table.
void TilemapCollision_Install() {
    TilemapCollisionServices services{};
    services.point = PointTest;
    services.shape = ShapeTest;
    services.instance = InstanceTest;
    services.position = Position;
    Collision_SetTilemapServices(services);
}
