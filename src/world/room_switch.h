// Room switching and the game's flow: the start of a room (its run-time
// copy, the persistent instances carried in, the creation events, Game
// Start, the room's creation code, Room Start), the end of a room (Room End,
// which instances go along, which room stays), the game's start, end and
// restart, the switch the frame loop makes after each game frame, the
// deferred-work flush after every event phase, the room and game requests
// scripts make, and the game-flow built-ins.
//
// Scripts never change the room directly: requests only write the
// pending-room code (-1 none, -100 end, -200 restart, -300 load, -400 abort,
// 0 or more a room index), and Run_SwitchRoom acts on it. A request for a
// room that does not exist stores the abort code before it raises its
// error, so a script that catches the error leaves no missing room pending.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "runner/run_globals.h"
#include "value/builtin_registry.h"

class Instance;

// The per-event object lists, then the first room (or the room the pending
// code names) with its events; a game already ended or without a first room
// starts no room.
void Run_StartGame();
// The current room ends as at game end; every run-time room goes and no
// instance is carried any more.
void Run_EndGameRooms();
// After each game frame; true when the main loop must end.
bool Run_SwitchRoom();
void Run_StartRoom(int32_t index, bool gameStart);
void Run_EndRoom(bool gameEnd);
// The switch at once (a rollback session).
void Run_GotoRoomNow(int32_t index);
void Run_FlushDeferred();
void Run_ClearDeferredWork();

// Requests.
void Room_Goto(int32_t index);
void Room_GotoPrevious();
void Room_GotoNext();
void Room_Restart();
// The game-end codes, once; nothing while the debugger holds the game.
void Game_RunEndCodes();
void Game_RequestRestart();

// The instances carried into the next room, with the names of their layers
// (empty: none).
const std::vector<Instance*>& Run_PersistentInstances();

const BuiltinFunction* GameFlowBuiltins_Table(int32_t* count);

// What room switching asks of the subsystems above the world; members may be null.
struct RoomSwitchServices {
    // The new room's layers exist (before carried instances come in).
    void (*roomStart)();
    // The ending room is still running, after its Room End (and Game End) events.
    void (*roomEnd)();
    // Right after roomEnd: the on-screen virtual keys go with the room.
    void (*clearVirtualKeys)();
    // The deferred flush, after the instances' depth changes: the queued
    // layer-element depth changes.
    void (*flushDepthChanges)();
    // A game restart, after the old game's rooms ended and before the first
    // room starts again: the connected gamepads are announced again.
    void (*gameRestart)();
    // First thing when a room starts: the shared effect systems' particles go.
    void (*clearEffects)();
    // The new room is running and its layers exist, before roomStart: a
    // particle-system element (its id, on the layer of that id) that shows no
    // system gets one made from its asset; nothing when the asset is missing.
    void (*buildParticleElement)(int32_t layerId, int32_t elementId, int32_t asset);
    // The game starts, before its first room: the room definitions' layers
    // get their FX objects.
    void (*effectsInit)();
    // After the Room Start event: the effect layers' "room_start" hooks.
    void (*effectsRoomStart)();
    // First thing when a room ends: the effect layers' "room_end" hooks.
    void (*effectsRoomEnd)();
};
// Read the record, set your members, write it back.
void RoomSwitch_SetServices(const RoomSwitchServices& services);
const RoomSwitchServices& RoomSwitch_GetServices();
