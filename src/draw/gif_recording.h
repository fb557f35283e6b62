// Animated GIFs recorded from surfaces: gif_open starts a recording of a
// fixed size, gif_add_surface appends a surface's pixels as a frame (with a
// palette of its own from the colour quantiser, or the fixed 3-3-2 palette),
// gif_save writes the stream into the save area and gif_save_buffer hands it
// to the script as a buffer. A recording keeps its frames (palette, raster,
// delay) until the save, which writes the whole stream through giflib's
// encoder and Gif_WriteToBuffer into a grow buffer made at open time; every
// frame carries the loop block and its own timing block. A recording ends
// with its save.
//
// Recordings whose raster (width x height) exceeds the setting
// "WF_GIF_MAX_PIXELS" (default 16,777,216) are refused, as are non-positive
// sides. A save whose encoder or file write fails returns -1, prints one
// console line and leaves no file. Main thread only.
#pragma once

#include <cstdint>

#include "runner/runner_plugins.h"
#include "value/builtin_registry.h"

struct GifFileType;

// The encoder's output routine: appends `length` bytes to the buffer of the
// recording named by the encoder's user data; the count written (0 when the
// buffer is gone, which marks the recording's write as failed).
int Gif_WriteToBuffer(GifFileType* gif, const uint8_t* bytes, int length);

// The 3-3-2 palette index of an 8-bit colour.
int32_t Gif_Index332(int32_t red, int32_t green, int32_t blue);

// The buffer that recording `index` writes into, -1 when there is none.
int32_t Gif_RecordingBuffer(int32_t index);
// Ends every recording (the game's end), deleting their buffers.
void Gif_FreeAll();

const BuiltinFunction* GifBuiltins_Table(int32_t* count);

// Registers the four built-ins at "draw.gif"; frees recordings at the game's end.
RunnerPlugin Gif_RunnerPlugin();
