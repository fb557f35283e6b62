// The animation record as the skeleton data holds it: a named, timed
// collection of timelines, owned by the skeleton data and found by name.
// The timelines, their frames and their application join this record with
// the timeline code; until an animation has timelines, disposing it frees
// its name and the record.
#pragma once

struct SpineAnimation {
    char* name;      // owned
    float duration;  // seconds
};

// Frees the name and the record.
void SpineAnimation_Dispose(SpineAnimation* animation);
