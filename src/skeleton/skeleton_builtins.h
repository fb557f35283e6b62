// The skeleton built-ins (54 names): animation control, skins and
// attachments, slots, bones and bounds of the calling instance's skeleton
// state, the skeleton drawing built-ins and the lists of a skeleton sprite's
// data. Instance built-ins need an instance as self and give their default
// result when the instance has no skeleton state. Registered at the
// "skeleton.graphic" plug-in point in this order.
#pragma once

#include <cstdint>

struct BuiltinFunction;

const BuiltinFunction* SkeletonBuiltins_Table(int32_t* count);
