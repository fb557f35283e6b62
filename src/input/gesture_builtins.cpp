// The gesture settings built-ins. Time setters take seconds and keep whole
// microseconds; the others keep the value as given (no range checks).
#include <cmath>

#include "data/builtin_support.h"
#include "input/gestures.h"
#include "value/builtin_registry.h"

namespace {

// Indexed by the DRAG_TIME enum below. The order here must match it, or a script name would read
// and write another setting.
int64_t GestureSettings::*const kTimes[] = {&GestureSettings::dragTime, &GestureSettings::doubleTapTime,
                                           &GestureSettings::rotateTime};
// Indexed by the DRAG_DISTANCE enum, with the same need for matching order.
float GestureSettings::*const kValues[] = {&GestureSettings::dragDistance,      &GestureSettings::flickSpeed,
                                          &GestureSettings::doubleTapDistance, &GestureSettings::pinchDistance,
                                          &GestureSettings::pinchAngleTowards, &GestureSettings::pinchAngleAway,
                                          &GestureSettings::rotateAngle};
enum { DRAG_TIME, DOUBLE_TAP_TIME, ROTATE_TIME };
enum { DRAG_DISTANCE, FLICK_SPEED, DOUBLE_TAP_DISTANCE, PINCH_DISTANCE, PINCH_TOWARDS, PINCH_AWAY, ROTATE_ANGLE };

template <int N>
WF_BUILTIN(F_SetTime) {
    (void)result, (void)argc;
    const double seconds = Arg_ReadReal(args, 0);
    // Rounded to the nearest microsecond: 0.25 seconds is stored as 250000. NaN and the infinities
    // become 0, because llround has no defined result for them.
    Gesture_Settings().*kTimes[N] = std::isfinite(seconds) ? std::llround(seconds * 1000000.0) : 0;
}
template <int N>
WF_BUILTIN(F_GetTime) {
    (void)argc, (void)args;
    // The reverse of F_SetTime: 250000 reads back as 0.25. A script gets the rounded time, which
    // can differ slightly from the one it set.
    Result_SetReal(result, double(Gesture_Settings().*kTimes[N]) / 1000000.0);
}
template <int N>
WF_BUILTIN(F_SetValue) {
    (void)result, (void)argc;
    // N picks the field at compile time, so one body serves the distances, the speed and the
    // angles. The value is narrowed to float.
    Gesture_Settings().*kValues[N] = Arg_ReadFloat(args, 0);
}
template <int N>
WF_BUILTIN(F_GetValue) {
    (void)argc, (void)args;
    Result_SetReal(result, Gesture_Settings().*kValues[N]);
}
WF_BUILTIN(F_SetTapCount) {
    (void)result, (void)argc;
    // A switch rather than a number: it chooses whether repeated taps are counted, which UpdateTap
    // and UpdateDoubleTap read on each step.
    Gesture_Settings().tapCount = Arg_ReadBool(args, 0);
}
WF_BUILTIN(F_GetTapCount) {
    (void)argc, (void)args;
    // Given back as the real 1 or 0, not as a bool.
    Result_SetReal(result, Gesture_Settings().tapCount ? 1 : 0);
}

struct Entry {
    const char* name;
    BuiltinFn fn;
    int32_t args;
};
// Each setting needs two rows, a setter with one argument and a getter with none, and both must
// use the same enum name to reach the same field.
const Entry kGestureBuiltins[] = {
    {"gesture_drag_time", F_SetTime<DRAG_TIME>, 1},
    {"gesture_drag_distance", F_SetValue<DRAG_DISTANCE>, 1},
    {"gesture_flick_speed", F_SetValue<FLICK_SPEED>, 1},
    {"gesture_double_tap_time", F_SetTime<DOUBLE_TAP_TIME>, 1},
    {"gesture_double_tap_distance", F_SetValue<DOUBLE_TAP_DISTANCE>, 1},
    {"gesture_pinch_distance", F_SetValue<PINCH_DISTANCE>, 1},
    {"gesture_pinch_angle_towards", F_SetValue<PINCH_TOWARDS>, 1},
    {"gesture_pinch_angle_away", F_SetValue<PINCH_AWAY>, 1},
    {"gesture_rotate_time", F_SetTime<ROTATE_TIME>, 1},
    {"gesture_rotate_angle", F_SetValue<ROTATE_ANGLE>, 1},
    {"gesture_tap_count", F_SetTapCount, 1},
    {"gesture_get_drag_time", F_GetTime<DRAG_TIME>, 0},
    {"gesture_get_drag_distance", F_GetValue<DRAG_DISTANCE>, 0},
    {"gesture_get_flick_speed", F_GetValue<FLICK_SPEED>, 0},
    {"gesture_get_double_tap_time", F_GetTime<DOUBLE_TAP_TIME>, 0},
    {"gesture_get_double_tap_distance", F_GetValue<DOUBLE_TAP_DISTANCE>, 0},
    {"gesture_get_pinch_distance", F_GetValue<PINCH_DISTANCE>, 0},
    {"gesture_get_pinch_angle_towards", F_GetValue<PINCH_TOWARDS>, 0},
    {"gesture_get_pinch_angle_away", F_GetValue<PINCH_AWAY>, 0},
    {"gesture_get_rotate_time", F_GetTime<ROTATE_TIME>, 0},
    {"gesture_get_rotate_angle", F_GetValue<ROTATE_ANGLE>, 0},
    {"gesture_get_tap_count", F_GetTapCount, 0},
};

}  // namespace

void Gesture_RegisterFunctions() {
    // Only the functions are registered; the settings keep their present values.
    for (const Entry& e : kGestureBuiltins) Function_Register(e.name, e.fn, e.args);
}
