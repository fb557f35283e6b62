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
// One frame: the game clock ticks; a pending end (-100) or abort (-400)
// clears the main-loop flag. Gives 1.
int32_t Run_FrameLoop();
