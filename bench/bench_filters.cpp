// Layer filters on a 1024x768 surface standing for the application surface
// (headless device, llvmpipe), each frame ending in glFinish. The filter is
// a made-up "filter_ripple" kind whose shader takes two displaced samples,
// with the filter clock and one float parameter; the layer's content is one
// alpha-blended textured quad over the whole surface.
//
//   single layer: the filter host's "layer_begin" redirects the layer into a
//     pooled surface, the content is drawn there, "layer_end" draws that
//     surface through the shader over the target, premultiplied;
//   whole picture: the content is drawn into the target, then "layer_end"
//     runs the target through the shader into a pooled surface and copies it
//     back with a plain draw.
//
// Yardsticks, frame for frame in the same run, written straight on GL with
// their own framebuffers and the same shader sources:
//   same passes: the very passes above (clear, content, filter draw; for the
//     whole picture the filter draw into a second texture and a copy-back
//     draw with a pass-through shader);
//   ping-pong (whole picture only): the filter draw into the other of two
//     textures, which then stands for the picture: no copy back, the least a
//     hand-written program would do.
// Each row reports frames per second of each and the ratios (yardstick time
// over engine time, as a percentage).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "draw/surfaces.h"
#include "graphics/render_targets.h"
#include "graphics/vertex_batch.h"
#include "graphics/texture_table.h"
#include "layers/effects_manager.h"
#include "layers/filter_host.h"
#include "world/event_dispatch.h"

#include "raw_quad_yardstick.h"
#include "vm_bench_setup.h"

