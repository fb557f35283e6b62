/*
 * Random_Real and Random_Int each draw one output from Random_Next, which advances the single
 * shared state, so restoring a saved state repeats the same sequence for all three.
 */
#include "core/random.h"

// Equals the state after Random_Seed(0), so draws made before any seeding follow seed 0.
static RandomState g_random = {
    {38, 162, 567, 1890, 6210, 20317, 849, 2811, 9218, 30140, 32927, 42028, 6212, 20324, 872, 2886}, 0, 0};

void Random_Seed(uint32_t seed) {
    g_random.seed = seed;
    uint32_t x = seed;
    for (uint32_t& word : g_random.state) {
        // Only the shifted value carries on, so each word stays below 65536: seed 0 gives 38, then
        // 162.
        x = (x * 214013u + 2531011u) >> 16;
        word = x;
    }
    g_random.index = 0;
}

uint32_t Random_GetSeed() { return g_random.seed; }

void Random_SaveState(RandomState* out) { *out = g_random; }

void Random_RestoreState(const RandomState* state) {
    g_random = *state;
    g_random.index &= 15;  // a damaged record never indexes outside the state
}

uint32_t Random_Next() {
    uint32_t* s = g_random.state;
    uint32_t i = g_random.index;
    uint32_t a = s[i];
    uint32_t c = s[(i + 13) & 15];
    uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = s[(i + 9) & 15];
    c ^= c >> 11;
    a = s[i] = b ^ c;
    uint32_t d = a ^ ((a << 5) & 0xDA442D20u);
    // Steps back one word, wrapping from 0 to 15.
    i = (i + 15) & 15;
    g_random.index = i;
    a = s[i];
    s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    return s[i];
}

double Random_Real(double range) { return Random_Next() * (1.0 / 4294967296.0) * range; }

uint32_t Random_Int(int32_t n) {
    uint32_t value = Random_Next();
    if (n == 0) return value;
    // Negating as unsigned keeps INT32_MIN defined: it gives 2147483648.
    uint32_t modulus = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    return value % modulus;
}
