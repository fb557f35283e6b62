/*
 * Queues saved games and replaces the running world with them. The queue functions only note a
 * buffer index, and Run_ApplyQueuedLoad later hands that buffer to Run_LoadStateNow. There Stage
 * parses the bytes into a Staged object, keeping plain values for most blocks but only the
 * positions of the instance, camera and input blocks. Apply then rebuilds the world from those
 * values and goes back to the positions on the same view, so the bytes must stay unchanged between
 * the two steps. The read functions take their fields in the exact order in which game_save.cpp
 * writes them.
 */
#include "world/game_load.h"

#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/debug_events.h"
#include "core/memory_manager.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/file_access.h"
#include "data/global_save.h"
#include "data/value_serialise.h"
#include "runner/run_globals.h"
#include "runner/runner_plugins.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"
#include "vm/builtin_variables_services.h"
#include "world/collision_tree.h"
#include "world/game_save.h"
#include "world/object_table.h"
#include "world/room.h"
#include "world/room_camera_services.h"
#include "world/room_layers_save.h"
#include "world/room_table.h"
#include "world/room_switch.h"
#include "world/save_stream.h"
#include "world/update_phase.h"

namespace {

// ---- staging ---------------------------------------------------------------------------------

struct StagedRun {
    // A roomIndex of -1 means the game was saved with no current room.
    int32_t gameId = 0, roomIndex = -1, pending = -1, transition = 0, score = 0;
    bool showScore = false, showScoreSet = false;
    std::string captionScore;
    int32_t lives = 0;
    bool showLives = false;
    std::string captionLives;
    double health = 0;
    bool showHealth = false;
    std::string captionHealth;
    int32_t cursorSprite = -1, drawFrameCounter = 0;
    bool drawEnabled = true;
};

// Where a checked record starts, not its contents: RestoreInstances reads the record again from
// this offset once the old world is gone.
struct StagedInstance {
    int32_t offset;
    int32_t objectIndex;
};

// Holds what the save says about one room. MakeRoom adds what comes from the game's own room
// definition.
struct StagedRoom {
    std::string caption;
    int32_t width = 0, height = 0, speed = 0;
    bool persistent = false;
    uint32_t colour = 0;
    bool showColour = false;
    RoomBackgroundSlot backgrounds[kRoomSlotCount]{};
    bool viewsEnabled = false;
    RoomViewSlot views[kRoomSlotCount]{};
    std::vector<RoomTile> tiles;
    std::vector<RoomLayer> layers;
    std::vector<StagedInstance> active, deactivated;
};

// The three positions let Apply return to blocks that Stage only checked or stepped over.
struct Staged {
    StagedRun run;
    StagedGlobals globals;
    int32_t camerasAt = 0, inputAt = 0, end = 0;
    int32_t lastInstanceId = 0, lastTileId = 0;
    std::vector<std::unique_ptr<StagedRoom>> rooms;  // null: no room at that index
};

// The smallest records, to bound counts by the bytes left.
constexpr int32_t kTileBytes = 56;
constexpr int32_t kLayerBytes = 65;
// Only a lower bound for Count. How long a record really is shows when InstanceRecord_Check has
// gone through it.
constexpr int32_t kInstanceBytes = 4;

// Follows the format number and must keep the order of Run_SaveStateTo. The fields carry no tags,
// so one read out of place would shift everything after it.
void ReadRun(SaveReader& in, StagedRun& r) {
    r.gameId = in.S32();
    r.roomIndex = in.S32();
    r.pending = in.S32();
    r.transition = in.S32();
    r.score = in.S32();
    r.showScore = in.Bool();
    r.showScoreSet = in.Bool();
    r.captionScore = in.Text();
    r.lives = in.S32();
    r.showLives = in.Bool();
    r.captionLives = in.Text();
    r.health = in.F64();
    r.showHealth = in.Bool();
    r.captionHealth = in.Text();
    r.cursorSprite = in.S32();
    r.drawFrameCounter = in.S32();
    r.drawEnabled = in.Bool();
}

// The counterpart of WriteBackground: a field added there must be added here at the same place.
void ReadBackground(SaveReader& in, RoomBackgroundSlot& b) {
    b.visible = in.Bool();
    b.foreground = in.Bool();
    b.index = in.S32();
    b.x = in.F32();
    b.y = in.F32();
    b.htiled = in.Bool();
    b.vtiled = in.Bool();
    b.hspeed = in.F32();
    b.vspeed = in.F32();
    b.xscale = in.F32();
    b.yscale = in.F32();
    b.blend = in.S32();
    b.alpha = in.F32();
}

void ReadView(SaveReader& in, RoomViewSlot& v) {
    v.visible = in.Bool();
    // These four are floats in the slot but whole numbers in the save, so a view saved at 10.75
    // comes back at 10.
    for (float* f : {&v.xview, &v.yview, &v.wview, &v.hview}) *f = float(in.S32());
    for (int32_t* n : {&v.xport, &v.yport, &v.wport, &v.hport}) *n = in.S32();
    v.angle = in.F32();
    for (int32_t* n : {&v.hborder, &v.vborder, &v.hspeed, &v.vspeed, &v.object, &v.surfaceId, &v.cameraId})
        *n = in.S32();
}

// Matches WriteTile field for field. A change in the record's size also affects kTileBytes, which
// bounds the tile count.
void ReadTile(SaveReader& in, RoomTile& t) {
    t.x = in.F32();
    t.y = in.F32();
    for (int32_t* n : {&t.backgroundIndex, &t.left, &t.top, &t.width, &t.height}) *n = in.S32();
    t.depth = in.F32();
    t.id = in.S32();
    t.xscale = in.F32();
    t.yscale = in.F32();
    t.blend = in.S32();
    t.alpha = in.F32();
    t.visible = in.Bool();
}

// Checks the records one after another and notes where each begins. It relies on the check leaving
// the buffer at the start of the next record.
bool ReadInstances(SaveReader& in, std::vector<StagedInstance>* out, const char* what) {
    const int32_t n = in.Count(kInstanceBytes, what);
    for (int32_t i = 0; i < n && in.Ok(); ++i) {
        StagedInstance s{in.Position(), -1};
        // The object index is tested only after the record passed, because the check is what fills
        // it in.
        if (!InstanceRecord_Check(in.Buffer(), &s.objectIndex)) in.Fail("an instance record is damaged");
        else if (!Object_Exists(s.objectIndex)) in.Fail("an instance names an object that does not exist");
        // A failed record is added too, but the loop then ends and the staging is never applied.
        out->push_back(s);
    }
    return in.Ok();
}

bool ReadRoom(SaveReader& in, StagedRoom& r) {
    r.caption = in.Text();
    r.width = in.S32();
    r.height = in.S32();
    r.speed = in.S32();
    r.persistent = in.Bool();
    r.colour = in.U32();
    r.showColour = in.Bool();
    // Read and dropped to keep the position in step. The room's creation code comes from its
    // definition in MakeRoom.
    in.Text();  // creation code text
    for (RoomBackgroundSlot& b : r.backgrounds) ReadBackground(in, b);
    r.viewsEnabled = in.Bool();
    for (RoomViewSlot& v : r.views) ReadView(in, v);
    const int32_t tiles = in.Count(kTileBytes, "tile");
    for (int32_t i = 0; i < tiles && in.Ok(); ++i) {
        r.tiles.emplace_back();
        ReadTile(in, r.tiles.back());
    }
    const int32_t layers = in.Count(kLayerBytes, "layer");
    for (int32_t i = 0; i < layers && in.Ok(); ++i) {
        // The element is made first and filled in place, so a read that fails halfway leaves a
        // partial layer in staging only.
        r.layers.emplace_back();
        Layers_ReadSaved(in, &r.layers.back());
    }
    // The active list comes first in the save. If it fails, the second list is not read, as its
    // start would be unknown.
    return ReadInstances(in, &r.active, "instance") && ReadInstances(in, &r.deactivated, "deactivated instance");
}

// The pending value is either one of the special codes or the index of a room to go to, so a room
// index must exist in this game.
bool ValidPending(int32_t code) {
    return code == kPendingNone || code == kPendingEnd || code == kPendingRestart || code == kPendingLoad ||
           code == kPendingAbort || Room_Exists(code);
}

// Every block of the save into staging; nothing in the world changes.
void Stage(SaveReader& in, Staged& s) {
    const GameSaveServices& services = GameSave_Services();
    const int32_t format = in.S32();
    // Asked only when the number could be read, so that a buffer that is too short isn't reported
    // as a wrong format.
    if (in.Ok() && format != kSaveFormat) in.Fail("the buffer is not a saved game");
    ReadRun(in, s.run);
    if (!in.Ok()) return;
    const char* why = nullptr;
    // Reads through the same buffer as the reader, so the position moves on for both. The values
    // stay in staging until Variable_ApplyGlobals.
    if (!Variable_ReadGlobals(in.Buffer(), &s.globals, &why)) {
        in.Fail(why ? why : "a global value is damaged");
        return;
    }
    s.camerasAt = in.Position();
    // Without a check function only the empty form, a single zero, can be accepted: the length of
    // any other camera block is unknown here, so the rooms after it couldn't be found.
    if (services.checkCameras) {
        if (!services.checkCameras(in.Buffer())) in.Fail("the camera block is damaged");
    } else if (in.S32() != 0) {
        in.Fail("the save holds cameras that cannot be read");
    }
    const int32_t roomCount = in.Count(4, "room");
    // Both ids stand between the room count and the first room, as they do in Run_SaveStateTo.
    s.lastInstanceId = in.S32();
    s.lastTileId = in.S32();
    for (int32_t r = 0; r < roomCount && in.Ok(); ++r) {
        // Absent entries stay small: a count of them costs the reader nothing.
        s.rooms.emplace_back();
        // An absent room is only its flag, and its entry stays null, so positions in the vector
        // remain room indices.
        if (!in.Bool() || !in.Ok()) continue;
        s.rooms.back() = std::make_unique<StagedRoom>();
        // Existence comes first because the next test reads through the pointer Room_Get returns.
        if (!Room_Exists(r)) in.Fail("the save holds a room the game does not have");
        // Saves are never made of rooms with a physics world.
        else if (Room_Get(r)->physicsWorld) in.Fail("the save holds a room that uses physics");
        else ReadRoom(in, *s.rooms.back());
    }
    if (!in.Ok()) return;
    const int32_t current = s.run.roomIndex;
    // -1 is allowed and means no current room. The range is tested before the vector is indexed,
    // and an absent room can't be the current one.
    if (current != -1 && (current < 0 || current >= roomCount || !s.rooms[size_t(current)]))
        in.Fail("the current room is not in the save");
    else if (!ValidPending(s.run.pending))
        in.Fail("the pending room change is not valid");
    if (!in.Ok()) return;
    s.inputAt = in.Position();
    if (services.checkInput) {
        if (!services.checkInput(in.Buffer())) in.Fail("the input block is damaged");
    } else {
        // Unlike cameras, input records can be stepped over without a check function, because
        // their size is fixed.
        if (in.S32() != kSaveFormat) in.Fail("the input block is damaged");
        const int32_t records = in.Count(44, "virtual key");
        // Three records skip 132 bytes. The product is taken in 64 bits so that a large count
        // can't overflow it.
        in.Skip(int64_t(records) * 44);
    }
    s.end = in.Position();
}

// ---- applying --------------------------------------------------------------------------------

void SetCaption(SharedString** caption, const std::string& text) {
    // The old text's reference is given up before the pointer is overwritten; after that nothing
    // here could release it.
    if (*caption) SharedString_Release(*caption);
    RValue v;
    RValue_CreateString(&v, text.c_str());
    *caption = v.str;
}

// The saved room index is not used here: Apply passes it to Room_ReplaceRunRooms once the new
// rooms exist.
void ApplyRun(const StagedRun& r) {
    g_GameInfo.gameId = r.gameId;
    g_PendingRoom = r.pending;
    g_GameScore.transitionKind = r.transition;
    g_GameScore.score = r.score;
    g_GameScore.showScore = r.showScore;
    g_GameScore.showScoreSet = r.showScoreSet;
    SetCaption(&g_GameScore.captionScore, r.captionScore);
    g_GameScore.lives = r.lives;
    g_GameScore.showLives = r.showLives;
    SetCaption(&g_GameScore.captionLives, r.captionLives);
    g_GameScore.health = r.health;
    g_GameScore.showHealth = r.showHealth;
    SetCaption(&g_GameScore.captionHealth, r.captionHealth);
    g_GameScore.cursorSprite = r.cursorSprite;
    g_DrawFrameCounter = r.drawFrameCounter;
    g_DrawEnabled = r.drawEnabled;
}

// Every instance of the running game goes, without events.
void DropInstances() {
    // Uses the old current room, so this must run before the room table is replaced.
    if (g_RunRoom) {
        Room_DeleteActiveInstances(g_RunRoom);
        Room_DeleteDeactivatedInstances(g_RunRoom);
    }
    Object_ResetAll();
    // Instances can still be in the map after the current room's lists are emptied. They are
    // collected first, because removing entries during the walk would change the map being walked.
    std::vector<Instance*> left;
    InstanceMap_ForEach([](Instance* inst, void* list) { static_cast<std::vector<Instance*>*>(list)->push_back(inst); },
                        &left);
    for (Instance* inst : left) {
        InstanceMap_Remove(inst->m_ID);
        inst->UnlinkFromObject();
        ObjectContainer_Remove(inst);
    }
    // The tree must not keep entries for the dropped instances. Apply fills it again after the new
    // ones are in place.
    CollisionTree_Reset();
}

// Joins two sources: what a save doesn't carry, such as gravity and creation code, comes from the
// game's definition, and the state that changes in play comes from staging. Room_Get is read
// without a test because Stage refused rooms that don't exist. Layers and instances are added
// later by Apply.
std::unique_ptr<CRoom> MakeRoom(int32_t index, const StagedRoom& s) {
    auto room = std::make_unique<CRoom>();
    const CRoom* definition = Room_Get(index);
    room->name = definition->name;
    room->creationCode = definition->creationCode;
    room->hasCreationCodeText = definition->hasCreationCodeText;
    room->gravityX = definition->gravityX;
    room->gravityY = definition->gravityY;
    room->pixelsToMetres = definition->pixelsToMetres;
    room->clearViewportBackground = definition->clearViewportBackground;
    room->clearDisplayBuffer = definition->clearDisplayBuffer;
    room->hasCreationList = definition->hasCreationList;
    room->creationList = definition->creationList;
    RoomScriptFields& f = room->fields;
    f.index = index;
    // The room gets its own copy, since the staged text goes away when the load ends.
    f.caption = MemoryManager::StrDup(s.caption.c_str());
    f.width = s.width;
    f.height = s.height;
    room->speed = s.speed;
    f.persistent = s.persistent;
    // Undoes the cast to unsigned made by WriteRoom, so the bits are unchanged.
    f.colour = int32_t(s.colour);
    f.showColour = s.showColour;
    std::copy(std::begin(s.backgrounds), std::end(s.backgrounds), f.backgrounds);
    f.viewsEnabled = s.viewsEnabled;
    std::copy(std::begin(s.views), std::end(s.views), f.views);
    room->tiles = s.tiles;
    return room;
}

// Needs g_RunRoom to be the new current room already, and the view to hold the same bytes that
// Stage checked.
void RestoreInstances(IBuffer* view, CRoom* room, const std::vector<StagedInstance>& list, bool deactivated) {
    for (const StagedInstance& s : list) {
        // Set for every record, so each instance starts at its checked offset wherever the
        // previous read ended.
        view->m_Position = s.offset;
        // Only the object index is real here; the zeros are placeholders until Deserialise reads
        // the record.
        auto* inst = new Instance(0, s.objectIndex, false, 0, 0);
        // The second argument is true only for active instances of the current room, not for those
        // of kept rooms or deactivated ones.
        inst->Deserialise(view, room == g_RunRoom && !deactivated);
        Room_AppendRestored(room, inst, deactivated);
    }
}

// Runs only after Stage has accepted everything, as there is no way back from here. The order
// matters: old instances go before the rooms change, rooms come before their instances, and the
// collision tree follows both.
void Apply(IBuffer* view, Staged& s) {
    const GameSaveServices& services = GameSave_Services();
    ApplyRun(s.run);
    Variable_ApplyGlobals(&s.globals);
    if (services.readCameras) {
        view->m_Position = s.camerasAt;
        services.readCameras(view);
    }
    DropInstances();

    std::vector<std::unique_ptr<CRoom>> rooms(s.rooms.size());
    // Plain pointers to the new rooms, since ownership lies in the other vector, which is handed
    // to Room_ReplaceRunRooms. Indices match in both.
    std::vector<CRoom*> made(s.rooms.size(), nullptr);
    // With room 0 persistent, room 1 not, and room 2 current, rooms 0 and 2 are made and entry 1
    // stays null.
    for (size_t r = 0; r < s.rooms.size(); ++r) {
        // Only persistent rooms and the current one are kept.
        if (!s.rooms[r] || (!s.rooms[r]->persistent && int32_t(r) != s.run.roomIndex)) continue;
        rooms[r] = MakeRoom(int32_t(r), *s.rooms[r]);
        made[r] = rooms[r].get();
        // Layers are moved out of staging, but the staged room itself is still needed below for
        // its instance lists.
        for (RoomLayer& layer : s.rooms[r]->layers) Layers_AddRestored(&made[r]->layers, std::move(layer));
    }
    // Must come before the instances are restored, because RestoreInstances compares each room
    // with g_RunRoom.
    Room_ReplaceRunRooms(rooms, s.run.roomIndex);
    for (size_t r = 0; r < made.size(); ++r) {
        CRoom* room = made[r];
        if (!room) continue;
        RestoreInstances(view, room, s.rooms[r]->active, false);
        RestoreInstances(view, room, s.rooms[r]->deactivated, true);
    }
    // Set after all instances are built, so the saved counters stand whatever building them did.
    g_RoomLastInstanceId = s.lastInstanceId;
    g_RoomLastTileId = s.lastTileId;
    if (g_RunRoom) {
        // Waits until every instance exists. The save keeps the in-tree flag clear, so membership
        // has to be built anew.
        CollisionTree_Rebuild(true);
        Camera_BeginRoom();
    }
    if (auto size = Runner_GetServices().sizeApplicationSurface) size();
    if (services.readInput) {
        view->m_Position = s.inputAt;
        services.readInput(view);
    }
    // The services may leave the position elsewhere. The end found by Stage is what the caller's
    // buffer receives.
    view->m_Position = s.end;
}

// ---- the queue -------------------------------------------------------------------------------

// The queued load by buffer index, so that a script freeing its buffer
// before the next frame leaves nothing dangling; owned: read from a file.
int32_t s_queued = -1;
// True only for a buffer made by Run_QueueLoadFile. A script's own buffer is never freed here.
bool s_queuedOwned = false;

// Says nothing when there is no debug console. The text is passed as an argument, so a percent
// sign in a file name isn't taken as a format.
void Warn(const char* format, const char* text) {
    if (g_DebugConsole) g_DebugConsole->Output(format, text);
}

}  // namespace

