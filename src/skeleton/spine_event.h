// Event records: the event data of a skeleton (one per named event of the
// document, owned by the skeleton data) and the events that an animation's
// event timeline fires while it plays.
#pragma once

#include <cstdint>

struct SpineEventData {
    char* name;         // owned
    int32_t intValue;
    float floatValue;
    char* stringValue;  // owned or null
    char* audioPath;    // owned or null
    float volume;
    float balance;
};

// A copy of the name; every other field zero.
SpineEventData* SpineEventData_Create(const char* name);
// Frees the audio path, the string value, the name and the record.
void SpineEventData_Dispose(SpineEventData* data);

struct SpineEvent {
    SpineEventData* data;  // not owned
    float time;            // seconds
    int32_t intValue;
    float floatValue;
    char* stringValue;     // owned or null
    float volume;
    float balance;
};

// Data and time set; every other field zero until the timeline fills it.
SpineEvent* SpineEvent_Create(SpineEventData* data, float time);
// Frees the string value and the record.
void SpineEvent_Dispose(SpineEvent* event);
