/*
 * Replays a recorded list of gamepad actions on SDL's virtual pad, frame by frame. PadTrace_Load
 * parses the file into s_trace, PadTrace_Start rewinds it and attaches the pad, and
 * PadTrace_BeforeFrame then applies the steps that have come due. The replay depends on the steps
 * being in frame order, because a single index moves through them and never goes back.
 */
#include "shell/pad_trace.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "core/console.h"
#include "shell/sdl_gamepads.h"
#include "shell/trace_file.h"

namespace {

enum StepKind { STEP_BUTTON, STEP_AXIS, STEP_ATTACH, STEP_DETACH };
struct Step {
    int64_t frame;
    StepKind kind;
    std::string name;
    double value;
};

struct Trace {
    bool active = false;
    std::vector<Step> steps;  // by frame, file order within a frame
    // Index of the first step not yet applied.
    size_t next = 0;
} s_trace;

// Reads one step, such as "30 detach", and on failure puts the reason in why. Attach and detach
// leave name and value unset, and the replay does not read them for those kinds. A leftover word
// is refused: "30 detach 1" reports an unexpected '1'.
bool ParseLine(const std::string& line, Step* step, std::string* why) {
    std::istringstream words(line);
    std::string frame, kind, name, value, extra;
    words >> frame >> kind;
    if (!TraceFile_ReadWhole(frame, &step->frame, false)) {
        *why = "a frame number of 0 or more comes first";
        return false;
    }
    if (kind == "attach" || kind == "detach") {
        step->kind = kind == "attach" ? STEP_ATTACH : STEP_DETACH;
    } else if (kind == "button" || kind == "axis") {
        words >> name >> value;
        step->kind = kind == "button" ? STEP_BUTTON : STEP_AXIS;
        step->name = name;
        if (!(step->kind == STEP_BUTTON ? SdlVirtualPad_IsButton(name.c_str()) : SdlVirtualPad_IsAxis(name.c_str()))) {
            *why = "unknown " + kind + " '" + name + "'";
            return false;
        }
        if (!TraceFile_ReadNumber(value, &step->value) || step->value < -1 || step->value > 1) {
            *why = "a value from -1 to 1 ends a " + kind + " step";
            return false;
        }
    } else {
        *why = "unknown step '" + kind + "'";
        return false;
    }
    if (words >> extra) {
        *why = "unexpected '" + extra + "'";
        return false;
    }
    return true;
}

}  // namespace

bool PadTrace_Load(const char* path, std::string* error) {
    // Filled apart from s_trace, so a file that fails to load leaves the previous trace in place.
    Trace trace;
    if (!TraceFile_Load(path, ParseLine, &trace.steps, error)) return false;
    trace.active = true;
    s_trace = trace;
    return true;
}

bool PadTrace_Active() { return s_trace.active; }

bool PadTrace_Start(std::string* error) {
    s_trace.next = 0;
    return SdlVirtualPad_Attach(error);
}

void PadTrace_BeforeFrame(int64_t frame) {
    if (!s_trace.active) return;
    // Steps of earlier frames still count as due, so a skipped frame number loses nothing. With
    // steps at frames 5, 5 and 9, the call for 5 applies two, and a call for 9 or 10 applies the
    // third.
    for (; s_trace.next < s_trace.steps.size() && s_trace.steps[s_trace.next].frame <= frame; ++s_trace.next) {
        const Step& step = s_trace.steps[s_trace.next];
        std::string error;
        switch (step.kind) {
        case STEP_BUTTON: SdlVirtualPad_SetButton(step.name.c_str(), step.value); break;
        case STEP_AXIS: SdlVirtualPad_SetAxis(step.name.c_str(), step.value); break;
        case STEP_DETACH: SdlVirtualPad_Detach(); break;
        case STEP_ATTACH:
            // A failed attach is only reported, and the remaining steps still run.
            if (!SdlVirtualPad_Attach(&error)) g_ReleaseConsole->Output("The virtual pad did not attach: %s\n", error.c_str());
            break;
        }
    }
}
