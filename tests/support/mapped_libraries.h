// Whether a shared library is mapped into this process: the libraries the
// engine opens on first use are checked to be absent before it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>

// True when any of the given file names ("/libcurl.so", ...) is a mapping of this process.
inline bool LibraryMapped(std::initializer_list<const char*> names) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        for (const char* name : names)
            if (line.find(name) != std::string::npos) return true;
    return false;
}

// Expects none of `names` mapped until `firstUse` runs and one of them after
// it. An earlier test of this process may have loaded them already, so the
// check runs in a fresh run of the current test alone (the "threadsafe"
// death-test style starts the executable again), after its SetUp.
// `firstUse` gives false when the use itself failed.
inline void ExpectLoadedOnFirstUse(std::initializer_list<const char*> names, const std::function<bool()>& firstUse) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool before = LibraryMapped(names);
            const bool used = firstUse();
            const bool after = LibraryMapped(names);
            fprintf(stderr, "mapped before the first use: %d, used: %d, mapped after: %d\n", before, used, after);
            fflush(stderr);
            _exit(!before && used && after ? 0 : 1);
        },
        testing::ExitedWithCode(0), "mapped before the first use: 0, used: 1, mapped after: 1");
    GTEST_FLAG_SET(death_test_style, style);
}
