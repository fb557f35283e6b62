#include "layers/layer_draw.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <unordered_set>
#include <vector>

#include "draw/background_table.h"
#include "draw/camera_manager.h"
#include "draw/sprite_draw.h"
#include "draw/sprite_table.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_math.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/shader_manager.h"
#include "graphics/vertex_batch.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/member_protocol.h"
#include "value/runtime_error.h"
#include "vm/scripts.h"
#include "world/event_dispatch.h"
#include "world/object_prepare.h"
#include "world/object_table.h"
#include "world/room.h"

namespace {

constexpr uint32_t kNotDrawableMask = INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_VISIBLE |
                                      INSTFLAG_AWAITING_DESTROY;
constexpr uint32_t kSequenceDriven = 0x800000;
constexpr int32_t kDrawEventType = 8;

LayerDrawHooks s_hooks{};

bool Drawable(const Instance* inst) { return (inst->m_Instflags & kNotDrawableMask) == INSTFLAG_VISIBLE; }

bool HasEvent(const Instance* inst, int32_t type, int32_t subtype) {
    return Object_HasEvent(Object_Get(inst->i_objectindex), type, subtype);
}


// The whole target in one colour: a quad through identity matrices with
// cull and fog off, under the current blend and the rest of the states. Where
// that provably gives the colour itself on every pixel, a clear does it
// without shading a fragment.
void FillTarget(uint32_t colour) {
    if (GR_D3D_OpaqueFillIsClear(colour)) {
        GR_D3D_Clear(colour, 0, kClearColour, 1.0f);
        return;
    }
    GR_Batch_Flush();
    Matrix44 saved[3], identity;
    GR_D3D_GetMatrix(kMatrixWorld, &saved[0]);
    GR_D3D_GetMatrix(kMatrixView, &saved[1]);
    GR_D3D_GetMatrix(kMatrixProjection, &saved[2]);
    Matrix_Identity(&identity);
    GR_D3D_SetMatrices(&identity, &identity, &identity);
    g_RenderStates.SaveStates();
    g_RenderStates.SetRenderState(kRS_CullMode, 0);
    g_RenderStates.SetRenderState(kRS_FogEnable, 0);
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    static_assert(sizeof(Vertex) == 16);
    if (auto* v = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrimTriangleStrip, nullptr, int32_t{sizeof(Vertex)}, 4))) {
        v[0] = {-1, -1, 1, colour};
        v[1] = {-1, 1, 1, colour};
        v[2] = {1, -1, 1, colour};
        v[3] = {1, 1, 1, colour};
    }
    GR_Batch_Flush();
    GR_D3D_SetMatrices(&saved[0], &saved[1], &saved[2]);
    g_RenderStates.RestoreStates(false);
}

void DrawBackground(const CullRect& rect, const RoomLayer& layer, const LayerElement& e) {
    if (!e.visible) return;
    CSprite* sprite = Sprite_Data(e.index);
    if (!sprite) {
        // No sprite: the whole target in the blend colour at the element's alpha.
        const float scaled = e.alpha * 255.0f;  // truncated, within 0 to 255 (none for NaN)
        const uint32_t alpha = scaled >= 255.0f ? 255u : scaled > 0.0f ? static_cast<uint32_t>(scaled) : 0u;
        FillTarget((static_cast<uint32_t>(e.blend) & 0xFFFFFF) | alpha << 24);
        return;
    }
    float xscale = e.xscale, yscale = e.yscale;
    if (e.stretch && g_RunRoom && sprite->width > 0 && sprite->height > 0) {
        xscale = static_cast<float>(g_RunRoom->fields.width) / static_cast<float>(sprite->width);
        yscale = static_cast<float>(g_RunRoom->fields.height) / static_cast<float>(sprite->height);
    }
    // Refused before the sprite is touched; should the error return, drawing goes on.
    if (sprite->NineSliceEnabled()) VM_ErrorText("Background can't draw sprites that have nine-slice drawing enabled\n");
    // The sprite draws from its corner: its origin is put back however the draw ends.
    struct OriginAtCorner {
        CSprite* sprite;
        int32_t x, y;
        explicit OriginAtCorner(CSprite* s) : sprite(s), x(s->originX), y(s->originY) { s->originX = s->originY = 0; }
        ~OriginAtCorner() {
            sprite->originX = x;
            sprite->originY = y;
        }
        OriginAtCorner(const OriginAtCorner&) = delete;
        OriginAtCorner& operator=(const OriginAtCorner&) = delete;
    } atCorner(sprite);
    sprite->DrawTiled(static_cast<int32_t>(e.imageIndex), e.htiled, e.vtiled, e.blend, layer.x, layer.y, xscale,
                      yscale, rect.x1, rect.y1, rect.x2 - rect.x1, rect.y2 - rect.y1, e.alpha);
}

