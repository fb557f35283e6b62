// See room_layers.h.
#include "world/room_layers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "runner/game_file.h"
#include "runner/run_globals.h"
#include "value/instance.h"
#include "value/arg_readers.h"
#include "value/gc_barrier.h"
#include "value/instance_map.h"
#include "value/object_container.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/builtin_variables_services.h"
#include "world/object_table.h"
#include "world/room.h"

// Turns the layer records of a room into RoomLayers, copies them for a running room and advances
// them frame by frame. Layers_ParseRoom reads each record's header, effect parameters and
// kind-specific data into a RoomLayer and hands it to Layers_Insert, with one Reader carrying the
// work budget and stream end through every step. Layers_BuildRoom then makes the run-time copy, on
// which Room_UpdateLayers moves offsets and image positions, asking the registered
// LayerAssetServices about sprites and tile sets. LayerScript slots register themselves while they
// hold a struct, so the collector can reach it through them.
uint32_t g_TileGlobalMask = kTileDefaultMask;

namespace {

// A kind outside these is not an error: ParseKindData accepts it and the layer keeps just what its
// header and effect parameters gave.
constexpr int32_t kBackgroundLayerKind = 1, kInstanceLayerKind = 2, kAssetLayerKind = 3, kTilemapLayerKind = 4,
                  kEffectLayerKind = 6;
constexpr uint64_t kLayerHeaderBytes = 48;
constexpr uint64_t kEffectParameterBytes = 12;
// 67,108,864 cells. The extents are non-negative int32 values multiplied as uint64_t, so the
// product cannot wrap before it is compared with this.
constexpr uint64_t kMaxMapCells = uint64_t{1} << 26;
// The low 24 bits become the blend and the top byte the alpha: 0x80FF0000 gives blend 0xFF0000 and
// alpha 128/255, about 0.5.
void SplitColour(uint32_t colour, LayerElement* e) {
    e->blend = colour & 0xFFFFFF;
    e->alpha = static_cast<float>(colour >> 24) / 255.0f;
}

// Reads the file's texts; false (and ok cleared) for an offset outside it.
struct Reader {
    DataReader& file;
    uint64_t* budget;
    uint64_t streamEnd;
    // The test comes before the subtraction because the budget is unsigned and would wrap. A
    // refused request takes nothing from it.
    bool Spend(uint64_t items) {
        if (items > *budget) return false;
        *budget -= items;
        return true;
    }
    bool Text(uint32_t offset, std::string* out) {
        bool ok = true;
        const char* text = GameFile_Text(offset, &ok);
        if (!ok) return false;
        *out = text ? text : "";
        return true;
    }
    // The record offsets of an i32-counted list (none for offset 0 or a count below 1).
    bool List(uint32_t at, std::vector<uint32_t>* out) {
        out->clear();
        if (at == 0) return true;
        const int32_t count = file.I32(at);
        if (!file.ok) return false;
        if (count < 1) return true;
        // The table's extent and the budget are both checked before the loop, so a huge count in a
        // damaged file fails here instead of growing the vector. Offsets are widened to 64 bits so
        // that adding to a high offset cannot wrap.
        if (!file.Table(uint64_t{at} + 4, uint64_t(count), 4) || !Spend(uint64_t(count))) return false;
        for (int32_t i = 0; i < count; ++i) out->push_back(file.U32(uint64_t{at} + 4 + uint64_t(i) * 4));
        return true;
    }
};

// Colour parameters: "#" then up to 13 hexadecimal characters, its bytes
// from the lowest up over 255; without "#" four zeros.
void AppendColour(const std::string& text, std::vector<float>* out) {
    uint32_t value = 0;
    // The parsed number is cut to its low 32 bits. "#FF8040C0" gives, lowest byte first, C0, 40,
    // 80, FF, so about 0.75, 0.25, 0.5 and 1 are appended.
    if (!text.empty() && text[0] == '#')
        value = static_cast<uint32_t>(std::strtoull(text.substr(1, 13).c_str(), nullptr, 16));
    for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<float>((value >> shift) & 0xFF) / 255.0f);
}

