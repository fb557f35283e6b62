// How the subsystems above the runner (world, graphics, audio, debug, ...)
// plug into it without the runner including them. The runner sits below
// them: it knows only the records declared here.
//
// Each such subsystem offers one RunnerPlugin (every member may be null).
// The top layer installs them all at process entry (shell/subsystems.h,
// Shell_InstallSubsystems), before the runner starts:
//   - built-ins: a registration group's table (runner/registration_tables.cpp)
//     holds a plug-in point, Point("world.instances"); when the group reaches
//     it, every plug-in's registerBuiltins runs with that name, in the order
//     the plug-ins were added, and enters the built-ins that belong there;
//   - chunk handlers: installChunkHandlers runs before the game file is read
//     (GameFile_SetChunkHandler, runner/game_file.h);
//   - start, frame, end: after the game's code is prepared and before the
//     first room; at the start of every frame; first thing at shutdown.
// Calls the runner makes into a higher subsystem for one service go through
// RunnerServices (null: the call does nothing).
#pragma once

#include <cstdint>

struct RunnerPlugin {
    const char* name;  // the subsystem's folder name; a second plug-in of that name replaces the first
    void (*registerBuiltins)(const char* point);
    void (*installChunkHandlers)();
    void (*startGame)();
    void (*frame)();
    void (*endGame)();
};
void Runner_AddPlugin(const RunnerPlugin& plugin);
void Runner_ClearPlugins();

// The runner's side: each runs the matching member of every plug-in.
void RunnerPlugins_RegisterAt(const char* point);
void RunnerPlugins_InstallChunkHandlers();
void RunnerPlugins_StartGame();
void RunnerPlugins_Frame();
void RunnerPlugins_EndGame();

// ---- services of the subsystems above the runner ------------------------------------

struct RunnerServices {
    // The world: performs the event (type, subtype) on every active instance.
    void (*performEventAll)(int32_t type, int32_t subtype);
    // The world: applies a queued saved game, first thing in a game frame.
    void (*applyQueuedLoad)();
    // The draw pass: sizes the application surface to the room's views (after a load).
    void (*sizeApplicationSurface)();
};
void Runner_SetServices(const RunnerServices& services);
const RunnerServices& Runner_GetServices();
