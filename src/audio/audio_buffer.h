// What every layer of the audio engine shares: the growable interleaved float
// store AudioBuffer (buses, delay lines, scratch copies, the mixer), the
// output device's format as effects and buses learn it, the conversions
// between linear gain and decibels, and zero-filled aligned blocks.
//
// AudioBuffer keeps `channels` floats per frame, frame after frame; the
// sample of (channel c, frame f) is at c + f * channels. Resize reallocates
// only when a block needs more channels or more frames than the store holds,
// so a buffer reused from block to block stops allocating once it has seen
// the largest block.
#pragma once

#include <cstddef>
#include <cstdint>

class AudioBuffer {
public:
    AudioBuffer() = default;
    virtual ~AudioBuffer();
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Uses max(1, channels) x max(1, frames) floats, all set to 0; the store
    // is replaced (zero-filled) only when either count exceeds its capacity,
    // and the capacities then become the new counts.
    virtual void Resize(int32_t channels, int32_t frames);

    float* GetData() { return m_samples; }
    const float* GetData() const { return m_samples; }
    // 0 outside the channels and frames in use.
    float Get(int32_t channel, int32_t frame) const {
        if (channel < 0 || channel >= m_channels || frame < 0 || frame >= m_frames) return 0.0f;
        return m_samples[channel + static_cast<int64_t>(frame) * m_channels];
    }
    // Does nothing outside the channels and frames in use.
    void Set(int32_t channel, int32_t frame, float value) {
        if (channel < 0 || channel >= m_channels || frame < 0 || frame >= m_frames) return;
        m_samples[channel + static_cast<int64_t>(frame) * m_channels] = value;
    }

    int32_t Channels() const { return m_channels; }
    int32_t Frames() const { return m_frames; }
    int32_t ChannelCapacity() const { return m_channelCapacity; }
    int32_t FrameCapacity() const { return m_frameCapacity; }

protected:
    float* m_samples = nullptr;
    int32_t m_channelCapacity = 0;
    int32_t m_frameCapacity = 0;
    int32_t m_channels = 0;
    int32_t m_frames = 0;
};

// The open output device's sample rate and channel count; both 0 while no
// device is open.
struct AudioDeviceFormat {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
};

// The current device format (zeros without a device). The output device
// layer publishes its format when it opens and zeros when it closes; effects
// and buses read it from the game thread.
AudioDeviceFormat Audio_GetDeviceFormat();
void Audio_SetDeviceFormat(const AudioDeviceFormat& format);

// 20 x log10(x): negative infinity for 0.
double Audio_LinToDb(double x);
// 10^(x / 20).
double Audio_DbToLin(double x);

// A zero-filled block of `size` bytes aligned to `alignment` when that is not
// 0 (any positive alignment; powers of two in practice), the raw allocation
// kept in the 8 bytes before it. Size 0 gives null. Free only with
// Audio_AlignedFree, which ignores null.
void* Audio_AlignedAlloc(size_t size, size_t alignment);
void Audio_AlignedFree(void* block);
