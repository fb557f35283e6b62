/*
 * Turns script calls into calls on the shader manager and the texture table, checking shader
 * handles, array lengths and buffer ranges on the way. The uniform setters share one path: read
 * the arguments, run ShaderBuiltins_PrepareUniforms, then pass a plain block of values to the
 * manager, which resolves the uniform handle against the current shader. Bad shader handles,
 * arrays and buffer ranges are reported through VM_Error. kBuiltins ties script names to functions
 * and argument counts for registration.
 */
#include "graphics/shader_builtins.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "data/buffer_table.h"
#include "graphics/batch_hooks.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

namespace {

int32_t ShaderIndex(RValue* args, int32_t position) {
    return static_cast<int32_t>(Arg_ReadRef(args, position, REFID_SHADER, 0));
}

// The shader an argument names, or null after "Illegal shader handle".
ShaderRecord* ShaderArg(RValue* args, int32_t position) {
    ShaderRecord* record = Shader_Get(ShaderIndex(args, position));
    if (!record) VM_Error("Illegal shader handle");
    return record;
}

// The elements of an array argument, read by `read`, followed by four zeros
// so that a partial last element reads zeros; false after an error. `minimum`
// is the shortest array the setter takes.
template <typename T, typename Read>
bool ReadArray(RValue* args, int32_t minimum, Read read, std::vector<T>* out) {
    // The array is taken from the second argument; the first is the uniform handle, which the
    // callers read themselves.
    if (RValue_Kind(&args[1]) != RVK_ARRAY) {
        VM_Error("Illegal argument type");
        return false;
    }
    // Runs before the length check, so an array that turns out too short has still submitted the
    // batch and committed a pending shader.
    ShaderBuiltins_PrepareUniforms();
    const SharedArray* array = args[1].array;
    // A null array counts as length 0 and fails the check below, as the callers ask for at least 1
    // or 16 elements.
    const int32_t length = array ? array->length : 0;
    if (length < minimum) {
        VM_Error("Illegal array count");
        return false;
    }
    // The vector is four longer than the array, so callers subtract 4 to get the true count: 5
    // elements give a size of 9, and 9 - 4 = 5 is passed on.
    out->assign(static_cast<size_t>(length) + 4, T{});
    for (int32_t i = 0; i < length; ++i) (*out)[static_cast<size_t>(i)] = read(&array->elements[i]);
    return true;
}

int32_t ToInt(const RValue* v) { return RValue_ToInt32(v); }
float ToFloat(const RValue* v) { return static_cast<float>(RValue_ToReal(v)); }

// An index of -1 selects no shader; another index without a record raises an error in
// Shader_SetCurrent and leaves the selection alone.
WF_BUILTIN(F_ShaderSet) { Shader_SetCurrent(ShaderIndex(args, 0)); }

WF_BUILTIN(F_ShaderGetName) {
    const int32_t index = ShaderIndex(args, 0);
    // Checked here because Shader_GetName answers an unknown index with a placeholder text instead
    // of an error.
    if (!Shader_Exists(index)) {
        VM_Error("Illegal shader index %d", index);
        return;
    }
    RValue_SetString(result, Shader_GetName(index));
}

WF_BUILTIN(F_ShaderReset) { Shader_ResetCurrent(); }

WF_BUILTIN(F_ShaderCurrent) {
    // Reads the pending shader, not the committed one, so a selection still waiting for its commit
    // is already reported. No shader gives -1.
    const ShaderRecord* pending = ShaderManager_PendingShader();
    *result = RValue_MakeReal(pending ? pending->index : -1);
}

WF_BUILTIN(F_ShaderGetUniform) {
    *result = RValue_MakeReal(-1);
    const ShaderRecord* record = ShaderArg(args, 0);
    if (record) *result = RValue_MakeReal(Shader_GetUniformLocation(record, Arg_ReadString(args, 1)));
}

WF_BUILTIN(F_ShaderGetSamplerIndex) {
    *result = RValue_MakeReal(-1);
    const ShaderRecord* record = ShaderArg(args, 0);
    if (record) *result = RValue_MakeReal(Shader_GetSamplerIndex(record, Arg_ReadString(args, 1)));
}

WF_BUILTIN(F_ShaderIsCompiled) {
    const ShaderRecord* record = ShaderArg(args, 0);
    *result = RValue_MakeBool(record && !record->hasError);
}

// shader_set_uniform_i / _f: the handle, then one to four values.
template <typename T, T (*Read)(const RValue*, int32_t), bool (*Set)(int32_t, int32_t, const T*)>
void SetUniformValues(int32_t argc, const RValue* args) {
    const int32_t handle = Arg_ReadInt32(args, 0);
    T values[4] = {};
    // argc includes the handle, so argc 3 means two values. A call with the handle alone gives 0,
    // and values past the fourth are ignored.
    const int32_t count = std::clamp(argc - 1, 0, 4);
    for (int32_t i = 0; i < count; ++i) values[i] = Read(args, i + 1);
    // Set looks the handle up in the current shader's program, so a pending shader must be
    // committed first or the handle would be matched against the previous shader's table.
    ShaderBuiltins_PrepareUniforms();
    Set(handle, count, values);
}

WF_BUILTIN(F_ShaderSetUniformI) { SetUniformValues<int32_t, Arg_ReadInt32, Shader_SetUniformI>(argc, args); }
WF_BUILTIN(F_ShaderSetUniformF) { SetUniformValues<float, Arg_ReadFloat, Shader_SetUniformF>(argc, args); }

WF_BUILTIN(F_ShaderSetUniformIArray) {
    const int32_t handle = Arg_ReadInt32(args, 0);
    std::vector<int32_t> values;
    if (!ReadArray<int32_t>(args, 1, ToInt, &values)) return;
    Shader_SetUniformIArray(handle, static_cast<int32_t>(values.size()) - 4, values.data());
}

WF_BUILTIN(F_ShaderSetUniformFArray) {
    const int32_t handle = Arg_ReadInt32(args, 0);
    std::vector<float> values;
    if (!ReadArray<float>(args, 1, ToFloat, &values)) return;
    Shader_SetUniformFArray(handle, static_cast<int32_t>(values.size()) - 4, values.data());
}

WF_BUILTIN(F_ShaderSetUniformFBuffer) {
    const int32_t handle = Arg_ReadInt32(args, 0);
    const int32_t index = static_cast<int32_t>(Arg_ReadRef(args, 1, REFID_BUFFER, 0));
    // The offset is in bytes, the count in floats. With a 64-byte buffer and offset 16, a count of
    // 12 ends at 16 + 48 = 64 and passes, while 13 would end at 68 and is refused.
    const int32_t offset = Arg_ReadInt32(args, 2), count = Arg_ReadInt32(args, 3);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        VM_Error("Illegal Buffer Index %d", index);
        return;
    }
    if (offset < 0) {
        VM_Error("Illegal Buffer Offset %d", offset);
        return;
    }
    // In 64 bits: a large count must not wrap round into the buffer.
    if (count <= 0 || int64_t(offset) + 4 * int64_t(count) > buffer->m_Size || !buffer->m_pData) {
        VM_Error("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
        return;
    }
    // Reached only once the range has passed, so a refused call neither submits the batch nor
    // commits a shader.
    ShaderBuiltins_PrepareUniforms();
    std::vector<float> values(static_cast<size_t>(count) + 4, 0.0f);
    // A byte copy, because a script may give an offset that is not a multiple of four and a direct
    // float read would then be misaligned.
    std::memcpy(values.data(), buffer->m_pData + offset, static_cast<size_t>(count) * sizeof(float));
    Shader_SetUniformFArray(handle, count, values.data());
}

WF_BUILTIN(F_ShaderSetUniformMatrix) {
    const int32_t handle = Arg_ReadInt32(args, 0);
    ShaderBuiltins_PrepareUniforms();
    // Sends the world matrix as it stands now; a later change to it does not reach the uniform
    // until the script calls this again.
    Shader_SetUniformMatrix(handle, 1, g_MatrixSet.matrices[kMatrixWorld].m);
}

WF_BUILTIN(F_ShaderSetUniformMatrixArray) {
    const int32_t handle = Arg_ReadInt32(args, 0);
    std::vector<float> values;
    if (!ReadArray<float>(args, 16, ToFloat, &values)) return;
    // Whole matrices only: 40 floats give 40 / 16 = 2 matrices, and the last 8 floats are not
    // sent. The minimum of 16 ensures at least one.
    const int32_t matrices = (static_cast<int32_t>(values.size()) - 4) / 16;
    Shader_SetUniformMatrix(handle, matrices, values.data());
}

WF_BUILTIN(F_ShadersAreSupported) { *result = RValue_MakeBool(ShaderManager_GLSLLevel() == 1); }

WF_BUILTIN(F_TextureSetStage) {
    // The result is dropped, so a value naming no loaded texture leaves the stage unchanged
    // without telling the script.
    ShaderBuiltins_SetStageTexture(Arg_ReadInt32(args, 0), Arg_ReadPtrOrNumber(args, 1));
}

// 1 / the texture's width or height, 1 for a value that names no loaded texture.
void TexelSize(RValue* result, RValue* args, bool width) {
    int32_t slot = -1;
    const TextureSlot* s = nullptr;
    if (GR_Texture_ResolveLoaded(Arg_ReadPtrOrNumber(args, 0), false, &slot)) s = GR_Texture_GetEntry(slot);
    *result = RValue_MakeReal(!s ? 1.0 : width ? s->texelWidth : s->texelHeight);
}
WF_BUILTIN(F_TextureGetTexelWidth) { TexelSize(result, args, true); }
WF_BUILTIN(F_TextureGetTexelHeight) { TexelSize(result, args, false); }

WF_BUILTIN(F_ShaderEnableCornerId) { GR_Draw_SetCornerIds(Arg_ReadBool(args, 0)); }

// An argument count of -1 goes with the two setters that take a varying number of values and work
// it out from argc.
constexpr BuiltinFunction kBuiltins[] = {
    {"shader_set", F_ShaderSet, 1},
    {"shader_get_name", F_ShaderGetName, 1},
    {"shader_reset", F_ShaderReset, 1},
    {"shader_current", F_ShaderCurrent, 0},
    {"shader_get_uniform", F_ShaderGetUniform, 2},
    {"shader_get_sampler_index", F_ShaderGetSamplerIndex, 2},
    {"shader_set_uniform_i", F_ShaderSetUniformI, -1},
    {"shader_set_uniform_i_array", F_ShaderSetUniformIArray, 2},
    {"shader_set_uniform_f", F_ShaderSetUniformF, -1},
    {"shader_set_uniform_f_array", F_ShaderSetUniformFArray, 2},
    {"shader_set_uniform_f_buffer", F_ShaderSetUniformFBuffer, 4},
    {"shader_set_uniform_matrix", F_ShaderSetUniformMatrix, 1},
    {"shader_set_uniform_matrix_array", F_ShaderSetUniformMatrixArray, 2},
    {"shader_is_compiled", F_ShaderIsCompiled, 1},
    {"shaders_are_supported", F_ShadersAreSupported, 0},
    {"texture_set_stage", F_TextureSetStage, 2},
    {"texture_get_texel_width", F_TextureGetTexelWidth, 1},
    {"texture_get_texel_height", F_TextureGetTexelHeight, 1},
};
}  // namespace

void Shader_RegisterBuiltins() {
    for (const BuiltinFunction& f : kBuiltins) Function_Register(f.name, f.function, f.argCount);
}

void Shader_RegisterCornerIdBuiltin() { Function_Register("shader_enable_corner_id", F_ShaderEnableCornerId, 1); }

// Uniforms and bindings apply to whole draws, so vertices already queued must be submitted before
// a value changes or they would be drawn with the new one. The flush is needed even when no shader
// is pending.
void ShaderBuiltins_PrepareUniforms() {
    GR_Batch_Flush();
    if (ShaderManager_ShaderChangePending()) ShaderManager_CommitShader();
}

bool ShaderBuiltins_SetStageTexture(int32_t stage, int64_t texture) {
    GR_Batch_Flush();
    int32_t slot = -1;
    if (!GR_Texture_ResolveLoaded(texture, false, &slot)) return false;
    // A value can resolve and still leave the slot negative, which means no texture; the stage is
    // then given null.
    const TextureSlot* s = slot >= 0 ? GR_Texture_GetEntry(slot) : nullptr;
    Graphics::SetTexture(stage, s ? s->texture : nullptr);
    return true;
}
