// The engine's audio effects on 48 kHz stereo in 512-frame blocks, as a share
// of one core ("core_%": processing time over the time the block plays), and
// a bus of eight effects. Beside them, the yardstick: a software OpenAL
// library's reverb and equaliser on its loopback device, one looping mono
// source sent to an auxiliary effect slot, rendered in the same blocks; the
// effect's own cost is that render less the same render without the slot
// (bench/yardsticks/audio_effects.sh subtracts and prints the ratios). The
// library is loaded at run time; without it those rows report an error.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/audio_effect.h"
#include "audio/biquad_effects.h"
#include "openal_loopback.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kChannels = 2;
constexpr int32_t kBlock = 512;
constexpr double kBlockSeconds = static_cast<double>(kBlock) / kRate;

// One second of quiet noise with a sine in it: never silent, so no effect
// runs into subnormal tails.
const std::vector<float>& Source() {
    static const std::vector<float> samples = [] {
        std::vector<float> s(static_cast<size_t>(kRate) * kChannels);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = noise(random) + 0.3f * std::sin(0.0654f * static_cast<float>(i / kChannels));
        return s;
    }();
    return samples;
}

void ReportShare(benchmark::State& state, double startSeconds) {
    Bench_ReportShare(state, startSeconds, kBlockSeconds);
}

// An effect with its default parameters; the equaliser with the bands that an
// equaliser struct without initialiser attaches.
struct Made {
    std::shared_ptr<AudioEffect> effect;
    std::vector<std::shared_ptr<AudioEffect>> bands;
};

Made MakeEffect(int32_t type) {
    const AudioDeviceFormat format{kRate, kChannels};
    Made made;
    made.effect = AudioEffect_Create(type, nullptr, &format);
    if (type == kEffectEQ) {
        const int32_t types[] = {kEffectHPF2,   kEffectLoShelf, kEffectPeakEQ,  kEffectPeakEQ,
                                 kEffectPeakEQ, kEffectPeakEQ,  kEffectHiShelf, kEffectLPF2};
        const double freqs[] = {10, 200, 500, 1000, 2000, 3000, 5000, 20000};
        const double gains[] = {1, 3.98107, 0.0630957, 1, 1, 1, 7.94328, 1};
        for (int32_t i = 0; i < EQEffect::kBands; ++i) {
            const double values[] = {0, freqs[i], 1, gains[i]};
            made.bands.push_back(AudioEffect_Create(types[i], values, &format));
            static_cast<EQEffect&>(*made.effect).SetBand(i, made.bands.back());
        }
    }
    return made;
}

void RunBlocks(benchmark::State& state, const std::vector<AudioEffect*>& chain) {
    const std::vector<float>& source = Source();
    std::vector<float> block(kBlock * kChannels);
    size_t at = 0;
    const double start = Bench_ThreadSeconds();
    for (auto _ : state) {
        memcpy(block.data(), source.data() + at, block.size() * sizeof(float));
        at = (at + block.size()) % (source.size() - block.size());
        for (AudioEffect* effect : chain) effect->Process(block.data(), kChannels, kBlock);
        benchmark::DoNotOptimize(block.data());
    }
    ReportShare(state, start);
}

const char* const kNames[] = {"bitcrusher", "delay",  "gain",    "hpf2",   "lpf2", "reverb1",
                              "tremolo",    "peakeq", "hishelf", "loshelf", "eq",   "compressor"};

void BM_Effect(benchmark::State& state) {
    const int32_t type = static_cast<int32_t>(state.range(0));
    Made made = MakeEffect(type);
    state.SetLabel(kNames[type]);
    RunBlocks(state, {made.effect.get()});
}

// Eight slots of one bus: the reverb, the equaliser, the compressor, the
// delay, the tremolo, the bitcrusher and two filters.
void BM_BusOfEight(benchmark::State& state) {
    std::vector<Made> slots;
    for (int32_t type : {kEffectReverb1, kEffectEQ, kEffectCompressor, kEffectDelay, kEffectTremolo,
                         kEffectBitcrusher, kEffectLPF2, kEffectHPF2})
        slots.push_back(MakeEffect(type));
    std::vector<AudioEffect*> chain;
    for (Made& m : slots) chain.push_back(m.effect.get());
    RunBlocks(state, chain);
}

// ---- the yardstick --------------------------------------------------------------

enum class Yardstick { None, Reverb, Equalizer };

// Renders blocks of a loopback device playing one looping mono source, with
// the source sent to a slot holding the effect (or no slot at all).
void BM_OpenALRender(benchmark::State& state) {
    const Yardstick kind = static_cast<Yardstick>(state.range(0));
    state.SetLabel(kind == Yardstick::None ? "render without a slot"
                   : kind == Yardstick::Reverb ? "reverb slot"
                                               : "equalizer slot");
    OpenALLoopback loopback(kRate, {});
    if (loopback.error) return state.SkipWithError(loopback.error);
    OpenAL* al = loopback.al;
    // A mono copy of the source, looping.
    const std::vector<float>& source = Source();
    std::vector<float> mono(source.size() / kChannels);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = source[i * kChannels];
    unsigned buffer = 0, voice = 0, effect = 0, slot = 0;
    al->genBuffers(1, &buffer);
    al->bufferData(buffer, al->enumValue("AL_FORMAT_MONO_FLOAT32"), mono.data(),
                   static_cast<int>(mono.size() * sizeof(float)), kRate);
    al->genSources(1, &voice);
    al->sourcei(voice, al->enumValue("AL_BUFFER"), static_cast<int>(buffer));
    al->sourcei(voice, al->enumValue("AL_LOOPING"), 1);
    if (kind != Yardstick::None) {
        al->genEffects(1, &effect);
        al->effecti(effect, al->enumValue("AL_EFFECT_TYPE"),
                    al->enumValue(kind == Yardstick::Reverb ? "AL_EFFECT_REVERB" : "AL_EFFECT_EQUALIZER"));
        al->genSlots(1, &slot);
        al->sloti(slot, al->enumValue("AL_EFFECTSLOT_EFFECT"), static_cast<int>(effect));
        al->source3i(voice, al->enumValue("AL_AUXILIARY_SEND_FILTER"), static_cast<int>(slot), 0,
                     al->enumValue("AL_FILTER_NULL"));
    }
    al->sourcePlay(voice);
    const int error = al->getError();
    std::vector<float> block(kBlock * kChannels);
    if (error != 0) {
        state.SkipWithError("the library refused the set-up");
    } else {
        const double start = Bench_ThreadSeconds();
        for (auto _ : state) {
            al->render(loopback.device, block.data(), kBlock);
            benchmark::DoNotOptimize(block.data());
        }
        ReportShare(state, start);
    }
}

}  // namespace

BENCHMARK(BM_Effect)->DenseRange(0, kEffectTypeCount - 1);
BENCHMARK(BM_BusOfEight);
BENCHMARK(BM_OpenALRender)->Arg(0)->Arg(1)->Arg(2);
