#include "runner/registration_tables.h"

#include <iterator>

#include "data/buffer_builtins.h"
#include "data/ds_builtins.h"
#include "data/file_builtins.h"
#include "data/ini_builtins.h"
#include "debug/debug_output.h"
#include "runner/run_builtins.h"

namespace {
constexpr RegistrationStep Builtin(const char* name, BuiltinFn function, int32_t argCount) {
    return {name, function, argCount, nullptr};
}
constexpr RegistrationStep Registrar(void (*registrar)()) { return {nullptr, nullptr, 0, registrar}; }

// File module: files, file names, parameters and the environment, then INI,
// then CSV.
const RegistrationStep kFileSteps[] = {
    Registrar(File_InitFunctions),
    Registrar(Ini_InitFunctions),
    Registrar(File_RegisterCsvFunctions),
};

// Miscellaneous module.
const RegistrationStep kMiscSteps[] = {
    Builtin("show_debug_message", F_ShowDebugMessage, -1),
    Builtin("show_debug_message_ext", F_ShowDebugMessageExt, 2),
    Builtin("alarm_set", F_AlarmSet, 2),
    Builtin("alarm_get", F_AlarmGet, 1),
    Builtin("game_set_speed", F_GameSetSpeed, 2),
    Builtin("game_get_speed", F_GameGetSpeed, 1),
};

// The ds containers.
const RegistrationStep kDsSteps[] = {
    Registrar(Ds_InitFunctions),
};

// Buffers, then vertex buffers.
const RegistrationStep kBufferSteps[] = {
    Registrar(Buffer_InitFunctions),
};

template <size_t N>
constexpr RegistrationGroup Group(const char* label, const RegistrationStep (&steps)[N]) {
    return {label, steps, static_cast<int32_t>(N)};
}
constexpr RegistrationGroup Group(const char* label) { return {label, nullptr, 0}; }

const RegistrationGroup kGroups[] = {
    Group("HighScore.."),
    Group("Game.."),
    Group("Math.."),
    Group("Graphic.."),
    Group("File..", kFileSteps),
    Group("Resource.."),
    Group("Interaction.."),
    Group("3D.."),
    Group("Particle.."),
    Group("Misc..", kMiscSteps),
    Group("Time.."),
    Group("DS..", kDsSteps),
    Group("Sound.."),
    Group("Physics.."),
    Group("Gamepad.."),
    Group("Buffers..", kBufferSteps),
    Group("Networking.."),
    Group("Shaders.."),
    Group("Quib.."),
    Group("Multiplayer.."),
};
}  // namespace

const RegistrationGroup* Registration_Groups(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kGroups));
    return kGroups;
}
