// The points where the vertex batcher and the shader manager join the back
// end. They do nothing yet: nothing is batched, so there is never a pending
// batch to submit, and no game shader is ever current. Every caller already
// calls them where the batch must be submitted or the shader told, so the
// batcher and shader manager only fill these bodies.
#pragma once

struct Matrix44;
struct TextureObject;

// Submits the pending vertex batch (none yet).
void GR_Batch_Flush();
// Forgets the batch state and the per-frame primitive counter at frame end.
void GR_Batch_Reset();
// The batcher forgets a texture that is being freed.
void GR_Batch_ForgetTexture(TextureObject* texture);
// Hands the five matrices of the set to the current game shader (none yet).
void Shader_HandOffMatrices(const Matrix44* matrices);
// Program and shader objects: relinked at start-up, deleted at shutdown.
void Shader_RelinkAll();
void Shader_DeleteAll();
