// The software mixer through a pull device: resampling against a numpy
// reference, panning, distance models, cones, stereo routing, gain ramps,
// loops, queues, the 16-bit clamp, the interface's own rules, and the bus
// graph a block runs through.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_bus.h"
#include "audio/audio_clock.h"
#include "audio/audio_emitters.h"
#include "audio/mixer.h"
#include "audio/source_events.h"
#include "support/test_env.h"

namespace {

constexpr float kHalfRoot = 0.70710677f;

class Mixer : public ::testing::Test {
protected:
    void SetUp() override {
        Audio_BusGraphOpen();
        OpenDevice(AL_FORMAT_STEREO_FLOAT32, 48000);
        Mixer_SetLastMixTime(0);
        Mixer_SetTickTime(0);
        alGetError();
    }
    void TearDown() override {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
        Audio_BusGraphClose();
        AudioClock_Set(nullptr);
    }
    void OpenDevice(int32_t format, uint32_t rate) {
        if (m_context) {
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(m_context);
        }
        m_device = std::make_unique<ALCdevice_pull>();
        m_device->format = static_cast<uint32_t>(format);
        m_device->frequency = rate;
        Mixer_InitPanning(m_device.get());
        m_context = alcCreateContext(m_device.get());
        alcMakeContextCurrent(m_context);
    }
    int32_t Channels() const { return Mixer_ChannelsFromFormat(static_cast<int32_t>(m_device->format)); }
    // One block of float output.
    std::vector<float> Pull(uint32_t frames) {
        std::vector<float> out(static_cast<size_t>(Channels()) * frames);
        m_device->Pull(out.data(), frames);
        return out;
    }
    // A playing source over a buffer of the samples (kept alive by the test).
    uint32_t Play(const std::vector<float>& samples, int32_t format = AL_FORMAT_MONO_FLOAT32, uint32_t rate = 48000) {
        uint32_t buffer = 0, source = 0;
        alGenBuffers(1, &buffer);
        alBufferData(buffer, format, samples.data(), static_cast<int32_t>(samples.size() * sizeof(float)),
                     static_cast<int32_t>(rate));
        alGenSources(1, &source);
        alSourcei(source, AL_BUFFER, static_cast<int32_t>(buffer));
        alSourcePlay(source);
        return source;
    }
    int32_t State(uint32_t source) {
        int32_t state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        return state;
    }

    std::unique_ptr<ALCdevice_pull> m_device;
    ALCcontext* m_context = nullptr;
};

std::vector<float> Constant(size_t frames, float value) { return std::vector<float>(frames, value); }

TEST_F(Mixer, ResamplesSixteenBitMonoLikeTheReference) {
    std::ifstream in(Test_DataPath("audio/mixer_resample.txt"));
    ASSERT_TRUE(in.good());
    std::vector<int16_t> input;
    std::vector<float> expected;
    std::vector<int32_t> expected16;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "input")
            for (int v; words >> v;) input.push_back(static_cast<int16_t>(v));
        else if (key == "output")
            for (float v; words >> v;) expected.push_back(v);
        else if (key == "output16")
            for (int32_t v; words >> v;) expected16.push_back(v);
    }
    ASSERT_EQ(input.size(), 200u);
    uint32_t buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, input.data(), static_cast<int32_t>(input.size() * 2), 44100);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<int32_t>(buffer));
    alSourcePlay(source);
    std::vector<float> out = Pull(220);
    for (size_t i = 0; i < 220; ++i) {
        const float want = i < expected.size() ? expected[i] : 0.0f;
        ASSERT_NEAR(out[2 * i], want, 1e-6) << "frame " << i;
        ASSERT_NEAR(out[2 * i + 1], want, 1e-6) << "frame " << i;
    }
    EXPECT_EQ(State(source), AL_STOPPED);

    // The same block on a 16-bit device: scaled, clamped, truncated.
    OpenDevice(AL_FORMAT_STEREO16, 48000);
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, input.data(), static_cast<int32_t>(input.size() * 2), 44100);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<int32_t>(buffer));
    alSourcePlay(source);
    std::vector<int16_t> out16(440);
    m_device->Pull(out16.data(), 220);
    for (size_t i = 0; i < expected16.size(); ++i) ASSERT_NEAR(out16[2 * i], expected16[i], 1) << "frame " << i;
}

