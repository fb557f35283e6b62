// The capture decimator: output 0 is the first input; each further output
// folds its window's inputs with weights doubling toward the newest, halving
// toward minus infinity.
#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_recording.h"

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
