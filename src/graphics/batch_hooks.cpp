#include "graphics/batch_hooks.h"

void GR_Batch_Flush() {}
void GR_Batch_Reset() {}
void GR_Batch_ForgetTexture(TextureObject*) {}
void Shader_HandOffMatrices(const Matrix44*) {}
void Shader_RelinkAll() {}
void Shader_DeleteAll() {}
