// One SDL2 audio device, for playback or recording, holding SDL's audio
// subsystem while it is open: opened paused, resumed and paused, closed
// (SDL returns from closing once a running callback has returned, so the
// callback's data may go after Close). Only the rate may differ from what
// was asked: SDL converts the format and the channel count. Main thread only.
#pragma once

#include <SDL2/SDL.h>

class SdlAudioDevice {
public:
    // Closes what was open, then opens SDL's default device; a rate of 0 asks
    // for the rate the device prefers (48000 when SDL cannot tell). False when
    // SDL's audio cannot start or the device cannot be opened: the first
    // failure of each direction prints one line, and ALSA's and SDL's own
    // audio messages are kept off the console.
    bool Open(const SDL_AudioSpec& want, bool capture, SDL_AudioSpec* have);
    void Start();
    void Stop();
    void Close();
    // SDL's id of the open device, 0 when none is open.
    SDL_AudioDeviceID Id() const { return m_device; }

private:
    SDL_AudioDeviceID m_device = 0;
    bool m_initialised = false;
};
