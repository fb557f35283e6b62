// Saved games: the whole running state of the game as one state buffer
// (format 852): the run globals, the global variables, the cameras, every
// run-time room (the kept rooms and the current one) with its views,
// backgrounds, tiles, layers and instances, and the input block.
//
// game_save and game_save_buffer write at once. game_load and
// game_load_buffer only queue a buffer (one at a time); the frame loop
// applies it first thing in the next game frame (Run_ApplyQueuedLoad,
// game_load.h), so a save and a load of the same file in one frame load
// what was just saved. Files live in the save area; a load falls back to the
// bundle. Main thread only.
//
// The cameras and the input live above the world: their blocks are written
// and read through GameSave_SetServices (the shell fills it in). Without
// them the save holds their empty forms.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

class IBuffer;

constexpr int32_t kSaveFormat = 852;

struct GameSaveServices {
    void (*writeCameras)(IBuffer* buffer);
    // Reads the camera block without changing anything; false when damaged.
    bool (*checkCameras)(IBuffer* buffer);
    bool (*readCameras)(IBuffer* buffer);
    void (*writeInput)(IBuffer* buffer);
    bool (*checkInput)(IBuffer* buffer);
    bool (*readInput)(IBuffer* buffer);
};
void GameSave_SetServices(const GameSaveServices& services);
const GameSaveServices& GameSave_Services();

// Writes the state at the buffer's position (raises the physics error for a
// room with a physics world before anything is written).
void Run_SaveStateTo(IBuffer* buffer);
// False when no buffer has the index.
bool Run_SaveState(int32_t bufferIndex);
void Run_SaveGameFile(const char* name);

// The built-ins game_save, game_load (a file name), game_save_buffer and
// game_load_buffer (a buffer index); all give undefined.
void F_GameSave(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_GameLoad(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_GameSaveBuffer(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_GameLoadBuffer(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
