/*
 * Turns ROOM chunk entries into room records, copies a record into a room that can run, and moves
 * instances in and out of a room while it runs. Parsing fills a CRoom's creation, tile and layer
 * data, and Room_LoadFromData copies these and creates the instances. An instance sits in the
 * room's active or deactivated list, linked through its own pointers, and also in the object
 * container, the instance map, the layers and, for the running room, the collision tree.
 * Destroying, deactivating and timed destruction set flags and counts first; Room_ProcessDestroyed
 * and Room_ReactivateInstances later move the list links to match.
 */
#include "world/room.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/memory_manager.h"
#include "core/support_utils.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "value/code_table.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "world/collision_tree.h"
#include "world/event_dispatch.h"
#include "world/instance_lifecycle.h"
#include "world/object_table.h"
#include "world/sequence_elements.h"

// The room whose instances the collision tree indexes: the entering functions insert into the tree
// for this room alone. Room_Unload points it at another room for a while and then puts it back.
CRoom* g_RunRoom = nullptr;
// Raised before use, so it holds the last id handed out: at 100005 the next instance or creation
// entry gets 100006.
int32_t g_RoomLastInstanceId = 0;
int32_t g_RoomLastTileId = 0;
// Counts instances marked INSTFLAG_DESTROYED that are still linked in a list. RemoveDestroyed
// stops its walk when this reaches zero, so code that sets the flag must raise the count too.
int32_t g_PendingRemovals = 0;
// Counts instances that carry INSTFLAG_AWAITING_DESTROY. While it is zero, Room_ProcessDestroyed
// skips its walk for due instances.
int32_t g_TimedDestructions = 0;
// Instances carried from room to room. Room_LoadFromData creates no second instance under an id
// found here, and Room_Unload detaches these before it empties the room.
std::vector<Instance*> g_PersistentInstances;
std::vector<Instance*> g_DepthChangedInstances;
float g_DefaultDepth = 0;

namespace {
// The depth-change list's members, so that a room whose every instance
// changes its depth in a step is noted in linear time: an instance erased
// from the list leaves it too, and a list found empty (flushed, cleared)
// empties it.
std::unordered_set<Instance*> s_depthNoted;
}  // namespace

// Whoever flushes the list need not know of the set, so an empty list is taken as the sign that
// the set is stale. Without that test, an instance noted before a flush would be refused after it.
void Room_RecordDepthChange(Instance* inst) {
    if (g_DepthChangedInstances.empty()) s_depthNoted.clear();
    if (s_depthNoted.insert(inst).second) g_DepthChangedInstances.push_back(inst);
}
std::vector<Instance*> g_ObjectChangedInstances;
std::vector<Instance*> g_ActivationChangedInstances;

