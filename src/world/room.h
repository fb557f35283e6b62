// Rooms: the room record (a definition read from the ROOM chunk, or a
// run-time room copied from one), its entry in the file, the copy that
// starts a room with its instances, and the room's two instance lists
// (active and deactivated) with everything that adds or removes instances:
// creation, removal, the destruction pass, the list move after activation
// changes and the emptying of a room.
//
// The lists do not own their instances: the object container keeps every
// room instance alive and the collector frees it once it has left the
// container. An instance's list links are its two list pointers (next,
// previous). An instance made from a creation record keeps the record's
// creation and pre-create code positions in m_Reserved[0] and [1] (-1: none).
// Instances enter and leave the collision tree here. A room's physics world
// and its instances' bodies are made, copied and destroyed through
// RoomPhysicsServices (the physics subsystem fills it; without it no room
// has a world).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runner/game_data_reader.h"
#include "vm/builtin_variables_services.h"
#include "world/room_camera_services.h"
#include "world/room_layers.h"

class CPhysicsWorld;
class Instance;
struct CodeEntry;

// The physics world of rooms and their instances' bodies.
struct RoomPhysicsServices {
    // A world for a room record that enables physics, with the room's scale
    // (metres per pixel) and gravity.
    CPhysicsWorld* (*createWorld)(float scale, float gravityX, float gravityY);
    // A room's copy of another room's world.
    CPhysicsWorld* (*copyWorld)(const CPhysicsWorld* source);
    void (*destroyWorld)(CPhysicsWorld* world);
    // An instance made in a room (before the room is current, for a room
    // being started): its body from its object's settings in that room's
    // world.
    void (*buildFixture)(Instance* inst, CRoom* room);
    // An instance entering a room at its start (carried in, or a kept
    // room's own): its body replaced by one in that room's world.
    void (*createBody)(Instance* inst, CRoom* room);
};
void Room_SetPhysicsServices(const RoomPhysicsServices& services);
const RoomPhysicsServices& Room_GetPhysicsServices();

// One record of a room's creation list, as laid out in the file (48 bytes).
// The two code words hold code-table positions once loaded; -1 is no code.
struct RoomInstanceEntry {
    int32_t x, y;
    int32_t objectIndex;  // negative: creates nothing
    int32_t id;
    int32_t creationCode;
    float xscale, yscale;
    float imageSpeed;
    int32_t imageIndex;
    uint32_t colour;  // 0xAABBGGRR
    float angle;
    int32_t preCreateCode;
};
static_assert(sizeof(RoomInstanceEntry) == 48);

// One tile record of the file (48 bytes).
struct RoomTileEntry {
    int32_t x, y, backgroundIndex, left, top, width, height, depth, id;
    float xscale, yscale;
    uint32_t colour;
};
static_assert(sizeof(RoomTileEntry) == 48);

struct RoomTile {
    float x, y;
    int32_t backgroundIndex, left, top, width, height;
    float depth;
    int32_t id;
    float xscale, yscale;
    int32_t blend;
    float alpha;
    bool visible;
};

struct RoomInstanceList {
    Instance* head = nullptr;
    Instance* tail = nullptr;
    int32_t count = 0;
};

// An instance's links in its room list.
Instance* Room_NextInList(const Instance* inst);

class CRoom {
public:
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Back to the defaults; removes and releases every instance, the tiles and layers.
    void Clear();

    // The fields scripts read by name (size, caption, colour, backgrounds, views).
    RoomScriptFields fields{};
    int32_t speed = 30;
    bool clearViewportBackground = false;
    bool clearDisplayBuffer = true;
    bool hasCreationCodeText = false;
    std::shared_ptr<CodeEntry> creationCode;  // shared with the room's copies
    CPhysicsWorld* physicsWorld = nullptr;  // owned (RoomPhysicsServices); null: no physics
    int32_t gravityX = 0, gravityY = 0;
    float pixelsToMetres = 0;
    RoomInstanceList active, deactivated;
    std::vector<int32_t> createdIds;
    bool hasCreationList = false;  // false: no list (an empty list in the file leaves none)
    std::vector<RoomInstanceEntry> creationList;
    bool hasTileList = false;
    std::vector<RoomTileEntry> tileEntries;
    std::vector<RoomTile> tiles;
    std::string name;
    bool madeAtRunTime = false;
    RoomLayers layers;
    std::vector<int32_t> sequenceElements;  // built sequence elements' ids, in order of addition
    // The sequences the ROOM entry lists (layout 0x30000 and above); the
    // sequence subsystem makes their layer once the sequences are loaded.
    std::vector<int32_t> ownSequences;
    std::vector<int32_t> effectLayers;
};

// Where a ROOM entry is read: the file, the byte range of the ROOM chunk's
// body in it, and the load's work budget (every list entry of a well-formed
// file has a word of its own, so more entries than the file has words are
// refused: entries may share their lists).
struct RoomParseContext {
    DataReader* file;
    uint64_t chunkBegin, chunkEnd;
    uint64_t budget;
};

