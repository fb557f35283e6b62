/*
 * Reduces an image to a palette of kNetSize colours by training a one-dimensional self-organising
 * network on sampled pixels, then answers which palette entry is nearest to a given pixel. Init
 * sets the sampling rate and SetImage copies the pixels and resets the network; both must succeed
 * before Process, which learns, rounds the neurons into the colour map and sorts it by green.
 * Lookup and Colour read that sorted map, so they are meaningful only after Process, and an index
 * from Lookup can be passed straight to Colour. Network and map rows hold blue, green, red in that
 * order.
 */
#include "draw/colour_quantiser.h"

#include <cfloat>
#include <cmath>

namespace {

constexpr int kLearnCycles = 100;
constexpr int kMaxNetPos = ColourQuantiser::kNetSize - 1;
constexpr int kCutNetSize = ColourQuantiser::kNetSize - 3;
constexpr int kRadiusBiasShift = 6;
// The radius carries six fractional bits (32 becomes 2048), so that its small proportional decay
// is not lost to integer rounding.
constexpr int kInitBiasRadius = 32 << kRadiusBiasShift;
constexpr int kRadiusDecrement = 30;
constexpr int kInitAlpha = 1 << 10;
constexpr double kGamma = 1024.0;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = kBeta * kGamma;
constexpr int kPrimes[] = {499, 491, 487, 503};

// Red is the lowest byte of a pixel; the top byte is ignored throughout.
inline int Blue(uint32_t p) { return int((p >> 16) & 0xFF); }
inline int Green(uint32_t p) { return int((p >> 8) & 0xFF); }
inline int Red(uint32_t p) { return int(p & 0xFF); }

}  // namespace

bool ColourQuantiser::Init(int sampleFactor, const char** error) {
    if (sampleFactor < 1 || sampleFactor > 30) {
        if (error) *error = "Sample must be 1..30";
        return false;
    }
    m_sampleFactor = sampleFactor;
    return true;
}

bool ColourQuantiser::SetImage(const uint32_t* pixels, int32_t count, const char** error) {
    // Rejected before anything is touched, so a failed call leaves the previous image and network
    // as they were.
    if (count < kSmallestImage) {
        if (error) *error = "Gif too small";
        return false;
    }
    m_pixels.assign(pixels, pixels + count);
    for (int i = 0; i < kSpecials; ++i) {
        const double v = i == 1 ? 255.0 : 0.0;
        m_network[i][0] = m_network[i][1] = m_network[i][2] = v;
    }
    for (int i = 0; i < kNetSize; ++i) {
        if (i >= kSpecials) {
            // The learning neurons start as an even grey ramp, beginning at black for i =
            // kSpecials.
            const double grey = (255.0 * (i - kSpecials)) / kCutNetSize;
            m_network[i][0] = m_network[i][1] = m_network[i][2] = grey;
        }
        m_bias[i] = 0.0;
        m_freq[i] = 1.0 / kNetSize;
    }
    return true;
}

// Exact comparison of doubles works because the special neurons hold whole channel values and
// training never moves them.
int ColourQuantiser::SpecialFind(double b, double g, double r) const {
    for (int i = 0; i < kSpecials; ++i)
        if (m_network[i][0] == b && m_network[i][1] == g && m_network[i][2] == r) return i;
    return -1;
}

// The closest learning neuron by |db| + |dg| + |dr| wins frequency; the one
// with the smallest biased distance is the winner. Every neuron's frequency
// decays and its bias grows, so rarely chosen neurons win more often.
int ColourQuantiser::Contest(double b, double g, double r) {
    double bestDistance = DBL_MAX, bestBiased = DBL_MAX;
    int bestPos = kSpecials, bestBiasedPos = kSpecials;
    for (int i = kSpecials; i < kNetSize; ++i) {
        const double* n = m_network[i];
        const double distance = std::fabs(n[0] - b) + std::fabs(n[1] - g) + std::fabs(n[2] - r);
        if (distance < bestDistance) bestDistance = distance, bestPos = i;
        const double biased = distance - m_bias[i];
        if (biased < bestBiased) bestBiased = biased, bestBiasedPos = i;
        m_freq[i] -= kBeta * m_freq[i];
        m_bias[i] += kBetaGamma * m_freq[i];
    }
    m_freq[bestPos] += kBeta;
    m_bias[bestPos] -= kBetaGamma;
    return bestBiasedPos;
}

