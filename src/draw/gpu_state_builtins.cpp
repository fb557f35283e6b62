// The gpu_* built-ins: render and sampler states of the render-state manager,
// its state stack and the ds_map exchange (graphics3d_builtins.h).
//
// Messages that read "true\false" hold a form feed where "\f" stands: the
// text the scripts have always seen.
#include "draw/graphics3d_builtins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/console.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "draw/draw_builtins.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/rvalue.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

namespace {

// Functions that scripts call to read and change how drawing is done: each checks its arguments
// and passes the values to one global state manager, returned here. Single-value states go through
// the SetState and GetState templates, and sampler states through templates that pick a row of a
// table. Floats travel as bit patterns, because the manager's states are int32 values. Two key
// tables let a script copy the states into a ds_map and apply such a map again. The draw depth is
// the exception: it lives in the matrix set and has no key in the map.
RenderStateManager& RS() { return g_RenderStates; }

// Setters answer -1 whatever happens.
void SetterResult(RValue* result) { *result = RValue_MakeReal(-1); }

// Raises the error itself, so a caller only has to return when this answers false.
bool CountIs(int32_t argc, int32_t expected, const char* message) {
    if (argc == expected) return true;
    VM_ErrorText(message);
    return false;
}

// The values of a setter that takes them either as `count` arguments or as
// one array holding them (`exact`: exactly that many, else at least). Null,
// after the error, when neither form fits.
const RValue* ValueList(int32_t argc, RValue* args, int32_t count, bool exact, const char* countMessage,
                        const char* arrayMessage) {
    // Tested before the array form, so separate arguments are used as they stand and their kinds
    // are left to the caller's Arg_Read calls.
    if (argc == count) return args;
    // A single argument is the only other count allowed: for gpu_set_fog, 1 or 4 arguments go on,
    // while 2, 3 or 5 end here.
    if (argc != 1) {
        VM_ErrorText(countMessage);
        return nullptr;
    }
    // One argument: an array holding the values.
    const int32_t length = RValue_Kind(&args[0]) == RVK_ARRAY && args[0].array ? SharedArray_GetLength(args[0].array) : -1;
    // A non-array argument or a null array has length -1, which fails both tests. With `exact` and
    // a count of 4, an array of 5 is refused; without it and a count of 2, an array of 5 passes
    // and only its first two values are read.
    if (exact ? length != count : length < count) {
        VM_ErrorText(arrayMessage);
        return nullptr;
    }
    // Callers index on from this element just as they do from args, so the elements have to lie
    // side by side. The pointer leads into the script's own array and is used only during the
    // call.
    return SharedArray_GetElement(args[0].array, 0);
}

// ---- render-state setters ----

template <int State, bool Boolean>
void SetState(RValue* result, int32_t argc, RValue* args, const char* message) {
    // Written before the count check, so the script gets -1 on the error path too.
    SetterResult(result);
    if (!CountIs(argc, 1, message)) return;
    // With Boolean the argument is read as a truth value and passed on as 0 or 1; without it the
    // integer is passed on as read. Both choices are template arguments, fixed for each built-in
    // at compile time.
    RS().SetRenderState(State, Boolean ? (Arg_ReadBool(args, 0) ? 1 : 0) : Arg_ReadInt32(args, 0));
}

WF_BUILTIN(F_SetBlendEnable) {
    // The integer goes in as given, so 5 is passed on as 5; gpu_get_blendenable folds any nonzero
    // value to 1 when it reads the state.
    SetState<kRS_BlendEnable, false>(
        result, argc, args,
        "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)");
}
// The value goes to the matrix set, not to the state manager, and is narrowed to float: 0.1 reads
// back as about 0.1000000015.
WF_BUILTIN(F_SetDepth) {
    SetterResult(result);
    if (!CountIs(argc, 1, "gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)")) return;
    // Unclamped, unlike GR_D3D_SetDepth.
    g_MatrixSet.depth = static_cast<float>(Arg_ReadReal(args, 0));
}
WF_BUILTIN(F_SetZTestEnable) {
    // Passed on as a plain integer like blendenable, and likewise folded to 0 or 1 by its getter.
    SetState<kRS_ZTestEnable, false>(
        result, argc, args,
        "gpu_set_ztestenable() - wrong number of parameters (takes a single true\false parameter)");
}
WF_BUILTIN(F_SetZFunc) {
    SetState<kRS_ZFunc, false>(result, argc, args, "gpu_set_zfunc() - should be passed a single parameter");
}
WF_BUILTIN(F_SetZWriteEnable) {
    // Folded to 0 or 1 on the way in, unlike blendenable and ztestenable.
    SetState<kRS_ZWriteEnable, true>(
        result, argc, args,
        "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\false parameter)");
}
WF_BUILTIN(F_SetFog) {
    SetterResult(result);
    const RValue* v = ValueList(argc, args, 4, true,
                                "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
                                "gpu_set_fog() - invalid array (must be 4 values)");
    if (!v) return;
    // All four values are read before the first state is written, and they are required even when
    // the call only switches fog off.
    const int32_t enable = Arg_ReadInt32(v, 0);
    const uint32_t colour = static_cast<uint32_t>(Arg_ReadInt32(v, 1));
    const float start = Arg_ReadFloat(v, 2), end = Arg_ReadFloat(v, 3);
    RS().SetRenderState(kRS_FogEnable, enable);
    // Switching fog off keeps the colour and range for the next time it is on.
    if (enable == 0) return;
    // The colour is stored with alpha 255, so gpu_get_fog can return a different number from the
    // one the script set.
    RS().SetRenderState(kRS_FogColour, static_cast<int32_t>(GR_Colour_WithAlpha(colour, 255)));
    // The range is stored as the bits of two floats. F_GetFog and the fogstart and fogend map keys
    // undo this with RenderState_BitsFloat, so writer and readers must change together.
    RS().SetRenderState(kRS_FogStart, RenderState_FloatBits(start));
    RS().SetRenderState(kRS_FogEnd, RenderState_FloatBits(end));
}
WF_BUILTIN(F_SetCullMode) {
    SetState<kRS_CullMode, false>(result, argc, args, "gpu_set_cullmode() - should be passed a single parameter");
}
WF_BUILTIN(F_SetBlendMode) {
    SetterResult(result);
    if (!CountIs(argc, 1, "gpu_set_blendmode() - should be passed a single parameter")) return;
    GR_D3D_SetBlendModePreset(Arg_ReadInt32(args, 0));
    // Ends any separate alpha blending that an earlier gpu_set_blendmode_ext_sepalpha switched on.
    RS().SetRenderState(kRS_SepAlphaEnable, 0);
}
WF_BUILTIN(F_SetBlendModeExt) {
    SetterResult(result);
    const RValue* v = ValueList(argc, args, 2, false, "gpu_set_blendmode_ext() - should be passed two parameters",
                                "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    if (!v) return;
    const int32_t source = Arg_ReadInt32(v, 0), destination = Arg_ReadInt32(v, 1);
    RS().SetRenderState(kRS_SrcBlend, source);
    RS().SetRenderState(kRS_DestBlend, destination);
    // The alpha pair gets the same factors although separate alpha is switched off below:
    // F_GetBlendMode recognises a mode only when both pairs agree. After (5, 6) they do, and
    // gpu_get_blendmode answers 0.
    RS().SetRenderState(kRS_SrcBlendAlpha, source);
    RS().SetRenderState(kRS_DestBlendAlpha, destination);
    RS().SetRenderState(kRS_SepAlphaEnable, 0);
}
WF_BUILTIN(F_SetBlendModeExtSepAlpha) {
    SetterResult(result);
    const RValue* v =
        ValueList(argc, args, 4, true, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                  "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
    if (!v) return;
    // The order is source, destination, alpha source, alpha destination, and the getter of the
    // same name returns the values in that order.
    const int32_t values[4] = {Arg_ReadInt32(v, 0), Arg_ReadInt32(v, 1), Arg_ReadInt32(v, 2), Arg_ReadInt32(v, 3)};
    RS().SetRenderState(kRS_SrcBlend, values[0]);
    RS().SetRenderState(kRS_DestBlend, values[1]);
    RS().SetRenderState(kRS_SrcBlendAlpha, values[2]);
    RS().SetRenderState(kRS_DestBlendAlpha, values[3]);
    // Marks the last two factors as separate ones; the other two blend mode setters clear this
    // switch again.
    RS().SetRenderState(kRS_SepAlphaEnable, 1);
}
WF_BUILTIN(F_SetColourWriteEnable) {
    SetterResult(result);
    const RValue* v = ValueList(argc, args, 4, true, "gpu_set_colourwriteenable() - should be passed four parameters",
                                "gpu_set_colourwriteenable() - invalid array (must be 4 values)");
    if (!v) return;
    int32_t mask = 0;
    // Value i becomes bit i, and any nonzero value sets it: (1, 1, 0, 1) gives 1 + 2 + 8 = 11.
    // F_GetColourWriteEnable takes the mask apart in the same order.
    for (int32_t i = 0; i < 4; ++i)
        if (Arg_ReadInt32(v, i) != 0) mask |= 1 << i;
    RS().SetRenderState(kRS_ColourWriteEnable, mask);
}
WF_BUILTIN(F_SetAlphaTestEnable) {
    SetState<kRS_AlphaTestEnable, true>(
        result, argc, args,
        "gpu_set_alphatestenable() - wrong number of parameters (takes a single true\false parameter)");
}
WF_BUILTIN(F_SetAlphaTestRef) {
    SetState<kRS_AlphaRef, false>(
        result, argc, args,
        "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)");
}

// ---- sampler setters and getters ----

// How a sampler built-in reads or reports its value.
enum class SamplerValue { Linear, Repeat, Integer, Float, Aniso };

// One row serves the four built-ins made from it: the state's number, the way its value is
// converted, and one count error for each of them. getDefault is what the getters answer for a
// wrong argument count, and the stage getter also for a stage out of range.
struct SamplerRow {
    // In Linear and Repeat rows this is the lower of two neighbouring numbers; StoreSampler writes
    // kind + 1 as well.
    int kind;
    SamplerValue value;
    const char* setGlobal;
    const char* setStage;
    const char* getGlobal;
    const char* getStage;
    double getDefault;
};

// The order must match SamplerRowIndex, because the built-ins pick their row by that number. A row
// inserted without its enumerator would shift the later built-ins to the wrong state.
constexpr SamplerRow kSamplerRows[] = {
    {kSS_MagFilter, SamplerValue::Linear, "gpu_set_texfilter() - should be passed a single parameter",
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)",
     "gpu_get_texfilter() - shouldn't take any arguments",
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index", 0},
    {kSS_AddressU, SamplerValue::Repeat, "gpu_set_texrepeat() - should be passed a single parameter",
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)",
     "gpu_get_texrepeat() - shouldn't take any arguments",
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index", 0},
    {kSS_MipFilter, SamplerValue::Integer, "gpu_set_texmipfilter() - should be passed a single parameter",
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)",
     "gpu_get_texmipfilter() - shouldn't take any arguments",
     "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index", -1},
    {kSS_MipBias, SamplerValue::Float, "gpu_set_texmipbias() - should be passed a single parameter",
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)",
     "gpu_get_texmipbias() - shouldn't take any parameters",
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index", -1},
    {kSS_MinMip, SamplerValue::Float, "gpu_set_texminmip() - should be passed a single parameter",
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)",
     "gpu_get_texminmip() - shouldn't take any parameters",
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index", -1},
    {kSS_MaxMip, SamplerValue::Float, "gpu_set_texmaxmip() - should be passed a single parameter",
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)",
     "gpu_get_texmaxmip() - shouldn't take any parameters", "gpu_get_texmaxmip_ext() - should take stage index", -1},
    {kSS_MaxAniso, SamplerValue::Aniso, "gpu_set_texmaxaniso() - should be passed a single parameter",
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)",
     "gpu_get_texmaxaniso() - shouldn't take any parameters", "gpu_get_texmaxaniso_ext() - should take stage index",
     -1},
    {kSS_MipEnable, SamplerValue::Integer, "gpu_set_texmipenable() - should be passed a single parameter",
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)",
     "gpu_get_texmipenable() - shouldn't take any parameters",
     "gpu_get_texmipenable_ext() - should take stage index", -1},
};
// Positions in kSamplerRows, used as template arguments: F_SetSampler<kMipBias> works on row 3.
enum SamplerRowIndex { kFilter, kRepeat, kMipFilter, kMipBias, kMinMip, kMaxMip, kMaxAniso, kMipEnable };

