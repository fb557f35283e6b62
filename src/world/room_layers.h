// Room layers: each room keeps its layers in depth order (greatest depth
// first; a new layer goes after those of equal depth) with their id, name,
// depth, offset, scrolling speed, visibility and effect description, and the
// layer elements read from the file's layer records: instance elements (the
// ids of the instances on the layer, in order, deactivated ones last) and
// the other elements (backgrounds, sprites, tile maps, legacy tiles,
// sequences and particle systems) in record order; elements made at run time
// go to the head of the other elements.
//
// A room definition holds the layers as read; entering a room copies them
// (Layers_BuildRoom), and the run-time copy is what instances join:
// placed instances on their own layer, others on a managed layer of their
// depth, made when none exists. A managed layer goes as soon as it is left
// empty (an instance leaving it, its last element removed). Element and
// layer ids come from counters raised past every id read, so run-time layers
// and elements get fresh ids; ids are never reused while a game runs.
//
// Every element has an id, instance elements too: an instance element takes
// one when its instance (or, in a room not running, its instance id) joins a
// layer of the room and keeps it while the instance moves between layers of
// that room; leaving every layer drops it. Beside the layer list each room
// keeps its lookups (RoomLayers): layer id to layer, depth to its layers,
// element id to where the element lies, instance id to its element id, and a
// one-entry cache of the element found last by id. Only the Layers_*
// operations change layers and elements, so that the lookups stay right;
// code that fills a RoomLayers by hand calls Layers_Reindex afterwards,
// which also puts the layers in depth order.
//
// The layer built-ins act on the target room (Layers_GetTargetRoom): the
// current room unless a room index is stored (the tile-map built-ins'
// layer_set_target_room); then a kept persistent run-time copy of that room,
// else its definition, else the current room. Layers and elements changed in
// a room that is not running show when it starts; instances are touched only
// in the current room.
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "core/id_map.h"
#include "core/support_utils.h"
#include "runner/game_data_reader.h"
#include "value/rvalue.h"

class Instance;
class CRoom;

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

// The object kind of FX objects (the graphics side makes them); the world
// only needs to tell them apart from other structs.
constexpr int32_t kObjectKindFx = 22;

// A layer's begin or end script, or its FX value: a reference-holding copy
// of the value it was given; a struct (a method, an FX object) stays
// reachable for the collector while any layer (definition or run-time copy)
// holds it.
class LayerScript {
public:
    LayerScript();
    explicit LayerScript(const RValue& initial);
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
    int32_t system = -1;  // particle-system elements: the particle system it shows (-1: none)
    float x = 0, y = 0, xscale = 1, yscale = 1, angle = 0;
    uint32_t blend = 0xFFFFFF;
    float alpha = 1;
    bool visible = true, foreground = false;
    bool htiled = false, vtiled = false, stretch = false;
    float imageIndex = 0, imageSpeed = 1;
    // Sprite elements whose sprite carries a sequence: its head and direction.
    float sequencePosition = 0, sequenceDirection = 1;
    int32_t speedType = 0;  // 1 frames per game frame, else frames per second
    int32_t sourceLeft = 0, sourceTop = 0, sourceWidth = 0, sourceHeight = 0;  // legacy tiles
    int32_t mapWidth = 0, mapHeight = 0;  // tile maps, in cells
    std::vector<uint32_t> cells;         // row-major tile data words
    uint32_t mask = kTileDefaultMask;
    float frame = 0;
    // Sequence elements: the sequence instance (-1 until built), the speed
    // scale, and the change mask the layer_sequence_* built-ins set (bit 8
    // angle, 14 x or y, 15 scale, 48 head position), read and cleared by the
    // sequence update.
    int32_t sequenceInstance = -1;
    float speedScale = 1;
    uint64_t changeMask = 0;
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

// A layer's instance elements: the ids of their instances, in order. A list
// linked through a vector of nodes, so that an id joins at either end or
// leaves from anywhere at a constant cost given its node, and a node keeps
// its index while it stays in the list (the room's element lookup keeps the
// node of each instance element). Iteration and comparison with a vector
// see the ids in order.
class InstanceIdList {
public:
    using Node = int32_t;
    static constexpr Node kNone = -1;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = int32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const int32_t*;
        using reference = const int32_t&;
        const_iterator() = default;
        const_iterator(const InstanceIdList* list, Node at) : m_list(list), m_at(at) {}
        reference operator*() const { return m_list->m_nodes[size_t(m_at)].id; }
        const_iterator& operator++() {
            m_at = m_list->m_nodes[size_t(m_at)].next;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const const_iterator& other) const { return m_at == other.m_at; }
        Node node() const { return m_at; }

