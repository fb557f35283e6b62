// The launch image: a PNG read whole into memory, drawn over the screen (the
// current screen of screen_presenter.h) as one textured quad through its own
// small program, over a background colour, before the runner starts. The
// program is built once and kept for the process; the texture and the
// decoded pixels live from the first draw until Splash_Free. Needs a current
// OpenGL ES context; main thread only.
#pragma once

#include <cstdint>
#include <string>

// Fill modes: 0 cover (keeps the aspect, overflows), 1 fit (keeps the
// aspect, bars), 2 stretch; any other value covers.
// Half extents in normalised device coordinates of an image of w x h on a
// screen of sw x sh.
void Splash_QuadExtent(int32_t fill, int32_t w, int32_t h, int32_t sw, int32_t sh, float* halfX, float* halfY);

// Clears the screen to (r·a, g·a, b·a, 1) and draws the image at alpha a.
// A PNG that does not decode leaves the cleared screen.
void Splash_Draw(const uint8_t* png, int32_t length, int32_t fill, float r, float g, float b, float a);
// Clears the screen to black and draws a picture (RGBA, rows top first)
// fitted inside it: the launch video's current frame.
void Splash_DrawFrame(const uint8_t* rgba, int32_t w, int32_t h);
// Deletes the launch video's texture.
void Splash_FreeFrame();
// Deletes the texture and the decoded pixels (the caller owns the bytes).
void Splash_Free();
// Reads a whole file; false when it cannot be read.
bool Splash_LoadFile(const std::string& path, std::string* bytes);
