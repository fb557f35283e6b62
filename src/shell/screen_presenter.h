// The screen the game renders into, and its way to a window or a file. The
// frame renders into a framebuffer object whose colour is a texture, one per
// drawable size: a size seen before gets its earlier record back (records are
// kept until the context ends). A window gets that texture as one
// nearest-filtered quad over the whole drawable; a screenshot reads it back
// as RGBA rows, top row first. Needs a current OpenGL ES context; main
// thread only.
#pragma once

#include <cstdint>
#include <string>

// Makes the record of width x height current (creating it the first time)
// and binds its framebuffer; false when the framebuffer is incomplete
// ("Failed to make complete framebuffer object %x" is logged).
bool Screen_Use(int32_t width, int32_t height);
uint32_t Screen_Framebuffer();  // 0 before the first Screen_Use
int32_t Screen_Width();
int32_t Screen_Height();
int32_t Screen_RecordCount();
// Deletes every record (before the context ends).
void Screen_DeleteAll();

// Draws the current screen texture over the default framebuffer of a window
// of the given drawable size (the caller swaps), then binds the screen again.
void Screen_DrawToWindow(int32_t width, int32_t height);
// The current screen as RGBA, rows top first; false without a screen.
bool Screen_ReadRGBA(std::string* pixels, int32_t* width, int32_t* height);
// Compiles and links a program from GLSL ES source; 0 on failure, with the
// link log (when longer than one byte) in *log.
uint32_t Screen_LinkProgram(const char* vertexSource, const char* fragmentSource, std::string* log);
// Writes the current screen as an RGBA PNG file at the path.
bool Screen_WritePNG(const char* path);
