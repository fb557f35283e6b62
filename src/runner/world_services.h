// What the runner asks of the game world (objects, events, timelines, rooms), which
// is built above it: the world installs this record before the runner starts
// (World_Install, world/world_install.h). Every entry may be left null; the
// runner then does without: no object or timeline chunk handler, no
// preparation, no world built-ins, and events raised by the runner reach no
// instance.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

struct WorldServices {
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

void Runner_SetWorldServices(const WorldServices& services);
const WorldServices& Runner_GetWorldServices();
