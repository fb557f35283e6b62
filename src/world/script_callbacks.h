// The frame's queue of script callbacks: native code that must not run
// script code where it stands (the debug overlay's buttons, drawn in the
// middle of rendering) queues a call here, and the asynchronous phase of
// Update runs every queued call first, in queue order, before it walks the
// request list.
//
// Contract: main thread only. A queued callable (a method, or a number naming
// a built-in or script) and its argument stay alive until the call has run:
// the queue reports them to the collector as roots. Each call runs with the
// global object as self and other, one argument (undefined when none was
// given) and its result dropped. A script exception that nothing catches is
// reported as event code's is.
#pragma once

#include <cstdint>

struct RValue;

// Queues a call of `callable` with the value that the JSON text parses to (the
// engine's JSON reader and its depth limit; undefined without text or for
// text that does not parse). The text, allocated by the caller with malloc,
// is freed here.
void Run_QueueScriptCallback(const RValue* callable, char* jsonText);
// Runs the queued calls, the ones queued meanwhile included; the queue is
// empty afterwards.
void Run_RunScriptCallbacks();
int32_t Run_QueuedScriptCallbacks();
// Drops every queued call without running it.
void Run_ClearScriptCallbacks();