void DrawInstance(Instance* inst) {
    if (!Drawable(inst)) return;
    if ((inst->m_Instflags & kSequenceDriven) && (inst->m_Instflags & INSTFLAG_DRAWN_BY_SEQUENCE)) return;
    Layer_DrawInstanceImage(inst);
}

}  // namespace

void Layer_DrawInstanceImage(Instance* inst) {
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

namespace {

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

void DrawElement(const CullRect& rect, const RoomLayer& layer, LayerElement& e) {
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
    case kLayerElementSequence:
        if (s_hooks.drawSequence) s_hooks.drawSequence(rect, layer, e);
        break;
    case kLayerElementParticleSystem:
        if (s_hooks.drawParticleSystem) s_hooks.drawParticleSystem(rect, layer, e);
        break;
    default:
        break;
    }
}

// Runs a layer's begin or end script with the event context set to the
// layer: a method is called with the camera scripts' instance as the caller;
// a script index runs with the layer script instance (made when needed) as
// self and other, put on the layer for the call.
void RunScript(int32_t layerId, const LayerScript& slot, int32_t type, int32_t subtype) {
    const LayerScript script = slot;  // the script may replace the layer's value
    const RValue& value = script.Get();
    EventContextScope context(layerId, type, subtype);
    RValue result = RValue_MakeUndefined();
    struct Release {
        RValue* value;
        ~Release() { RValue_Free(value); }
    } release{&result};
    if (RValue_Kind(&value) == RVK_STRUCT) {
        Instance* caller = CameraManager_ScriptInstance();
        if (!caller) caller = Layers_MakeScriptInstance();
        if (caller) JS_CallValue(caller, &result, &value, 0, nullptr);
        return;
    }
    const int32_t index = Arg_ReadInt32(&value, 0);
    if (index == -1) return;
    Instance* self = Layers_MakeScriptInstance();
    if (!self) return;
    struct OnLayer {
        Instance* inst;
        OnLayer(Instance* i, int32_t layer) : inst(i) {
            inst->m_Instflags |= INSTFLAG_ON_LAYER;
            inst->m_LayerID = layer;
        }
        ~OnLayer() {
            inst->m_Instflags &= ~INSTFLAG_ON_LAYER;
            inst->m_LayerID = -1;
        }
    } onLayer(self, layerId);
    Script_Perform(index, self, self, 0, &result, nullptr);
}

// The layer's effect method ("layer_begin" or "layer_end"), when the effect
// is enabled and the effects hook is installed.
void CallEffect(const RoomLayer& layer, const char* method, int32_t type, int32_t subtype) {
    if (!s_hooks.callEffect || !layer.fxEnabled) return;
    EventContextScope context(layer.id, type, subtype);
    s_hooks.callEffect(layer, method);
}

// What a pass does around one layer: the opening hook, the layer's shader
// and begin script; then the body; then the end script, the shader reset and
// the closing hook. Scripts may move or remove the layer: it is looked up by
// id after each, and the closing steps that need it are skipped when it is
// gone (the shader is reset all the same).
template <typename Body>
void AroundLayer(CRoom* room, RoomLayer* layer, int32_t type, int32_t subtype, bool runScripts, Body body) {
    const int32_t id = layer->id;
    const int32_t shader = layer->shader;
    CallEffect(*layer, "layer_begin", type, subtype);
    if (shader != -1) Shader_SetCurrent(shader);
    auto find = [&]() { return g_RunRoom == room ? Layers_FindById(&room->layers, id) : nullptr; };
    if (runScripts || Layers_ScriptInstance())
        if (RoomLayer* l = find()) RunScript(id, l->beginScript, type, subtype);
    if (RoomLayer* l = find()) body(l);
    if (runScripts || Layers_ScriptInstance())
        if (RoomLayer* l = find()) RunScript(id, l->endScript, type, subtype);
    if (shader != -1) Shader_ResetCurrent();
    if (RoomLayer* l = find()) CallEffect(*l, "layer_end", type, subtype);
}

// Performs the event on the layer's drawable instances, from the head of its
// instance elements; a deactivated instance ends the walk. beforeEach runs
// before each instance performed.
template <typename Before>
void PerformOnLayer(RoomLayer* layer, int32_t type, int32_t subtype, Before beforeEach) {
    const int32_t layerId = layer->id;
    const std::vector<int32_t> ids = layer->instanceIds;
    for (int32_t id : ids) {
        Instance* inst = InstanceMap_Find(id);
        // An instance an event took off the layer (or the layer itself) is passed over.
        if (!inst || !(inst->m_Instflags & INSTFLAG_ON_LAYER) || inst->m_LayerID != layerId) continue;
        if (inst->m_Instflags & INSTFLAG_DEACTIVATED) break;
        if (!Drawable(inst) || !HasEvent(inst, type, subtype)) continue;
        beforeEach();
        Event_Perform(inst, inst, type, subtype);
    }
}

// Visits the current room's visible layers from the greatest depth; stops
// when the room changes. The walk follows the list as it stands after each
// visit: a layer that events put after the one visited (a managed layer made
// for a new instance's depth) is reached in the same pass. Each layer is
// visited once; after one that its own visit removed, the walk goes on
// with the first layer not yet visited of its depth or a smaller one.
template <typename Visit>
void ForEachVisibleLayer(Visit visit) {
    CRoom* room = g_RunRoom;
    if (!room) return;
    std::unordered_set<int32_t> visited;
    std::list<RoomLayer>& list = room->layers.layers;
    auto at = list.begin();
    while (g_RunRoom == room) {
        while (at != list.end() && visited.count(at->id)) ++at;
        if (at == list.end()) break;
        RoomLayer* layer = &*at;
        const int32_t id = layer->id, depth = layer->depth;
        visited.insert(id);
        if (layer->visible) visit(room, layer);
        if (g_RunRoom != room) break;
        // The visit may have changed the list. A layer moves by a splice, so
        // while it lives its node is where it now stands.
        if (Layers_FindById(&room->layers, id) == layer) {
            ++at;
            continue;
        }
        at = std::find_if(list.begin(), list.end(),
                          [&](const RoomLayer& l) { return l.depth <= depth && !visited.count(l.id); });
    }
}

// A Draw subtype other than Draw on the instances of every visible layer.
// While no layer script instance exists, a subtype that no object has is
// skipped whole, and one object with a single instance visits that
// instance's layer only. Pre-Draw runs the layer scripts on every layer it
// visits and never sets the depth.
template <typename Before>
void PerformPass(int32_t type, int32_t subtype, bool preDraw, Before beforeEach) {
    CRoom* room = g_RunRoom;
    if (!room) return;
    auto setDepth = [&](const RoomLayer& layer) {
        if (!preDraw) GR_D3D_SetDepth(Layer_DrawDepth(layer));
    };
    if (!Layers_ScriptInstance()) {
        int32_t count = 0;
        const int32_t* objects = ObjectLists_Get(type, subtype, &count);
        if (count < 1 || !objects) return;
        auto firstOf = [](int32_t index) -> ObjectInstanceNode* {
            CObject* object = Object_Get(index);
            return object ? object->instances.first : nullptr;
        };
        auto live = [](const ObjectInstanceNode* node) {
            return node && node->instance &&
                   !(node->instance->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_AWAITING_DESTROY));
        };
        if (count == 1) {
            ObjectInstanceNode* node = firstOf(objects[0]);
            if (!live(node)) return;
            if (!node->next) {
                Instance* inst = node->instance;
                RoomLayer* layer = Layers_FindById(&room->layers, inst->m_LayerID);
                if (!layer || !layer->visible) return;
                AroundLayer(room, layer, type, subtype, preDraw, [&](RoomLayer* l) {
                    if (!Drawable(inst) || !HasEvent(inst, type, subtype)) return;
                    setDepth(*l);
                    beforeEach();
                    Event_Perform(inst, inst, type, subtype);
                });
                return;
            }
        } else {
            bool any = false;
            for (int32_t k = 0; k < count && !any; ++k) any = live(firstOf(objects[k]));
            if (!any) return;
        }
    }
    ForEachVisibleLayer([&](CRoom* r, RoomLayer* layer) {
        AroundLayer(r, layer, type, subtype, preDraw, [&](RoomLayer* l) {
            setDepth(*l);
            PerformOnLayer(l, type, subtype, beforeEach);
        });
    });
}

}  // namespace

