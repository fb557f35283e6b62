/*
 * Queues formatted event texts in a growable array that keeps its storage between clears.
 * Debug_AddEventMessage formats into one shared scratch buffer and stores a copy, which the list
 * owns until Debug_ClearEvents frees it. Pointers from Debug_Events go stale when the array grows
 * or is freed.
 */
#include "core/debug_events.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/memory_manager.h"

namespace {
DebugEvent* s_events = nullptr;
int32_t s_count = 0, s_capacity = 0;
bool s_overflow = false;
bool s_disabled = false;
char s_format[kDebugEventTextSize];
}  // namespace

void Debug_SetEventMessagesDisabled(bool disabled) { s_disabled = disabled; }
bool Debug_EventMessagesDisabled() { return s_disabled; }

void Debug_AddEventMessage(uint32_t category, const char* format, ...) {
    if (s_disabled) return;
    // The overflow flag stays set until Debug_ClearEvents, even though later events are dropped
    // silently.
    if (s_count >= kDebugEventsLimit) {
        s_overflow = true;
        return;
    }
    if (!s_events) {
        s_capacity = kDebugEventsStart;
        s_events = static_cast<DebugEvent*>(MEM_ALLOC(sizeof(DebugEvent) * kDebugEventsStart));
    } else if (s_count + 1 >= s_capacity) {
        const int32_t capacity = s_capacity * 2;
        auto* grown = static_cast<DebugEvent*>(MEM_ALLOC(sizeof(DebugEvent) * uint64_t(capacity)));
        memcpy(grown, s_events, sizeof(DebugEvent) * uint64_t(s_count));
        MEM_FREE(s_events);
        s_events = grown;
        s_capacity = capacity;
    }
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(s_format, sizeof s_format, format, args);
    va_end(args);
    // A formatting failure still queues the event, with an empty text.
    if (n < 0) s_format[0] = 0;
    s_events[s_count++] = DebugEvent{category, MemoryManager::StrDup(s_format)};
}

int32_t Debug_EventCount() { return s_count; }
int32_t Debug_EventCapacity() { return s_capacity; }
const DebugEvent* Debug_Events() { return s_events; }
bool Debug_EventsOverflowed() { return s_overflow; }

void Debug_ClearEvents() {
    for (int32_t i = 0; i < s_count; ++i) MEM_FREE(s_events[i].text);
    s_count = 0;
    s_overflow = false;
}

void Debug_FreeEvents() {
    Debug_ClearEvents();
    MEM_FREE(s_events);
    s_events = nullptr;
    s_capacity = 0;
}
