// The test-input files the host reads (-padtrace, -touchtrace): one step per
// line, each beginning with its frame number; blank lines and lines starting
// with "#" are skipped. TraceFile_Load parses each line with the caller's
// parser and keeps the steps in frame order (file order within a frame); a
// bad line fails the whole file with "line N: <why>".
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// A whole decimal number filling the word; negative only when anySign.
bool TraceFile_ReadWhole(const std::string& word, int64_t* value, bool anySign);
// A finite decimal number filling the word.
bool TraceFile_ReadNumber(const std::string& word, double* value);

// Parse: bool(const std::string& line, Step* step, std::string* why); Step
// has an int64_t `frame`.
template <typename Step, typename Parse>
bool TraceFile_Load(const char* path, Parse parse, std::vector<Step>* steps, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read it";
        return false;
    }
    std::vector<Step> read;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        Step step{};
        std::string why;
        if (!parse(line, &step, &why)) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        read.push_back(step);
    }
    std::stable_sort(read.begin(), read.end(), [](const Step& a, const Step& b) { return a.frame < b.frame; });
    *steps = std::move(read);
    return true;
}
