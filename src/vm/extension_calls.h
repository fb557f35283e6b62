// How the virtual machine reaches extension functions: the call instruction
// hands callable numbers above 500000 to VM_CallExtension (id =
// number - 500000), and name lookup asks the extension finder after the
// scripts. The extension subsystem fills the record; without it no name is
// an extension function and every call is refused.
#pragma once

#include <cstdint>

#include "value/builtin_registry.h"

struct ExtensionCallServices {
    // True when the id is bound and the call was made (result written);
    // false leaves the result as it was.
    bool (*callWithBoundArgs)(ScriptObject* self, ScriptObject* other, int32_t id, int32_t argc, RValue* args,
                              RValue* result);
    // The id of a function name, or -1.
    int32_t (*findByName)(const char* name);
};
void Extension_SetCallServices(const ExtensionCallServices& services);
const ExtensionCallServices& Extension_GetCallServices();

// The two calls through the record (false and -1 without it); the call
// instruction hands the virtual machine's extension numbers to the first.
bool VM_CallExtension(ScriptObject* self, ScriptObject* other, int32_t id, int32_t argc, RValue* args,
                                 RValue* result);
int32_t VM_FindExtension(const char* name);
