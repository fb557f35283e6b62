// The layer list of a room with its lookups: ids, the target room, layers
// made and removed, elements added, found and removed, and instances put on
// layers and taken off (see room_layers.h).
//
// Every change of a layer list, an element list or an instance list goes
// through here, so the lookups (layer by id, element by id, element of an
// instance, the one-entry cache) always describe the lists. Scripts run only
// from the Destroy events of Layers_RemoveLayer and Layers_RemoveElement;
// what those events may change is looked up again afterwards.
#include "world/room_layers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <strings.h>
#include <utility>
#include <vector>

#include "core/console.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "world/instance_lifecycle.h"
#include "world/room.h"
#include "world/room_table.h"
#include "world/sequence_elements.h"

namespace {

int32_t s_layerIdFloor = 0;
// Once the ids above the greatest have run out: where the search for a free one goes on.
int32_t s_nextFreeLayerId = 1;
int32_t s_nextElementId = 0;
int32_t s_targetRoom = -1;

using LayerIterator = std::list<RoomLayer>::iterator;

bool IsCurrent(const RoomLayers* layers) { return layers && g_RunRoom && &g_RunRoom->layers == layers; }

// The layer's node, through its id (the list is walked only for a layer
// whose id another layer of the room holds too).
LayerIterator IteratorOf(RoomLayers* layers, const RoomLayer* layer) {
    if (auto found = layers->layerById.find(layer->id); found && &*found->second == layer) return found->second;
    for (auto it = layers->layers.begin(); it != layers->layers.end(); ++it)
        if (&*it == layer) return it;
    return layers->layers.end();
}

// The depth index follows every layer going into the list or out of it (a
// layer moved goes out first, under its old depth).
void IndexDepth(RoomLayers* layers, LayerIterator it) {
    RoomLayers::DepthRun& run = layers->byDepth[it->depth];
    if (run.count++ == 0 || std::next(it) == run.first) run.first = it;
}
void UnindexDepth(RoomLayers* layers, LayerIterator it) {
    auto run = layers->byDepth.find(it->depth);
    if (run == layers->byDepth.end()) return;
    if (--run->second.count == 0) layers->byDepth.erase(run);
    else if (run->second.first == it) run->second.first = std::next(it);
}

// The layers of a depth in list order; visit returns true to stop.
template <typename Visit>
void ForDepth(RoomLayers* layers, int32_t depth, Visit visit) {
    auto run = layers->byDepth.find(depth);
    if (run == layers->byDepth.end()) return;
    LayerIterator it = run->second.first;
    for (int32_t k = 0; k < run->second.count; ++k, ++it)
        if (visit(*it)) return;
}

// Where a layer of that depth goes in the list (greatest depth first): before
// the first layer of the greatest depth at most that (below it, with
// aheadOfEqual clear). A new layer, or one moved deeper, draws before the
// layers of its depth, so it goes ahead of them here; one moved shallower
// draws after them. A layer being moved is out of the index meanwhile.
LayerIterator PlaceFor(RoomLayers* layers, int32_t depth, bool aheadOfEqual) {
    const auto above = aheadOfEqual ? layers->byDepth.upper_bound(depth) : layers->byDepth.lower_bound(depth);
    return above == layers->byDepth.begin() ? layers->layers.end() : std::prev(above)->second.first;
}

// A layer of the list to a new depth, placed as PlaceFor says.
void MoveToDepth(RoomLayers* layers, LayerIterator it, int32_t depth) {
    const bool deeper = depth > it->depth;
    UnindexDepth(layers, it);
    it->depth = depth;
    // A splice keeps the node, so every pointer to the layer stays good.
    layers->layers.splice(PlaceFor(layers, depth, deeper), layers->layers, it);
    IndexDepth(layers, it);
}

// A layer just put in the list joins the lookups by id and by depth.
RoomLayer* IndexLayer(RoomLayers* layers, LayerIterator it) {
    layers->layerById.emplace(it->id, it);
    layers->idCeiling = std::max(layers->idCeiling, it->id);
    IndexDepth(layers, it);
    return &*it;
}

// Takes an instance element's id out of its layer's list through the node
// its lookup entry keeps (searched for only if the two were out of step).
void UnlinkInstanceId(const LayerElementRef& ref) {
    InstanceIdList& ids = ref.layer->instanceIds;
    const InstanceIdList::Node node = ids.Holds(ref.node, ref.instanceId) ? ref.node : ids.Find(ref.instanceId);
    if (node != InstanceIdList::kNone) ids.Erase(node);
}

// An instance's id joins a layer's list: at the end for an instance in the
// room's deactivated list, where the elements of deactivated instances
// stand, else at the head (the newest draws first). Its node.
InstanceIdList::Node LinkInstanceId(RoomLayer* layer, int32_t instanceId, bool last) {
    return last ? layer->instanceIds.PushBack(instanceId) : layer->instanceIds.PushFront(instanceId);
}

void IndexElement(RoomLayers* layers, RoomLayer* layer, LayerElement* e) {
    layers->cached = nullptr;
    layers->elementById.Set(e->id, LayerElementRef{e->id, e->type, layer, e, -1});
}

void IndexInstanceElement(RoomLayers* layers, RoomLayer* layer, int32_t instanceId, int32_t elementId,
                          InstanceIdList::Node node) {
    layers->elementOfInstance.Set(instanceId, elementId);
    layers->cached = nullptr;
    layers->elementById.Set(elementId,
                            LayerElementRef{elementId, kLayerElementInstance, layer, nullptr, instanceId, node});
}

// Forgets an element (and, for an instance element, its instance's entry).
void Unindex(RoomLayers* layers, IdMap<LayerElementRef>::Entry* element) {
    layers->cached = nullptr;
    if (element->second.type == kLayerElementInstance) layers->elementOfInstance.erase(element->second.instanceId);
    layers->elementById.erase(element);
}
// The same for an instance element whose instance's entry is in hand.
void UnindexInstanceElement(RoomLayers* layers, IdMap<int32_t>::Entry* ofInstance,
                            IdMap<LayerElementRef>::Entry* element) {
    layers->cached = nullptr;
    layers->elementOfInstance.erase(ofInstance);
    layers->elementById.erase(element);
}
void Unindex(RoomLayers* layers, int32_t elementId) {
    if (auto* element = layers->elementById.find(elementId)) Unindex(layers, element);
}

// Indexes the instance ids of a layer just put in the room: each takes a
// new element id, except one the room lists already, which is dropped.
void IndexNewInstanceIds(RoomLayers* layers, RoomLayer* layer) {
    InstanceIdList kept;
    for (int32_t id : layer->instanceIds) {
        if (layers->elementOfInstance.contains(id)) continue;
        IndexInstanceElement(layers, layer, id, Layers_TakeElementId(), kept.PushBack(id));
    }
    layer->instanceIds = std::move(kept);
}

// Takes an element off its layer and out of the lookups. An instance
// element's instance (in the current room) leaves the layer, and is
// destroyed when asked; its Destroy event may change anything.
void TakeOff(RoomLayers* layers, const LayerElementRef ref, bool destroyInstance) {
    if (ref.type == kLayerElementInstance) {
        UnlinkInstanceId(ref);
        Unindex(layers, ref.id);
        Instance* inst = IsCurrent(layers) && ref.instanceId >= 0 ? InstanceMap_Find(ref.instanceId) : nullptr;
        if (!inst) return;
        inst->m_Instflags &= ~INSTFLAG_ON_LAYER;
        inst->m_LayerID = -1;
        if (destroyInstance) Instance_DestroyOne(inst, true, false);
        return;
    }
    Unindex(layers, ref.id);
    if (ref.type == kLayerElementSequence)
        Layers_ReleaseSequenceElement(IsCurrent(layers) ? g_RunRoom : nullptr, ref.element);
    std::list<LayerElement>& elements = ref.layer->elements;
    for (auto it = elements.begin(); it != elements.end(); ++it) {
        if (&*it == ref.element) {
            elements.erase(it);
            return;
        }
    }
}

// The last layer of that depth (managed only, with managedOnly) that is not
// being removed; a new managed layer when none fits.
RoomLayer* LayerAtDepth(RoomLayers* layers, int32_t depth, bool managedOnly) {
    RoomLayer* layer = nullptr;
    ForDepth(layers, depth, [&](RoomLayer& l) {
        if ((l.managed || !managedOnly) && !l.removing) layer = &l;
        return false;
    });
    return layer ? layer : Layers_Create(layers, depth, nullptr, true);
}

// A managed layer left empty goes.
void DropIfEmptyManaged(RoomLayers* layers, int32_t layerId) {
    const RoomLayer* layer = Layers_FindById(layers, layerId);
    if (layer && layer->managed && Layers_IsEmpty(*layer)) Layers_RemoveLayer(layers, layerId);
}

// Takes the element of an instance id off its layer; the layer's id, or -1 when it had none.
int32_t DropInstanceElement(RoomLayers* layers, int32_t instanceId) {
    auto found = layers->elementOfInstance.find(instanceId);
    if (found == layers->elementOfInstance.end()) return -1;
    const LayerElementRef ref = layers->elementById.at(found->second);
    TakeOff(layers, ref, false);
    return ref.layer->id;
}

// Unlinks a layer whatever it holds: its elements leave the lookups and the
// instances on it (current room) lose their layer.
void EraseLayer(RoomLayers* layers, RoomLayer* layer) {
    const bool current = IsCurrent(layers);
    for (int32_t id : layer->instanceIds) {
        auto found = layers->elementOfInstance.find(id);
        if (found != layers->elementOfInstance.end()) Unindex(layers, found->second);
        if (Instance* inst = current ? InstanceMap_Find(id) : nullptr; inst && inst->m_LayerID == layer->id) {
            inst->m_Instflags &= ~INSTFLAG_ON_LAYER;
            inst->m_LayerID = -1;
        }
    }
    for (LayerElement& e : layer->elements) {
        Unindex(layers, e.id);
        Layers_ReleaseSequenceElement(current ? g_RunRoom : nullptr, &e);
    }
    auto it = IteratorOf(layers, layer);
    if (auto found = layers->layerById.find(layer->id); found && &*found->second == layer)
        layers->layerById.erase(found);
    if (it == layers->layers.end()) return;
    UnindexDepth(layers, it);
    layers->layers.erase(it);
}

}  // namespace

