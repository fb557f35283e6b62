// The numpy reference values of the matrix tests
// (tests/fixtures/graphics/matrix_reference.txt, made by
// tools/make_matrix_reference.py): lines of "name count value...".
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"

// The file is parsed once, on the first call, and the table then lives until the process ends, so
// references into it stay valid. A file that cannot be opened gives an empty table, and each
// lookup then reports its name as missing.
inline const std::map<std::string, std::vector<double>>& MatrixReference() {
    static const std::map<std::string, std::vector<double>> table = [] {
        std::map<std::string, std::vector<double>> t;
        std::ifstream in(Test_DataPath("graphics/matrix_reference.txt"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string name;
            size_t count = 0;
            words >> name >> count;
            std::vector<double> values(count);
            for (double& v : values) words >> v;
            // A repeated name keeps its last line.
            t[name] = values;
        }
        return t;
    }();
    return table;
}

// Each value within float rounding of the reference's.
template <typename T>
void MatrixReference_ExpectNear(const std::string& name, const T* values, size_t count) {
    // A failed ASSERT leaves only this function; the calling test goes on.
    auto it = MatrixReference().find(name);
    ASSERT_NE(it, MatrixReference().end()) << name << " missing from the reference file";
    ASSERT_EQ(it->second.size(), count) << name;
    for (size_t i = 0; i < count; ++i) {
        const double expected = it->second[i];
        // The absolute part covers values near zero: 0 allows 0.00002, while 100 allows 0.00102.
        EXPECT_NEAR(static_cast<double>(values[i]), expected, 2e-5 + 1e-5 * std::fabs(expected))
            << name << "[" << i << "]";
    }
}
