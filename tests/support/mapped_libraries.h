// Whether a shared library is mapped into this process: the libraries the
// engine opens on first use are checked to be absent before it.
#pragma once

#include <fstream>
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