// Each 12-byte record holds a kind, a name offset and a value offset. Consecutive kept records of
// one name are gathered into a single parameter: three numeric records in a row with the same name
// give one entry with three numbers.
bool ParseEffect(Reader& r, uint64_t at, int32_t parameters, LayerEffectInfo* info) {
    for (int32_t i = 0; i < parameters; ++i) {
        const uint64_t p = at + uint64_t(i) * kEffectParameterBytes;
        const int32_t kind = r.file.I32(p);
        const uint32_t nameOffset = r.file.U32(p + 4);
        const uint32_t valueOffset = r.file.U32(p + 8);
        // Records without a value, like those naming image files below, are passed over without
        // ending a run of equal names, since the comparison is with the last parameter kept.
        if (valueOffset == 0) continue;
        std::string name, value;
        if (!r.Text(nameOffset, &name) || !r.Text(valueOffset, &value)) return false;
        if (value.find(".png") != std::string::npos || value.find(".jpg") != std::string::npos) continue;
        // Only the last entry is compared, so a name that returns after a different one starts a
        // second entry. The value type is fixed by the record that opens the entry.
        if (info->parameters.empty() || info->parameters.back().name != name) {
            LayerEffectParameter entry;
            entry.name = name;
            entry.valueType = kind == 2 ? 4 : 1;
            info->parameters.push_back(std::move(entry));
        }
        LayerEffectParameter& entry = info->parameters.back();
        bool failed = false;
        if (kind == 0) entry.numbers.push_back(static_cast<float>(VM_StringToReal(value.c_str(), &failed, false)));
        else if (kind == 1) AppendColour(value, &entry.numbers);
        else if (kind == 2) entry.texts.push_back(value);
    }
    return true;
}

// Ids are handed out in reading order. No lookup is touched here, because the layer is still a
// local object; Layers_Insert enters its elements when the finished layer joins the room.
void AddElement(RoomLayer* layer, LayerElement e) {
    e.id = Layers_TakeElementId();
    layer->elements.push_back(std::move(e));
}

// The head shared by sprite, sequence and particle-system records: name,
// asset index, position, scale and colour.
bool ReadPlaced(Reader& r, uint32_t rec, int32_t type, LayerElement* e) {
    DataReader& f = r.file;
    e->type = type;
    if (!r.Text(f.U32(rec), &e->name)) return false;
    e->index = f.I32(rec + 4);
    e->x = static_cast<float>(f.I32(rec + 8));
    e->y = static_cast<float>(f.I32(rec + 12));
    e->xscale = f.F32(rec + 16);
    e->yscale = f.F32(rec + 20);
    SplitColour(f.U32(rec + 24), e);
    return true;
}

// The data starts with four list offsets: legacy tiles, sprites, sequences and particle systems.
// The lists are read in that order, which therefore is also the order of the elements and their
// ids on the layer.
bool ParseAssets(Reader& r, uint64_t at, RoomLayer* layer) {
    DataReader& f = r.file;
    if (!f.Has(at, 16)) return false;
    std::vector<uint32_t> records;
    if (!r.List(f.U32(at), &records)) return false;
    for (uint32_t rec : records) {
        if (!f.Has(rec, 48)) return false;
        LayerElement e;
        e.type = kLayerElementTile;
        e.x = static_cast<float>(f.I32(rec));
        e.y = static_cast<float>(f.I32(rec + 4));
        e.index = f.I32(rec + 8);
        e.sourceLeft = f.I32(rec + 12);
        e.sourceTop = f.I32(rec + 16);
        e.sourceWidth = f.I32(rec + 20);
        e.sourceHeight = f.I32(rec + 24);
        e.xscale = f.F32(rec + 36);
        e.yscale = f.F32(rec + 40);
        SplitColour(f.U32(rec + 44), &e);
        AddElement(layer, std::move(e));
    }
    // Sprites and sequences share one record layout, so one loop reads both and the list number
    // picks the element type.
    for (int32_t list = 1; list <= 2; ++list) {
        if (!r.List(f.U32(at + uint64_t(list) * 4), &records)) return false;
        for (uint32_t rec : records) {
            if (!f.Has(rec, 44)) return false;
            LayerElement e;
            if (!ReadPlaced(r, rec, list == 1 ? kLayerElementSprite : kLayerElementSequence, &e)) return false;
            e.imageSpeed = f.F32(rec + 28);
            e.speedType = f.I32(rec + 32);
            e.imageIndex = f.F32(rec + 36);
            // Both types get these two fields filled from the same file values, although sprites
            // animate through imageIndex and imageSpeed.
            e.frame = e.imageIndex;  // the sequence head position
            e.speedScale = e.imageSpeed;
            e.angle = f.F32(rec + 40);
            AddElement(layer, std::move(e));
        }
    }
    if (!r.List(f.U32(at + 12), &records)) return false;
    for (uint32_t rec : records) {
        if (!f.Has(rec, 32)) return false;
        LayerElement e;
        if (!ReadPlaced(r, rec, kLayerElementParticleSystem, &e)) return false;
        e.angle = f.F32(rec + 28);
        AddElement(layer, std::move(e));
    }
    return f.ok;
}

