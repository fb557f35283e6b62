/*
 * Implements the script functions that make, find, change, read and draw tile maps, and those that
 * edit a single tile word. A call on a map passes through a shared front step that presets the
 * result, checks the argument count and resolves argument 0 to a map element and its layer; the
 * function then works directly on that element. Cells are one row-major array of 32-bit words
 * whose length must stay width times height, which the indexing relies on. Positions in the room
 * go through one conversion to a cell, shared by the at-pixel functions. The functions reach
 * scripts through two ordered tables handed out at the end.
 */
#include "layers/tilemap_builtins.h"

#include <algorithm>
#include <cmath>

#include "core/console.h"
#include "draw/background_table.h"
#include "graphics/matrix_set.h"
#include "layers/layer_builtin_support.h"
#include "layers/layer_builtins.h"
#include "layers/layer_draw.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/rvalue.h"
#include "value/runtime_error.h"

namespace {

constexpr int32_t kTilemap = kLayerElementTilemap;
// Shared by creation and resizing. At the starting value 8192 x 8192 (67108864 cells) is just
// allowed and 8193 x 8192 is not.
uint64_t s_maxCells = uint64_t{1} << 26;

RValue MapRef(int32_t id) { return RValue_MakeRef(REFID_BACKGROUND, id); }
// Unsigned and Signed differ only when bit 31 is set: 0x80000000 becomes 2147483648 here and
// -2147483648 in Signed. A double holds either exactly.
RValue Unsigned(uint32_t word) { return RValue_MakeReal(static_cast<double>(word)); }
RValue Signed(uint32_t word) { return RValue_MakeReal(static_cast<double>(static_cast<int32_t>(word))); }

// The tile-map element argument 0 gives, with its layer; null for none.
struct Map {
    // Both pointers are borrowed from the target room's layers. Each builtin looks them up afresh
    // and keeps neither after it returns.
    LayerElement* element = nullptr;
    RoomLayer* layer = nullptr;
    explicit operator bool() const { return element != nullptr; }
};
// An id that belongs to an element of another type counts as no map, so callers need no type test
// of their own.
Map FindMap(const RValue* args) {
    const LayerElementRef ref = Layers_FindElement(Layer_Target().layers, Arg_ReadInt32(args, 0));
    if (!ref || ref.type != kTilemap || !ref.element) return {};
    return {ref.element, ref.layer};
}

// Preset, count check, then the map; "<name>() - couldn't find specified
// tilemap" on the console when asked and there is none.
Map MapFor(RValue* r, int32_t argc, int32_t want, const char* name, const RValue* args, bool sayMissing,
           double preset = -1) {
    // A failed count check returns an empty Map before the lookup, so the console message below is
    // kept for a map that is really missing.
    if (!Layer_Begin(r, argc, want, name, preset)) return {};
    Map map = FindMap(args);
    if (!map && sayMissing) g_DebugConsole->Output("%s() - couldn't find specified tilemap\n", name);
    return map;
}

// The signs are tested before the casts, since a negative side would turn into a huge unsigned
// number. Two 32-bit sides cannot overflow the 64-bit product. A side of 0 passes and gives a map
// with no cells, which is why the cell functions test for an empty array.
bool SizeAllowed(int64_t width, int64_t height, const char* name) {
    if (width >= 0 && height >= 0 && uint64_t(width) * uint64_t(height) <= s_maxCells) return true;
    g_DebugConsole->Output("%s() - tilemap size %lld x %lld refused\n", name, static_cast<long long>(width),
                           static_cast<long long>(height));
    return false;
}

// The tile index that is left once the global mask and the map's own mask are applied. It serves
// only to compare with the tile count; the word that gets stored is the unmasked one.
uint32_t EffectiveIndex(uint32_t word, const LayerElement& map) {
    return word & g_TileGlobalMask & map.mask & kTileIndexMask;
}

// ---- tile maps on layers -----------------------------------------------------------------------

void F_LayerTilemapGetId(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    *r = MapRef(-1);
    if (argc != 1) return VM_Error("layer_tilemap_get_id() - wrong number of arguments");
    const RoomLayer* layer = Layer_FindArg(Layer_Target().layers, a);
    if (!layer) return (void)g_DebugConsole->Output("layer_tilemap_get_id() - specified tilemap not found\n");
    // Walks the elements from the back, so with several tile maps on the layer the last in its
    // list is returned. With none, the -1 reference set at the top stands.
    for (auto it = layer->elements.rbegin(); it != layer->elements.rend(); ++it)
        if (it->type == kTilemap) return (void)(*r = MapRef(it->id));
}

void F_LayerTilemapExists(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (!Layer_Begin(r, argc, 2, "layer_tilemap_exists", 0)) return;
    RoomLayers* layers = Layer_Target().layers;
    const RoomLayer* layer = Layer_FindArg(layers, a);
    if (!layer) return (void)g_DebugConsole->Output("layer_tilemap_exists() - specified tilemap not found\n");
    const LayerElementRef ref = Layers_FindElement(layers, Arg_ReadInt32(a, 1));
    // The map must sit on the very layer named in argument 0; a tile map with this id on another
    // layer leaves the result at 0.
    if (ref && ref.layer == layer && ref.type == kTilemap) *r = RValue_MakeReal(1);
}

void F_LayerTilemapCreate(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    *r = MapRef(-1);
    if (argc != 6) return VM_Error("layer_tilemap_create() - wrong number of arguments");
    const LayerTarget target = Layer_Target();
    RoomLayer* layer = Layer_FindArg(target.layers, a);
    // Unlike the two lookups above, a missing layer is raised as an error here and not just
    // written to the console.
    if (!layer) return VM_Error("layer_tilemap_create() - could not find specified layer in current room\n");
    LayerElement map;
    map.type = kTilemap;
    // The tile set index is stored without a lookup, so creation succeeds whether or not that tile
    // set exists.
    map.index = Arg_ReadInt32(a, 3);
    map.x = Arg_ReadFloat(a, 1);
    map.y = Arg_ReadFloat(a, 2);
    map.mapWidth = Arg_ReadInt32(a, 4);
    map.mapHeight = Arg_ReadInt32(a, 5);
    map.mask = kTileDefaultMask;
    map.imageSpeed = 0;
    map.xscale = map.yscale = 1;
    // Must come before the allocation: it rules out negative sides, which the size_t casts below
    // would turn into enormous counts. A refusal leaves the -1 reference as the result.
    if (!SizeAllowed(map.mapWidth, map.mapHeight, "layer_tilemap_create")) return;
    // Every cell starts as word 0, whose index 0 is what tile_get_empty reports as empty.
    map.cells.assign(size_t(map.mapWidth) * size_t(map.mapHeight), 0);
    *r = MapRef(Layers_AddElement(target.layers, layer, std::move(map)));
}

void F_LayerTilemapDestroy(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (Layer_Begin(r, argc, 1, "layer_tilemap_destroy"))
        Layers_RemoveElement(Layer_Target().layers, Arg_ReadInt32(a, 0), true, false);
}

// ---- properties ----------------------------------------------------------------------------------

void F_TilemapTileset(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    // Only the tile set index changes. The cells keep their words, which from then on select tiles
    // of the new set.
    if (Map m = MapFor(r, argc, 2, "tilemap_tileset", a, false)) m.element->index = Arg_ReadInt32(a, 1);
}
void F_TilemapX(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    // This is the map's position within its layer; CellAt adds the layer's own offset when it
    // turns a room position into a cell.
    if (Map m = MapFor(r, argc, 2, "tilemap_x", a, false)) m.element->x = Arg_ReadFloat(a, 1);
}
void F_TilemapY(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (Map m = MapFor(r, argc, 2, "tilemap_y", a, false)) m.element->y = Arg_ReadFloat(a, 1);
}

// Runs read on the element only when a map was found; otherwise the preset -1 remains. For
// tilemap_get_x and tilemap_get_y a result of -1 can therefore also be a real position.
template <typename Read>
void Getter(RValue* r, int32_t argc, RValue* a, const char* name, bool sayMissing, Read read) {
    if (Map m = MapFor(r, argc, 1, name, a, sayMissing)) *r = RValue_MakeReal(read(*m.element));
}

void F_TilemapGetTileset(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Getter(r, argc, a, "tilemap_get_tileset", false, [](const LayerElement& e) { return double(e.index); });
}
void F_TilemapGetWidth(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Getter(r, argc, a, "tilemap_get_width", false, [](const LayerElement& e) { return double(e.mapWidth); });
}
void F_TilemapGetHeight(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Getter(r, argc, a, "tilemap_get_height", false, [](const LayerElement& e) { return double(e.mapHeight); });
}
void F_TilemapGetX(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Getter(r, argc, a, "tilemap_get_x", false, [](const LayerElement& e) { return double(e.x); });
}
void F_TilemapGetY(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Getter(r, argc, a, "tilemap_get_y", false, [](const LayerElement& e) { return double(e.y); });
}
void F_TilemapGetFrame(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Getter(r, argc, a, "tilemap_get_frame", true, [](const LayerElement& e) { return double(e.frame); });
}

// The member pointer picks which side is returned, so width and height share one path. A missing
// map quietly leaves -1, while a map whose tile set cannot be found raises an error.
void TileSize(RValue* r, int32_t argc, RValue* a, const char* name, int32_t CBackground::*side) {
    Map m = MapFor(r, argc, 1, name, a, false);
    if (!m) return;
    const CBackground* tileset = Background_Get(m.element->index);
    if (!tileset) return VM_Error("%s() - could not find tileset for this map", name);
    *r = RValue_MakeReal(tileset->*side);
}
void F_TilemapGetTileWidth(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    TileSize(r, argc, a, "tilemap_get_tile_width", &CBackground::tileWidth);
}
void F_TilemapGetTileHeight(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    TileSize(r, argc, a, "tilemap_get_tile_height", &CBackground::tileHeight);
}

// Resizes one side (at least 1: 0 or a negative size gives 1); the other is
// kept (at least 1). The top-left block stays.
void Resize(RValue* r, int32_t argc, RValue* a, const char* name, bool width) {
    Map m = MapFor(r, argc, 2, name, a, false);
    if (!m) return;
    LayerElement& e = *m.element;
    const int32_t requested = Arg_ReadInt32(a, 1);
    // Compares the size as requested, before the limit of 1 is applied. An unchanged size costs no
    // copy, and a map of width 0 asked for width 0 stays as it is.
    if (requested == (width ? e.mapWidth : e.mapHeight)) return;
    const int32_t newWidth = std::max(width ? requested : e.mapWidth, 1);
    const int32_t newHeight = std::max(width ? e.mapHeight : requested, 1);
    if (!SizeAllowed(newWidth, newHeight, name)) return;
    // The copy needs a second array because the row stride changes with the width. Going from 4 to
    // 6 columns, cell (2, 1) moves from 1 * 4 + 2 = 6 to 1 * 6 + 2 = 8, and columns 4 and 5 stay
    // 0.
    std::vector<uint32_t> cells(size_t(newWidth) * size_t(newHeight), 0);
    // Takes the smaller of the old and new sides, so shrinking drops cells on the right or at the
    // bottom and growing never reads past the old array.
    const int32_t rows = std::min(newHeight, e.mapHeight), columns = std::min(newWidth, e.mapWidth);
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t column = 0; column < columns; ++column)
            cells[size_t(row) * size_t(newWidth) + size_t(column)] =
                e.cells[size_t(row) * size_t(e.mapWidth) + size_t(column)];
    // The array and both sides change together, and only after the copy, which still needs the old
    // width as its stride. Replacing one without the others would break the indexing everywhere
    // else.
    e.cells = std::move(cells);
    e.mapWidth = newWidth;
    e.mapHeight = newHeight;
}
void F_TilemapSetWidth(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Resize(r, argc, a, "tilemap_set_width", true);
}
void F_TilemapSetHeight(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Resize(r, argc, a, "tilemap_set_height", false);
}

