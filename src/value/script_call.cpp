#include "value/script_call.h"

#include "value/rvalue.h"
#include "value/script_object.h"

namespace {
ScriptCallFn s_call = nullptr;
}  // namespace

void ScriptCall_SetHandler(ScriptCallFn call) { s_call = call; }

bool ScriptCall_IsCallable(const RValue* v) { return ObjectModel_IsCallable(v); }

int ScriptCall_Invoke(ScriptObject* self, ScriptObject* other, RValue* result, const RValue* callee, int32_t argc,
                      RValue* args) {
    RValue_Free(result);
    *result = g_undefinedRV;
    if (!ScriptCall_IsCallable(callee)) return SCRIPT_CALL_NOT_CALLABLE;
    // Without a routine of its own the object model's call runs the value,
    // with self standing for other too.
    if (!s_call) return ObjectModel_CallValue(self, result, callee, argc, args);
    return s_call(self, other, result, callee, argc, args);
}