TEST_F(Mixer, SixteenBitOutputClampsLoudSums) {
    OpenDevice(AL_FORMAT_STEREO16, 48000);
    std::vector<float> loud = Constant(16, 1.0f), quiet = Constant(16, -1.0f);
    uint32_t a = Play(loud), b = Play(loud);
    alSourcei(a, AL_DIRECT_OUTPUT, 1);
    alSourcei(b, AL_DIRECT_OUTPUT, 1);
    std::vector<int16_t> out(32);
    m_device->Pull(out.data(), 16);
    EXPECT_EQ(out[0], 32767);  // 2: clamped
    EXPECT_EQ(out[31], 32767);
    uint32_t c = Play(quiet);
    alSourcef(c, AL_GAIN, 4.0f);
    alSourcei(c, AL_DIRECT_OUTPUT, 1);
    m_device->Pull(out.data(), 16);
    EXPECT_EQ(out[0], -32768);
}

// Where a mono source lands on a stereo device: at the listener 0.7071 on
// both; to the right only on fr; straight behind split through the back.
TEST_F(Mixer, PansMonoSourcesByDirection) {
    struct Case {
        float x, y, z;
        float left, right;
    } cases[] = {
        {0, 0, 0, kHalfRoot, kHalfRoot},
        {2, 0, 0, 0.0f, 0.5f},          // inverse clamped: 1 / 2
        {-1, 0, 0, 1.0f, 0.0f},
        {0, 0, 1, kHalfRoot, kHalfRoot},  // behind: cos 45 and sin 45
        {0, 0, -1, kHalfRoot, kHalfRoot}, // ahead: between the two as well
    };
    std::vector<float> one = Constant(64, 1.0f);
    for (const Case& c : cases) {
        uint32_t s = Play(one);
        alSource3f(s, AL_POSITION, c.x, c.y, c.z);
        std::vector<float> out = Pull(8);
        EXPECT_NEAR(out[0], c.left, 1e-5) << c.x << "," << c.z;
        EXPECT_NEAR(out[1], c.right, 1e-5) << c.x << "," << c.z;
        alSourceStop(s);
    }
}

// Each distance model at two distances, heard straight to the right.
TEST_F(Mixer, DistanceModelsAttenuate) {
    struct Case {
        int32_t model;
        float distance;
        float expected;
    } cases[] = {
        {AL_INVERSE_DISTANCE_CLAMPED, 4, 0.25f},
        // Inside the reference distance the attenuation is 1, and the source
        // is half directional: 0.5 on fr plus the ambient 0.5 / sqrt 2.
        {AL_INVERSE_DISTANCE_CLAMPED, 0.5f, 0.5f + 0.5f * kHalfRoot},
        {AL_INVERSE_DISTANCE, 4, 0.25f},
        {AL_INVERSE_DISTANCE, 0.5f, 0.5f + 0.5f * kHalfRoot},  // 2, held by the maximum gain
        {AL_LINEAR_DISTANCE, 4, 1.0f - 3.0f / 9.0f},
        {AL_LINEAR_DISTANCE_CLAMPED, 20, 0.0f},
        {AL_EXPONENT_DISTANCE, 4, 0.25f},
        {AL_EXPONENT_DISTANCE_CLAMPED, 20, 0.1f},
        {AL_INVERSE_DISTANCE_FADED, 4, 0.25f * static_cast<float>(std::pow(6.0 / 9.0, 0.4))},
        {AL_EXPONENT_DISTANCE_FADED, 4, 0.25f * static_cast<float>(std::pow(6.0 / 9.0, 0.4))},
        {0, 4, 1.0f},
    };
    std::vector<float> one = Constant(64, 1.0f);
    for (const Case& c : cases) {
        uint32_t s = Play(one);
        alSourcei(s, AL_DISTANCE_MODEL, c.model);
        alSourcef(s, AL_MAX_DISTANCE, 10.0f);
        alSource3f(s, AL_POSITION, c.distance, 0, 0);
        std::vector<float> out = Pull(4);
        EXPECT_NEAR(out[1], c.expected, 1e-5) << std::hex << c.model << " at " << c.distance;
        alSourceStop(s);
    }
}