namespace {

// A bit of m_Instflags next to INSTFLAG_AWAITING_DESTROY: set, the due instance goes through
// Instance_Destroy; clear, it gets its Clean Up event alone and is marked destroyed.
constexpr uint32_t kTimedDestroyFull = 0x400000;
// The two layout marks are compared with the whole flags word by >=, so the option bits below them
// do not matter: 0x20003 has layers, and two options set, but no sequence list.
constexpr uint32_t kLayoutLayers = 0x20000;
constexpr uint32_t kLayoutSequences = 0x30000;
// The shortest entry, ending after the float at offset 84. A layer offset at 88 makes it 92 bytes
// and a sequence list offset at 92 makes it 96.
constexpr uint64_t kEntryBytes = 88;
constexpr uint64_t kBackgroundRecordBytes = 40;
constexpr uint64_t kViewRecordBytes = 56;
// Shared by instance and tile records, which are copied whole into RoomInstanceEntry and
// RoomTileEntry.
constexpr uint64_t kRecordBytes = 48;
// The limit itself still removes one by one: 250 pending removals leave the tree standing, 251
// rebuild it.
constexpr int32_t kRebuildAfterRemovals = 250;

// ---- list links ----

RoomPhysicsServices s_physics{};

// The room's world goes (its bodies with it).
void DestroyWorld(CRoom* room) {
    // The physics services may be unset, so each is tested before the call. The pointer is cleared
    // either way, which makes a second call harmless.
    if (room->physicsWorld && s_physics.destroyWorld) s_physics.destroyWorld(room->physicsWorld);
    room->physicsWorld = nullptr;
}

// Does nothing in a room without a physics world, so callers need not ask first.
void BuildFixture(Instance* inst, CRoom* room) {
    if (room->physicsWorld && s_physics.buildFixture) s_physics.buildFixture(inst, room);
}

// The list links live in the instance itself, one pair per instance, so it can be in just one room
// list at a time. A reference is returned so that the link can be assigned through it.
Instance*& NextOf(Instance* inst) { return reinterpret_cast<Instance*&>(inst->m_Pointers[0]); }
Instance*& PrevOf(Instance* inst) { return reinterpret_cast<Instance*&>(inst->m_Pointers[1]); }

// The instance must be out of its former list already: both links are overwritten, and a neighbour
// that still pointed here would lead a walk into this list.
void Append(RoomInstanceList& list, Instance* inst) {
    NextOf(inst) = nullptr;
    PrevOf(inst) = list.tail;
    if (list.tail) NextOf(list.tail) = inst;
    else list.head = inst;
    list.tail = inst;
    ++list.count;
}

void Prepend(RoomInstanceList& list, Instance* inst) {
    PrevOf(inst) = nullptr;
    NextOf(inst) = list.head;
    if (list.head) PrevOf(list.head) = inst;
    else list.tail = inst;
    list.head = inst;
    ++list.count;
}

// Unlinks the instance. Its own next link is kept, so that a walk standing on
// it can still move on.
void Unlink(RoomInstanceList& list, Instance* inst) {
    // The list passed must be the one that holds the instance. At either end it is the list's own
    // head or tail that is rewritten, so the wrong list would lose its members and its count.
    Instance* next = NextOf(inst);
    Instance* prev = PrevOf(inst);
    if (prev) NextOf(prev) = next;
    else list.head = next;
    if (next) PrevOf(next) = prev;
    else list.tail = prev;
    PrevOf(inst) = nullptr;
    --list.count;
}

// Walks the list from the head, so the cost grows with the room; callers that already know the
// list skip it.
bool Holds(const RoomInstanceList& list, const Instance* inst) {
    for (Instance* i = list.head; i; i = NextOf(i))
        if (i == inst) return true;
    return false;
}

[[gnu::noinline]] void EraseFound(std::vector<Instance*>& list, const Instance* inst) {
    auto at = std::find(list.begin(), list.end(), inst);
    if (at != list.end()) list.erase(at);
}
// The lists are empty for nearly every instance removed: that test stays inline.
void EraseFrom(std::vector<Instance*>& list, const Instance* inst) {
    if (!list.empty()) EraseFound(list, inst);
}
// Set and list are erased together. An address left in the set would block the noting of a later
// instance built at the same place for as long as the list holds others. With an empty list,
// Room_RecordDepthChange clears the set itself.
void ForgetDepthChange(Instance* inst) {
    if (g_DepthChangedInstances.empty()) return;
    s_depthNoted.erase(inst);
    EraseFound(g_DepthChangedInstances, inst);
}

// Everything not named here, such as position, speed and visibility, is zeroed by the assignment.
// Index -1 means no background.
void DefaultBackground(RoomBackgroundSlot& b) {
    b = RoomBackgroundSlot{};
    b.index = -1;
    b.htiled = b.vtiled = 1;
    b.xscale = b.yscale = 1;
    b.blend = 0xFFFFFF;
    b.alpha = 1;
}

// A reset keeps the view's surface id.
void DefaultView(RoomViewSlot& v) {
    const int32_t surface = v.surfaceId;
    v = RoomViewSlot{};
    v.wview = v.wport = 640;
    v.hview = v.hport = 480;
    v.hborder = v.vborder = 32;
    v.hspeed = v.vspeed = -1;
    v.object = -1;
    v.cameraId = -1;
    v.surfaceId = surface;
}

// Gives the record its own caption, which Clear and the destructor release with
// MemoryManager::Free. Null stays null.
char* CopyText(const char* text) { return text ? MemoryManager::StrDup(text) : nullptr; }

// Object flag inheritance: an object without either collision flag whose
// ancestor has one is entered in the tree on demand.
void InheritCollisionFlag(Instance* inst) {
    CObject* object = Object_Get(inst->i_objectindex);
    if (!object || (object->flags & (OBJECT_COLLISION | OBJECT_TREE_ON_DEMAND))) return;
    // Bounds the climb by the number of objects in the table, so a parent chain that loops back on
    // itself still ends.
    int32_t guard = Object_TableLength();
    for (CObject* p = Object_Get(object->parentIndex); p && guard-- > 0; p = Object_Get(p->parentIndex)) {
        if (p->flags & (OBJECT_COLLISION | OBJECT_TREE_ON_DEMAND)) {
            // The flag goes on the object, not the instance, so the next instance of the same
            // object returns at the first test and climbs no chain.
            object->flags |= OBJECT_TREE_ON_DEMAND;
            return;
        }
    }
}

// Steps 4 to 8 of entering a room.
void Enter(CRoom* room, Instance* inst, RoomLayer* layer) {
    // The collision flag is settled before the tree insert, and the instance is in the list, the
    // map and a layer by then. A room that is not running stays out of the tree, which indexes one
    // room.
    ObjectContainer_Add(inst);
    Append(room->active, inst);
    InstanceMap_Insert(inst);
    if (layer) Layers_AddInstanceToLayer(&room->layers, layer, inst);
    else Layers_AddInstance(&room->layers, inst);
    InheritCollisionFlag(inst);
    if (room == g_RunRoom) CollisionTree_Insert(inst);
}

// The created bit waits for the Create event (instance_lifecycle.h). The
// id's entries in the tables that Enter fills load while the record is built.
Instance* NewInstance(CRoom* room, int32_t objectIndex, float x, float y) {
    // The id is spent here, before a managed creation can be refused, so a refusal leaves a gap in
    // the ids.
    const int32_t id = ++g_RoomLastInstanceId;
    InstanceMap_Prefetch(id);
    Layers_PrefetchNewInstance(&room->layers, id);
    return new Instance(id, objectIndex, true, x, y);
}

// Creates the instance of one creation record in a room being started.
void CreateFromEntry(CRoom* room, const RoomInstanceEntry& e) {
    auto* inst = new Instance(e.id, e.objectIndex, true, static_cast<float>(e.x), static_cast<float>(e.y));
    // Marks the instance as created at once, unlike NewInstance. The record's two code positions
    // are parked in the reserved words, creation code first.
    inst->m_Instflags |= INSTFLAG_CREATED;
    inst->m_Reserved[0] = e.creationCode;
    inst->m_Reserved[1] = e.preCreateCode;
    inst->SetImageXScale(e.xscale);
    inst->SetImageYScale(e.yscale);
    inst->i_imagespeed = e.imageSpeed;
    // Frame and both sequence positions start out equal, so the instance begins with no step
    // between the last position and the present one.
    inst->i_imageindex = inst->i_sequencePos = inst->i_lastSequencePos = static_cast<float>(e.imageIndex);
    inst->i_imageblend = e.colour & 0xFFFFFF;
    // The top byte of the colour is the alpha and the lower three are the blend: 0x80FFFFFF gives
    // blend 0xFFFFFF and alpha 128/255, about 0.5.
    inst->i_imagealpha = static_cast<float>(e.colour >> 24) / 255.0f;
    // Plain means unscaled, unrotated, white and opaque. One differing value, such as an angle of
    // 90, clears the bit.
    const bool plain = e.xscale == 1 && e.yscale == 1 && inst->i_imageblend == 0xFFFFFF && e.angle == 0 &&
                       inst->i_imagealpha == 1;
    if (plain) inst->m_Instflags |= INSTFLAG_PLAIN_TRANSFORM;
    else inst->m_Instflags &= ~INSTFLAG_PLAIN_TRANSFORM;
    inst->SetImageAngle(e.angle);
    // The layer is found by the instance's id in the room's layer data, so the layers must be
    // built before the instances are created. An id that no layer claims is left without one here.
    RoomLayer* layer = Layers_FindById(&room->layers, Layers_LayerIdOfInstance(room->layers, e.id));
    ObjectContainer_Add(inst);
    Append(room->active, inst);
    InstanceMap_Insert(inst);
    if (layer) Layers_AddInstanceToLayer(&room->layers, layer, inst);
    // A room being started is entered whole once it is current.
    if (room == g_RunRoom) CollisionTree_Insert(inst);
    BuildFixture(inst, room);
}

bool CarriedAsPersistent(int32_t id) {
    for (Instance* inst : g_PersistentInstances)
        if (inst->m_ID == id) return true;
    return false;
}

// One budget is shared by all the lists of a parse, which bounds their total and not just each
// count. Comparing before subtracting keeps the unsigned budget from wrapping.
bool Spend(RoomParseContext& context, uint64_t items) {
    if (items > context.budget) return false;
    context.budget -= items;
    return true;
}

// Writes a word of the ROOM chunk.
void StoreInChunk(RoomParseContext& context, uint64_t at, uint32_t value) {
    // Writes into the loaded file image itself, and only where all four bytes lie inside the
    // chunk; other offsets are passed over silently.
    if (at >= context.chunkBegin && at + 4 <= context.chunkEnd)
        StoreU32(const_cast<uint8_t*>(context.file->Data()) + at, value);
}

// Reads a list of u32 record offsets; each record must fit.
bool ReadOffsetList(RoomParseContext& context, uint32_t at, uint64_t recordBytes, std::vector<uint32_t>* out) {
    DataReader& file = *context.file;
    out->clear();
    // Offset zero stands for an empty list and is a success, not a failure.
    if (at == 0) return true;
    const uint32_t count = file.U32(at);
    // The count is checked against the file and the budget before space is reserved, so a wild
    // count fails here instead of asking for a huge allocation.
    if (!file.ok || !file.Table(uint64_t{at} + 4, count, 4) || !Spend(context, count)) return false;
    out->reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = file.U32(uint64_t{at} + 4 + uint64_t{i} * 4);
        // A zero offset is let through and kept in the list, so that the records after it hold
        // their index; callers treat it as a blank record.
        if (record != 0 && !file.Has(record, recordBytes)) return false;
        out->push_back(record);
    }
    return file.ok;
}

}  // namespace

