/*
 * Holds room definitions in parallel vectors (room, name, named flag) under one index, and beside
 * them the run-time copies made from those definitions during play. Room_StartRun copies a
 * definition into s_runRooms, or takes the copy s_kept still points to, and makes it g_RunRoom;
 * Room_EndRun leaves that copy alive for the next visit or discards it. s_runRooms owns the
 * copies, while s_kept and g_RunRoom are plain pointers to them, so code that destroys a copy has
 * to see to those pointers too. A restored game swaps the run-time set through
 * Room_ReplaceRunRooms.
 */
#include "world/room_table.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "world/collision_tree.h"
#include "world/room.h"
#include "world/room_layers.h"

namespace {

// The tables live until the process ends and are not destroyed at exit: a
// process that exits from inside a game must not run room teardown after
// the virtual machine has gone. The game's end empties them.
using RoomList = std::vector<std::unique_ptr<CRoom>>;
auto& s_rooms = *new RoomList();
auto& s_names = *new std::vector<std::string>();
auto& s_named = *new std::vector<bool>();  // false: an empty slot
auto& s_order = *new std::vector<int32_t>();
auto& s_kept = *new std::vector<CRoom*>();
// Run-time rooms: the current one and the kept ones, owned here.
auto& s_runRooms = *new RoomList();

std::string NewRoomName(size_t index) {
    // The longest result fits: 9 characters of prefix, at most 20 digits for a 64-bit index and
    // the ending 0 make 30.
    char name[32];
    snprintf(name, sizeof name, "__newroom%zu", index);
    return name;
}

bool Valid(int32_t index) { return index >= 0 && static_cast<size_t>(index) < s_rooms.size(); }

// Resizing all three together keeps them the same length, so one check against s_rooms serves for
// the names and flags as well.
void ResizeTables(size_t n) {
    s_rooms.resize(n);
    s_names.resize(n);
    s_named.resize(n);
}

}  // namespace

void Room_FreeAll() {
    // Room_EndRun takes a null g_RunRoom as the end of the game and discards the kept copies as
    // well; with a room still current it would end just that one.
    g_RunRoom = nullptr;
    Room_EndRun();
    Layers_EndRoom();
    s_kept.clear();
    for (auto& room : s_rooms)
        if (room) Room_Unload(room.get());
    s_rooms.clear();
    Layers_ResetIds();
    s_names.clear();
    s_named.clear();
    s_order.clear();
    Camera_FreeAll();
}

bool Room_LoadChunk(uint8_t* body, uint32_t size, uint8_t* base) {
    DataReader chunk(body, size);
    uint32_t n = 0;
    if (!chunk.Count("ROOM", &n)) return false;
    DataReader file(base, g_GameFileSize);
    RoomParseContext context{&file, static_cast<uint64_t>(body - base), static_cast<uint64_t>(body - base) + size,
                             g_GameFileSize / 4};
    for (auto& room : s_rooms)
        if (room) Room_Unload(room.get());
    // Shrinking to 0 first wipes the old names and flags; a direct resize to n would leave them in
    // slots whose entry is 0.
    ResizeTables(0);
    ResizeTables(n);
    Camera_BeginDefinitions();
    for (uint32_t i = 0; i < n; ++i) {
        // The offsets follow the 4-byte count: entry 0 is read at 4, entry 2 at 12. A 0 leaves its
        // slot empty but keeps the index, so later rooms are not renumbered.
        const uint32_t entry = chunk.U32(4 + uint64_t{i} * 4);
        if (entry == 0) continue;
        auto room = std::make_unique<CRoom>();
        if (!Room_ParseChunkEntry(room.get(), context, entry)) {
            GameFile_Refuse("ROOM entry %u does not fit the file", i);
            // The refused room is not in s_rooms yet, so it is destroyed here, before Room_FreeAll
            // empties the tables and the cameras.
            room.reset();
            Room_FreeAll();
            return false;
        }
        s_names[i] = room->name;
        s_named[i] = true;
        s_rooms[i] = std::move(room);
    }
    // Cameras made so far belong to the definitions; ending a room keeps them.
    Camera_MarkDefinitionsLoaded();
    return true;
}

void Room_LoadRoomOrder() {
    s_order.clear();
    for (uint32_t i = 0; i < g_GameHeader.roomOrderCount; ++i)
        s_order.push_back(static_cast<int32_t>(LoadU32(g_GameHeader.roomOrder + uint64_t{i} * 4)));
}

