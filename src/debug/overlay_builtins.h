// The overlay built-ins: show_debug_overlay, is_debug_overlay_open,
// show_debug_log and debug_event, entered at the "debug.messages" point after
// the two message built-ins. debug_event runs named debugging actions
// (resource counts, memory statistics, instance lists, the virtual machine's
// and the collector's switches) and returns their results in a struct; every
// name also goes to the remote debugger's events.
#pragma once

#include <cstdint>

struct RValue;
class ScriptObject;

// Switches debug_event sets that nothing else in the engine reads yet.
struct DebugEventSwitches {
    bool badRefsIgnore = true;
    bool breakOnError = false;
};
extern DebugEventSwitches g_DebugEventSwitches;

void F_ShowDebugOverlay(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_IsDebugOverlayOpen(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_ShowDebugLog(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_DebugEvent(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);

void OverlayBuiltins_Register();
