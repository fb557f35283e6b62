// Writing a debug-information file (".qbdebug") in tests: little-endian
// words appended to the file's bytes, and a word patched in place once its
// value (a size or an offset) is known.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline void DebugInfoFile_Put(std::vector<uint8_t>& out, uint32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
}

inline void DebugInfoFile_Patch(std::vector<uint8_t>& out, size_t at, uint32_t v) { memcpy(out.data() + at, &v, 4); }