namespace {
// The frame at which each scheduled instance falls due. Keyed by address, so an entry must go when
// its instance does.
std::unordered_map<const Instance*, int64_t> s_destructionFrames;
// Room_Unload makes the room it empties current for its Clean Up events.
bool s_unloading = false;
// The room that was running when the unload began. Clear compares against it because g_RunRoom
// then names the room being emptied.
CRoom* s_unloadingOver = nullptr;
}  // namespace

void Room_ScheduleDestruction(Instance* inst, int64_t frame, bool full) {
    // Scheduling an instance again replaces its frame without counting it twice.
    if (!(inst->m_Instflags & INSTFLAG_AWAITING_DESTROY)) ++g_TimedDestructions;
    // The full bit is only added here, so a later call with full false does not weaken an earlier
    // full request; Room_CancelDestruction clears it.
    inst->m_Instflags |= INSTFLAG_AWAITING_DESTROY | (full ? kTimedDestroyFull : 0);
    s_destructionFrames[inst] = frame;
}

int64_t Room_DestructionFrame(const Instance* inst) {
    auto found = s_destructionFrames.find(inst);
    // An unscheduled instance reports a frame later than any other, so a plain comparison treats
    // it as not due.
    return found == s_destructionFrames.end() ? INT64_MAX : found->second;
}

void Room_CancelDestruction(Instance* inst) {
    // An instance without a recorded frame is left as it is. The count falls only if the waiting
    // bit is still set, mirroring the way it was raised.
    if (s_destructionFrames.erase(inst) == 0) return;
    if (inst->m_Instflags & INSTFLAG_AWAITING_DESTROY) --g_TimedDestructions;
    inst->m_Instflags &= ~(INSTFLAG_AWAITING_DESTROY | kTimedDestroyFull);
}

Instance* Room_NextInList(const Instance* inst) { return NextOf(const_cast<Instance*>(inst)); }

void Room_SetPhysicsServices(const RoomPhysicsServices& services) { s_physics = services; }
const RoomPhysicsServices& Room_GetPhysicsServices() { return s_physics; }

// Drops the instance from the lists of postponed work, which hold bare pointers and would
// otherwise be followed after it is gone.
void Room_ForgetDeferred(Instance* inst) {
    ForgetDepthChange(inst);
    EraseFrom(g_ObjectChangedInstances, inst);
    EraseFrom(g_ActivationChangedInstances, inst);
    if (!s_destructionFrames.empty()) s_destructionFrames.erase(inst);
}

// ---- the record ---------------------------------------------------------------------------

CRoom::CRoom() {
    // Set before Clear, because DefaultView carries the present surface id over instead of
    // resetting it.
    for (RoomViewSlot& v : fields.views) v.surfaceId = -1;
    Clear();
}

CRoom::~CRoom() {
    Clear();
    MemoryManager::Free(fields.caption);
}

