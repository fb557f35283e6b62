// Video playback: one decoder (video_decoder.h) played against a clock, its
// sound queued on one mixer source, and the process-wide player behind the
// video built-ins (the glue functions Video_Open .. Video_GetVolume).
//
// The clock: the position of the sound the mixer has played while it plays,
// else the game's clock (microseconds, injectable for tests) advanced from the
// last position; it stands still while paused and before the first picture.
// The picture shown is the latest one whose time the clock has reached.
//
// The process-wide player keeps the states 0 closed, 1 opening (until the
// first picture is decoded), 2 playing, 3 paused, and the playback status -2
// not ready, 0 playing. Readiness and the end of the file are noticed by
// Video_Update, once a frame, which posts {"type": "video_start"} and
// {"type": "video_end"} as asynchronous event 70. A file is looked for in the
// bundle (the name, then "games/" and the name), then as given; a path that
// is not a bundle file must lie inside the save area or the bundle.
//
// Main thread only; the decoder's worker is joined by Video_Close, by opening
// another file and by the end of the game.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/video_decoder.h"

class VideoPlayback {
public:
    VideoPlayback() = default;
    ~VideoPlayback();
    VideoPlayback(const VideoPlayback&) = delete;
    VideoPlayback& operator=(const VideoPlayback&) = delete;

    // Opens the file (an already resolved path); with `sound` its sound goes
    // to the mixer when the mixer runs.
    bool Open(const std::string& path, bool sound, std::string* error);
    // The first picture has been decoded.
    bool Ready();
    // Starts the clock at the current position (the first call plays).
    void Play();
    void Pause();
    // Advances the clock, takes the pictures that are due and feeds the sound.
    void Update();
    // The whole file has been shown.
    bool Ended();
    void SeekTo(double seconds);

    int32_t Width() const { return m_decoder ? m_decoder->Width() : 0; }
    int32_t Height() const { return m_decoder ? m_decoder->Height() : 0; }
    double Duration() const { return m_decoder ? m_decoder->Duration() : 0; }
    double Position() const { return m_position; }
    // The picture due now (null before the first one); `serial` counts the
    // pictures taken.
    const VideoPicture* Current() const { return m_hasPicture ? &m_picture : nullptr; }
    uint64_t Serial() const { return m_serial; }
    void SetVolume(float volume);
    uint32_t SoundSource() const { return m_source; }
    // This player's own clock (microseconds) in place of the shared one.
    void SetClock(int64_t (*clock)()) { m_clock = clock; }

private:
    struct Queued {
        uint32_t buffer;
        std::vector<int16_t> samples;
        double time;
    };
    double SoundPosition(bool* playing);
    void ReclaimSound();
    void FeedSound();
    void DropSound();

    int64_t Now() const;

    std::unique_ptr<VideoDecoder> m_decoder;
    int64_t (*m_clock)() = nullptr;
    bool m_playing = false;
    double m_position = 0;
    int64_t m_anchor = 0;  // the clock when m_position was taken
    VideoPicture m_picture;
    bool m_hasPicture = false;
    double m_shownUntil = 0;  // the end time of the last picture taken
    uint64_t m_serial = 0;
    uint32_t m_source = 0;
    float m_volume = 1;
    std::vector<Queued> m_queued;  // oldest first
};

// The clock the players read (microseconds); null puts the host's clock back.
void Video_SetClock(int64_t (*clock)());

// The file a name stands for, in the lookup order above; false (and the
// candidate last tried in *out) when none is there or it lies outside the
// save area and the bundle.
bool Video_ResolvePath(const std::string& name, std::string* out);

// ---- the process-wide player (the glue of the video built-ins) ----
void Video_Open(const char* path);
void Video_Close();
// Copies the picture due now into `buffer` (width x height x 4 bytes).
bool Video_CopyFrame(uint8_t* buffer);
double Video_GetWidth();
double Video_GetHeight();
double Video_GetPlaybackStatus();
void Video_Pause();
void Video_Resume();
void Video_EnableLoop(double value);
double Video_IsLooping();
void Video_SeekTo(double milliseconds);
double Video_GetDuration();
double Video_GetPosition();
double Video_GetState();
double Video_GetFormat();
void Video_SetVolume(double volume);
double Video_GetVolume();
// Once a frame: readiness ("video_start"), the clock, and the end of the file
// ("video_end", or a restart when looping).
void Video_Update();
// The player's mixer source (0 without one): for tests.
uint32_t Video_SoundSource();
