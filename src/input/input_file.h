// The input file of the -record and -playback switches: one raw frame record
// of 5146 bytes per game frame, little-endian, no header. While recording,
// each frame's finished state is appended (and flushed); while playing back,
// each frame's state is read from the file in place of the live devices,
// device 0's window position (the mouse) included.
// With both switches the file is only read. A file that ends, or ends in a
// partial record, stops playback cleanly: the input stays as the last whole
// frame left it.
#pragma once

#include <cstdint>

struct InputFileOptions;
struct InputState;

constexpr int32_t kInputFileFrameSize = 5146;

void InputFile_Open(const InputFileOptions& options);
void InputFile_Close();
bool InputFile_Playing();    // a file is open for reading and has not ended
bool InputFile_Recording();  // a file is open for writing
void InputFile_PlaybackFrame();
void InputFile_RecordFrame();

// Device 0's window position, which a frame record carries beside the state.
struct InputFileMouse {
    int32_t x = 0, y = 0;
};
// One frame record of the state, and the state from one (the keyboard
// string is terminated whatever the record holds).
void InputFile_EncodeFrame(const InputState& state, uint8_t out[kInputFileFrameSize], InputFileMouse mouse = {});
void InputFile_DecodeFrame(const uint8_t in[kInputFileFrameSize], InputState* state, InputFileMouse* mouse = nullptr);
