/*
 * Turns one room layer into a flat run of numbers and texts in a save stream, and back again.
 * Layers_WriteSaved puts out the layer's own fields, then four counted groups of elements, each
 * through its own writer; Layers_ReadSaved takes them in the same order through the matching
 * readers. No field names go with the values, so each write and read pair must change together.
 * Layers_AddRestored is a separate, later step that moves a finished layer into a room, so a
 * failed read leaves the room as it was.
 */
#include "world/room_layers_save.h"

#include "world/save_stream.h"

namespace {

constexpr int32_t kNoScript = -1;
// A missing text is saved as this one-character text, and read back as none.
constexpr char kNoText[] = "\x04";

void WriteText(SaveWriter& out, const std::string& text) { out.Text(text.empty() ? kNoText : text.c_str()); }

std::string ReadText(SaveReader& in) {
    std::string text = in.Text();
    return text == kNoText ? std::string() : text;
}

// A layer script or FX value as saved: its number, or -1 for a struct (a
// method or an FX object, which are not saved: the layer comes back without
// one) or undefined.
int32_t SavedScript(const LayerScript& script) {
    const RValue& v = script.Get();
    if (RValue_Kind(&v) == RVK_STRUCT || RValue_Kind(&v) == RVK_UNDEFINED) return kNoScript;
    return RValue_ToInt32(&v);
}

// The same type test picks the elements in Layers_WriteSaved, so the count written ahead of a
// group equals the number of records that follow.
int32_t CountOf(const RoomLayer& layer, int32_t type) {
    int32_t n = 0;
    for (const LayerElement& e : layer.elements) n += e.type == type;
    return n;
}

// Thirteen values in a fixed order, which ReadBackground repeats; a value added here needs the
// same place there and a larger minimum size in Layers_ReadSaved.
void WriteBackground(SaveWriter& out, const LayerElement& e) {
    out.Bool(e.visible);
    out.Bool(e.foreground);
    out.S32(e.index);
    out.Bool(e.htiled);
    out.Bool(e.vtiled);
    out.F32(e.xscale);
    out.F32(e.yscale);
    out.Bool(e.stretch);
    out.S32(int32_t(e.blend));
    out.F32(e.alpha);
    out.F32(e.imageIndex);
    out.F32(e.imageSpeed);
    out.S32(e.speedType);
}

void ReadBackground(SaveReader& in, LayerElement& e) {
    e.visible = in.Bool();
    e.foreground = in.Bool();
    e.index = in.S32();
    e.htiled = in.Bool();
    e.vtiled = in.Bool();
    e.xscale = in.F32();
    e.yscale = in.F32();
    e.stretch = in.Bool();
    // The cast undoes the one in WriteBackground bit for bit: 0xFFFFFFFF is saved as -1 and comes
    // back as 0xFFFFFFFF.
    e.blend = uint32_t(in.S32());
    e.alpha = in.F32();
    e.imageIndex = in.F32();
    e.imageSpeed = in.F32();
    e.speedType = in.S32();
}

void WriteTilemap(SaveWriter& out, const LayerElement& e) {
    out.S32(e.index);
    WriteText(out, e.name);
    out.F32(e.x);
    out.F32(e.y);
    out.S32(e.mapWidth);
    out.S32(e.mapHeight);
    out.F32(e.frame);
    const size_t cells = size_t(e.mapWidth > 0 ? e.mapWidth : 0) * size_t(e.mapHeight > 0 ? e.mapHeight : 0);
    // The number of cells written follows the two sizes, because the reader derives its count from
    // them. A 4 by 3 map holding 10 cells writes those 10 and two zeros; cells beyond the twelfth
    // would be left out.
    for (size_t i = 0; i < cells; ++i) out.U32(i < e.cells.size() ? e.cells[i] : 0);
    out.U32(e.mask);
}

bool ReadTilemap(SaveReader& in, LayerElement& e) {
    e.index = in.S32();
    e.name = ReadText(in);
    e.x = in.F32();
    e.y = in.F32();
    e.mapWidth = in.S32();
    e.mapHeight = in.S32();
    e.frame = in.F32();
    if (!in.Ok()) return false;
    // Both sizes are checked before their product (at most 2^62) is compared
    // with the words left, so no size overflows the check.
    const int64_t cells = int64_t(e.mapWidth) * e.mapHeight;
    // Four bytes are set aside for the mask after the cells, and the rest is divided into 4-byte
    // cells. A 3 by 2 map needs 28 bytes: (28 - 4) / 4 = 6 passes, while 27 bytes give 5 and are
    // refused.
    if (e.mapWidth < 0 || e.mapHeight < 0 || cells > (int64_t(in.Remaining()) - 4) / 4) {
        in.Fail("a tile map's size does not fit the save");
        return false;
    }
    e.cells.resize(size_t(cells));
    for (uint32_t& c : e.cells) c = in.U32();
    e.mask = in.U32();
    return in.Ok();
}

void WriteSprite(SaveWriter& out, const LayerElement& e) {
    out.S32(e.index);
    out.F32(e.imageSpeed);
    out.S32(e.speedType);
    out.F32(e.xscale);
    out.F32(e.yscale);
    out.F32(e.angle);
    out.U32(e.blend);
    out.F32(e.alpha);
    out.F32(e.x);
    out.F32(e.y);
}

void ReadSprite(SaveReader& in, LayerElement& e) {
    e.index = in.S32();
    e.imageSpeed = in.F32();
    e.speedType = in.S32();
    e.xscale = in.F32();
    e.yscale = in.F32();
    e.angle = in.F32();
    e.blend = in.U32();
    e.alpha = in.F32();
    e.x = in.F32();
    e.y = in.F32();
}

// The legacy tile's undrawn float: no element here carries one, so it is 0.
void WriteTile(SaveWriter& out, const LayerElement& e) {
    out.Bool(e.visible);
    out.S32(e.index);
    out.F32(e.x);
    out.F32(e.y);
    out.S32(e.sourceWidth);
    out.S32(e.sourceHeight);
    out.F32(e.xscale);
    out.F32(e.yscale);
    out.F32(0);
    out.U32(e.blend);
    out.F32(e.alpha);
    out.S32(e.sourceLeft);
    out.S32(e.sourceTop);
}

void ReadTile(SaveReader& in, LayerElement& e) {
    e.visible = in.Bool();
    e.index = in.S32();
    e.x = in.F32();
    e.y = in.F32();
    e.sourceWidth = in.S32();
    e.sourceHeight = in.S32();
    e.xscale = in.F32();
    e.yscale = in.F32();
    // The unused float still has to be read, or blend and the fields after it would each take the
    // value before their own.
    in.F32();
    e.blend = in.U32();
    e.alpha = in.F32();
    e.sourceLeft = in.S32();
    e.sourceTop = in.S32();
}

}  // namespace

