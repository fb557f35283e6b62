// The file device's output against a numpy reference: the WAV's 16-bit
// samples read as value / 32768, the reference's "left right" lines (after
// '#' comments and a "frames N" line), compared within a tolerance.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// Interleaved samples of a 16-bit PCM WAV with the plain 44-byte header.
inline std::vector<float> WavReference_Samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8) / 32768.0f);
    return out;
}

// Interleaved left and right of a reference file.
inline std::vector<float> WavReference_Expected(const std::string& path) {
    std::ifstream in(path);
    std::vector<float> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line.rfind("frames", 0) == 0) continue;
        std::istringstream row(line);
        float l = 0, r = 0;
        row >> l >> r;
        out.push_back(l);
        out.push_back(r);
    }
    return out;
}

// Same length, every sample within `tolerance`; names the first few that are not.
inline void WavReference_ExpectNear(const std::vector<float>& got, const std::vector<float>& want, float tolerance) {
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size());
    size_t bad = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::fabs(got[i] - want[i]) > tolerance && bad++ < 5)
            ADD_FAILURE() << "sample " << i / 2 << " channel " << i % 2 << ": " << got[i] << " vs " << want[i];
    EXPECT_EQ(bad, 0u);
}
