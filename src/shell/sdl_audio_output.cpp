#include "shell/sdl_audio_output.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "audio/output_device.h"

namespace {
SDL_AudioDeviceID g_device = 0;
AudioRenderFn g_render = nullptr;
void* g_user = nullptr;
bool g_initialised = false;

void Callback(void*, Uint8* stream, int length) {
    g_render(g_user, reinterpret_cast<float*>(stream), static_cast<uint32_t>(length) /
                                                          static_cast<uint32_t>(sizeof(float)) / 2u);
}

void Close() {
    if (g_device) SDL_CloseAudioDevice(g_device);
    g_device = 0;
    if (g_initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_initialised = false;
}

bool Open(uint32_t rate, uint32_t channels, AudioRenderFn render, void* user, uint32_t* grantedRate,
          uint32_t* grantedChannels) {
    Close();  // a reopen leaves nothing of the old output open
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        printf("Error: SDL audio could not start: %s\n", SDL_GetError());
        return false;
    }
    g_initialised = true;
    g_render = render;
    g_user = user;
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 1024;
    want.callback = Callback;
    // Only the rate may differ: SDL converts anything else to stereo floats,
    // the layout the callback hands on.
    g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!g_device) {
        printf("Error: SDL_OpenAudioDevice failed: %s\n", SDL_GetError());
        Close();
        return false;
    }
    *grantedRate = static_cast<uint32_t>(have.freq);
    *grantedChannels = have.channels;
    return true;
}

void Start() {
    if (g_device) SDL_PauseAudioDevice(g_device, 0);
}

void Stop() {
    if (g_device) SDL_PauseAudioDevice(g_device, 1);
}
}  // namespace

void SdlAudioOutput_Install() { Audio_SetOutputServices({Open, Start, Stop, Close}); }
