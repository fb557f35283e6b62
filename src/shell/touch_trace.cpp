/*
 * Replays touches from a file and offers a clock that moves only when told to. TouchTrace_Load
 * reads the steps in frame order, and TouchTrace_BeforeFrame moves a cursor through them, making
 * the view's touch calls. FixedClock_Install puts the clock into the frame loop, the input
 * services and the debug overlay; time then stands still until FixedClock_Advance. The trace and
 * the clock share no state, so either works without the other.
 */
#include "shell/touch_trace.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "debug/debug_overlay.h"
#include "input/input_services.h"
#include "input/view_input.h"
#include "runner/frame_loop.h"
#include "shell/trace_file.h"

namespace {

enum StepKind { STEP_DOWN, STEP_MOVE, STEP_UP };
struct Step {
    int64_t frame;
    StepKind kind;
    int64_t touch;
    double x, y;
};

struct Trace {
    std::vector<Step> steps;  // by frame, file order within a frame
    // Index of the first step not yet played.
    size_t next = 0;
} s_trace;

constexpr int64_t kClockStart = 1000000;
bool s_fixedClock = false;
int64_t s_now = kClockStart;
constexpr int64_t kOverlayStep = 250;  // microseconds between two overlay readings
// -1 can't equal s_now, which starts at kClockStart and never goes back below it, so the first
// reading always starts a new count.
int64_t s_overlayBase = -1;  // the fixed time of the overlay's readings so far
int64_t s_overlayReads = 0;

bool ReadCoordinate(const std::string& word, double* value) {
    return TraceFile_ReadNumber(word, value) && std::fabs(*value) <= 1e7;
}

bool ParseLine(const std::string& line, Step* step, std::string* why) {
    std::istringstream words(line);
    std::string frame, kind, touch, x, y, extra;
    // A missing word stays empty, and the number readers refuse an empty word, so short lines fail
    // without a check of their own.
    words >> frame >> kind >> touch;
    if (!TraceFile_ReadWhole(frame, &step->frame, false)) {
        *why = "a frame number of 0 or more comes first";
        return false;
    }
    if (kind == "down") step->kind = STEP_DOWN;
    else if (kind == "move") step->kind = STEP_MOVE;
    else if (kind == "up") step->kind = STEP_UP;
    else {
        *why = "unknown step '" + kind + "'";
        return false;
    }
    if (!TraceFile_ReadWhole(touch, &step->touch, true)) {
        *why = "a whole touch number follows '" + kind + "'";
        return false;
    }
    if (step->kind != STEP_UP) {
        words >> x >> y;
        if (!ReadCoordinate(x, &step->x) || !ReadCoordinate(y, &step->y)) {
            *why = "a window position x y ends a '" + kind + "' step";
            return false;
        }
    }
    // An "up" step reads no position, so "5 up 1 10 20" fails here with "unexpected '10'".
    if (words >> extra) {
        *why = "unexpected '" + extra + "'";
        return false;
    }
    return true;
}

}  // namespace

bool TouchTrace_Load(const char* path, std::string* error) {
    // Parsed into a local first: a bad file leaves the present trace alone, and a good one
    // restarts the cursor at 0.
    Trace trace;
    if (!TraceFile_Load(path, ParseLine, &trace.steps, error)) return false;
    s_trace = trace;
    return true;
}

void TouchTrace_BeforeFrame(int64_t frame) {
    // With <= rather than ==, steps of frames that were passed over are still played, late but in
    // order.
    for (; s_trace.next < s_trace.steps.size() && s_trace.steps[s_trace.next].frame <= frame; ++s_trace.next) {
        const Step& step = s_trace.steps[s_trace.next];
        switch (step.kind) {
        case STEP_DOWN: View_TouchBegan(step.touch, step.x, step.y); break;
        case STEP_MOVE: View_TouchMoved(step.touch, step.x, step.y); break;
        case STEP_UP: View_TouchEnded(step.touch); break;
        }
    }
}

void FixedClock_Install() {
    s_fixedClock = true;
    s_now = kClockStart;
    Run_SetClock(FixedClock_Now);
    InputServices input = Input_Services();
    input.clock = FixedClock_Now;
    Input_SetServices(input);
    // s_now was just set back, so an old base could equal it and carry on the old count.
    s_overlayBase = -1;
    DebugOverlay_SetClock(FixedClock_OverlayNow);
}

bool FixedClock_Active() { return s_fixedClock; }

void FixedClock_Advance(double framesPerSecond) {
    // Written as a negated test so that NaN also becomes 60.
    if (!(framesPerSecond > 0)) framesPerSecond = 60;
    // 60 frames per second adds 16667 microseconds, rounded each time, so 60 frames make 1000020.
    s_now += std::llround(1000000.0 / framesPerSecond);
}

int64_t FixedClock_Now() { return s_now; }

int64_t FixedClock_OverlayNow() {
    if (s_overlayBase != s_now) {
        s_overlayBase = s_now;
        s_overlayReads = 0;
    }
    // At time 1000000 the readings are 1000000, 1000250, 1000500, until the clock advances.
    return s_now + kOverlayStep * s_overlayReads++;
}
