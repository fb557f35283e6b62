// The audio built-ins: thin adapters that read their arguments, call the
// audio facade (audio_interface.h) and write the script result. The audio
// module enters them, in its fixed order, in the "Sound.." registration group.
#pragma once

#include "runner/runner_plugins.h"

#include <cstdint>

#include "value/builtin_registry.h"

// The audio module's built-ins, in registration order.
const BuiltinFunction* AudioBuiltins_Table(int32_t* count);
// The audio module's registration step: enters the table.
void AudioBuiltins_Register();
// Enters the built-ins at the registration point "audio.sound".
RunnerPlugin Audio_RunnerPlugin();
