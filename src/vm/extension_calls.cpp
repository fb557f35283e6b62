// The virtual machine's side of extension calls (vm/extension_calls.h).
#include "vm/extension_calls.h"

namespace {
// Zero-initialized, so both function pointers start null; the calls below test their pointer first
// and refuse while it is null.
ExtensionCallServices s_services{};
}  // namespace

// Replaces both pointers at once; a zeroed record turns extension calls off again.
void Extension_SetCallServices(const ExtensionCallServices& services) { s_services = services; }
const ExtensionCallServices& Extension_GetCallServices() { return s_services; }

bool VM_CallExtension(ScriptObject* self, ScriptObject* other, int32_t id, int32_t argc, RValue* args,
                                 RValue* result) {
    return s_services.callWithBoundArgs && s_services.callWithBoundArgs(self, other, id, argc, args, result);
}

int32_t VM_FindExtension(const char* name) { return s_services.findByName ? s_services.findByName(name) : -1; }
