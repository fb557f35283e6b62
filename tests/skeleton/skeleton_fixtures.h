// The hand-written skeleton fixtures (tests/fixtures/skeleton) as text.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// A file under tests/fixtures, whole ("" when it cannot be read).
inline std::string ReadFixtureFile(const std::string& relative) {
    std::ifstream in(std::string(WF_FIXTURE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string ReadSkeletonFixture(const char* name) { return ReadFixtureFile(std::string("skeleton/") + name); }