// ---- the lists and their lookups -----------------------------------------------------------------

RoomLayers::RoomLayers(const RoomLayers& other) : layers(other.layers), elementOfInstance(other.elementOfInstance) {
    Layers_Reindex(this);
}

RoomLayers& RoomLayers::operator=(const RoomLayers& other) {
    if (this == &other) return *this;
    layers = other.layers;
    elementOfInstance = other.elementOfInstance;
    Layers_Reindex(this);
    return *this;
}

RoomLayers::RoomLayers(RoomLayers&& other) noexcept { *this = std::move(other); }

RoomLayers& RoomLayers::operator=(RoomLayers&& other) noexcept {
    if (this == &other) return *this;
    // The nodes move over, so the lookups' pointers stay good.
    layers = std::move(other.layers);
    layerById = std::move(other.layerById);
    byDepth = std::move(other.byDepth);
    idCeiling = other.idCeiling;
    elementById = std::move(other.elementById);
    elementOfInstance = std::move(other.elementOfInstance);
    cached = other.cached;
    Layers_RemoveAll(&other);
    return *this;
}

void Layers_Reindex(RoomLayers* layers) {
    const IdMap<int32_t> known = std::move(layers->elementOfInstance);
    layers->layerById.clear();
    layers->byDepth.clear();
    layers->idCeiling = INT32_MIN;
    layers->elementById.clear();
    layers->cached = nullptr;
    // Greatest depth first, equal depths in their order (nodes stay where they are).
    layers->layers.sort([](const RoomLayer& a, const RoomLayer& b) { return a.depth > b.depth; });
    for (auto it = layers->layers.begin(); it != layers->layers.end(); ++it) {
        RoomLayer& l = *IndexLayer(layers, it);
        for (LayerElement& e : l.elements) IndexElement(layers, &l, &e);
        InstanceIdList kept;
        for (int32_t id : l.instanceIds) {
            if (layers->elementOfInstance.contains(id)) continue;
            auto had = known.find(id);
            IndexInstanceElement(layers, &l, id, had != known.end() ? had->second : Layers_TakeElementId(),
                                 kept.PushBack(id));
        }
        l.instanceIds = std::move(kept);
    }
}