// The value a setter stores; false (after the console line) for an
// anisotropy outside 1..16, which changes nothing.
bool ReadSamplerValue(const SamplerRow& row, const RValue* args, int32_t position, int32_t* out) {
    switch (row.value) {
        case SamplerValue::Linear: *out = Arg_ReadBool(args, position) ? 1 : 0; return true;
        // Stored inverted: true becomes 0 and false becomes 1. SamplerResult turns it round again,
        // so the script sees its own meaning both ways.
        case SamplerValue::Repeat: *out = Arg_ReadBool(args, position) ? 0 : 1; return true;
        // Kept as float bits, like the fog range; a mip bias of 0.5 would become 0 if it were read
        // as an integer.
        case SamplerValue::Float: *out = RenderState_FloatBits(Arg_ReadFloat(args, position)); return true;
        case SamplerValue::Integer: *out = Arg_ReadInt32(args, position); return true;
        // `out` is written even when the value is then refused, so a caller must not use it after
        // a false answer. 1 and 16 are accepted, 0 and 17 are not.
        case SamplerValue::Aniso:
            *out = Arg_ReadInt32(args, position);
            if (*out >= 1 && *out <= 16) return true;
            g_DebugConsole->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16");
            return false;
    }
    // Reached only when row.value is none of the enumerators; the callers then leave the sampler
    // states alone.
    return false;
}