    private:
        const InstanceIdList* m_list = nullptr;
        Node m_at = kNone;
    };
    using iterator = const_iterator;
    using value_type = int32_t;
    using size_type = size_t;

    InstanceIdList() = default;
    InstanceIdList(std::initializer_list<int32_t> ids) {
        for (int32_t id : ids) PushBack(id);
    }
    const_iterator begin() const { return {this, m_head}; }
    const_iterator end() const { return {this, kNone}; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    int32_t front() const { return m_nodes[size_t(m_head)].id; }
    int32_t IdAt(Node node) const { return m_nodes[size_t(node)].id; }

    Node PushFront(int32_t id) { return Link(Take(id), kNone, m_head); }
    Node PushBack(int32_t id) { return Link(Take(id), m_tail, kNone); }
    void push_back(int32_t id) { PushBack(id); }
    // A node of this list to the head or to the end, keeping its index.
    void MoveToFront(Node node) {
        if (node == m_head) return;
        Unlink(node);
        Link(node, kNone, m_head);
    }
    void MoveToBack(Node node) {
        if (node == m_tail) return;
        Unlink(node);
        Link(node, m_tail, kNone);
    }
    void Erase(Node node) {
        Unlink(node);
        m_nodes[size_t(node)].prev = kFree;
        m_nodes[size_t(node)].next = m_free;
        m_free = node;
        if (m_size == 0) clear();  // an emptied list gives its nodes back
    }
    // The node is in the list and holds the id.
    bool Holds(Node node, int32_t id) const {
        return node >= 0 && size_t(node) < m_nodes.size() && m_nodes[size_t(node)].prev != kFree &&
               m_nodes[size_t(node)].id == id;
    }
    // The node holding the id; kNone when none does. Walks the list.
    Node Find(int32_t id) const {
        for (const_iterator it = begin(); it != end(); ++it)
            if (*it == id) return it.node();
        return kNone;
    }
    void clear() {
        m_nodes.clear();
        if (m_nodes.capacity() > 64) m_nodes.shrink_to_fit();
        m_head = m_tail = m_free = kNone;
        m_size = 0;
    }
    std::vector<int32_t> ToVector() const { return std::vector<int32_t>(begin(), end()); }
    operator std::vector<int32_t>() const { return ToVector(); }
    friend bool operator==(const InstanceIdList& list, const std::vector<int32_t>& ids) {
        return list.size() == ids.size() && std::equal(ids.begin(), ids.end(), list.begin());
    }

private:
    static constexpr Node kFree = -2;  // the prev of a node on the free list
    struct Entry {
        int32_t id;
        Node prev, next;
    };
    Node Take(int32_t id) {
        Node node = m_free;
        if (node != kNone) {
            m_free = m_nodes[size_t(node)].next;
        } else {
            node = Node(m_nodes.size());
            m_nodes.push_back(Entry{});
        }
        m_nodes[size_t(node)].id = id;
        return node;
    }
    Node Link(Node node, Node prev, Node next) {
        Entry& e = m_nodes[size_t(node)];
        e.prev = prev;
        e.next = next;
        (prev == kNone ? m_head : m_nodes[size_t(prev)].next) = node;
        (next == kNone ? m_tail : m_nodes[size_t(next)].prev) = node;
        ++m_size;
        return node;
    }
    void Unlink(Node node) {
        const Entry& e = m_nodes[size_t(node)];
        (e.prev == kNone ? m_head : m_nodes[size_t(e.prev)].next) = e.next;
        (e.next == kNone ? m_tail : m_nodes[size_t(e.next)].prev) = e.prev;
        --m_size;
    }

    std::vector<Entry> m_nodes;
    Node m_head = kNone, m_tail = kNone, m_free = kNone;
    size_t m_size = 0;
};

struct RoomLayer {
    int32_t id = 0;
    std::string name;
    int32_t depth = 0;
    bool managed = false;  // made for a depth, not read from the file
    bool removing = false;  // set while Layers_RemoveLayer empties it: a second removal is refused
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    bool visible = true;
    // The FX object is applied while fxEnabled; layer_enable_fx writes
    // fxEnableRequested, which the effects step copies into fxEnabled.
    bool fxEnabled = true;
    bool fxEnableRequested = true;
    bool hasEffect = false;
    LayerScript beginScript, endScript;
    LayerScript fxValue{RValue_MakeUndefined()};  // the FX object, or undefined (a restored integer)
    int32_t shader = -1;
    int32_t effectSystem = -1;  // the particle system of effects made on this layer (-1: none yet)
    LayerEffectInfo effect;
    InstanceIdList instanceIds;  // instance elements (their instances' ids), in order
    // The other elements, in order; a list, so that an element stays where it
    // is (the element lookup points at it) while others come and go.
    std::list<LayerElement> elements;
};

// Where an element lies: its layer and record (none for an instance element,
// which is its instance id). False when there is no such element.
struct LayerElementRef {
    int32_t id = -1;
    int32_t type = 0;
    RoomLayer* layer = nullptr;
    LayerElement* element = nullptr;
    int32_t instanceId = -1;
    InstanceIdList::Node node = InstanceIdList::kNone;  // an instance element's node in its layer's list
    explicit operator bool() const { return layer != nullptr; }
};

// A room's layers with their lookups. A copy copies the layers (element ids
// and instance elements' ids included) and rebuilds the lookups; a move
// keeps them (the lists keep their nodes).
struct RoomLayers {
    RoomLayers() = default;
    RoomLayers(const RoomLayers& other);
    RoomLayers& operator=(const RoomLayers& other);
    RoomLayers(RoomLayers&& other) noexcept;
    RoomLayers& operator=(RoomLayers&& other) noexcept;

