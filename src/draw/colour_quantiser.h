// A 256-colour palette for one picture from a self-organising network of
// neurons (the floating-point form of the neural-net quantiser). Three
// neurons are reserved: 0 black, 1 white and 2 the picture's first sampled
// pixel (its background); the other 253 learn from a sample of the pixels
// taken with a prime step. After Process, the palette is sorted by green and
// Lookup answers the nearest entry through a green index.
//
// Pixels are 32-bit RGBA words (red in the low byte). The quantiser lives
// for one picture; it allocates only its own copy of the pixels.
#pragma once

#include <cstdint>
#include <vector>

class ColourQuantiser {
public:
    static constexpr int kNetSize = 256;
    static constexpr int kSmallestImage = 503;  // pixels

    // Sampling factor 1..30 (1 reads every pixel); false otherwise, with
    // "Sample must be 1..30" in *error.
    bool Init(int sampleFactor, const char** error);
    // False, with "Gif too small" in *error, for 502 pixels or fewer.
    bool SetImage(const uint32_t* pixels, int32_t count, const char** error);
    void Process();
    // Index of the nearest palette entry (in the sorted order).
    int Lookup(uint32_t pixel) const;
    // Palette entry k as red, green, blue (valid after Process).
    void Colour(int k, uint8_t* red, uint8_t* green, uint8_t* blue) const;

private:
    static constexpr int kSpecials = 3;
    static constexpr int kBackground = 2;

    void Learn();
    int Contest(double b, double g, double r);
    int SpecialFind(double b, double g, double r) const;
    void AlterSingle(double alpha, int i, double b, double g, double r);
    void AlterNeighbours(double alpha, int radius, int i, double b, double g, double r);
    void Unbias();
    void BuildIndex();

    int m_sampleFactor = 1;
    std::vector<uint32_t> m_pixels;
    double m_network[kNetSize][3]{};  // blue, green, red
    double m_bias[kNetSize]{};
    double m_freq[kNetSize]{};
    int m_colourMap[kNetSize][4]{};  // blue, green, red, neuron before sorting
    int m_greenIndex[256]{};
};
