// Every effect type, made by the factory with its default parameters, against
// outputs made outside the engine (tools/make_audio_effect_fixtures.py:
// float32 numpy versions of the effects, scipy's lfilter on the filter
// coefficients, sox as a second peer): an impulse, a step and a 1 kHz sine at
// 48 kHz, on 1 to 8 channels.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_effect.h"
#include "audio/audio_param_tables.h"
#include "audio/biquad_effects.h"
#include "support/test_env.h"

namespace {

constexpr int32_t kChannels = 8;
constexpr uint32_t kRate = 48000;

struct Case {
    int32_t type;
    std::string signal;
    int32_t channels;
    int32_t frames;
    std::map<int32_t, std::vector<float>> expected;  // frame -> one value per channel
};

struct EffectReferenceFixture {
    std::vector<std::vector<float>> sine;  // 48 frames x 8 channels
    std::vector<Case> cases;
};

const EffectReferenceFixture& Load() {
    static const EffectReferenceFixture fixture = [] {
        EffectReferenceFixture f;
        std::ifstream in(Test_DataPath("audio/effects.txt"));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            std::string head;
            words >> head;
            if (head == "sine") {
                std::vector<float> row(kChannels);
                for (float& v : row) words >> v;
                f.sine.push_back(row);
            } else if (head == "case") {
                Case c;
                words >> c.type >> c.signal >> c.channels >> c.frames;
                f.cases.push_back(c);
            } else {
                std::vector<float> row(f.cases.back().channels);
                for (float& v : row) words >> v;
                f.cases.back().expected[std::stoi(head)] = row;
            }
        }
        return f;
    }();
    return fixture;
}

float Input(const EffectReferenceFixture& f, const std::string& signal, int32_t frame, int32_t channel) {
    const float amplitude = static_cast<float>(kChannels - channel) / 16.0f;
    if (signal == "impulse") return frame == 0 ? amplitude : 0.0f;
    if (signal == "step") return amplitude;
    return f.sine[frame % 48][channel];
}

// The equaliser with the bands an equaliser struct made without initialiser
// attaches: locut 10 Hz, low shelf 200 Hz +12 dB, peaks at 500 Hz (-24 dB),
// 1, 2 and 3 kHz (0 dB), high shelf 5 kHz +18 dB, hicut 20 kHz, all q 1.
struct Equaliser {
    std::shared_ptr<AudioEffect> eq;
    std::vector<std::shared_ptr<AudioEffect>> bands;
};

Equaliser MakeDefaultEqualiser(const AudioDeviceFormat& format) {
    struct Band {
        int32_t type;
        double freq, gain;
    };
    const Band bands[] = {{kEffectHPF2, 10, 1},
                          {kEffectLoShelf, 200, std::pow(10.0, 12 / 20.0)},
                          {kEffectPeakEQ, 500, std::pow(10.0, -24 / 20.0)},
                          {kEffectPeakEQ, 1000, 1},
                          {kEffectPeakEQ, 2000, 1},
                          {kEffectPeakEQ, 3000, 1},
                          {kEffectHiShelf, 5000, std::pow(10.0, 18 / 20.0)},
                          {kEffectLPF2, 20000, 1}};
    Equaliser e;
    e.eq = AudioEffect_Create(kEffectEQ, nullptr, &format);
    for (int32_t i = 0; i < 8; ++i) {
        const double values[] = {0, bands[i].freq, 1, bands[i].gain};
        e.bands.push_back(AudioEffect_Create(bands[i].type, values, &format));
        static_cast<EQEffect*>(e.eq.get())->SetBand(i, e.bands.back());
    }
    return e;
}

// Runs the case on `channels` channels in blocks of uneven length and checks
// the kept frames; the compressor's cases hold their own channel count.
void RunCase(const EffectReferenceFixture& f, const Case& c, int32_t channels) {
    const AudioDeviceFormat format{kRate, static_cast<uint32_t>(channels)};
    Equaliser equaliser;
    std::shared_ptr<AudioEffect> effect;
    if (c.type == kEffectEQ) {
        equaliser = MakeDefaultEqualiser(format);
        effect = equaliser.eq;
    } else {
        effect = AudioEffect_Create(c.type, nullptr, &format);
    }
    ASSERT_TRUE(effect);
    std::vector<float> block(static_cast<size_t>(c.frames) * channels);
    for (int32_t fr = 0; fr < c.frames; ++fr)
        for (int32_t ch = 0; ch < channels; ++ch) block[fr * channels + ch] = Input(f, c.signal, fr, ch);
    for (int32_t done = 0, run = 1; done < c.frames; done += run, run = run * 3 % 700 + 1)
        effect->Process(block.data() + done * channels, channels, std::min(run, c.frames - done));
    int32_t failures = 0;
    for (const auto& [frame, values] : c.expected) {
        for (int32_t ch = 0; ch < channels; ++ch) {
            const float got = block[frame * channels + ch];
            if (std::fabs(got - values[ch]) > 1e-5f && ++failures <= 5)
                ADD_FAILURE() << "type " << c.type << " " << c.signal << " on " << channels << " channels, frame "
                              << frame << " channel " << ch << ": " << got << ", expected " << values[ch];
        }
    }
}

TEST(EffectReference, EveryTypeMatchesItsReference) {
    const EffectReferenceFixture& f = Load();
    ASSERT_EQ(f.sine.size(), 48u);
    std::map<int32_t, int32_t> casesPerType;
    for (const Case& c : f.cases) {
        ++casesPerType[c.type];
        if (c.type == kEffectCompressor) {
            RunCase(f, c, c.channels);
        } else {
            // Every effect but the compressor treats its channels apart, so
            // the first n channels of the eight-channel run are the n-channel run.
            for (int32_t channels = 1; channels <= kChannels; ++channels) RunCase(f, c, channels);
        }
    }
    EXPECT_EQ(casesPerType.size(), static_cast<size_t>(kEffectTypeCount));
    EXPECT_EQ(casesPerType[kEffectCompressor], 3 * kChannels);
}

}  // namespace
