// The software mixer: 256 looping mono 44.1 kHz voices at moving positions
// mixed into 48 kHz float stereo in 1024-frame blocks through the pull
// device, as a share of one core ("core_%": processing time over the time the
// block plays), alone and with three effects on the main bus. Beside it, the
// yardstick: a software OpenAL library's loopback device mixing the same
// voices the same way (HRTF off, linear resampler), loaded at run time;
// without it that row reports an error. bench/yardsticks/mixer.sh prints the
// ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_bus.h"
#include "audio/mixer.h"
#include "openal_loopback.h"

namespace {

constexpr int32_t kVoices = 256;
constexpr int32_t kSourceRate = 44100;
constexpr int32_t kRate = 48000;
constexpr int32_t kBlock = 1024;
constexpr double kBlockSeconds = static_cast<double>(kBlock) / kRate;

// One second of mono 16-bit noise with a sine in it.
const std::vector<int16_t>& Samples() {
    static const std::vector<int16_t> samples = [] {
        std::vector<int16_t> s(kSourceRate);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<int16_t>((noise(random) + 0.3f * std::sin(0.0712f * static_cast<float>(i))) * 32767);
        return s;
    }();
    return samples;
}

void ReportShare(benchmark::State& state, double startSeconds) {
    Bench_ReportShare(state, startSeconds, kBlockSeconds);
}

// Where voice v stands in block b: circling the listener at its own distance.
void Position(int32_t v, int64_t b, float* x, float* z) {
    const float angle = 0.05f * static_cast<float>(b) + 0.37f * static_cast<float>(v);
    const float radius = 1.0f + static_cast<float>(v % 13);
    *x = radius * std::cos(angle);
    *z = radius * std::sin(angle);
}

void BM_Mixer(benchmark::State& state) {
    const bool effects = state.range(0) != 0;
    state.SetLabel(effects ? "256 voices, three effects on the main bus" : "256 voices");
    Audio_BusGraphOpen();
    AudioDeviceFormat format{kRate, 2};
    Audio_SetDeviceFormat(format);
    ALCdevice_pull device;
    device.format = AL_FORMAT_STEREO_FLOAT32;
    device.frequency = kRate;
    Mixer_InitPanning(&device);
    ALCcontext* context = alcCreateContext(&device);
    alcMakeContextCurrent(context);
    if (effects) {
        int32_t slot = 0;
        for (int32_t type : {kEffectReverb1, kEffectCompressor, kEffectLPF2})
            Audio_BusSetEffect(0, slot++, Audio_EffectCreate(type, nullptr));
    }
    const std::vector<int16_t>& samples = Samples();
    uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), static_cast<int32_t>(samples.size() * 2), kSourceRate);
    std::vector<uint32_t> voices(kVoices);
    alGenSources(kVoices, voices.data());
    for (uint32_t v : voices) {
        alSourcei(v, AL_BUFFER, static_cast<int32_t>(buffer));
        alSourcei(v, AL_LOOPING, 1);
        alSourcePlay(v);
    }
    std::vector<float> block(kBlock * 2);
    int64_t b = 0;
    const double start = Bench_ThreadSeconds();
    for (auto _ : state) {
        for (int32_t v = 0; v < kVoices; ++v) {
            float x, z;
            Position(v, b, &x, &z);
            alSource3f(voices[static_cast<size_t>(v)], AL_POSITION, x, 0, z);
        }
        device.Pull(block.data(), kBlock);
        benchmark::DoNotOptimize(block.data());
        ++b;
    }
    ReportShare(state, start);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    Audio_BusGraphClose();
    Audio_SetDeviceFormat({});
}

// ---- the yardstick ----

void BM_OpenALMixer(benchmark::State& state) {
    state.SetLabel("256 voices on the loopback device");
    OpenALLoopback loopback(kRate, {{"ALC_HRTF_SOFT", 0}, {"ALC_MONO_SOURCES", kVoices}});
    if (loopback.error) return state.SkipWithError(loopback.error);
    OpenAL* al = loopback.al;
    // The linear resampler, found by name among the library's resamplers.
    int linear = -1;
    if (al->getStringi) {
        const int count = al->getInteger(al->enumValue("AL_NUM_RESAMPLERS_SOFT"));
        for (int i = 0; i < count; ++i) {
            const char* name = al->getStringi(al->enumValue("AL_RESAMPLER_NAME_SOFT"), i);
            if (name && std::string(name) == "Linear") linear = i;
        }
    }
    const std::vector<int16_t>& samples = Samples();
    unsigned buffer = 0;
    al->genBuffers(1, &buffer);
    al->bufferData(buffer, al->enumValue("AL_FORMAT_MONO16"), samples.data(),
                   static_cast<int>(samples.size() * 2), kSourceRate);
    std::vector<unsigned> voices(kVoices);
    al->genSources(kVoices, voices.data());
    for (unsigned v : voices) {
        al->sourcei(v, al->enumValue("AL_BUFFER"), static_cast<int>(buffer));
        al->sourcei(v, al->enumValue("AL_LOOPING"), 1);
        if (linear >= 0) al->sourcei(v, al->enumValue("AL_SOURCE_RESAMPLER_SOFT"), linear);
        al->sourcePlay(v);
    }
    const int position = al->enumValue("AL_POSITION");
    if (al->getError() != 0 || linear < 0) {
        state.SkipWithError("the library refused the set-up or has no linear resampler");
    } else {
        std::vector<float> block(kBlock * 2);
        int64_t b = 0;
        const double start = Bench_ThreadSeconds();
        for (auto _ : state) {
            for (int32_t v = 0; v < kVoices; ++v) {
                float x, z;
                Position(v, b, &x, &z);
                al->source3f(voices[static_cast<size_t>(v)], position, x, 0, z);
            }
            al->render(loopback.device, block.data(), kBlock);
            benchmark::DoNotOptimize(block.data());
            ++b;
        }
        ReportShare(state, start);
    }
}

}  // namespace

BENCHMARK(BM_Mixer)->Arg(0)->Arg(1);
BENCHMARK(BM_OpenALMixer);