void Layers_WriteSaved(SaveWriter& out, const RoomLayer& layer) {
    out.S32(layer.id);
    WriteText(out, layer.name);
    out.S32(layer.depth);
    out.F32(layer.x);
    out.F32(layer.y);
    out.F32(layer.hspeed);
    out.F32(layer.vspeed);
    out.Bool(layer.visible);
    out.Bool(layer.managed);
    out.S32(SavedScript(layer.beginScript));
    out.S32(SavedScript(layer.endScript));
    out.S32(SavedScript(layer.fxValue));
    out.S32(layer.shader);
    struct Group {
        int32_t type;
        void (*write)(SaveWriter&, const LayerElement&);
    };
    // The order of the groups is part of the format: Layers_ReadSaved expects backgrounds, tile
    // maps, sprites, then tiles.
    for (Group g : {Group{kLayerElementBackground, WriteBackground}, Group{kLayerElementTilemap, WriteTilemap},
                    Group{kLayerElementSprite, WriteSprite}, Group{kLayerElementTile, WriteTile}}) {
        out.S32(CountOf(layer, g.type));
        for (const LayerElement& e : layer.elements)
            if (e.type == g.type) g.write(out, e);
    }
}

// Elements are appended without clearing the list first, so the layer passed in should be a fresh
// one. On false it may be partly filled and has to be dropped.
bool Layers_ReadSaved(SaveReader& in, RoomLayer* layer) {
    layer->id = in.S32();
    layer->name = ReadText(in);
    layer->depth = in.S32();
    layer->x = in.F32();
    layer->y = in.F32();
    layer->hspeed = in.F32();
    layer->vspeed = in.F32();
    layer->visible = in.Bool();
    layer->managed = in.Bool();
    layer->beginScript.Set(RValue_MakeReal(in.S32()));
    layer->endScript.Set(RValue_MakeReal(in.S32()));
    // An FX object comes back as -1: the slot holds an integer, no FX object.
    layer->fxValue.Set(RValue_MakeInt32(in.S32()));
    layer->shader = in.S32();
    // The smallest element of each group: 52, 32 (an empty map, empty name), 40, 52 bytes.
    const int32_t backgrounds = in.Count(52, "background element");
    // Testing Ok() on each turn ends the loop at the first failed read instead of running through
    // the whole count.
    for (int32_t i = 0; i < backgrounds && in.Ok(); ++i) {
        LayerElement e;
        e.type = kLayerElementBackground;
        ReadBackground(in, e);
        layer->elements.push_back(std::move(e));
    }
    const int32_t maps = in.Count(29, "tile map");
    for (int32_t i = 0; i < maps && in.Ok(); ++i) {
        LayerElement e;
        e.type = kLayerElementTilemap;
        if (!ReadTilemap(in, e)) break;
        layer->elements.push_back(std::move(e));
    }
    const int32_t sprites = in.Count(40, "sprite element");
    for (int32_t i = 0; i < sprites && in.Ok(); ++i) {
        LayerElement e;
        e.type = kLayerElementSprite;
        ReadSprite(in, e);
        layer->elements.push_back(std::move(e));
    }
    const int32_t tiles = in.Count(52, "legacy tile");
    for (int32_t i = 0; i < tiles && in.Ok(); ++i) {
        LayerElement e;
        e.type = kLayerElementTile;
        ReadTile(in, e);
        layer->elements.push_back(std::move(e));
    }
    return in.Ok();
}

void Layers_AddRestored(RoomLayers* layers, RoomLayer&& layer) {
    // The record holds no element ids, so new ones are taken here, before the layer is moved away
    // below.
    for (LayerElement& e : layer.elements) e.id = Layers_TakeElementId();
    if (layer.beginScript.Runs() || layer.endScript.Runs()) Layers_MakeScriptInstance();
    Layers_Insert(layers, std::move(layer), true);
}
