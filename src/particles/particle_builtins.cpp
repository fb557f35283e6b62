/*
 * Offers particle types, systems, emitters, assets and layer effects to scripts as a table of
 * builtins. The handlers turn script arguments into indices and numbers with the small readers at
 * the top and pass them to the particle, info and effect functions, which hold the state. An
 * emitter index has meaning only within its system, so the system is read first. An error report
 * can return to its caller, which is why failed lookups come back as -1 or are tested again before
 * use. The two functions at the end give out the table and install the checks for particle
 * references.
 */
#include "particles/particle_builtins.h"

#include <cmath>
#include <iterator>

#include "data/builtin_support.h"
#include "draw/sprite_table.h"
#include "layers/layer_builtin_support.h"
#include "particles/particle_assets.h"
#include "particles/particle_draw.h"
#include "particles/particle_effects.h"
#include "particles/particle_systems.h"
#include "particles/particle_types.h"
#include "particles/particle_update.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_string.h"
#include "world/room_layers.h"

namespace {

// The reference readers take two flag words, first for the check of the index and then for the
// reading of the value, and either can be silenced alone.
constexpr uint32_t kQuiet = 1;  // check or read flags: no report

template <typename T>
void* const* Slots(T* const* first) {
    // Only the address is cast, nothing is copied, so the result must be used before the table can
    // move. The callers below fetch it anew for each read.
    return reinterpret_cast<void* const*>(first);
}

int32_t TypeArg(const RValue* args, int32_t i) {
    // Size and slots are asked for on every call because the table grows as types are made. This
    // is the strict reader, for builtins that need a type to work on.
    return Arg_ReadRefBounded(args, i, REFID_PARTICLE_TYPE, ParticleType_TableSize(), Slots(ParticleType_Slots()), 0, 0);
}
int32_t QuietTypeArg(const RValue* args, int32_t i) {
    // For the exists test, where a bad index is an ordinary answer. It is given neither a bound
    // nor a slot table, and the caller does the lookup itself.
    return Arg_ReadRefBounded(args, i, REFID_PARTICLE_TYPE, 0, nullptr, kQuiet, kQuiet);
}
int32_t UncheckedTypeArg(const RValue* args, int32_t i) {
    // The index goes unchecked but a value that cannot be read is still reported. Used for the
    // types that step and death spawn.
    return Arg_ReadRefBounded(args, i, REFID_PARTICLE_TYPE, 0, nullptr, kQuiet, 0);
}

int32_t SystemArg(const RValue* args, int32_t i) {
    return Arg_ReadRefBounded(args, i, REFID_PARTICLE_SYSTEM_INSTANCE, ParticleSystem_TableSize(),
                              Slots(ParticleSystem_Slots()), 0, 0);
}
// Silent in both respects by default. The destroy builtins pass 0 for readFlags, which keeps the
// report for an unreadable value but not the one for a bad index.
int32_t QuietSystemArg(const RValue* args, int32_t i, uint32_t readFlags = kQuiet) {
    return Arg_ReadRefBounded(args, i, REFID_PARTICLE_SYSTEM_INSTANCE, 0, nullptr, kQuiet, readFlags);
}

// An emitter of the system read just before.
int32_t EmitterArg(const RValue* args, int32_t i, int32_t system, uint32_t checkFlags = 0, uint32_t readFlags = 0) {
    // The bound is the emitter count of this one system, so the argument must be read after the
    // system's. A missing system gives a bound of 0 and is not dereferenced.
    const ParticleSystem* ps = ParticleSystem_Get(system);
    const int32_t n = ps ? static_cast<int32_t>(ps->emitters.size()) : 0;
    return Arg_ReadRefBounded(args, i, REFID_PARTICLE_EMITTER, n, nullptr, checkFlags, readFlags);
}

// The layer a name or an id names in the target room; its id, or -1 after the error.
int32_t LayerArg(const RValue* args, int32_t i, const char* builtin) {
    // The room is whichever one layer calls are aimed at, which need not be the running one. It
    // may have no layer list, and then every layer counts as missing.
    const LayerTarget target = Layer_Target();
    // A string is only ever tried as a name, so the text "5" does not find layer 5.
    if (RValue_Kind(&args[i]) == RVK_STRING) {
        const char* name = SharedString_Text(args[i].str);
        RoomLayer* layer = target.layers && name ? Layers_FindByName(target.layers, name) : nullptr;
        if (layer) return layer->id;
        // Arguments count from 0 in the code and from 1 in messages, so i = 0 is reported as
        // argument 1.
        VM_Error("%s invalid argument %d layer name (%s) does not exist", builtin, i + 1, name ? name : "");
        return -1;
    }
    // Anything that is not a string is read as a layer id.
    const int32_t id = Arg_ReadInt32(args, i);
    RoomLayer* layer = target.layers ? Layers_FindById(target.layers, id) : nullptr;
    if (layer) return layer->id;
    VM_Error("%s invalid argument %d layer ID (%d) does not exist", builtin, i + 1, id);
    return -1;
}

// A particle-system asset; -1 after the reader's error.
int32_t AssetArg(const RValue* args, int32_t i) {
    // Existence is the test here and not a table bound, because the asset table can have empty
    // slots within its range.
    return Arg_ReadRefValidated(args, i, REFID_PARTICLE_SYSTEM_RESOURCE, ParticleSystemAsset_Exists, 0, 0);
}

// The asset forms of part_system_create and part_system_create_layer: a
// system from the asset, or the resource message when there is none.
void CreateFromAssetArg(RValue* result, const RValue* args, int32_t i, const char* builtin, int32_t layerId,
                        bool persistent) {
    // The reader's error can return with -1, so the asset is tested again before use. On failure
    // result is not written, and the callers have already set it to -1.
    const int32_t asset = AssetArg(args, i);
    if (!ParticleSystemAsset_Exists(asset)) {
        VM_Error("%s particle system resource %d does not exist", builtin, asset);
        return;
    }
    *result = RValue_MakeRef(REFID_PARTICLE_SYSTEM_INSTANCE,
                             ParticleSystem_CreateFromAsset(asset, layerId, persistent, -1));
}

void TimeUnitArg(const RValue* args, int32_t i, const char* builtin, int32_t* unit) {
    *unit = Arg_ReadInt32(args, i);
    // The unit is stored even when it is wrong. The caller has to test it again, because execution
    // can go on after the error.
    if (*unit != kParticleUnitSeconds && *unit != kParticleUnitFrames)
        VM_Error("%s invalid argument %d expecting a time source unit", builtin, i + 1);
}

// Cuts toward zero and stays a float: 2.7 gives 2 and -2.7 gives -2, where rounding down would
// give -3.
float StreamNumber(const RValue* args, int32_t i) { return std::trunc(Arg_ReadFloat(args, i)); }
float F(const RValue* args, int32_t i) { return Arg_ReadFloat(args, i); }
int32_t I(const RValue* args, int32_t i) { return Arg_ReadInt32(args, i); }
// Read as a signed number and then reinterpreted, so the bits are kept: -1 becomes 0xFFFFFFFF.
uint32_t C(const RValue* args, int32_t i) { return static_cast<uint32_t>(Arg_ReadInt32(args, i)); }
bool B(const RValue* args, int32_t i) { return Arg_ReadBool(args, i); }

// ---- types --------------------------------------------------------------------------------------

WF_BUILTIN(F_PartTypeCreate) {
    (void)argc, (void)args;
    *result = RValue_MakeRef(REFID_PARTICLE_TYPE, ParticleType_Create());
}
WF_BUILTIN(F_PartTypeDestroy) { ParticleType_Destroy(TypeArg(args, 0)); }
WF_BUILTIN(F_PartTypeExists) {
    (void)argc;
    *result = RValue_MakeReal(ParticleType_Exists(QuietTypeArg(args, 0)) ? 1 : 0);
}
WF_BUILTIN(F_PartTypeClear) { ParticleType_Clear(TypeArg(args, 0)); }
WF_BUILTIN(F_PartTypeShape) {
    // The type is read in a statement of its own because C++ does not fix the order in which call
    // arguments are evaluated. This way an error about the first argument comes before one about
    // the second; the handlers below follow the same pattern.
    const int32_t t = TypeArg(args, 0);
    ParticleType_SetShape(t, I(args, 1));
}
WF_BUILTIN(F_PartTypeSprite) {
    const int32_t t = TypeArg(args, 0);
    // The sprite is checked against the table's size only; no slot table is passed, so the reader
    // is not told which sprites are present.
    const int32_t sprite = Arg_ReadRefBounded(args, 1, REFID_SPRITE, Sprite_TableSize(), nullptr, 0, 0);
    ParticleType_SetSprite(t, sprite, B(args, 2), B(args, 3), B(args, 4));
}
WF_BUILTIN(F_PartTypeSubimage) {
    const int32_t t = TypeArg(args, 0);
    ParticleType_SetSubimage(t, I(args, 1));
}

using RangeSetter = void (*)(int32_t, float, float, float, float);
// Shared by the five builtins that take a type and four floats. Orientation has an extra flag, so
// its setter does not fit this pointer type and it has its own handler.
void SetRange(const RValue* args, RangeSetter set) {
    const int32_t t = TypeArg(args, 0);
    // Declarators in one declaration are initialised from left to right, so the arguments are read
    // in script order. Reading them inside the call would not promise that.
    const float min = F(args, 1), max = F(args, 2), increment = F(args, 3), wiggle = F(args, 4);
    set(t, min, max, increment, wiggle);
}
WF_BUILTIN(F_PartTypeSize) { SetRange(args, ParticleType_SetSize); }
WF_BUILTIN(F_PartTypeSizeX) { SetRange(args, ParticleType_SetSizeX); }
WF_BUILTIN(F_PartTypeSizeY) { SetRange(args, ParticleType_SetSizeY); }
WF_BUILTIN(F_PartTypeSpeed) { SetRange(args, ParticleType_SetSpeed); }
WF_BUILTIN(F_PartTypeDirection) { SetRange(args, ParticleType_SetDirection); }
WF_BUILTIN(F_PartTypeScale) {
    const int32_t t = TypeArg(args, 0);
    const float x = F(args, 1), y = F(args, 2);
    ParticleType_SetScale(t, x, y);
}
WF_BUILTIN(F_PartTypeLife) {
    const int32_t t = TypeArg(args, 0);
    const int32_t min = I(args, 1), max = I(args, 2);
    ParticleType_SetLife(t, min, max);
}
WF_BUILTIN(F_PartTypeStep) {
    const int32_t t = TypeArg(args, 0);
    const int32_t number = I(args, 1);
    // The script gives the number before the type. The type may be one that does not exist at this
    // moment, so it is read without a check.
    ParticleType_SetStep(t, number, UncheckedTypeArg(args, 2));
}
WF_BUILTIN(F_PartTypeDeath) {
    const int32_t t = TypeArg(args, 0);
    const int32_t number = I(args, 1);
    // Same argument order and same unchecked type as for step.
    ParticleType_SetDeath(t, number, UncheckedTypeArg(args, 2));
}
WF_BUILTIN(F_PartTypeOrientation) {
    const int32_t t = TypeArg(args, 0);
    const float min = F(args, 1), max = F(args, 2), increment = F(args, 3), wiggle = F(args, 4);
    ParticleType_SetOrientation(t, min, max, increment, wiggle, B(args, 5));
}
WF_BUILTIN(F_PartTypeGravity) {
    const int32_t t = TypeArg(args, 0);
    const float amount = F(args, 1), direction = F(args, 2);
    ParticleType_SetGravity(t, amount, direction);
}
WF_BUILTIN(F_PartTypeColourMix) {
    const int32_t t = TypeArg(args, 0);
    const uint32_t c1 = C(args, 1), c2 = C(args, 2);
    ParticleType_SetColourMix(t, c1, c2);
}
WF_BUILTIN(F_PartTypeColourRGB) {
    const int32_t t = TypeArg(args, 0);
    uint32_t p[6];
    // Script arguments 1 to 6 land in p[0] to p[5], since argument 0 is the type. The loop also
    // fixes the order in which they are read.
    for (int32_t i = 0; i < 6; ++i) p[i] = C(args, i + 1);
    ParticleType_SetColourRGB(t, p[0], p[1], p[2], p[3], p[4], p[5]);
}
WF_BUILTIN(F_PartTypeColourHSV) {
    const int32_t t = TypeArg(args, 0);
    uint32_t p[6];
    for (int32_t i = 0; i < 6; ++i) p[i] = C(args, i + 1);
    ParticleType_SetColourHSV(t, p[0], p[1], p[2], p[3], p[4], p[5]);
}
WF_BUILTIN(F_PartTypeColour1) {
    const int32_t t = TypeArg(args, 0);
    ParticleType_SetColour1(t, C(args, 1));
}
WF_BUILTIN(F_PartTypeColour2) {
    const int32_t t = TypeArg(args, 0);
    const uint32_t c1 = C(args, 1), c2 = C(args, 2);
    ParticleType_SetColour2(t, c1, c2);
}
WF_BUILTIN(F_PartTypeColour3) {
    const int32_t t = TypeArg(args, 0);
    const uint32_t c1 = C(args, 1), c2 = C(args, 2), c3 = C(args, 3);
    ParticleType_SetColour3(t, c1, c2, c3);
}
WF_BUILTIN(F_PartTypeAlpha1) {
    const int32_t t = TypeArg(args, 0);
    ParticleType_SetAlpha1(t, F(args, 1));
}
WF_BUILTIN(F_PartTypeAlpha2) {
    const int32_t t = TypeArg(args, 0);
    const float start = F(args, 1), end = F(args, 2);
    ParticleType_SetAlpha2(t, start, end);
}
WF_BUILTIN(F_PartTypeAlpha3) {
    const int32_t t = TypeArg(args, 0);
    const float a1 = F(args, 1), a2 = F(args, 2), a3 = F(args, 3);
    ParticleType_SetAlpha3(t, a1, a2, a3);
}
WF_BUILTIN(F_PartTypeBlend) {
    const int32_t t = TypeArg(args, 0);
    ParticleType_SetBlend(t, B(args, 1));
}

// ---- assets ---------------------------------------------------------------------------------------

// A "particle system instance" reference describes that system; anything
// else is read as an asset. Nothing when it names neither.
WF_BUILTIN(F_ParticleGetInfo) {
    (void)argc;
    // The kind of reference has to be looked at before its index, as system 3 and asset 3 share
    // the same number. A plain 3 is not a reference and therefore means asset 3.
    if (RValue_Kind(&args[0]) == RVK_REF && Ref_PayloadType(args[0].i64) == REFID_PARTICLE_SYSTEM_INSTANCE) {
        ParticleInfo_BuildFromSystem(result, Ref_PayloadIndex(args[0].i64));
        return;
    }
    // Read without reports, so a value that names no asset leads to a lookup that fails and a
    // result left as it was.
    ParticleInfo_BuildFromAsset(result, Arg_ReadRefValidated(args, 0, REFID_PARTICLE_SYSTEM_RESOURCE, nullptr,
                                                             kQuiet, kQuiet));
}
WF_BUILTIN(F_ParticleExists) {
    (void)argc;
    // The asset is looked up only once, by ParticleSystemAsset_Exists; the reader gets no
    // validator so that it does not object first.
    const int32_t asset = Arg_ReadRefValidated(args, 0, REFID_PARTICLE_SYSTEM_RESOURCE, nullptr, kQuiet, kQuiet);
    *result = RValue_MakeBool(ParticleSystemAsset_Exists(asset));
}

// ---- systems ------------------------------------------------------------------------------------

WF_BUILTIN(F_PartSystemCreate) {
    *result = RValue_MakeReal(-1);
    // This builtin and part_system_create_layer are registered with an argument count of -1 and
    // look at argc themselves. With an argument the system comes from an asset, without one it
    // starts empty; in both cases it is persistent and has no layer given.
    if (argc >= 1) {
        CreateFromAssetArg(result, args, 0, "part_system_create", -1, true);
        return;
    }
    *result = RValue_MakeRef(REFID_PARTICLE_SYSTEM_INSTANCE, ParticleSystem_Create(-1, true));
}
WF_BUILTIN(F_PartSystemCreateLayer) {
    *result = RValue_MakeReal(-1);
    const int32_t layer = LayerArg(args, 0, "part_system_create_layer");
    // The second argument is optional and counts as false when absent. The argc test must come
    // first, as it keeps B from reading past the arguments.
    const bool persistent = argc >= 2 && B(args, 1);
    // LayerArg has already reported the error, and result still holds the -1 set above.
    if (layer == -1) return;
    // The asset is the third argument, so a script that wants one must also give the persistent
    // flag.
    if (argc >= 3) {
        CreateFromAssetArg(result, args, 2, "part_system_create_layer", layer, persistent);
        return;
    }
    *result = RValue_MakeRef(REFID_PARTICLE_SYSTEM_INSTANCE, ParticleSystem_Create(layer, persistent));
}
// A system that is already gone raises no report about its index, so destroying it twice is quiet.
WF_BUILTIN(F_PartSystemDestroy) { ParticleSystem_Destroy(QuietSystemArg(args, 0, 0)); }
WF_BUILTIN(F_PartSystemExists) {
    (void)argc;
    *result = RValue_MakeReal(ParticleSystem_Exists(QuietSystemArg(args, 0)) ? 1 : 0);
}
WF_BUILTIN(F_PartSystemClear) { ParticleSystem_Clear(SystemArg(args, 0), true); }
WF_BUILTIN(F_PartSystemDrawOrder) {
    const int32_t ps = SystemArg(args, 0);
    ParticleSystem_SetDrawOrder(ps, B(args, 1));
}
WF_BUILTIN(F_PartSystemDepth) {
    const int32_t ps = SystemArg(args, 0);
    ParticleSystem_SetDepth(ps, F(args, 1));
}
WF_BUILTIN(F_PartSystemColour) {
    const int32_t ps = SystemArg(args, 0);
    // The colour gets its own statement so that it is read before the alpha-position argument 2 in
    // the call.
    const uint32_t colour = C(args, 1);
    ParticleSystem_SetColour(ps, colour, F(args, 2));
}
WF_BUILTIN(F_PartSystemPosition) {
    const int32_t ps = SystemArg(args, 0);
    const float x = F(args, 1), y = F(args, 2);
    ParticleSystem_SetPosition(ps, x, y);
}
WF_BUILTIN(F_PartSystemAngle) {
    const int32_t ps = SystemArg(args, 0);
    ParticleSystem_SetAngle(ps, F(args, 1));
}
WF_BUILTIN(F_PartSystemAutomaticUpdate) {
    const int32_t ps = SystemArg(args, 0);
    ParticleSystem_SetAutomaticUpdate(ps, B(args, 1));
}
WF_BUILTIN(F_PartSystemAutomaticDraw) {
    const int32_t ps = SystemArg(args, 0);
    ParticleSystem_SetAutomaticDraw(ps, B(args, 1));
}
WF_BUILTIN(F_PartSystemGetLayer) {
    (void)argc;
    *result = RValue_MakeReal(ParticleSystem_GetLayer(SystemArg(args, 0)));
}
WF_BUILTIN(F_PartSystemLayer) {
    const int32_t ps = SystemArg(args, 0);
    const int32_t layer = LayerArg(args, 1, "part_system_layer");
    // After a failed lookup the system stays on the layer it had.
    if (layer != -1) ParticleSystem_SetLayer(ps, layer);
}
WF_BUILTIN(F_PartSystemGlobalSpace) {
    const int32_t ps = SystemArg(args, 0);
    ParticleSystem_SetGlobalSpace(ps, B(args, 1));
}

WF_BUILTIN(F_PartSystemGetInfo) {
    (void)argc;
    // Takes systems only and reports a bad one, unlike particle_get_info. If there is no such
    // system the result is left as it was.
    ParticleInfo_BuildFromSystem(result, SystemArg(args, 0));
}

WF_BUILTIN(F_PartSystemUpdate) { ParticleSystem_Update(SystemArg(args, 0)); }
WF_BUILTIN(F_PartSystemDrawit) { ParticleSystem_Draw(SystemArg(args, 0), 0xFFFFFF, 1); }

// ---- particles ----------------------------------------------------------------------------------

WF_BUILTIN(F_PartParticlesCreate) {
    // The script order is system, x, y, type, number, while the called function wants the position
    // last. The locals keep the reading in script order.
    const int32_t ps = SystemArg(args, 0);
    const float x = F(args, 1), y = F(args, 2);
    const int32_t type = TypeArg(args, 3);
    ParticleSystem_CreateParticles(ps, type, I(args, 4), x, y);
}
WF_BUILTIN(F_PartParticlesCreateColour) {
    const int32_t ps = SystemArg(args, 0);
    const float x = F(args, 1), y = F(args, 2);
    const int32_t type = TypeArg(args, 3);
    // The colour stands between type and number in the script's list, which moves the number to
    // argument 5.
    const uint32_t colour = C(args, 4);
    ParticleSystem_CreateParticlesColour(ps, type, colour, I(args, 5), x, y);
}
WF_BUILTIN(F_PartParticlesBurst) {
    const int32_t ps = SystemArg(args, 0);
    const float x = F(args, 1), y = F(args, 2);
    // If the asset cannot be read, AssetArg gives -1 after its error, and the burst then also
    // writes its own line to the debug console.
    ParticleSystem_BurstAsset(ps, x, y, AssetArg(args, 3));
}
WF_BUILTIN(F_PartParticlesClear) { ParticleSystem_ClearParticles(SystemArg(args, 0)); }
WF_BUILTIN(F_PartParticlesCount) {
    (void)argc;
    *result = RValue_MakeReal(ParticleSystem_CountParticles(SystemArg(args, 0)));
}

// ---- emitters ----------------------------------------------------------------------------------

WF_BUILTIN(F_PartEmitterCreate) {
    (void)argc;
    *result = RValue_MakeRef(REFID_PARTICLE_EMITTER, ParticleEmitter_Create(SystemArg(args, 0)));
}
WF_BUILTIN(F_PartEmitterDestroy) {
    // The system must be known before the emitter, whose bound comes from it. A bad index is
    // passed over silently for both, but unreadable values are still reported.
    const int32_t ps = QuietSystemArg(args, 0, 0);
    ParticleEmitter_Destroy(ps, EmitterArg(args, 1, ps, kQuiet));
}
WF_BUILTIN(F_PartEmitterDestroyAll) { ParticleEmitter_DestroyAll(SystemArg(args, 0)); }
WF_BUILTIN(F_PartEmitterEnable) {
    const int32_t ps = SystemArg(args, 0);
    // Read into a local before the flag, so that errors come in script order: system, emitter,
    // flag.
    const int32_t em = EmitterArg(args, 1, ps);
    ParticleEmitter_Enable(ps, em, B(args, 2));
}
WF_BUILTIN(F_PartEmitterExists) {
    (void)argc;
    // All reports are off here, for the system and the emitter alike, since a missing one simply
    // answers 0.
    const int32_t ps = QuietSystemArg(args, 0);
    *result = RValue_MakeReal(ParticleEmitter_Exists(ps, EmitterArg(args, 1, ps, kQuiet, kQuiet)) ? 1 : 0);
}
WF_BUILTIN(F_PartEmitterClear) {
    const int32_t ps = SystemArg(args, 0);
    ParticleEmitter_Clear(ps, EmitterArg(args, 1, ps));
}
WF_BUILTIN(F_PartEmitterRegion) {
    const int32_t ps = SystemArg(args, 0);
    const int32_t em = EmitterArg(args, 1, ps);
    // The region comes as edges, with both x values before the y values, and is passed on in that
    // same order; shape precedes distribution.
    const float xMin = F(args, 2), xMax = F(args, 3), yMin = F(args, 4), yMax = F(args, 5);
    const int32_t shape = I(args, 6), distribution = I(args, 7);
    ParticleEmitter_SetRegion(ps, em, xMin, xMax, yMin, yMax, shape, distribution);
}
// ps, em, type and a number truncated toward zero.
using EmitterNumberFn = void (*)(int32_t, int32_t, int32_t, float);
// Burst and stream take the same arguments and differ only in the function called. The number is
// cut to a whole one here, so a script value of 3.9 reaches either function as 3.
void EmitterTypeNumber(const RValue* args, EmitterNumberFn fn) {
    const int32_t ps = SystemArg(args, 0);
    const int32_t em = EmitterArg(args, 1, ps);
    const int32_t type = TypeArg(args, 2);
    fn(ps, em, type, StreamNumber(args, 3));
}
WF_BUILTIN(F_PartEmitterBurst) { EmitterTypeNumber(args, ParticleSystem_BurstEmitter); }
WF_BUILTIN(F_PartEmitterStream) { EmitterTypeNumber(args, ParticleEmitter_Stream); }
using TimeSetter = void (*)(int32_t, int32_t, int32_t, double, double);
void SetTime(const RValue* args, const char* builtin, TimeSetter set) {
    const int32_t ps = SystemArg(args, 0);
    const int32_t em = EmitterArg(args, 1, ps);
    // Read as floats and only then widened, so the values have float precision: 0.1 arrives as
    // about 0.1000000015.
    const double min = F(args, 2), max = F(args, 3);
    int32_t unit = 0;
    TimeUnitArg(args, 4, builtin, &unit);
    // TimeUnitArg has reported a wrong unit by now; this test keeps it from reaching the emitter,
    // whose times then stay unchanged.
    if (unit == kParticleUnitSeconds || unit == kParticleUnitFrames) set(ps, em, unit, min, max);
}
WF_BUILTIN(F_PartEmitterDelay) { SetTime(args, "part_emitter_delay", ParticleEmitter_SetDelay); }
WF_BUILTIN(F_PartEmitterInterval) {
    SetTime(args, "part_emitter_interval", ParticleEmitter_SetInterval);
}
WF_BUILTIN(F_PartEmitterRelative) {
    const int32_t ps = SystemArg(args, 0);
    const int32_t em = EmitterArg(args, 1, ps);
    ParticleEmitter_SetRelative(ps, em, B(args, 2));
}

// ---- effects ------------------------------------------------------------------------------------

// kind, x, y, size and colour from argument `first` on, into the system.
void CreateEffect(const RValue* args, int32_t first, int32_t system) {
    // Below and above start at argument 0; the layer and depth forms start at 1, because their
    // first argument picks the layer. Size comes after the position in the script but before it in
    // Effect_Create.
    const int32_t kind = I(args, first);
    const float x = F(args, first + 1), y = F(args, first + 2);
    const int32_t size = I(args, first + 3);
    Effect_Create(system, kind, size, C(args, first + 4), x, y);
}
WF_BUILTIN(F_EffectCreateBelow) {
    // The systems are ensured before their index is asked for, since the index is passed straight
    // on to the effect.
    Effect_EnsureSystems();
    CreateEffect(args, 0, Effect_BelowSystem());
}
WF_BUILTIN(F_EffectCreateAbove) {
    Effect_EnsureSystems();
    CreateEffect(args, 0, Effect_AboveSystem());
}
// The layer's own effect system, made room-bound on it when it has none. A
// kept room's layer may name a slot that another system took since its own
// died with the room: in the running room the system must be on the layer.
int32_t LayerEffectSystem(const LayerTarget& target, RoomLayer* layer) {
    const int32_t s = layer->effectSystem;
    // Suppose layer 7 recalls system 5, and slot 5 now belongs to a system on layer 12. In the
    // running room GetLayer gives 12 and not 7, so a new one is made. For a room that is not
    // running only existence is tested.
    const bool ours = ParticleSystem_Exists(s) && (!target.current || ParticleSystem_GetLayer(s) == layer->id);
    // The new index is stored on the layer, so later effects there go into the same system. It is
    // made non-persistent.
    if (!ours) layer->effectSystem = ParticleSystem_Create(layer->id, false);
    return layer->effectSystem;
}
WF_BUILTIN(F_EffectCreateLayer) {
    const LayerTarget target = Layer_Target();
    // A missing layer list and an unknown layer end in the same error, before any of the effect's
    // arguments are read.
    RoomLayer* layer = target.layers ? Layer_FindArg(target.layers, &args[0]) : nullptr;
    if (!layer) {
        VM_Error("Specified layer does not exist");
        return;
    }
    CreateEffect(args, 1, LayerEffectSystem(target, layer));
}
WF_BUILTIN(F_EffectCreateDepth) {
    const LayerTarget target = Layer_Target();
    const int32_t depth = I(args, 0);
    RoomLayer* layer = Layers_LayerAtDepth(target.layers, depth, true);
    // Getting no layer for the depth ends the call without a report or an effect.
    if (!layer) return;
    CreateEffect(args, 1, LayerEffectSystem(target, layer));
}
WF_BUILTIN(F_EffectClear) {
    (void)result, (void)argc, (void)args;
    // Clears what is in the shared effect systems through one call that needs no arguments.
    Effect_ClearSystems();
}

// Registration order: the group's own, "color" names before "colour" ones.
constexpr BuiltinFunction kBuiltins[] = {
    {"part_type_create", F_PartTypeCreate, 0},
    {"part_type_destroy", F_PartTypeDestroy, 1},
    {"part_type_exists", F_PartTypeExists, 1},
    {"part_type_clear", F_PartTypeClear, 1},
    {"part_type_shape", F_PartTypeShape, 2},
    {"part_type_sprite", F_PartTypeSprite, 5},
    {"part_type_subimage", F_PartTypeSubimage, 2},
    {"part_type_size", F_PartTypeSize, 5},
    {"part_type_size_x", F_PartTypeSizeX, 5},
    {"part_type_size_y", F_PartTypeSizeY, 5},
    {"part_type_scale", F_PartTypeScale, 3},
    {"part_type_life", F_PartTypeLife, 3},
    {"part_type_step", F_PartTypeStep, 3},
    {"part_type_death", F_PartTypeDeath, 3},
    {"part_type_speed", F_PartTypeSpeed, 5},
    {"part_type_direction", F_PartTypeDirection, 5},
    {"part_type_orientation", F_PartTypeOrientation, 6},
    {"part_type_gravity", F_PartTypeGravity, 3},
    {"part_type_color_mix", F_PartTypeColourMix, 3},
    {"part_type_color_rgb", F_PartTypeColourRGB, 7},
    {"part_type_color_hsv", F_PartTypeColourHSV, 7},
    {"part_type_color1", F_PartTypeColour1, 2},
    {"part_type_color2", F_PartTypeColour2, 3},
    {"part_type_color3", F_PartTypeColour3, 4},
    {"part_type_colour_mix", F_PartTypeColourMix, 3},
    {"part_type_colour_rgb", F_PartTypeColourRGB, 7},
    {"part_type_colour_hsv", F_PartTypeColourHSV, 7},
    {"part_type_colour1", F_PartTypeColour1, 2},
    {"part_type_colour2", F_PartTypeColour2, 3},
    {"part_type_colour3", F_PartTypeColour3, 4},
    {"part_type_alpha1", F_PartTypeAlpha1, 2},
    {"part_type_alpha2", F_PartTypeAlpha2, 3},
    {"part_type_alpha3", F_PartTypeAlpha3, 4},
    {"part_type_blend", F_PartTypeBlend, 2},
    {"particle_get_info", F_ParticleGetInfo, 1},
    {"particle_exists", F_ParticleExists, 1},
    {"part_system_create", F_PartSystemCreate, -1},
    {"part_system_destroy", F_PartSystemDestroy, 1},
    {"part_system_exists", F_PartSystemExists, 1},
    {"part_system_clear", F_PartSystemClear, 1},
    {"part_system_draw_order", F_PartSystemDrawOrder, 2},
    {"part_system_depth", F_PartSystemDepth, 2},
    {"part_system_color", F_PartSystemColour, 3},
    {"part_system_colour", F_PartSystemColour, 3},
    {"part_system_position", F_PartSystemPosition, 3},
    {"part_system_angle", F_PartSystemAngle, 2},
    {"part_system_automatic_update", F_PartSystemAutomaticUpdate, 2},
    {"part_system_automatic_draw", F_PartSystemAutomaticDraw, 2},
    {"part_system_update", F_PartSystemUpdate, 1},
    {"part_system_drawit", F_PartSystemDrawit, 1},
    {"part_system_create_layer", F_PartSystemCreateLayer, -1},
    {"part_system_get_layer", F_PartSystemGetLayer, 1},
    {"part_system_layer", F_PartSystemLayer, 2},
    {"part_system_global_space", F_PartSystemGlobalSpace, 2},
    {"part_system_get_info", F_PartSystemGetInfo, 1},
    {"part_particles_create", F_PartParticlesCreate, 5},
    {"part_particles_create_color", F_PartParticlesCreateColour, 6},
    {"part_particles_create_colour", F_PartParticlesCreateColour, 6},
    {"part_particles_burst", F_PartParticlesBurst, 4},
    {"part_particles_clear", F_PartParticlesClear, 1},
    {"part_particles_count", F_PartParticlesCount, 1},
    {"part_emitter_create", F_PartEmitterCreate, 1},
    {"part_emitter_destroy", F_PartEmitterDestroy, 2},
    {"part_emitter_destroy_all", F_PartEmitterDestroyAll, 1},
    {"part_emitter_enable", F_PartEmitterEnable, 3},
    {"part_emitter_exists", F_PartEmitterExists, 2},
    {"part_emitter_clear", F_PartEmitterClear, 2},
    {"part_emitter_region", F_PartEmitterRegion, 8},
    {"part_emitter_burst", F_PartEmitterBurst, 4},
    {"part_emitter_stream", F_PartEmitterStream, 4},
    {"part_emitter_delay", F_PartEmitterDelay, 5},
    {"part_emitter_interval", F_PartEmitterInterval, 5},
    {"part_emitter_relative", F_PartEmitterRelative, 3},
    {"effect_create_below", F_EffectCreateBelow, 5},
    {"effect_create_above", F_EffectCreateAbove, 5},
    {"effect_create_layer", F_EffectCreateLayer, 6},
    {"effect_create_depth", F_EffectCreateDepth, 6},
    {"effect_clear", F_EffectClear, 0},
};

}  // namespace

// The table is a constant with static storage, so the pointer stays valid for the whole run and
// the caller must not free it. The count comes from the array itself and follows any entry added.
const BuiltinFunction* ParticleBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kBuiltins));
    return kBuiltins;
}

void ParticleBuiltins_InstallValidators() {
    // Type and system references pass when the index lies within the table, even if that slot is
    // empty, whereas an asset must really be present. The sizes are read at each check, so growing
    // tables need no new call. Emitters get no validator here, as their index cannot be judged
    // without a system.
    Ref_SetValidator(REFID_PARTICLE_TYPE, [](int32_t index) { return index >= 0 && index < ParticleType_TableSize(); });
    Ref_SetValidator(REFID_PARTICLE_SYSTEM_RESOURCE, ParticleSystemAsset_Exists);
    Ref_SetValidator(REFID_PARTICLE_SYSTEM_INSTANCE,
                     [](int32_t index) { return index >= 0 && index < ParticleSystem_TableSize(); });
}
