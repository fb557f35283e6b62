/*
 * Feeds recorded samples from SDL's callback to the input function given to Open, kept with its
 * user pointer in file-level variables.
 */
#include "shell/sdl_audio_capture.h"

#include "audio/audio_recording.h"
#include "shell/sdl_audio_device.h"

namespace {
SdlAudioDevice g_device;
AudioCaptureInputFn g_input = nullptr;
void* g_user = nullptr;

void Callback(void*, Uint8* stream, int length) {
    // SDL counts bytes, the receiver 16-bit samples: 2048 bytes are 1024 samples.
    g_input(g_user, reinterpret_cast<const int16_t*>(stream), static_cast<uint32_t>(length) / 2u);
}

bool Open(AudioCaptureInputFn input, void* user, uint32_t* grantedRate) {
    // Closing first ends the old callback before the pointers it reads change.
    g_device.Close();
    g_input = input;
    g_user = user;
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = 0;  // the device's own rate
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    want.callback = Callback;
    if (!g_device.Open(want, true, &have)) return false;
    *grantedRate = static_cast<uint32_t>(have.freq);
    return true;
}

void Start() { g_device.Start(); }
void Stop() { g_device.Stop(); }
void Close() { g_device.Close(); }
}  // namespace

void SdlAudioCapture_Install() { Audio_SetCaptureServices({Open, Start, Stop, Close}); }
