// Values that describe the running game as a whole: score, lives and health
// with their display flags and captions, the game id, the transition kind, the
// cursor sprite, the draw frame counter and whether drawing is enabled; and
// the game clock that paces the frames.
#pragma once

#include <cstdint>

#include "core/timing.h"

extern int32_t g_GameId;
extern int32_t g_TransitionKind;
extern int32_t g_Score;
extern bool g_ShowScore;
extern bool g_ShowScoreSet;  // a script assigned show_score; only saved games read it
extern char* g_ScoreCaption;  // owned, or null
extern int32_t g_Lives;
extern bool g_ShowLives;
extern char* g_LivesCaption;  // owned, or null
extern double g_Health;
extern bool g_ShowHealth;
extern char* g_HealthCaption;  // owned
extern int32_t g_CursorSprite;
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
// An event on every active instance of the current room, through the world.
void Run_PerformEventAll(int32_t type, int32_t subtype);
// Replaces a caption with a copy of the text (null clears it).
void Run_SetCaption(char** caption, const char* text);
