// The points where the vertex batcher and the shader manager join the back
// end: the batch submission every state change calls first, the frame-end
// reset, and the shader manager's part of start-up, matrix changes and
// shutdown. The batcher (vertex_batch.cpp) defines the GR_Batch_ entries.
#pragma once

struct Matrix44;
struct TextureObject;

// Submits the pending vertex batch, then applies the dirty render states and
// the pending program switch.
void GR_Batch_Flush();
// Forgets the batch state and the per-frame primitive counter at frame end.
void GR_Batch_Reset();
// The batcher forgets a texture that is being freed.
void GR_Batch_ForgetTexture(TextureObject* texture);
// Hands the five matrices of the set to the current game shader.
void Shader_HandOffMatrices(const Matrix44* matrices);
// Start-up: the programs linked again and the default programs built.
void Shader_RelinkAll();
// Shutdown: every program given back and the default programs forgotten.
void Shader_DeleteAll();
