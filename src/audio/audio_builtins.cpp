#include "audio/audio_builtins.h"

#include <cstring>
#include <iterator>

#include "audio/audio_interface.h"
#include "audio/sound_manager.h"
#include "value/arg_readers.h"
#include "value/rvalue.h"

namespace {
void F_LinToDb(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeReal(Audio_Interface_LinToDb(Arg_ReadReal(args, 0)));
}

void F_DbToLin(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeReal(Audio_Interface_DbToLin(Arg_ReadReal(args, 0)));
}

// ORDER: the audio module's registration order; names not built yet are
// absent, so scripts naming them fail to link.
constexpr BuiltinFunction kBuiltins[] = {
    {"lin_to_db", F_LinToDb, 1},
    {"db_to_lin", F_DbToLin, 1},
};
}  // namespace

const BuiltinFunction* AudioBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kBuiltins));
    return kBuiltins;
}

void AudioBuiltins_Register() {
    for (const BuiltinFunction& f : kBuiltins) Function_Register(f.name, f.function, f.argCount);
}

namespace {
void RegisterAudioBuiltins(const char* point) {
    if (strcmp(point, "audio.sound") == 0) AudioBuiltins_Register();
}
}  // namespace

RunnerPlugin Audio_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "audio";
    plugin.registerBuiltins = RegisterAudioBuiltins;
    plugin.installChunkHandlers = Audio_InstallChunkHandlers;
    plugin.frame = Audio_Interface_Update;
    return plugin;
}
