// The alarm and game-speed built-ins.
#pragma once

#include <cstdint>

struct RValue;
class ScriptObject;

void F_AlarmSet(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_AlarmGet(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
// Argument 0 is the speed, argument 1 its unit: 0 for frames per second, 1 for microseconds per
// frame. A negative speed raises an error.
void F_GameSetSpeed(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_GameGetSpeed(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
