// The runner executable with touches: "-touchtrace" begins, moves and ends
// touches at the frames its file gives and "-fixedclock" moves the engine
// clock one frame period a frame, so the trace plays the same every run. The
// game's pad object has the instance Gesture events 0..5 and prints each
// event's subtype and event_data entries; a second object has every global
// Gesture event and prints the subtype, the map's size and the two-finger
// entries. Its global code round-trips the settings built-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string GestureCode(const std::string& name, const std::string& body) {
    return Script_Code("code " + name, body + "exit.i\n");
}

Expr Entry(const std::string& key) { return Call("ds_map_find_value", {Builtin("event_data"), Str(key)}); }

std::string PrintEntries(const std::string& label, const std::vector<std::string>& keys) {
    std::string code = Print(Str(label)) + Print(Call("ds_map_size", {Builtin("event_data")}));
    for (const std::string& key : keys) code += Print(Entry(key));
    return code;
}

const std::vector<std::string> kOneFinger = {"gesture", "touch",   "rawposX",      "rawposY",  "posX",
                                             "rawdiffX", "guiposX", "rawstartposX", "tapcount", "isflick"};
const std::vector<std::string> kTwoFinger = {"touch1",       "touch2",        "rawposX1",      "rawposX2",
                                             "rawmidpointX", "relativescale", "absolutescale"};

std::string GestureGlobalCode() {
    // Settings round trips (time setters keep whole microseconds), then the defaults back.
    // A quick second touch stays button 1 (not the double-click's right button).
    return Drop(Call("device_mouse_dbclick_enable", {Num(0)})) + Drop(Call("gesture_drag_time", {Num(0.2500004)})) +
           Print(Call("gesture_get_drag_time")) + Drop(Call("gesture_drag_time", {Num(0.16)})) +
           Drop(Call("gesture_flick_speed", {Num(3.5)})) + Print(Call("gesture_get_flick_speed")) +
           Drop(Call("gesture_flick_speed", {Num(2)})) + Drop(Call("gesture_tap_count", {Num(0)})) +
           Print(Call("gesture_get_tap_count")) + Drop(Call("gesture_tap_count", {Num(1)})) +
           Print(Call("gesture_get_rotate_angle")) + Print(Call("gesture_get_double_tap_time"));
}

std::string GestureGame() {
    std::string text = "header name=\"Gestures\" speed=60 width=1024 height=768\nvariables globals=0 instances=0 max_locals=0\n" +
                       GestureCode("init", GestureGlobalCode()) + "global_init init\n" +
                       "texture width=64 height=64\ntpag 0 x=0 y=0 w=64 h=64 bw=64 bh=64\n"
                       "sprite spr_pad width=64 height=64 bbox=0,0,63,63 collision=0 frames=0\n"
                       "object obj_pad sprite=0 visible=0\nobject obj_all\n";
    for (int s = 0; s <= 5; ++s) {
        const std::string name = "pad_" + std::to_string(s);
        text += GestureCode(name, PrintEntries("pad " + std::to_string(s), kOneFinger) +
                               Print(Call("device_mouse_x_to_gui", {Num(0)}))) +
                "event obj_pad gesture " +
                std::to_string(s) + " " + name + "\n";
    }
    for (int s = 64; s <= 76; ++s) {
        const std::string name = "all_" + std::to_string(s);
        text += GestureCode(name, PrintEntries("all " + std::to_string(s),
                                               s >= 70 ? kTwoFinger : std::vector<std::string>{"rawposX", "posX"})) +
                "event obj_all gesture " + std::to_string(s) + " " + name + "\n";
    }
    // Outside delivery event_data names no map.
    // The GUI at twice the window's scale: GUI positions are half the window's.
    text += GestureCode("all_create", Print(Builtin("event_data")) +
                                   Drop(Call("display_set_gui_maximise", {Num(2), Num(2)}))) +
            "event obj_all create 0 all_create\n";
    return text + "room rm width=1024 height=768\ninstance rm obj_pad 100 100 100001\ninstance rm obj_all 0 0 100002\n";
}

// What the game printed in its main loop, one line per event: the words of
// the lines from one "pad"/"all" label to the next.
std::vector<std::string> Events(const std::string& output) {
    std::vector<std::string> events;
    size_t at = output.find("Entering main loop.");
    if (at == std::string::npos) return events;
    at = output.find('\n', at) + 1;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        if (line.rfind("Script_Free", 0) == 0) break;
        if (line.empty() || line[0] == '*') continue;
        if (line.rfind("pad ", 0) == 0 || line.rfind("all ", 0) == 0 || events.empty()) events.push_back(line);
        else events.back() += " " + line;
    }
    return events;
}

TEST(GestureProcess, ATouchTraceRaisesTheGestureEventsWithTheirMaps) {
    const std::string dir = Test_MakeTempDir("gesture_process");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    const std::string game = RunnerProcess_WriteDescribedGame(dir, "gestures", GestureGame());
    ASSERT_FALSE(game.empty());
    const std::string trace = Test_DataPath("gestures/gestures.trace");
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(game) + " -nowindow -nopacing -fixedclock -touchtrace '" +
                                                trace + "' -frames 90");
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"0.25", "3.50", "0", "5", "0.10", "ref ds_map -1", "Entering main loop."});
    // pad: size, gesture, touch, rawposX, rawposY, posX, rawdiffX, guiposX,
    // rawstartposX, tapcount, isflick, device_mouse_x_to_gui(0); all: size, rawposX, posX, or for
    // two fingers size, touch1, touch2, rawposX1, rawposX2, rawmidpointX,
    // relativescale, absolutescale.
    const std::vector<std::string> expected = {
        // The tap: "tapcount" 1 at once.
        "pad 0 21 1 0 120 120 120 0 60 120 1 undefined 60", "all 64 21 120 120",
        // Two taps: counts 1 and 2 on one tracker, then the double tap.
        "pad 0 21 3 0 120 120 120 0 60 120 1 undefined 60", "all 64 21 120 120",
        "pad 0 21 3 0 122 121 122 2 61 120 2 undefined 61", "all 64 21 122 122",
        "pad 1 20 4 0 122 121 122 0 61 122 undefined undefined 61", "all 65 20 122 122",
        // Held past the drag time: drag start where the touch began, dragging
        // only in the frames that moved, drag end with a flick.
        "pad 2 20 6 0 110 110 110 0 55 110 undefined undefined 55", "all 66 20 110 110",
        "pad 3 20 6 0 130 110 130 20 65 110 undefined undefined 65", "all 67 20 130 130",
        "pad 3 20 6 0 160 110 160 30 80 110 undefined undefined 80", "all 67 20 160 160",
        "pad 4 21 6 0 160 110 160 30 80 110 undefined 1 80", "all 68 21 160 160",
        "pad 5 20 6 0 160 110 160 30 80 110 undefined undefined 80", "all 69 20 160 160",
        // The pinch (away from the pad: global events only): start, out by
        // 180/160, end when a finger lifts; each finger's touch then ends in a tap.
        "all 70 23 0 1 370 530 450 1 1", "all 72 23 0 1 360 540 450 1.13 1.13", "all 73 23 0 1 360 540 450 1 1",
        "all 64 21 540 540", "all 64 21 360 360"};
    EXPECT_EQ(Events(run.output), expected) << run.output;
}

}  // namespace
