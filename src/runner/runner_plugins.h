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
// RunnerServices (null: the call does nothing), one record for every such
// call: the subsystem that answers fills its members (read the record, set
// them, write it back) and leaves the others as they are.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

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

// What the runner asks of the game world (objects, events, timelines, rooms;
// world/world_install.h). Without it: no object or timeline chunk handler, no
// preparation, no world built-ins, and events raised by the runner reach no
// instance.
struct RunnerWorldServices {
    // Runner_InitGlobals: the world's tables emptied, its chunk handlers installed.
    void (*initGlobals)();
    // PrepareGame, after the scripts: timelines, then objects.
    bool (*prepareTimelines)();
    bool (*prepareObjects)();
    // Run_Start: the per-event object lists, then the first room with its events.
    void (*startGame)();
    // Run_EndGame, before the last collection: the room ends (Room End, Game
    // End) and the rooms and their instances go.
    void (*endGame)();
    // The frame: the Update and Draw phases, then the pending room change
    // (true when the main loop ends).
    void (*update)();
    void (*draw)();
    bool (*switchRoom)();
    // Start-up: the deferred-work lists are emptied.
    void (*clearDeferred)();
    // Teardown, after the final collection and before the game file goes.
    void (*releaseAll)();
    // The world's built-ins; the registration order picks names from it.
    const BuiltinFunction* (*builtins)(int32_t* count);
    // The room built-ins, registered by name from both tables.
    const BuiltinFunction* (*roomBuiltins)(int32_t* count);
    // The instance built-ins, likewise.
    const BuiltinFunction* (*instanceBuiltins)(int32_t* count);
    // The game-flow built-ins (room requests, game end and restart), likewise.
    const BuiltinFunction* (*gameFlowBuiltins)(int32_t* count);
};

// The graphics device as start-up, the frame and teardown see it
// (graphics/graphics_startup.h). Without it the runner runs without a screen.
struct RunnerGraphicsServices {
    // "Create Window": the platform's device at the game's window size.
    bool (*createWindow)(int32_t width, int32_t height);
    // "Init Graphics": the back end's screen set-up with the header flags.
    bool (*initGraphics)(int32_t width, int32_t height, uint32_t flags);
    void (*startFrame)();  // before the game frame
    // After it; present is false while a room change to a room index is
    // pending or drawing is off: that frame is not shown.
    void (*endFrame)(bool present);
    // The pass after display_reset, before its graphics frame starts: every
    // surface freed, the screen cleared and every render state applied again.
    void (*resetSurfacesAndState)();
    // Game_Prepare: the draw colour the options give (0xBBGGRR).
    void (*setDrawColour)(uint32_t colour);
    void (*startGame)();   // Run_Start: the render states saved once
    // Run_StartGame of a restart: the render states saved at the game's start
    // come back, then are saved again.
    void (*restartGame)();
    void (*endGame)();     // Run_EndGame: the vertex formats go, the render states reset
    // Run_EndGame of a restart: the render states back to their defaults.
    void (*resetStates)();
    // Run_EndGame, after the world's rooms ended: the layers' FX objects and
    // the effects' temporary surfaces go.
    void (*effectsCleanup)();
    void (*release)();     // Runner_ReleaseAll: the screen texture freed, the back end ended
    // Runner_SetReleaseMode: the vertex writers, submit and freeze swapped for
    // their validating (checks) or fast forms.
    void (*setReleaseMode)(bool checks);
    // The TXTR hand-over of the game file (GameLoadServices members of the same names).
    int32_t (*createTexture)(int32_t page, const uint8_t* data, uint32_t length, uint32_t flags, uint32_t width,
                             uint32_t height, uint32_t groupIndex, uint32_t mipLevels);
    void (*texturesLoaded)();
    // Runner_InitGlobals: the program's built-in image table installed.
    void (*setBuiltinImages)();
    // "Create Error Form": the texture loading manager made and initialised.
    void (*createTextureLoader)();
};

// The network's sockets.
struct RunnerNetworkServices {
    void (*process)();  // in Update, after the Begin Step event of each frame
    void (*freeAll)();  // when the runner releases its state
    // With "-wallpaper": the wallpaper host's client starts after "VM Init"
    // and goes when the runner releases its state.
    void (*startWallpaper)();
    void (*stopWallpaper)();
};