void F_TilemapSetMask(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    // The mask is applied when words are read for use, not to the stored cells, so widening it
    // again brings the hidden bits back.
    if (Map m = MapFor(r, argc, 2, "tilemap_set_mask", a, true)) m.element->mask = Arg_ReadUInt32(a, 1);
}
void F_TilemapGetMask(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    // Goes through Unsigned so that a mask with bit 31 set does not come out negative.
    if (Map m = MapFor(r, argc, 1, "tilemap_get_mask", a, true)) *r = Unsigned(m.element->mask);
}

// ---- cells -----------------------------------------------------------------------------------------

void F_TilemapSet(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    *r = RValue_MakeBool(false);
    // The result is already false here, so every early return below reports failure and only the
    // line after the store turns it to true.
    if (argc != 4) return VM_Error("tilemap_set() - wrong number of arguments\n");
    Map m = FindMap(a);
    if (!m) return (void)g_DebugConsole->Output("tilemap_set() - couldn't find specified tilemap\n");
    LayerElement& e = *m.element;
    if (e.cells.empty()) return (void)g_DebugConsole->Output("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
    const int32_t cx = Arg_ReadInt32(a, 2), cy = Arg_ReadInt32(a, 3);
    // A cell outside the map is refused without a message, unlike the cases around it. The test
    // also guards the index computed for the store.
    if (cx < 0 || cx >= e.mapWidth || cy < 0 || cy >= e.mapHeight) return;
    const CBackground* tileset = Background_Get(e.index);
    const uint32_t word = Arg_ReadUInt32(a, 1);
    // Valid indices run from 0 to tileCount - 1: with 16 tiles 15 passes and 16 is refused.
    // Widening to int64_t keeps the comparison with the signed count free of sign conversion. With
    // no tile set the word is stored unchecked.
    if (tileset && int64_t(EffectiveIndex(word, e)) >= tileset->tileCount)
        return (void)g_DebugConsole->Output("tilemap_set() - tile index outside tile set size\n");
    // Cells are stored row by row, so in a map 10 wide cell (3, 2) is entry 23.
    e.cells[size_t(cy) * size_t(e.mapWidth) + size_t(cx)] = word;
    *r = RValue_MakeBool(true);
}

// The cell under a room position; false (quietly) outside the map.
struct Cell {
    int32_t x = 0, y = 0;
};
bool CellAt(const Map& m, const CBackground& tileset, float x, float y, Cell* cell) {
    const LayerElement& e = *m.element;
    // The map's origin in the room is its own position plus its layer's offset; both must be taken
    // off to get a distance from the top-left corner.
    const float dx = x - (e.x + m.layer->x), dy = y - (e.y + m.layer->y);
    // Multiplied in 64 bits, because tile size times cell count can exceed 32 bits on a large map.
    const int64_t spanX = int64_t(tileset.tileWidth) * e.mapWidth, spanY = int64_t(tileset.tileHeight) * e.mapHeight;
    // The range excludes its right and bottom ends. With the map at x = 10, 4 cells of 16 pixels,
    // x = 42 gives dx = 32 and column 2, while x = 74 gives dx = 64 and is outside. A tile side of
    // 0 makes the span 0 and returns here, before the divisions below.
    if (dx < 0 || dx >= float(spanX) || dy < 0 || dy >= float(spanY)) return false;
    const float sx = 1.0f / float(tileset.tileWidth), sy = 1.0f / float(tileset.tileHeight);
    cell->x = static_cast<int32_t>(std::floor(dx * sx));
    cell->y = static_cast<int32_t>(std::floor(dy * sy));
    return true;
}

// The shared steps of the four at-pixel rows: the map on a layer, its cells
// and its tile set, then the position; false when there is nothing to do.
bool AtPixel(RValue* r, int32_t argc, RValue* a, const char* name, double preset, bool asBool, Map* m,
             const CBackground** tileset, Cell* cell) {
    // The setter form (asBool) returns a boolean and takes 4 arguments, the getter form returns a
    // number and takes 3. Only the getter form uses preset; the setter starts from false.
    if (asBool) {
        *r = RValue_MakeBool(false);
        // The comma runs the void VM_Error call first and then gives false as the return value.
        if (argc != 4) return VM_Error("%s() - wrong number of arguments", name), false;
        *m = FindMap(a);
        if (!*m) g_DebugConsole->Output("%s() - couldn't find specified tilemap\n", name);
    } else {
        *m = MapFor(r, argc, 3, name, a, true, preset);
    }
    if (!*m) return false;
    const char* end = asBool ? "\n" : "";
    // ClampedCell depends on this test: a map with cells has both sides at 1 or more, so its clamp
    // ranges are valid.
    if (m->element->cells.empty()) return VM_Error("%s() - tilemap element corrupted%s", name, end), false;
    *tileset = Background_Get(m->element->index);
    if (!*tileset) return VM_Error("%s() - could not find tileset for this map%s", name, end), false;
    // The setter carries the tile word in argument 1, which moves x and y to arguments 2 and 3;
    // for the getters they are 1 and 2.
    const int32_t xArg = asBool ? 2 : 1;
    return CellAt(*m, **tileset, Arg_ReadFloat(a, xArg), Arg_ReadFloat(a, xArg + 1), cell);
}

// CellAt multiplies by a rounded reciprocal, so a position just inside the far edge can come out
// one cell too far. In a map 4 wide, column 4 is brought back to 3. The map must have at least one
// cell, which AtPixel has checked.
size_t ClampedCell(const LayerElement& e, Cell cell) {
    const int32_t cx = std::clamp(cell.x, 0, e.mapWidth - 1), cy = std::clamp(cell.y, 0, e.mapHeight - 1);
    return size_t(cy) * size_t(e.mapWidth) + size_t(cx);
}

void F_TilemapSetAtPixel(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Map m;
    const CBackground* tileset = nullptr;
    Cell cell;
    // Once AtPixel returns true the map, the tile set and the cell are all set, so the tile count
    // below is read without the null test that tilemap_set needs.
    if (!AtPixel(r, argc, a, "tilemap_set_at_pixel", 0, true, &m, &tileset, &cell)) return;
    const uint32_t word = Arg_ReadUInt32(a, 1);
    if (int64_t(EffectiveIndex(word, *m.element)) >= tileset->tileCount)
        return (void)g_DebugConsole->Output("tilemap_set_at_pixel() - tile index outside tile set count\n");
    // The word is stored as given, masks not applied, just as tilemap_set does.
    m.element->cells[ClampedCell(*m.element, cell)] = word;
    *r = RValue_MakeBool(true);
}

// The three at-pixel getters: the result read from the map and the cell.
template <typename Read>
void GetAtPixel(RValue* r, int32_t argc, RValue* a, const char* name, Read read) {
    Map m;
    const CBackground* tileset = nullptr;
    Cell cell;
    // When AtPixel returns false the result keeps the preset -1, or whatever the error left, and
    // read is not called.
    if (AtPixel(r, argc, a, name, -1, false, &m, &tileset, &cell)) *r = read(*m.element, cell);
}

void F_TilemapGetAtPixel(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    GetAtPixel(r, argc, a, "tilemap_get_at_pixel",
               [](const LayerElement& e, Cell cell) { return Unsigned(e.cells[ClampedCell(e, cell)]); });
}
void F_TilemapGetCellXAtPixel(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    // Gives the cell as CellAt computed it, without the clamp used when a cell is read or written.
    GetAtPixel(r, argc, a, "tilemap_get_cell_x_at_pixel",
               [](const LayerElement&, Cell cell) { return RValue_MakeReal(cell.x); });
}
void F_TilemapGetCellYAtPixel(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    GetAtPixel(r, argc, a, "tilemap_get_cell_y_at_pixel",
               [](const LayerElement&, Cell cell) { return RValue_MakeReal(cell.y); });
}

void F_TilemapGet(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Map m = MapFor(r, argc, 3, "tilemap_get", a, true);
    if (!m) return;
    const LayerElement& e = *m.element;
    if (e.cells.empty()) return VM_Error("tilemap_get() - tilemap element corrupted");
    const int32_t cx = Arg_ReadInt32(a, 1), cy = Arg_ReadInt32(a, 2);
    // A cell outside the map quietly leaves -1. That cannot be mistaken for a word, because words
    // are returned unsigned and so are 0 or more.
    if (cx < 0 || cx >= e.mapWidth || cy < 0 || cy >= e.mapHeight) return;
    *r = Unsigned(e.cells[size_t(cy) * size_t(e.mapWidth) + size_t(cx)]);
}

void F_TilemapClear(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Map m = MapFor(r, argc, 2, "tilemap_clear", a, false);
    if (!m) return;
    if (m.element->cells.empty()) return VM_Error("tilemap_clear() - tilemap element corrupted");
    // Overwrites each cell with the same word and leaves the map's size alone; the word is not
    // compared with the tile count.
    std::fill(m.element->cells.begin(), m.element->cells.end(), Arg_ReadUInt32(a, 1));
}

// ---- drawing now -------------------------------------------------------------------------------

CullRect ViewCullRect() {
    const ClipRect& c = g_MatrixSet.clip;
    return {c.x1, c.y1, c.x2, c.y2};
}

// Draws at the forced depth while it is on, else at the caller's depth,
// and puts the depth back afterwards.
template <typename Draw>
void AtDrawDepth(ScriptObject* self, Draw draw) {
    // Draw runs before this function returns, so the lambdas below may capture the caller's locals
    // by reference. The instance's depth is clamped; a forced depth is passed on as it is.
    const float saved = g_MatrixSet.depth;
    GR_D3D_SetDepth(g_LayerForceDrawDepth ? g_LayerForcedDepth : GR_D3D_ClampDepth(Instance_GetDepth(self)));
    draw();
    GR_D3D_SetDepth(saved);
}

void F_DrawTilemap(RValue* r, ScriptObject* self, ScriptObject*, int32_t argc, RValue* a) {
    Map m = MapFor(r, argc, 3, "draw_tilemap", a, true);
    if (!m) return;
    if (m.element->cells.empty()) return VM_Error("draw_tilemap() - tilemap element corrupted");
    // This position is handed straight to Tilemap_Draw and is not stored in the element, so
    // drawing leaves the map where it was.
    const float x = Arg_ReadFloat(a, 1), y = Arg_ReadFloat(a, 2);
    AtDrawDepth(self, [&] { Tilemap_Draw(ViewCullRect(), nullptr, *m.element, x, y); });
}

void F_DrawTile(RValue* r, ScriptObject* self, ScriptObject*, int32_t argc, RValue* a) {
    if (!Layer_Begin(r, argc, 5, "draw_tile")) return;
    const int32_t set = Arg_ReadInt32(a, 0);
    const CBackground* tileset = Background_Get(set);
    if (!tileset) return (void)g_DebugConsole->Output("draw_tile() - couldn't find specified tilemap\n");
    const uint32_t word = Arg_ReadUInt32(a, 1);
    // No map is involved here, so the test uses only the index bits of the word, without the
    // global mask or a map's mask.
    if (int64_t(word & kTileIndexMask) >= tileset->tileCount)
        return (void)g_DebugConsole->Output("draw_tile() - tile index outside tile set count\n");
    const int32_t frame = Arg_ReadInt32(a, 2);
    const float x = Arg_ReadFloat(a, 3), y = Arg_ReadFloat(a, 4);
    AtDrawDepth(self, [&] { Tilemap_DrawTile(ViewCullRect(), set, word, frame, x, y); });
}

// ---- tile data words ---------------------------------------------------------------------------

constexpr uint32_t kKeptAboveIndex = 0xFFF80000u;

void F_TileSetEmpty(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (Layer_Begin(r, argc, 1, "tile_set_empty")) *r = Signed(Arg_ReadUInt32(a, 0) & kKeptAboveIndex);
}
void F_TileSetIndex(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    // Clears the old low bits first, as OR alone would mix the two indices. From 0x00080005 and 3
    // comes 0x00080003. The second argument is ORed in whole, so any higher bits it has also end
    // up in the result.
    if (Layer_Begin(r, argc, 2, "tile_set_index"))
        *r = Signed((Arg_ReadUInt32(a, 0) & kKeptAboveIndex) | Arg_ReadUInt32(a, 1));
}
// Returns a changed copy of the word; no map is touched until the script stores it with
// tilemap_set or a similar call. Values above 0.5 set the bit, and 0.5 itself clears it. The other
// bits are kept.
void SetFlag(RValue* r, int32_t argc, RValue* a, const char* name, uint32_t bit) {
    if (!Layer_Begin(r, argc, 2, name)) return;
    const uint32_t word = Arg_ReadUInt32(a, 0);
    *r = Signed(Arg_ReadFloat(a, 1) > 0.5f ? word | bit : word & ~bit);
}
void F_TileSetFlip(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFlag(r, argc, a, "tile_set_flip", kTileFlip);
}
void F_TileSetMirror(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFlag(r, argc, a, "tile_set_mirror", kTileMirror);
}
void F_TileSetRotate(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    SetFlag(r, argc, a, "tile_set_rotate", kTileRotate);
}
// The getters name themselves "tilemap_tile_get_*" in their count errors.
template <typename Read>
void TileGet(RValue* r, int32_t argc, RValue* a, const char* name, Read read) {
    // Works on the word as given: neither the global mask nor a map's mask takes part.
    if (Layer_Begin(r, argc, 1, name)) *r = RValue_MakeReal(read(Arg_ReadUInt32(a, 0)));
}
void F_TileGetEmpty(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    // Only the index bits count, so a word with flip or rotate set but index 0 is still empty.
    TileGet(r, argc, a, "tilemap_tile_get_empty", [](uint32_t w) { return (w & kTileIndexMask) == 0 ? 1.0 : 0.0; });
}
void F_TileGetIndex(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    TileGet(r, argc, a, "tilemap_tile_get_index", [](uint32_t w) { return double(w & kTileIndexMask); });
}
void F_TileGetFlip(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    TileGet(r, argc, a, "tilemap_tile_get_flip", [](uint32_t w) { return (w & kTileFlip) ? 1.0 : 0.0; });
}
void F_TileGetMirror(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    TileGet(r, argc, a, "tilemap_tile_get_mirror", [](uint32_t w) { return (w & kTileMirror) ? 1.0 : 0.0; });
}
void F_TileGetRotate(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    TileGet(r, argc, a, "tilemap_tile_get_rotate", [](uint32_t w) { return (w & kTileRotate) ? 1.0 : 0.0; });
}

// Each row holds the script name, the function and its argument count. The count must agree with
// the one the function checks itself, and the order of the rows is part of the table's layout.
const BuiltinFunction kFirstRows[] = {
    {"layer_tilemap_get_id", F_LayerTilemapGetId, 1},
    {"layer_tilemap_exists", F_LayerTilemapExists, 2},
    {"layer_tilemap_create", F_LayerTilemapCreate, 6},
    {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1},
    {"tilemap_tileset", F_TilemapTileset, 2},
    {"tilemap_x", F_TilemapX, 2},
    {"tilemap_y", F_TilemapY, 2},
    {"tilemap_set", F_TilemapSet, 4},
    {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4},
};

// Two functions in this run, the global-mask pair, are not defined here; the others follow the
// same pattern as the first run.
const BuiltinFunction kSecondRows[] = {
    {"tilemap_get_tileset", F_TilemapGetTileset, 1},
    {"tilemap_get_tile_width", F_TilemapGetTileWidth, 1},
    {"tilemap_get_tile_height", F_TilemapGetTileHeight, 1},
    {"tilemap_get_width", F_TilemapGetWidth, 1},
    {"tilemap_get_height", F_TilemapGetHeight, 1},
    {"tilemap_set_width", F_TilemapSetWidth, 2},
    {"tilemap_set_height", F_TilemapSetHeight, 2},
    {"tilemap_get_x", F_TilemapGetX, 1},
    {"tilemap_get_y", F_TilemapGetY, 1},
    {"tilemap_get", F_TilemapGet, 3},
    {"tilemap_get_at_pixel", F_TilemapGetAtPixel, 3},
    {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3},
    {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3},
    {"tilemap_clear", F_TilemapClear, 2},
    {"draw_tilemap", F_DrawTilemap, 3},
    {"draw_tile", F_DrawTile, 5},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
    {"tilemap_set_mask", F_TilemapSetMask, 2},
    {"tilemap_get_mask", F_TilemapGetMask, 1},
    {"tilemap_get_frame", F_TilemapGetFrame, 1},
    {"tile_set_empty", F_TileSetEmpty, 1},
    {"tile_set_index", F_TileSetIndex, 2},
    {"tile_set_flip", F_TileSetFlip, 2},
    {"tile_set_mirror", F_TileSetMirror, 2},
    {"tile_set_rotate", F_TileSetRotate, 2},
    {"tile_get_empty", F_TileGetEmpty, 1},
    {"tile_get_index", F_TileGetIndex, 1},
    {"tile_get_flip", F_TileGetFlip, 1},
    {"tile_get_mirror", F_TileGetMirror, 1},
    {"tile_get_rotate", F_TileGetRotate, 1},
};

}  // namespace

// The spans point at constant arrays with static storage, so callers may keep them without copying
// the rows.
std::span<const BuiltinFunction> Tilemap_FirstRows() { return kFirstRows; }
std::span<const BuiltinFunction> Tilemap_SecondRows() { return kSecondRows; }
// Takes effect for later creations and resizes only; maps that already exist keep their cells even
// if they exceed the new limit.
void TileMap_SetMaxCells(uint64_t cells) { s_maxCells = cells; }
