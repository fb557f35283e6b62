// The audio engine's one clock: nanoseconds on the steady clock, unless a
// test has installed a clock of its own. Gain ramps and every later piece of
// audio timing read it, so one fake clock drives them all.
#pragma once

#include <cstdint>

using AudioClockFn = int64_t (*)();

// Nanoseconds; only differences mean anything.
int64_t AudioClock_Now();
// Installs a clock; null restores the steady clock. Safe from any thread.
void AudioClock_Set(AudioClockFn clock);