// A cone pointing away from the listener: the outer gain outside the outer
// angle, a blend between the angles, full gain inside.
TEST_F(Mixer, ConesShapeTheGain) {
    struct Case {
        float dx, dz;
        float expected;
    } cases[] = {
        {-1, 0, 1.0f},  // facing the listener: angle 0
        {1, 0, 0.25f},  // facing away: 180 degrees, beyond the outer angle
        {0, 1, 1.0f + (0.25f - 1.0f) * (90.0f - 60.0f) / (120.0f - 60.0f)},
    };
    std::vector<float> one = Constant(64, 1.0f);
    for (const Case& c : cases) {
        uint32_t s = Play(one);
        alSource3f(s, AL_POSITION, 1, 0, 0);
        alSource3f(s, AL_DIRECTION, c.dx, 0, c.dz);
        alSourcef(s, AL_CONE_INNER_ANGLE, 60);
        alSourcef(s, AL_CONE_OUTER_ANGLE, 120);
        alSourcef(s, AL_CONE_OUTER_GAIN, 0.25f);
        std::vector<float> out = Pull(4);
        EXPECT_NEAR(out[1], c.expected, 1e-4) << c.dx << "," << c.dz;
        alSourceStop(s);
    }
}

// A stereo source at full gain on every device width: the routing table.
TEST_F(Mixer, RoutesStereoSourcesOnEveryWidth) {
    struct Case {
        int32_t format;
        std::vector<float> expected;  // per output slot, left 1 and right 0.5
    } cases[] = {
        {AL_FORMAT_MONO_FLOAT32, {0.707f * 1.5f}},
        {AL_FORMAT_STEREO_FLOAT32, {1.0f, 0.5f}},
        {AL_FORMAT_QUAD32, {1.0f, 0.5f, 1.0f, 0.5f}},                          // fl fr bl br
        {AL_FORMAT_51CHN32, {1.0f, 0.5f, 0.707f * 1.5f, 0.0f, 1.0f, 0.5f}},     // fl fr fc lfe bl br
        // fl fr fc lfe bc sl sr: with bit 2 cleared bc routes like fc, and
        // the sides (7 and 8) take nothing.
        {AL_FORMAT_61CHN32, {1.0f, 0.5f, 0.707f * 1.5f, 0.0f, 0.707f * 1.5f, 0.0f, 0.0f}},
        {AL_FORMAT_71CHN32, {1.0f, 0.5f, 0.707f * 1.5f, 0.0f, 1.0f, 0.5f, 0.5f, 0.25f}},
    };
    std::vector<float> frames;
    for (int i = 0; i < 16; ++i) {
        frames.push_back(1.0f);
        frames.push_back(0.5f);
    }
    for (const Case& c : cases) {
        OpenDevice(c.format, 48000);
        uint32_t s = Play(frames, AL_FORMAT_STEREO_FLOAT32);
        alSourcei(s, AL_DIRECT_OUTPUT, 1);
        std::vector<float> out = Pull(4);
        ASSERT_EQ(static_cast<size_t>(Channels()), c.expected.size());
        for (size_t j = 0; j < c.expected.size(); ++j)
            EXPECT_NEAR(out[j], c.expected[j], 1e-5) << std::hex << c.format << " slot " << j;
    }
}

