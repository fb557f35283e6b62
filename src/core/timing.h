// The monotonic microsecond clock, capped sleeping and the game's frame timer.
#pragma once

#include <cstdint>

void Timing_Init();
int64_t Timing_Time();
void Timing_Sleep(int64_t microseconds);
void Support_Sleep(int64_t microseconds);
