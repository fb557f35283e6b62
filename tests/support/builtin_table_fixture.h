// The rows of a built-in table fixture (tests/fixtures/*.txt): one "name
// count" pair per line, in registration order. Empty when the file is missing.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

inline std::vector<std::pair<std::string, int32_t>> BuiltinTable_Read(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::pair<std::string, int32_t>> table;
    std::string name;
    int32_t count;
    while (file >> name >> count) table.emplace_back(name, count);
    return table;
}
