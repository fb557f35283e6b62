// The host's "-touchtrace FILE" and "-fixedclock", for driving touches
// through a running game the same way every run.
//
// A touch trace feeds the view's touch calls (input/view_input.h) at the
// runner frames the file gives. One step per line, blank lines and "#"
// comments aside:
//   <frame> down <touch> <x> <y>   a touch begins at window point (x, y)
//   <frame> move <touch> <x> <y>   it moves there
//   <frame> up <touch>             it ends
// Frames count from 0, the game's first frame; a step takes effect in the
// input read of its frame; touches are any whole numbers naming a finger.
//
// The fixed clock stands in for the engine's microsecond clock in the frame
// loop and the input state: it starts at one second and moves on by one
// frame period of the game's speed before every runner frame. The debug
// overlay's timing sections read it too, each read a quarter millisecond
// past the one before within a frame, so that its timing bar and graphs
// have widths and a screenshot of them is the same every run.
#pragma once

#include <cstdint>
#include <string>

// Reads the file; false with the reason ("line 3: unknown step 'tap'").
bool TouchTrace_Load(const char* path, std::string* error);
// Before runner frame `frame`: the steps of that frame.
void TouchTrace_BeforeFrame(int64_t frame);

// Puts the fixed clock in place of the frame loop's, the input's and the
// debug overlay's clocks.
void FixedClock_Install();
bool FixedClock_Active();
// Moves it on by one frame at this many frames per second (60 when not above 0).
void FixedClock_Advance(double framesPerSecond);
int64_t FixedClock_Now();
// The overlay's reading: the frame's fixed time plus 250 microseconds for
// every earlier reading at that time.
int64_t FixedClock_OverlayNow();
