// Maths and random built-ins: arithmetic, rounding, trigonometry, vectors and
// angles in the plane, value conversion, typed-reference parsing, the
// comparison tolerance, and randomness over the shared generator.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

// The comparison tolerance of numbers: the virtual machine's comparisons,
// array searches and the engine's other approximate tests read it.
extern double g_MathEpsilon;  // defined beside the VM's comparisons

// -1, 0 or 1; NaN gives -1.
double Math_Sign(double x);
double Math_DegToRad(double x);

// While set, seeding the generator from scripts raises an error (the
// rollback session owns the generator then).
void Random_SetSeedReadOnly(bool readOnly);
bool Random_IsSeedReadOnly();

const BuiltinFunction* MathBuiltins_Table(int32_t* count);
