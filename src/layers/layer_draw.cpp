#include "layers/layer_draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "draw/background_table.h"
#include "draw/sprite_draw.h"
#include "draw/sprite_table.h"
#include "graphics/batch_hooks.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "world/event_dispatch.h"
#include "world/object_table.h"
#include "world/room.h"

namespace {

constexpr uint32_t kNotDrawableMask = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_VISIBLE |
                                      INSTFLAG_AWAITING_DESTROY;
constexpr uint32_t kSequenceDriven = 0x800000;
constexpr int32_t kDrawEventType = 8;

bool Drawable(const Instance* inst) { return (inst->m_Instflags & kNotDrawableMask) == INSTFLAG_VISIBLE; }

bool HasEvent(const Instance* inst, int32_t type, int32_t subtype) {
    return Object_HasEvent(Object_Get(inst->i_objectindex), type, subtype);
}

// The layers are walked by id, as events may add or remove layers.
std::vector<int32_t> LayerIds(CRoom* room) {
    std::vector<int32_t> ids;
    for (const RoomLayer& l : room->layers.layers) ids.push_back(l.id);
    return ids;
}

void DrawBackground(const CullRect& rect, const RoomLayer& layer, const LayerElement& e) {
    if (!e.visible) return;
    CSprite* sprite = Sprite_Data(e.index);
    if (!sprite) {
        // No sprite: the whole target in the blend colour.
        GR_Draw_ClearAlpha(e.blend, std::clamp(e.alpha, 0.0f, 1.0f));
        return;
    }
    float xscale = e.xscale, yscale = e.yscale;
    if (e.stretch && g_RunRoom && sprite->width > 0 && sprite->height > 0) {
        xscale = static_cast<float>(g_RunRoom->fields.width) / static_cast<float>(sprite->width);
        yscale = static_cast<float>(g_RunRoom->fields.height) / static_cast<float>(sprite->height);
    }
    const int32_t ox = sprite->originX, oy = sprite->originY;
    sprite->originX = sprite->originY = 0;
    sprite->DrawTiled(static_cast<int32_t>(e.imageIndex), e.htiled, e.vtiled, e.blend, layer.x, layer.y, xscale,
                      yscale, rect.x1, rect.y1, rect.x2 - rect.x1, rect.y2 - rect.y1, e.alpha);
    sprite->originX = ox;
    sprite->originY = oy;
}

void DrawInstance(Instance* inst) {
    if (!Drawable(inst)) return;
    if ((inst->m_Instflags & kSequenceDriven) && (inst->m_Instflags & INSTFLAG_DRAWN_BY_SEQUENCE)) return;
    if (HasEvent(inst, kDrawEventType, 0)) {
        Instance* previous = g_DrawingInstance;
        g_DrawingInstance = inst;
        Event_Perform(inst, inst, kDrawEventType, 0);
        g_DrawingInstance = previous;
        return;
    }
    if (CSprite* sprite = Sprite_Data(inst->i_spriteindex)) {
        if (inst->m_Instflags & INSTFLAG_PLAIN_TRANSFORM) sprite->DrawInstanceSimple(inst);
        else sprite->DrawInstance(inst);
    }
}

void DrawLegacyTile(const CullRect& rect, const RoomLayer& layer, const LayerElement& e) {
    if (!e.visible) return;
    CSprite* sprite = Sprite_Data(e.index);
    if (!sprite) return;
    const float x = e.x + layer.x, y = e.y + layer.y;
    const float x2 = x + e.xscale * static_cast<float>(e.sourceWidth);
    const float y2 = y + e.yscale * static_cast<float>(e.sourceHeight);
    if (std::min(x, x2) > rect.x2 || std::min(y, y2) > rect.y2 || std::max(x, x2) < rect.x1 ||
        std::max(y, y2) < rect.y1)
        return;
    sprite->DrawPart(0, e.blend, static_cast<float>(e.sourceLeft), static_cast<float>(e.sourceTop),
                     static_cast<float>(e.sourceWidth), static_cast<float>(e.sourceHeight), x, y, e.xscale, e.yscale,
                     e.alpha);
}

void DrawElement(const CullRect& rect, const RoomLayer& layer, const LayerElement& e) {
    switch (e.type) {
    case kLayerElementBackground:
        DrawBackground(rect, layer, e);
        break;
    case kLayerElementSprite:
        if (CSprite* sprite = Sprite_Data(e.index))
            sprite->Draw(e.blend, e.imageIndex, e.x + layer.x, e.y + layer.y, e.xscale, e.yscale, e.angle, e.alpha);
        break;
    case kLayerElementTilemap:
        Tilemap_Draw(rect, &layer, e, 0, 0);
        break;
    case kLayerElementTile:
        DrawLegacyTile(rect, layer, e);
        break;
    default:  // sequences and particle systems draw with their subsystems
        break;
    }
}

// Performs the event on the drawable instances of one layer; false when a
// deactivated instance ended the walk. beforeFirst runs once before the first.
template <typename Before>
void PerformOnLayer(RoomLayer* layer, int32_t type, int32_t subtype, Before beforeFirst) {
    const std::vector<int32_t> ids = layer->instanceIds;
    for (int32_t id : ids) {
        Instance* inst = InstanceMap_Find(id);
        if (!inst) continue;
        if (inst->m_Instflags & INSTFLAG_DEACTIVATED) break;
        if (!Drawable(inst) || !HasEvent(inst, type, subtype)) continue;
        beforeFirst();
        Event_Perform(inst, inst, type, subtype);
    }
}

// Visits the current room's visible layers from the greatest depth; stops
// when the room changes.
template <typename Visit>
void ForEachVisibleLayer(Visit visit) {
    CRoom* room = g_RunRoom;
    if (!room) return;
    for (int32_t id : LayerIds(room)) {
        if (g_RunRoom != room) break;
        RoomLayer* layer = Layers_FindById(&room->layers, id);
        if (layer && layer->visible) visit(room, layer);
    }
}

}  // namespace

