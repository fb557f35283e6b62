// The audio session's recording mode. A desktop has no shared audio session
// to switch: every input device may record while sound plays, so asking for
// play-and-record always succeeds.
#pragma once

#include <cstdint>

// Puts the audio session into play-and-record; 0 on success, else the
// session's error code. Called each time the capture device opens.
int32_t Platform_RequestRecordingSession();