// A gain change ramps linearly over the next block from the old gain; the
// first block after play starts at its gain without a ramp.
TEST_F(Mixer, GainChangesRampOverTheNextBlock) {
    std::vector<float> one = Constant(256, 1.0f);
    uint32_t s = Play(one);
    alSourcei(s, AL_DIRECT_OUTPUT, 1);
    std::vector<float> first = Pull(4);
    EXPECT_FLOAT_EQ(first[0], 1.0f);
    EXPECT_FLOAT_EQ(first[6], 1.0f);
    alSourcef(s, AL_GAIN, 0.0f);
    float gain = 0;
    alGetSourcef(s, AL_GAIN, &gain);
    EXPECT_EQ(gain, 1.0f);  // the old gain until the next pass
    std::vector<float> ramp = Pull(4);
    EXPECT_FLOAT_EQ(ramp[0], 1.0f);
    EXPECT_FLOAT_EQ(ramp[2], 0.75f);
    EXPECT_FLOAT_EQ(ramp[4], 0.5f);
    EXPECT_FLOAT_EQ(ramp[6], 0.25f);
    alGetSourcef(s, AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.0f);
    EXPECT_FLOAT_EQ(Pull(4)[0], 0.0f);
}

TEST_F(Mixer, LoopsWrapAndQueuesAdvance) {
    std::vector<float> ramp{0, 1, 2, 3, 4, 5, 6, 7};
    uint32_t s = Play(ramp);
    alSourcei(s, AL_DIRECT_OUTPUT, 1);
    alSourcei(s, AL_LOOPING, 1);
    alSourced(s, AL_LOOP_START_SEC, 2.0 / 48000);
    alSourced(s, AL_LOOP_END_SEC, 6.0 / 48000);
    std::vector<float> out = Pull(10);
    const float looped[] = {0, 1, 2, 3, 4, 5, 2, 3, 4, 5};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[2 * i], looped[i]) << i;
    EXPECT_EQ(State(s), AL_PLAYING);
    int32_t offset = 0;
    alGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 2);

    // Two queued buffers play back to back; the first counts as processed.
    std::vector<float> a{1, 1, 1}, b{2, 2};
    uint32_t buffers[2], q = 0;
    alGenBuffers(2, buffers);
    alBufferData(buffers[0], AL_FORMAT_MONO_FLOAT32, a.data(), 12, 48000);
    alBufferData(buffers[1], AL_FORMAT_MONO_FLOAT32, b.data(), 8, 48000);
    alGenSources(1, &q);
    alSourceQueueBuffers(q, 2, buffers);
    alSourcei(q, AL_DIRECT_OUTPUT, 1);
    alSourcePlay(q);
    alSourceStop(s);
    out = Pull(4);
    const float queued[] = {1, 1, 1, 2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[2 * i], queued[i]) << i;
    int32_t processed = 0;
    alGetSourcei(q, AL_BUFFERS_PROCESSED, &processed);
    EXPECT_EQ(processed, 1);
    uint32_t ids[2];
    alSourceUnqueueBuffers(q, 2, ids);  // more than processed
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourceUnqueueBuffers(q, 1, ids);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(ids[0], buffers[0]);
    Pull(4);
    EXPECT_EQ(State(q), AL_STOPPED);
}

// A looping source whose offset was set past the loop end plays to the end
// and stops; an offset past the end stops it at the next update and reports
// the end to the voice-finish queue.
TEST_F(Mixer, OffsetsPastTheLoopOrTheEndStop) {
    std::vector<float> data = Constant(8, 1.0f);
    uint32_t s = Play(data);
    alSourcei(s, AL_LOOPING, 1);
    alSourced(s, AL_LOOP_END_SEC, 4.0 / 48000);
    alSourcef(s, AL_SAMPLE_OFFSET, 5);
    Pull(2);
    EXPECT_EQ(State(s), AL_PLAYING);
    Pull(2);
    EXPECT_EQ(State(s), AL_STOPPED);

    uint32_t ids[1] = {0};
    uint32_t t = Play(data);
    ids[0] = t;
    Audio_VoiceEvents().SetSourceIds(ids, 1);
    Audio_VoiceEvents().Push(0, 41, 7);
    alSourcef(t, AL_SEC_OFFSET, 10.0f);
    int32_t offset = 0;
    alGetSourcei(t, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 8);
    Pull(1);
    EXPECT_EQ(State(t), AL_STOPPED);
    Audio_VoiceEvents().Drain();
    SourceEvent event{};
    ASSERT_EQ(Audio_PopVoiceEvent(&event), 0);
    EXPECT_EQ(event.voiceId, 41);
    EXPECT_EQ(event.stopped, 0);
    Audio_VoiceEvents().SetSourceIds(nullptr, 0);
}

