// A test bench for Ogg playback on the pull device: mono float output at
// the listener (a source at gain 1 reaches the output unchanged), the bus
// graph open, a fake audio clock the test moves, and main-thread polling on
// so that the players' passes run from the test's own calls. Pull returns
// the output as 16-bit samples, to compare with oggdec's decode.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_bus.h"
#include "audio/audio_clock.h"
#include "audio/mixer.h"
#include "audio/ogg_stream.h"
#include "support/test_env.h"

class PolledPullDevice {
public:
    explicit PolledPullDevice(uint32_t rate) {
        Audio_BusGraphOpen();
        m_device.format = AL_FORMAT_MONO_FLOAT32;
        m_device.frequency = rate;
        Mixer_InitPanning(&m_device);
        m_context = alcCreateContext(&m_device);
        alcMakeContextCurrent(m_context);
        Mixer_SetLastMixTime(0);
        Mixer_SetTickTime(0);
        Now() = 0;
        AudioClock_Set([] { return Now().load(); });
        Ogg_UseMainThreadPolling(true);
        alGetError();
    }
    ~PolledPullDevice() {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
        Audio_BusGraphClose();
        AudioClock_Set(nullptr);
        Ogg_UseMainThreadPolling(false);
    }
    PolledPullDevice(const PolledPullDevice&) = delete;
    PolledPullDevice& operator=(const PolledPullDevice&) = delete;

    static std::atomic<int64_t>& Now() {
        static std::atomic<int64_t> now{0};
        return now;
    }
    void Advance(int64_t nanoseconds) { Now() += nanoseconds; }

    std::vector<int16_t> Pull(uint32_t frames) {
        std::vector<float> out(frames);
        m_device.Pull(out.data(), frames);
        std::vector<int16_t> s(frames);
        for (uint32_t i = 0; i < frames; ++i) s[i] = static_cast<int16_t>(std::lround(out[i] * 32768.0f));
        return s;
    }
    ALCdevice_pull& Device() { return m_device; }

private:
    ALCdevice_pull m_device;
    ALCcontext* m_context = nullptr;
};

// A fixture file under tests/fixtures/<folder>/<name>, whole.
inline std::vector<uint8_t> ReadAudioFixture(const std::string& folder, const std::string& name) {
    std::ifstream in(Test_DataPath(folder + "/" + name), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Raw little-endian 16-bit samples as values.
inline std::vector<int16_t> Int16Samples(const std::vector<uint8_t>& raw) {
    std::vector<int16_t> out(raw.size() / 2);
    memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}