// Reads one ROOM entry at a file offset into a cleared room. Every offset,
// count and record is checked against the file; false refuses the load.
// Creation and pre-create code ids of the instance records are replaced in
// the file by their code-table positions, and an empty instance list's
// offset word by 0, where those words lie inside the ROOM chunk: the file's
// other chunks (its checked bytecode among them) are never written.
bool Room_ParseChunkEntry(CRoom* room, RoomParseContext& context, uint32_t entry);

// Copies a room into another; see the rules of each flag in room.cpp.
void Room_LoadFromData(CRoom* dst, const CRoom* src, bool resetFirst, bool createInstances);

// Appends a creation record for the object at (x, y) with the next instance
// id and no code; gives the id.
int32_t Room_AddInstanceEntry(CRoom* room, int32_t objectIndex, float x, float y);
void Room_ClearInstanceCreationList(CRoom* room);

void Room_AddSequenceElement(CRoom* room, int32_t id);
void Room_RemoveSequenceElement(CRoom* room, int32_t id);
void Room_AddEffectLayer(CRoom* room, int32_t id);
void Room_RemoveEffectLayer(CRoom* room, int32_t id);
void Room_ClearEffectLayers(CRoom* room);

// ---- instance lists ---------------------------------------------------------------------------

// Null (nothing left live, the runtime error raised) for a managed object
// that the rollback session refuses now.
Instance* Room_CreateInstanceDepth(CRoom* room, float depth, int32_t objectIndex, float x, float y);
// Null (nothing made) for a null layer, and as above.
Instance* Room_CreateInstanceLayer(CRoom* room, RoomLayer* layer, int32_t objectIndex, float x, float y);
Instance* Room_CreateInstance(CRoom* room, int32_t objectIndex, float x, float y);
void Room_AddExistingInstance(CRoom* room, Instance* inst);
// A persistent instance carried from the previous room: at the head of the
// active list and in the id map; its layer is the caller's.
void Room_AddCarriedInstance(CRoom* room, Instance* inst);
// An instance read from a saved game: kept alive, appended to the active or
// (marked as such) the deactivated list and put on its layer; in the current
// room it also enters the id map.
void Room_AppendRestored(CRoom* room, Instance* inst, bool deactivated);

void Room_RemoveInstance(CRoom* room, Instance* inst, bool release, bool takeOffLayer, bool verify);
void Room_DetachInstance(CRoom* room, Instance* inst, bool takeOffLayer);
void Room_UnlinkDeactivated(CRoom* room, Instance* inst);
void Room_DeleteActiveInstances(CRoom* room);
void Room_DeleteDeactivatedInstances(CRoom* room);
void Room_DeleteRollbackInstances(CRoom* room);
// The destruction pass.
void Room_ProcessDestroyed(CRoom* room, bool useRollbackFrame);
void Room_CleanUpPersistent(CRoom* room);
void Room_ReactivateInstances(CRoom* room);
// Empties a room that is being discarded.
void Room_Unload(CRoom* room);
void Room_ScrollBackgrounds(CRoom* room);

// ---- room-world state ----------------------------------------------------------------------------

extern CRoom* g_RunRoom;  // the current room; null between games
extern int32_t g_RoomLastInstanceId;
extern int32_t g_RoomLastTileId;
extern int32_t g_PendingRemovals;
extern int32_t g_TimedDestructions;
// The rollback session's frames that the destruction pass compares against
// (0 until a session runs; the runner keeps them, runner/frame_loop.h).
extern int64_t g_RollbackConfirmedFrame;
extern int64_t g_RollbackCurrentFrame;
// Instances carried into the next room as persistent ones (filled by room switching).
extern std::vector<Instance*> g_PersistentInstances;
// The deferred-work lists: depth or layer changed, object changed, activation changed.
extern std::vector<Instance*> g_DepthChangedInstances;
// The depth given for an object that is no instance (the value layer asks
// through InstanceServices::defaultDepth).
extern float g_DefaultDepth;
// A script changed the instance's depth: its layer follows at the next flush.
void Room_RecordDepthChange(Instance* inst);
extern std::vector<Instance*> g_ObjectChangedInstances;
extern std::vector<Instance*> g_ActivationChangedInstances;
// A timed destruction (rollback): due once the frame is below the pass's
// threshold; a full one runs the Destroy event before Clean Up.
void Room_ScheduleDestruction(Instance* inst, int64_t frame, bool full);
// The frame a scheduled destruction is due at, or INT64_MAX when none is.
int64_t Room_DestructionFrame(const Instance* inst);
// Forgets a scheduled destruction (the instance came back, as a rollback
// restores it); nothing when none is scheduled.
void Room_CancelDestruction(Instance* inst);
// Takes the instance out of the three deferred-work lists (and forgets its
// timed destruction).
void Room_ForgetDeferred(Instance* inst);