void Layer_SetDrawHooks(const LayerDrawHooks& hooks) { s_hooks = hooks; }
const LayerDrawHooks& Layer_GetDrawHooks() { return s_hooks; }

bool g_LayerForceDrawDepth = false;
float g_LayerForcedDepth = 0;

float Layer_DrawDepth(const RoomLayer& layer) {
    return g_LayerForceDrawDepth ? g_LayerForcedDepth : static_cast<float>(layer.depth);
}

void Layer_DrawAll(const CullRect& rect) {
    constexpr int32_t kDraw = 0;
    ForEachVisibleLayer([&](CRoom* room, RoomLayer* layer) {
        GR_D3D_SetDepth(Layer_DrawDepth(*layer));
        AroundLayer(room, layer, kDrawEventType, kDraw, true, [&](RoomLayer* l) {
            const int32_t id = l->id;
            const std::vector<int32_t> ids = l->instanceIds;
            for (int32_t instanceId : ids) {
                Instance* inst = InstanceMap_Find(instanceId);
                // An instance a Draw event took off the layer is not drawn here.
                if (!inst || !(inst->m_Instflags & INSTFLAG_ON_LAYER) || inst->m_LayerID != id) continue;
                // Deactivated instances sit last, after the other elements.
                if (inst->m_Instflags & INSTFLAG_DEACTIVATED) break;
                DrawInstance(inst);
            }
            // Draw events may have moved or removed the layer and its
            // elements: each element is looked up again before it is drawn.
            RoomLayer* current = g_RunRoom == room ? Layers_FindById(&room->layers, id) : nullptr;
            if (!current) return;
            std::vector<int32_t> elements;
            for (const LayerElement& e : current->elements) elements.push_back(e.id);
            for (int32_t elementId : elements) {
                current = g_RunRoom == room ? Layers_FindById(&room->layers, id) : nullptr;
                if (!current) return;
                auto found = room->layers.elementById.find(elementId);
                if (found != room->layers.elementById.end() && found->second.layer == current && found->second.element)
                    DrawElement(rect, *current, *found->second.element);
            }
        });
    });
    GR_Batch_Flush();
}