// Resets the record to an empty 640 by 480 room at speed 30. The name, the creation code and the
// effect layer list are not touched; Room_Unload resets those itself.
void CRoom::Clear() {
    MemoryManager::Free(fields.caption);
    fields.caption = nullptr;
    fields.width = 640;
    fields.height = 480;
    fields.persistent = false;
    fields.colour = 0xC0C0C0;
    fields.showColour = true;
    fields.viewsEnabled = false;
    for (RoomBackgroundSlot& b : fields.backgrounds) DefaultBackground(b);
    for (RoomViewSlot& v : fields.views) DefaultView(v);
    speed = 30;
    clearViewportBackground = false;
    clearDisplayBuffer = false;
    hasCreationCodeText = false;
    gravityX = gravityY = 0;
    pixelsToMetres = 0;
    hasCreationList = false;
    creationList.clear();
    hasTileList = false;
    tileEntries.clear();
    // Instances go before the physics world and the layers, since deleting them still takes them
    // off the room's layers.
    Room_DeleteActiveInstances(this);
    Room_DeleteDeactivatedInstances(this);
    createdIds.clear();
    tiles.clear();
    DestroyWorld(this);
    // Sequence elements are released while the layers that hold them still exist; after
    // Layers_RemoveAll there would be nothing left to walk.
    for (RoomLayer& layer : layers.layers)
        for (LayerElement& element : layer.elements) Layers_ReleaseSequenceElement(nullptr, &element);
    Layers_RemoveAll(&layers);
    sequenceElements.clear();
    ownSequences.clear();
    // The tree indexes the running room (while a room is unloaded, the one
    // that runs beside it): emptying another room leaves it alone.
    const CRoom* running = s_unloading ? s_unloadingOver : g_RunRoom;
    // With no running room the tree is reset as well. Unloading room B beside running room A
    // compares B with A and skips this; unloading A itself compares A with A and resets the tree.
    if (!running || running == this) {
        CollisionTree_Free();
        CollisionTree_Rebuild(true);
        g_CollisionAllIndexed = false;
    }
}

// ---- the ROOM entry ------------------------------------------------------------------------

bool Room_ParseChunkEntry(CRoom* room, RoomParseContext& context, uint32_t entry) {
    // Returns false as soon as a part does not fit or the budget runs out. The room then keeps
    // what was read up to that point, so a caller must not take it as complete.
    DataReader& file = *context.file;
    room->Clear();
    if (!file.Has(entry, kEntryBytes) || !Spend(context, 1)) return false;
    const uint32_t flags = file.U32(entry + 36);
    // The flags word at offset 36 lies within the shortest entry, so it can be read first to learn
    // whether the longer layouts have to fit too.
    if (flags >= kLayoutLayers && !file.Has(entry, 92)) return false;
    if (flags >= kLayoutSequences && !file.Has(entry, 96)) return false;
    bool ok = true;
    const char* name = GameFile_Text(file.U32(entry), &ok);
    const char* caption = GameFile_Text(file.U32(entry + 4), &ok);
    if (!ok) return false;
    room->name = name ? name : "";
    room->fields.caption = CopyText(caption);
    RoomScriptFields& f = room->fields;
    f.width = file.I32(entry + 8);
    f.height = file.I32(entry + 12);
    room->speed = file.I32(entry + 16);
    f.persistent = file.U32(entry + 20) != 0;
    f.colour = static_cast<int32_t>(file.U32(entry + 24));
    f.showColour = file.U32(entry + 28) != 0;
    const int32_t codeId = file.I32(entry + 32);
    // Without code in the game the id is ignored. With code, -1 means that the room has no
    // creation code, though hasCreationCodeText is still set.
    if (g_GameHasCode) {
        room->hasCreationCodeText = true;
        if (codeId != -1) room->creationCode = std::make_shared<CodeEntry>(codeId, false);
    }
    f.viewsEnabled = flags & 1;
    room->clearViewportBackground = (flags & 2) != 0;
    // This bit works the other way round from its neighbours: set, it turns the clearing off. Low
    // bits of 3 therefore give views on, viewport cleared and display buffer cleared.
    room->clearDisplayBuffer = !(flags & 4);
    if (g_GameHeader.formatVersion >= 6) {
        const bool physics = file.U32(entry + 56) != 0;
        // Gravity is cut to whole numbers, and the physics world gets the cut values: 9.8 in the
        // file becomes 9 in both places.
        room->gravityX = Math_TruncateToInt32(file.F32(entry + 76));
        room->gravityY = Math_TruncateToInt32(file.F32(entry + 80));
        room->pixelsToMetres = file.F32(entry + 84);
        if (physics && s_physics.createWorld)
            room->physicsWorld = s_physics.createWorld(room->pixelsToMetres, static_cast<float>(room->gravityX),
                                                       static_cast<float>(room->gravityY));
    }

    std::vector<uint32_t> records;
    // Of more than eight background or view records the first eight are read.
    if (!ReadOffsetList(context, file.U32(entry + 40), kBackgroundRecordBytes, &records)) return false;
    for (size_t i = 0; i < records.size() && i < kRoomSlotCount; ++i) {
        // The position in the list is the slot number, so a blank record leaves its slot at the
        // defaults and does not shift the later ones.
        if (records[i] == 0) continue;
        const uint64_t at = records[i];
        RoomBackgroundSlot& b = f.backgrounds[i];
        b.visible = file.U32(at) != 0;
        b.foreground = file.U32(at + 4) != 0;
        b.index = file.I32(at + 8);
        b.x = static_cast<float>(file.I32(at + 12));
        b.y = static_cast<float>(file.I32(at + 16));
        b.htiled = file.U32(at + 20) != 0;
        b.vtiled = file.U32(at + 24) != 0;
        b.hspeed = static_cast<float>(file.I32(at + 28));
        b.vspeed = static_cast<float>(file.I32(at + 32));
        b.blend = 0xFFFFFF;
        b.alpha = 1;
        // A stretched background is scaled to the room once backgrounds have sizes.
        const bool stretch = file.U32(at + 36) != 0;
        int32_t w = 0, h = 0;
        // Room size over background size: a background 320 wide in a room 640 wide gets xscale 2.
        // If the size is unavailable or zero, the scale stays 1.
        if (stretch && g_VarGraphics.backgroundSize && g_VarGraphics.backgroundSize(b.index, &w, &h)) {
            if (w > 0) b.xscale = static_cast<float>(f.width) / static_cast<float>(w);
            if (h > 0) b.yscale = static_cast<float>(f.height) / static_cast<float>(h);
        }
    }
    if (!ReadOffsetList(context, file.U32(entry + 44), kViewRecordBytes, &records)) return false;
    for (size_t i = 0; i < records.size() && i < kRoomSlotCount; ++i) {
        if (records[i] == 0) continue;
        const uint64_t at = records[i];
        RoomViewSlot& v = f.views[i];
        v.visible = file.U32(at) != 0;
        v.xview = static_cast<float>(file.I32(at + 4));
        v.yview = static_cast<float>(file.I32(at + 8));
        v.wview = static_cast<float>(file.I32(at + 12));
        v.hview = static_cast<float>(file.I32(at + 16));
        v.xport = file.I32(at + 20);
        v.yport = file.I32(at + 24);
        v.wport = file.I32(at + 28);
        v.hport = file.I32(at + 32);
        v.hborder = file.I32(at + 36);
        v.vborder = file.I32(at + 40);
        v.hspeed = file.I32(at + 44);
        v.vspeed = file.I32(at + 48);
        v.object = file.I32(at + 52);
        v.angle = 0;
        // Made last, once the view's fields are filled in, as the camera is built from them. Slots
        // without a record keep camera id -1.
        v.cameraId = Camera_CreateFromRoomView(v);
    }

    const uint32_t instanceList = file.U32(entry + 48);
    if (!ReadOffsetList(context, instanceList, kRecordBytes, &records)) return false;
    if (records.empty()) {
        // An empty list is no list, and the entry says so.
        if (instanceList != 0) StoreInChunk(context, uint64_t{entry} + 48, 0);
    } else {
        room->hasCreationList = true;
        for (uint32_t record : records) {
            RoomInstanceEntry e{};
            if (record == 0) {
                // Object -1 marks a blank entry, which Room_LoadFromData skips when it creates
                // instances.
                e.objectIndex = -1;
                e.creationCode = e.preCreateCode = -1;
            } else {
                file.Bytes(record, &e, sizeof e);
                // The code ids read from the file are replaced by what CodeTable_Add returns, and
                // the same values are written over the record's words at 16 and 44, so chunk and
                // creation list agree.
                e.creationCode = CodeTable_Add(e.creationCode, false);
                e.preCreateCode = CodeTable_Add(e.preCreateCode, false);
                StoreInChunk(context, uint64_t{record} + 16, static_cast<uint32_t>(e.creationCode));
                StoreInChunk(context, uint64_t{record} + 44, static_cast<uint32_t>(e.preCreateCode));
            }
            room->creationList.push_back(e);
        }
    }

    const uint32_t tileList = file.U32(entry + 52);
    if (!ReadOffsetList(context, tileList, kRecordBytes, &records)) return false;
    // Judged by the offset alone: a tile list that is present but holds no tiles still counts as a
    // list, unlike an empty instance list.
    room->hasTileList = tileList != 0;
    for (uint32_t record : records) {
        RoomTileEntry t{};
        if (record != 0) file.Bytes(record, &t, sizeof t);
        room->tileEntries.push_back(t);
    }

    // Draws on the same budget as the lists above, so what they used is no longer available to the
    // layers.
    if (flags >= kLayoutLayers && !Layers_ParseRoom(&room->layers, file, file.U32(entry + 88), &context.budget,
                                                          context.chunkEnd))
        return false;
    // The room's own sequences: {count, indices}; checked against the
    // sequence table once the sequences are loaded (the chunks come in any order).
    if (flags >= kLayoutSequences) {
        const uint32_t list = file.U32(entry + 92);
        // Read as signed: a negative count is treated as no list, and the conversions to unsigned
        // below see positive values alone.
        const int32_t count = list ? file.I32(list) : 0;
        if (count > 0) {
            if (!file.Table(uint64_t{list} + 4, uint64_t(count), 4) || !Spend(context, uint64_t(count))) return false;
            for (int32_t k = 0; k < count; ++k) room->ownSequences.push_back(file.I32(uint64_t{list} + 4 + uint64_t(k) * 4));
        }
    }
    return file.ok;
}

