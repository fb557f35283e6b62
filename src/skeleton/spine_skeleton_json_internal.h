// Member access shared by the two halves of the skeleton reader (the document
// reader and the animation reader). Private to src/skeleton.
#pragma once

#include "skeleton/spine_json.h"
#include "skeleton/spine_skeleton_json.h"

struct SpineSkeletonData;

namespace spine_json_read {

// A failed read unwinds by returning false; the message is already set.
struct Read {
    SpineSkeletonJson* reader;
    SpineSkeletonData* data;

    // Sets the reader's error to message and value (at most 255 characters).
    bool Fail(const char* message, const char* value);
    bool Missing(const char* key) { return Fail("Missing key: ", key); }
    float Scaled(const SpineJson* map, const char* key, float fallback) {
        return SpineJson_GetFloat(map, key, fallback) * reader->scale;
    }
};

// The member of that key when it is of that type, else null.
const SpineJson* Member(const SpineJson* map, const char* key, SpineJsonType type);
// A string member's text, or null when absent or of another kind.
const char* Text(const SpineJson* map, const char* key);
// A member that is an array of numbers only, else null.
const SpineJson* Numbers(const SpineJson* map, const char* key);

}  // namespace spine_json_read
