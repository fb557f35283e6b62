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
    // Run_Start, before the first room: the per-event object lists.
    void (*startGame)();
    // Run_Start: the first room of the room order becomes the current room
    // with its instances (until room switching is built, without events).
    void (*startFirstRoom)();
    // Run_EndGame, before the last collection: the rooms and their instances go.
    void (*endGame)();
    // Teardown, after the final collection and before the game file goes.
    void (*releaseAll)();
    // The world's built-ins; the registration order picks names from it.
    const BuiltinFunction* (*builtins)(int32_t* count);
    // The room built-ins, registered by name from both tables.
    const BuiltinFunction* (*roomBuiltins)(int32_t* count);
    // The instance built-ins, likewise.
    const BuiltinFunction* (*instanceBuiltins)(int32_t* count);
};

void Runner_SetWorldServices(const WorldServices& services);
const WorldServices& Runner_GetWorldServices();
