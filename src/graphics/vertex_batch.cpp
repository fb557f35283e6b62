/*
 * Collects vertices in one CPU array and turns them into GL draw calls, picking a shader program
 * and attribute pointers for every draw. GR_Batch_AllocVertices reserves space in g_Batch, and
 * GR_Batch_Flush passes the pending vertices to GR_Batch_Draw; GR_Batch_DrawVertexBuffer enters
 * the same draw path with a bound GL buffer instead of the array. A flush draws first and applies
 * new render states and the pending program afterwards, an order the batching rests on. Registered
 * vertex formats supply the stride and the attribute mapping for layout words that carry
 * kVertexFormatBit. DefaultShaders_Build has to fill the program table before draws without a game
 * shader can find a program.
 */
#include "graphics/vertex_batch.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/console.h"
#include "core/memory_manager.h"
#include "graphics/batch_hooks.h"
#include "graphics/gl_functions.h"
#include "graphics/graphics_backend.h"
#include "graphics/lights.h"
#include "graphics/matrix_set.h"
#include "graphics/render_states.h"
#include "graphics/shader_builtins.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_object.h"
#include "graphics/vertex_buffers.h"

// A kind of -1 means that no batch is pending; count then has no vertices waiting to be drawn.
BatchState g_Batch;

namespace {
// Used when the array grows after a full batch: the old and new vertices together may ask for at
// most this many.
constexpr int32_t kMaxVertices = 0x4000;
// Equals 0x4000 vertices of 36 bytes, the largest built-in layout: 16384 * 36 = 589824.
constexpr int32_t kMaxBytes = 0x90000;

// The values double as bit positions in a format's usageMask, so position and colour together give
// 2 | 4 = 6, which is kUsagePlain.
enum Usage : int32_t { kUsePosition = 1, kUseColour = 2, kUseNormal = 3, kUseTexcoord = 4 };
constexpr int32_t kUsageAll = (1 << kUsePosition) | (1 << kUseColour) | (1 << kUseNormal) | (1 << kUseTexcoord);
constexpr int32_t kUsageTextured = (1 << kUsePosition) | (1 << kUseColour) | (1 << kUseTexcoord);
constexpr int32_t kUsagePlain = (1 << kUsePosition) | (1 << kUseColour);

// Owns the formats: an entry is deleted together with its VertexFormat, so pointers from
// VertexFormat_Get are borrowed.
std::unordered_map<int32_t, VertexFormat*> s_formats;
int32_t s_formatCounter = 0;
VertexFormat* s_formatCache = nullptr;  // the last format looked up

uint32_t GLMode(int32_t kind) {
    switch (kind) {
        case kPrimPoints: return GL_POINTS;
        case kPrimLines: return GL_LINES;
        case kPrimLineStrip: return GL_LINE_STRIP;
        case kPrimTriangleStrip: return GL_TRIANGLE_STRIP;
        case kPrimTriangleFan: return GL_TRIANGLE_FAN;
        default: return GL_TRIANGLES;
    }
}

// Takes vertex indices rather than pointers, so it works on wherever the array lies after the last
// growth.
void CopyVertex(int32_t to, int32_t from) {
    const size_t stride = static_cast<size_t>(g_Batch.stride);
    std::memmove(g_Batch.vertices + stride * static_cast<size_t>(to),
                 g_Batch.vertices + stride * static_cast<size_t>(from), stride);
}

// The degenerate vertices that join the previous strip to the one after it.
void FillStripJoin() {
    // Join slots can't be filled when they are reserved, because the new strip's first vertex is
    // written only after GR_Batch_AllocVertices returns. The next reservation or flush therefore
    // fills them here. With s = 4, vertex 4 copies 3 and vertex 5 copies 6, where the new strip
    // starts. With s = 5, vertex 5 copies 4, and 6 and 7 both copy 8. Either way the new strip
    // starts at an even index, which keeps its winding.
    const int32_t s = g_Batch.stripJoin;
    if (s <= 0 || g_Batch.kind != kPrimTriangleStrip) return;
    CopyVertex(s, s - 1);
    if (s % 2 == 0) {
        CopyVertex(s + 1, s + 2);
    } else {
        CopyVertex(s + 1, s + 3);
        CopyVertex(s + 2, s + 3);
    }
    // Zero marks the join as done, so a later call does not copy again.
    g_Batch.stripJoin = 0;
}

void Grow(int64_t required) {
    if (required <= g_Batch.capacity) return;
    // Rounds up to a power of two so that repeated small reservations seldom reallocate. A need of
    // 2400 bytes gives 4096, which is 170 vertices of stride 24.
    int64_t capacity = 1;
    while (capacity < required) capacity <<= 1;
    // The array may move here, so a pointer handed out by an earlier reservation must not be used
    // after a later one.
    g_Batch.vertices = static_cast<uint8_t*>(
        MemoryManager::ReAlloc(g_Batch.vertices, static_cast<uint64_t>(capacity), __FILE__, __LINE__));
    g_Batch.capacity = static_cast<int32_t>(capacity);
    g_Batch.capacityVertices = g_Batch.stride > 0 ? g_Batch.capacity / g_Batch.stride : 0;
}

// ---- default programs ----

int32_t s_defaultPrograms[kDefaultProgramCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                   -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// GLSL ES fragment shaders have no default float precision, so the precision line has to come
// before any float declaration.
constexpr const char* kFragmentPrefix =
    "precision mediump float;\n"
    "#define HIGHPREC highp\n"
    "#define LOWPREC lowp\n";

// The matrix indices must match the order of g_MatrixSet.matrices, which is uploaded as one block
// of five. The normal is negated because light vectors run from the light to the surface, so a lit
// face gives a positive dot product. Point lights have full strength inside their range and none
// outside. Ambient is added after the multiplication by vertex colour, so it is not tinted, and
// alpha is taken from the vertex unchanged. The fog factor is left unclamped for the fragment
// shader to clamp.
constexpr const char* kVertexHeader =
    "#define MATRIX_VIEW 0\n"
    "#define MATRIX_PROJECTION 1\n"
    "#define MATRIX_WORLD 2\n"
    "#define MATRIX_WORLD_VIEW 3\n"
    "#define MATRIX_WORLD_VIEW_PROJECTION 4\n"
    "#define MATRICES_MAX 5\n"
    "uniform mat4 wf_Matrices[MATRICES_MAX];\n"
    "uniform bool wf_LightingEnabled;\n"
    "uniform bool wf_VS_FogEnabled;\n"
    "uniform float wf_FogStart;\n"
    "uniform float wf_RcpFogRange;\n"
    "#ifndef MAX_VS_LIGHTS\n"
    "#define MAX_VS_LIGHTS 8\n"
    "#endif\n"
    "struct LightEnv {\n"
    "    vec4 ambientcol;\n"
    "    vec4 m_dirLights_dir[MAX_VS_LIGHTS];\n"
    "    vec4 m_dirLights_diffusecol[MAX_VS_LIGHTS];\n"
    "    vec4 m_pointLights_posrange[MAX_VS_LIGHTS];\n"
    "    vec4 m_pointLights_diffusecol[MAX_VS_LIGHTS];\n"
    "};\n"
    "uniform LightEnv u_LightEnv;\n"
    "float CalcFogFactor(vec4 pos) {\n"
    "#ifdef USE_FOG\n"
    "    vec4 viewpos = wf_Matrices[MATRIX_WORLD_VIEW] * pos;\n"
    "    return (viewpos.z - wf_FogStart) * wf_RcpFogRange;\n"
    "#else\n"
    "    return 0.0;\n"
    "#endif\n"
    "}\n"
    "vec4 DoDirLight(vec3 ws_normal, vec4 dir, vec4 diffusecol) {\n"
    "    float dotresult = dot(ws_normal, dir.xyz);\n"
    "    return max(0.0, dotresult) * diffusecol;\n"
    "}\n"
    "vec4 DoPointLight(vec3 ws_pos, vec3 ws_normal, vec4 posrange, vec4 diffusecol) {\n"
    "    vec3 diffvec = ws_pos - posrange.xyz;\n"
    "    float veclen = length(diffvec);\n"
    "    diffvec /= veclen;\n"
    "    float atten = veclen < posrange.w ? 1.0 : 0.0;\n"
    "    float dotresult = dot(ws_normal, diffvec);\n"
    "    return max(0.0, dotresult) * atten * diffusecol;\n"
    "}\n"
    "vec4 DoLighting(vec4 vertexcolour, vec4 objectspacepos, vec3 objectspacenormal) {\n"
    "    vec3 ws_normal = -normalize((wf_Matrices[MATRIX_WORLD] * vec4(objectspacenormal, 0.0)).xyz);\n"
    "    vec3 ws_pos = (wf_Matrices[MATRIX_WORLD] * objectspacepos).xyz;\n"
    "    vec4 accumcol = vec4(0.0);\n"
    "    for (int i = 0; i < MAX_VS_LIGHTS; i++) {\n"
    "        accumcol += DoDirLight(ws_normal, u_LightEnv.m_dirLights_dir[i], u_LightEnv.m_dirLights_diffusecol[i]);\n"
    "    }\n"
    "    for (int i = 0; i < MAX_VS_LIGHTS; i++) {\n"
    "        accumcol += DoPointLight(ws_pos, ws_normal, u_LightEnv.m_pointLights_posrange[i],\n"
    "                                 u_LightEnv.m_pointLights_diffusecol[i]);\n"
    "    }\n"
    "    accumcol *= vertexcolour;\n"
    "    accumcol += u_LightEnv.ambientcol;\n"
    "    accumcol = min(vec4(1.0), accumcol);\n"
    "    accumcol.a = vertexcolour.a;\n"
    "    return accumcol;\n"
    "}\n";

// The three vertex bodies differ in their attributes and in the colour
// they hand on: textured (position, texture coordinates, colour), untextured
// (position, colour) and lit (position, normal, texture coordinates, colour).
std::string VertexBody(bool texcoord, bool normal) {
    // The attribute and varying declarations depend on the flags so that each body links with its
    // fragment body: the plain one has no v_vTexcoord.
    std::string body = "attribute vec3 in_Position;\n";
    if (normal) body += "attribute vec3 in_Normal;\n";
    if (texcoord) body += "attribute vec2 in_TextureCoord;\n";
    body += "attribute LOWPREC vec4 in_Colour;\n";
    if (texcoord) body += "varying vec2 v_vTexcoord;\n";
    // gl_PointSize is written because GL ES leaves the size of points undefined when the shader
    // does not set it.
    body +=
        "varying LOWPREC vec4 v_vColour;\n"
        "varying float v_fFog;\n"
        "void main() {\n"
        "    vec4 pos = vec4(in_Position, 1.0);\n"
        "    gl_Position = wf_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;\n"
        "    gl_PointSize = 1.0;\n";
    body += normal ? "    v_vColour = DoLighting(in_Colour, pos, in_Normal);\n" : "    v_vColour = in_Colour;\n";
    if (texcoord) body += "    v_vTexcoord = in_TextureCoord;\n";
    body +=
        "    v_fFog = CalcFogFactor(pos);\n"
        "}\n";
    return body;
}

// A fragment whose alpha equals the reference is discarded too, since the test is "less than or
// equal". Fog mixes rgb alone and leaves alpha for blending.
constexpr const char* kFragmentHeader =
    "uniform sampler2D wf_BaseTexture;\n"
    "uniform bool wf_PS_FogEnabled;\n"
    "uniform LOWPREC vec4 wf_FogColour;\n"
    "uniform bool wf_AlphaTestEnabled;\n"
    "uniform LOWPREC float wf_AlphaRefValue;\n"
    "void DoAlphaTest(vec4 SrcColour) {\n"
    "#ifdef USE_ALPHATEST\n"
    "    if (SrcColour.a <= wf_AlphaRefValue) discard;\n"
    "#endif\n"
    "}\n"
    "void DoFog(inout vec4 SrcColour, float fogval) {\n"
    "#ifdef USE_FOG\n"
    "    SrcColour.rgb = mix(SrcColour.rgb, wf_FogColour.rgb, clamp(fogval, 0.0, 1.0));\n"
    "#endif\n"
    "}\n";

constexpr const char* kTexturedFragmentBody =
    "varying vec2 v_vTexcoord;\n"
    "varying LOWPREC vec4 v_vColour;\n"
    "varying float v_fFog;\n"
    "void main() {\n"
    "    vec4 combined = v_vColour * texture2D(wf_BaseTexture, v_vTexcoord);\n"
    "    DoAlphaTest(combined);\n"
    "    DoFog(combined, v_fFog);\n"
    "    gl_FragColor = combined;\n"
    "}\n";

constexpr const char* kPlainFragmentBody =
    "varying LOWPREC vec4 v_vColour;\n"
    "varying float v_fFog;\n"
    "void main() {\n"
    "    vec4 combined = v_vColour;\n"
    "    DoAlphaTest(combined);\n"
    "    DoFog(combined, v_fFog);\n"
    "    gl_FragColor = combined;\n"
    "}\n";

// ---- program preparation ----

struct Prepared {
    // Null means that no program fits, and the draw is then skipped.
    ShaderProgram* program = nullptr;
    // True for a game shader, whose own attribute lists then decide how PointFormat maps the
    // elements.
    bool game = false;
};

// Built-in layouts other than 16 and 24 count as the full 36-byte layout, in line with the stride
// GR_Batch_Draw uses for them.
int32_t LayoutUsages(int32_t layout, const VertexFormat* format) {
    if (format) return format->usageMask;
    if (layout == 16) return kUsagePlain;
    if (layout == 24) return kUsageTextured;
    return kUsageAll;
}

// GL gives location -1 for a uniform the linked program does not have; such values are skipped.
void UploadFloat(GLint location, float value) {
    if (location >= 0) g_GL.Uniform1f(location, value);
}
void UploadInt(GLint location, int32_t value) {
    if (location >= 0) g_GL.Uniform1i(location, value);
}

// A usable game shader wins and returns at once, without the uploads below, which serve the
// default programs. Otherwise a slot is worked out from the vertex usages, fog, alpha test and
// lighting: 0-3 textured, 4-7 all usages unlit, 8-11 plain, 12-27 lit. Other sets of usages, such
// as position without colour, leave the slot at -1 and give a null program.
Prepared PrepareProgram(int32_t layout, const VertexFormat* format) {
    Prepared out;
    ShaderRecord* shader = ShaderManager_CurrentShader();
    if (shader && shader->program >= 0) {
        ShaderProgram* p = ShaderManager_GetProgram(ShaderManager_CurrentProgramIndex());
        if (p && p->program != -1) {
            Shader_UseProgram(static_cast<uint32_t>(p->program));
            out.program = p;
            out.game = true;
            return out;
        }
    }
    // The states the batch was built with: those last applied (a submission
    // draws first and applies the new states after).
    const RenderStateManager& rs = g_RenderStates;
    const int32_t v =
        (rs.GetAppliedRenderState(kRS_FogEnable) ? 1 : 0) + (rs.GetAppliedRenderState(kRS_AlphaTestEnable) ? 2 : 0);
    const int32_t usages = LayoutUsages(layout, format);
    int32_t slot = -1, lightEntries = 0;
    if ((usages & kUsageAll) == kUsageAll) {
        if (rs.GetAppliedRenderState(kRS_Lighting)) {
            // Maps the light count to a power of two at least as large, as log2: 3 lights give 2,
            // so 4 array entries. With fog on and alpha test off, v is 1 and the slot is 12 + (1 |
            // 2 << 2) = 21. DefaultShaders_Sources decodes the same bits, so the two must change
            // together.
            static const int32_t kL[9] = {0, 0, 1, 2, 2, 3, 3, 3, 3};
            const int32_t m = std::clamp(g_Lights.lightCount, 0, 8);
            slot = 12 + (v | (kL[m] << 2));
            lightEntries = 1 << kL[m];
        } else {
            slot = 4 + v;
        }
    } else if ((usages & kUsageAll) == kUsageTextured) {
        slot = v;
    } else if ((usages & kUsageAll) == kUsagePlain) {
        slot = 8 + v;
    }
    if (slot < 0) return out;
    ShaderProgram* p = ShaderManager_LinkedProgram(s_defaultPrograms[slot]);
    if (!p || p->program == -1) return out;
    const uint32_t program = static_cast<uint32_t>(p->program);
    Shader_UseProgram(program);
    // Uniform values belong to a GL program, so each program remembers the matrix version it last
    // received and the upload is skipped while that is still current.
    if (p->matricesVersion != g_MatrixSet.version && p->builtin[kSU_Matrices] >= 0) {
        g_GL.UniformMatrix4fv(p->builtin[kSU_Matrices], 5, GL_FALSE, g_MatrixSet.matrices[0].m);
        p->matricesVersion = g_MatrixSet.version;
    }
    const bool fog = rs.GetAppliedRenderState(kRS_FogEnable) != 0;
    UploadInt(p->builtin[kSU_VSFogEnabled], fog ? 1 : 0);
    UploadInt(p->builtin[kSU_PSFogEnabled], fog ? 1 : 0);
    if (fog) {
        // These states hold the bit pattern of a float in an integer, so they are reinterpreted,
        // not converted.
        const float start = RenderState_BitsFloat(rs.GetAppliedRenderState(kRS_FogStart));
        const float end = RenderState_BitsFloat(rs.GetAppliedRenderState(kRS_FogEnd));
        UploadFloat(p->builtin[kSU_FogStart], start);
        // A zero or negative range would divide by zero or turn the fog round, so it takes a
        // factor of 1. With start 100 and end 300 the factor is 0.005, and a depth of 200 gives
        // fog 0.5.
        UploadFloat(p->builtin[kSU_RcpFogRange], end - start > 0 ? 1.0f / (end - start) : 1.0f);
        const uint32_t c = static_cast<uint32_t>(rs.GetAppliedRenderState(kRS_FogColour));
        // Red is in the low byte: 0xFF0080FF gives red 1, green 0.502, blue 0 and alpha 1.
        const float colour[4] = {(c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f,
                                 ((c >> 24) & 0xFF) / 255.0f};
        if (p->builtin[kSU_FogColour] >= 0) g_GL.Uniform4fv(p->builtin[kSU_FogColour], 1, colour);
    }
    const bool alphaTest = rs.GetAppliedRenderState(kRS_AlphaTestEnable) != 0;
    UploadInt(p->builtin[kSU_AlphaTestEnabled], alphaTest ? 1 : 0);
    // The reference is kept on a 0-255 scale while the shader compares alpha on 0-1, so 128
    // becomes about 0.502.
    if (alphaTest) UploadFloat(p->builtin[kSU_AlphaRefValue], rs.GetAppliedRenderState(kRS_AlphaRef) / 255.0f);
    if (lightEntries > 0) {
        UploadInt(p->builtin[kSU_LightingEnabled], 1);
        // The count passed is the array size the slot was compiled with, not the number of lights
        // in use.
        GR_Batch_UploadLightUniforms(program, lightEntries);
    }
    out.program = p;
    return out;
}

// Remembers which attribute arrays a draw switched on, so that GR_Batch_Draw can switch off
// exactly those afterwards. Attributes the program lacks (negative location) and any beyond the 16
// list entries are ignored.
struct Enabled {
    GLuint list[16];
    int count = 0;
    void Pointer(GLint location, GLint size, GLenum type, bool normalised, GLsizei stride, const uint8_t* at) {
        if (location < 0 || count >= 16) return;
        g_GL.EnableVertexAttribArray(static_cast<GLuint>(location));
        g_GL.VertexAttribPointer(static_cast<GLuint>(location), size, type, normalised ? GL_TRUE : GL_FALSE, stride,
                                 at);
        list[count++] = static_cast<GLuint>(location);
    }
};

// Maps format elements to attributes in one of three ways. A game shader with usage data gets the
// first element with the same usage and usage index. One with locations alone is matched by
// position in the lists. Anything else uses the program's four standard locations, with the first
// element of each usage taken and repeats skipped. Attributes without a matching element stay
// disabled.
void PointFormat(const ShaderProgram* p, bool game, const VertexFormat* f, const uint8_t* base, Enabled* on) {
    const size_t n = f->elements.size();
    if (game && !p->attribUsage.empty()) {
        for (size_t a = 0; a < p->attribLocation.size(); ++a) {
            for (size_t e = 0; e < n; ++e) {
                const int32_t usage = f->elements[e].usage;
                if (usage != p->attribUsage[a] || f->gl[e].usageIndex != p->attribUsageIndex[a]) continue;
                on->Pointer(p->attribLocation[a], f->gl[e].components, f->gl[e].glType, f->gl[e].normalised,
                            f->stride, base + f->elements[e].offset);
                break;
            }
        }
        return;
    }
    if (game && !p->attribLocation.empty()) {
        for (size_t i = 0; i < std::min(n, p->attribLocation.size()); ++i)
            on->Pointer(p->attribLocation[i], f->gl[i].components, f->gl[i].glType, f->gl[i].normalised, f->stride,
                        base + f->elements[i].offset);
        return;
    }
    bool used[5] = {};
    for (size_t e = 0; e < n; ++e) {
        const int32_t usage = f->elements[e].usage;
        // The bound keeps the index inside used[5] and skips usages that have no standard
        // location.
        if (usage < 1 || usage > 4 || used[usage]) continue;
        used[usage] = true;
        const GLint location = usage == kUsePosition ? p->posLocation
                               : usage == kUseColour ? p->colourLocation
                               : usage == kUseNormal ? p->normalLocation
                                                     : p->texcoordLocation;
        on->Pointer(location, f->gl[e].components, f->gl[e].glType, f->gl[e].normalised, f->stride,
                    base + f->elements[e].offset);
    }
}

// A stage with a changed binding gets its texture from the render states; for the others a refresh
// of the sampler states is enough. Samplers without a stage are passed over.
void BindPendingSamplers(const ShaderProgram* p) {
    for (const ShaderSampler& s : p->samplers) {
        if (s.stage < 0) continue;
        if (Graphics::StageBindingDirty(s.stage)) Graphics::SetTexture(s.stage, g_RenderStates.GetTexture(s.stage));
        else Graphics::RefreshSamplerStates(s.stage);
    }
}
}  // namespace

// ---- batching ----

int32_t GR_Batch_LayoutStride(int32_t layout) {
    if (layout & kVertexFormatBit) {
        const VertexFormat* f = VertexFormat_Get(layout);
        return f ? f->stride : 0;
    }
    // A built-in layout word is its own stride in bytes.
    return layout;
}

// Returns room for n vertices that the caller must write before the next batch call, because a
// later reservation may move the array and a flush reads it. Line strips and triangle fans have no
// joining vertices here, so each reservation of them starts a new batch.
void* GR_Batch_AllocVertices(int32_t kind, TextureObject* texture, int32_t layout, int32_t n) {
    const int32_t stride = GR_Batch_LayoutStride(layout);
    if (stride <= 0 || n < 0) {
        // Callers write whole vertices of their stride: reserve nothing.
        g_DebugConsole->Output("Invalid vertex format: 0x%x\n", static_cast<uint32_t>(layout));
        return nullptr;
    }
    const int32_t c = g_Batch.count;
    // Full: the batch and the new vertices would leave fewer than 3 spare
    // (the join vertices of a strip).
    const bool full = static_cast<int64_t>(c) + n > g_Batch.capacityVertices - 3;
    const bool submit = kind != g_Batch.kind || texture != g_Batch.texture || layout != g_Batch.layout ||
                        kind == kPrimLineStrip || kind == kPrimTriangleFan || full || g_RenderStates.AnyDirty() ||
                        ShaderManager_ShaderChangePending();
    // A size only: the old vertices are drawn by the flush and not moved. With 16384 bytes at
    // stride 24 there is room for 682; 676 pending plus 4 new is above 679, so the batch is full.
    // 676 + 4 + 3 = 683 vertices then need 16392 bytes, and the array doubles to 32768.
    int32_t carry = 0;
    if (submit) {
        GR_Batch_Flush();
        g_Batch.kind = kind;
        g_Batch.texture = texture;
        g_Batch.layout = layout;
        g_Batch.stride = stride;
        g_Batch.capacityVertices = g_Batch.capacity / stride;
        // A batch cut by the capacity makes the array big enough for it and
        // the new vertices together, so that the next frame's batch joins.
        // (Measured against the same limit as "full", and keeping the 3
        // spare vertices: otherwise a batch that ends within 3 vertices of
        // the capacity never grows it, and quads stay in small batches.)
        if (full && c + n <= kMaxVertices) carry = c;
    }
    // Must run before stripJoin is overwritten below; by now the caller has written the previous
    // strip. After a flush there is nothing left to fill.
    FillStripJoin();
    int32_t join = 0;
    if (kind == kPrimTriangleStrip && g_Batch.count >= 1) {
        g_Batch.stripJoin = g_Batch.count;
        join = (g_Batch.count % 2 == 0) ? 2 : 3;
    }
    // A carried size keeps the 3 spare vertices too, or it would be full again at once.
    const int64_t vertices = (submit ? carry : c) + static_cast<int64_t>(join) + n + (carry ? 3 : 0);
    // Growth comes before the address is taken, since the array may move.
    Grow(vertices * stride);
    g_Batch.count += join;
    void* at = g_Batch.vertices + static_cast<size_t>(g_Batch.count) * static_cast<size_t>(stride);
    g_Batch.count += n;
    return at;
}

// Takes vertices off the end, so a caller can give back just the tail of its latest reservation.
// Join vertices reserved before it stay counted.
void GR_Batch_ReturnVertices(int32_t n) { g_Batch.count = std::max(0, g_Batch.count - n); }
int32_t GR_Batch_GetMaxVertices() { return kMaxVertices; }
int32_t GR_Batch_GetMaxBytes() { return kMaxBytes; }
bool GR_Batch_SupportsVertexBuffers() { return true; }

// Draws the pending batch while the states and program it was built with are still in force, then
// applies the new ones. Reversing this would draw old vertices with new settings. With nothing
// pending it still applies the states and program, which GR_Batch_DrawVertexBuffer and the first
// reservation depend on.
void GR_Batch_Flush() {
    if (g_Batch.kind >= 0) {
        g_Batch.largestBatch = std::max(g_Batch.largestBatch, g_Batch.count);
        // The last strip of the batch may still have unfilled join slots, which would otherwise be
        // drawn with stale contents.
        FillStripJoin();
        const int32_t stage = ShaderManager_BaseTextureStage();
        if (stage >= 0) Graphics::SetTexture(stage, g_Batch.texture);
        if (g_Batch.count > 0)
            GR_Batch_Draw(g_Batch.kind, g_Batch.count, 0, g_Batch.vertices, g_Batch.layout);
        g_Batch.kind = -1;
        g_Batch.count = 0;
        g_Batch.stripJoin = 0;
        ++g_Batch.batchCounter;
    }
    g_RenderStates.Flush();
    ShaderManager_ApplyPendingProgram();
}

// Drops the pending vertices without drawing them. The array and its capacity stay for reuse.
void GR_Batch_Reset() {
    g_Batch.kind = -1;
    g_Batch.count = 0;
    g_Batch.stripJoin = 0;
    g_Batch.primitiveCounter = 0;
}

// Draws the pending batch that uses this texture, so it has to be called while the texture can
// still be bound; the pointer is then cleared so that the batcher holds no reference to it.
void GR_Batch_ForgetTexture(TextureObject* texture) {
    if (texture && g_Batch.texture == texture) {
        GR_Batch_Flush();
        g_Batch.texture = nullptr;
    }
}

// Pending vertices are lost, not drawn. Capacity goes back to 0, so the next reservation of
// vertices allocates a new array.
void GR_Batch_FreeArray() {
    MemoryManager::Free(g_Batch.vertices);
    g_Batch = BatchState{};
}

// Serves both sources of vertices: base points into client memory for a batch, and is null for a
// bound GL buffer, where the attribute addresses become byte offsets into that buffer. An unknown
// format or an unsuitable program ends the call with nothing drawn.
void GR_Batch_Draw(int32_t kind, int32_t n, int32_t first, const uint8_t* base, int32_t layout) {
    // Adds vertices, not primitives, and does so before the readiness check, so the counter moves
    // even when nothing can be drawn.
    if (kind != kPrimLines && kind != kPrimLineStrip) g_Batch.primitiveCounter += n;
    if (!GR_GraphicsReady()) return;
    const VertexFormat* format = nullptr;
    if (layout & kVertexFormatBit) {
        format = VertexFormat_Get(layout);
        if (!format) return;
    }
    const Prepared prepared = PrepareProgram(layout, format);
    ShaderProgram* p = prepared.program;
    if (!p) return;
    Enabled on;
    if (format) {
        PointFormat(p, prepared.game, format, base, &on);
    } else {
        const int32_t usages = LayoutUsages(layout, nullptr);
        // Colour lies at byte 12 in the layouts of 16 and 24 bytes, but at 24 in the 36-byte one,
        // where the normal takes bytes 12 to 23. Its four bytes are normalised to 0-1.
        const GLsizei stride = layout == 16 || layout == 24 ? layout : 36;
        on.Pointer(p->posLocation, 3, GL_FLOAT, false, stride, base);
        if (stride == 36) {
            if (usages & (1 << kUseNormal)) on.Pointer(p->normalLocation, 3, GL_FLOAT, false, stride, base + 12);
            on.Pointer(p->colourLocation, 4, GL_UNSIGNED_BYTE, true, stride, base + 24);
            on.Pointer(p->texcoordLocation, 2, GL_FLOAT, false, stride, base + 28);
        } else {
            on.Pointer(p->colourLocation, 4, GL_UNSIGNED_BYTE, true, stride, base + 12);
            if (stride == 24) on.Pointer(p->texcoordLocation, 2, GL_FLOAT, false, stride, base + 16);
        }
    }
    // Comes after the program is chosen, since the samplers to bind belong to that program.
    BindPendingSamplers(p);
    GR_D3D_ResolveClearForDraw();  // as late as can be: the depth and stencil tests are set by now
    g_GL.DrawArrays(GLMode(kind), first, n);
    // An array left enabled would keep its old pointer, and a later draw with another layout could
    // read through it.
    for (int i = 0; i < on.count; ++i) g_GL.DisableVertexAttribArray(on.list[i]);
}

// ---- vertex buffer GL objects ----

bool VertexBuffer_CreateGL(VertexBufferGL* record, int32_t layout, int32_t size, int32_t usage) {
    int32_t stride = GR_Batch_LayoutStride(layout);
    if (stride <= 0) {
        g_DebugConsole->Output("Invalid vertex format: 0x%x\n", static_cast<uint32_t>(layout));
        // A stride of 1 keeps the record usable for later divisions, although the layout itself is
        // not valid.
        stride = 1;
    }
    record->layout = layout;
    record->stride = stride;
    record->size = size;
    record->usage = usage;
    // Without a graphics device the record is still filled in and counts as created, but it has no
    // GL name.
    if (!GR_GraphicsReady()) return true;
    // Releases the GL buffer of an earlier creation, whose name would otherwise be overwritten and
    // lost.
    VertexBuffer_FreeGL(record);
    record->name = new uint32_t(0);
    g_GL.GenBuffers(1, record->name);
    return true;
}

// Replaces the whole contents of the buffer. The binding goes back to 0 because GL would otherwise
// treat the client pointers of ordinary batches as offsets into this buffer.
void VertexBuffer_Upload(VertexBufferGL* record, const void* data, int32_t bytes) {
    if (!VertexBuffer_HasGL(record) || !GR_GraphicsReady()) return;
    g_GL.BindBuffer(GL_ARRAY_BUFFER, *record->name);
    g_GL.BufferData(GL_ARRAY_BUFFER, bytes, data, (record->usage & 2) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    g_GL.BindBuffer(GL_ARRAY_BUFFER, 0);
}

bool VertexBuffer_HasGL(const VertexBufferGL* record) { return record && record->name != nullptr; }

// May be called repeatedly, as the name becomes null after the first time. If graphics is not
// ready, just the host memory holding the name is released.
void VertexBuffer_FreeGL(VertexBufferGL* record) {
    if (!record || !record->name) return;
    if (GR_GraphicsReady()) g_GL.DeleteBuffers(1, record->name);
    delete record->name;
    record->name = nullptr;
}

// Flushes first, so that earlier batched draws keep their place and the new states apply to this
// one. The texture is set after the flush, which may bind the batch's own texture to the same
// stage.
void GR_Batch_DrawVertexBuffer(int32_t kind, int32_t count, int32_t byteOffset, int32_t layout,
                               TextureObject* texture, VertexBufferGL* record) {
    if (count < 1 || !VertexBuffer_HasGL(record) || !GR_GraphicsReady()) return;
    GR_Batch_Flush();
    const int32_t stage = ShaderManager_BaseTextureStage();
    if (stage >= 0) Graphics::SetTexture(stage, texture);
    const int32_t stride = std::max(1, record->stride);
    g_GL.BindBuffer(GL_ARRAY_BUFFER, *record->name);
    // DrawArrays counts in vertices, so the byte offset is divided by the stride: 240 bytes at
    // stride 24 start at vertex 10.
    GR_Batch_Draw(kind, count, byteOffset / stride, nullptr, layout);
    g_GL.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// ---- vertex formats ----

int32_t VertexFormat_TypeSize(int32_t type) {
    // Types 1 to 4 are that many floats; 5 and 6 are both four bytes. Other types have size 0.
    static const int32_t kSizes[] = {0, 4, 8, 12, 16, 4, 4};
    return type >= 1 && type <= 6 ? kSizes[type] : 0;
}
int32_t VertexFormat_TypeWords(int32_t type) {
    static const int32_t kWords[] = {0, 1, 2, 3, 4, 1, 1};
    return type >= 1 && type <= 6 ? kWords[type] : 0;
}
int32_t VertexFormat_TypeUnit(int32_t type) { return type >= 1 && type <= 6 ? 4 : 0; }

// Keeps the last hit, as consecutive draws tend to ask for the same id. Deleting a format must
// clear this cache, or it would return a dead pointer.
VertexFormat* VertexFormat_Get(int32_t id) {
    if (s_formatCache && s_formatCache->id == id) return s_formatCache;
    auto it = s_formats.find(id);
    if (it == s_formats.end()) return nullptr;
    s_formatCache = it->second;
    return s_formatCache;
}

// The stride so far becomes the new element's offset, so elements are packed without gaps. Types
// 3, 5 and 2 used as position, colour and texcoord get offsets 0, 12 and 16, a stride of 24 and a
// usageMask of 2 | 4 | 16 = 22, which is kUsageTextured.
void VertexFormat_AddElement(VertexFormat* format, int32_t type, int32_t usage, int32_t bit) {
    format->elements.push_back({format->stride, type, usage, bit});
    format->stride += VertexFormat_TypeSize(type);
    format->elementMask |= bit;
    format->usageMask |= 1 << usage;
}

// Builds gl with one entry per element in the same order, because PointFormat reads both lists
// with one index. Type 5 is normalised to 0-1, while type 6 reaches the shader as 0-255. Two
// texcoord elements get usage indices 0 and 1, which lets a game shader tell them apart.
void VertexFormat_BuildGL(VertexFormat* format) {
    format->gl.clear();
    int32_t perUsage[16] = {};
    for (const VertexElement& e : format->elements) {
        VertexElementGL g{};
        g.glType = e.type >= 5 ? GL_UNSIGNED_BYTE : GL_FLOAT;
        g.components = e.type >= 5 ? 4 : e.type;
        g.normalised = e.type == 5;
        g.usageIndex = perUsage[e.usage & 15]++;
        format->gl.push_back(g);
    }
}

// Compares the elements in order and ignores the id. Null equals nothing, not even another null.
bool VertexFormat_Equals(const VertexFormat* a, const VertexFormat* b) {
    if (!a || !b || a->elements.size() != b->elements.size()) return false;
    for (size_t i = 0; i < a->elements.size(); ++i) {
        const VertexElement &x = a->elements[i], &y = b->elements[i];
        if (x.offset != y.offset || x.type != y.type || x.usage != y.usage || x.bit != y.bit) return false;
    }
    return true;
}

void VertexFormat_SwapEndian(const VertexFormat* format, uint8_t* data, int32_t count, int32_t start, int32_t size,
                             bool wrap) {
    if (!format || !data || format->stride <= 0 || count <= 0) return;
    if (wrap && size <= 0) return;
    const int64_t stride = format->stride;
    int64_t vertices = count;
    if (!wrap) {
        if (start < 0) return;
        // With stride 24, start 10, size 100 and a count of 5, the end would be byte 130, so 90 /
        // 24 = 3 vertices remain. A start beyond the size leaves none.
        if (size >= 0 && start + vertices * stride > size) vertices = std::max<int64_t>(0, (size - start) / stride);
    } else if (vertices * stride > size) {
        vertices = size / stride;
    }
    // With wrap every byte position goes round the end of the block (which
    // changes nothing while the vertices lie inside it).
    auto at = [&](int64_t position) -> uint8_t& {
        // The size is added before the second modulo because C++ gives a negative remainder for a
        // negative position: with size 100, position -4 becomes 96.
        return data[wrap ? ((position % size) + size) % size : position];
    };
    for (int64_t i = 0; i < vertices; ++i) {
        const int64_t base = start + i * stride;
        for (const VertexElement& e : format->elements) {
            for (int32_t w = 0; w < VertexFormat_TypeWords(e.type); ++w) {
                const int64_t word = base + e.offset + 4 * w;
                // Each byte is looked up separately because a word may straddle the end of the
                // block when wrapping.
                std::swap(at(word), at(word + 3));
                std::swap(at(word + 1), at(word + 2));
            }
        }
    }
}

// Takes ownership of the format. Ids run from 0x1000000 upwards, and the bit tells them apart from
// built-in layouts. The counter is not reset by VertexFormat_DeleteAll, so an old id does not come
// to mean a new format.
int32_t VertexFormat_Register(VertexFormat* format) {
    format->id = s_formatCounter++ | kVertexFormatBit;
    VertexFormat_BuildGL(format);
    s_formats[format->id] = format;
    return format->id;
}

bool VertexFormat_Delete(int32_t id) {
    // The pending batch may use this format and looks it up by id when drawn, so it has to be
    // drawn before the entry goes.
    GR_Batch_Flush();
    auto it = s_formats.find(id);
    if (it == s_formats.end()) return false;
    delete it->second;
    s_formats.erase(it);
    s_formatCache = nullptr;
    return true;
}

void VertexFormat_DeleteAll() {
    GR_Batch_Flush();
    VertexFormat_AbandonConstruction();
    for (auto& entry : s_formats) delete entry.second;
    s_formats.clear();
    s_formatCache = nullptr;
}

// ---- default programs ----

void DefaultShaders_Sources(int slot, std::string* vertex, std::string* fragment) {
    // The defines go before the headers, which test them with #ifdef and fall back to 8 lights.
    // Slots 4 to 7 give the same text as 0 to 3: they serve vertices that have normals while
    // lighting is off. Slot 27 has offset 15, so fog, alpha test and 1 << 3 = 8 lights.
    std::string defines;
    const int offset = slot < 12 ? slot % 4 : (slot - 12);
    if (offset & 1) defines += "#define USE_FOG\n";
    if (offset & 2) defines += "#define USE_ALPHATEST\n";
    if (slot >= 12) defines += "#define MAX_VS_LIGHTS " + std::to_string(1 << ((offset >> 2) & 3)) + "\n";
    const std::string vertexBody = VertexBody(slot < 8 || slot >= 12, slot >= 12);
    const char* fragmentBody = slot >= 8 && slot < 12 ? kPlainFragmentBody : kTexturedFragmentBody;
    *vertex = std::string("#define LOWPREC lowp\n") + defines + kVertexHeader + vertexBody;
    *fragment = std::string(kFragmentPrefix) + defines + kFragmentHeader + fragmentBody;
}

// Slots that already have a program index are passed over, so a second call adds nothing for them.
void DefaultShaders_Build() {
    for (int slot = 0; slot < kDefaultProgramCount; ++slot) {
        if (s_defaultPrograms[slot] >= 0) continue;
        std::string vertex, fragment;
        DefaultShaders_Sources(slot, &vertex, &fragment);
        s_defaultPrograms[slot] = ShaderManager_AddLazyProgram(vertex.c_str(), fragment.c_str());
    }
}

// Clears the indices without freeing any program; a later DefaultShaders_Build then registers all
// slots again.
void DefaultShaders_Forget() { std::fill(std::begin(s_defaultPrograms), std::end(s_defaultPrograms), -1); }
int32_t DefaultShaders_Program(int slot) {
    return slot >= 0 && slot < kDefaultProgramCount ? s_defaultPrograms[slot] : -1;
}

namespace {
// Receives the name of a registration point and acts on the four names below; any other name does
// nothing.
void RegisterGraphicsBuiltins(const char* point) {
    if (strcmp(point, "graphics.shaders") == 0) Shader_RegisterBuiltins();
    if (strcmp(point, "graphics.vertex_formats") == 0) VertexFormat_RegisterBuiltins();
    if (strcmp(point, "graphics.vertex_buffers") == 0) VertexBuffer_RegisterBuiltins();
    if (strcmp(point, "graphics.corner_id") == 0) Shader_RegisterCornerIdBuiltin();
}
}  // namespace

RunnerPlugin Graphics_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "graphics";
    plugin.registerBuiltins = RegisterGraphicsBuiltins;
    return plugin;
}
