#include "draw/high_score_drawing.h"

#include <cstdio>

#include "draw/text_drawing.h"
#include "runner/high_score.h"
#include "value/arg_readers.h"

void HighScore_Draw(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // In 64 bits: the span, the rows and the score's left edge may lie past
    // the int32 range when the positions are near it.
    const int64_t step = (int64_t{y2} - y1) / 10;
    int64_t y = y1;
    for (int32_t place = 1; place <= kHighScoreEntries; ++place) {
        const char* name = HighScore_Name(place);
        GR_Text_Draw(float(x1), float(y), name ? name : "", -1, -1);
        char score[256];
        snprintf(score, sizeof score, "%d", HighScore_Value(place));
        GR_Text_Draw(float(int64_t{x2} - GR_Text_Width(score, -1)), float(y), score, -1, -1);
        y += step;
    }
}

void F_DrawHighscore(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    HighScore_Draw(Arg_ReadInt32(args, 0), Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2), Arg_ReadInt32(args, 3));
}