TEST_F(Mixer, InterfaceRules) {
    std::vector<float> data = Constant(9, 0.5f);
    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    // Partial frames and unknown formats are refused.
    alBufferData(buffer, AL_FORMAT_STEREO_FLOAT32, data.data(), 36 - 2, 48000);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alBufferData(buffer, 0x1204, data.data(), 36, 48000);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    int32_t size = -1;
    alGetBufferi(buffer, AL_SIZE, &size);
    EXPECT_EQ(size, 0);
    alGetBufferi(buffer + 100, AL_SIZE, &size);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);

    // Ranges of the float parameters.
    uint32_t s = 0;
    alGenSources(1, &s);
    alSourcef(s, AL_MAX_GAIN, 1.5f);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourcef(s, AL_PITCH, 0.0f);
    float pitch = 0;
    alGetSourcef(s, AL_PITCH, &pitch);
    EXPECT_FLOAT_EQ(pitch, 0.001f);
    alSourcei(s, AL_LOOPING, 2);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourcei(s, 0x9999, 1);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);

    // A source made after one was deleted is that source, settings and all.
    alSourcef(s, AL_ROLLOFF_FACTOR, 3.0f);
    alDeleteSources(1, &s);
    uint32_t again = 0;
    alGenSources(1, &again);
    EXPECT_EQ(again, s);
    float rolloff = 0;
    alGetSourcef(again, AL_ROLLOFF_FACTOR, &rolloff);
    EXPECT_EQ(rolloff, 3.0f);

    // A buffer a source still holds is not deleted.
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, data.data(), 36, 48000);
    alSourcei(again, AL_BUFFER, static_cast<int32_t>(buffer));
    alDeleteBuffers(1, &buffer);
    EXPECT_TRUE(alIsBuffer(buffer));
    alSourcei(again, AL_BUFFER, 0);
    alDeleteBuffers(1, &buffer);
    EXPECT_FALSE(alIsBuffer(buffer));

    // 64-bit float data is accepted and never heard, but still ends.
    std::vector<double> wide(4, 1.0);
    uint32_t b64 = 0;
    alGenBuffers(1, &b64);
    alBufferData(b64, AL_FORMAT_MONO_DOUBLE, wide.data(), 32, 48000);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    alSourcei(again, AL_BUFFER, static_cast<int32_t>(b64));
    alSourcef(again, AL_PITCH, 1.0f);
    alSourcePlay(again);
    testing::internal::CaptureStdout();
    std::vector<float> out = Pull(8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no mixing function for 1 source channels 8 source bytes\n");
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(State(again), AL_STOPPED);
}

// A source whose listener mask the device lacks is silent and, never mixed,
// still moves at its own rate and ends.
TEST_F(Mixer, UnheardSourcesStillEnd) {
    std::vector<float> data = Constant(6, 1.0f);
    uint32_t s = Play(data);
    alSourceListenerMask(s, 2);
    std::vector<float> out = Pull(4);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(State(s), AL_PLAYING);
    Pull(4);
    EXPECT_EQ(State(s), AL_STOPPED);
}