namespace {

constexpr int32_t kWidth = 1024, kHeight = 768;
constexpr float kStrength = 3.0f;

const char* const kVertex =
    "attribute vec3 in_Position;\nattribute vec4 in_Colour;\nattribute vec2 in_TextureCoord;\n"
    "uniform mat4 wf_Matrices[5];\nvarying vec2 v_uv;\n"
    "void main() { v_uv = in_TextureCoord; gl_Position = wf_Matrices[4] * vec4(in_Position, 1.0); }\n";
const char* const kFragment =
    "precision mediump float;\nvarying vec2 v_uv;\nuniform sampler2D wf_BaseTexture;\n"
    "uniform float wf_pTime;\nuniform vec2 wf_pSurfaceTexelSize;\nuniform float wf_pPreMultiplyAlpha;\n"
    "uniform float u_Strength;\n"
    "void main() {\n"
    "  vec2 d = vec2(sin(v_uv.y * 40.0 + wf_pTime * 6.0), cos(v_uv.x * 40.0 + wf_pTime * 6.0)) *\n"
    "           u_Strength * wf_pSurfaceTexelSize;\n"
    "  vec4 c = 0.5 * (texture2D(wf_BaseTexture, v_uv + d) + texture2D(wf_BaseTexture, v_uv - d));\n"
    "  if (wf_pPreMultiplyAlpha > 0.5) c.rgb *= c.a;\n"
    "  gl_FragColor = c;\n"
    "}\n";
const char* const kCopyFragment =
    "precision mediump float;\nvarying vec2 v_uv;\nuniform sampler2D wf_BaseTexture;\n"
    "void main() { gl_FragColor = texture2D(wf_BaseTexture, v_uv); }\n";
const char* const kDescription =
    "{\"name\":\"filter_ripple\",\"type\":\"filter\",\"shader\":\"filter_ripple_shader\",\"parameters\":["
    "{\"name\":\"u_Strength\",\"type\":\"float\",\"elements\":1,\"default\":[3.0]}]}";

// A framebuffer with its own RGBA texture.
struct RawTarget {
    GLuint framebuffer = 0, texture = 0;
};

RawTarget MakeRawTarget() {
    RawTarget t;
    g_GL.GenTextures(1, &t.texture);
    g_GL.BindTexture(GL_TEXTURE_2D, t.texture);
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_GL.GenFramebuffers(1, &t.framebuffer);
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return t;
}

// The filter shader (or the copy shader) as the yardstick runs it.
struct RawFilterProgram {
    GLuint program = 0;
    GLint matrices = -1, texture = -1, time = -1, texel = -1, premultiply = -1, strength = -1;
};

RawFilterProgram BuildRawFilter(const char* fragment) {
    RawFilterProgram p;
    p.program = RawQuad_Link(kVertex, fragment, 3);
    p.matrices = g_GL.GetUniformLocation(p.program, "wf_Matrices");
    p.texture = g_GL.GetUniformLocation(p.program, "wf_BaseTexture");
    p.time = g_GL.GetUniformLocation(p.program, "wf_pTime");
    p.texel = g_GL.GetUniformLocation(p.program, "wf_pSurfaceTexelSize");
    p.premultiply = g_GL.GetUniformLocation(p.program, "wf_pPreMultiplyAlpha");
    p.strength = g_GL.GetUniformLocation(p.program, "u_Strength");
    return p;
}

struct Bench {
    bool ok = false;
    TextureObject* content = nullptr;
    int32_t surface = -1;  // the application surface's stand-in
    FilterHost* single = nullptr;
    FilterHost* whole = nullptr;
    RawQuadProgram raw;
    RawFilterProgram rawFilter, rawCopy;
    RawTarget picture, scratch;
    std::vector<RawQuadVertex> contentQuad, screenQuad;
};

std::vector<RawQuadVertex> Quad(float x0, float y0, float x1, float y1, uint32_t colour) {
    return {{x0, y0, 0, colour, 0, 0}, {x1, y0, 0, colour, 1, 0}, {x1, y1, 0, colour, 1, 1},
            {x1, y1, 0, colour, 1, 1}, {x0, y1, 0, colour, 0, 1}, {x0, y0, 0, colour, 0, 0}};
}

FilterHost* MakeFilter(bool single) {
    FXObject* fx = EffectsManager_CreateFX("filter_ripple");
    if (!fx) return nullptr;
    EffectsManager_SetSingleLayer(fx, single);
    return FilterHost_From(fx->inner);
}

Bench& TheBench() {
    static Bench bench = [] {
        Bench b;
        if (!RawQuad_StartScreen(kWidth, kHeight)) return b;
        VmBench_SetUp();
        std::vector<uint8_t> pixels(32 * 32 * 4);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37);
        const int32_t slot = GR_Texture_CreateFromPixels(32, 32, pixels.data(), static_cast<int32_t>(pixels.size()),
                                                         kFormatRGBA8, 0);
        if (slot < 0) return b;
        b.content = GR_Texture_GetEntry(slot)->texture;
        static const char* const sources[8] = {kVertex, kFragment};
        static const uint8_t* const blocks[4] = {};
        static const uint32_t lengths[4] = {};
        ShaderRecord* shader = Shader_Create("filter_ripple_shader", 1, sources, blocks, lengths,
                                             {"in_Position", "in_Colour", "in_TextureCoord"});
        if (!Shader_Load(shader)) return b;
        EffectInfo* info = EffectsManager_GetEffectInfo("filter_ripple");
        if (!info || !EffectsManager_ParseEffectInfo(info, kDescription)) return b;
        b.single = MakeFilter(true);
        b.whole = MakeFilter(false);
        b.surface = GR_Surface_Create(kWidth, kHeight, -1, kSurfaceFormatRGBA8);
        if (!b.single || !b.whole || b.surface < 0) return b;
        b.raw = RawQuad_Build();
        b.rawFilter = BuildRawFilter(kFragment);
        b.rawCopy = BuildRawFilter(kCopyFragment);
        b.picture = MakeRawTarget();
        b.scratch = MakeRawTarget();
        b.contentQuad = Quad(0, 0, kWidth, kHeight, 0x80FFFFFF);
        b.screenQuad = Quad(-1, -1, 1, 1, 0xFFFFFFFF);
        g_CurrentEvent.type = 8;  // the plain Draw event: the only one filters act in
        g_CurrentEvent.number = 0;
        b.ok = true;
        return b;
    }();
    return bench;
}