// Empty slots are counted too, so an index below this may still fail Room_Exists.
int32_t Room_Count() { return static_cast<int32_t>(s_rooms.size()); }
bool Room_Exists(int32_t index) { return Valid(index) && s_rooms[static_cast<size_t>(index)]; }
CRoom* Room_Get(int32_t index) { return Valid(index) ? s_rooms[static_cast<size_t>(index)].get() : nullptr; }

// The pointer leads into s_names: growing or clearing the table can invalidate it, so it should
// not be held across Room_Add or Room_Duplicate.
const char* Room_GetName(int32_t index) {
    return Valid(index) && s_named[static_cast<size_t>(index)] ? s_names[static_cast<size_t>(index)].c_str()
                                                                 : kRoomUndefinedName;
}

// The lowest index wins when names repeat. The text must not be null, since it is compared with a
// std::string.
int32_t Room_FindByName(const char* text) {
    for (size_t i = 0; i < s_rooms.size(); ++i)
        if (s_rooms[i] && s_named[i] && s_names[i] == text) return static_cast<int32_t>(i);
    return -1;
}

// Appends to the list without clearing it first.
void Room_ListIds(std::vector<int32_t>* out) {
    for (size_t i = 0; i < s_rooms.size(); ++i)
        if (s_rooms[i]) out->push_back(static_cast<int32_t>(i));
}

int32_t Room_Add() {
    // With 5 slots in the table the new room gets index 5 and the name __newroom5; empty slots are
    // not reused.
    const size_t i = s_names.size();
    ResizeTables(i + 1);
    s_names[i] = NewRoomName(i);
    s_named[i] = true;
    s_rooms[i] = std::make_unique<CRoom>();
    s_rooms[i]->name = s_names[i];
    s_rooms[i]->madeAtRunTime = true;
    s_rooms[i]->hasTileList = true;
    return static_cast<int32_t>(i);
}

int32_t Room_Duplicate(int32_t index) {
    if (!Room_Exists(index)) return -1;
    const size_t i = s_rooms.size();
    ResizeTables(i + 1);
    s_names[i] = NewRoomName(i);
    s_named[i] = true;
    auto room = std::make_unique<CRoom>();
    room->madeAtRunTime = true;
    Room_LoadFromData(room.get(), s_rooms[static_cast<size_t>(index)].get(), false, false);
    // Set after the copy, so the definition carries the name of its own slot and not its source's.
    room->name = s_names[i];
    // The cloned cameras stay with the new definition.
    for (RoomViewSlot& v : room->fields.views)
        Camera_KeepWithDefinition(v.cameraId);
    s_rooms[i] = std::move(room);
    return static_cast<int32_t>(i);
}

bool Room_Assign(int32_t destination, int32_t source) {
    if (!Room_Exists(destination) || !Room_Exists(source)) return false;
    // The replacement is complete before the old definition is unloaded, so assigning a room to
    // itself still has a source to read.
    auto room = std::make_unique<CRoom>();
    Room_LoadFromData(room.get(), s_rooms[static_cast<size_t>(source)].get(), false, true);
    room->name = s_names[static_cast<size_t>(destination)];
    if (g_RunRoom == s_rooms[static_cast<size_t>(destination)].get()) g_RunRoom = nullptr;
    Room_Unload(s_rooms[static_cast<size_t>(destination)].get());
    s_rooms[static_cast<size_t>(destination)] = std::move(room);
    return true;
}

int32_t Room_First() { return s_order.empty() ? -1 : s_order.front(); }
int32_t Room_Last() { return s_order.empty() ? -1 : s_order.back(); }
int32_t Room_OrderCount() { return static_cast<int32_t>(s_order.size()); }

// The search starts at the second place, so the first room and one not in the order both get the
// last but one. With the order 4, 7, 9: 9 gives 7, and 4 gives 7 too.
int32_t Room_Previous(int32_t room) {
    const size_t n = s_order.size();
    if (n < 2) return -1;
    for (size_t k = 1; k < n; ++k)
        if (s_order[k] == room) return s_order[k - 1];
    return s_order[n - 2];
}

int32_t Room_Next(int32_t room) {
    const size_t n = s_order.size();
    if (n < 2) return -1;
    // Runs from the last but one place down to 0, so k + 1 stays in range and a repeated room is
    // matched at its latest such place.
    for (size_t k = n - 1; k-- > 0;)
        if (s_order[k] == room) return s_order[k + 1];
    return s_order[1];
}

