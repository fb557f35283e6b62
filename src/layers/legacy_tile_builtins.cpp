/*
 * Lets scripts create, test, change, read and remove single sprite pieces placed on the layers of
 * the target room. Setters taking one value run through Set and getters giving one number through
 * Get; both find their element with TileFor, which also checks the argument count. Functions with
 * other argument counts or results start from Layer_Begin or do their own check. Nothing is kept
 * between calls: layers and elements are looked up again each time, and the table at the end is
 * the only way in from outside.
 */
#include "layers/legacy_tile_builtins.h"

#include "core/console.h"
#include "draw/draw_builtins.h"
#include "layers/layer_builtin_support.h"
#include "value/arg_readers.h"
#include "value/rvalue.h"
#include "value/runtime_error.h"

namespace {

// The element type stamped on created tiles and demanded by the setters, the getters and the
// two-argument layer_tile_exists.
constexpr int32_t kTile = kLayerElementTile;

// Preset -1, the quoted-name count check, then the legacy tile of argument 0.
LayerElement* TileFor(RValue* r, int32_t argc, int32_t want, const char* name, const RValue* a) {
    *r = RValue_MakeReal(-1);
    // The comma expression reports the error and then yields null, so callers need one null test
    // for both a wrong count and a missing tile. The count must be checked before argument 0 is
    // read.
    if (argc != want) return VM_Error("\"%s\"() - wrong number of arguments", name), nullptr;
    return Layer_ElementArg(a, kTile);
}

// Runs write only on a tile that was found, and after the count of 2 is checked, so write may read
// argument 1. Nothing here replaces the -1 from TileFor, so a setter's result is -1 even when it
// succeeds.
template <typename Write>
void Set(RValue* r, int32_t argc, RValue* a, const char* name, Write write) {
    if (LayerElement* e = TileFor(r, argc, 2, name, a)) write(*e, a);
}
// Replaces the -1 from TileFor with what read returns. A result of -1 can also be a real value,
// for instance the x of a tile placed at -1.
template <typename Read>
void Get(RValue* r, int32_t argc, RValue* a, const char* name, Read read) {
    if (const LayerElement* e = TileFor(r, argc, 1, name, a)) *r = RValue_MakeReal(read(*e));
}

void F_LayerTileExists(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    *r = RValue_MakeReal(0);
    // The result is already 0 here, unlike the -1 of the other functions, so each early return
    // below answers "does not exist".
    if (argc < 1 || argc > 2) return VM_Error("layer_tile_exists() - takes one or two parameters");
    RoomLayers* layers = Layer_Target().layers;
    if (!layers) return;
    if (argc == 1) {
        if (Layers_FindElement(layers, Arg_ReadInt32(a, 0))) *r = RValue_MakeReal(1);
        return;
    }
    // With two arguments the layer comes first, so the element id moves from argument 0 to
    // argument 1.
    const RoomLayer* layer = Layer_FindArg(layers, a);
    if (!layer) return;
    const LayerElementRef ref = Layers_FindElement(layers, Arg_ReadInt32(a, 1));
    // All three tests are needed: the lookup covers the whole room, so it can also find an element
    // on another layer or of another type.
    if (ref && ref.layer == layer && ref.type == kTile) *r = RValue_MakeReal(1);
}

void F_LayerTileCreate(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (!Layer_Begin(r, argc, 8, "layer_tile_create")) return;
    // Kept in a local so that the layer is searched for and the tile added in the same set of
    // layers.
    const LayerTarget target = Layer_Target();
    RoomLayer* layer = Layer_FindArg(target.layers, a);
    if (!layer)
        return (void)g_DebugConsole->Output("layer_tile_create() - could not find specified layer in current room\n");
    // Scale and alpha are not assigned below; they come from LayerElement's initial values, so
    // changing those changes new tiles too.
    LayerElement tile;
    tile.type = kTile;
    // The fields are not filled in argument order: the sprite is argument 3, after the position in
    // 1 and 2.
    tile.index = Arg_ReadInt32(a, 3);
    tile.x = Arg_ReadFloat(a, 1);
    tile.y = Arg_ReadFloat(a, 2);
    tile.sourceLeft = Arg_ReadInt32(a, 4);
    tile.sourceTop = Arg_ReadInt32(a, 5);
    tile.sourceWidth = Arg_ReadInt32(a, 6);
    tile.sourceHeight = Arg_ReadInt32(a, 7);
    tile.blend = 0xFFFFFFFFu;
    tile.visible = true;
    *r = RValue_MakeReal(Layers_AddElement(target.layers, layer, std::move(tile)));
}

// The id goes straight to the removal and not through Layer_ElementArg, which is why no type is
// tested.
void F_LayerTileDestroy(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (Layer_Begin(r, argc, 1, "layer_tile_destroy"))
        Layers_RemoveElement(Layer_Target().layers, Arg_ReadInt32(a, 0), true, false);
}

// Swaps only the sprite index; position, scale and source region stay, so a sprite with another
// arrangement needs layer_tile_region as well.
void F_LayerTileChange(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Set(r, argc, a, "layer_tile_change", [](LayerElement& e, RValue* v) { e.index = Arg_ReadInt32(v, 1); });
}
void F_LayerTileXscale(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Set(r, argc, a, "layer_tile_xscale", [](LayerElement& e, RValue* v) { e.xscale = Arg_ReadFloat(v, 1); });
}
void F_LayerTileYscale(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Set(r, argc, a, "layer_tile_yscale", [](LayerElement& e, RValue* v) { e.yscale = Arg_ReadFloat(v, 1); });
}
// The cast keeps the bit pattern: an argument of -1 is stored as 0xFFFFFFFF and reads back as
// 4294967295.
void F_LayerTileBlend(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Set(r, argc, a, "layer_tile_blend",
        [](LayerElement& e, RValue* v) { e.blend = static_cast<uint32_t>(Arg_ReadInt32(v, 1)); });
}
void F_LayerTileAlpha(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Set(r, argc, a, "layer_tile_alpha", [](LayerElement& e, RValue* v) { e.alpha = Arg_ReadFloat(v, 1); });
}
void F_LayerTileX(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Set(r, argc, a, "layer_tile_x", [](LayerElement& e, RValue* v) { e.x = Arg_ReadFloat(v, 1); });
}
void F_LayerTileY(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Set(r, argc, a, "layer_tile_y", [](LayerElement& e, RValue* v) { e.y = Arg_ReadFloat(v, 1); });
}
// Read as a float and compared with zero, so 0.5 and -1 both make the tile visible.
void F_LayerTileVisible(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Set(r, argc, a, "layer_tile_visible", [](LayerElement& e, RValue* v) { e.visible = Arg_ReadFloat(v, 1) != 0; });
}

// Cannot use Set, which insists on two arguments. The four values replace the whole rectangle and
// are not compared with the sprite's size.
void F_LayerTileRegion(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (!Layer_Begin(r, argc, 5, "layer_tile_region")) return;
    LayerElement* e = Layer_ElementArg(a, kTile);
    if (!e) return;
    e->sourceLeft = Arg_ReadInt32(a, 1);
    e->sourceTop = Arg_ReadInt32(a, 2);
    e->sourceWidth = Arg_ReadInt32(a, 3);
    e->sourceHeight = Arg_ReadInt32(a, 4);
}

void F_LayerTileGetRegion(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    if (!Layer_Begin(r, argc, 1, "layer_tile_get_region")) return;
    const LayerElement* e = Layer_ElementArg(a, kTile);
    if (!e) return;
    const double region[] = {double(e->sourceLeft), double(e->sourceTop), double(e->sourceWidth),
                             double(e->sourceHeight)};
    // The 4 must match the number of entries in region.
    Array_CreateReals(r, 4, region);
}

void F_LayerTileGetSprite(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_tile_get_sprite", [](const LayerElement& e) { return double(e.index); });
}
void F_LayerTileGetXscale(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_tile_get_xscale", [](const LayerElement& e) { return double(e.xscale); });
}
void F_LayerTileGetYscale(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_tile_get_yscale", [](const LayerElement& e) { return double(e.yscale); });
}
void F_LayerTileGetBlend(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_tile_get_blend", [](const LayerElement& e) { return double(e.blend); });
}
void F_LayerTileGetAlpha(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_tile_get_alpha", [](const LayerElement& e) { return double(e.alpha); });
}
void F_LayerTileGetX(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_tile_get_x", [](const LayerElement& e) { return double(e.x); });
}
void F_LayerTileGetY(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_tile_get_y", [](const LayerElement& e) { return double(e.y); });
}
// Gives exactly 1 or 0, so a tile made visible with 5 reads back as 1.
void F_LayerTileGetVisible(RValue* r, ScriptObject*, ScriptObject*, int32_t argc, RValue* a) {
    Get(r, argc, a, "layer_tile_get_visible", [](const LayerElement& e) { return e.visible ? 1.0 : 0.0; });
}

// The number in each row equals the count its function insists on, except that layer_tile_exists
// also accepts one argument. Keep the two in step when a signature changes.
const BuiltinFunction kRows[] = {
    {"layer_tile_exists", F_LayerTileExists, 2},
    {"layer_tile_create", F_LayerTileCreate, 8},
    {"layer_tile_destroy", F_LayerTileDestroy, 1},
    {"layer_tile_change", F_LayerTileChange, 2},
    {"layer_tile_xscale", F_LayerTileXscale, 2},
    {"layer_tile_yscale", F_LayerTileYscale, 2},
    {"layer_tile_blend", F_LayerTileBlend, 2},
    {"layer_tile_alpha", F_LayerTileAlpha, 2},
    {"layer_tile_x", F_LayerTileX, 2},
    {"layer_tile_y", F_LayerTileY, 2},
    {"layer_tile_region", F_LayerTileRegion, 5},
    {"layer_tile_visible", F_LayerTileVisible, 2},
    {"layer_tile_get_sprite", F_LayerTileGetSprite, 1},
    {"layer_tile_get_xscale", F_LayerTileGetXscale, 1},
    {"layer_tile_get_yscale", F_LayerTileGetYscale, 1},
    {"layer_tile_get_blend", F_LayerTileGetBlend, 1},
    {"layer_tile_get_alpha", F_LayerTileGetAlpha, 1},
    {"layer_tile_get_x", F_LayerTileGetX, 1},
    {"layer_tile_get_y", F_LayerTileGetY, 1},
    {"layer_tile_get_region", F_LayerTileGetRegion, 1},
    {"layer_tile_get_visible", F_LayerTileGetVisible, 1},
};

}  // namespace

// The span points at a static array, so callers may keep it.
std::span<const BuiltinFunction> LegacyTile_Rows() { return kRows; }