// ---- the copy ------------------------------------------------------------------------------

void Room_LoadFromData(CRoom* dst, const CRoom* src, bool resetFirst, bool createInstances) {
    if (resetFirst) dst->Clear();
    RoomScriptFields& d = dst->fields;
    const RoomScriptFields& s = src->fields;
    // Needed when resetFirst is false, since the target may still own a caption that the next line
    // would lose.
    MemoryManager::Free(d.caption);
    d.caption = CopyText(s.caption);
    dst->speed = src->speed;
    d.width = s.width;
    d.height = s.height;
    d.persistent = s.persistent;
    d.colour = s.colour;
    d.showColour = s.showColour;
    dst->hasCreationCodeText = src->hasCreationCodeText;
    dst->creationCode = src->creationCode;
    // The target's old world goes even if the source has none, so the copy ends up without physics
    // in that case.
    DestroyWorld(dst);
    if (src->physicsWorld && s_physics.copyWorld) dst->physicsWorld = s_physics.copyWorld(src->physicsWorld);
    dst->gravityX = src->gravityX;
    dst->gravityY = src->gravityY;
    dst->pixelsToMetres = src->pixelsToMetres;
    std::copy(std::begin(s.backgrounds), std::end(s.backgrounds), d.backgrounds);
    d.viewsEnabled = s.viewsEnabled;
    dst->clearViewportBackground = src->clearViewportBackground;
    dst->clearDisplayBuffer = src->clearDisplayBuffer;
    for (int32_t i = 0; i < kRoomSlotCount; ++i) {
        // The surface id belongs to the target room and is carried across the slot copy. The
        // camera is cloned, so the copy does not take over the source's camera id.
        const int32_t surface = d.views[i].surfaceId;
        d.views[i] = s.views[i];
        d.views[i].surfaceId = surface;
        d.views[i].cameraId = Camera_Clone(s.views[i].cameraId);
    }
    Layers_BuildRoom(&dst->layers, src->layers);
    // The copies share the definition's FX objects.
    dst->effectLayers.clear();
    // Runs over the layers just built, so the list holds ids taken from the target's own layers.
    for (const RoomLayer& layer : dst->layers.layers)
        if (Layers_HoldsFxObject(layer)) Room_AddEffectLayer(dst, layer.id);
    dst->name = src->name;
    dst->hasCreationList = src->hasCreationList;
    dst->creationList = src->creationList;
    if (dst->madeAtRunTime) {
        dst->hasTileList = true;
        dst->tileEntries = src->tileEntries;
    }

    if (createInstances) {
        dst->createdIds.clear();
        dst->createdIds.reserve(src->creationList.size());
        for (const RoomInstanceEntry& e : src->creationList) {
            // Blank entries are passed over, and so is an instance that came along as persistent:
            // creating it again would put two instances with one id in the room.
            if (e.objectIndex < 0 || CarriedAsPersistent(e.id)) continue;
            CreateFromEntry(dst, e);
            dst->createdIds.push_back(e.id);
        }
        if (src->hasTileList) {
            dst->tiles.clear();
            for (const RoomTileEntry& t : src->tileEntries) {
                // Turns a file record into a live tile, with the colour split as for instances:
                // 0xFFFFFFFF gives blend 0xFFFFFF and alpha 1.
                dst->tiles.push_back(RoomTile{static_cast<float>(t.x), static_cast<float>(t.y), t.backgroundIndex,
                                              t.left, t.top, t.width, t.height, static_cast<float>(t.depth), t.id,
                                              t.xscale, t.yscale, static_cast<int32_t>(t.colour & 0xFFFFFF),
                                              static_cast<float>(t.colour >> 24) / 255.0f, true});
            }
        }
    } else if (!dst->madeAtRunTime) {
        dst->tiles = src->tiles;
    }

    // Live instances of a room that has been running.
    for (int pass = 0; pass < 2; ++pass) {
        const RoomInstanceList& from = pass == 0 ? src->active : src->deactivated;
        for (Instance* inst = from.head; inst; inst = NextOf(inst)) {
            // Copies keep the id of their source. They are built as not created, then take over
            // the source's state through CopyFrom.
            auto* copy = new Instance(inst->m_ID, inst->i_objectindex, false, inst->i_x, inst->i_y);
            copy->CopyFrom(inst, pass == 0);
            ObjectContainer_Add(copy);
            if (pass == 0) {
                Append(dst->active, copy);
            } else {
                Append(dst->deactivated, copy);
                // The bit must agree with the list, because Room_RemoveInstance picks the list to
                // unlink from by it.
                copy->m_Instflags |= INSTFLAG_ACTIVATION_TRACKED;
            }
            InstanceMap_Insert(copy);
            BuildFixture(copy, dst);
        }
    }
}