void Layer_PerformDrawEvent(const CullRect&, int32_t type, int32_t subtype) {
    PerformPass(type, subtype, false, [] {});
}

bool Layer_PerformPreDrawEvent(const CullRect&, int32_t type, int32_t subtype, bool clearFirst,
                               uint32_t clearColour) {
    bool cleared = false;
    PerformPass(type, subtype, true, [&] {
        if (!clearFirst || cleared) return;
        GR_Draw_ClearAlpha(clearColour, 1.0f);
        cleared = true;
    });
    return cleared;
}

namespace {

// One tile of a tile set at (x, y) in a colour (0xBBGGRR) and alpha: the
// word's index (masked by the caller) picks the frame-table entry of the
// frame; mirror, flip and rotate turn the quad about the tile's centre.
// Nothing for an index at or above the tile count, a frame outside the table
// or an empty image.
void DrawTileQuad(CBackground& tileset, uint32_t t, int32_t frame, float x, float y, uint32_t colour = 0xFFFFFF,
                  float alpha = 1.0f) {
    const int32_t framesPerTile = std::max(tileset.framesPerTile, 1);
    const int32_t index = static_cast<int32_t>(t & kTileIndexMask);
    if (index == 0 || index >= tileset.tileCount || !tileset.frameTable) return;
    if (frame < 0 || frame >= framesPerTile) return;
    const int32_t image = tileset.Frame(index * framesPerTile + frame);
    if (image <= 0) return;
    const float tw = static_cast<float>(tileset.tileWidth), th = static_cast<float>(tileset.tileHeight);
    const float bx = static_cast<float>(tileset.tileBorderX), by = static_cast<float>(tileset.tileBorderY);
    const float hw = tw / 2, hh = th / 2;
    const float imageColumn = static_cast<float>(uint32_t(image) % tileset.tileColumns);
    const float imageRow = static_cast<float>(uint32_t(image) / tileset.tileColumns);
    const float m = (t & kTileMirror) ? -1.0f : 1.0f;
    const float f = (t & kTileFlip) ? -1.0f : 1.0f;
    const bool rotate = (t & kTileRotate) != 0;
    const float ox = rotate ? hh * (1 + f) : hw * (1 - m);
    const float oy = rotate ? hw * (1 - m) : hh * (1 - f);
    tileset.DrawGeneral(colour, colour, colour, colour, imageColumn * (tw + 2 * bx) + bx, imageRow * (th + 2 * by) + by,
                        tw, th, x + ox, y + oy, m, f, rotate ? -90.0f : 0.0f, alpha);
}

CBackground* DrawableTileset(int32_t index) {
    CBackground* tileset = Background_Get(index);
    if (!tileset || tileset->tileWidth <= 0 || tileset->tileHeight <= 0 || tileset->tileColumns == 0) return nullptr;
    return tileset;
}

}  // namespace