// Filter and repeat set both of their kinds (min and mag, u and v).
void StoreSampler(const SamplerRow& row, int32_t stage, int32_t value) {
    RS().SetSamplerState(stage, row.kind, value);
    // Relies on the partner's number being one above row.kind: kSS_MagFilter + 1 has to be the min
    // filter and kSS_AddressU + 1 the v address. Renumbering those constants would break this
    // without a compile error.
    if (row.value == SamplerValue::Linear || row.value == SamplerValue::Repeat)
        RS().SetSamplerState(stage, row.kind + 1, value);
}

// Undoes the conversion of ReadSamplerValue. Only row.kind is read, so the mag filter or the u
// address answers for its pair, even when a ds_map has set the two differently.
double SamplerResult(const SamplerRow& row, int32_t stage) {
    const int32_t value = RS().GetSamplerState(stage, row.kind);
    switch (row.value) {
        // Any stored value other than 1 counts as not linear.
        case SamplerValue::Linear: return value == 1 ? 1 : 0;
        case SamplerValue::Repeat: return value == 0 ? 1 : 0;
        case SamplerValue::Float: return RenderState_BitsFloat(value);
        // Integer and Aniso rows report the number as stored.
        default: return value;
    }
}

template <int Row>
WF_BUILTIN(F_SetSampler) {
    const SamplerRow& row = kSamplerRows[Row];
    SetterResult(result);
    int32_t value = 0;
    // The order of the two tests matters: argument 0 is read only once the count is known to be 1.
    // Either failure returns before a stage is touched.
    if (!CountIs(argc, 1, row.setGlobal) || !ReadSamplerValue(row, args, 0, &value)) return;
    // Without a stage argument the value goes to every texture stage and replaces what the _ext
    // form had set for single ones.
    for (int32_t stage = 0; stage < kTextureStages; ++stage) StoreSampler(row, stage, value);
}

