// The input recorder that scripts drive (vmc_record_input_playback,
// vmc_save_input_playback, vmc_input_playback): records a chosen part of the
// pointer and keyboard state each frame, with the random generator's state,
// into a growing buffer, saves it zlib-compressed into the save area, and
// plays such a file back on top of the live input.
//
// Flags: 2 all ten pointer devices, else 1 device 0 only; 4 the keyboard.
// File (after inflating): s32 version 20817, the random state as 18 u32
// (seed, index, 16 words), s32 reserved, s32 frame count, s32 flags, the
// name (zero-terminated), then one frame record per frame: per device 21
// s32 (window x, y, last and current button, down/released/pressed of
// buttons 1..5, wheel up and down), then with flag 4 the keyboard (last and
// current key, down/released/pressed of keys 0..255, the three other-key
// flags). keyboard_string is never recorded.
//
// Recorder files are untrusted: every read is bounded, and playback stops
// (posting "ReplayPlaybackStopped" once) when a whole frame is no longer
// there. Refusals print their message and change nothing.
#pragma once

#include <cstdint>

constexpr int32_t kRecorderVersion = 20817;

void Recorder_StartRecording(int32_t flags);
void Recorder_SaveRecording(const char* fileName);
// Reads the file (the bundle first, then the save area); false when it is
// missing or refused.
bool Recorder_LoadPlayback(const char* fileName);
void Recorder_StartPlayback();
// Loads playback from bytes already in memory (what LoadPlayback does after
// reading the file).
bool Recorder_LoadPlaybackBytes(const uint8_t* bytes, int32_t size);
// Once per frame at the end of the live read: records or plays one frame.
void Recorder_Frame();
bool Recorder_IsRecording();
bool Recorder_IsPlaying();
// Back to idle, every buffer freed.
void Recorder_Reset();
