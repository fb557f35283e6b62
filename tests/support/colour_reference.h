// The HSV conversions Python's colorsys made (tools/gen_colour_hsv.py,
// tests/fixtures/colour_hsv.txt), read once for the colour tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ColourHsvCase {
    bool fromRGB;     // true: colour (RGB layout) -> h, s, v; false: h, s, v -> colour (engine layout)
    uint32_t colour;
    double hue, saturation, value;
    std::string line;  // the fixture line, for messages
};

// Every case of the fixture; empty when it cannot be read.
std::vector<ColourHsvCase> Test_ColourHsvCases();