// A source played between passes starts as far into the next block as the
// time since the last pass.
TEST_F(Mixer, LateStartsBeginInsideTheBlock) {
    static int64_t now = 0;
    AudioClock_Set([] { return now; });
    std::vector<float> quiet = Constant(4, 0.0f);
    Play(quiet);
    Pull(4);  // the last mix time is now 0 ns... move the clock on first
    now = 1000000000;
    Pull(4);
    Mixer_SetTickTime(now + 48000 * 0 + static_cast<int64_t>(3 * 1e9 / 48000) + 1);
    std::vector<float> one = Constant(64, 1.0f);
    uint32_t s = Play(one);
    alSourcei(s, AL_DIRECT_OUTPUT, 1);
    std::vector<float> out = Pull(8);
    EXPECT_EQ(out[2 * 2], 0.0f);
    EXPECT_EQ(out[2 * 3], 1.0f);
    EXPECT_EQ(out[2 * 7], 1.0f);
    // It played 5 frames of this block, so its offset is 5.
    int32_t offset = 0;
    alGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 5);
}

// ---- the bus graph ----

class FixedEffect : public AudioEffect {
public:
    explicit FixedEffect(float add) : m_add(add) {}
    void OnDeviceChanged(const AudioDeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override {
        for (int32_t i = 0; i < channels * frames; ++i) samples[i] += m_add;
        ++runs;
    }
    void SetParam(int32_t, float) override {}
    int32_t runs = 0;

private:
    float m_add;
};

TEST_F(Mixer, BusesRunTheirEffectsUnlessBypassedOrUnfed) {
    AudioBusGraph* graph = Audio_BusGraph();
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->GetMainBus()->GetId(), 0);
    EXPECT_EQ(Audio_BusCreate(), 1);
    AudioBus* side = graph->FindBus(1);
    auto mainEffect = std::make_shared<FixedEffect>(0.25f);
    auto sideEffect = std::make_shared<FixedEffect>(1.0f);
    graph->GetMainBus()->SetEffectSlot(0, mainEffect);
    side->SetEffectSlot(3, sideEffect);
    graph->GetMainBus()->SetGain(2.0f);

    std::vector<float> one = Constant(64, 0.5f);
    uint32_t s = Play(one);
    alSourcei(s, AL_DIRECT_OUTPUT, 1);
    alSourceBus(s, side);
    // The side bus has no emitter: its effect does not run, its sum passes.
    std::vector<float> out = Pull(2);
    EXPECT_EQ(sideEffect->runs, 0);
    EXPECT_FLOAT_EQ(out[0], (0.5f + 0.25f) * 2.0f);

    AudioEmitter fed;
    AudioEmitter* emitter = &fed;
    {
        std::lock_guard<std::mutex> lock(AudioBus_GraphMutex());
        side->AddEmitter(emitter);
    }
    out = Pull(2);
    EXPECT_EQ(sideEffect->runs, 1);
    EXPECT_FLOAT_EQ(out[0], (0.5f + 1.0f + 0.25f) * 2.0f);

    // A bypassed main bus passes the sum without its effects or gain.
    graph->GetMainBus()->SetBypass(true);
    out = Pull(2);
    EXPECT_FLOAT_EQ(out[0], 0.5f + 1.0f);

    // The engine interface: parameters, slots, a missing bus.
    double value = -1;
    EXPECT_EQ(Audio_BusGetParam(0, 0, &value), 0);
    EXPECT_EQ(value, 1.0);
    Audio_BusSetParam(1, 1, -3.0);
    EXPECT_EQ(Audio_BusGetParam(1, 1, &value), 0);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(Audio_BusGetParam(9, 1, &value), 1);
    const int32_t effect = Audio_EffectCreate(kEffectGain, nullptr);
    ASSERT_GE(effect, 0);
    Audio_BusSetEffect(1, 2, effect);
    EXPECT_EQ(Audio_BusClearEffect(1, 2), effect);
    EXPECT_EQ(Audio_BusClearEffect(1, 2), -1);
    EXPECT_EQ(Audio_BusClearEffect(9, 2), -1);
    Audio_BusDestroy(0);
    EXPECT_NE(graph->FindBus(0), nullptr);
    alSourceBus(s, graph->GetMainBus());
    Audio_BusDestroy(1);
    EXPECT_EQ(graph->FindBus(1), nullptr);
}

}  // namespace
