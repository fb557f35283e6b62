// The host's "-padtrace FILE": a virtual pad (shell/sdl_gamepads.h) attached
// before the game's first frame, whose buttons and axes change at the runner
// frames the file gives. One step per line, blank lines and "#" comments
// aside:
//   <frame> button <name> <value>   SDL's button name ("a", "start", "dpup" ...), 0 or 1
//   <frame> axis <name> <value>     SDL's axis name ("leftx", "lefttrigger" ...), -1..1
//   <frame> detach                  unplugs the pad
//   <frame> attach                  plugs it in again
// Frames count from 0, the game's first frame; a step takes effect in the
// input read of its frame.
#pragma once

#include <cstdint>
#include <string>

// Reads the file; false with the reason ("line 3: unknown button 'q'").
bool PadTrace_Load(const char* path, std::string* error);
bool PadTrace_Active();
// Attaches the pad; false with SDL's reason.
bool PadTrace_Start(std::string* error);
// Before runner frame `frame`: the steps of that frame.
void PadTrace_BeforeFrame(int64_t frame);