template <int Row>
WF_BUILTIN(F_SetSamplerExt) {
    const SamplerRow& row = kSamplerRows[Row];
    SetterResult(result);
    if (!CountIs(argc, 2, row.setStage)) return;
    const int32_t stage = Arg_ReadInt32(args, 0);
    int32_t value = 0;
    // The value is checked before the stage, so an anisotropy of 20 prints its console line even
    // when the stage does not exist.
    if (!ReadSamplerValue(row, args, 1, &value)) return;
    // A stage out of range is dropped without an error, and the script gets -1 as it does on
    // success.
    if (stage >= 0 && stage < kTextureStages) StoreSampler(row, stage, value);
}

template <int Row>
WF_BUILTIN(F_GetSampler) {
    (void)args;
    const SamplerRow& row = kSamplerRows[Row];
    *result = RValue_MakeReal(row.getDefault);
    // On a wrong count the row's default stays as the answer. Otherwise stage 0 speaks for all of
    // them, so a value set by an _ext call on stage 3 does not show here.
    if (!CountIs(argc, 0, row.getGlobal)) return;
    *result = RValue_MakeReal(SamplerResult(row, 0));
}

template <int Row>
WF_BUILTIN(F_GetSamplerExt) {
    const SamplerRow& row = kSamplerRows[Row];
    *result = RValue_MakeReal(row.getDefault);
    if (!CountIs(argc, 1, row.getStage)) return;
    const int32_t stage = Arg_ReadInt32(args, 0);
    // A stage out of range quietly keeps the default, which is 0 for filter and repeat and -1 for
    // the other rows.
    if (stage >= 0 && stage < kTextureStages) *result = RValue_MakeReal(SamplerResult(row, stage));
}

// ---- render-state getters ----

bool NoArguments(int32_t argc, const char* name) {
    // The getters' counterpart of CountIs; it builds the message from the script name, so `name`
    // is passed without parentheses.
    if (argc == 0) return true;
    VM_Error("%s() - shouldn't take any arguments", name);
    return false;
}

template <int State, bool Boolean>
void GetState(RValue* result, int32_t argc, const char* name) {
    *result = RValue_MakeReal(0);
    // The 0 written above remains the answer when arguments were passed.
    if (!NoArguments(argc, name)) return;
    // With Boolean any nonzero state reports as 1; otherwise the stored integer is returned with
    // its sign.
    const int32_t value = RS().GetRenderState(State);
    *result = RValue_MakeReal(Boolean ? (value != 0 ? 1 : 0) : value);
}

void StatesArray(RValue* result, std::initializer_list<int> states) {
    // Room for four values, the longest list passed by the callers here. A longer list needs a
    // larger buffer.
    double values[4];
    int32_t n = 0;
    for (int state : states) values[n++] = RS().GetRenderState(state);
    Array_CreateReals(result, n, values);
}