// ---- the engine ----

void DrawContent(const Bench& b) {
    auto* v = static_cast<RawQuadVertex*>(GR_Batch_AllocVertices(kPrimTriangles, b.content, 24, 6));
    for (size_t i = 0; i < 6; ++i) v[i] = b.contentQuad[i];
}

void EngineFrame(Bench& b, bool single) {
    FilterHost* host = single ? b.single : b.whole;
    GR_Surface_SetTarget(0, b.surface);
    g_RenderStates.SetRenderState(kRS_BlendEnable, 1);
    host->Step();
    host->LayerBegin();
    DrawContent(b);
    GR_Batch_Flush();
    host->LayerEnd();
    GR_Batch_Flush();
    GR_Surface_PopTarget();
    g_GL.Finish();
}

// ---- the yardsticks ----

void BindTarget(const RawTarget& t) {
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    g_GL.Viewport(0, 0, kWidth, kHeight);
}

void RawContent(const Bench& b) {
    // The content program under the surface's 2-D projection.
    const float m[16] = {2.0f / kWidth, 0, 0, 0, 0, 2.0f / kHeight, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
    g_GL.UseProgram(b.raw.program);
    g_GL.UniformMatrix4fv(b.raw.matrix, 1, GL_FALSE, m);
    g_GL.Uniform1i(b.raw.sampler, 0);
    g_GL.ActiveTexture(GL_TEXTURE0);
    g_GL.BindTexture(GL_TEXTURE_2D, b.content->glTexture);
    const auto* base = reinterpret_cast<const uint8_t*>(b.contentQuad.data());
    for (GLuint a = 0; a < 3; ++a) g_GL.EnableVertexAttribArray(a);
    g_GL.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(RawQuadVertex), base);
    g_GL.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(RawQuadVertex), base + 12);
    g_GL.VertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(RawQuadVertex), base + 16);
    g_GL.DrawArrays(GL_TRIANGLES, 0, 6);
}

// A full-target draw of `source` through the program.
void RawPass(const Bench& b, const RawFilterProgram& p, GLuint source, float seconds, bool premultiply) {
    static const float identity[5 * 16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0,
                                           0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                           1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0,
                                           0, 0, 1, 0, 0, 0, 0, 1};
    g_GL.UseProgram(p.program);
    g_GL.UniformMatrix4fv(p.matrices, 5, GL_FALSE, identity);
    g_GL.Uniform1i(p.texture, 0);
    if (p.time >= 0) g_GL.Uniform1f(p.time, seconds);
    if (p.texel >= 0) {
        const float texel[2] = {1.0f / kWidth, 1.0f / kHeight};
        g_GL.Uniform2fv(p.texel, 1, texel);
    }
    if (p.premultiply >= 0) g_GL.Uniform1f(p.premultiply, premultiply ? 1.0f : 0.0f);
    if (p.strength >= 0) g_GL.Uniform1f(p.strength, kStrength);
    g_GL.ActiveTexture(GL_TEXTURE0);
    g_GL.BindTexture(GL_TEXTURE_2D, source);
    const auto* base = reinterpret_cast<const uint8_t*>(b.screenQuad.data());
    g_GL.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(RawQuadVertex), base);
    g_GL.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(RawQuadVertex), base + 12);
    g_GL.VertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(RawQuadVertex), base + 16);
    g_GL.DrawArrays(GL_TRIANGLES, 0, 6);
}