// ---- creation list and small lists ----------------------------------------------------------------

int32_t Room_AddInstanceEntry(CRoom* room, int32_t objectIndex, float x, float y) {
    RoomInstanceEntry e{};
    // Positions are cut toward zero: 10.9 becomes 10 and -10.9 becomes -10.
    e.x = static_cast<int32_t>(x);
    e.y = static_cast<int32_t>(y);
    e.objectIndex = objectIndex;
    e.id = ++g_RoomLastInstanceId;
    // No code: a position would name whatever code entry sits there.
    e.creationCode = e.preCreateCode = -1;
    e.xscale = e.yscale = 1;
    e.imageSpeed = 1;
    // White with full alpha. With scale 1 and angle 0 the instance later made from this entry
    // counts as having a plain transform.
    e.colour = 0xFFFFFFFF;
    room->hasCreationList = true;
    room->creationList.push_back(e);
    return e.id;
}

void Room_ClearInstanceCreationList(CRoom* room) {
    room->hasCreationList = false;
    room->creationList.clear();
}

void Room_AddSequenceElement(CRoom* room, int32_t id) { room->sequenceElements.push_back(id); }

namespace {
// Fills the gap with the last id, which avoids shifting but does not keep the order: removing 4
// from 4, 7, 9 leaves 9, 7. An unknown id changes nothing.
void RemoveByMovingLast(std::vector<int32_t>& list, int32_t id) {
    auto at = std::find(list.begin(), list.end(), id);
    if (at == list.end()) return;
    *at = list.back();
    list.pop_back();
}
}  // namespace

void Room_RemoveSequenceElement(CRoom* room, int32_t id) { RemoveByMovingLast(room->sequenceElements, id); }

void Room_AddEffectLayer(CRoom* room, int32_t id) {
    // Keeps each id in the list once, so that the single removal in Room_RemoveEffectLayer is
    // enough.
    if (std::find(room->effectLayers.begin(), room->effectLayers.end(), id) == room->effectLayers.end())
        room->effectLayers.push_back(id);
}

void Room_RemoveEffectLayer(CRoom* room, int32_t id) { RemoveByMovingLast(room->effectLayers, id); }
void Room_ClearEffectLayers(CRoom* room) { room->effectLayers.clear(); }

// ---- entering --------------------------------------------------------------------------------

namespace {
// The rollback session refuses new managed instances while it guards them
// (draw and destroy events, before its start event). The refused instance
// leaves its object's lists at once (no count, `with` or event pass finds
// it) and never enters the container, so the collector frees it. True when
// refused.
bool RefuseManagedCreation(Instance* inst) {
    if (!(inst->m_Instflags & INSTFLAG_MANAGED) || !g_VarRunner.rollbackGuard) return false;
    const char* reason = "No error";
    // A positive answer means refusal and may replace the reason text; zero, a negative answer or
    // no callback at all lets the creation go on.
    if (g_VarRunner.rollbackGuard(&reason) <= 0) return false;
    inst->UnlinkFromObject();
    VM_Error("Unable to create managed object during draw or destroy event and before the rollback start event. %s",
             reason ? reason : "");
    return true;
}
}  // namespace

