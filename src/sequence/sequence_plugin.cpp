#include "sequence/sequence_plugin.h"

#include <cstring>

#include "runner/game_file.h"
#include "sequence/curve_builtins.h"
#include "sequence/curve_table.h"
#include "sequence/sequence_manager.h"

namespace {

// The Resource group's sequence and curve built-ins, in their registration order.
constexpr BuiltinFunction kResourceBuiltins[] = {
    {"animcurve_get", F_AnimcurveGet, 1},
    {"animcurve_get_channel", F_AnimcurveGetChannel, 2},
    {"animcurve_get_channel_index", F_AnimcurveGetChannelIndex, 2},
    {"animcurve_channel_evaluate", F_AnimcurveChannelEvaluate, 2},
    {"animcurve_create", F_AnimcurveCreate, 0},
    {"animcurve_destroy", F_AnimcurveDestroy, 1},
    {"animcurve_exists", F_AnimcurveExists, 1},
    {"animcurve_channel_new", F_AnimcurveChannelNew, 0},
    {"animcurve_point_new", F_AnimcurvePointNew, 0},
};

void Register(const char* point) {
    if (strcmp(point, "sequence.resources") != 0) return;
    for (const BuiltinFunction& f : kResourceBuiltins) Function_Register(f.name, f.function, f.argCount);
}

void InstallChunkHandlers() {
    SequenceManager().ResetForLoad();
    GameFile_SetChunkHandler(ChunkTag("ACRV"), AnimCurve_Load);
}

}  // namespace

RunnerPlugin Sequence_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "sequence";
    plugin.registerBuiltins = Register;
    plugin.installChunkHandlers = InstallChunkHandlers;
    return plugin;
}
