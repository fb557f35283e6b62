// The video built-ins (video_open .. video_get_volume, in their registration
// order at the "video.builtins" point) over the process-wide player of
// video_playback.h, and video_draw's surface: the frame due is copied into
// a fixed buffer of width x height x 4 bytes and from there into a surface
// of the video's size, made without a depth buffer. The surface and the
// buffer live from the first video_draw that sees the player ready until one
// that sees it not ready (or the end of the game).
//
// The plug-in: the built-ins, the player's frame step (Video_Update) and the
// end of the game (the player closes and the surface and buffer go).
// Main thread only.
#pragma once

#include <cstdint>

struct RunnerPlugin;

RunnerPlugin Video_RunnerPlugin();

// video_draw's state: the surface (-1 none), the buffer index (-1 none) and
// the size the surface was made for; for tests.
struct VideoDrawState {
    int32_t surface = -1;
    int32_t buffer = -1;
    int32_t width = -1;
    int32_t height = -1;
};
VideoDrawState VideoDraw_State();
