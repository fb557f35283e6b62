/*
 * Connects sequences to the runner by handing it functions: built-ins and chunk handlers go into a
 * RunnerPlugin record, while start-up, per-frame, layer-element and variable hooks go into service
 * records. The hooks hold no state; they pass the work to the sequence manager and the event
 * functions, and the per-frame ones act on g_RunRoom as it is at the call. A layer element and its
 * instance are tied by BuildElement through the slot index, which later lookups use until
 * ReleaseElement destroys the instance. Chunk handlers must be in place before the game data is
 * read, and PrepareAll runs after it.
 */
#include "sequence/sequence_plugin.h"

#include <cstring>

#include "core/support_utils.h"
#include "runner/game_file.h"
#include "sequence/curve_builtins.h"
#include "sequence/curve_table.h"
#include "sequence/layer_sequence_builtins.h"
#include "sequence/sequence_builtins.h"
#include "sequence/sequence_draw.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_loader.h"
#include "sequence/sprite_sequence.h"
#include "sequence/sequence_manager.h"
#include "sequence/sequence_instance.h"
#include "value/instance.h"
#include "vm/builtin_variables_services.h"
#include "world/room.h"
#include "world/room_layers.h"
#include "world/room_table.h"
#include "world/sequence_elements.h"
#include "world/event_dispatch.h"
#include "world/update_phase.h"

namespace {

// The Resource group's sequence and curve built-ins, in their registration order.
constexpr BuiltinFunction kResourceBuiltins[] = {
    {"sequence_length", F_SequenceLength, 2},
    {"sequence_fps", F_SequenceFps, 2},
    {"sequence_loopmode", F_SequenceLoopmode, 2},
    {"sequence_name", F_SequenceName, 2},
    {"sequence_get_length", F_SequenceGetLength, 1},
    {"sequence_get_fps", F_SequenceGetFps, 1},
    {"sequence_get_loopmode", F_SequenceGetLoopmode, 1},
    {"sequence_get_name", F_SequenceGetName, 1},
    {"sequence_get_tracks", F_SequenceGetTracks, 1},
    {"sequence_track_get_name", F_SequenceTrackGetName, 1},
    {"sequence_track_get_type", F_SequenceTrackGetType, 1},
    {"sequence_track_get_animcurves", F_SequenceTrackGetAnimcurves, 1},
    {"sequence_track_get_numkeyframes", F_SequenceTrackGetNumkeyframes, 1},
    {"sequence_track_get_keyframe", F_SequenceTrackGetKeyframe, 2},
    {"sequence_track_get_tracks", F_SequenceTrackGetTracks, 1},
    {"animcurve_get", F_AnimcurveGet, 1},
    {"animcurve_get_channel", F_AnimcurveGetChannel, 2},
    {"animcurve_get_channel_index", F_AnimcurveGetChannelIndex, 2},
    {"animcurve_channel_evaluate", F_AnimcurveChannelEvaluate, 2},
    {"sequence_create", F_SequenceCreate, 0},
    {"sequence_destroy", F_SequenceDestroy, 1},
    {"sequence_get", F_SequenceGet, 1},
    {"sequence_exists", F_SequenceExists, 1},
    {"animcurve_create", F_AnimcurveCreate, 0},
    {"animcurve_destroy", F_AnimcurveDestroy, 1},
    {"animcurve_exists", F_AnimcurveExists, 1},
    {"animcurve_channel_new", F_AnimcurveChannelNew, 0},
    {"animcurve_point_new", F_AnimcurvePointNew, 0},
    {"sequence_keyframe_new", F_SequenceKeyframeNew, 1},
    {"sequence_keyframedata_new", F_SequenceKeyframedataNew, 1},
    {"sequence_track_new", F_SequenceTrackNew, 1},
    {"sequence_get_objects", F_SequenceGetObjects, 1},
    {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3},
};

// Serves two plug-in points: the layer functions have a row list of their own, the resource
// functions use the table above. Other point names are ignored.
void Register(const char* point) {
    if (strcmp(point, "layers.sequence_functions") == 0) {
        for (const BuiltinFunction& f : LayerSequence_Rows()) Function_Register(f.name, f.function, f.argCount);
        return;
    }
    if (strcmp(point, "sequence.resources") != 0) return;
    for (const BuiltinFunction& f : kResourceBuiltins) Function_Register(f.name, f.function, f.argCount);
}

// The resets belong before any chunk is read; run later, they would drop what the two handlers had
// loaded.
void InstallChunkHandlers() {
    SequenceManager().ResetForLoad();
    Sequence_ResetLoad();
    GameFile_SetChunkHandler(ChunkTag("ACRV"), AnimCurve_Load);
    GameFile_SetChunkHandler(ChunkTag("SEQN"), Sequence_LoadChunk);
}

// "Sequence preparation": the rooms' own sequence lists become layers (the
// sequence table is complete now, whatever the chunk order), then the
// sequences' functions are bound. A list is used once, so a restart that
// prepares again adds no second layer.
bool PrepareAll() {
    for (int32_t i = 0; i < Room_Count(); ++i) {
        CRoom* room = Room_Get(i);
        if (!room || room->ownSequences.empty()) continue;
        SequenceManager().AddRoomSequences(room, room->ownSequences);
        room->ownSequences.clear();
    }
    return Sequence_PrepareAll();
}

void FreeAll() { SequenceManager().Free(); }

void UpdateSequences() { SequenceManager().UpdateAll(g_RunRoom); }

void RoomEvent(int32_t type, int32_t subtype) { SequenceEvents_PerformRoomEvent(g_RunRoom, type, subtype); }

void MessageEvents() {
    SequenceEvents_DispatchSpriteMessages(g_RunRoom);
    Sequence_ResetMessageEvents();
}

// Seeds the new instance from the element, so the head starts at the element's own frame. Each
// side then stores the other's number, not a pointer. If no instance can be had, the element's
// sequenceInstance is left as it was.
void BuildElement(LayerElement* element) {
    SequenceInstance* instance = SequenceManager().NewInstance();
    if (!instance) return;
    instance->sequence = element->index;
    instance->headPosition = element->frame;
    instance->speedScale = element->speedScale;
    instance->elementID = element->id;
    element->sequenceInstance = instance->slotIndex;
}

void ElementBuilt(int32_t index) {
    SequenceEvents_PerformInstanceEvent(SequenceManager().GetInstance(index), EV_CREATE, 0);
}

// The clean-up event comes before the destruction, so its handler still finds the instance in
// place.
void ReleaseElement(LayerElement* element) {
    SequenceInstance* instance = SequenceManager().GetInstance(element->sequenceInstance);
    SequenceEvents_PerformInstanceEvent(instance, EV_CLEANUP, 0);
    SequenceManager().DestroyInstance(instance);
}

// Gives null for a null `inst`, for one with nothing attached, and for one whose attached object
// is of another class.
ScriptObject* SequenceInstanceOf(Instance* inst) {
    return dynamic_cast<SequenceInstance*>(inst ? inst->m_pAttached : nullptr);
}

}  // namespace

