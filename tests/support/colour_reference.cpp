/*
 * Parses the colour fixture line by line into cases, skipping blank and # lines, with each row's
 * first word choosing the order of its fields.
 */
#include "support/colour_reference.h"

#include <fstream>
#include <sstream>

#include "support/test_env.h"

std::vector<ColourHsvCase> Test_ColourHsvCases() {
    std::vector<ColourHsvCase> cases;
    std::ifstream in(Test_DataPath("colour_hsv.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        // Any first word other than rgb selects the HSV-to-colour order.
        ColourHsvCase c{kind == "rgb", 0, 0, 0, 0, line};
        if (c.fromRGB) fields >> std::hex >> c.colour >> std::dec >> c.hue >> c.saturation >> c.value;
        else fields >> c.hue >> c.saturation >> c.value >> std::hex >> c.colour;
        cases.push_back(c);
    }
    return cases;
}
