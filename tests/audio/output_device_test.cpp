// The output devices: the dummy device's catch-up on a fake clock, the
// device queries, the capture ring buffer, and a dummy device mixing on its
// own thread while the game thread edits sources and buses, and the
// platform output on SDL.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_bus.h"
#include "audio/audio_clock.h"
#include "audio/mixer.h"
#include "shell/sdl_audio_output.h"
#include "support/wait_until.h"

namespace {

class OutputDevice : public ::testing::Test {
protected:
    void SetUp() override { Audio_BusGraphOpen(); }
    void TearDown() override {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
        Audio_BusGraphClose();
        AudioClock_Set(nullptr);
    }
    void Attach(ALCdevice_struct* device) {
        Mixer_InitPanning(device);
        m_context = alcCreateContext(device);
        alcMakeContextCurrent(m_context);
    }
    ALCcontext* m_context = nullptr;
};

TEST_F(OutputDevice, TheDummyDeviceCatchesUpWholeBlocks) {
    ALCdevice_null device;
    Attach(&device);
    std::vector<float> data(10000, 0.5f);
    uint32_t buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, data.data(), static_cast<int32_t>(data.size() * 4), 48000);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<int32_t>(buffer));
    alSourcePlay(source);

    int64_t start = 0;
    EXPECT_EQ(device.MixDue(30000000, &start), 0);  // 1440 frames: less than a block
    EXPECT_EQ(device.MixDue(100000000, &start), 3);  // 100 ms behind: three blocks of 1600
    EXPECT_EQ(start, 3 * 33333000);
    int32_t offset = 0;
    alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 4800);
    EXPECT_EQ(device.MixDue(100000000, &start), 0);
}

TEST_F(OutputDevice, DeviceQueries) {
    ALCdevice_null device;
    EXPECT_STREQ(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER), "default");
    EXPECT_STREQ(alcGetString(&device, ALC_DEVICE_SPECIFIER), "QBOpenAL Device");
    EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(alcGetString(&device, 0x1234), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "QBOpenAl alcGetString currently does not support parameter 4660\n");
    int32_t samples = 7;
    testing::internal::CaptureStdout();
    alcGetIntegerv(&device, 0x1234, 1, &samples);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "QBOpenAl alcGetIntegerv currently does not support parameter 4660\n");
    EXPECT_EQ(samples, 7);
    alcGetIntegerv(&device, 0x312, 1, &samples);
    EXPECT_EQ(samples, 0);
}

TEST(CaptureRingBuffer, KeepsOneByteFreeAndWraps) {
    CaptureRingBuffer ring(8);
    const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ring.Write(in, 7), 7u);
    EXPECT_EQ(ring.Write(in, 1), 0u);  // full at 7 of 8
    EXPECT_EQ(ring.Available(), 7u);
    uint8_t out[8] = {};
    EXPECT_EQ(ring.Read(out, 4), 4u);
    EXPECT_EQ(memcmp(out, in, 4), 0);
    EXPECT_EQ(ring.Write(in + 4, 5), 4u);  // four free: the write wraps
    EXPECT_EQ(ring.Available(), 7u);
    EXPECT_EQ(ring.Read(out, 8), 7u);
    const uint8_t expected[7] = {5, 6, 7, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(out, expected, 7), 0);
    EXPECT_EQ(ring.Read(out, 1), 0u);
    EXPECT_EQ(ring.Available(), 0u);
}

// The dummy device's thread mixes while this thread plays and stops
// sources, changes their settings, makes and drops buses and fills their
// effect slots: the locks keep every block consistent.
TEST_F(OutputDevice, MixingThreadRunsBesideGameThreadEdits) {
    ALCdevice_null device;
    device.updateSize = 64;
    Attach(&device);
    std::vector<float> data(512, 0.25f);
    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, data.data(), static_cast<int32_t>(data.size() * 4), 48000);
    uint32_t sources[8];
    alGenSources(8, sources);
    ASSERT_EQ(device.startPlayback(), 0);
    // A count of rounds, not a stretch of time: on a busy machine every
    // source is still played and edited several times.
    for (int round = 0; round < 400; ++round) {
        const uint32_t s = sources[round % 8];
        alSourceStop(s);
        alSourcei(s, AL_BUFFER, static_cast<int32_t>(buffer));
        alSourcei(s, AL_LOOPING, round % 3 == 0);
        alSource3f(s, AL_POSITION, static_cast<float>(round % 7) - 3.0f, 0, 1);
        alSourcef(s, AL_GAIN, static_cast<float>(round % 5) / 4.0f);
        const int32_t bus = Audio_BusCreate();
        AudioBus* engineBus = Audio_BusGraph()->FindBus(bus);
        alSourceBus(s, round % 2 ? engineBus : Audio_BusGraph()->GetMainBus());
        alSourcePlay(s);
        const int32_t effect = Audio_EffectCreate(kEffectDelay, nullptr);
        Audio_BusSetEffect(0, round % 8, effect);
        Audio_BusSetParam(0, 1, (round % 4) / 2.0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        alSourceBus(s, Audio_BusGraph()->GetMainBus());
        Audio_BusDestroy(bus);
        Audio_EffectFree(effect);
    }
    device.stopPlayback();
    for (uint32_t s : sources) {
        int32_t state = 0;
        alGetSourcei(s, AL_SOURCE_STATE, &state);
        EXPECT_NE(state, AL_INITIAL);
    }
}

}  // namespace

namespace {

// The platform output on SDL's silent driver: the audio session's rate and
// float stereo are granted, SDL's thread mixes, and a source plays to its end;
// a reopen closes the old output first.
TEST_F(OutputDevice, ThePlatformOutputMixesOnSdlsThread) {
    const char* old = getenv("SDL_AUDIODRIVER");
    const std::string saved = old ? old : "";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SdlAudioOutput_Install();
    Audio_SetDeviceKind(AudioDeviceKind::Platform);
    ALCdevice_struct* device = alcOpenDevice();
    auto* platform = dynamic_cast<ALCdevice_platform*>(device);
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(device->frequency, 44100u);
    EXPECT_EQ(device->format, static_cast<uint32_t>(AL_FORMAT_STEREO_FLOAT32));
    m_context = alcCreateContext(device);
    alcMakeContextCurrent(m_context);
    std::vector<float> data(2205, 0.5f);  // 50 ms
    uint32_t buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, data.data(), static_cast<int32_t>(data.size() * 4), 44100);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<int32_t>(buffer));
    alSourcePlay(source);
    int32_t state = AL_PLAYING;
    EXPECT_TRUE(WaitUntil([&] {
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        return state != AL_PLAYING;
    }));
    EXPECT_EQ(state, AL_STOPPED);
    device->reopenDefaultDevice();
    EXPECT_EQ(device->frequency, 44100u);
    alcCloseDevice(device);
    Audio_SetDeviceKind(AudioDeviceKind::Platform);
    if (old) setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
