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
// The end of a game that restarts, once the world has ended its rooms: what
// Run_EndGame does after them (the extensions' final functions; unless one
// fails, the cursor, every sound, the text and render states, the effects
// and a full collection), the room definitions, vertex formats and the
// game's running state kept for the next start.
void Run_EndGameForRestart();
// Start-up: the deferred-work lists are emptied.
void Run_ClearDeferredLists();
