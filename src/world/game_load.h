// Applying a saved game (see game_save.h for the format's outline).
//
// A load is all or nothing: the whole buffer is read into staging first,
// every count and text bounded by the bytes left, every room index, object
// index and instance record checked. Only then is the world replaced. A
// refused load changes nothing but the buffer's read position and prints one
// warning on the debug console saying why.
#pragma once

#include <cstdint>

class IBuffer;

void Run_QueueLoadFile(const char* name);
bool Run_QueueLoadBuffer(int32_t bufferIndex);
// The queued load, if any, is applied; a buffer read from a file is freed.
void Run_ApplyQueuedLoad();
// Loads a state buffer now; false (world unchanged, one warning) when refused.
bool Run_LoadStateNow(IBuffer* buffer);
// Forgets a queued load (game end).
void Run_ClearQueuedLoad();