void Tilemap_Draw(const CullRect& rect, const RoomLayer* layer, const LayerElement& e, float x, float y) {
    CBackground* tileset = DrawableTileset(e.index);
    if (!tileset) return;
    const float px = layer ? layer->x + e.x : x;
    const float py = layer ? layer->y + e.y : y;
    const float tw = static_cast<float>(tileset->tileWidth), th = static_cast<float>(tileset->tileHeight);
    const float qx = std::trunc(px), qy = std::trunc(py);
    const int32_t firstColumn = std::max(0, static_cast<int32_t>((rect.x1 - qx) / tw));
    const int32_t endColumn = std::min(e.mapWidth, static_cast<int32_t>((rect.x2 - qx + tw) / tw));
    const int32_t firstRow = std::max(0, static_cast<int32_t>((rect.y1 - qy) / th));
    const int32_t endRow = std::min(e.mapHeight, static_cast<int32_t>((rect.y2 - qy + th) / th));
    if (endColumn <= firstColumn || endRow <= firstRow) return;
    const uint32_t mask = e.mask & g_TileGlobalMask;
    const int32_t frame = static_cast<int32_t>(e.frame);
    for (int32_t row = firstRow; row < endRow; ++row) {
        for (int32_t column = firstColumn; column < endColumn; ++column) {
            const size_t cell = size_t(row) * size_t(e.mapWidth) + size_t(column);
            if (cell >= e.cells.size()) return;
            DrawTileQuad(*tileset, e.cells[cell] & mask, frame, px + static_cast<float>(column) * tw,
                         py + static_cast<float>(row) * th);
        }
    }
}

void Tilemap_DrawTile(const CullRect& rect, int32_t tilesetIndex, uint32_t word, int32_t frame, float x, float y) {
    CBackground* tileset = DrawableTileset(tilesetIndex);
    if (!tileset) return;
    const float tw = static_cast<float>(tileset->tileWidth), th = static_cast<float>(tileset->tileHeight);
    if (x + tw < rect.x1 || x > rect.x2 || y + th < rect.y1 || y > rect.y2) return;
    // A running frame counter picks the frame it has reached in the tile's
    // cycle (a negative one stays negative and draws nothing).
    if (tileset->framesPerTile > 0) frame %= tileset->framesPerTile;
    DrawTileQuad(*tileset, word & g_TileGlobalMask, frame, x, y, GR_Draw_GetColour(), GR_Draw_GetAlpha());
}