void Layers_RemoveAll(RoomLayers* layers) {
    layers->layers.clear();
    layers->layerById.clear();
    layers->byDepth.clear();
    layers->idCeiling = INT32_MIN;
    layers->elementById.clear();
    layers->elementOfInstance.clear();
    layers->cached = nullptr;
}

void Layers_ResetIds() {
    s_layerIdFloor = 0;
    s_nextFreeLayerId = 1;
    s_nextElementId = 0;
    s_targetRoom = -1;
}

int32_t Layers_TakeElementId() { return s_nextElementId++; }

void Layers_RaiseLayerIdFloor(int32_t id) { s_layerIdFloor = std::max(s_layerIdFloor, id); }

int32_t Layers_TakeLayerId(const RoomLayers* layers) {
    const int32_t highest = layers ? std::max(s_layerIdFloor, layers->idCeiling) : s_layerIdFloor;
    if (highest < INT32_MAX) {
        s_layerIdFloor = highest + 1;
        return highest + 1;
    }
    // A room's data held the greatest id: the positive ids are taken in turn
    // from 1, passing over those a layer of the room holds (it holds far
    // fewer than there are).
    for (;;) {
        const int32_t id = s_nextFreeLayerId;
        s_nextFreeLayerId = id == INT32_MAX ? 1 : id + 1;
        if (!layers || !layers->layerById.contains(id)) return id;
    }
}