WF_BUILTIN(F_GetBlendEnable) { (void)args, GetState<kRS_BlendEnable, true>(result, argc, "gpu_get_blendenable"); }
WF_BUILTIN(F_GetDepth) {
    (void)args;
    *result = RValue_MakeReal(0);
    // Read from the matrix set, where F_SetDepth puts it; on a wrong count the answer is 0.
    if (NoArguments(argc, "gpu_get_depth")) *result = RValue_MakeReal(g_MatrixSet.depth);
}
WF_BUILTIN(F_GetZTestEnable) { (void)args, GetState<kRS_ZTestEnable, true>(result, argc, "gpu_get_ztestenable"); }
WF_BUILTIN(F_GetZFunc) { (void)args, GetState<kRS_ZFunc, false>(result, argc, "gpu_get_zfunc"); }
WF_BUILTIN(F_GetZWriteEnable) {
    (void)args, GetState<kRS_ZWriteEnable, true>(result, argc, "gpu_get_zwriteenable");
}
WF_BUILTIN(F_GetFog) {
    (void)argc, (void)args;
    // The values stand in the order gpu_set_fog takes them, so the array can be handed back to it.
    // The colour passes through uint32_t so that a set top bit does not make it negative:
    // 0xFF0000FF reads as 4278190335, not as -16776961.
    const double values[4] = {RS().GetRenderState(kRS_FogEnable) != 0 ? 1.0 : 0.0,
                              static_cast<double>(static_cast<uint32_t>(RS().GetRenderState(kRS_FogColour))),
                              RenderState_BitsFloat(RS().GetRenderState(kRS_FogStart)),
                              RenderState_BitsFloat(RS().GetRenderState(kRS_FogEnd))};
    Array_CreateReals(result, 4, values);
}
WF_BUILTIN(F_GetCullMode) { (void)args, GetState<kRS_CullMode, false>(result, argc, "gpu_get_cullmode"); }
WF_BUILTIN(F_GetBlendMode) {
    (void)args;
    *result = RValue_MakeReal(0);
    if (!NoArguments(argc, "gpu_get_blendmode")) return;
    // No mode number is stored; it is worked out from the factors. Factors set by
    // gpu_set_blendmode_ext or from a ds_map are therefore recognised as well.
    const int32_t src = RS().GetRenderState(kRS_SrcBlend), dest = RS().GetRenderState(kRS_DestBlend);
    // Stays -1 when the alpha pair differs from the colour pair or the pair is not one of the four
    // below, for example (1, 1).
    int32_t mode = -1;
    if (src == RS().GetRenderState(kRS_SrcBlendAlpha) && dest == RS().GetRenderState(kRS_DestBlendAlpha)) {
        if (src == 1 && dest == 4) mode = 3;
        else if (src == 5 && dest == 2) mode = 1;
        else if (src == 5 && dest == 4) mode = 2;
        else if (src == 5 && dest == 6) mode = 0;
    }
    *result = RValue_MakeReal(mode);
}
WF_BUILTIN(F_GetBlendModeExt) {
    (void)args;
    *result = RValue_MakeReal(-1);
    // On a wrong count -1 stays as the result, so a script can tell failure from success by the
    // kind of value it gets.
    if (NoArguments(argc, "gpu_get_blendmode_ext")) StatesArray(result, {kRS_SrcBlend, kRS_DestBlend});
}
WF_BUILTIN(F_GetBlendModeExtSepAlpha) {
    (void)args;
    *result = RValue_MakeReal(-1);
    // The order is the one gpu_set_blendmode_ext_sepalpha expects, so the array can be passed
    // straight back to it.
    if (NoArguments(argc, "gpu_get_blendmode_ext_sepalpha"))
        StatesArray(result, {kRS_SrcBlend, kRS_DestBlend, kRS_SrcBlendAlpha, kRS_DestBlendAlpha});
}
// This getter and the three after it each report one factor as stored, or 0 on a wrong count.
WF_BUILTIN(F_GetBlendModeSrc) { (void)args, GetState<kRS_SrcBlend, false>(result, argc, "gpu_get_blendmode_src"); }
WF_BUILTIN(F_GetBlendModeDest) {
    (void)args, GetState<kRS_DestBlend, false>(result, argc, "gpu_get_blendmode_dest");
}
WF_BUILTIN(F_GetBlendModeSrcAlpha) {
    (void)args, GetState<kRS_SrcBlendAlpha, false>(result, argc, "gpu_get_blendmode_srcalpha");
}
WF_BUILTIN(F_GetBlendModeDestAlpha) {
    (void)args, GetState<kRS_DestBlendAlpha, false>(result, argc, "gpu_get_blendmode_destalpha");
}
WF_BUILTIN(F_GetColourWriteEnable) {
    (void)args;
    *result = RValue_MakeReal(0);
    if (!NoArguments(argc, "gpu_get_colorwriteenable_r")) return;
    const int32_t mask = RS().GetRenderState(kRS_ColourWriteEnable);
    double values[4];
    // Bit i becomes element i again: a mask of 11 gives [1, 1, 0, 1], which
    // gpu_set_colourwriteenable accepts as it is.
    for (int i = 0; i < 4; ++i) values[i] = (mask >> i) & 1;
    Array_CreateReals(result, 4, values);
}
WF_BUILTIN(F_GetAlphaTestEnable) {
    (void)args, GetState<kRS_AlphaTestEnable, true>(result, argc, "gpu_get_alphatestenable");
}
WF_BUILTIN(F_GetAlphaTestRef) { (void)args, GetState<kRS_AlphaRef, false>(result, argc, "gpu_get_alphatestref"); }