// Returns null when a managed creation is refused, so callers must test the result. The created
// bit is left unset, and the depth is in place before Enter hands the instance to the layers.
Instance* Room_CreateInstanceDepth(CRoom* room, float depth, int32_t objectIndex, float x, float y) {
    Instance* inst = NewInstance(room, objectIndex, x, y);
    if (RefuseManagedCreation(inst)) return nullptr;
    inst->i_depth = depth;
    Enter(room, inst, nullptr);
    BuildFixture(inst, room);
    return inst;
}

Instance* Room_CreateInstanceLayer(CRoom* room, RoomLayer* layer, int32_t objectIndex, float x, float y) {
    // Tested before NewInstance, so a missing layer spends no id.
    if (!layer) return nullptr;
    Instance* inst = NewInstance(room, objectIndex, x, y);
    if (RefuseManagedCreation(inst)) return nullptr;
    inst->i_depth = static_cast<float>(layer->depth);
    Enter(room, inst, layer);
    BuildFixture(inst, room);
    return inst;
}

// Unlike the two functions above, sets the created bit at once, gives no depth and makes no check
// for refusal.
Instance* Room_CreateInstance(CRoom* room, int32_t objectIndex, float x, float y) {
    Instance* inst = NewInstance(room, objectIndex, x, y);
    inst->m_Instflags |= INSTFLAG_CREATED;
    Enter(room, inst, nullptr);
    BuildFixture(inst, room);
    return inst;
}

void Room_AddExistingInstance(CRoom* room, Instance* inst) { Enter(room, inst, nullptr); }

void Room_AddCarriedInstance(CRoom* room, Instance* inst) {
    ObjectContainer_Add(inst);
    // Carried instances go to the front, so walks over the room reach them before the room's own.
    // No layer is assigned here.
    Prepend(room->active, inst);
    InstanceMap_Insert(inst);
    if (room == g_RunRoom) CollisionTree_Insert(inst);
}

void Room_AppendRestored(CRoom* room, Instance* inst, bool deactivated) {
    ObjectContainer_Add(inst);
    if (deactivated) {
        inst->m_Instflags |= INSTFLAG_ACTIVATION_TRACKED;
        Append(room->deactivated, inst);
    } else {
        Append(room->active, inst);
    }
    // A restored room that is not running stays out of the map, and this function makes no
    // collision tree entry for either kind of room.
    if (room == g_RunRoom) InstanceMap_Insert(inst);
    // The saved depth stands (a layer moved whole keeps its instance's fraction).
    const float depth = inst->i_depth;
    Layers_AddInstance(&room->layers, inst);
    inst->i_depth = depth;
}

// ---- leaving ---------------------------------------------------------------------------------

void Room_RemoveInstance(CRoom* room, Instance* inst, bool release, bool takeOffLayer, bool verify) {
    // With release the instance leaves for good, container included. Without it the container
    // keeps the instance, and takeOffLayer alone decides about the layer.
    if (release || takeOffLayer) Layers_RemoveInstance(&room->layers, inst);
    InstanceMap_Remove(inst->m_ID);
    inst->UnlinkFromObject();
    if (release) ObjectContainer_Remove(inst);
    // The membership bit, not the deactivated bit, says which list holds the
    // instance: the two differ between an activation change and the next flush.
    RoomInstanceList& list = (inst->m_Instflags & INSTFLAG_ACTIVATION_TRACKED) ? room->deactivated : room->active;
    // Unlinking an instance that the list does not hold would overwrite the list's ends. The steps
    // above have been carried out by then either way.
    if (verify && !Holds(list, inst)) return;
    Unlink(list, inst);
}

void Room_DetachInstance(CRoom* room, Instance* inst, bool takeOffLayer) {
    CObject* object = inst->m_pObject;
    Room_RemoveInstance(room, inst, false, takeOffLayer, true);
    // The removal unlinks the instance from its object; putting the pointer back lets the detached
    // instance keep its object for the room it enters next.
    inst->m_pObject = object;
}

void Room_UnlinkDeactivated(CRoom* room, Instance* inst) {
    // Searches both lists instead of reading the membership bit. The layers, the map and the
    // object's lists are left as they are.
    if (Holds(room->active, inst)) Unlink(room->active, inst);
    else if (Holds(room->deactivated, inst)) Unlink(room->deactivated, inst);
    ObjectContainer_Remove(inst);
}

namespace {
void DeleteList(CRoom* room, RoomInstanceList& list, bool deferred) {
    // Takes the head again each time round. The loop ends because Unlink moves the head on, and an
    // event or link change in between cannot leave it on a stale next pointer.
    while (Instance* inst = list.head) {
        Layers_RemoveInstance(&room->layers, inst);
        InstanceMap_Remove(inst->m_ID);
        inst->UnlinkFromObject();
        ObjectContainer_Remove(inst);
        Unlink(list, inst);
        if (deferred) Room_ForgetDeferred(inst);
    }
}

// Removes every destroyed instance of a list while removals are pending.
void RemoveDestroyed(CRoom* room, RoomInstanceList& list) {
    // Stops as soon as the pending count runs out: with two destroyed instances near the head of a
    // list of a thousand, the rest is not visited.
    for (Instance* inst = list.head; inst && g_PendingRemovals > 0;) {
        Instance* next = NextOf(inst);
        if (inst->m_Instflags & INSTFLAG_DESTROYED) {
            ForgetDepthChange(inst);
            // Verification is off because the instance was just met in a list walk, and a search
            // for each removal would make the pass quadratic.
            Room_RemoveInstance(room, inst, true, true, false);
            --g_PendingRemovals;
        }
        inst = next;
    }
}
}  // namespace

void Room_DeleteActiveInstances(CRoom* room) { DeleteList(room, room->active, true); }
void Room_DeleteDeactivatedInstances(CRoom* room) { DeleteList(room, room->deactivated, false); }

