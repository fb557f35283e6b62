/*
 * Script calls here read and write an instance's alarms and the pace of the shared game clock,
 * g_GameTimer. The alarm pair reads its arguments, resolves self to an instance and hands the work
 * to it. The speed pair converts between frames per second, the unit the clock is set in, and
 * microseconds per frame.
 */
#include "runner/run_builtins.h"

#include "runner/run_globals.h"
#include "value/arg_readers.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"

namespace {
constexpr double kMicrosecondsPerSecond = 1000000.0;

// Self as an instance, or null after the error (raised by the reader).
Instance* SelfInstance(ScriptObject* self) {
    ScriptObject* checked = Arg_RequireInstance(self);
    return checked && checked->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(checked) : nullptr;
}
}  // namespace

void F_AlarmSet(RValue*, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    int32_t number = Arg_ReadInt32(args, 0);
    int32_t value = Arg_ReadInt32(args, 1);
    if (Instance* instance = SelfInstance(self)) instance->SetAlarm(number, value);
}

void F_AlarmGet(RValue* result, ScriptObject* self, ScriptObject*, int32_t, RValue* args) {
    int32_t number = Arg_ReadInt32(args, 0);
    Instance* instance = SelfInstance(self);
    *result = RValue_MakeReal(instance ? instance->GetAlarm(number) : -1);
}

void F_GameSetSpeed(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    double value = Arg_ReadReal(args, 0);
    int32_t type = Arg_ReadInt32(args, 1);
    if (value < 0) return VM_Error("game_set_speed() - game time can't run backwards");
    // NaN names no speed either: nothing could pace frames by it.
    if (value == 0 || value != value) return g_GameTimer.SetFPS(0);
    // Type 1 gives the length of a frame: 20000 microseconds become 1000000 / 20000 = 50 frames
    // per second. Any other type leaves the clock as it was.
    if (type == 0) g_GameTimer.SetFPS(value);
    else if (type == 1) g_GameTimer.SetFPS(kMicrosecondsPerSecond / value);
}

void F_GameGetSpeed(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    int32_t type = Arg_ReadInt32(args, 0);
    double rate = g_GameTimer.TargetFPS();
    double speed = 0;
    // Without a target rate the result stays 0, and the division never sees a zero rate.
    if (rate > 0) speed = type == 0 ? g_GameTimer.GetFPS() : kMicrosecondsPerSecond / rate;
    *result = RValue_MakeReal(speed);
}