// Audio's start-up and teardown steps: audio starts where start-up prepares
// the game and stops at teardown once the game has ended.
struct RunnerAudioServices {
    void (*init)();
    void (*shutdown)();
    // Once the first room has started: the audio system's status event.
    void (*postSystemStatus)();
    // The game ends (for a restart or for teardown): every sound stops at once.
    void (*endGame)();
    // Every frame-loop pass, after its wait, holding "g_pBufferMutex".
    void (*update)();
};

// The platform's window (shell/display_window.h).
struct RunnerWindowServices {
    // The options chunk's window colour (0xBBGGRR): the window's background
    // and the bars beside a letterboxed application surface.
    void (*setColour)(uint32_t colour);
    // The cursor kind: Game_Prepare's from the options, 0 when the game ends.
    void (*setCursor)(int32_t kind);
};

// The debugging tools (debug/debug_link.h): the remote debugger's server and
// its service. The profiler itself is core's (core/profiler.h), which the
// runner drives directly.
struct RunnerDebugServices {
    // "Start debug server2", after "VM Init" unless the header disables the
    // debugger: opens the server on the header's port when the host allows it.
    void (*startServer)(uint32_t port);
    // Run_Start, after the profiler is set up: a link still waiting for its
    // debugger starts the game stopped.
    void (*mainLoopEntered)();
    // The end of every frame-loop pass, after the profiler's frame end.
    void (*updateNetwork)();
    // Run_SwitchRoom, when it restarts the game or switches rooms: re-arms the
    // breakpoints after a restart the debugger asked for.
    void (*servicePending)();
    // The debug overlay: made once graphics are up ("Init Graphics"); the
    // frame timing opened at the start of each pass and the overlay rendered
    // before the frame is presented; the frame's phases bracketed by timing
    // sections (colour 0xAABBGGRR, a static name).
    void (*initOverlay)();
    void (*beginFrame)();
    void (*renderOverlay)();
    void (*timingBegin)(uint32_t colour, const char* name);
    void (*timingEnd)();
};

// The sequences (sequence/sequence_loader.h).
struct RunnerSequenceServices {
    // PrepareGame, after the rooms: binds the sequences' event functions and
    // moments; false ends start-up ("Failed to prepare Sequences").
    bool (*prepareAll)();
    // Teardown, after the last collection: the sequence, sequence-instance
    // and animation-curve tables go.
    void (*freeAll)();
};

// The particle subsystem's release steps.
struct RunnerParticleServices {
    // Runner_InitGlobals, before the game file is read: every particle type
    // and system goes.
    void (*freeTypes)();
    // Runner_ReleaseAll: every particle, emitter, system and type goes.
    void (*freeAll)();
    // "Part Create Textures", once the graphics are up: the shape textures.
    void (*createShapeTextures)();
};

// Native extensions (extension/extension_plugin.h).
struct RunnerExtensionServices {
    // The header pass's EXTN chunk: the packages read and their functions
    // bound; false refuses the game file.
    bool (*loadChunk)(uint8_t* body, uint32_t size, uint8_t* base);
    // Run_StartGame, after the object lists: every initialisation function;
    // false stops the game's start.
    bool (*initialize)();
    // Run_EndGame, first: every finalisation function; false skips the rest
    // of the game's end.
    bool (*finalize)();
    // Teardown: the packages and call tables go.
    void (*release)();
};

struct RunnerServices {
    RunnerWorldServices world;
    RunnerGraphicsServices graphics;
    RunnerNetworkServices network;
    RunnerAudioServices audio;
    RunnerWindowServices window;
    RunnerDebugServices debug;
    RunnerSequenceServices sequence;
    RunnerParticleServices particles;
    RunnerExtensionServices extension;
    // The world: performs the event (type, subtype) on every active instance.
    void (*performEventAll)(int32_t type, int32_t subtype);
    // The world: applies a queued saved game, first thing in a game frame.
    void (*applyQueuedLoad)();
    // The input: this game frame's input state, from the devices or a playback
    // file (recorded when recording); right after a queued load is applied.
    void (*inputPhase)();
    // The input: Runner_ReleaseAll frees the gesture trackers, pending
    // gesture events and touch histories.
    void (*releaseGestures)();
    // The text drawing: at the game's end (a restart's too) the font,
    // alignments, draw colour and alpha go back to their start values.
    void (*resetTextState)();
    // The draw pass: sizes the application surface to the room's views (after a load).
    void (*sizeApplicationSurface)();
    // The sprites: how many skeleton sprites of the game file had no usable
    // skeleton data, and the last report's text; read once after start-up.
    int32_t (*skeletonErrors)(const char** lastError);
};
void Runner_SetServices(const RunnerServices& services);
const RunnerServices& Runner_GetServices();