// Moves a neuron the fraction alpha of the way to the colour: 1 lands on it exactly, 0 leaves it
// alone.
void ColourQuantiser::AlterSingle(double alpha, int i, double b, double g, double r) {
    double* n = m_network[i];
    n[0] -= alpha * (n[0] - b);
    n[1] -= alpha * (n[1] - g);
    n[2] -= alpha * (n[2] - r);
}

// Pulls the neurons on both sides of i, but not i itself, with a strength falling off as the
// square of the distance. With radius 32 the first pair gets the full alpha and the last (q = 31)
// 63/1024 of it. The radius must be above 0, since its square is the divisor.
void ColourQuantiser::AlterNeighbours(double alpha, int radius, int i, double b, double g, double r) {
    int lo = i - radius;
    // Both bounds are exclusive, so this one keeps the special neurons out of reach.
    if (lo < kSpecials - 1) lo = kSpecials - 1;
    int hi = i + radius;
    if (hi > kNetSize) hi = kNetSize;
    int up = i + 1, down = i - 1, q = 0;
    const int r2 = radius * radius;
    while (up < hi || down > lo) {
        const double a = (alpha * double(r2 - q * q)) / double(r2);
        ++q;
        if (up < hi) AlterSingle(a, up++, b, g, r);
        if (down > lo) AlterSingle(a, down--, b, g, r);
    }
}

void ColourQuantiser::Learn() {
    const int32_t length = int32_t(m_pixels.size());
    const int alphaDecrement = 30 + (m_sampleFactor - 1) / 3;
    const int32_t samples = length / m_sampleFactor;
    const int32_t delta = samples / kLearnCycles;
    int alpha = kInitAlpha;
    int biasRadius = kInitBiasRadius;
    int radius = biasRadius >> kRadiusBiasShift;
    if (radius <= 1) radius = 0;
    // A prime that does not divide the length shares no factor with it, so stepping by it modulo
    // the length visits every pixel before repeating any. A length of 998 (2 * 499) skips 499 and
    // takes 491.
    int step = kPrimes[3];
    for (int k = 0; k < 3; ++k)
        if (length % kPrimes[k] != 0) {
            step = kPrimes[k];
            break;
        }
    int32_t pos = 0;
    for (int32_t i = 0; i < samples;) {
        const uint32_t p = m_pixels[size_t(pos)];
        const double b = Blue(p), g = Green(p), r = Red(p);
        // The first pixel becomes the background colour. It then matches a special neuron below,
        // so it trains nothing.
        if (i == 0) {
            m_network[kBackground][0] = b;
            m_network[kBackground][1] = g;
            m_network[kBackground][2] = r;
        }
        int j = SpecialFind(b, g, r);
        if (j < 0) j = Contest(b, g, r);
        // Colours equal to a special neuron are already in the palette and leave the learning
        // neurons unchanged.
        if (j >= kSpecials) {
            const double a = double(alpha) / kInitAlpha;
            AlterSingle(a, j, b, g, r);
            if (radius > 0) AlterNeighbours(a, radius, j, b, g, r);
        }
        // Widened to 64 bits so that the sum cannot overflow near the top of the int32_t range.
        pos = int32_t((int64_t(pos) + step) % length);
        ++i;
        // Cools the training about kLearnCycles times: the first round takes alpha from 1024 to
        // 990 (at sample factor 1) and the radius from 32 to 30. With fewer than 100 samples delta
        // is 0; the test avoids a division by zero and both keep their initial values.
        if (delta > 0 && i % delta == 0) {
            alpha -= alpha / alphaDecrement;
            biasRadius -= biasRadius / kRadiusDecrement;
            radius = biasRadius >> kRadiusBiasShift;
            if (radius <= 1) radius = 0;
        }
    }
}

