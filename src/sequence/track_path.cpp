/*
 * Keeps the one path stack that all walks share, in a function-local vector built on first use,
 * and hashes reference lists for the maps.
 */
#include "sequence/track_path.h"

#include <bit>
#include <vector>

namespace {
std::vector<uint64_t>& Stack() {
    static std::vector<uint64_t> stack;
    return stack;
}
}  // namespace

int32_t TrackPath_Hash(const uint64_t* refs, int32_t count) {
    uint32_t h = 0;
    // The turn depends on the place, so the order of references matters.
    for (int32_t k = 0; k < count; ++k) h ^= std::rotr(static_cast<uint32_t>(refs[k]), (k + 7) % 32);
    const int32_t hash = static_cast<int32_t>(h & 0x7FFFFFFF);
    return hash ? hash : 1;
}

void TrackPath_Push(const void* ref) { Stack().push_back(reinterpret_cast<uintptr_t>(ref)); }

void TrackPath_Pop() {
    if (!Stack().empty()) Stack().pop_back();
}

int32_t TrackPath_Depth() { return static_cast<int32_t>(Stack().size()); }

// The pointer is good until the next push, which may reallocate.
const uint64_t* TrackPath_Refs() { return Stack().data(); }

bool TrackPath_Holds(const void* ref) {
    const uint64_t key = reinterpret_cast<uintptr_t>(ref);
    for (uint64_t r : Stack())
        if (r == key) return true;
    return false;
}