void Layer_DrawAll(const CullRect& rect) {
    ForEachVisibleLayer([&](CRoom* room, RoomLayer* layer) {
        const int32_t id = layer->id;
        GR_D3D_SetDepth(static_cast<float>(layer->depth));
        bool stopped = false;
        const std::vector<int32_t> ids = layer->instanceIds;
        for (int32_t instanceId : ids) {
            Instance* inst = InstanceMap_Find(instanceId);
            if (!inst) continue;
            if (inst->m_Instflags & INSTFLAG_DEACTIVATED) {
                stopped = true;
                break;
            }
            DrawInstance(inst);
        }
        if (stopped || g_RunRoom != room) return;
        // The layer may have moved while instances drew.
        layer = Layers_FindById(&room->layers, id);
        if (!layer) return;
        // Element drawing runs no script: the elements are drawn in place.
        for (const LayerElement& e : layer->elements) DrawElement(rect, *layer, e);
    });
    GR_Batch_Flush();
}

void Layer_PerformDrawEvent(const CullRect&, int32_t type, int32_t subtype) {
    ForEachVisibleLayer([&](CRoom*, RoomLayer* layer) {
        GR_D3D_SetDepth(static_cast<float>(layer->depth));
        PerformOnLayer(layer, type, subtype, [] {});
    });
}

bool Layer_PerformPreDrawEvent(const CullRect&, int32_t type, int32_t subtype, bool clearFirst,
                               uint32_t clearColour) {
    bool cleared = false;
    ForEachVisibleLayer([&](CRoom*, RoomLayer* layer) {
        PerformOnLayer(layer, type, subtype, [&] {
            if (!clearFirst || cleared) return;
            GR_Draw_ClearAlpha(clearColour, 1.0f);
            cleared = true;
        });
    });
    return cleared;
}

void Tilemap_Draw(const CullRect& rect, const RoomLayer* layer, const LayerElement& e, float x, float y) {
    CBackground* tileset = Background_Get(e.index);
    if (!tileset || tileset->tileWidth <= 0 || tileset->tileHeight <= 0 || tileset->tileColumns == 0) return;
    const float px = layer ? layer->x + e.x : x;
    const float py = layer ? layer->y + e.y : y;
    const float tw = static_cast<float>(tileset->tileWidth), th = static_cast<float>(tileset->tileHeight);
    const float qx = std::trunc(px), qy = std::trunc(py);
    const int32_t firstColumn = std::max(0, static_cast<int32_t>((rect.x1 - qx) / tw));
    const int32_t endColumn = std::min(e.mapWidth, static_cast<int32_t>((rect.x2 - qx + tw) / tw));
    const int32_t firstRow = std::max(0, static_cast<int32_t>((rect.y1 - qy) / th));
    const int32_t endRow = std::min(e.mapHeight, static_cast<int32_t>((rect.y2 - qy + th) / th));
    if (endColumn <= firstColumn || endRow <= firstRow) return;
    const uint32_t mask = e.mask;
    const int32_t frame = static_cast<int32_t>(e.frame);
    const int32_t framesPerTile = std::max(tileset->framesPerTile, 1);
    if (frame < 0 || frame >= framesPerTile) return;
    const float bx = static_cast<float>(tileset->tileBorderX), by = static_cast<float>(tileset->tileBorderY);
    const float hw = tw / 2, hh = th / 2;
    for (int32_t row = firstRow; row < endRow; ++row) {
        for (int32_t column = firstColumn; column < endColumn; ++column) {
            const size_t cell = size_t(row) * size_t(e.mapWidth) + size_t(column);
            if (cell >= e.cells.size()) return;
            const uint32_t t = e.cells[cell] & mask;
            const int32_t index = static_cast<int32_t>(t & kTileIndexMask);
            if (index == 0 || index >= tileset->tileCount || !tileset->frameTable) continue;
            const int32_t image = tileset->Frame(index * framesPerTile + frame);
            if (image <= 0) continue;
            const float imageColumn = static_cast<float>(uint32_t(image) % tileset->tileColumns);
            const float imageRow = static_cast<float>(uint32_t(image) / tileset->tileColumns);
            const float m = (t & kTileMirror) ? -1.0f : 1.0f;
            const float f = (t & kTileFlip) ? -1.0f : 1.0f;
            const bool rotate = (t & kTileRotate) != 0;
            const float ox = rotate ? hh * (1 + f) : hw * (1 - m);
            const float oy = rotate ? hw * (1 - m) : hh * (1 - f);
            tileset->DrawGeneral(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, imageColumn * (tw + 2 * bx) + bx,
                                 imageRow * (th + 2 * by) + by, tw, th, px + static_cast<float>(column) * tw + ox,
                                 py + static_cast<float>(row) * th + oy, m, f, rotate ? -90.0f : 0.0f, 1.0f);
        }
    }
}