// ---- the state stack and the ds_map exchange ----

WF_BUILTIN(F_PushState) {
    (void)result, (void)argc, (void)args;
    // Neither push nor pop writes a result or looks at its arguments; keeping the saved states is
    // left to the manager.
    RS().SaveStates();
}
WF_BUILTIN(F_PopState) {
    (void)result, (void)argc, (void)args;
    RS().RestoreStates(false);
}

// Ties a ds_map key to a state number. isFloat tells StateNumber and StateValue to convert between
// bits and number; with the wrong flag, the bit pattern of a float would land in the map as a
// large integer.
struct StateKey {
    const char* key;
    int id;
    bool isFloat;
};
// Serves both directions, so changing a spelling here makes maps filled under the old one lose
// that entry when they are applied. These keys are compared whole.
constexpr StateKey kRenderKeys[] = {
    {"blendenable", kRS_BlendEnable, false},     {"ztestenable", kRS_ZTestEnable, false},
    {"zfunc", kRS_ZFunc, false},                 {"zwriteenable", kRS_ZWriteEnable, false},
    {"fogenable", kRS_FogEnable, false},         {"fogcolor", kRS_FogColour, false},
    {"fogstart", kRS_FogStart, true},            {"fogend", kRS_FogEnd, true},
    {"cullmode", kRS_CullMode, false},           {"srcblend", kRS_SrcBlend, false},
    {"destblend", kRS_DestBlend, false},         {"srcblendalpha", kRS_SrcBlendAlpha, false},
    {"destblendalpha", kRS_DestBlendAlpha, false}, {"sepalphaenable", kRS_SepAlphaEnable, false},
    {"colorwriteenable", kRS_ColourWriteEnable, false}, {"alphatestenable", kRS_AlphaTestEnable, false},
    {"alphatestref", kRS_AlphaRef, false},       {"alphatestfunc", 11, false},
};
// The minimum mip's key is spelt "mipmip".
constexpr StateKey kSamplerKeys[] = {
    {"magfilter", kSS_MagFilter, false}, {"minfilter", kSS_MinFilter, false}, {"mipfilter", kSS_MipFilter, false},
    {"addressu", kSS_AddressU, false},   {"addressv", kSS_AddressV, false},   {"mipmip", kSS_MinMip, true},
    {"maxmip", kSS_MaxMip, true},        {"mipbias", kSS_MipBias, true},      {"maxaniso", kSS_MaxAniso, false},
    {"mipenable", kSS_MipEnable, false},
};

// Integer states go through uint32_t, so -1 appears in the map as 4294967295. A double holds every
// 32-bit value exactly.
double StateNumber(int32_t value, bool isFloat) {
    return isFloat ? static_cast<double>(RenderState_BitsFloat(value)) : static_cast<double>(static_cast<uint32_t>(value));
}
// The way back from the map; the single value is read as if it were an argument list of length
// one.
int32_t StateValue(const RValue* value, bool isFloat) {
    return isFloat ? RenderState_FloatBits(Arg_ReadFloat(value, 0)) : Arg_ReadInt32(value, 0);
}

WF_BUILTIN(F_GetState) {
    (void)argc, (void)args;
    // The guard lives to the end of the function, so it covers the creation of the map and all its
    // entries.
    DsLockGuard lock;
    // The map is made for the script, which receives a reference to it; nothing here destroys it.
    const int32_t index = DsMap_CreateWithEntries(0);
    CDS_Map* map = DsMap_GetByIndex(index);
    for (const StateKey& k : kRenderKeys)
        map->AddStringOrReal(k.key, nullptr, StateNumber(RS().GetRenderState(k.id), k.isFloat));
    char key[32];
    for (const StateKey& k : kSamplerKeys)
        for (int32_t stage = 0; stage < kTextureStages; ++stage) {
            // The stage number is appended to the key, as in addressu0 or mipbias3. The longest
            // sampler key has 9 letters, so 32 bytes leave ample room.
            std::snprintf(key, sizeof key, "%s%d", k.key, stage);
            map->AddStringOrReal(key, nullptr, StateNumber(RS().GetSamplerState(stage, k.id), k.isFloat));
        }
    *result = RValue_MakeRef(REFID_DS_MAP, index);
}

