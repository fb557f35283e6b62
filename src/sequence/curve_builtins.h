// The animation-curve built-ins: animcurve_get, animcurve_get_channel,
// animcurve_get_channel_index, animcurve_channel_evaluate, animcurve_create,
// animcurve_destroy, animcurve_exists, animcurve_channel_new and
// animcurve_point_new (registered by sequence_plugin.cpp).
//
// Each sets its result first (the number -1; 0 for animcurve_channel_evaluate),
// checks its argument count (those registered with none check nothing) and
// raises its messages as runtime errors, returning after one that does not
// unwind. A curve argument is a curve struct, else a curve reference bounded
// by the table's capacity; a name or index that names nothing returns
// silently except where a message is listed. Struct results are the objects
// themselves; new channels and points belong to nothing until a script
// stores them.
#pragma once

#include <cstdint>

struct RValue;
class ScriptObject;

void F_AnimcurveGet(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_AnimcurveGetChannel(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_AnimcurveGetChannelIndex(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_AnimcurveChannelEvaluate(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_AnimcurveCreate(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_AnimcurveDestroy(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_AnimcurveExists(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_AnimcurveChannelNew(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_AnimcurvePointNew(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
