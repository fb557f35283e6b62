// The capture decimator (output 0 is the first input; each further output
// folds its window's inputs with weights doubling toward the newest, halving
// toward minus infinity) and the capture device's one-second reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_clock.h"

#include "audio/audio_recording.h"
#include "support/test_env.h"

namespace {

struct DecimateCase {
    float ratio;
    std::vector<int16_t> in;
    std::vector<int16_t> want;
};

TEST(CaptureDecimate, FoldsEachWindowTowardItsNewestSample) {
    const DecimateCase cases[] = {
        // 48 kHz to 16 kHz: windows end at 0, 3, 6.
        {3.0f, {0, 4, 8, 12, 16, 20, 24}, {0, 5, 17}},
        // Halving rounds toward minus infinity: (-3 + -2) / 2 is -3.
        {3.0f, {-3, -2, 0, 7}, {-3, -2}},
        // 44.1 kHz: the step 45158 / 16384 puts the window ends at 0, 2, 5, 8.
        {2.75625f, {0, 4, 8, 12, 16, 20, 24, 28, 32, 36}, {0, 2, 13, 25}},
        // A window cut short by the input's end folds what is there; then silence.
        {3.0f, {100, 200}, {100, 150, 0}},
    };
    for (const DecimateCase& c : cases) {
        std::vector<int16_t> out(c.want.size(), 1234);
        Capture_Decimate(c.in.data(), static_cast<int32_t>(c.in.size()), c.ratio, out.data(),
                         static_cast<int32_t>(out.size()));
        EXPECT_EQ(out, c.want) << "ratio " << c.ratio;
    }
}

}  // namespace

namespace {

int64_t g_now = 0;
int64_t FakeClock() { return g_now; }

// A 16-bit mono PCM WAV at `rate` whose sample i is i mod 997.
void WriteCountingWav(const std::string& path, uint32_t rate, uint32_t samples) {
    std::ofstream out(path, std::ios::binary);
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(v >> (8 * i)));
    };
    out << "RIFF";
    put(36 + samples * 2, 4);
    out << "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
    out << "data";
    put(samples * 2, 4);
    for (uint32_t i = 0; i < samples; ++i) put(i % 997, 2);
}

// More than a second gathered between two reads: each read hands out at most
// one second (16000 samples) and the rest waits in the ring for the next.
TEST(CaptureDevice, HandsOutAtMostOneSecondAReadAndCarriesTheRest) {
    const std::string wav = Test_MakeTempDir("capture_device") + "/in.wav";
    WriteCountingWav(wav, 48000, 48000 * 5 / 2);
    ASSERT_TRUE(AudioCapture_SelectFile(wav.c_str()));
    g_now = 0;
    AudioClock_Set(FakeClock);
    ASSERT_EQ(Audio_StartRecording(0), 0);
    g_now = 2500000000;  // two and a half seconds
    Audio_PumpCapture();
    std::vector<int32_t> reads;
    std::vector<uint8_t> bytes;
    for (int32_t n = Audio_GetRecorderAvailableBytes(0); n > 0 && reads.size() < 5;
         n = Audio_GetRecorderAvailableBytes(0)) {
        reads.push_back(n);
        bytes.resize(static_cast<size_t>(n));
        Audio_ReadRecorderData(0, bytes.data(), n);
    }
    EXPECT_EQ(reads, (std::vector<int32_t>{32000, 32000, 16000}));
    // The last read continues the file: its first sample is input 2 x 48000.
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 96000 % 997);
    EXPECT_EQ(Audio_StopRecording(0), 0);
    AudioClock_Set(nullptr);
}

}  // namespace