bool ParseKindData(Reader& r, int32_t kind, uint64_t at, RoomLayer* layer) {
    DataReader& f = r.file;
    switch (kind) {
    case kBackgroundLayerKind: {
        if (!f.Has(at, 40)) return false;
        LayerElement e;
        e.type = kLayerElementBackground;
        // The record has no name of its own, so the element takes the layer's, as the tile map
        // below does. The layer's name must be read before this call.
        e.name = layer->name;
        e.visible = f.I32(at) != 0;
        e.foreground = f.I32(at + 4) != 0;
        e.index = f.I32(at + 8);
        e.htiled = f.I32(at + 12) != 0;
        e.vtiled = f.I32(at + 16) != 0;
        e.stretch = f.I32(at + 20) != 0;
        SplitColour(f.U32(at + 24), &e);
        e.imageIndex = f.F32(at + 28);
        e.imageSpeed = f.F32(at + 32);
        e.speedType = f.I32(at + 36);
        AddElement(layer, std::move(e));
        return true;
    }
    case kInstanceLayerKind: {
        const int32_t ids = f.I32(at);
        // An empty list is valid, a negative count refuses the room. The ids are only collected
        // here; their element ids are given when the layer is inserted.
        if (!f.ok || ids < 0 || !f.Table(at + 4, uint64_t(ids), 4) || !r.Spend(uint64_t(ids))) return false;
        for (int32_t k = 0; k < ids; ++k) layer->instanceIds.push_back(f.I32(at + 4 + uint64_t(k) * 4));
        return f.ok;
    }
    case kAssetLayerKind:
        return ParseAssets(r, at, layer);
    case kTilemapLayerKind: {
        if (!f.Has(at, 12)) return false;
        const int32_t tileset = f.I32(at);
        // A layer without a tile set is valid and gets no element; its width, height and cells are
        // not looked at.
        if (tileset < 0) return true;
        LayerElement e;
        e.type = kLayerElementTilemap;
        e.name = layer->name;
        e.index = tileset;
        e.mapWidth = f.I32(at + 4);
        e.mapHeight = f.I32(at + 8);
        if (e.mapWidth < 0 || e.mapHeight < 0) return false;
        const uint64_t cells = uint64_t(e.mapWidth) * uint64_t(e.mapHeight);
        // Both limits are applied before Layers_DecodeCells, which allocates the whole map at once
        // however short the stream is.
        if (cells > kMaxMapCells || !r.Spend(cells)) return false;
        const uint64_t stream = at + 12;
        // A stream that would start at or past the end gets size 0, which avoids an unsigned wrap
        // in the subtraction and leaves the map all zeros.
        Layers_DecodeCells(f.Data() + stream, r.streamEnd > stream ? r.streamEnd - stream : 0, e.mapWidth,
                           e.mapHeight, &e.cells);
        AddElement(layer, std::move(e));
        return true;
    }
    case kEffectLayerKind:
        layer->effect.singleLayer = false;
        return true;
    default:
        return true;
    }
}

}  // namespace

