// The calling thread's processor time, for measuring what a piece of work
// cost the thread whatever else the machine ran meanwhile. A system call on
// every read: for measurements, not for pacing (that is Timing_Time's job).
#pragma once

#include <cstdint>

// Microseconds of processor time the calling thread has used.
int64_t Timing_ThreadCpuTime();
