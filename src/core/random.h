// The one process-wide WELL512 generator behind all script randomness.
#pragma once

#include <cstdint>

// The generator's whole state, in the order it is saved (72 bytes).
struct RandomState {
    uint32_t state[16];
    uint32_t index;  // position of the current word, 0..15
    uint32_t seed;   // the last seed given
};
static_assert(sizeof(RandomState) == 72);

void Random_Seed(uint32_t seed);
uint32_t Random_GetSeed();
void Random_SaveState(RandomState* out);
void Random_RestoreState(const RandomState* state);

// The next 32-bit output.
uint32_t Random_Next();
// The next output scaled into [0, range).
double Random_Real(double range);
// The next output modulo |n|; the raw output when n is 0.
uint32_t Random_Int(int32_t n);