bool Layers_ParseRoom(RoomLayers* out, DataReader& file, uint32_t listOffset, uint64_t* budget,
                      uint64_t streamEnd) {
    // The end given by the caller is clamped to the file size, so cell decoding cannot run past
    // the data even if the chunk claims to be longer.
    Reader r{file, budget, std::min<uint64_t>(streamEnd, file.Size())};
    g_TileGlobalMask = kTileDefaultMask;
    std::vector<uint32_t> records;
    if (!r.List(listOffset, &records)) return false;
    // Layers go into the output one by one, so after a false return it may already hold those that
    // came before the bad record.
    for (uint32_t at : records) {
        if (!file.Has(at, kLayerHeaderBytes)) return false;
        RoomLayer layer;
        if (!r.Text(file.U32(at), &layer.name)) return false;
        layer.id = file.I32(at + 4);
        const int32_t kind = file.I32(at + 8);
        layer.depth = file.I32(at + 12);
        layer.x = file.F32(at + 16);
        layer.y = file.F32(at + 20);
        layer.hspeed = file.F32(at + 24);
        layer.vspeed = file.F32(at + 28);
        layer.visible = file.I32(at + 32) != 0;
        layer.fxEnabled = layer.fxEnableRequested = file.I32(at + 36) != 0;
        const uint32_t effectName = file.U32(at + 40);
        const int32_t parameters = file.I32(at + 44);
        // Charging one more than the parameter count makes a layer without parameters cost
        // something too.
        if (parameters < 0 || !file.Table(at + kLayerHeaderBytes, uint64_t(parameters), kEffectParameterBytes) ||
            !r.Spend(uint64_t(parameters) + 1))
            return false;
        if (effectName != 0) {
            layer.hasEffect = true;
            if (!r.Text(effectName, &layer.effect.name) ||
                !ParseEffect(r, at + kLayerHeaderBytes, parameters, &layer.effect))
                return false;
        }
        // The kind data follows the parameter table directly. The parameters are skipped by their
        // count even when the layer names no effect and they were not parsed.
        const uint64_t kindData = at + kLayerHeaderBytes + uint64_t(parameters) * kEffectParameterBytes;
        if (!ParseKindData(r, kind, kindData, &layer) || !file.ok) return false;
        // Raising the floor for each id read keeps layers made at run time from taking an id that
        // the file uses.
        Layers_RaiseLayerIdFloor(layer.id);
        // Inserting by depth instead of appending makes the file's record order matter only
        // between layers of equal depth.
        Layers_Insert(out, std::move(layer), false);
    }
    return true;
}

// With a 4 x 1 map, the bytes 82 05 00 00 00 01 07 00 00 00 decode to 5, 5, 5, 7: 0x82 repeats the
// next word three times, 0x01 copies one word. A control byte of 0 adds nothing.
void Layers_DecodeCells(const uint8_t* data, uint64_t size, int32_t width, int32_t height,
                        std::vector<uint32_t>* cells) {
    const int64_t total = int64_t{std::max(width, 0)} * int64_t{std::max(height, 0)};
    // Filling with 0 first is what gives the cells beyond a short stream their value.
    cells->assign(static_cast<size_t>(total), 0);
    int64_t covered = 0;
    uint64_t at = 0;
    auto word = [&](uint64_t p) {
        uint32_t v = 0;
        // Words follow single control bytes and so may lie at any address; memcpy reads them
        // without needing alignment.
        if (p + 4 <= size) std::memcpy(&v, data + p, 4);
        return v;
    };
    while (covered < total && at < size) {
        const uint8_t b = data[at++];
        if (b & 0x80) {
            if (at + 4 > size) break;
            const uint32_t v = word(at);
            at += 4;
            const int64_t run = (b & 0x7F) + 1;
            // The count goes on past the last cell while the write is guarded, so the message
            // below can tell how far the stream overshot. A run of 6 into 4 cells reports got 6,
            // expected 4, sz=-2.
            for (int64_t k = 0; k < run; ++k, ++covered)
                if (covered < total) (*cells)[size_t(covered)] = v;
        } else {
            for (int32_t k = 0; k < b; ++k, ++covered) {
                if (at + 4 > size) break;
                if (covered < total) (*cells)[size_t(covered)] = word(at);
                at += 4;
            }
        }
    }
    if (covered > total)
        g_ReleaseConsole->Output("size mismatch got %d expected %d - sz=%d\n", static_cast<int>(covered),
                                 static_cast<int>(total), static_cast<int>(total - covered));
}

