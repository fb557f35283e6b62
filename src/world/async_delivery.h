// Asynchronous result delivery, the frame's asynchronous phase of Update:
// the queued script callbacks run first (world/script_callbacks.h), then the
// platform's finished requests reach their records, then the request
// list is walked once (data/async_request.h); every completed record's
// event is delivered to the instances that handle it with `async_load`
// naming its map, which is gone afterwards.
//
// Only Other events 60 to 64, 66 to 75 and 80 are delivered (bit n - 60 of
// 0x10FFDF); others are dropped, their maps destroyed all the same.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

void Run_ProcessAsync();
// Delivers one asynchronous Other event: a new pass over the objects listed
// for (7, n), each instance in play and older than the pass running the
// event of its own object.
void Run_PerformAsyncEvent(int32_t eventNumber);
// event_perform_async(type, ds_map): the event arrives in the next frame's
// asynchronous phase with that map, which is destroyed afterwards.
void F_EventPerformAsync(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
