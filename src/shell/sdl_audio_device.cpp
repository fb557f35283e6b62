#include "shell/sdl_audio_device.h"

#include <cstdio>

bool SdlAudioDevice::Open(const SDL_AudioSpec& want, bool capture, SDL_AudioSpec* have) {
    Close();  // a reopen leaves nothing of the old device open
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        printf("Error: SDL audio could not start: %s\n", SDL_GetError());
        return false;
    }
    m_initialised = true;
    SDL_AudioSpec asked = want;
    if (asked.freq == 0) {
        SDL_AudioSpec preferred{};
        char* name = nullptr;
        asked.freq = SDL_GetDefaultAudioInfo(&name, &preferred, capture ? 1 : 0) == 0 && preferred.freq > 0
                         ? preferred.freq
                         : 48000;
        SDL_free(name);
    }
    m_device = SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &asked, have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!m_device || have->freq <= 0) {
        printf("Error: SDL_OpenAudioDevice failed: %s\n", SDL_GetError());
        Close();
        return false;
    }
    return true;
}

void SdlAudioDevice::Start() {
    if (m_device) SDL_PauseAudioDevice(m_device, 0);
}

void SdlAudioDevice::Stop() {
    if (m_device) SDL_PauseAudioDevice(m_device, 1);
}

void SdlAudioDevice::Close() {
    if (m_device) SDL_CloseAudioDevice(m_device);
    m_device = 0;
    if (m_initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_initialised = false;
}
