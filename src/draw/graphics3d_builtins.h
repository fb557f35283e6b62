// The "3D.." group of built-ins: the matrix set's view, projection and world
// matrices, matrices built and multiplied as script arrays of 16 numbers
// (row-major, row vectors, translation in elements 12-14), a script-side
// matrix stack of 51 entries, the eight lights with their ambient colour and
// switch, the two flush commands, and every render and sampler state of the
// render-state manager (gpu_state_builtins.cpp): read, set, pushed, popped
// and exchanged as a ds_map.
//
// The gpu built-ins change only the manager's current values; the batcher
// applies them when it next submits, so a draw before and after a change
// keeps its own state. Setting a matrix submits the pending batch itself.
//
// Built-ins receive the call's own argument count (padded with undefined up
// to the registered count); those that test the count say so in their
// messages. Main thread only.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

struct Matrix44;

// Enters the 102 names in the group's order, then resets the matrix stack's
// base to the identity.
void Graphics3D_RegisterFunctions();

// The rows, in registration order: matrices and flushes (18), then the lights (8).
const BuiltinFunction* MatrixBuiltins_Table(int32_t* count);
const BuiltinFunction* LightBuiltins_Table(int32_t* count);
// The gpu_set_* and gpu_get_* rows, then push, pop, get and set state (76).
const BuiltinFunction* GpuStateBuiltins_Table(int32_t* count);

// The matrix stack (tests): its depth (0..50) and top entry; the reset makes
// the depth 0 and the base the identity.
int32_t MatrixStack_Depth();
const Matrix44& MatrixStack_Top();
void MatrixStack_Reset();