void Sequence_Install() {
    SequenceManager().SetInstanceLimit(
        static_cast<int32_t>(Support_EnvWholeNumber("WF_SEQUENCE_INSTANCE_CAP", INT32_MAX, INT32_MAX)));
    // Each service record is read, changed in its own few fields and written back, so hooks that
    // other subsystems have already set are kept. Starting from an empty record would wipe them.
    RunnerServices runner = Runner_GetServices();
    runner.sequence.prepareAll = PrepareAll;
    runner.sequence.freeAll = FreeAll;
    Runner_SetServices(runner);
    UpdateServices update = Run_GetUpdateServices();
    update.sequencesUpdate = UpdateSequences;
    update.sequencesRoomEvent = RoomEvent;
    update.sequencesMessageEvents = MessageEvents;
    Run_SetUpdateServices(update);
    // The fields are filled by position: build, release, built. The first two functions have the
    // same signature, so swapping them would still compile.
    Layers_SetSequenceElementServices({BuildElement, ReleaseElement, ElementBuilt});
    VariableLayerServices layers = g_VarLayer;
    layers.sequenceInstanceOf = SequenceInstanceOf;
    Variables_SetLayerServices(layers);
    SpriteSequence_Install();
    SequenceDraw_Install();
}

// Only these hooks travel in the plug-in record; the remaining connections are made by
// Sequence_Install.
RunnerPlugin Sequence_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "sequence";
    plugin.registerBuiltins = Register;
    plugin.installChunkHandlers = InstallChunkHandlers;
    return plugin;
}
