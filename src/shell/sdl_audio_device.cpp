#include "shell/sdl_audio_device.h"

#include <dlfcn.h>

#include <cstdio>

namespace {
// ALSA's error handler type (alsa/error.h), declared here so that the runner
// neither links nor needs the library: SDL loads it at run time.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);

void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// SDL's own audio log lines: dropped, the one line of Open speaks for them.
SDL_LogOutputFunction s_previousLog = nullptr;
void* s_previousLogData = nullptr;
void FilterAudioLog(void*, int category, SDL_LogPriority priority, const char* message) {
    if (category == SDL_LOG_CATEGORY_AUDIO) return;
    if (s_previousLog) s_previousLog(s_previousLogData, category, priority, message);
}

// Without a sound card ALSA prints a line on stderr for every device that
// SDL probes. Its handler is process-wide: set once on the library that SDL
// will load (the same soname gives the same copy), which stays loaded.
void QuietAudioLibraries() {
    static bool done = false;
    if (done) return;
    done = true;
    if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) {
        using SetHandler = int (*)(AlsaErrorHandler);
        if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(SilentAlsaError);
    }
    SDL_LogGetOutputFunction(&s_previousLog, &s_previousLogData);
    SDL_LogSetOutputFunction(FilterAudioLog, nullptr);
}

// One line per process for a missing recording device: a reopen that fails
// again says nothing new. A missing output device is reported by the audio
// layer's own line as it falls back to the null device, so nothing is said
// here: one line speaks for the libraries.
void ReportNoDevice(bool capture, const char* why) {
    static bool said = false;
    if (!capture || said) return;
    said = true;
    printf("Audio: no recording device (%s); recordings deliver nothing\n", why);
}
}  // namespace

bool SdlAudioDevice::Open(const SDL_AudioSpec& want, bool capture, SDL_AudioSpec* have) {
    Close();  // a reopen leaves nothing of the old device open
    QuietAudioLibraries();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        ReportNoDevice(capture, SDL_GetError());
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
        ReportNoDevice(capture, SDL_GetError());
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
