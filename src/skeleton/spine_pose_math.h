// Shared single-precision arithmetic of posing: the angle constants, degree
// and radian conversions, angle wrapping and turning a bone's world matrix.
// Private to the skeleton runtime's posing and constraint files.
#pragma once

#include <cmath>

struct SpineBone;

constexpr float SPINE_PI = 3.1415927f;
constexpr float SPINE_PI2 = 6.2831855f;
constexpr float SPINE_HALF_PI = 1.5707964f;
constexpr float SPINE_DEG_RAD = 0.017453292f;
constexpr float SPINE_RAD_DEG = 57.295776f;

inline float SpineCosDeg(float degrees) { return std::cos(degrees * SPINE_DEG_RAD); }
inline float SpineSinDeg(float degrees) { return std::sin(degrees * SPINE_DEG_RAD); }
inline float SpineAtan2Deg(float y, float x) { return std::atan2(y, x) * SPINE_RAD_DEG; }

// Radians into [-PI, PI]: above PI less a turn, below -PI plus one.
inline float SpineWrapRadians(float r) {
    if (r > SPINE_PI) return r - SPINE_PI2;
    if (r < -SPINE_PI) return r + SPINE_PI2;
    return r;
}

// Degrees into [-180, 180] the same way.
inline float SpineWrapDegrees(float r) {
    if (r > 180) return r - 360;
    if (r < -180) return r + 360;
    return r;
}

// Turns the bone's world matrix by r radians (the columns rotate about the
// bone's origin).
void SpineBone_RotateWorld(SpineBone* bone, float r);

// The frame a bone's local values are placed in: its parent's world matrix
// and origin, or for the root the skeleton's scale (with the y-down sign) at
// the skeleton's position, which is what the root's own transform applies.
struct SpineParentFrame {
    float a, b, c, d, worldX, worldY;
};
SpineParentFrame SpineBone_ParentFrame(const SpineBone* bone);
