// STAND-IN until the frame loop and room switching are built: the start and
// end of the game and one frame, without rooms.
#pragma once

#include <cstdint>

// Set while the remote debugger holds the game stopped.
extern bool g_DebuggerPaused;

void Game_Prepare();
// Sets the main-loop flag, starts the game and prints the main-loop banner.
void Run_Start();
void Run_EndGame();
void Run_ClearDeferredLists();

// Per-frame and release work of subsystems above the runner, installed by the
// host (any entry may be null).
struct RunFrameServices {
    void (*networkProcess)();   // after the Begin Step event of each frame
    void (*networkFreeAll)();   // when the runner releases its state
};
void Run_SetFrameServices(const RunFrameServices& services);
const RunFrameServices& Run_GetFrameServices();
// One frame: the game clock ticks, the network pump runs; a pending end (-100) or abort (-400)
// clears the main-loop flag. Gives 1.
int32_t Run_FrameLoop();
