// The remote debugger's event list: short categorised texts that the engine
// queues as things happen (errors, game flow, graphics) and the debugger's
// status poll takes (debug/debug_link.h). Producers in every layer call
// Debug_AddEventMessage; nothing is queued while the game data file
// disables the debugger (Debug_SetEventMessagesDisabled, set by the runner
// from the header).
//
// The array starts at 64 entries on first use and doubles (contents copied)
// when count + 1 reaches its capacity; at 4,096 queued events further ones
// are dropped (the overflow flag is set). Each text is formatted into 512
// bytes (at most 511 characters) and copied into its own block.
//
// Main thread only, like the producers and the debugger's service.
#pragma once

#include <cstdint>

enum DebugEventCategory : uint32_t {
    kDebugEventErrors = 1,    // "Show error" and error texts
    kDebugEventGameFlow = 2,  // restarts, saves, loads, room switches
    kDebugEventGraphics = 4,  // surfaces, texture flushes
};

struct DebugEvent {
    uint32_t category;
    char* text;  // owned (MemoryManager)
};

constexpr int32_t kDebugEventsStart = 64;
constexpr int32_t kDebugEventsLimit = 4096;
constexpr int32_t kDebugEventTextSize = 512;

void Debug_AddEventMessage(uint32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Debug_SetEventMessagesDisabled(bool disabled);
bool Debug_EventMessagesDisabled();

int32_t Debug_EventCount();
int32_t Debug_EventCapacity();  // 0 before the first event
const DebugEvent* Debug_Events();
bool Debug_EventsOverflowed();
// Frees the texts and empties the list (the array is kept).
void Debug_ClearEvents();
// Frees the array too (tests, process end).
void Debug_FreeEvents();