bool Run_LoadStateNow(IBuffer* buffer) {
    // A fixed view of the bytes: reads end at the buffer's end whatever its kind.
    IBuffer view;
    view.InitFromMemory(buffer->m_pData, buffer->m_Size, BUFFER_FIXED, 1, false);
    SaveReader in(&view);
    Staged staged;
    // Covers staging only: an exception from a damaged value becomes an ordinary refusal while the
    // world is still whole.
    try {
        Stage(in, staged);
    } catch (const QBWFLException&) {
        in.Fail("a saved value is damaged");
    }
    if (!in.Ok()) {
        // After a refusal the caller's position shows how far the reading got.
        buffer->m_Position = view.m_Position;
        Warn("WARNING: Game load failed, %s\n", in.Why().c_str());
        return false;
    }
    Apply(&view, staged);
    buffer->m_Position = view.m_Position;
    return true;
}

void Run_QueueLoadFile(const char* name) {
    if (!name) {
        Warn("%s", "WARNING: Game load failed, null filename passed\n");
        return;
    }
    int32_t size = 0;
    uint8_t* bytes = nullptr;
    // The bundle is asked only when the save area has no such file. A file that exists but can't
    // be read gives null and the same "not found" warning.
    if (LoadSave_SaveFileExists(name)) bytes = LoadSave_ReadSaveFile(name, &size);
    else if (LoadSave_BundleFileExists(name)) bytes = LoadSave_ReadBundleFile(name, &size);
    if (!bytes) {
        Warn("WARNING: Game load failed, %s not found\n", name);
        return;
    }
    // Tested after the read, so a missing file is reported as missing even while a load is queued.
    // The bytes belong to no buffer yet and are freed here.
    if (s_queued >= 0) {
        MemoryManager::Free(bytes);
        Warn("%s", "WARNING: Load game being ignored due to load game already queued\n");
        return;
    }
    const int32_t index = Buffer_CreateFromMemory(bytes, size, true, BUFFER_GROW, 1);
    if (!Buffer_Get(index)) {
        if (g_DebugConsole) g_DebugConsole->Output("WARNING: No buffer available for %d\n", index);
        return;
    }
    s_queued = index;
    s_queuedOwned = true;
    Debug_AddEventMessage(kDebugEventGameFlow, "Load game");
}

