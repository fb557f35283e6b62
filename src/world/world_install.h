// Hands the world (objects, events, timelines, rooms) to the layers below it: the
// runner's start-up, frame and teardown steps and its built-in registration
// (RunnerServices::world, runner/runner_plugins.h), the OBJT and TMLN chunk
// handlers, the instance's object services, the ROOM chunk handler, the current room's fields and
// instance list, the names used by runtime-error messages and the built-in
// variables' object queries. Called once before the runner starts.
#pragma once

void World_Install();
// Takes everything World_Install handed out back (tests).
void World_Uninstall();

// The runner's steps, also called directly by tests.
void World_InitGlobals();
bool World_PrepareTimelines();
bool World_PrepareObjects();
void World_StartGame();
void World_EndGame();
void World_ReleaseAll();