// Applies one map entry. Render keys are tried first, then sampler keys as a prefix followed by
// the stage; text that fits neither table changes nothing.
void SetStateEntry(const char* key, const RValue* value) {
    for (const StateKey& k : kRenderKeys)
        if (std::strcmp(key, k.key) == 0) {
            // Written directly, without the extra steps of the single setters: fogcolor keeps the
            // alpha it has in the map, and fogstart is stored even while fog is off.
            RS().SetRenderState(k.id, StateValue(value, k.isFloat));
            return;
        }
    for (const StateKey& k : kSamplerKeys) {
        // Splits the key at the end of the prefix: addressu3 is taken as addressu with stage 3.
        const size_t length = std::strlen(k.key);
        // The first matching prefix wins, which works because no key in the table begins with
        // another. A new key "mip" placed first would swallow mipbias0.
        if (std::strncmp(key, k.key, length) != 0) continue;
        // Stages outside 0..7 are ignored by the manager.
        RS().SetSamplerState(std::atoi(key + length), k.id, StateValue(value, k.isFloat));
        return;
    }
}

WF_BUILTIN(F_SetState) {
    SetterResult(result);
    if (!CountIs(argc, 1, "gpu_set_state() - wrong number of arguments - should take ds_map")) return;
    // Held for the lookup and the whole walk, so the map pointer is used only under the lock.
    DsLockGuard lock;
    CDS_Map* map = DsMap_GetByIndex(static_cast<int32_t>(Arg_ReadRef(args, 0, REFID_DS_MAP, 1)));
    if (!map) {
        VM_ErrorText("gpu_set_state() - ds_map index is invalid");
        return;
    }
    // Each step continues from the current key, so the map must not change during the walk. States
    // without an entry keep their value, which lets a script pass a map with just a few keys.
    for (DsMapEntry* e = map->FindFirst(); e; e = map->FindNext(&e->key)) {
        // Only string keys name states; any other key is skipped.
        if (RValue_Kind(&e->key) != RVK_STRING || !e->key.str) continue;
        SetStateEntry(SharedString_Text(e->key.str), &e->value);
    }
}

