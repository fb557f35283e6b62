// Recording: the recording-device list (the mixer names one device,
// "default"), the recorder table (a recorder's slot is the index scripts see
// as "channel_index"), and the one capture device, which keeps what it is
// given in a 32-second ring buffer at its hardware rate and hands it out as
// 16-bit mono samples at the requested rate (16000 Hz) by decimation.
//
// Where the samples come from: a capture source the host chose. With none
// (a machine without a microphone) recordings start and deliver nothing; the
// file source ("-capturefile in.wav", 16-bit mono PCM) delivers the file's
// samples at its rate as the audio clock passes, so runs on the file output
// device are exact.
//
// Threads: the capture source writes the ring buffer (here on the main
// thread from the frame's update); everything else is main-thread only.
#pragma once

#include <cstdint>
#include <string>

// The file capture source; false when the file is not 16-bit mono PCM WAV.
bool AudioCapture_SelectFile(const char* path);

// count output samples from `in` (at `ratio` input samples per output
// sample): each output averages its window's inputs with weights doubling
// toward the newest, output 0 is in[0]. Reads at most inCount inputs.
void Capture_Decimate(const int16_t* in, int32_t inCount, float ratio, int16_t* out, int32_t count);

int32_t Audio_RefreshRecorderList();
int32_t Audio_GetRecorderCount();
int32_t Audio_GetRecorderListSize();
// 0 and the name, or 1 after the device line.
int32_t Audio_GetRecorderInfo(int32_t device, std::string* name);
int32_t Audio_StartRecording(int32_t device);
int32_t Audio_StopRecording(int32_t recorder);
int32_t Audio_GetRecorderAvailableBytes(int32_t recorder);
void Audio_ReadRecorderData(int32_t recorder, uint8_t* dest, int32_t bytes);
// Feeds the capture device what its source has delivered by now.
void Audio_PumpCapture();
// Stops every recording (the engine's shutdown).
void Audio_StopAllRecordings();
