/*
 * Joins the vertex batcher and the shader manager: matrices go on to the current shader, programs
 * are rebuilt at start-up and given back at shutdown.
 */
#include "graphics/batch_hooks.h"

#include "graphics/graphics_backend.h"
#include "graphics/matrix_math.h"
#include "graphics/shader_manager.h"
#include "graphics/vertex_batch.h"

void Shader_HandOffMatrices(const Matrix44* matrices) {
    ShaderRecord* shader = ShaderManager_CurrentShader();
    if (!shader || shader->program < 0 || ShaderManager_CurrentProgramIndex() != shader->program) return;
    Shader_SetUniformMatrix(shader->handle[kSH_Matrices], 5, matrices[0].m);
}

void Shader_RelinkAll() {
    ShaderManager_SetGLSLLevel(GR_D3D_ShadersSupported() ? 1 : 0);
    ShaderManager_RestorePrograms();
    DefaultShaders_Build();
}

void Shader_DeleteAll() {
    // The flush comes first, so pending vertices are submitted while the programs they need still
    // exist.
    GR_Batch_Flush();
    ShaderManager_SetPendingShader(nullptr);
    ShaderManager_CommitShader();
    ShaderManager_ReleasePrograms();
    ShaderManager_FreePrograms();
    DefaultShaders_Forget();
    Shader_ClearTable();
    GR_Batch_Reset();
}
