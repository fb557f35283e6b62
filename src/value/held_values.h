// Values that native code owns for a while, released when their holder goes.
#pragma once

#include "value/rvalue.h"

// Values that native code owns for a while (call arguments, copies taken
// for a callback), released when the holder goes, also by an exception.
template <int N>
struct HeldValues {
    RValue v[N];

    HeldValues() {
        for (RValue& x : v) x = g_undefinedRV;
    }
    ~HeldValues() {
        for (RValue& x : v) RValue_Free(&x);
    }
    HeldValues(const HeldValues&) = delete;
    HeldValues& operator=(const HeldValues&) = delete;
    RValue& operator[](int i) { return v[i]; }
    // Releases slot i and makes it undefined.
    void Clear(int i) {
        RValue_Free(&v[i]);
        v[i] = g_undefinedRV;
    }
};