RoomLayer* Layers_Insert(RoomLayers* layers, RoomLayer&& layer, bool append) {
    // Appended only where that keeps the depth order (a save's layers come in it).
    const bool last = append && (layers->layers.empty() || layers->layers.back().depth >= layer.depth);
    const auto at = last ? layers->layers.end() : PlaceFor(layers, layer.depth, true);
    RoomLayer* placed = IndexLayer(layers, layers->layers.insert(at, std::move(layer)));
    for (LayerElement& e : placed->elements) IndexElement(layers, placed, &e);
    IndexNewInstanceIds(layers, placed);
    return placed;
}

// ---- the target room ---------------------------------------------------------------------------

void Layers_SetTargetRoom(int32_t roomIndex) { s_targetRoom = roomIndex; }
int32_t Layers_TargetRoomIndex() { return s_targetRoom; }

CRoom* Layers_GetTargetRoom() {
    if (s_targetRoom == -1) return g_RunRoom;
    CRoom* kept = Room_Kept(s_targetRoom);
    if (kept && kept->fields.persistent) return kept;
    CRoom* definition = Room_Get(s_targetRoom);
    return definition ? definition : g_RunRoom;
}

// ---- layers ------------------------------------------------------------------------------------

RoomLayer* Layers_FindById(RoomLayers* layers, int32_t id) {
    if (!layers) return nullptr;
    auto found = layers->layerById.find(id);
    return found != layers->layerById.end() ? &*found->second : nullptr;
}

RoomLayer* Layers_FindByName(RoomLayers* layers, const char* name) {
    if (!layers || !name) return nullptr;
    // The list runs from the greatest depth, newest first among equals:
    // walked backwards, the shallowest and oldest come first.
    for (auto it = layers->layers.rbegin(); it != layers->layers.rend(); ++it)
        if (!it->name.empty() && strcasecmp(it->name.c_str(), name) == 0) return &*it;
    return nullptr;
}

RoomLayer* Layers_Create(RoomLayers* layers, int32_t depth, const char* name, bool managed) {
    RoomLayer layer;
    layer.id = Layers_TakeLayerId(layers);
    layer.name = name ? name : "";
    layer.depth = depth;
    layer.managed = managed;
    return IndexLayer(layers, layers->layers.insert(PlaceFor(layers, depth, true), std::move(layer)));
}

void Layers_SetLayerDepth(RoomLayers* layers, RoomLayer* layer, int32_t depth) {
    if (!layers || !layer || layer->depth == depth) return;
    const LayerIterator self = IteratorOf(layers, layer);
    if (self == layers->layers.end()) return;
    MoveToDepth(layers, self, depth);
}

