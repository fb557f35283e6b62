// Room layers: each room keeps its layers in depth order (greatest depth
// first; a new layer goes after those of equal depth) with their id, name,
// depth, offset, scrolling speed, visibility and effect description, and the
// layer elements read from the file's layer records: instance elements (the
// ids of the instances on the layer, in order, deactivated ones last) and
// the other elements (backgrounds, sprites, tile maps, legacy tiles,
// sequences and particle systems) in record order.
//
// A room definition holds the layers as read; entering a room copies them
// (Layers_BuildRoom), and the run-time copy is what instances join:
// placed instances on their own layer, others on a managed layer of their
// depth, made when none exists. Element and layer ids come from counters
// raised past every id read, so run-time layers and elements get fresh ids.
//
// Tile-map cells are run-length coded in the file: a control byte with bit 7
// set repeats the next u32 (b & 0x7F) + 1 times, one with bit 7 clear copies
// the next b u32 words. The stream is bounded by the end of the file; a map
// of negative or oversized extent refuses the room.
//
// A layer also carries a begin and an end script (a script index, a method,
// or -1 for none) and a shader id (-1 for none), which the layer draw uses;
// they start at their defaults and are not read from the file. The first
// script of 0 or more or method given to a layer (or copied into a run-time
// room) makes the layer script instance, the one instance that runs layer
// scripts as self; it lives until the room ends (Layers_EndRoom).
//
// The global tile mask filters the tile index of every tile-map cell drawn
// (with the element's own mask); it is set back to 0x7FFFFFFF whenever room
// layer records are read.
//
// Room_UpdateLayers moves each layer by its speed and animates background
// and sprite elements, once per frame. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/game_data_reader.h"
#include "value/rvalue.h"

class Instance;
struct CRoom;

enum LayerElementType : int32_t {
    kLayerElementBackground = 1,
    kLayerElementInstance = 2,
    kLayerElementOldTilemap = 3,
    kLayerElementSprite = 4,
    kLayerElementTilemap = 5,
    kLayerElementParticleSystem = 6,
    kLayerElementTile = 7,
    kLayerElementSequence = 8,
};

// The tile data word: tile index in bits 0-18, mirror 28, flip 29, rotate 30.
constexpr uint32_t kTileIndexMask = 0x7FFFF;
constexpr uint32_t kTileMirror = 1u << 28;
constexpr uint32_t kTileFlip = 1u << 29;
constexpr uint32_t kTileRotate = 1u << 30;
constexpr uint32_t kTileDefaultMask = 0x7FFFFFFF;

// The global tile mask (see above).
extern uint32_t g_TileGlobalMask;

// A layer's begin or end script: a reference-holding copy of the value it
// was given; a method stays reachable for the collector while any layer
// (definition or run-time copy) holds it.
class LayerScript {
public:
    LayerScript();
    LayerScript(const LayerScript& other);
    LayerScript& operator=(const LayerScript& other);
    ~LayerScript();
    const RValue& Get() const { return m_value; }
    void Set(const RValue& value);
    // A method, or a number whose integer value is 0 or more.
    bool Runs() const;

private:
    RValue m_value;
};

// A layer element other than an instance. Which fields matter depends on
// the type: backgrounds use sprite, tiling, stretch, image and speed; sprites
// (and sequences, whose index is the sequence) use position, scale, angle,
// image and speed; tile maps the tile set, size, cells, mask and frame;
// legacy tiles the sprite, position, scale and source rectangle.
struct LayerElement {
    int32_t type = 0;
    int32_t id = 0;
    std::string name;
    int32_t index = -1;  // sprite, tile set, sequence or particle system asset
    float x = 0, y = 0, xscale = 1, yscale = 1, angle = 0;
    uint32_t blend = 0xFFFFFF;
    float alpha = 1;
    bool visible = true, foreground = false;
    bool htiled = false, vtiled = false, stretch = false;
    float imageIndex = 0, imageSpeed = 1;
    int32_t speedType = 0;  // 1 frames per game frame, else frames per second
    int32_t sourceLeft = 0, sourceTop = 0, sourceWidth = 0, sourceHeight = 0;  // legacy tiles
    int32_t mapWidth = 0, mapHeight = 0;  // tile maps, in cells
    std::vector<uint32_t> cells;         // row-major tile data words
    uint32_t mask = kTileDefaultMask;
    float frame = 0;
};