// The assignment copies the layers and rebuilds the lookups for the copy. The loop afterwards
// changes only fields that no lookup depends on, so no reindexing is needed.
void Layers_BuildRoom(RoomLayers* dst, const RoomLayers& src) {
    *dst = src;
    for (RoomLayer& l : dst->layers) {
        l.managed = false;
        for (LayerElement& e : l.elements) {
            if (e.type != kLayerElementSprite) continue;
            e.sequencePosition = e.imageIndex;
            e.sequenceDirection = 1;
        }
        // May be reached for several layers; calls after the first find the instance already made.
        if (l.beginScript.Runs() || l.endScript.Runs()) Layers_MakeScriptInstance();
    }
}

bool Layers_HoldsFxObject(const RoomLayer& layer) {
    const RValue& v = layer.fxValue.Get();
    return RValue_Kind(&v) == RVK_STRUCT && v.obj && v.obj->m_Kind == kObjectKindFx;
}

// ---- layer scripts ---------------------------------------------------------------------------

namespace {
// The script slots holding a struct; the collector sees their structs as roots.
std::vector<const LayerScript*>& HeldScripts() {
    static std::vector<const LayerScript*> held;
    return held;
}

// Values are read from the slots at marking time, so a slot given another struct needs no new
// entry.
void ReportHeldScripts(void*) {
    for (const LayerScript* script : HeldScripts()) GC_MarkRootValue(&script->Get());
}

bool HoldsStruct(const RValue& v) { return RValue_Kind(&v) == RVK_STRUCT && v.obj; }

// Keeps each slot in the list at most once, so a single erase is enough to forget it. The root
// enumerator is registered once, when the first struct is held.
void Track(const LayerScript* script, bool holds) {
    std::vector<const LayerScript*>& held = HeldScripts();
    auto at = std::find(held.begin(), held.end(), script);
    if (holds && at == held.end()) {
        static bool enumerating = false;
        if (!enumerating) GC_AddRootEnumerator(ReportHeldScripts, nullptr);
        enumerating = true;
        held.push_back(script);
    } else if (!holds && at != held.end()) {
        held.erase(at);
    }
}

Instance* s_scriptInstance = nullptr;
}  // namespace

LayerScript::LayerScript() : m_value(RValue_MakeReal(-1)) {}

LayerScript::LayerScript(const RValue& initial) : m_value(RValue_MakeReal(-1)) { Set(initial); }

// The value starts as a plain -1 because Set frees the old value, which must be valid by then. No
// move operations are declared, so moving a layer copies its slots too and each new address is
// tracked by itself.
LayerScript::LayerScript(const LayerScript& other) : m_value(RValue_MakeReal(-1)) { Set(other.m_value); }

LayerScript& LayerScript::operator=(const LayerScript& other) {
    if (this != &other) Set(other.m_value);
    return *this;
}

LayerScript::~LayerScript() {
    // The slot leaves the held list before its value is freed, so the collector cannot be led to a
    // dead slot.
    Track(this, false);
    RValue_Free(&m_value);
}

// The new reference is taken before the old value is freed, so passing the slot's own value works.
// The local copy is not freed, as its reference passes to m_value.
void LayerScript::Set(const RValue& value) {
    RValue copy = value;
    RValue_CopyRef(&copy, &value);
    RValue_Free(&m_value);
    m_value = copy;
    Track(this, HoldsStruct(m_value));
}

// Among structs only methods run, so an FX object gives false. A script index of 0 counts as a
// script, while the default of -1 does not.
bool LayerScript::Runs() const {
    if (RValue_Kind(&m_value) == RVK_STRUCT)
        return m_value.obj && m_value.obj->m_Kind == OBJKIND_METHOD;
    return Arg_ReadInt32(&m_value, 0) >= 0;
}

Instance* Layers_ScriptInstance() { return s_scriptInstance; }

Instance* Layers_MakeScriptInstance() {
    // It lives in the object container (none before a game is loaded).
    if (!s_scriptInstance && g_ObjectCount > 0 && g_ObjectContainer) {
        s_scriptInstance = new Instance(0, g_InternalObjectIndex, false, 0, 0);
        ObjectContainer_Add(s_scriptInstance);
    }
    return s_scriptInstance;
}

