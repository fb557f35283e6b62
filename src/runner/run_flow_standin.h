// STAND-IN until the frame loop and room switching are built: the start and
// end of the game and one frame; the first room starts without its events.
#pragma once

#include <cstdint>

// Set while the remote debugger holds the game stopped.
extern bool g_DebuggerPaused;

void Game_Prepare();
// Sets the main-loop flag, starts the game and prints the main-loop banner.
void Run_Start();
void Run_EndGame();
void Run_ClearDeferredLists();
// The frame's asynchronous phase: the HTTP client's results reach their
// records, then the request list is walked once (progress and completion events).
void Run_AsyncResults();

// Per-frame and release work of subsystems above the runner, installed by the
// host (any entry may be null).
struct RunFrameServices {
    void (*networkProcess)();   // in Update, after the Begin Step event of each frame
    void (*networkFreeAll)();   // when the runner releases its state
};
void Run_SetFrameServices(const RunFrameServices& services);
const RunFrameServices& Run_GetFrameServices();
// One frame: real time goes to the time sources, the game clock ticks, the
// network pump runs, the time sources get the game frame's delta and run their
// callbacks, and asynchronous results are delivered; a pending end (-100) or abort (-400)
// clears the main-loop flag. Gives 1.
int32_t Run_FrameLoop();

// The clock the frame reads (microseconds); null puts Timing_Time back.
using RunClockFn = int64_t (*)();
void Run_SetClock(RunClockFn clock);