bool Layers_MoveElement(RoomLayers* layers, int32_t id, RoomLayer* target, Instance* inst) {
    const LayerElementRef ref = Layers_FindElement(layers, id);
    if (!ref || !target) return false;
    RoomLayer* source = ref.layer;
    if (source == target) return true;
    auto entry = layers->elementById.find(id);
    if (ref.type == kLayerElementInstance) {
        UnlinkInstanceId(ref);
        // Active instances' elements stand first, deactivated ones last.
        entry->second.node =
            LinkInstanceId(target, ref.instanceId, inst && (inst->m_Instflags & INSTFLAG_DEACTIVATED));
        if (inst) {
            inst->m_LayerID = target->id;
            inst->m_Instflags |= INSTFLAG_ON_LAYER;
        }
        entry->second.layer = target;
        return true;
    }
    auto node = std::find_if(source->elements.begin(), source->elements.end(),
                             [&](const LayerElement& e) { return e.id == id; });
    if (node == source->elements.end()) return false;
    target->elements.splice(target->elements.begin(), source->elements, node);
    entry->second.layer = target;
    return true;
}

bool Layers_IsEmpty(const RoomLayer& layer) { return layer.instanceIds.empty() && layer.elements.empty(); }

void Layers_RemoveLayer(RoomLayers* layers, int32_t layerId) {
    RoomLayer* layer = Layers_FindById(layers, layerId);
    if (!layer || layer->removing) return;
    layer->removing = true;
    // A Destroy event that raises an error leaves the layer removable again.
    struct Unmark {
        RoomLayers* layers;
        int32_t id;
        RoomLayer* layer;
        ~Unmark() {
            if (layer && Layers_FindById(layers, id) == layer) layer->removing = false;
        }
    } unmark{layers, layerId, layer};
    const bool current = IsCurrent(layers);
    std::vector<int32_t> ids;
    for (int32_t instanceId : layer->instanceIds) ids.push_back(Layers_InstanceElementId(*layers, instanceId));
    for (const LayerElement& e : layer->elements) ids.push_back(e.id);
    for (int32_t id : ids) {
        auto found = layers->elementById.find(id);
        if (found == layers->elementById.end() || found->second.layer != layer) continue;
        TakeOff(layers, found->second, current);
        if (Layers_FindById(layers, layerId) != layer) return;
    }
    unmark.layer = nullptr;
    EraseLayer(layers, layer);
}

// ---- elements ----------------------------------------------------------------------------------

LayerElementRef Layers_FindElement(RoomLayers* layers, int32_t id) {
    if (!layers) return {};
    if (layers->cached && layers->cached->id == id) return *layers->cached;
    auto found = layers->elementById.find(id);
    if (found == layers->elementById.end()) return {};
    layers->cached = &found->second;
    return found->second;
}

int32_t Layers_AddElement(RoomLayers* layers, RoomLayer* layer, LayerElement element) {
    if (!layers || !layer) return -1;
    element.id = Layers_TakeElementId();
    layer->elements.push_front(std::move(element));
    IndexElement(layers, layer, &layer->elements.front());
    return layer->elements.front().id;
}

bool Layers_RemoveElement(RoomLayers* layers, int32_t id, bool dropEmptyManaged, bool destroyInstance) {
    const LayerElementRef ref = Layers_FindElement(layers, id);
    if (!ref) return false;
    const int32_t layerId = ref.layer->id;
    TakeOff(layers, ref, destroyInstance);
    if (dropEmptyManaged) DropIfEmptyManaged(layers, layerId);
    return true;
}

int32_t Layers_InstanceElementId(const RoomLayers& layers, int32_t instanceId) {
    auto found = layers.elementOfInstance.find(instanceId);
    return found != layers.elementOfInstance.end() ? found->second : -1;
}

// ---- instances ---------------------------------------------------------------------------------

int32_t Layers_LayerIdOfInstance(const RoomLayers& layers, int32_t instanceId) {
    auto found = layers.elementById.find(Layers_InstanceElementId(layers, instanceId));
    return found != layers.elementById.end() ? found->second.layer->id : -1;
}