void Layers_EndRoom() {
    if (!s_scriptInstance) return;
    // The container lets go; the collector frees it.
    if (ObjectContainer_Contains(s_scriptInstance)) ObjectContainer_Remove(s_scriptInstance);
    // Clearing the pointer lets the next room make a fresh instance and keeps
    // Layers_ScriptInstance from returning one the collector may free.
    s_scriptInstance = nullptr;
}

// ---- per-frame update ----------------------------------------------------------------------

namespace {
// Starts with every member null, so each service is tested before it is called.
LayerAssetServices s_assets{};

// Wraps once only: with 4 frames, 4.5 becomes 0.5 and -0.5 becomes 3.5, but 9.5 becomes 5.5. With
// 0 frames the index comes back unchanged, which callers use when the sprite is unknown.
float Wrap(float index, int32_t frames) {
    const float count = static_cast<float>(frames);
    if (index >= count) index -= count;
    else if (index < 0) index += count;
    return index;
}
}  // namespace

void Layers_SetAssetServices(const LayerAssetServices& services) { s_assets = services; }
const LayerAssetServices& Layers_GetAssetServices() { return s_assets; }

void Room_UpdateLayers(CRoom* room) {
    if (!room) return;
    for (RoomLayer& layer : room->layers.layers) {
        const float fps = static_cast<float>(g_GameTimer.GetFPS());
        // Layer speeds are per game frame and are not scaled by the frame rate, unlike the
        // per-second image speeds below.
        layer.x += layer.hspeed;
        layer.y += layer.vspeed;
        // The elements of deactivated instances close the list, after every
        // other element: those all animate.
        for (LayerElement& e : layer.elements) {
            int32_t frames = 0;
            float speed = 1;
            bool perGameFrame = true;
            // The sprite service is asked only for these two types. When it finds nothing, the
            // calls to Wrap below pass 0 frames and the index runs on unwrapped.
            const bool sprite = (e.type == kLayerElementBackground || e.type == kLayerElementSprite) &&
                                s_assets.sprite && s_assets.sprite(e.index, &frames, &speed, &perGameFrame);
            if (e.type == kLayerElementBackground) {
                // An image speed of 15 adds 15 frames per step with speed type 1, else 0.25 at 60
                // frames per second. The sprite's own playback speed plays no part for
                // backgrounds.
                if (e.speedType == 1) e.imageIndex += e.imageSpeed;
                else if (fps != 0) e.imageIndex += e.imageSpeed / fps;
                e.imageIndex = Wrap(e.imageIndex, sprite ? frames : 0);
            } else if (e.type == kLayerElementSprite) {
                // Comes before the test for a frame rate of 0, because the service handles that
                // case itself. When it returns true it has set the image index, so the plain
                // advance must not follow.
                if (sprite && s_assets.animateSequenceSprite && s_assets.animateSequenceSprite(&e, fps)) continue;
                if (fps == 0) continue;
                // With image speed 2, a playback speed of 0.5 per game frame adds 1; a playback
                // speed of 15 per second at 60 frames per second also adds 30 / 60, that is 0.5.
                e.imageIndex += e.imageSpeed * speed / (perGameFrame ? 1.0f : fps);
                e.imageIndex = Wrap(e.imageIndex, sprite ? frames : 0);
            } else if (e.type == kLayerElementTilemap) {
                int32_t framesPerTile = 0;
                int64_t frameTime = 0;
                if (!s_assets.tileset || !s_assets.tileset(e.index, &framesPerTile, &frameTime)) continue;
                // Each of the three is a divisor below, in the divisions or in fmod, so a zero
                // would turn the frame into infinity or NaN.
                if (frameTime <= 0 || fps == 0 || framesPerTile <= 0) continue;
                // A frame time of 100000 microseconds is 10 tile frames per second, so at 60
                // frames per second each step adds about 0.167. fmod keeps the result below the
                // frame count even when one step passes several frames.
                e.frame = std::fmod(e.frame + (1000000.0f / static_cast<float>(frameTime)) / fps,
                                    static_cast<float>(framesPerTile));
            }
        }
    }
}
