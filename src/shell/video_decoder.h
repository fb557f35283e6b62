// One video file decoded on its own worker thread.
//
// The file is untrusted input to large decoders, so the opening is narrow:
// the caller has already resolved and confined the path; the file is opened
// here as a regular file and handed to the demuxer through our own reader,
// so no protocol (a "concat:" list, a URL) is ever reached, and any nested
// open a container asks for is refused. Only the first video stream and the
// first audio stream are read; a picture larger than 8192 a side is refused.
// The decoding libraries are loaded on the first open (video_libraries.h);
// when they cannot be, every open fails with that reason.
//
// The worker decodes ahead into two small bounded queues: pictures as RGBA
// (4 bytes per pixel, rows packed, top row first, the natural size) and
// sound as 16-bit interleaved samples (mono or stereo, the stream's own
// rate). It waits while a queue is full, and wakes for a seek or a stop.
// At the end of the file it marks the end and waits. The destructor stops
// and joins the worker.
//
// Threads: every public member is called from one owning thread (the main
// thread); the worker touches only the decoder and the queues, which are
// guarded by one mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct VideoPicture {
    double time = 0;      // seconds from the start of the file
    double duration = 0;  // seconds it stays on screen (0 when unknown)
    std::vector<uint8_t> rgba;
};

struct VideoSound {
    double time = 0;  // seconds of its first sample
    std::vector<int16_t> samples;  // interleaved
};

// The largest side of a picture the decoder takes.
constexpr int32_t kVideoMaxSide = 8192;

class VideoDecoder {
public:
    // Opens the file and starts the worker; null with the reason when the
    // file cannot be opened or holds no video stream that fits.
    static std::unique_ptr<VideoDecoder> Open(const std::string& path, std::string* error);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    double Duration() const { return m_duration; }  // seconds, 0 when unknown
    bool HasSound() const { return m_channels > 0; }
    int32_t SoundChannels() const { return m_channels; }
    int32_t SoundRate() const { return m_rate; }

    // Takes the oldest decoded picture when its time is at most `time`
    // (seconds); false when none is due yet.
    bool TakeDue(double time, VideoPicture* out);
    // The time of the oldest decoded picture; false when none is queued.
    bool PeekTime(double* time);
    // Takes every decoded sound block.
    std::vector<VideoSound> TakeSound();
    // The worker has read and drained the whole file and every picture has
    // been taken.
    bool Finished();
    // Drops what is queued and goes on decoding from `seconds`; pictures
    // before it are skipped.
    void Seek(double seconds);

    struct Codec;  // the demuxer, decoders and scaler (libav*)

private:
    VideoDecoder() = default;
    void Run();
    bool DecodeOne(Codec& c);  // false at the end of the file or on an error
    void PushPicture(VideoPicture&& p);
    void PushSound(VideoSound&& s);
    bool WaitForRoom(bool picture);  // false when a stop or a seek came

    int32_t m_width = 0, m_height = 0, m_channels = 0, m_rate = 0;
    double m_duration = 0;
    std::unique_ptr<Codec> m_codec;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<VideoPicture> m_pictures;
    std::deque<VideoSound> m_sound;
    size_t m_soundSamples = 0;
    bool m_stop = false;
    bool m_seekPending = false;
    double m_seekTo = 0;
    bool m_ended = false;
    std::thread m_worker;
};

// Converts one block of decoded samples to 16-bit interleaved, keeping at
// most `outChannels` channels (the first ones). `planes` holds one pointer
// per channel for the planar formats and one for the packed ones.
// `format` is the decoder's sample format number (libavutil's).
void Video_ConvertSamples(int32_t format, const uint8_t* const* planes, int32_t channels, int32_t frames,
                          int32_t outChannels, int16_t* out);
