// Values that describe the running game as a whole. Score, lives and health
// with their display flags and captions, the game id, the transition kind and
// the cursor sprite are the built-in variables' own records (g_GameScore and
// g_GameInfo, vm/builtin_variables_services.h): the runner sets them at start
// and reset, scripts read and write them by name. Here: the draw frame
// counter, whether drawing is enabled, and the game clock that paces the frames.
#pragma once

#include <cstdint>

#include "core/timing.h"

// The pending-room code: what happens after the current game frame. Room and
// game requests write it, the world's room switch and the frame loop act on
// it; a fatal error report sets the abort code (RuntimeErrorServices::abortGame).
constexpr int32_t kPendingNone = -1;
constexpr int32_t kPendingEnd = -100;
constexpr int32_t kPendingRestart = -200;
constexpr int32_t kPendingLoad = -300;
constexpr int32_t kPendingAbort = -400;
extern int32_t g_PendingRoom;  // kPending*, else the next room's index

extern int32_t g_DrawFrameCounter;
extern bool g_DrawEnabled;

// The game clock: fixed steps at the game speed when one is set.
extern FrameTimer g_GameTimer;

// Every run global to its value at start; also clears the main-loop flag and
// the debugger pause and puts the current view back to 0.
void Runner_InitScoreGlobals();
// The last teardown step: frees the captions and the run's strings (the
// command line's game path among them), puts the game id to 0, drops the
// global object and frees every script object and the pools.
void Run_ResetGlobals();

// The setters of lives and health store the value first; going from above 0
// to 0 or less performs No More Lives (Other 6) or No More Health (Other 9)
// on every instance.
void Run_SetLives(int32_t lives);
void Run_SetHealth(double health);