void RawBegin() {
    g_GL.Disable(GL_DEPTH_TEST);
    g_GL.Disable(GL_CULL_FACE);
    g_GL.Disable(GL_STENCIL_TEST);
    g_GL.Disable(GL_SCISSOR_TEST);
    g_GL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// The engine then forgets its bindings and states.
void RawEnd() {
    for (GLuint a = 0; a < 3; ++a) g_GL.DisableVertexAttribArray(a);
    g_GL.Finish();
    Graphics::BindFramebuffer(Graphics::CurrentFramebuffer());
    Shader_ForgetBoundProgram();
    Graphics::SetBindingsLost(true);
}

// Outside the timing: the engine's render states go back into GL, which the
// yardstick changed behind their back.
void Resync() { g_RenderStates.FlushAll(); }

void RawSingleLayer(Bench& b, float seconds) {
    RawBegin();
    BindTarget(b.scratch);
    g_GL.ClearColor(0, 0, 0, 0);
    g_GL.Clear(GL_COLOR_BUFFER_BIT);
    g_GL.Enable(GL_BLEND);
    g_GL.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    RawContent(b);
    BindTarget(b.picture);
    g_GL.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    RawPass(b, b.rawFilter, b.scratch.texture, seconds, true);
    RawEnd();
}

void RawWholePicture(Bench& b, float seconds, bool pingPong) {
    RawBegin();
    BindTarget(b.picture);
    g_GL.Enable(GL_BLEND);
    g_GL.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    RawContent(b);
    g_GL.Disable(GL_BLEND);
    BindTarget(b.scratch);
    RawPass(b, b.rawFilter, b.picture.texture, seconds, false);
    if (pingPong) {
        std::swap(b.picture, b.scratch);
    } else {
        BindTarget(b.picture);
        RawPass(b, b.rawCopy, b.scratch.texture, seconds, false);
    }
    RawEnd();
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_SingleLayerFilter(benchmark::State& state) {
    Bench& b = TheBench();
    if (!b.ok) {
        state.SkipWithError("no OpenGL ES device or the filter could not be made");
        return;
    }
    EngineFrame(b, true);  // the pool surface is made
    RawSingleLayer(b, 0);
    Resync();
    double engineSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        const float t = float(b.single->Elapsed()) / 1e6f;
        auto t0 = Clock::now();
        EngineFrame(b, true);
        auto t1 = Clock::now();
        RawSingleLayer(b, t);
        auto t2 = Clock::now();
        Resync();
        engineSeconds += Seconds(t0, t1);
        rawSeconds += Seconds(t1, t2);
    }
    const double frames = double(state.iterations());
    state.counters["engine_fps"] = frames / engineSeconds;
    state.counters["raw_fps"] = frames / rawSeconds;
    state.counters["ratio_%"] = 100.0 * rawSeconds / engineSeconds;
}

void BM_WholePictureFilter(benchmark::State& state) {
    Bench& b = TheBench();
    if (!b.ok) {
        state.SkipWithError("no OpenGL ES device or the filter could not be made");
        return;
    }
    EngineFrame(b, false);
    RawWholePicture(b, 0, false);
    Resync();
    double engineSeconds = 0, rawSeconds = 0, pingPongSeconds = 0;
    for (auto _ : state) {
        const float t = float(b.whole->Elapsed()) / 1e6f;
        auto t0 = Clock::now();
        EngineFrame(b, false);
        auto t1 = Clock::now();
        RawWholePicture(b, t, false);
        auto t2 = Clock::now();
        RawWholePicture(b, t, true);
        auto t3 = Clock::now();
        Resync();
        engineSeconds += Seconds(t0, t1);
        rawSeconds += Seconds(t1, t2);
        pingPongSeconds += Seconds(t2, t3);
    }
    const double frames = double(state.iterations());
    state.counters["engine_fps"] = frames / engineSeconds;
    state.counters["raw_fps"] = frames / rawSeconds;
    state.counters["pingpong_fps"] = frames / pingPongSeconds;
    state.counters["ratio_%"] = 100.0 * rawSeconds / engineSeconds;
    state.counters["pingpong_ratio_%"] = 100.0 * pingPongSeconds / engineSeconds;
}

BENCHMARK(BM_SingleLayerFilter)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholePictureFilter)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
