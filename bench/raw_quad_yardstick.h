// The raw-GL yardstick of the drawing benchmarks: a hand-written shader that
// draws 24-byte vertices (position, colour, u v) with one glDrawArrays,
// ending in glFinish, on the headless device (llvmpipe) the benchmark made.
#pragma once

#include <cstdint>

#include "graphics/batch_hooks.h"
#include "graphics/gl_functions.h"
#include "graphics/graphics_backend.h"
#include "graphics/graphics_device.h"
#include "graphics/matrix_set.h"
#include "graphics/render_states.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_object.h"
#include "shell/headless_gles.h"

struct RawQuadVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// The headless device and a width x height screen; false when there is none.
inline bool RawQuad_StartScreen(int32_t width, int32_t height) {
    HeadlessGLES_Install();
    return GraphicsDevice_Create(width, height) && GR_D3D_InitScreen(nullptr, width, height, 0);
}
// The 2-D view over the whole screen with blending on, applied.
inline void RawQuad_SetScene(int32_t width, int32_t height) {
    GR_D3D_SetView2D(0, 0, static_cast<float>(width), static_cast<float>(height), 0);
    g_RenderStates.SetRenderState(kRS_BlendEnable, 1);
    GR_Batch_Flush();
}

struct RawQuadProgram {
    GLuint program = 0;
    GLint matrix = -1, sampler = -1;
};

inline GLuint RawQuad_Compile(GLenum kind, const char* source) {
    GLuint shader = g_GL.CreateShader(kind);
    g_GL.ShaderSource(shader, 1, &source, nullptr);
    g_GL.CompileShader(shader);
    return shader;
}

// A program of the two sources whose first `attributes` of in_Position,
// in_Colour and in_TextureCoord sit at locations 0, 1 and 2.
inline GLuint RawQuad_Link(const char* vertex, const char* fragment, GLuint attributes) {
    static const char* const kNames[3] = {"in_Position", "in_Colour", "in_TextureCoord"};
    const GLuint program = g_GL.CreateProgram();
    g_GL.AttachShader(program, RawQuad_Compile(GL_VERTEX_SHADER, vertex));
    g_GL.AttachShader(program, RawQuad_Compile(GL_FRAGMENT_SHADER, fragment));
    for (GLuint a = 0; a < attributes && a < 3; ++a) g_GL.BindAttribLocation(program, a, kNames[a]);
    g_GL.LinkProgram(program);
    return program;
}

// The shader: vertex colour times the texture, under world x view x projection.
inline RawQuadProgram RawQuad_Build() {
    const char* vertex =
        "attribute vec3 in_Position;\nattribute vec4 in_Colour;\nattribute vec2 in_TextureCoord;\n"
        "uniform mat4 u_Matrix;\nvarying vec4 v_c;\nvarying vec2 v_t;\n"
        "void main() { gl_Position = u_Matrix * vec4(in_Position, 1.0); v_c = in_Colour; v_t = in_TextureCoord; }\n";
    const char* fragment =
        "precision mediump float;\nuniform sampler2D u_Texture;\nvarying vec4 v_c;\nvarying vec2 v_t;\n"
        "void main() { gl_FragColor = v_c * texture2D(u_Texture, v_t); }\n";
    RawQuadProgram p;
    p.program = RawQuad_Link(vertex, fragment, 3);
    p.matrix = g_GL.GetUniformLocation(p.program, "u_Matrix");
    p.sampler = g_GL.GetUniformLocation(p.program, "u_Texture");
    return p;
}

// Draws `count` vertices at `base` (client memory, or offsets into the bound
// GL buffer) with the texture, ending in glFinish; the engine then forgets
// its program and texture bindings.
inline void RawQuad_Draw(const RawQuadProgram& p, const TextureObject* texture, const uint8_t* base, int32_t count) {
    g_GL.UseProgram(p.program);
    g_GL.UniformMatrix4fv(p.matrix, 1, GL_FALSE, g_MatrixSet.matrices[kMatrixWorldViewProjection].m);
    g_GL.Uniform1i(p.sampler, 0);
    g_GL.ActiveTexture(GL_TEXTURE0);
    g_GL.BindTexture(GL_TEXTURE_2D, texture->glTexture);
    for (GLuint a = 0; a < 3; ++a) g_GL.EnableVertexAttribArray(a);
    g_GL.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(RawQuadVertex), base);
    g_GL.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(RawQuadVertex), base + 12);
    g_GL.VertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(RawQuadVertex), base + 16);
    g_GL.DrawArrays(GL_TRIANGLES, 0, count);
    for (GLuint a = 0; a < 3; ++a) g_GL.DisableVertexAttribArray(a);
    g_GL.Finish();
    Shader_ForgetBoundProgram();
    Graphics::SetBindingsLost(true);
}