bool Layers_AddInstanceToLayer(RoomLayers* layers, RoomLayer* layer, Instance* inst) {
    if (!layers || !layer || !inst) return false;
    // A new element goes first, so the newest instance draws first (under
    // the older ones); one of an instance in the room's deactivated list
    // goes last, where the elements of deactivated instances stand.
    const bool last = (inst->m_Instflags & INSTFLAG_ACTIVATION_TRACKED) != 0;
    // One probe of the instance's entry: found, or placed for a new element.
    const auto [found, added] = layers->elementOfInstance.emplace(inst->m_ID, -1);
    int32_t leftId = -1;
    if (!added) {
        LayerElementRef& ref = layers->elementById.at(found->second);
        if (ref.layer != layer) {
            // The element moves with its id.
            leftId = ref.layer->id;
            UnlinkInstanceId(ref);
            ref.node = LinkInstanceId(layer, inst->m_ID, last);
            ref.layer = layer;
        }
    } else {
        const int32_t elementId = Layers_TakeElementId();
        found->second = elementId;
        const InstanceIdList::Node node = LinkInstanceId(layer, inst->m_ID, last);
        layers->cached = nullptr;
        layers->elementById.Set(elementId,
                                LayerElementRef{elementId, kLayerElementInstance, layer, nullptr, inst->m_ID, node});
    }
    inst->m_LayerID = layer->id;
    inst->m_Instflags |= INSTFLAG_ON_LAYER;
    inst->i_depth = static_cast<float>(layer->depth);
    if (leftId != -1) DropIfEmptyManaged(layers, leftId);
    return true;
}

void Layers_AddInstance(RoomLayers* layers, Instance* inst) {
    RoomLayer* layer = inst->m_LayerID >= 0 ? Layers_FindById(layers, inst->m_LayerID) : nullptr;
    if (!layer) layer = LayerAtDepth(layers, Layers_DepthOf(inst->i_depth), true);
    Layers_AddInstanceToLayer(layers, layer, inst);
}

RoomLayer* Layers_LayerAtDepth(RoomLayers* layers, int32_t depth, bool managedOnly) {
    return layers ? LayerAtDepth(layers, depth, managedOnly) : nullptr;
}

int32_t Layers_AddElementAtDepth(RoomLayers* layers, int32_t depth, LayerElement element, bool managedOnly) {
    if (!layers) return -1;
    return Layers_AddElement(layers, LayerAtDepth(layers, depth, managedOnly), std::move(element));
}

void Layers_PrefetchNewInstance(const RoomLayers* layers, int32_t instanceId) {
    layers->elementOfInstance.Prefetch(instanceId);
    layers->elementById.Prefetch(s_nextElementId);
}

void Layers_RemoveInstance(RoomLayers* layers, Instance* inst) {
    const int32_t named = inst->m_LayerID;
    const bool onLayer = (inst->m_Instflags & INSTFLAG_ON_LAYER) != 0;
    inst->m_LayerID = -1;
    inst->m_Instflags &= ~INSTFLAG_ON_LAYER;
    if (!onLayer || !layers) return;
    auto found = layers->elementOfInstance.find(inst->m_ID);
    if (found == layers->elementOfInstance.end()) return;
    auto* element = layers->elementById.find(found->second);
    if (!element) throw std::out_of_range("Layers_RemoveInstance: an instance's element is not indexed");
    const LayerElementRef ref = element->second;
    if (ref.layer->id != named)
        g_DebugConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", inst->m_ID, named);
    // The element goes wherever it lies: no element is left naming a gone instance.
    if (ref.type == kLayerElementInstance && ref.instanceId == inst->m_ID) {
        UnlinkInstanceId(ref);
        UnindexInstanceElement(layers, found, element);
    } else {
        TakeOff(layers, ref, false);
    }
    DropIfEmptyManaged(layers, ref.layer->id);
}

void Layers_RelinkInstanceElements(RoomLayers* layers, const std::vector<Instance*>& moved) {
    if (!layers) return;
    // Each in turn: to the head of its layer's list, or to its end for one now deactivated.
    for (const Instance* inst : moved) {
        if (!(inst->m_Instflags & INSTFLAG_ON_LAYER)) continue;
        auto found = layers->elementOfInstance.find(inst->m_ID);
        if (found == layers->elementOfInstance.end()) continue;
        auto element = layers->elementById.find(found->second);
        if (element == layers->elementById.end()) continue;
        LayerElementRef& ref = element->second;
        InstanceIdList& ids = ref.layer->instanceIds;
        if (!ids.Holds(ref.node, inst->m_ID)) ref.node = ids.Find(inst->m_ID);
        if (ref.node == InstanceIdList::kNone) continue;
        if (inst->m_Instflags & INSTFLAG_DEACTIVATED) ids.MoveToBack(ref.node);
        else ids.MoveToFront(ref.node);
    }
}

