// WAV images for audio tests: 16-bit mono PCM with the plain 44-byte header,
// each sample given by a function of its index.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

inline std::vector<uint8_t> Test_MonoWav(uint32_t frames, uint32_t rate,
                                         const std::function<int16_t(uint32_t)>& sample) {
    std::vector<uint8_t> w(44 + frames * 2);
    auto put = [&w](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) w[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    memcpy(&w[0], "RIFF", 4);
    put(4, 36 + frames * 2, 4);
    memcpy(&w[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, 1, 2);
    put(24, rate, 4);
    put(28, rate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    memcpy(&w[36], "data", 4);
    put(40, frames * 2, 4);
    for (uint32_t i = 0; i < frames; ++i) put(44 + i * 2, static_cast<uint16_t>(sample(i)), 2);
    return w;
}
