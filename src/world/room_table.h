// The room table (room definitions read from ROOM and those scripts make),
// the parallel name table, the room order of the game header, the kept-room
// table of visited persistent rooms, and the current room's start and end
// as far as they are built (the run-time copy and its instances; events come
// with room switching).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CRoom;

constexpr const char* kRoomUndefinedName = "<undefined>";

// Empties every table; the current room goes first.
void Room_FreeAll();

// The ROOM chunk: every count, offset and record is checked against the
// file; false refuses the load (the tables are then emptied).
bool Room_LoadChunk(uint8_t* body, uint32_t size, uint8_t* base);
// The room order from the game header.
void Room_LoadRoomOrder();

int32_t Room_Count();
bool Room_Exists(int32_t index);
CRoom* Room_Get(int32_t index);
const char* Room_GetName(int32_t index);
int32_t Room_FindByName(const char* text);
void Room_ListIds(std::vector<int32_t>* out);

int32_t Room_Add();
int32_t Room_Duplicate(int32_t index);
bool Room_Assign(int32_t destination, int32_t source);

// The room order: -1 for the first and last of an empty order.
int32_t Room_First();
int32_t Room_Last();
int32_t Room_Previous(int32_t room);
int32_t Room_Next(int32_t room);
int32_t Room_OrderCount();

void Room_SetLastInstanceId(int32_t value);
void Room_SetLastTileId(int32_t value);

// The kept-room table: run-time copies of visited persistent rooms (not owned).
CRoom* Room_Kept(int32_t index);
void Room_Keep(int32_t index, CRoom* room);

// Starts a room: its run-time copy (the kept one for a persistent room
// visited before) becomes the current room with its instances. False when
// the index names no room.
bool Room_StartRun(int32_t index);
// Ends the current room: a persistent room is kept, any other unloaded
// (and its kept entry, if it had one, emptied). Without a current room the
// game is over: every kept room goes and the table is emptied.
void Room_EndRun();
// The run-time rooms by room index as a saved game holds them: the kept
// rooms, with the current room at its index.
void Room_RunTable(std::vector<CRoom*>* out);
// A load: every run-time room goes (their view cameras are left to the
// restored camera table) and the restored rooms, indexed by room index,
// take their place; rooms[current] becomes the current room. Persistent
// rooms are kept; another room is kept only as the current one.
void Room_ReplaceRunRooms(std::vector<std::unique_ptr<CRoom>>& rooms, int32_t current);