int32_t Layers_AddInstanceIdToLayer(RoomLayers* layers, RoomLayer* layer, int32_t instanceId) {
    if (!layers || !layer) return -1;
    const int32_t current = Layers_InstanceElementId(*layers, instanceId);
    if (current != -1) {
        const LayerElementRef& ref = layers->elementById.at(current);
        // Already there: taking it off could drop the very layer (a managed one it alone keeps).
        if (ref.layer == layer) return current;
        DropIfEmptyManaged(layers, DropInstanceElement(layers, instanceId));
        if (Layers_FindById(layers, layer->id) != layer) return -1;
    }
    const int32_t id = Layers_TakeElementId();
    IndexInstanceElement(layers, layer, instanceId, id, layer->instanceIds.PushFront(instanceId));
    return id;
}

void Layers_FinaliseRoom(CRoom* room) {
    if (!room) return;
    RoomLayers* layers = &room->layers;
    InstanceMap_ForEach(
        [](Instance* inst, void* context) {
            if (inst->m_Instflags & INSTFLAG_ON_LAYER) return;
            if (inst->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_AWAITING_DESTROY)) return;
            Layers_AddInstance(static_cast<RoomLayers*>(context), inst);
        },
        layers);
    std::vector<int32_t> emptied;
    for (RoomLayer& l : layers->layers) {
        const std::vector<int32_t> ids = l.instanceIds.ToVector();
        for (int32_t id : ids)
            if (!InstanceMap_Find(id)) DropInstanceElement(layers, id);
        // Deactivated instances' elements to the end, in their order.
        std::vector<InstanceIdList::Node> deactivated;
        for (auto it = l.instanceIds.begin(); it != l.instanceIds.end(); ++it)
            if (InstanceMap_Find(*it)->m_Instflags & INSTFLAG_DEACTIVATED) deactivated.push_back(it.node());
        for (InstanceIdList::Node node : deactivated) l.instanceIds.MoveToBack(node);
        if (l.managed && ids.size() != l.instanceIds.size() && Layers_IsEmpty(l)) emptied.push_back(l.id);
    }
    for (int32_t id : emptied) Layers_RemoveLayer(layers, id);
}

void Layers_ApplyInstanceDepthChange(RoomLayers* layers, Instance* inst) {
    if (!(inst->m_Instflags & INSTFLAG_ON_LAYER)) return;
    RoomLayer* at = Layers_FindById(layers, inst->m_LayerID);
    if (!at) return;
    const int32_t d = Layers_DepthOf(inst->i_depth);
    if (at->depth == d) return;
    if (std::fabs(inst->i_depth - static_cast<float>(at->depth)) < 20 && at->managed &&
        at->instanceIds.size() + at->elements.size() == 1) {
        if (at->instanceIds.size() != 1 || at->instanceIds.front() != inst->m_ID) return;
        // The whole layer moves; a managed layer of the new depth met on
        // the way takes its element in. Walking from the layer towards the
        // new depth, one moved deeper meets the layers of that depth from
        // the last in the list (the oldest) and one moved shallower from the
        // first (the newest).
        RoomLayer* into = nullptr;
        const bool deeper = d > at->depth;
        ForDepth(layers, d, [&](RoomLayer& l) {
            if (&l != at && l.managed && !l.removing) into = &l;
            return into != nullptr && !deeper;
        });
        if (into) {
            LayerElementRef& ref = layers->elementById.at(Layers_InstanceElementId(*layers, inst->m_ID));
            at->instanceIds.clear();
            ref.node = into->instanceIds.PushFront(inst->m_ID);
            ref.layer = into;
            inst->m_LayerID = into->id;
            EraseLayer(layers, at);
            return;
        }
        const LayerIterator self = IteratorOf(layers, at);
        if (self != layers->layers.end()) MoveToDepth(layers, self, d);
        return;
    }
    Layers_RemoveInstance(layers, inst);
    Layers_AddInstance(layers, inst);
}
