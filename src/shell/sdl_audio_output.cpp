/*
 * Fills SDL's playback buffer through the render function given to Open, kept with its user
 * pointer in file-level variables. The same pointer is handed to Audio_OutputLost when the open
 * device is removed.
 */
#include "shell/sdl_audio_output.h"

#include "audio/output_device.h"
#include "shell/sdl_audio_device.h"

namespace {
SdlAudioDevice g_device;
AudioRenderFn g_render = nullptr;
void* g_user = nullptr;

void Callback(void*, Uint8* stream, int length) {
    // Bytes become stereo frames: 8192 bytes / 4 / 2 = 1024 frames.
    g_render(g_user, reinterpret_cast<float*>(stream), static_cast<uint32_t>(length) /
                                                          static_cast<uint32_t>(sizeof(float)) / 2u);
}

bool Open(uint32_t rate, uint32_t channels, AudioRenderFn render, void* user, uint32_t* grantedRate,
          uint32_t* grantedChannels) {
    // The old callback must have ended before the pointers it reads are replaced.
    g_device.Close();
    g_render = render;
    g_user = user;
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 1024;
    want.callback = Callback;
    // SDL converts anything but the rate to stereo floats, the layout the callback hands on.
    if (!g_device.Open(want, false, &have)) return false;
    *grantedRate = static_cast<uint32_t>(have.freq);
    *grantedChannels = have.channels;
    return true;
}

void Start() { g_device.Start(); }
void Stop() { g_device.Stop(); }
void Close() {
    g_device.Close();
    // Cleared only after the close, when no callback can still use it.
    g_user = nullptr;
}
}  // namespace

void SdlAudioOutput_HandleEvent(const SDL_Event& event) {
    if (event.type != SDL_AUDIODEVICEREMOVED || event.adevice.iscapture) return;
    // Removals of other playback devices, or any that arrive after Close, are ignored.
    if (g_device.Id() == 0 || event.adevice.which != g_device.Id()) return;
    Audio_OutputLost(g_user);
}

void SdlAudioOutput_Install() { Audio_SetOutputServices({Open, Start, Stop, Close}); }

unsigned SdlAudioOutput_DeviceId() { return g_device.Id(); }