    std::list<RoomLayer> layers;  // in depth order, highest depth first

    // The lookups, kept by the Layers_* operations: read them, never write.
    IdMap<std::list<RoomLayer>::iterator> layerById;  // each layer's node in the list
    // Each depth's layers, which stand together in the list: the first of
    // them and how many there are; under the depth a layer had when it went in.
    struct DepthRun {
        std::list<RoomLayer>::iterator first;
        int32_t count = 0;
    };
    std::map<int32_t, DepthRun> byDepth;
    int32_t idCeiling = INT32_MIN;  // the greatest layer id the lists have held
    IdMap<LayerElementRef> elementById;
    IdMap<int32_t> elementOfInstance;  // instance id -> element id
    // The element found last by id (null: none); an entry of elementById, so
    // every insertion into or removal from it forgets it.
    const LayerElementRef* cached = nullptr;
};

// Reads the layer list at a file offset (0: none) into a room definition.
// Every count, offset and text is checked, and every layer, element, id and
// tile-map cell read is taken from the load's work budget; cell streams end
// at streamEnd (the chunk's end) at the latest. An instance id listed again
// in the room is read once. False refuses the load.
bool Layers_ParseRoom(RoomLayers* out, DataReader& file, uint32_t listOffset, uint64_t* budget,
                      uint64_t streamEnd);
// Decodes a run-length coded cell stream of [data, data + size) into cells
// (sized to width x height). Runs past the last cell are dropped with the
// "size mismatch" message; a stream ending early leaves the rest 0.
void Layers_DecodeCells(const uint8_t* data, uint64_t size, int32_t width, int32_t height,
                        std::vector<uint32_t>* cells);
// A run-time room's layers, copied from its definition with their ids:
// every copy is an ordinary (not managed) layer, and sprite elements start
// their sprite sequence's head at their image index, going forwards.
void Layers_BuildRoom(RoomLayers* dst, const RoomLayers& src);
// The layer's FX value is an FX object.
bool Layers_HoldsFxObject(const RoomLayer& layer);
void Layers_RemoveAll(RoomLayers* layers);
// Rebuilds the lookups from the layer list: for layers filled by hand.
// Elements keep their ids; an instance id listed without an element id
// takes a new one, and one listed twice keeps its first place only.
void Layers_Reindex(RoomLayers* layers);
// Layer ids, element ids and the target room; a new game starts them again.
void Layers_ResetIds();
// The next element id (restored elements take new ids).
int32_t Layers_TakeElementId();
// Run-time layers take ids above every id passed here (those read from the
// file, a room's own sequence layer).
void Layers_RaiseLayerIdFloor(int32_t id);
// Puts a layer made elsewhere (read from the file or a save) into a room
// with its lookups: last with append (a save's layers come in list order),
// else by depth as a new layer goes. Its elements keep their ids; its
// instance elements take new ones, and an instance id the room lists
// already is dropped.
RoomLayer* Layers_Insert(RoomLayers* layers, RoomLayer&& layer, bool append);

// The instance that runs layer scripts: null until made; Make gives the
// existing one or a new instance of the internal object with id 0 (null
// before a game is loaded). Layers_EndRoom lets it go.
Instance* Layers_ScriptInstance();
Instance* Layers_MakeScriptInstance();
void Layers_EndRoom();

// ---- the target room -------------------------------------------------------------------------

// The stored room index (-1: none), stored unchecked.
void Layers_SetTargetRoom(int32_t roomIndex);
int32_t Layers_TargetRoomIndex();
// See the top of this file; null only while no room runs and none is stored
// or the stored one names nothing.
CRoom* Layers_GetTargetRoom();

// ---- layers ------------------------------------------------------------------------------------

RoomLayer* Layers_FindById(RoomLayers* layers, int32_t id);
// The layer of that name, compared ignoring ASCII case, that comes first
// from the smallest depth (the oldest of equal depths); layers without a
// name (managed layers among them) are never found. Null for no layers.
RoomLayer* Layers_FindByName(RoomLayers* layers, const char* name);
// A new layer with the next free id, kept in depth order. A managed layer
// is made without a name.
RoomLayer* Layers_Create(RoomLayers* layers, int32_t depth, const char* name, bool managed);
// Gives the layer a new depth and moves it to its place in the list: moved
// deeper it draws before the layers of that depth (as a new layer goes),
// moved shallower after them.
void Layers_SetLayerDepth(RoomLayers* layers, RoomLayer* layer, int32_t depth);
// Moves the element of that id onto the target layer (a managed layer left
// empty stays): another element goes to the head of the target's elements;
// an instance element (inst: its instance, when it exists) goes first, or
// last when its instance is deactivated, and the instance takes the
// target's id. True when moved or already there.
bool Layers_MoveElement(RoomLayers* layers, int32_t id, RoomLayer* target, Instance* inst);
// Takes the id a new layer of these layers (or of no room: null) would get:
// one above every id read or given so far, or, once the greatest positive id
// is held, the next positive id (from 1, in turn) that no layer of these holds.
int32_t Layers_TakeLayerId(const RoomLayers* layers);
// Removes a layer with every element: in the current room its instances
// are destroyed with their Destroy event (elements those events put on the
// layer are only taken off). A layer being removed is not removed again;
// nothing for an id naming no layer.
void Layers_RemoveLayer(RoomLayers* layers, int32_t layerId);
// No instance and no other element.
bool Layers_IsEmpty(const RoomLayer& layer);

// ---- elements ----------------------------------------------------------------------------------

// The element of that id: the one-entry cache first, else the element
// lookup, whose hit becomes the cached element.
LayerElementRef Layers_FindElement(RoomLayers* layers, int32_t id);
// Gives the element the next element id and puts it at the head of the
// layer's other elements (drawn before the older ones); -1 for no layer.
int32_t Layers_AddElement(RoomLayers* layers, RoomLayer* layer, LayerElement element);
// Removes the element of that id, whatever its type; false when none has
// it. An instance element's instance (current room only) leaves the layer,
// and with destroyInstance is destroyed with its Destroy event; with
// dropEmptyManaged a managed layer left empty goes too.
bool Layers_RemoveElement(RoomLayers* layers, int32_t id, bool dropEmptyManaged, bool destroyInstance);
// The last layer of that depth (a managed one only, with managedOnly) that
// is not being removed, made as a managed layer when none fits.
RoomLayer* Layers_LayerAtDepth(RoomLayers* layers, int32_t depth, bool managedOnly);
// Adds the element to a layer of that depth (a managed one only, with
// managedOnly), made as a managed layer when none fits; the element's id.
int32_t Layers_AddElementAtDepth(RoomLayers* layers, int32_t depth, LayerElement element, bool managedOnly);
// The element id of the instance's element in these layers; -1 when none.
int32_t Layers_InstanceElementId(const RoomLayers& layers, int32_t instanceId);

// ---- instances -------------------------------------------------------------------------------

// An instance's depth as a layer depth: truncated, clamped to the int32 range
// and NaN as 0 (a depth read back from a saved state may be any float).
inline int32_t Layers_DepthOf(float depth) { return Math_TruncateToInt32(depth); }

// The id of the layer whose instance elements hold the instance id; -1 when none.
int32_t Layers_LayerIdOfInstance(const RoomLayers& layers, int32_t instanceId);

// The room's instances exist (room start): every instance in the id map on
// no layer goes onto its layer id or a managed layer of its depth; instance
// elements whose instance does not exist are removed (a managed layer left
// empty goes with them); deactivated instances move to the end of their
// layer's elements.
void Layers_FinaliseRoom(CRoom* room);

// Places the instance on its own layer id, else on a managed layer of its
// depth (truncated); either way it takes the layer's depth.
void Layers_AddInstance(RoomLayers* layers, Instance* inst);
// Places it on the given layer, whose depth it takes: an element of its
// id in these layers is used where it stands on that layer, or moves there
// from another layer with its id (a managed layer left empty goes); else a
// new element is made. A new or moved element goes first among the layer's
// instance elements (the newest draws first), or last for an instance in the
// room's deactivated list. False for no layer.
bool Layers_AddInstanceToLayer(RoomLayers* layers, RoomLayer* layer, Instance* inst);
// Takes it off its layer (its element goes; a managed layer left empty
// goes too) and clears its layer id and flag.
void Layers_RemoveInstance(RoomLayers* layers, Instance* inst);
// The instances changed lists after activation changes, in the order they
// moved: the element of each one now active goes to the head of its layer's
// instance elements (the one moved last ends first), that of each one now
// deactivated to their end (in the order given), where the layer walks stop.
// Instances on no layer of these layers are passed over.
void Layers_RelinkInstanceElements(RoomLayers* layers, const std::vector<Instance*>& moved);
// Starts the loads of the lookup entries that placing a new instance of that
// id (with the next element id) reads, for a placement some work later.
void Layers_PrefetchNewInstance(const RoomLayers* layers, int32_t instanceId);
// A room not running: records an instance id on a layer as a new instance
// element at the head of its instance elements, touching no instance. An
// element of that id on another layer goes first (with a managed layer it
// leaves empty); one already on this layer stays as it is. -1 for no layer,
// else the element id.
int32_t Layers_AddInstanceIdToLayer(RoomLayers* layers, RoomLayer* layer, int32_t instanceId);
// The instance's depth changed: a managed layer holding only it moves to the
// new depth while the change is below 20 (merging into a managed layer of
// that depth met on the way); otherwise the instance goes to a layer of its
// new depth. Nothing for an instance on no layer of these layers.
void Layers_ApplyInstanceDepthChange(RoomLayers* layers, Instance* inst);

// What layer animation reads of the assets above the world; members may be null.
struct LayerAssetServices {
    // A sprite's frame count (as Layer_GetSpriteFrameCount counts them),
    // playback speed and whether it counts per game frame; false when there
    // is no such sprite.
    bool (*sprite)(int32_t index, int32_t* frames, float* speed, bool* perGameFrame);
    // A tile set's frames per tile and frame length in microseconds; false when absent.
    bool (*tileset)(int32_t index, int32_t* framesPerTile, int64_t* frameTime);
    // A sprite element whose sprite carries a sequence with a sprite-frames
    // track first: its head moves by its image speed and direction times the
    // sequence's speed (per second over fps; at an fps of 0 it stays), the
    // loop mode wraps it, the image index becomes the frame of the keyframe
    // holding the head (-1 none) and the message events passed are gathered.
    // False, touching nothing, for any other sprite.
    bool (*animateSequenceSprite)(LayerElement* element, float fps);
    // layer_sprite_index on such an element: *index wrapped into the frame
    // keyframes and the head put at its place; false for any other sprite.
    bool (*seekSequenceSprite)(LayerElement* element, float* index);
};
// Replaces the whole record: read it, set your own members, write it back.
void Layers_SetAssetServices(const LayerAssetServices& services);
const LayerAssetServices& Layers_GetAssetServices();

// One frame of layer motion and element animation in the room: layer offsets
// move by their speeds; background and sprite elements advance their image
// by their speed (sprites times their playback speed; per second speeds over
// the frame rate) and wrap once into the frame range; tile maps advance
// their animation frame by the tile set's frame rate.
void Room_UpdateLayers(CRoom* room);