void Room_DeleteRollbackInstances(CRoom* room) {
    for (Instance* inst = room->active.head; inst;) {
        Instance* next = NextOf(inst);
        if (inst->m_Instflags & INSTFLAG_MANAGED) {
            // Managed instances go even if persistent, and the bit is dropped before the removal.
            inst->m_Instflags &= ~INSTFLAG_PERSISTENT;
            Room_RemoveInstance(room, inst, true, true, true);
        }
        inst = next;
    }
}

void Room_ProcessDestroyed(CRoom* room, bool useRollbackFrame) {
    // Due means strictly below the threshold. At current frame 100 the rollback form takes frames
    // up to 100; with confirmed frame 100 the other form takes frames up to 99.
    const int64_t threshold = useRollbackFrame ? g_RollbackCurrentFrame + 1 : g_RollbackConfirmedFrame;
    if (g_TimedDestructions > 0) {
        for (Instance* inst = room->active.head; inst;) {
            Instance* next = NextOf(inst);
            auto due = s_destructionFrames.find(inst);
            if ((inst->m_Instflags & INSTFLAG_AWAITING_DESTROY) && due != s_destructionFrames.end() &&
                due->second < threshold) {
                // Map entry and bits go before any event runs. An event may schedule other
                // destructions, which can invalidate the iterator, and may schedule this instance
                // anew, which then counts as a fresh request.
                s_destructionFrames.erase(due);
                const bool full = inst->m_Instflags & kTimedDestroyFull;
                inst->m_Instflags &= ~(INSTFLAG_AWAITING_DESTROY | kTimedDestroyFull);
                if (full) {
                    Instance_Destroy(inst);
                } else {
                    Event_Perform(inst, inst, EV_CLEANUP, 0);
                    inst->m_Instflags |= INSTFLAG_DESTROYED;
                    // Marked and counted together, so that the removal walks below find the
                    // instance in this same call.
                    ++g_PendingRemovals;
                }
                --g_TimedDestructions;
            }
            inst = next;
        }
    }
    // Many removals at once: rebuild the tree once instead of removing entries one by one.
    const bool rebuild = g_PendingRemovals > kRebuildAfterRemovals;
    // Freed before the removals and rebuilt after them, so the rebuild sees just the instances
    // that remain.
    if (rebuild) CollisionTree_Free();
    if (g_PendingRemovals > 0) {
        RemoveDestroyed(room, room->active);
        RemoveDestroyed(room, room->deactivated);
    }
    // The walks may find fewer instances than were counted; the remainder is dropped so that it
    // does not carry into the next call.
    g_PendingRemovals = 0;
    if (rebuild) CollisionTree_Rebuild(false);
}

void Room_CleanUpPersistent(CRoom* room) {
    for (Instance* inst = room->active.head; inst;) {
        Instance* next = NextOf(inst);
        // Runs the event alone: the instance stays in the room and is not marked destroyed.
        if (inst->m_Instflags & INSTFLAG_PERSISTENT) Event_Perform(inst, inst, EV_CLEANUP, 0);
        inst = next;
    }
}

void Room_ReactivateInstances(CRoom* room) {
    // Their layer elements follow: the walks over a layer stop at the first
    // deactivated instance, so those must close the list.
    std::vector<Instance*> moved;
    for (Instance* inst = room->deactivated.head; inst;) {
        // Read before the move, because Append overwrites the link and the walk would otherwise
        // end at once or run on in the other list.
        Instance* next = NextOf(inst);
        if (!(inst->m_Instflags & INSTFLAG_DEACTIVATED)) {
            Unlink(room->deactivated, inst);
            Append(room->active, inst);
            inst->m_Instflags &= ~INSTFLAG_ACTIVATION_TRACKED;
            inst->EnterObjectLists();
            moved.push_back(inst);
        }
        inst = next;
    }
    // Instances just moved to the active list have the deactivated bit clear, so this second pass
    // leaves them there.
    for (Instance* inst = room->active.head; inst;) {
        Instance* next = NextOf(inst);
        if (inst->m_Instflags & INSTFLAG_DEACTIVATED) {
            Unlink(room->active, inst);
            Append(room->deactivated, inst);
            inst->LeaveObjectLists();
            inst->m_Instflags |= INSTFLAG_ACTIVATION_TRACKED;
            moved.push_back(inst);
        }
        inst = next;
    }
    // The order of the vector matters: reactivated instances were added first and deactivated ones
    // after them.
    Layers_RelinkInstanceElements(&room->layers, moved);
}

void Room_Unload(CRoom* room) {
    CRoom* previous = g_RunRoom;
    g_RunRoom = room;
    for (Instance* inst = room->active.head; inst;) {
        Instance* next = NextOf(inst);
        if (!(inst->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_PERSISTENT))) {
            // Set before the event, so that code run by it can already see the instance as going
            // away.
            inst->m_Instflags |= INSTFLAG_DESTROY_STARTED;
            Event_Perform(inst, inst, EV_CLEANUP, 0);
        }
        inst = next;
    }
    for (Instance* inst = room->deactivated.head; inst;) {
        Instance* next = NextOf(inst);
        if (!(inst->m_Instflags & (INSTFLAG_DESTROYED | INSTFLAG_PERSISTENT))) {
            inst->m_Instflags |= INSTFLAG_DESTROY_STARTED;
            Event_Perform(inst, inst, EV_CLEANUP, 0);
        }
        inst = next;
    }
    // Must come before Clear, which would otherwise delete the persistent instances along with the
    // rest and take them out of the object container.
    for (Instance* inst : g_PersistentInstances) Room_DetachInstance(room, inst, true);
    s_unloadingOver = previous;
    s_unloading = true;
    room->Clear();
    s_unloading = false;
    room->creationCode.reset();
    room->name.clear();
    room->effectLayers.clear();
    // Restored last, after the events and Clear have run with the unloaded room as the current
    // one.
    g_RunRoom = previous;
}

void Room_ScrollBackgrounds(CRoom* room) {
    // Adds one step of speed per call to all slots, visible or not; positions are not wrapped
    // here.
    for (RoomBackgroundSlot& b : room->fields.backgrounds) {
        b.x += b.hspeed;
        b.y += b.vspeed;
    }
}
