// The hand-written skeleton fixtures (tests/fixtures/skeleton) as text.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadSkeletonFixture(const char* name) {
    std::ifstream in(std::string(WF_FIXTURE_DIR) + "/skeleton/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
