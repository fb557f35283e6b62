// draw_highscore: the high-score table drawn as ten rows from (x1, y1), the
// rows (y2 - y1) / 10 apart (truncated), each name at x1 and its score
// ending at x2, with the current font, colour and alignment.
#pragma once

#include "value/builtin_registry.h"

void HighScore_Draw(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void F_DrawHighscore(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
