// STAND-IN, see extension_calls_standin.h.
#include "vm/extension_calls_standin.h"

namespace {
// Only the pointer is kept, so an installed table must stay valid as long as it is installed.
const BuiltinFn* s_functions = nullptr;
int32_t s_count = 0;
}  // namespace

void Extension_SetStandInTable(const BuiltinFn* functions, int32_t count) {
    s_functions = functions;
    // A null table forces the count to 0, so Extension_CallWithBoundArgs refuses every index.
    s_count = functions ? count : 0;
}

bool Extension_CallWithBoundArgs(ScriptObject* self, ScriptObject* other, int32_t index, int32_t argc, RValue* args,
                                 RValue* result) {
    if (index < 0 || index >= s_count || !s_functions[index]) return false;
    s_functions[index](result, self, other, argc, args);
    return true;
}
