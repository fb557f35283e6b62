// The gesture recogniser: once a frame (first in the Update phase's mouse
// step) the held pointer devices of the input state become taps, double
// taps, drags and flicks of one finger and pinches and rotations of two,
// raised as Gesture events (type 13, subtypes 0..12) on the instances under
// the touch that have the event and, as subtype + 64, on every instance of
// every object with the global form. Each event carries a ds_map of details
// that `event_data` names while the event runs; the maps live until the
// next pass starts.
//
// Trackers follow each gesture from frame to frame; touch histories (a ring
// of at most 64 timed samples per held device) feed pinch and rotate
// detection. Distances are inches of the display (pixels over the input
// services' pixels per inch), times microseconds of the input clock.
//
// A game in which no object has a Gesture event never builds anything: the
// first pass counts the objects and, finding none, every later pass returns
// at once. Main thread only; event maps are made and freed under "DsMutex".
#pragma once

#include <cstdint>
#include <vector>

enum GestureSubtype : int32_t {
    GESTURE_TAP = 0,
    GESTURE_DOUBLE_TAP = 1,
    GESTURE_DRAG_START = 2,
    GESTURE_DRAGGING = 3,
    GESTURE_DRAG_END = 4,
    GESTURE_FLICK = 5,
    GESTURE_PINCH_START = 6,
    GESTURE_PINCH_IN = 7,
    GESTURE_PINCH_OUT = 8,
    GESTURE_PINCH_END = 9,
    GESTURE_ROTATE_START = 10,
    GESTURE_ROTATING = 11,
    GESTURE_ROTATE_END = 12,
};
constexpr int32_t kGestureGlobalOffset = 64;
constexpr int32_t kTouchHistorySamples = 64;

// The script settings (times in microseconds, distances in inches, angles
// in degrees, speeds in inches per second).
struct GestureSettings {
    int64_t dragTime = 160000;
    float dragDistance = 0.1f;
    float flickSpeed = 2.0f;
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45.0f;
    float pinchAngleAway = 45.0f;
    float pinchOppositionAngle = 45.0f;
    int64_t rotateTime = 160000;
    float rotateAngle = 5.0f;
    bool tapCount = true;
};
GestureSettings& Gesture_Settings();

// What the recogniser asks of the world. The default record reaches the
// world's objects and instances; tests put their own in (null members give
// "no objects", "nothing under the point" and "nothing delivered").
struct GestureWorld {
    // Whether any object has one of the 26 Gesture events.
    bool (*anyGestureEvents)();
    // Appends the ids of the instances in play, stamped at most `pass`, of
    // the objects with instance event (13, subtype) whose shape holds the
    // room point; ids already in the list are skipped.
    void (*collect)(int32_t subtype, float roomX, float roomY, int64_t pass, std::vector<int32_t>* ids);
    // Takes the pass number of this recognition pass.
    int64_t (*beginPass)();
    // Runs instance event (13, subtype) on each listed instance that still
    // is in play and has it, then the global event (13, subtype + 64).
    void (*deliver)(int32_t subtype, const std::vector<int32_t>& ids);
};
GestureWorld Gesture_DefaultWorld();
void Gesture_SetWorld(const GestureWorld& world);

// The frame's recognition and delivery.
void Gesture_Process();
// Frees every tracker, pending event (with its map) and history and
// forgets the event count, so that the next game counts again.
void Gesture_Release();

// Inspection for tests: live trackers, live touch histories, the samples a
// device's history holds (-1 without one), whether the recogniser found the
// game has Gesture events (false before the first pass).
int32_t Gesture_TrackerCount();
int32_t Gesture_HistoryCount();
int32_t Gesture_HistorySamples(int32_t device);
bool Gesture_InUse();

// The 22 settings built-ins, setters then getters.
void Gesture_RegisterFunctions();
