// The game's start and end as the start-up sequence and the teardown see
// them: the game's settings prepared, the first room started through the
// world (which runs the room's events) and the main-loop banner; at the end
// the world ends its room and game, then the last collection.
#pragma once

// The drawing colour, the game clock's rate and the score globals.
void Game_Prepare();
// Sets the main-loop flag and starts the game (first room) unless it runs;
// then the frame clock starts and the main-loop banner is printed.
void Run_Start();
void Run_EndGame();
// Start-up: the deferred-work lists are emptied.
void Run_ClearDeferredLists();
