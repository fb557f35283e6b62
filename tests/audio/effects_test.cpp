// The engine effects' own rules: clamps, ramps, delays, quantising, the
// compressor's settling, oscillator phases, filter coefficients, reverb
// lengths, bypass that keeps state running and blocks without channels.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_effect.h"
#include "audio/audio_param_tables.h"
#include "audio/biquad_effects.h"
#include "audio/reverb_effect.h"
#include "audio/simple_effects.h"

namespace {

// Checks the audio effects by pushing small blocks of interleaved samples through them and
// comparing the output, the stored settings and the exposed inner state with numbers worked out
// beforehand. Effects come from the factory, either directly or through Make, which hands back the
// concrete class so that a test can read its state. Parameters are plain lists in table order,
// with bypass at index 0. Process works in place and carries state from call to call, so feeding
// single frames through ProcessFrame continues one signal, and a fresh effect is needed wherever
// earlier input must not matter.
constexpr AudioDeviceFormat kStereo48k{48000, 2};

// Creates an effect through the factory and casts it to the class under test. The factory gets
// only a pointer to the values, without a length, so the list has to cover the parameters it reads
// for that type.
template <typename T>
std::shared_ptr<T> Make(int32_t type, std::vector<double> values, const AudioDeviceFormat& format = kStereo48k) {
    auto effect = std::dynamic_pointer_cast<T>(AudioEffect_Create(type, values.data(), &format));
    // EXPECT, since ASSERT can only be used in a function returning void. A wrong type is
    // therefore recorded here, and the null pointer still goes back to the caller.
    EXPECT_TRUE(effect) << "type " << type;
    return effect;
}

// Gives the table's defaults as a list that a test can change at one index and pass on to Make.
std::vector<double> Defaults(int32_t type) {
    std::vector<double> values(kMaxEffectParams);
    // The vector starts at the largest parameter count so the call has room to write, then shrinks
    // to the count it returns.
    values.resize(AudioEffect_DefaultValues(type, values.data()));
    return values;
}

// One frame of `channels` copies of x through the effect; the first output.
float ProcessFrame(AudioEffect& effect, float x, int32_t channels = 1) {
    // Needs at least one channel, because the first sample is read back after the in-place call.
    std::vector<float> frame(channels, x);
    effect.Process(frame.data(), channels, 1);
    return frame[0];
}

TEST(AudioEffectFactory, TypesOutsideTheTableGiveNothingAndIdsCountUp) {
    EXPECT_FALSE(AudioEffect_Create(12, nullptr, &kStereo48k));
    EXPECT_FALSE(AudioEffect_Create(-1, nullptr, &kStereo48k));
    auto a = AudioEffect_Create(kEffectGain, nullptr, nullptr);
    auto b = AudioEffect_Create(kEffectReverb1, nullptr, nullptr);
    // Built without the factory but still counted. The order of these four constructions matters:
    // if a has id n, b has n + 1, this one n + 2 and c n + 3. Only differences are compared, since
    // effects made earlier in the same process have used up ids too.
    GainEffect stage;
    auto c = AudioEffect_Create(kEffectDelay, nullptr, nullptr);
    EXPECT_EQ(b->GetId(), a->GetId() + 1);
    EXPECT_EQ(stage.GetId(), a->GetId() + 2) << "a bus's gain stage takes an id too";
    EXPECT_EQ(c->GetId(), a->GetId() + 3);
    for (int32_t type = 0; type < kEffectTypeCount; ++type)
        EXPECT_TRUE(AudioEffect_Create(type, nullptr, nullptr)) << "no device: still made, " << type;
}

TEST(AudioEffectFactory, BypassIsParameterZeroEverywhere) {
    for (int32_t type = 0; type < kEffectTypeCount; ++type) {
        auto effect = AudioEffect_Create(type, nullptr, &kStereo48k);
        // 0.25 already switches bypass on, so the value is not cut to an integer first; -3
        // switches it off, so the test is not simply for non-zero.
        effect->SetParam(0, 0.25f);
        EXPECT_TRUE(effect->IsBypassed()) << type;
        effect->SetParam(0, -3.0f);
        EXPECT_FALSE(effect->IsBypassed()) << type;
        effect->SetParam(99, 1.0f);  // unknown indices are ignored
    }
}

TEST(Bitcrusher, QuantisesPositiveToLMinusOneAndNegativeToLSteps) {
    struct Row {
        int32_t resolution;
        float in, held;
    };
    // With resolution 2 there is one positive step and two negative ones: 0.5 x 1 rounds up to 1
    // and gives 1.0, while -0.5 x 2 = -1 gives -0.5, and -0.8 x 2 = -1.6 rounds to -2 and gives
    // -1.0. With 16, 0.3 x 32767 = 9830.1 becomes 9830 / 32767, and the negative side divides by
    // 32768.
    const Row rows[] = {
        {2, 0.5f, 1.0f},  {2, -0.5f, -0.5f},  {2, 0.2f, 0.0f},  {2, -0.8f, -1.0f},
        {16, 1.0f, 1.0f}, {16, -1.0f, -1.0f}, {16, 0.3f, 9830.0f / 32767.0f}, {16, -0.3f, -9830.0f / 32768.0f},
        {16, 4.0f, 1.0f},  // gain x input is clamped to -1..1 first
    };
    for (const Row& r : rows) {
        // Factor 1 samples each frame anew and mix 1 leaves out the dry signal, so the output is
        // the quantised value itself. A new crusher per row keeps the previous row's held value
        // out.
        auto crusher = Make<BitcrusherEffect>(kEffectBitcrusher, {0, 1, 1, double(r.resolution), 1});
        EXPECT_FLOAT_EQ(ProcessFrame(*crusher, r.in), r.held) << r.resolution << " " << r.in;
    }
}

TEST(Bitcrusher, FactorHoldsEachSampledValueForThatManyFrames) {
    auto crusher = Make<BitcrusherEffect>(kEffectBitcrusher, {0, 1, 4, 16, 1});
    std::vector<float> outputs;
    // The input rises by 0.01 a frame, far more than a 16-bit step, so equal outputs can only come
    // from holding.
    for (int32_t f = 0; f < 12; ++f) outputs.push_back(ProcessFrame(*crusher, 0.01f * static_cast<float>(f)));
    // The integer division finds the first frame of a group: f = 7 gives 7 / 4 * 4 = 4, so frames
    // 4 to 7 must repeat the output of frame 4.
    for (int32_t f = 0; f < 12; ++f) EXPECT_EQ(outputs[f], outputs[f / 4 * 4]) << f;
    // Without these two checks an output stuck at one value would pass the loop above.
    EXPECT_NE(outputs[0], outputs[4]);
    EXPECT_NE(outputs[4], outputs[8]);
}

// The mix of the bitcrusher, the delay and the reverb ramps over 720 frames.
TEST(EffectRamps, MixMovesBy1Over720AndIsExactFromFrame721) {
    // The base class is not used to read the mix, so each row carries a function that casts to its
    // own class. The cast is unchecked: type and function in a row must belong together.
    struct Ramped {
        int32_t type;
        int32_t mixIndex;
        std::function<float(AudioEffect&)> mix;
    };
    const Ramped effects[] = {
        {kEffectBitcrusher, 4, [](AudioEffect& e) { return static_cast<BitcrusherEffect&>(e).Mix(); }},
        {kEffectDelay, 3, [](AudioEffect& e) { return static_cast<DelayEffect&>(e).Mix(); }},
        {kEffectReverb1, 3, [](AudioEffect& e) { return static_cast<Reverb1Effect&>(e).Mix(); }},
    };
    for (const Ramped& r : effects) {
        std::vector<double> values = Defaults(r.type);
        // Created at mix 0 and then set to 1, the ramp covers its whole distance: after frame 180
        // the mix is 0.25, after frame 360 it is 0.5.
        values[r.mixIndex] = 0;
        auto effect = AudioEffect_Create(r.type, values.data(), &kStereo48k);
        effect->SetParam(r.mixIndex, 1.0f);
        for (int32_t frame = 1; frame <= 720; ++frame) {
            ProcessFrame(*effect, 0.0f);
            // The tolerance allows for the rounding that 720 small float additions gather. ASSERT
            // stops at the first bad frame instead of reporting hundreds.
            ASSERT_NEAR(r.mix(*effect), frame / 720.0f, 1e-5f) << r.type << " frame " << frame;
        }
        // One more frame must replace the summed value by the target itself, which is why the
        // comparison after it is exact.
        ProcessFrame(*effect, 0.0f);
        EXPECT_EQ(r.mix(*effect), 1.0f) << r.type;
    }
}

// Frames of a mono delay until the impulse comes back.
int32_t EchoFrame(float time) {
    // Feedback 0 gives a single echo and mix 1 removes the dry impulse, so the first non-zero
    // output after frame 0 is the echo. The search of 20000 frames leaves room for the 9601
    // expected below; -1 means that nothing came back.
    auto delay = Make<DelayEffect>(kEffectDelay, {0, double(time), 0, 1}, {48000, 1});
    for (int32_t f = 0; f < 20000; ++f)
        if (ProcessFrame(*delay, f == 0 ? 1.0f : 0.0f) != 0.0f && f > 0) return f;
    return -1;
}

// The echo arrives one frame after time x rate: 0 x 48000 + 1 = 1, and 0.2 x 48000 + 1 = 9601.
TEST(Delay, TimeZeroDelaysOneFrameAndPointTwoSecondsDelays9601) {
    EXPECT_EQ(EchoFrame(0.0f), 1);
    EXPECT_EQ(EchoFrame(0.2f), 9601);
}

TEST(Delay, FullFeedbackNeverDecaysAndADeviceChangeClearsTheLine) {
    // 0.0625 s at 1024 Hz: exactly 64 frames, so nothing is interpolated.
    auto delay = Make<DelayEffect>(kEffectDelay, {0, 0.0625, 1, 1}, {1024, 1});
    ProcessFrame(*delay, 0.5f);
    int32_t echoes = 0;
    // The 64 frames of delay plus one make a period of 65, so 1300 frames hold echoes at 65, 130
    // and so on up to 1300, twenty in all.
    for (int32_t f = 1; f <= 65 * 20; ++f) {
        const float out = ProcessFrame(*delay, 0.0f);
        if (out != 0.0f) {
            // Exact equality is possible because feedback 1 multiplies by one and a whole number
            // of frames needs no blending of neighbours.
            EXPECT_EQ(out, 0.5f) << f;
            ++echoes;
        }
    }
    EXPECT_EQ(echoes, 20);
    delay->OnDeviceChanged({44100, 2});
    EXPECT_EQ(delay->Line().Channels(), 2);
    // The line is sized for five seconds at the new rate plus one frame, here 220501, whatever the
    // current delay time is.
    EXPECT_EQ(delay->Line().Frames(), 44100 * 5 + 1);
    for (int32_t f = 0; f < 100; ++f) EXPECT_EQ(ProcessFrame(*delay, 0.0f, 2), 0.0f);
}

TEST(Gain, MultipliesEveryChannelAtOnce) {
    auto gain = Make<GainEffect>(kEffectGain, {0, 1});
    gain->SetParam(1, 0.5f);
    EXPECT_EQ(gain->GetGain(), 0.5f);
    // Twelve channels go beyond the eight of a 7.1 device, so a loop limited to that width would
    // leave samples at 0.8. Since the first frame is checked as well, the new gain has to apply
    // without a ramp.
    std::vector<float> block(10 * 12, 0.8f);  // twelve channels: all of them
    gain->Process(block.data(), 12, 10);
    for (float v : block) EXPECT_NEAR(v, 0.4f, 1e-6f);
    gain->SetGain(-2.0f);
    EXPECT_EQ(gain->GetGain(), 0.0f);
}

TEST(Tremolo, IntensityZeroPassesAndSquareShapeSilencesHalfACycle) {
    // At intensity 0 the oscillator must have no influence, even with the square shape, so the
    // samples are compared exactly.
    auto still = Make<TremoloEffect>(kEffectTremolo, {0, 5, 0, 0, 3});
    for (int32_t f = 0; f < 1000; ++f) ASSERT_EQ(ProcessFrame(*still, 0.25f), 0.25f);

    // The values are bypass, frequency, intensity, offset and shape; 48000 / 20 gives the cycle of
    // 2400 frames.
    auto square = Make<TremoloEffect>(kEffectTremolo, {0, 20, 1, 0, 3});  // 2400 frames a cycle
    for (int32_t f = 0; f < 2400; ++f) {
        const float out = ProcessFrame(*square, 0.5f);
        // The square shape is 0 for the first half of the cycle and 1 for the second. The frames
        // close to its changes of level at 0, 1200 and 2400 are left unchecked.
        if (f > 2 && f < 1195) {
            ASSERT_NEAR(out, 0.0f, 1e-6f) << f;
        } else if (f > 1205 && f < 2395) {
            ASSERT_NEAR(out, 0.5f, 1e-6f) << f;
        }
    }
}

TEST(Tremolo, OffsetPutsOddChannelsAheadAndSurvivesRateChanges) {
    auto tremolo = Make<TremoloEffect>(kEffectTremolo, {0, 5, 1, 0.5, 0});
    // Phases wrap at 1, so the difference can be negative: 0.2 - 0.7 = -0.5, which becomes a gap
    // of 0.5.
    auto phaseGap = [&] {
        float gap = tremolo->Oscillator(1).Phase() - tremolo->Oscillator(0).Phase();
        return gap < 0 ? gap + 1 : gap;
    };
    EXPECT_FLOAT_EQ(phaseGap(), 0.5f);
    std::vector<float> block(4 * 1000, 0.5f);
    tremolo->Process(block.data(), 4, 1000);
    // The two phases gather their roundings apart.
    EXPECT_NEAR(phaseGap(), 0.5f, 1e-4f);
    // Changing the frequency must alter the speed of the oscillators and leave their distance
    // alone.
    tremolo->SetParam(1, 13.0f);
    tremolo->Process(block.data(), 4, 1000);
    EXPECT_NEAR(phaseGap(), 0.5f, 1e-4f);
    // Equal to the last bit, as both started at the same phase and went through the same
    // additions.
    EXPECT_EQ(tremolo->Oscillator(2).Phase(), tremolo->Oscillator(0).Phase()) << "even channels share a phase";
    EXPECT_EQ(tremolo->Oscillator(5).Phase(), 0.5f) << "channels beyond the block's do not move";
    // A device change realigns every oscillator on oscillator 0's phase.
    tremolo->OnDeviceChanged({44100, 2});
    // The tolerance is a hundred times tighter than before: the drift gathered over 2000 frames
    // has to be gone after the realignment.
    EXPECT_NEAR(phaseGap(), 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(tremolo->Oscillator(0).Increment(), 13.0f / 44100.0f);
}

TEST(Tremolo, WithoutADeviceTheOscillatorsStandStill) {
    // An empty format has rate 0. Frequency / rate has no usable value then, so the increment is
    // held at 0 until a device gives a rate.
    auto tremolo = Make<TremoloEffect>(kEffectTremolo, Defaults(kEffectTremolo), AudioDeviceFormat{});
    EXPECT_EQ(tremolo->Oscillator(0).Increment(), 0.0f);
    std::vector<float> block(2 * 64, 0.5f);
    tremolo->Process(block.data(), 2, 64);
    for (float v : block) EXPECT_TRUE(std::isfinite(v));
    tremolo->OnDeviceChanged(kStereo48k);
    EXPECT_FLOAT_EQ(tremolo->Oscillator(0).Increment(), 5.0f / 48000.0f);
}

// Entry 256 lies in the middle of the cycle: both sloping shapes pass 0.5 there, the sine and the
// triangle reach 1, and the square switches from 0 to 1. Index 5 is past the last shape and gives
// null.
TEST(Tremolo, WavetablesHoldTheFiveShapes) {
    const float* saw = TremoloLFO_Wavetable(0);
    const float* sine = TremoloLFO_Wavetable(2);
    const float* triangle = TremoloLFO_Wavetable(4);
    EXPECT_EQ(saw[0], 1.0f);
    EXPECT_EQ(TremoloLFO_Wavetable(1)[256], 0.5f);
    EXPECT_NEAR(sine[0], 0.0f, 1e-6f);
    EXPECT_NEAR(sine[256], 1.0f, 1e-6f);
    EXPECT_EQ(TremoloLFO_Wavetable(3)[255], 0.0f);
    EXPECT_EQ(TremoloLFO_Wavetable(3)[256], 1.0f);
    EXPECT_EQ(triangle[128], 0.5f);
    EXPECT_EQ(triangle[256], 1.0f);
    EXPECT_EQ(TremoloLFO_Wavetable(5), nullptr);
}

// A steady input `db` decibels above the default threshold (0.125).
float SettledOutput(CompressorEffect& compressor, float db, int32_t frames = 96000) {
    // Decibels to amplitude: 12 dB gives 0.125 x 10^0.6, about 0.498.
    const float in = 0.125f * static_cast<float>(std::pow(10.0, db / 20.0));
    float out = 0;
    // The default of 96000 frames is two seconds at 48000, long enough for the envelope to settle;
    // the last output divided by the input is then the steady linear gain.
    for (int32_t f = 0; f < frames; ++f) out = ProcessFrame(compressor, in, 2);
    return out / in;
}

// At ratio 4, 12 dB above the threshold shrink to 12 / 4 = 3 dB, so the gain settles at 3 - 12 =
// -9 dB.
TEST(Compressor, RatioFourAt12DbAboveSettlesAtMinus9Db) {
    auto compressor = Make<CompressorEffect>(kEffectCompressor, Defaults(kEffectCompressor));
    const float gain = SettledOutput(*compressor, 12.0f);
    // In float the envelope stops moving where k x (envelope - over) no
    // longer changes it: within about 1e-3 of the level above the threshold.
    EXPECT_NEAR(compressor->Envelope(), 12.0f, 2e-3f);
    EXPECT_NEAR(20 * std::log10(gain), -9.0f, 2e-3f);
}

TEST(Compressor, BelowTheThresholdOrAtRatioOneNothingIsReduced) {
    auto quiet = Make<CompressorEffect>(kEffectCompressor, Defaults(kEffectCompressor));
    EXPECT_NEAR(SettledOutput(*quiet, -6.0f, 4800), 1.0f, 1e-5f);
    EXPECT_EQ(quiet->Envelope(), 0.0f);
    std::vector<double> values = Defaults(kEffectCompressor);
    // Index 3 is the ratio. At 1 the level above the threshold comes out as it went in, so nothing
    // is taken away.
    values[3] = 1;
    auto flat = Make<CompressorEffect>(kEffectCompressor, values);
    EXPECT_NEAR(SettledOutput(*flat, 20.0f, 4800), 1.0f, 1e-5f);
    // Shows that the detector did follow the loud input, so the unchanged output comes from the
    // ratio and not from an idle envelope.
    EXPECT_GT(flat->Envelope(), 15.0f);
}

TEST(Compressor, DetectorSettingsClampToTheirLowerBoundsAlsoForNaN) {
    auto compressor = Make<CompressorEffect>(kEffectCompressor, Defaults(kEffectCompressor));
    // Comparisons with NaN are false, so the order of the tests inside a clamp decides what it
    // returns. Here NaN has to end at the lower bound and must not get into the envelope.
    compressor->SetParam(2, NAN);
    compressor->SetParam(3, NAN);
    compressor->SetParam(4, 0.0f);
    compressor->SetParam(5, 7.0f);
    EXPECT_EQ(compressor->Threshold(), 0.001f);
    EXPECT_EQ(compressor->Ratio(), 1.0f);
    EXPECT_EQ(compressor->Attack(), 0.001f);
    EXPECT_EQ(compressor->Release(), 1.0f);
    compressor->SetParam(2, 5.0f);
    EXPECT_EQ(compressor->Threshold(), 1.0f);
}

TEST(Compressor, WithoutADeviceTheEnvelopeFollowsAtOnce) {
    auto compressor = Make<CompressorEffect>(kEffectCompressor, Defaults(kEffectCompressor), AudioDeviceFormat{});
    ProcessFrame(*compressor, 0.5f, 1);
    // With rate 0 there is no time scale for attack, so a single frame reaches the full level: 20
    // x log10(4), about 12.04 dB.
    EXPECT_NEAR(compressor->Envelope(), 20 * std::log10(0.5 / 0.125), 1e-4);
}

TEST(Reverb, DefaultsAndParameterScaling) {
    auto reverb = Make<Reverb1Effect>(kEffectReverb1, Defaults(kEffectReverb1));
    EXPECT_FLOAT_EQ(reverb->RoomSize(), 0.896f);
    EXPECT_FLOAT_EQ(reverb->Damp(), 0.04f);
    reverb->SetParam(1, 1.0f);
    reverb->SetParam(2, 1.0f);
    // One setting must reach the combs of all channels, not just those of the first. The two
    // damping factors add up to 1: 0.4 and 0.6.
    for (int32_t i = 0; i < Reverb1Effect::kCombCount; ++i) {
        EXPECT_FLOAT_EQ(reverb->Comb(i).feedback, 0.98f);
        EXPECT_FLOAT_EQ(reverb->Comb(i).damp1, 0.4f);
        EXPECT_FLOAT_EQ(reverb->Comb(i).damp2, 0.6f);
    }
    reverb->SetParam(1, -5.0f);
    // A value below the range acts like 0 and gives the smallest feedback, 0.7. With 0.98 at the
    // other end, feedback stays below 1 and the tail decays.
    EXPECT_FLOAT_EQ(reverb->Comb(63).feedback, 0.7f);
    EXPECT_EQ(reverb->Comb(8).size, 1139);
    EXPECT_EQ(reverb->Comb(16).size, 1116);
    EXPECT_EQ(reverb->Allpass(7).size, 248);
}

TEST(Reverb, FirstWetSampleAt1116OnEvenAnd1139OnOddChannels) {
    auto reverb = Make<Reverb1Effect>(kEffectReverb1, Defaults(kEffectReverb1));
    std::vector<float> block(4 * 1200, 0.0f);
    for (int32_t c = 0; c < 4; ++c) block[c] = 1.0f;
    reverb->Process(block.data(), 4, 1200);
    for (int32_t c = 0; c < 4; ++c) {
        int32_t first = -1;
        // Frame 0 holds the dry impulse, so the search begins at 1. The first wet sample appears
        // after the length of the channel's first comb, with no further delay from the later
        // stages.
        for (int32_t f = 1; f < 1200 && first < 0; ++f)
            if (block[f * 4 + c] != 0.0f) first = f;
        EXPECT_EQ(first, c % 2 ? 1139 : 1116) << "channel " << c;
    }
}

TEST(Reverb, AStereoBlockTouchesOnlyItsOwnFilters) {
    auto reverb = Make<Reverb1Effect>(kEffectReverb1, Defaults(kEffectReverb1));
    std::vector<float> block(2 * 100, 0.3f);
    reverb->Process(block.data(), 2, 100);
    // Two channels with eight combs each use the first 16, and with four allpasses each the first
    // 8. The lines are longer than 100 frames, so an index that has moved reads 100 without having
    // wrapped.
    for (int32_t i = 0; i < Reverb1Effect::kCombCount; ++i) EXPECT_EQ(reverb->Comb(i).index, i < 16 ? 100 : 0) << i;
    for (int32_t i = 0; i < Reverb1Effect::kAllpassCount; ++i)
        EXPECT_EQ(reverb->Allpass(i).index, i < 8 ? 100 : 0) << i;
}

TEST(Biquad, FrequencyIsLimitedByTheDeviceRateWhenSet) {
    struct Row {
        uint32_t rate;
        float asked, stored;
    };
    // The upper limit is the smaller of 20000 and half the rate: 32000 gives 16000. The lower
    // limit of 10 is applied last, so at rate 0, where half the rate is 0, the result is 10.
    const Row rows[] = {{48000, 30000, 20000}, {32000, 30000, 16000}, {48000, 5, 10}, {0, 1000, 10}};
    for (int32_t type : {kEffectHPF2, kEffectLPF2, kEffectPeakEQ, kEffectHiShelf, kEffectLoShelf}) {
        for (const Row& r : rows) {
            auto filter = Make<BiquadEffect>(type, {0, 1000, 1, 1}, {r.rate, 2});
            filter->SetParam(1, r.asked);
            EXPECT_EQ(filter->Frequency(), r.stored) << type << " at " << r.rate;
        }
    }
    // Stored for one rate, the frequency stays after a change to a lower one.
    auto filter = Make<BiquadEffect>(kEffectLPF2, {0, 20000, 1}, {48000, 2});
    // Half of 22050 is 11025, below the stored 20000: the limit is applied when the parameter is
    // set, not when the device changes.
    filter->OnDeviceChanged({22050, 2});
    EXPECT_EQ(filter->Frequency(), 20000.0f);
}

TEST(Biquad, QAndGainClamps) {
    // Q is held between 1 and 100, and a gain of 0 is raised to 0.000001 so that it stays
    // positive.
    auto peak = Make<BiquadEffect>(kEffectPeakEQ, {0, 1000, 0.5, 0});
    EXPECT_EQ(peak->Q(), 1.0f);
    EXPECT_EQ(peak->Gain(), 0.000001f);
    peak->SetParam(2, 250.0f);
    EXPECT_EQ(peak->Q(), 100.0f);
    auto pass = Make<BiquadEffect>(kEffectHPF2, {0, 1000, 1});
    pass->SetParam(3, 5.0f);  // the pass filters have no gain
    EXPECT_EQ(pass->Gain(), 1.0f);
}

TEST(Biquad, UnitPeakPassesTheSignal) {
    auto peak = Make<BiquadEffect>(kEffectPeakEQ, {0, 1500, 1, 1});
    // At gain 1 numerator and denominator are the same polynomial and cancel, so the filter is an
    // identity. The run below still allows 1e-6, because the stored history is rounded in float.
    const BiquadEffect::Coefficients k = peak->GetCoefficients();
    EXPECT_EQ(k.b0, 1.0f);
    EXPECT_EQ(k.b1, k.a1);
    EXPECT_EQ(k.b2, k.a2);
    for (int32_t f = 0; f < 2000; ++f) {
        const float x = 0.5f * std::sin(0.05f * static_cast<float>(f));
        ASSERT_NEAR(ProcessFrame(*peak, x), x, 1e-6f) << f;
    }
}

// The gain of a filter at z = 1 (0 Hz) or z = -1 (half the rate).
double GainAt(const BiquadEffect::Coefficients& k, double z) {
    // The coefficients belong to powers of 1/z, but 1 and -1 are their own inverses, so z can be
    // put in directly. The sums are done in double to add no float rounding of their own.
    return (k.b0 + k.b1 * z + k.b2 * z * z) / (1 + k.a1 * z + k.a2 * z * z);
}

TEST(Biquad, ShelvesReachTheirGainAtTheirEnd) {
    // Linear gains: a cut, a boost and about 18 dB. The tolerance at the shelf's end scales with
    // the gain, as the error does.
    for (double gain : {0.25, 2.0, 7.943}) {
        auto low = Make<BiquadEffect>(kEffectLoShelf, {0, 500, 1, gain});
        auto high = Make<BiquadEffect>(kEffectHiShelf, {0, 5000, 1, gain});
        EXPECT_NEAR(GainAt(low->GetCoefficients(), 1), gain, gain * 1e-4);
        EXPECT_NEAR(GainAt(high->GetCoefficients(), -1), gain, gain * 1e-4);
        EXPECT_NEAR(GainAt(low->GetCoefficients(), -1), 1.0, 1e-3) << "the other end is untouched";
        EXPECT_NEAR(GainAt(high->GetCoefficients(), 1), 1.0, 1e-3);
    }
}

TEST(Biquad, WithoutADeviceTheFilterPassesUntilOneOpens) {
    auto filter = Make<BiquadEffect>(kEffectLPF2, {0, 500, 1}, AudioDeviceFormat{});
    for (int32_t f = 0; f < 10; ++f) EXPECT_EQ(ProcessFrame(*filter, 0.1f * static_cast<float>(f)), 0.1f * static_cast<float>(f));
    // Opening a device computes the coefficients from the stored frequency. The 500 asked for was
    // already limited to 10 at creation, when the rate was 0, and does not come back.
    filter->OnDeviceChanged(kStereo48k);
    const BiquadEffect::Coefficients k = filter->GetCoefficients();
    EXPECT_TRUE(std::isfinite(k.b0) && std::isfinite(k.a1) && std::isfinite(k.a2));
    EXPECT_EQ(filter->Frequency(), 10.0f) << "set while the rate was 0";
    // At 10 Hz the sum 1 + a1 + a2 is only about 1.7e-6, while a float just below 2 has steps of
    // about 1.2e-7. Rounding a1 alone can thus shift the gain by a few percent.
    EXPECT_NEAR(GainAt(k, 1), 1.0, 0.05) << "float coefficients at 10 Hz are coarse";
}

TEST(Equaliser, WithoutBandsOrBypassedItReturnsItsInput) {
    std::vector<float> input(6 * 300);
    for (size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.37f * static_cast<float>(i));

    auto bare = Make<EQEffect>(kEffectEQ, {0});
    std::vector<float> block = input;
    bare->Process(block.data(), 6, 300);
    EXPECT_EQ(block, input);

    auto eq = Make<EQEffect>(kEffectEQ, {1});
    // The temporary list lives until the end of this statement, long enough for the factory call.
    // The band's owner is the local variable, not the equaliser.
    auto band = AudioEffect_Create(kEffectLPF2, std::vector<double>{0, 300, 1}.data(), &kStereo48k);
    eq->SetBand(3, band);
    {
        // The only owner goes out of scope at the closing brace, so slot 0 then refers to a band
        // that no longer exists.
        auto gone = AudioEffect_Create(kEffectHPF2, std::vector<double>{0, 3000, 1}.data(), &kStereo48k);
        eq->SetBand(0, gone);
    }  // an expired band is skipped
    block = input;
    eq->Process(block.data(), 6, 300);
    EXPECT_EQ(block, input);
    eq->SetParam(0, 0.0f);
    // The block still equals the input, as just checked, so a difference can only come from this
    // pass through the band in slot 3.
    eq->Process(block.data(), 6, 300);
    EXPECT_NE(block, input) << "the live band filters once bypass is cleared";
}

// Each type with values that make its state matter within a short run.
std::vector<double> LivelyValues(int32_t type) {
    // The delay of 0.002 s is 96 frames, so echoes repeat many times within a 3000-frame run.
    // Factor 7 does not divide 1500, so the switch halfway falls inside a held group and a lost
    // counter would show.
    switch (type) {
    case kEffectDelay: return {0, 0.002, 0.6, 0.5};
    case kEffectTremolo: return {0, 20, 1, 0.3, 4};
    case kEffectBitcrusher: return {0, 1, 7, 4, 0.8};
    case kEffectCompressor: return {0, 4, 0.125, 4, 0.001, 0.01, 1};
    default: return Defaults(type);
    }
}

struct Chain {
    std::shared_ptr<AudioEffect> effect;
    // Keeps the bands alive for as long as the chain; the equaliser skips a band whose owner has
    // gone.
    std::vector<std::shared_ptr<AudioEffect>> bands;
};

Chain MakeLively(int32_t type) {
    Chain chain;
    std::vector<double> values = LivelyValues(type);
    chain.effect = AudioEffect_Create(type, values.data(), &kStereo48k);
    if (type == kEffectEQ) {
        for (int32_t i = 0; i < 8; ++i) {
            // Bands sit at 200 to 1600 Hz with Q 2 and gain 3, low shelves in the even slots and
            // peaks in the odd ones.
            const double band[] = {0, 200.0 * (i + 1), 2, 3};
            chain.bands.push_back(AudioEffect_Create(i % 2 ? kEffectPeakEQ : kEffectLoShelf, band, &kStereo48k));
            static_cast<EQEffect&>(*chain.effect).SetBand(i, chain.bands.back());
        }
    }
    return chain;
}

TEST(EffectBypass, LeavesSamplesAloneWhileTheStateRunsOn) {
    constexpr int32_t kFrames = 3000;
    std::vector<float> input(2 * kFrames);
    for (size_t i = 0; i < input.size(); ++i) input[i] = 0.6f * std::sin(0.011f * static_cast<float>(i) * (1 + i % 2));
    for (int32_t type = 0; type < kEffectTypeCount; ++type) {
        // Two equal chains get the same input. One filters throughout, the other is bypassed for
        // the first half; if its state kept running, the second halves agree.
        Chain always = MakeLively(type), paused = MakeLively(type);
        std::vector<float> a = input, b = input;
        always.effect->Process(a.data(), 2, kFrames);
        paused.effect->SetParam(0, 1.0f);
        paused.effect->Process(b.data(), 2, kFrames / 2);
        // i counts samples, not frames: 1500 stereo frames are 3000 samples, so kFrames is also
        // the index where the second half starts in the interleaved data.
        for (int32_t i = 0; i < kFrames; ++i) ASSERT_EQ(b[i], input[i]) << "type " << type << " bypassed changed " << i;
        paused.effect->SetParam(0, 0.0f);
        paused.effect->Process(b.data() + kFrames, 2, kFrames / 2);
        float worst = 0;
        for (int32_t i = kFrames; i < 2 * kFrames; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
        // Only the compressor's output smoothing pauses; at its settled value
        // that moves the output by a rounding at most.
        EXPECT_LE(worst, 1e-6f) << "type " << type << " did not go on from the state it kept";
    }
}

TEST(EffectBypass, ABlockWithoutChannelsChangesNothingButRampsAdvance) {
    float canary[4] = {0.5f, -0.5f, 0.25f, 1.0f};
    for (int32_t type = 0; type < kEffectTypeCount; ++type) {
        Chain chain = MakeLively(type);
        // Nothing may be written, although the frame count is 64 and the pointer is valid.
        chain.effect->Process(canary, 0, 64);
        EXPECT_EQ(canary[0], 0.5f) << type;
        EXPECT_EQ(canary[3], 1.0f) << type;
    }
    auto crusher = Make<BitcrusherEffect>(kEffectBitcrusher, {0, 1, 1, 8, 0});
    auto delay = Make<DelayEffect>(kEffectDelay, {0, 0.2, 0.5, 0});
    auto reverb = Make<Reverb1Effect>(kEffectReverb1, {0, 0.5, 0.5, 0});
    for (AudioEffect* e : {static_cast<AudioEffect*>(crusher.get()), static_cast<AudioEffect*>(delay.get()),
                           static_cast<AudioEffect*>(reverb.get())}) {
        // The mix is parameter 4 of the bitcrusher and 3 of the other two. Starting from 0, 360 of
        // the 720 ramp frames bring it to 0.5, although no sample is processed.
        e->SetParam(e == crusher.get() ? 4 : 3, 1.0f);
        e->Process(canary, 0, 360);
    }
    EXPECT_NEAR(crusher->Mix(), 0.5f, 1e-5f);
    EXPECT_NEAR(delay->Mix(), 0.5f, 1e-5f);
    EXPECT_NEAR(reverb->Mix(), 0.5f, 1e-5f);
}

// The game thread changes parameters while the output thread runs blocks:
// no lock, no torn value, and (under the thread sanitizer) no data race.
TEST(EffectThreads, ParametersChangeWhileBlocksRun) {
    for (int32_t type = 0; type < kEffectTypeCount; ++type) {
        Chain chain = MakeLively(type);
        std::atomic<bool> done{false};
        // The thread uses chain, done and type by reference, so it has to be joined before the
        // loop body ends. A failed ASSERT leaves only this lambda, and the join still works.
        std::thread output([&] {
            std::vector<float> block(2 * 256);
            while (!done.load()) {
                // Refilled on every pass because Process overwrites the block; otherwise each pass
                // would filter the previous output again.
                for (size_t i = 0; i < block.size(); ++i) block[i] = 0.5f * std::sin(0.1f * static_cast<float>(i));
                chain.effect->Process(block.data(), 2, 256);
                for (float v : block) ASSERT_TRUE(std::isfinite(v)) << type;
            }
        });
        int32_t count = 0;
        AudioEffect_ParamDescs(type, &count);
        // Bypass alternates between 0 and 1 while the other parameters step through 0.2, 0.5 and
        // 0.8, so blocks meet changing values in both states.
        for (int32_t round = 0; round < 200; ++round)
            for (int32_t index = 0; index < count; ++index)
                chain.effect->SetParam(index, index == 0 ? float(round % 2) : 0.2f + 0.3f * float(round % 3));
        // Has to come before the join, as the thread leaves its loop only when it sees this flag.
        done = true;
        output.join();
    }
}

TEST(AudioParamTables, DefaultsAndNames) {
    int32_t count = 0;
    const AudioParamDesc* crusher = AudioEffect_ParamDescs(kEffectBitcrusher, &count);
    ASSERT_EQ(count, 5);
    EXPECT_STREQ(crusher[4].name, "mix");
    EXPECT_EQ(crusher[4].defaultValue, 0.800000012f);
    EXPECT_EQ(crusher[2].integer, 1u);
    EXPECT_EQ(AudioEffect_ParamDescs(kEffectEQ, &count)[0].integer, 1u);
    EXPECT_EQ(count, 1);
    // A type outside the table gives null and also resets the count, so a loop over the count does
    // nothing. The count still held 1 from the call before.
    EXPECT_EQ(AudioEffect_ParamDescs(12, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(AudioEffect_ClassName(kEffectCompressor), "CompressorEffect");
    // The count pointer may be null when only the table is wanted.
    for (int32_t type = 0; type < kEffectTypeCount; ++type)
        EXPECT_STREQ(AudioEffect_ParamDescs(type, nullptr)[0].name, "bypass");
}

}  // namespace