void Room_SetLastInstanceId(int32_t value) { g_RoomLastInstanceId = value; }
void Room_SetLastTileId(int32_t value) { g_RoomLastTileId = value; }

CRoom* Room_Kept(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < s_kept.size() ? s_kept[static_cast<size_t>(index)] : nullptr;
}

void Room_Keep(int32_t index, CRoom* room) {
    if (index < 0) return;
    // Grows with null entries up to the index; storing null later empties an entry but does not
    // shrink the table.
    if (static_cast<size_t>(index) >= s_kept.size()) s_kept.resize(static_cast<size_t>(index) + 1);
    s_kept[static_cast<size_t>(index)] = room;
}

namespace {
void DiscardRunRoom(CRoom* room) {
    for (auto it = s_runRooms.begin(); it != s_runRooms.end(); ++it) {
        if (it->get() == room) {
            // The view cameras are read from the room, so they go before it is unloaded. The erase
            // then destroys the CRoom, and the caller's pointer with it becomes invalid.
            for (const RoomViewSlot& v : room->fields.views) Camera_DestroyAtRoomEnd(v.cameraId);
            Room_Unload(room);
            s_runRooms.erase(it);
            return;
        }
    }
}
}  // namespace

bool Room_StartRun(int32_t index) {
    CRoom* definition = Room_Get(index);
    if (!definition) return false;
    // A kept copy resumes with the state it was left in; the definition is read just for a first
    // or non-persistent visit. A room still current is not ended here, so Room_EndRun comes first.
    CRoom* room = Room_Kept(index);
    if (!room) {
        s_runRooms.push_back(std::make_unique<CRoom>());
        room = s_runRooms.back().get();
        Room_LoadFromData(room, definition, false, true);
    }
    room->fields.index = index;
    g_RunRoom = room;
    CollisionTree_Rebuild(true);
    Camera_BeginRoom();
    return true;
}

void Room_EndRun() {
    CRoom* room = g_RunRoom;
    if (!room) {
        // The game is over: kept rooms go too, and their table with them (a
        // restart starts every room afresh).
        s_kept.clear();
        while (!s_runRooms.empty()) DiscardRunRoom(s_runRooms.back().get());
        return;
    }
    int32_t cameras[kRoomSlotCount];
    for (int32_t i = 0; i < kRoomSlotCount; ++i) cameras[i] = room->fields.views[i].cameraId;
    Camera_EndRoom(cameras, kRoomSlotCount, room->fields.persistent);
    Layers_EndRoom();
    g_RunRoom = nullptr;
    CollisionTree_Reset();
    // A room made non-persistent while it ran loses its kept entry with its copy.
    Room_Keep(room->fields.index, room->fields.persistent ? room : nullptr);
    if (!room->fields.persistent) DiscardRunRoom(room);
}

void Room_RunTable(std::vector<CRoom*>* out) {
    out->assign(s_kept.begin(), s_kept.end());
    if (!g_RunRoom || g_RunRoom->fields.index < 0) return;
    const auto at = static_cast<size_t>(g_RunRoom->fields.index);
    // With two kept entries and the current room at index 5, the list grows to 6 and places 2 to 4
    // are null.
    if (at >= out->size()) out->resize(at + 1, nullptr);
    (*out)[at] = g_RunRoom;
}

void Room_ReplaceRunRooms(std::vector<std::unique_ptr<CRoom>>& rooms, int32_t current) {
    g_RunRoom = nullptr;
    while (!s_runRooms.empty()) {
        CRoom* room = s_runRooms.back().get();
        // Cleared so that the unload finds no camera ids here, as they could name cameras of the
        // restored table.
        for (RoomViewSlot& v : room->fields.views) v.cameraId = -1;
        Room_Unload(room);
        s_runRooms.pop_back();
    }
    s_kept.assign(rooms.size(), nullptr);
    for (size_t i = 0; i < rooms.size(); ++i) {
        if (!rooms[i]) continue;
        CRoom* room = rooms[i].get();
        room->fields.index = int32_t(i);
        const bool isCurrent = int32_t(i) == current;
        if (!room->fields.persistent && !isCurrent) continue;
        // Moving the owner leaves the CRoom where it is, so the raw pointer stays good below.
        // Rooms skipped above are still owned by the caller's vector and die in the final clear.
        s_runRooms.push_back(std::move(rooms[i]));
        if (room->fields.persistent) s_kept[i] = room;
        if (isCurrent) g_RunRoom = room;
    }
    rooms.clear();
}
