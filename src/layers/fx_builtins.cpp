// The FX and layer-effect built-ins, and the effects' place in the runner:
// the FEDS chunk, the draw hook, the step, the room hooks and the cleanup.
//
// Every built-in presets its result to -1 (fx_get_single_layer: false) and
// refuses another argument count with "<name>() - wrong number of
// arguments" (fx_set_parameter: fewer than 3). Layers are found in the
// layer built-ins' target room, by name or id; a missing layer does nothing.
#include "layers/fx_builtins.h"

#include <cstring>

#include "data/builtin_support.h"
#include "layers/effects_manager.h"
#include "layers/filter_host.h"
#include "layers/layer_builtin_support.h"
#include "layers/layer_draw.h"
#include "runner/game_file.h"
#include "runner/runner_plugins.h"
#include "value/arg_readers.h"
#include "value/array_values.h"
#include "value/builtin_registry.h"
#include "value/script_object.h"
#include "value/runtime_error.h"
#include "world/room.h"
#include "world/room_switch.h"
#include "world/update_phase.h"

namespace {

// The result is written before the count check, so a caller may return at any later point and
// still leave -1. Callers must return at once on false, since the arguments they go on to read may
// not be there.
bool Begin(RValue* result, int32_t argc, int32_t want, const char* name) {
    *result = RValue_MakeReal(-1);
    if (argc == want) return true;
    VM_Error("%s() - wrong number of arguments", name);
    return false;
}

// The FX object of argument `at`, else the runtime error "<name>() - <what>".
FXObject* FxArg(RValue* args, int32_t at, const char* name, const char* what) {
    // Reads args[at] directly, so the caller checks the argument count first. After the error it
    // returns null, and callers then leave their preset result in place.
    FXObject* fx = EffectsManager_AsFX(&args[at]);
    if (!fx) VM_Error("%s() - %s", name, what);
    return fx;
}

// Overwrites the result's fields without releasing what was there: the caller has just preset it
// to a number, which owns nothing.
void SetStruct(RValue* result, ScriptObject* obj) {
    result->obj = obj;
    result->flags = 0;
    result->kind = RVK_STRUCT;
}

WF_BUILTIN(F_FxCreate) {
    if (!Begin(result, argc, 1, "fx_create")) return;
    // When no FX object can be made for the name, CreateFX gives null and the result stays -1.
    if (FXObject* fx = EffectsManager_CreateFX(Arg_ReadString(args, 0))) SetStruct(result, fx);
}

WF_BUILTIN(F_FxGetName) {
    if (!Begin(result, argc, 1, "fx_get_name")) return;
    FXObject* fx = FxArg(args, 0, "fx_get_name", "parameter should be an FX object");
    // An FX object can be without its kind's info; the name is then unknown and the result stays
    // -1.
    if (fx && fx->info) Result_SetText(result, fx->info->name.c_str());
}

WF_BUILTIN(F_FxGetParameterNames) {
    if (!Begin(result, argc, 1, "fx_get_parameter_names")) return;
    FXObject* fx = FxArg(args, 0, "fx_get_parameter_names", "parameter should be an FX object");
    // A kind without parameters gives -1, not an empty array, so a script must test the result
    // before it indexes it.
    if (!fx || !fx->info || fx->info->parameters.empty()) return;
    SharedArray* names = Result_SetNewArray(result);
    for (const EffectParameterInfo& p : fx->info->parameters) {
        // The slot is declared inside the loop, so each name gets a fresh one.
        HeldValues<1> text;
        Result_SetText(&text[0], p.name.c_str());
        Array_Push(names, &text[0]);
    }
}

WF_BUILTIN(F_FxGetParameter) {
    if (!Begin(result, argc, 2, "fx_get_parameter")) return;
    FXObject* fx = FxArg(args, 0, "fx_get_parameter", "first parameter should be an FX object");
    if (!fx) return;
    HeldValues<1> value;
    // The value is moved out, not copied: its fields go to the result, then the slot is made
    // undefined so that the holder no longer refers to it when it goes out of scope. A parameter
    // that can't be read leaves -1.
    if (FX_GetParameter(fx, Arg_ReadString(args, 1), &value[0])) {
        *result = value[0];
        value[0] = g_undefinedRV;
    }
}

WF_BUILTIN(F_FxGetParameters) {
    if (!Begin(result, argc, 1, "fx_get_parameters")) return;
    FXObject* fx = FxArg(args, 0, "fx_get_parameters", "parameter should be an FX object");
    HeldValues<1> made;
    // The same move as in fx_get_parameter: the new struct passes to the result and the slot is
    // blanked.
    if (fx && FX_GetParameters(fx, &made[0])) {
        *result = made[0];
        made[0] = g_undefinedRV;
    }
}

WF_BUILTIN(F_FxGetSingleLayer) {
    *result = RValue_MakeBool(false);
    // Checks the count itself instead of using Begin, whose preset of -1 would replace the false
    // that this built-in answers on errors.
    if (argc != 1) return VM_Error("fx_get_single_layer() - wrong number of arguments");
    FXObject* fx = FxArg(args, 0, "fx_get_single_layer", "parameter should be an FX object");
    if (!fx || !fx->inner) return;
    // The setting lives as a member of the inner struct, not on the FX object. A struct without
    // that member counts as false.
    const RValue* v = EffectsManager_GetStructMember(fx->inner, "wfAffectsSingleLayerOnly");
    *result = RValue_MakeBool(v && RValue_ToBool(v));
}

WF_BUILTIN(F_FxSetParameter) {
    *result = RValue_MakeReal(-1);
    if (argc < 3) return VM_Error("fx_set_parameter() - wrong number of arguments");
    FXObject* fx = FxArg(args, 0, "fx_set_parameter", "first parameter should be an FX object");
    if (!fx) return;
    const char* name = Arg_ReadString(args, 1);
    // With exactly one value it is passed on as it is, so an array given by the script stays that
    // array and is not wrapped in another.
    if (argc == 3) {
        FX_SetParameter(fx, name, &args[2]);
        return;
    }
    // Several values are packed into one array. For example, fx_set_parameter(fx, name, 1, 0, 0,
    // 1) has argc 6, so arguments 2 to 5 become an array of four. The slot holds the array during
    // the call.
    HeldValues<1> values;
    SharedArray* a = Result_SetNewArray(&values[0]);
    for (int32_t i = 2; i < argc; ++i) Array_Push(a, &args[i]);
    FX_SetParameter(fx, name, &values[0]);
}

WF_BUILTIN(F_FxSetParameters) {
    if (!Begin(result, argc, 2, "fx_set_parameters")) return;
    FXObject* fx = FxArg(args, 0, "fx_set_parameters", "first parameter should be an FX object");
    if (!fx) return;
    // The kind is tested before obj is read, and a struct value with a null object is refused as
    // well.
    if (RValue_Kind(&args[1]) != RVK_STRUCT || !args[1].obj)
        return VM_Error("fx_set_parameters() - second parameter should be a parameter struct");
    FX_SetParameters(fx, args[1].obj);
}

WF_BUILTIN(F_FxSetSingleLayer) {
    if (!Begin(result, argc, 2, "fx_set_single_layer")) return;
    FXObject* fx = FxArg(args, 0, "fx_set_single_layer", "first parameter should be an FX object");
    if (fx) EffectsManager_SetSingleLayer(fx, Arg_ReadBool(args, 1));
}

WF_BUILTIN(F_LayerSetFx) {
    if (!Begin(result, argc, 2, "layer_set_fx")) return;
    // The FX argument is checked before the layer is looked for, so a wrong value raises its error
    // even when the layer doesn't exist. Undefined is no way to remove an effect here;
    // layer_clear_fx does that.
    if (!FxArg(args, 1, "layer_set_fx", "second parameter should be an FX object")) return;
    // Kept in a local because both its layers and its room are needed. Without a room, layers is
    // null, no layer is found and the function returns before target.room is used.
    const LayerTarget target = Layer_Target();
    RoomLayer* layer = Layer_FindArg(target.layers, &args[0]);
    if (!layer) return;
    // Two records change together: the layer's own value and the room's list of effect layers.
    // layer_clear_fx undoes both, and code that changes one must keep the other in step.
    EffectsManager_SetLayerEffect(layer, args[1]);
    Room_AddEffectLayer(target.room, layer->id);
}

WF_BUILTIN(F_LayerGetFx) {
    if (!Begin(result, argc, 1, "layer_get_fx")) return;
    RoomLayer* layer = Layer_FindArg(Layer_Target().layers, &args[0]);
    // The stored value is tested first, so a layer with no effect answers -1 instead of handing
    // out undefined.
    if (layer && EffectsManager_IsFXObject(&layer->fxValue.Get())) Result_Copy(result, &layer->fxValue.Get());
}

WF_BUILTIN(F_LayerClearFx) {
    if (!Begin(result, argc, 1, "layer_clear_fx")) return;
    const LayerTarget target = Layer_Target();
    RoomLayer* layer = Layer_FindArg(target.layers, &args[0]);
    if (!layer) return;
    // Storing undefined drops the layer's effect; the layer's id then leaves the room's list, the
    // reverse of layer_set_fx.
    EffectsManager_SetLayerEffect(layer, RValue_MakeUndefined());
    Room_RemoveEffectLayer(target.room, layer->id);
}

WF_BUILTIN(F_LayerEnableFx) {
    if (!Begin(result, argc, 2, "layer_enable_fx")) return;
    RoomLayer* layer = Layer_FindArg(Layer_Target().layers, &args[0]);
    const bool enable = Arg_ReadBool(args, 1);
    // Only the request flag changes; the layer's FX value is left alone, so the flag can be set on
    // a layer that has no effect.
    if (layer) layer->fxEnableRequested = enable;
}

WF_BUILTIN(F_LayerFxIsEnabled) {
    if (!Begin(result, argc, 1, "layer_fx_is_enabled")) return;
    // Reads the same request flag that layer_enable_fx writes, whether or not the layer has an
    // effect. A missing layer answers true; only a wrong argument count leaves -1.
    RoomLayer* layer = Layer_FindArg(Layer_Target().layers, &args[0]);
    *result = RValue_MakeBool(!layer || layer->fxEnableRequested);
}

// The last column is the argument count given at registration. It is -1 for fx_set_parameter,
// which takes three or more and checks that itself.
constexpr BuiltinFunction kRows[] = {
    {"fx_create", F_FxCreate, 1},
    {"fx_get_name", F_FxGetName, 1},
    {"fx_get_parameter_names", F_FxGetParameterNames, 1},
    {"fx_get_parameter", F_FxGetParameter, 2},
    {"fx_get_parameters", F_FxGetParameters, 1},
    {"fx_get_single_layer", F_FxGetSingleLayer, 1},
    {"fx_set_parameter", F_FxSetParameter, -1},
    {"fx_set_parameters", F_FxSetParameters, 2},
    {"fx_set_single_layer", F_FxSetSingleLayer, 2},
    {"layer_set_fx", F_LayerSetFx, 2},
    {"layer_get_fx", F_LayerGetFx, 1},
    {"layer_clear_fx", F_LayerClearFx, 1},
    {"layer_enable_fx", F_LayerEnableFx, 2},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled, 1},
};

