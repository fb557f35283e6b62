// The buffer_* built-ins and what they need from the graphics layer.
#pragma once

#include <cstdint>

struct RValue;
class ScriptObject;

// A vertex buffer's bytes, as the graphics layer describes them.
struct BufferVertexData {
    const uint8_t* data = nullptr;
    int32_t vertexCount = 0;
    bool frozen = false;
    int32_t format = -1;
    int32_t bytesPerVertex = 0;  // 0 when the format no longer resolves
};
struct BufferVertexAccess {
    bool (*get)(int32_t vertexBuffer, BufferVertexData* out) = nullptr;
};
extern BufferVertexAccess g_BufferVertexAccess;

// Creates the buffer mutexes and registers the buffer_* built-ins.
void Buffer_InitFunctions();

void F_BUFFER_Delete(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_BUFFER_Save(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