bool Run_QueueLoadBuffer(int32_t bufferIndex) {
    if (s_queued >= 0) {
        Warn("%s", "WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (!Buffer_Get(bufferIndex)) {
        if (g_DebugConsole) g_DebugConsole->Output("WARNING: No buffer available for %d\n", bufferIndex);
        return false;
    }
    // Only the index is kept, so whatever the script writes to the buffer before the load is
    // applied gets loaded.
    s_queued = bufferIndex;
    s_queuedOwned = false;
    Debug_AddEventMessage(kDebugEventGameFlow, "Load game");
    return true;
}

void Run_ApplyQueuedLoad() {
    if (s_queued < 0) return;
    const int32_t index = s_queued;
    const bool owned = s_queuedOwned;
    // The queue is emptied before the load runs, so a load queued meanwhile would be kept and not
    // wiped afterwards.
    s_queued = -1;
    s_queuedOwned = false;
    // A buffer freed since it was queued gives null, and the load is dropped without a warning.
    if (IBuffer* buffer = Buffer_Get(index)) {
        // Keys held while the load was asked for are not held in the loaded world.
        if (void (*clear)() = Run_GetUpdateServices().clearInput) clear();
        Run_LoadStateNow(buffer);
    }
    // Freed whether the load was accepted or refused.
    if (owned) Buffer_Free(index);
}

// Frees a buffer read from a file, which no one else would release, and leaves a script's buffer
// to the script.
void Run_ClearQueuedLoad() {
    if (s_queued >= 0 && s_queuedOwned) Buffer_Free(s_queued);
    s_queued = -1;
    s_queuedOwned = false;
}