// Other registration points are ignored, so these rows are added at "layers.effects" alone.
void RegisterAt(const char* point) {
    if (std::strcmp(point, "layers.effects") != 0) return;
    for (const BuiltinFunction& row : kRows) Function_Register(row.name, row.function, row.argCount);
}

void InstallChunkHandlers() {
    // A new game file: its kinds replace the last one's.
    EffectsManager_ClearKinds();
    GameFile_SetChunkHandler(ChunkTag("FEDS"), EffectsManager_LoadChunk);
}

// "layer_begin" or "layer_end" of an enabled layer's FX object, with the layer id.
void CallEffect(const RoomLayer& layer, const char* method) {
    ScriptObject* inner = EffectsManager_GetEffectStruct(&layer.fxValue.Get());
    if (!inner) return;
    // The hook may clear the layer's FX: hold it while it runs.
    HeldValues<2> held;
    ObjectModel_CopyValueRef(&held[0], &layer.fxValue.Get());
    // Slot 1 is the method's single argument; slot 0 is only the hold and is not passed.
    held[1] = RValue_MakeInt32(layer.id);
    EffectsManager_CallStructMethod(inner, method, 1, &held[1]);
}

// These three wrappers take no arguments, as the hook fields filled in Effects_Install need, and
// supply the fixed arguments of the manager's calls.
void Step() { EffectsManager_CallStepEvents(nullptr); }
void RoomStart() { EffectsManager_CallLayerEffectEvent("room_start", nullptr, false); }
void RoomEnd() { EffectsManager_CallLayerEffectEvent("room_end", nullptr, false); }

}  // namespace

int32_t FxBuiltins_Count() { return static_cast<int32_t>(std::size(kRows)); }

RunnerPlugin Effects_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "layers.effects";
    plugin.registerBuiltins = RegisterAt;
    plugin.installChunkHandlers = InstallChunkHandlers;
    return plugin;
}

// Each service table is fetched, changed in its effect fields and stored back whole, so hooks
// already set by others are kept. Storing a freshly made table instead would drop them.
void Effects_Install() {
    LayerDrawHooks hooks = Layer_GetDrawHooks();
    hooks.callEffect = CallEffect;
    Layer_SetDrawHooks(hooks);
    UpdateServices update = Run_GetUpdateServices();
    update.effectsStep = Step;
    Run_SetUpdateServices(update);
    RoomSwitchServices room = RoomSwitch_GetServices();
    room.effectsInit = EffectsManager_Init;
    room.effectsRoomStart = RoomStart;
    room.effectsRoomEnd = RoomEnd;
    RoomSwitch_SetServices(room);
    RunnerServices runner = Runner_GetServices();
    runner.graphics.effectsCleanup = EffectsManager_Cleanup;
    Runner_SetServices(runner);
}