struct LayerEffectParameter {
    std::string name;
    int32_t valueType = 1;  // 1 numbers, 4 texts
    std::vector<float> numbers;
    std::vector<std::string> texts;
};
struct LayerEffectInfo {
    std::string name;
    bool singleLayer = true;
    std::vector<LayerEffectParameter> parameters;
};

struct RoomLayer {
    int32_t id = 0;
    std::string name;
    int32_t depth = 0;
    bool managed = false;  // made for a depth, not read from the file
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    bool visible = true;
    bool fxEnabled = false;
    bool hasEffect = false;
    LayerScript beginScript, endScript;
    int32_t shader = -1;
    LayerEffectInfo effect;
    std::vector<int32_t> instanceIds;   // instance elements, in order
    std::vector<LayerElement> elements;  // the other elements, in order
};

struct RoomLayers {
    std::vector<RoomLayer> layers;  // in depth order, highest depth first
};

// Reads the layer list at a file offset (0: none) into a room definition.
// Every count, offset and text is checked, and every layer, element, id and
// tile-map cell read is taken from the load's work budget; cell streams end
// at streamEnd (the chunk's end) at the latest. False refuses the load.
bool Layers_ParseRoom(RoomLayers* out, DataReader& file, uint32_t listOffset, uint64_t* budget,
                      uint64_t streamEnd);
// Decodes a run-length coded cell stream of [data, data + size) into cells
// (sized to width x height). Runs past the last cell are dropped with the
// "size mismatch" message; a stream ending early leaves the rest 0.
void Layers_DecodeCells(const uint8_t* data, uint64_t size, int32_t width, int32_t height,
                        std::vector<uint32_t>* cells);
// A run-time room's layers, copied from its definition.
void Layers_BuildRoom(RoomLayers* dst, const RoomLayers& src);
void Layers_RemoveAll(RoomLayers* layers);
// Layer ids and element ids given so far; a new game starts them again.
void Layers_ResetIds();
// The next element id (restored elements take new ids).
int32_t Layers_TakeElementId();

// The instance that runs layer scripts: null until made; Make gives the
// existing one or a new instance of the internal object with id 0 (null
// before a game is loaded). Layers_EndRoom lets it go.
Instance* Layers_ScriptInstance();
Instance* Layers_MakeScriptInstance();
void Layers_EndRoom();

RoomLayer* Layers_FindById(RoomLayers* layers, int32_t id);
RoomLayer* Layers_FindByName(RoomLayers* layers, const char* name);
// A new layer with the next free id, kept in depth order.
RoomLayer* Layers_Create(RoomLayers* layers, int32_t depth, const char* name, bool managed);
// The id of the layer whose instance elements hold the instance id; -1 when none.
int32_t Layers_LayerIdOfInstance(const RoomLayers& layers, int32_t instanceId);

// The room's instances exist (room start): every instance in the id map on
// no layer goes onto its layer id or a managed layer of its depth; instance
// elements whose instance does not exist are removed (a managed layer left
// empty goes with them); deactivated instances move to the end of their
// layer's elements.
void Layers_FinaliseRoom(CRoom* room);

// Places the instance on its own layer id, else on a managed layer of its depth.
void Layers_AddInstance(RoomLayers* layers, Instance* inst);
// Places it on the given layer, off any other layer that lists it; false for none.
bool Layers_AddInstanceToLayer(RoomLayers* layers, RoomLayer* layer, Instance* inst);
void Layers_RemoveInstance(RoomLayers* layers, Instance* inst);
// The instance's depth changed: a managed layer holding only it moves to the
// new depth while the change is below 20 (merging into a managed layer of
// that depth met on the way); otherwise the instance goes to a layer of its
// new depth. Nothing for an instance on no layer of these layers.
void Layers_ApplyInstanceDepthChange(RoomLayers* layers, Instance* inst);

// What layer animation reads of the assets above the world; members may be null.
struct LayerAssetServices {
    // A sprite's frame count, playback speed and whether it counts per game
    // frame; false when there is no such sprite.
    bool (*sprite)(int32_t index, int32_t* frames, float* speed, bool* perGameFrame);
    // A tile set's frames per tile and frame length in microseconds; false when absent.
    bool (*tileset)(int32_t index, int32_t* framesPerTile, int64_t* frameTime);
};
void Layers_SetAssetServices(const LayerAssetServices& services);

// One frame of layer motion and element animation in the room: layer offsets
// move by their speeds; background and sprite elements advance their image
// by their speed (sprites times their playback speed; per second speeds over
// the frame rate) and wrap once into the frame range; tile maps advance
// their animation frame by the tile set's frame rate.
void Room_UpdateLayers(CRoom* room);