void ColourQuantiser::Unbias() {
    for (int i = 0; i < kNetSize; ++i) {
        for (int c = 0; c < 3; ++c) {
            int x = int(0.5 + m_network[i][c]);
            m_colourMap[i][c] = x < 0 ? 0 : x > 255 ? 255 : x;
        }
        // Remembers the neuron's number, because sorting moves the rows.
        m_colourMap[i][3] = i;
    }
}

// Sorts the palette by green and records, for every green value, where
// Lookup starts (midway between the runs of neighbouring greens).
void ColourQuantiser::BuildIndex() {
    int previous = 0, start = 0;
    for (int i = 0; i < kNetSize; ++i) {
        int smallPos = i, smallVal = m_colourMap[i][1];
        for (int j = i + 1; j < kNetSize; ++j)
            if (m_colourMap[j][1] < smallVal) smallPos = j, smallVal = m_colourMap[j][1];
        if (smallPos != i)
            for (int c = 0; c < 4; ++c) {
                const int t = m_colourMap[i][c];
                m_colourMap[i][c] = m_colourMap[smallPos][c];
                m_colourMap[smallPos][c] = t;
            }
        if (smallVal != previous) {
            // For example, if green 0 fills rows 0 to 3 and green 5 starts at row 4, entry 0
            // becomes 2 and the unused greens 1 to 4 point at row 4.
            m_greenIndex[previous] = (start + i) >> 1;
            for (int j = previous + 1; j < smallVal; ++j) m_greenIndex[j] = i;
            previous = smallVal;
            start = i;
        }
    }
    m_greenIndex[previous] = (start + kMaxNetPos) >> 1;
    for (int j = previous + 1; j < 256; ++j) m_greenIndex[j] = kMaxNetPos;
}

void ColourQuantiser::Process() {
    Learn();
    Unbias();
    BuildIndex();
}

// Walks outwards from the green index in both directions, taking the smallest sum of channel
// differences. The starting distance of 1000 exceeds the largest possible one, 765, so the first
// candidate is always accepted; on a tie the earlier one stays.
int ColourQuantiser::Lookup(uint32_t pixel) const {
    const int b = Blue(pixel), g = Green(pixel), r = Red(pixel);
    int bestDistance = 1000, best = -1;
    int up = m_greenIndex[g], down = up - 1;
    // One candidate: its green difference alone ends the walk in its direction
    // once it is no better than the best so far.
    auto consider = [&](int i, int greenDistance) {
        if (greenDistance >= bestDistance) return false;
        const int* p = m_colourMap[i];
        // The green difference can be negative: a pixel greener than the whole palette starts at
        // the last row, whose green lies below it.
        int distance = std::abs(greenDistance) + std::abs(p[0] - b);
        if (distance < bestDistance) {
            distance += std::abs(p[2] - r);
            if (distance < bestDistance) bestDistance = distance, best = i;
        }
        return true;
    };
    while (up < kNetSize || down >= 0) {
        if (up < kNetSize) up = consider(up, m_colourMap[up][1] - g) ? up + 1 : kNetSize;
        if (down >= 0) down = consider(down, g - m_colourMap[down][1]) ? down - 1 : -1;
    }
    return best;
}

void ColourQuantiser::Colour(int k, uint8_t* red, uint8_t* green, uint8_t* blue) const {
    *red = uint8_t(m_colourMap[k][2]);
    *green = uint8_t(m_colourMap[k][1]);
    *blue = uint8_t(m_colourMap[k][0]);
}
