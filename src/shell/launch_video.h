// The launch video: a clip under the bundle's "games/h265" folder (the frame
// driver's path for the back-buffer size) played silently, fitted to the
// screen over black, before the launch image. It ends when the clip has been
// shown or when pointer device 0 is pressed (a click or a touch); a clip
// that is missing or does not open leaves the launch image's path.
//
// The clock: the host's monotonic clock, or, with the fixed clock of
// "-fixedclock", one refresh at 60 per second per step, so that a
// screenshot of a given refresh always shows the same picture. Main thread
// only; needs the screen's GL context for drawing.
#pragma once

#include <cstdint>

// Opens the clip at the path; false when there is none or it does not open.
bool LaunchVideo_Start(const char* path);
// One refresh: advances and draws the clip; false (and everything freed)
// once it ended or pointer device 0 is pressed.
bool LaunchVideo_Playing();
// Frees the player and its texture (also done when it stops playing).
void LaunchVideo_Stop();