// The last column is the registered argument count. It is -1 for the functions that go through
// ValueList, as they accept either one array or separate values. Several functions stand under two
// spellings, such as color and colour or texfilter and tex_filter; both rows must name the same
// function.
constexpr BuiltinFunction kGpuBuiltins[] = {
    {"gpu_set_blendenable", F_SetBlendEnable, 1},
    {"gpu_set_depth", F_SetDepth, 1},
    {"gpu_set_ztestenable", F_SetZTestEnable, 1},
    {"gpu_set_zfunc", F_SetZFunc, 1},
    {"gpu_set_zwriteenable", F_SetZWriteEnable, 1},
    {"gpu_set_fog", F_SetFog, -1},
    {"gpu_set_cullmode", F_SetCullMode, 1},
    {"gpu_set_blendmode", F_SetBlendMode, 1},
    {"gpu_set_blendmode_ext", F_SetBlendModeExt, -1},
    {"gpu_set_blendmode_ext_sepalpha", F_SetBlendModeExtSepAlpha, -1},
    {"gpu_set_colorwriteenable", F_SetColourWriteEnable, -1},
    {"gpu_set_colourwriteenable", F_SetColourWriteEnable, -1},
    {"gpu_set_alphatestenable", F_SetAlphaTestEnable, 1},
    {"gpu_set_alphatestref", F_SetAlphaTestRef, 1},
    {"gpu_set_texfilter", F_SetSampler<kFilter>, 1},
    {"gpu_set_tex_filter", F_SetSampler<kFilter>, 1},
    {"gpu_set_texfilter_ext", F_SetSamplerExt<kFilter>, 2},
    {"gpu_set_tex_filter_ext", F_SetSamplerExt<kFilter>, 2},
    {"gpu_set_texrepeat", F_SetSampler<kRepeat>, 1},
    {"gpu_set_tex_repeat", F_SetSampler<kRepeat>, 1},
    {"gpu_set_texrepeat_ext", F_SetSamplerExt<kRepeat>, 2},
    {"gpu_set_tex_repeat_ext", F_SetSamplerExt<kRepeat>, 2},
    {"gpu_set_tex_mip_filter", F_SetSampler<kMipFilter>, 1},
    {"gpu_set_tex_mip_filter_ext", F_SetSamplerExt<kMipFilter>, 2},
    {"gpu_set_tex_mip_bias", F_SetSampler<kMipBias>, 1},
    {"gpu_set_tex_mip_bias_ext", F_SetSamplerExt<kMipBias>, 2},
    {"gpu_set_tex_min_mip", F_SetSampler<kMinMip>, 1},
    {"gpu_set_tex_min_mip_ext", F_SetSamplerExt<kMinMip>, 2},
    {"gpu_set_tex_max_mip", F_SetSampler<kMaxMip>, 1},
    {"gpu_set_tex_max_mip_ext", F_SetSamplerExt<kMaxMip>, 2},
    {"gpu_set_tex_max_aniso", F_SetSampler<kMaxAniso>, 1},
    {"gpu_set_tex_max_aniso_ext", F_SetSamplerExt<kMaxAniso>, 2},
    {"gpu_set_tex_mip_enable", F_SetSampler<kMipEnable>, 1},
    {"gpu_set_tex_mip_enable_ext", F_SetSamplerExt<kMipEnable>, 2},
    {"gpu_get_blendenable", F_GetBlendEnable, 0},
    {"gpu_get_depth", F_GetDepth, 0},
    {"gpu_get_ztestenable", F_GetZTestEnable, 0},
    {"gpu_get_zfunc", F_GetZFunc, 0},
    {"gpu_get_zwriteenable", F_GetZWriteEnable, 0},
    {"gpu_get_fog", F_GetFog, 0},
    {"gpu_get_cullmode", F_GetCullMode, 0},
    {"gpu_get_blendmode", F_GetBlendMode, 0},
    {"gpu_get_blendmode_ext", F_GetBlendModeExt, 0},
    {"gpu_get_blendmode_ext_sepalpha", F_GetBlendModeExtSepAlpha, 0},
    {"gpu_get_blendmode_src", F_GetBlendModeSrc, 0},
    {"gpu_get_blendmode_dest", F_GetBlendModeDest, 0},
    {"gpu_get_blendmode_srcalpha", F_GetBlendModeSrcAlpha, 0},
    {"gpu_get_blendmode_destalpha", F_GetBlendModeDestAlpha, 0},
    {"gpu_get_colorwriteenable", F_GetColourWriteEnable, 0},
    {"gpu_get_colourwriteenable", F_GetColourWriteEnable, 0},
    {"gpu_get_alphatestenable", F_GetAlphaTestEnable, 0},
    {"gpu_get_alphatestref", F_GetAlphaTestRef, 0},
    {"gpu_get_texfilter", F_GetSampler<kFilter>, 0},
    {"gpu_get_tex_filter", F_GetSampler<kFilter>, 0},
    {"gpu_get_texfilter_ext", F_GetSamplerExt<kFilter>, 1},
    {"gpu_get_tex_filter_ext", F_GetSamplerExt<kFilter>, 1},
    {"gpu_get_texrepeat", F_GetSampler<kRepeat>, 0},
    {"gpu_get_tex_repeat", F_GetSampler<kRepeat>, 0},
    {"gpu_get_texrepeat_ext", F_GetSamplerExt<kRepeat>, 1},
    {"gpu_get_tex_repeat_ext", F_GetSamplerExt<kRepeat>, 1},
    {"gpu_get_tex_mip_filter", F_GetSampler<kMipFilter>, 0},
    {"gpu_get_tex_mip_filter_ext", F_GetSamplerExt<kMipFilter>, 1},
    {"gpu_get_tex_mip_bias", F_GetSampler<kMipBias>, 0},
    {"gpu_get_tex_mip_bias_ext", F_GetSamplerExt<kMipBias>, 1},
    {"gpu_get_tex_min_mip", F_GetSampler<kMinMip>, 0},
    {"gpu_get_tex_min_mip_ext", F_GetSamplerExt<kMinMip>, 1},
    {"gpu_get_tex_max_mip", F_GetSampler<kMaxMip>, 0},
    {"gpu_get_tex_max_mip_ext", F_GetSamplerExt<kMaxMip>, 1},
    {"gpu_get_tex_max_aniso", F_GetSampler<kMaxAniso>, 0},
    {"gpu_get_tex_max_aniso_ext", F_GetSamplerExt<kMaxAniso>, 1},
    {"gpu_get_tex_mip_enable", F_GetSampler<kMipEnable>, 0},
    {"gpu_get_tex_mip_enable_ext", F_GetSamplerExt<kMipEnable>, 1},
    {"gpu_push_state", F_PushState, 0},
    {"gpu_pop_state", F_PopState, 0},
    {"gpu_get_state", F_GetState, 0},
    {"gpu_set_state", F_SetState, 1},
};

}  // namespace

// `count` is written without a test, so it must not be null.
const BuiltinFunction* GpuStateBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kGpuBuiltins));
    // The table is constant and lives as long as the program, so the caller has nothing to free.
    return kGpuBuiltins;
}
