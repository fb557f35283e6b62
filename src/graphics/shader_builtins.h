// The shader built-ins: the script side of the shader manager
// (shader_manager.h). Scripts select and reset the current shader, ask for
// uniform handles (indices into the current program's uniform table, never
// GL locations) and sampler stages, set uniforms from numbers, arrays,
// matrices and byte buffers, bind textures to stages and read texel sizes.
//
// Seams for the code that builds on these (layer shaders, filters and
// effects): the built-ins only wrap the manager, so native callers use the
// manager directly, never the built-ins:
//   - current shader: Shader_SetCurrent (what shader_set does, raising
//     "Illegal shader handle") and Shader_ResetCurrent (shader_reset);
//   - uniforms: Shader_GetUniformLocation / Shader_GetSamplerIndex once, then
//     Shader_SetUniformI / F / Matrix and the array forms, after
//     ShaderBuiltins_PrepareUniforms (the batch submitted and a pending shader
//     committed, so the values reach the shader of the next draw);
//   - textures on stages: ShaderBuiltins_SetStageTexture, taking the same
//     checked texture values as texture_set_stage.
// Main thread only.
#pragma once

#include <cstdint>

// Registers the 18 shader built-ins in their order (the "Shaders.." group,
// before the vertex formats).
void Shader_RegisterBuiltins();
// Registers shader_enable_corner_id (the drawing built-ins of "Graphic..").
void Shader_RegisterCornerIdBuiltin();

// The uniform setters' preamble: submits the pending batch and commits a
// pending shader change.
void ShaderBuiltins_PrepareUniforms();
// Binds the texture a script value names to a stage (0..7) after submitting
// the batch: -1 binds nothing (the stage's white texture); a value naming no
// loaded texture leaves the stage as it was and gives false.
bool ShaderBuiltins_SetStageTexture(int32_t stage, int64_t texture);
