// The external-function built-ins (external_define, external_call,
// external_free) and the extension query built-ins (extension_exists and the
// version and option queries over the game's packages).
#pragma once

#include <string>

struct RValue;
struct ExtensionOption;

// The value of an option: its base64 text decoded, then by kind a string (2),
// a number through single precision (1), a bool that is true only for "True"
// (0), or undefined.
void Extension_GetOptionValue(const ExtensionOption* option, RValue* out);

// Registers the built-ins of a registration point: "extension.external" (not
// under "-steam") and "extension.queries".
void ExtensionBuiltins_RegisterAt(const char* point);
