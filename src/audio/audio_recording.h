// Recording: the recording-device list (the mixer names one device,
// "default"), the recorder table (a recorder's slot is the index scripts see
// as "channel_index"), and the one capture device, which keeps what it is
// given in a 32-second ring buffer at its hardware rate and hands it out as
// 16-bit mono samples at the requested rate (16000 Hz) by decimation.
//
// Where the samples come from, chosen each time a recording starts: the file
// source when the host picked one ("-capturefile in.wav", 16-bit mono PCM),
// which delivers the file's samples at its rate as the audio clock passes,
// so runs on the file output device are exact; else the platform's input
// device (AudioCaptureServices) at the rate it grants, unless the output is
// the null device, which takes no system device for recording either. With
// neither (a machine without a microphone) recordings start and deliver
// nothing.
//
// Threads: the platform device's input callback runs on its own thread and
// only writes the ring buffer, and only while the recording flag is set; the
// file source writes it on the main thread from the frame's update. The ring
// buffer itself changes only while the input device is closed. Everything
// else is main-thread only.
#pragma once

#include <cstdint>
#include <string>

// The file capture source; false when the file is not 16-bit mono PCM WAV.
bool AudioCapture_SelectFile(const char* path);

// What the platform layer offers for recording: an input device of signed
// 16-bit mono samples that calls `input` on its own thread with each block
// it captured. open makes the device, paused, and reports the rate it
// granted, or gives false when there is no input; start and stop resume and
// pause it; close waits for a running callback to return and frees the
// device. Any member may be null (no input).
using AudioCaptureInputFn = void (*)(void* user, const int16_t* samples, uint32_t count);
struct AudioCaptureServices {
    bool (*open)(AudioCaptureInputFn input, void* user, uint32_t* grantedRate);
    void (*start)();
    void (*stop)();
    void (*close)();
};
void Audio_SetCaptureServices(const AudioCaptureServices& services);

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
