#include "graphics/graphics_backend.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/profiler.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "data/ds_map.h"
#include "graphics/batch_hooks.h"
#include "graphics/gl_functions.h"
#include "graphics/graphics_device.h"
#include "graphics/image_codecs.h"
#include "graphics/matrix_set.h"
#include "graphics/render_states.h"
#include "graphics/render_targets.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_buffers.h"
#include "value/rvalue.h"

GraphicsBackendState g_Graphics;

namespace {
// -1 until the first target copy shows whether the device blits; then 0 or 1.
int s_blitWorks = -1;

// ---- the clear-by-quad program ----
// A position and a packed colour per vertex, 16 bytes, drawn with identity
// matrices: what the default programs do for a coloured strip, kept here
// until the batcher owns drawing.
constexpr const char* kQuadVertexShader =
    "attribute vec3 in_Position;\n"
    "attribute vec4 in_Colour;\n"
    "varying vec4 v_Colour;\n"
    "void main() { gl_Position = vec4(in_Position, 1.0); v_Colour = in_Colour; }\n";
constexpr const char* kQuadFragmentShader =
    "precision mediump float;\n"
    "varying vec4 v_Colour;\n"
    "void main() { gl_FragColor = v_Colour; }\n";
GLuint s_quadProgram = 0;
PixelToValueFn s_pixelToValue = nullptr;

GLuint CompileShader(GLenum kind, const char* source) {
    GLuint shader = g_GL.CreateShader(kind);
    g_GL.ShaderSource(shader, 1, &source, nullptr);
    g_GL.CompileShader(shader);
    GLint ok = 0;
    g_GL.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        g_GL.DeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint QuadProgram() {
    if (s_quadProgram) return s_quadProgram;
    GLuint vs = CompileShader(GL_VERTEX_SHADER, kQuadVertexShader);
    GLuint fs = CompileShader(GL_FRAGMENT_SHADER, kQuadFragmentShader);
    if (vs && fs) {
        GLuint program = g_GL.CreateProgram();
        g_GL.AttachShader(program, vs);
        g_GL.AttachShader(program, fs);
        g_GL.BindAttribLocation(program, 0, "in_Position");
        g_GL.BindAttribLocation(program, 1, "in_Colour");
        g_GL.LinkProgram(program);
        GLint ok = 0;
        g_GL.GetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok) s_quadProgram = program;
        else g_GL.DeleteProgram(program);
    }
    if (vs) g_GL.DeleteShader(vs);
    if (fs) g_GL.DeleteShader(fs);
    if (!s_quadProgram) g_DebugConsole->Output("Unable to make the clear program\n");
    return s_quadProgram;
}

void ClearByQuad(uint32_t colour, uint32_t flags, float depth) {
    RenderStateManager& rs = g_RenderStates;
    rs.SaveStates();
    Matrix44 saved[3];
    GR_D3D_GetMatrix(kMatrixWorld, &saved[0]);
    GR_D3D_GetMatrix(kMatrixView, &saved[1]);
    GR_D3D_GetMatrix(kMatrixProjection, &saved[2]);
    // GL writes depth only while the depth test is on: a quad that clears
    // depth passes the test always rather than switching it off.
    const bool clearsDepth = (flags & kClearDepthStencil) != 0;
    rs.SetRenderState(kRS_ZTestEnable, clearsDepth ? 1 : 0);
    if (clearsDepth) rs.SetRenderState(kRS_ZFunc, 8);
    rs.SetRenderState(kRS_BlendEnable, 0);
    rs.SetRenderState(kRS_AlphaTestEnable, 0);
    rs.SetRenderState(kRS_Lighting, 0);
    rs.SetRenderState(kRS_CullMode, 0);
    rs.SetRenderState(kRS_ColourWriteEnable, (flags & kClearColour) ? 15 : 0);
    rs.SetRenderState(kRS_ZWriteEnable, clearsDepth ? 1 : 0);
    Matrix44 identity;
    Matrix_Identity(&identity);
    GR_D3D_SetMatrices(&identity, &identity, &identity);
    rs.Flush();
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    static_assert(sizeof(Vertex) == 16);
    const Vertex strip[4] = {{-1, -1, depth, colour}, {-1, 1, depth, colour}, {1, -1, depth, colour},
                             {1, 1, depth, colour}};
    if (GLuint program = QuadProgram()) {
        Shader_UseProgram(program);
        g_GL.BindBuffer(GL_ARRAY_BUFFER, 0);
        g_GL.EnableVertexAttribArray(0);
        g_GL.EnableVertexAttribArray(1);
        g_GL.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), &strip[0].x);
        g_GL.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), &strip[0].colour);
        g_GL.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        g_GL.DisableVertexAttribArray(0);
        g_GL.DisableVertexAttribArray(1);
        Shader_UseProgram(0);
    }
    GR_Batch_Flush();
    rs.RestoreStates(false);
    GR_D3D_SetMatrices(&saved[0], &saved[1], &saved[2]);
}

// The row of GL that the engine's row y (of a run of h rows) starts at on the
// current target.
int32_t FlipY(int32_t y, int32_t h) {
    if (g_Graphics.yFlipSign != 1) return y;
    int32_t width = 0, height = 0;
    Graphics::GetCurrentTargetSize(&width, &height);
    // In 64 bits, held to the 32-bit range: y may be anywhere in it.
    return int32_t(std::clamp<int64_t>(int64_t(height) - y - h, INT32_MIN, INT32_MAX));
}

uint8_t* ReadFramebuffer(uint32_t framebuffer, int32_t format, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return nullptr;
    uint32_t internal = 0, glFormat = GL_RGBA, type = GL_UNSIGNED_BYTE;
    Graphics::GetGLFormat(format, &internal, &glFormat, &type);
    const int32_t bpp = Texture_BytesPerPixel(format);
    auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(w) * h * bpp, __FILE__, __LINE__, true));
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    g_GL.Flush();
    g_GL.ReadPixels(x, y, w, h, glFormat, type, out);
    Graphics::BindFramebuffer(Graphics::CurrentFramebuffer());
    return out;
}

// A clear of the whole target, inside a frame, waits until something draws
// on the target, reads it, copies onto it or changes it: a second whole clear
// before then joins it (the two make one clear), and a copy over every pixel
// takes over its colour part. Its depth and stencil part then waits on (the
// held clears below). Nothing can see the difference: what waits is done
// before anything could look.
struct PendingClear {
    bool pending = false;
    uint32_t framebuffer = 0;
    uint32_t flags = 0;
    uint32_t colour = 0;
    int32_t stencil = 0;
};
PendingClear s_pendingClear;

// The clear itself, at GL level: the render-state manager may hold values
// for the next draw that must not reach GL yet, so only what a clear obeys
// (the write masks and the scissor) is changed here, and put back as GL had it.
void IssueWholeClear(const PendingClear& c) {
    GLint bound = 0;
    g_GL.GetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    if (GLuint(bound) != c.framebuffer) g_GL.BindFramebuffer(GL_FRAMEBUFFER, c.framebuffer);
    GLbitfield mask = 0;
    GLboolean colourMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE}, depthMask = GL_TRUE;
    GLint stencilMask = -1;
    if (c.flags & kClearColour) {
        g_GL.GetBooleanv(GL_COLOR_WRITEMASK, colourMask);
        g_GL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        g_GL.ClearColor((c.colour & 0xFF) / 255.0f, ((c.colour >> 8) & 0xFF) / 255.0f,
                        ((c.colour >> 16) & 0xFF) / 255.0f, ((c.colour >> 24) & 0xFF) / 255.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (c.flags & kClearDepthStencil) {
        g_GL.GetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        g_GL.GetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
        g_GL.DepthMask(GL_TRUE);
        g_GL.StencilMask(~0u);
        g_GL.ClearDepthf(1.0f);
        g_GL.ClearStencil(c.stencil);
        mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    }
    const bool scissor = g_GL.IsEnabled(GL_SCISSOR_TEST);
    if (scissor) g_GL.Disable(GL_SCISSOR_TEST);
    g_GL.Clear(mask);
    if (scissor) g_GL.Enable(GL_SCISSOR_TEST);
    if (c.flags & kClearColour) g_GL.ColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
    if (c.flags & kClearDepthStencil) {
        g_GL.DepthMask(depthMask);
        g_GL.StencilMask(GLuint(stencilMask));
    }
    if (GLuint(bound) != c.framebuffer) g_GL.BindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
}

// Depth and stencil clears held per framebuffer. Only a draw with the depth
// or stencil test on reads or writes those buffers (they are renderbuffers,
// never sampled), so such a clear waits for one, across changes of target and
// frames, and the next whole clear of them replaces it when none came.
struct HeldDepthStencil {
    uint32_t framebuffer = 0;
    int32_t stencil = 0;
};
constexpr int kHeldDepthStencilSlots = 8;
HeldDepthStencil s_held[kHeldDepthStencilSlots];
int s_heldCount = 0;

int FindHeld(uint32_t framebuffer) {
    for (int i = 0; i < s_heldCount; ++i)
        if (s_held[i].framebuffer == framebuffer) return i;
    return -1;
}

void RemoveHeld(int i) {
    for (int j = i + 1; j < s_heldCount; ++j) s_held[j - 1] = s_held[j];
    --s_heldCount;
}

void IssueHeld(int i) {
    PendingClear clear;
    clear.framebuffer = s_held[i].framebuffer;
    clear.flags = kClearDepthStencil;
    clear.stencil = s_held[i].stencil;
    RemoveHeld(i);
    IssueWholeClear(clear);
}

void HoldDepthStencil(uint32_t framebuffer, int32_t stencil) {
    int i = FindHeld(framebuffer);
    if (i < 0) {
        if (s_heldCount == kHeldDepthStencilSlots) IssueHeld(0);  // the oldest goes first
        i = s_heldCount++;
        s_held[i].framebuffer = framebuffer;
    }
    s_held[i].stencil = stencil;
}

// The depth and stencil clear held for the current target, carried out.
void IssueHeldForCurrentTarget() {
    const int i = s_heldCount ? FindHeld(Graphics::CurrentFramebuffer()) : -1;
    if (i >= 0) IssueHeld(i);
}

// Whether a blit to (0, 0, width, height) of the current target reaches
// every pixel of it: only the scissor test limits a blit.
bool BlitCoversTarget(int32_t width, int32_t height) {
    if (Graphics::CurrentTargetHasExtraColour()) return false;
    if (!g_GL.IsEnabled(GL_SCISSOR_TEST)) return true;
    GLint box[4] = {0, 0, 0, 0};
    g_GL.GetIntegerv(GL_SCISSOR_BOX, box);
    return box[0] <= 0 && box[1] <= 0 && box[0] + box[2] >= width && box[1] + box[3] >= height;
}
}  // namespace

void GR_D3D_ResolveClear() {
    if (!s_pendingClear.pending) return;
    PendingClear clear = s_pendingClear;
    s_pendingClear = PendingClear{};
    if (!g_Graphics.ready) return;
    if (clear.flags & kClearDepthStencil) {
        HoldDepthStencil(clear.framebuffer, clear.stencil);
        clear.flags &= ~kClearDepthStencil;
    }
    if (clear.flags != 0) IssueWholeClear(clear);
}

void GR_D3D_ResolveClearForDraw() {
    GR_D3D_ResolveClear();
    if (s_heldCount && (g_GL.IsEnabled(GL_DEPTH_TEST) || g_GL.IsEnabled(GL_STENCIL_TEST)))
        IssueHeldForCurrentTarget();
}

void GR_D3D_ForgetClear(uint32_t framebuffer) {
    if (s_pendingClear.pending && s_pendingClear.framebuffer == framebuffer) s_pendingClear = PendingClear{};
    if (const int i = FindHeld(framebuffer); i >= 0) RemoveHeld(i);
}

namespace {
void ForgetAllClears() {
    s_pendingClear = PendingClear{};
    s_heldCount = 0;
}
}  // namespace

// ---- small state ----

bool GR_GraphicsReady() { return g_Graphics.ready; }
int32_t GR_YFlipSign() { return g_Graphics.yFlipSign; }
void GR_SetSurfaceTarget(bool surface) { g_Graphics.yFlipSign = surface ? -1 : 1; }
bool GR_TextureInterpolationDefault() { return g_Graphics.textureInterpolation; }
const GraphicsCapabilities& GR_Caps() { return g_Graphics.caps; }
void GR_SetDisplaySize(int32_t width, int32_t height) {
    g_Graphics.displayWidth = width;
    g_Graphics.displayHeight = height;
}
void GR_SetRenderSize(int32_t width, int32_t height) {
    g_Graphics.renderWidth = width;
    g_Graphics.renderHeight = height;
}
void GR_SetClearByQuad(bool on) { g_Graphics.clearByQuad = on; }

// ---- start-up ----

namespace {
bool InitGL(uint32_t flags) {
    g_Graphics.ready = true;
    g_GL.DepthRangef(0.0f, 1.0f);
    g_GL.Enable(GL_SCISSOR_TEST);
    g_GL.Disable(GL_BLEND);
    g_GL.Disable(GL_CULL_FACE);
    g_GL.Disable(GL_STENCIL_TEST);
    g_GL.Disable(GL_DITHER);
    g_GL.DepthFunc(GL_LEQUAL);
    GR_D3D_ProbeCapabilities();
    g_GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_Graphics.textureInterpolation = (flags & kInitTextureInterpolation) != 0;
    g_Graphics.keepAspectRatio = (flags & kInitKeepAspectRatio) ? 1 : 0;
    Graphics::CreateDefaultTexture();
    Shader_RelinkAll();
    return true;
}
}  // namespace

bool GR_D3D_InitScreen(void*, int32_t width, int32_t height, uint32_t flags) {
    width = std::min(width, g_Graphics.displayWidth);
    height = std::min(height, g_Graphics.displayHeight);
    GR_SetRenderSize(width, height);
    Graphics::ResetBindings();
    Graphics::InitRenderTargets(GraphicsDevice_Info().screenFramebuffer, g_Graphics.displayWidth,
                                g_Graphics.displayHeight);
    g_Graphics.yFlipSign = 1;
    ForgetAllClears();
    MatrixSet_Reset();
    const bool ok = InitGL(flags);
    Matrix44 identity;
    Matrix_Identity(&identity);
    GR_D3D_SetMatrix(kMatrixWorld, identity);
    g_RenderStates.Reset();
    GR_D3D_InitRenderStates();
    GR_D3D_Clear(0, 0, kClearColour | kClearDepthStencil, 1.0f);
    GR_Batch_Flush();
    GR_D3D_SetViewport(0, 0, g_Graphics.displayWidth, g_Graphics.displayHeight);
    width = g_Graphics.displayWidth;
    height = g_Graphics.displayHeight;
    g_MatrixSet.viewArea = ViewArea{0, 0, float(width), float(height), 0};
    g_MatrixSet.clip = ClipRect{-0.999f, -0.999f, width + 0.999f, height + 0.999f};
    Matrix44 view, projection;
    MatrixSet_Build2D(0, 0, float(width), float(height), 0, &view, &projection);
    GR_D3D_SetMatrices(nullptr, &view, &projection);
    return ok;
}

void GR_D3D_InitHook() {}

// ---- capability probe ----

bool GR_ParseGLVersion(const char* version, int32_t* major, int32_t* minor) {
    const char* p = version ? version : "";
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
    bool found = false;
    if (*p) {
        int32_t first = 0;
        while (*p >= '0' && *p <= '9') first = first * 10 + (*p++ - '0');
        if (*p) ++p;
        while (*p && !(*p >= '0' && *p <= '9')) ++p;
        if (*p) {
            int32_t second = 0;
            while (*p >= '0' && *p <= '9') second = second * 10 + (*p++ - '0');
            *major = first;
            *minor = second;
            found = true;
        }
    }
    if (found) return true;
    const char* text = version ? version : "";
    const struct {
        const char* name;
        int32_t major, minor;
    } table[] = {{"OpenGL ES-CM 1.1", 1, 1}, {"OpenGL ES 2.0", 2, 0}, {"OpenGL ES 3.2", 3, 2}};
    for (const auto& row : table)
        if (strstr(text, row.name)) *major = row.major, *minor = row.minor;
    return false;
}

bool GR_HasExtension(const char* list, const char* name) {
    if (!list || !name || !*name) return false;
    const size_t length = strlen(name);
    for (const char* at = strstr(list, name); at; at = strstr(at + 1, name)) {
        const char after = at[length];
        const bool word = (after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z') ||
                          (after >= '0' && after <= '9') || after == '_';
        if (!word) return true;
    }
    return false;
}

namespace {
int32_t s_textureSizeLimit = 0;
}  // namespace

void GR_SetTextureSizeLimit(int32_t n) { s_textureSizeLimit = n; }

void GR_D3D_ProbeCapabilities() {
    GraphicsCapabilities caps;
    Console* out = g_DebugConsole;
    auto text = [](GLenum name) { return reinterpret_cast<const char*>(g_GL.GetString(name)); };
    const char* version = text(GL_VERSION);
    const char* vendor = text(GL_VENDOR);
    out->Output("OpenGL: version string %s\n", version ? version : "");
    out->Output("OpenGL: vendor string %s\n", vendor ? vendor : "");
    GLint maxSize = 0;
    g_GL.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (maxSize > 0) caps.maxTextureSize = maxSize;
    if (s_textureSizeLimit > 0) caps.maxTextureSize = std::min(caps.maxTextureSize, s_textureSizeLimit);
    GLint maxRenderbuffer = 0;
    g_GL.GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    caps.maxRenderbufferSize = maxRenderbuffer > 0 ? maxRenderbuffer : caps.maxTextureSize;
    const char* glsl = text(GL_SHADING_LANGUAGE_VERSION);
    if (!glsl) {
        out->Output("Error finding GLSL version, using 0\n");
    } else {
        caps.glslVersion = glsl;
        out->Output("OpenGL GLSL: version string %s\n", glsl);
    }
    if (GR_ParseGLVersion(version, &caps.major, &caps.minor))
        out->Output("OpenGL version - detected %d.%d\n", caps.major, caps.minor);
    else
        out->Output("OpenGL version - could not detect\n");
    const int32_t v = caps.major * 100 + caps.minor;
    if (v >= 101) {
        caps.vbos = true;
        out->Output("OpenGL: VBOs supported\n");
    }
    if (v >= 200) {
        caps.nonPowerOfTwo = true;
        out->Output("OpenGL: Non-power-of-two textures supported\n");
    }
    const char* extensions = text(GL_EXTENSIONS);
    if (!extensions) extensions = "";
    out->Output("Extensions:\n%s\n", extensions);
    auto has = [extensions](const char* name) { return GR_HasExtension(extensions, name); };
    if (has("GL_OES_depth24")) {
        caps.depth24 = true;
        out->Output("OpenGL: 24bit depth supported\n");
    }
    if (has("GL_OES_packed_depth_stencil")) {
        caps.packedDepthStencil = true;
        out->Output("OpenGL: packed 24bit depth/8bit stencil supported\n");
    }
    if (has("GL_OES_stencil8") || v >= 200) {
        caps.separateStencil8 = true;
        out->Output("OpenGL: seperate 8bit stencil supported\n");
    }
    if (v >= 101 && v < 200 && has("GL_EXT_texture_lod_bias")) {
        g_GL.GetFloatv(0x84FD /* GL_MAX_TEXTURE_LOD_BIAS */, &caps.maxMipBias);
        out->Output("Max mip bias = %f\n", caps.maxMipBias);
    }
    if (has("GL_EXT_texture_filter_anisotropic")) {
        GLuint scratch = 0;
        g_GL.GenTextures(1, &scratch);
        g_GL.BindTexture(GL_TEXTURE_2D, scratch);
        while (g_GL.GetError() != GL_NO_ERROR) {
        }
        g_GL.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
        if (g_GL.GetError() == GL_NO_ERROR) {
            caps.anisotropic = true;
            GLfloat maxAniso = 1.0f;
            g_GL.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maxAniso);
            caps.maxAnisotropy = static_cast<int32_t>(maxAniso);
            out->Output("Anisotropic filtering supported, max aniso %d\n", caps.maxAnisotropy);
        }
        g_GL.BindTexture(GL_TEXTURE_2D, 0);
        g_GL.DeleteTextures(1, &scratch);
    }
    if (has("GL_OES_texture_npot")) {
        caps.nonPowerOfTwo = true;
        out->Output("OpenGL: Non-power-of-two textures supported (through extension)\n");
    }
    const bool colourFloat = has("GL_EXT_color_buffer_float") || has("GL_WEBGL_color_buffer_float");
    if (v >= 300) {
        caps.rg8 = caps.es3Formats = true;
        out->Output("OpenGL: 1 and 2 channel integer surface formats supported\n");
        if (has("GL_EXT_color_buffer_half_float")) {
            caps.halfFloat4 = caps.halfFloat12 = true;
            out->Output("OpenGL: 4 channel half-float surface formats supported\n");
            out->Output("OpenGL: 1 and 2 channel half-float surface formats supported\n");
        }
        if (colourFloat && has("GL_OES_texture_float_linear") && has("GL_EXT_float_blend")) {
            caps.float4 = caps.float12 = true;
            out->Output("OpenGL: 4 channel float surface formats supported (through extensions)\n");
            out->Output("OpenGL: 1 and 2 channel float surface formats supported (through extensions)\n");
        }
    } else {
        if (has("GL_EXT_texture_rg")) {
            caps.rg8 = true;
            out->Output("OpenGL: 1 and 2 channel integer surface formats supported (through extension)\n");
        }
        if (has("GL_EXT_color_buffer_half_float") && has("GL_OES_texture_half_float") &&
            has("GL_OES_texture_half_float_linear")) {
            caps.halfFloat4 = true;
            out->Output("OpenGL: 4 channel half-float surface formats supported (through extensions)\n");
            if (has("GL_EXT_texture_rg")) {
                caps.halfFloat12 = true;
                out->Output("OpenGL: 1 and 2 channel half-float surface formats supported (through extension)\n");
            }
        }
        if (colourFloat && has("GL_OES_texture_float") && has("GL_OES_texture_float_linear") &&
            has("GL_EXT_float_blend")) {
            caps.float4 = true;
            out->Output("OpenGL: 4 channel float surface formats supported (through extensions)\n");
            if (has("GL_EXT_color_buffer_float")) {
                caps.float12 = true;
                out->Output("OpenGL: 1 and 2 channel float surface formats supported (through extensions)\n");
            }
        }
    }
    caps.standardDerivatives = has("GL_OES_standard_derivatives");
    // Compressed texture pages go up as they are only where the device samples them.
    caps.astcLdr = has("GL_KHR_texture_compression_astc_ldr");
    caps.pvrtc = has("GL_IMG_texture_compression_pvrtc");
    const char* renderer = text(GL_RENDERER);
    caps.softwareRasteriser = renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe"));
    g_Graphics.caps = caps;
}

void GR_D3D_FillDeviceInfo(CDS_Map* map) {
    if (!map || !g_Graphics.ready) return;
    const struct {
        const char* key;
        GLenum name;
    } strings[] = {{"GL_VERSION", GL_VERSION},
                   {"GL_VENDOR", GL_VENDOR},
                   {"GL_RENDERER", GL_RENDERER},
                   {"GL_EXTENSIONS", GL_EXTENSIONS},
                   {"GL_SHADING_LANGUAGE_VERSION", GL_SHADING_LANGUAGE_VERSION}};
    for (const auto& row : strings) {
        const char* value = reinterpret_cast<const char*>(g_GL.GetString(row.name));
        map->AddStringOrReal(row.key, value ? value : "", 0.0);
    }
    GLint maxSize = 1024;
    g_GL.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    map->AddStringOrReal("GL_MAX_TEXTURE_SIZE", nullptr, maxSize);
}

// ---- frames ----

bool GR_D3D_StartFrame() {
    ProfilerScope profiled(kProfilerPhase, kProfStartFrame);
    if (g_Graphics.ready && !g_Graphics.inFrame) {
        ++g_Graphics.frameCounter;
        g_Graphics.inFrame = true;
        g_Graphics.frameReady = false;
        Graphics::BindDefaultTexture();
    }
    return g_Graphics.ready;
}

bool GR_D3D_EndFrame(bool present) {
    ProfilerScope profiled(kProfilerPhase, kProfEndFrame);
    if (g_Graphics.ready) {
        GR_Batch_Flush();
        GR_D3D_ResolveClear();
        GR_Batch_Reset();
        g_GL.ActiveTexture(GL_TEXTURE0);
        Graphics::SetActiveStage(0);
        g_Graphics.inFrame = false;
    }
    if (present) {
        const int64_t start = Timing_Time();
        // The headless screen is a framebuffer: the frame is ready once drawn.
        if (g_Graphics.ready) g_GL.Flush();
        g_Graphics.frameReady = true;
        g_Graphics.presentTime = Timing_Time() - start;
    }
    return g_Graphics.ready;
}

int32_t GR_D3D_PresentHook(int32_t value) { return value; }

void GR_D3D_ResetSurfacesAndState(int32_t) {
    if (!g_Graphics.ready) return;
    GR_Texture_FreeSurfaces();
    GR_D3D_Clear(0, 0, kClearColour | kClearDepthStencil, 1.0f);
    g_RenderStates.FlushAll();
}

void GR_D3D_FreeScreenTexture() {
    // The white texture's slot and the surfaces belong to the texture table
    // and the surface module, which free their own; the vertex buffers keep
    // their records until teardown but give up their GPU objects here.
    g_Graphics.whiteTexture = -1;
    VertexBuffer_FreeGPUBuffers();
}

void GR_D3D_End() {
    ForgetAllClears();
    if (!g_Graphics.ready) return;
    Shader_DeleteAll();
    if (s_quadProgram) g_GL.DeleteProgram(s_quadProgram);
    s_quadProgram = 0;
    Graphics::FreeDefaultTexture();
    Graphics::FlushAllTextures(true);
    g_Graphics.ready = false;
    g_Graphics.inFrame = false;
    s_blitWorks = -1;  // the next device is asked again
}

// ---- clear ----

void GR_D3D_Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth) {
    if (flags == 0 || !g_Graphics.ready) return;
    GR_Batch_Flush();
    if (g_Graphics.clearByQuad) {
        GR_D3D_ResolveClear();
        IssueHeldForCurrentTarget();
        ClearByQuad(colour, flags, depth);
        if (flags & kClearColour) g_Graphics.lastClearColour = colour;
        ++g_Graphics.clearCounter;
        return;
    }
    int32_t targetWidth = 0, targetHeight = 0;
    Graphics::GetCurrentTargetSize(&targetWidth, &targetHeight);
    const int32_t* s = g_Graphics.scissor;
    const bool whole = s[0] == 0 && s[1] == 0 && (s[2] == targetWidth || s[3] == targetWidth) &&
                       (s[3] == targetHeight || s[2] == targetHeight);
    const uint32_t framebuffer = Graphics::CurrentFramebuffer();
    if (s_pendingClear.pending && s_pendingClear.framebuffer != framebuffer) GR_D3D_ResolveClear();
    if (whole && g_Graphics.inFrame) {
        // Joined to a clear still waiting: this one's parts replace its own.
        PendingClear& p = s_pendingClear;
        p.pending = true;
        p.framebuffer = framebuffer;
        p.flags |= flags;
        if (flags & kClearColour) p.colour = colour, g_Graphics.lastClearColour = colour;
        if (flags & kClearDepthStencil) p.stencil = stencil;
        ++g_Graphics.clearCounter;
        return;
    }
    GR_D3D_ResolveClear();
    // A depth and stencil clear held for the target: this one replaces it, or
    // comes after it when it leaves a part of the buffers as they were.
    if (const int held = (flags & kClearDepthStencil) && s_heldCount ? FindHeld(framebuffer) : -1; held >= 0) {
        if (whole) RemoveHeld(held);
        else IssueHeld(held);
    }
    RenderStateManager& rs = g_RenderStates;
    rs.SaveStates();
    rs.SetRenderState(kRS_ColourWriteEnable, 15);
    rs.SetRenderState(kRS_BlendEnable, 0);
    rs.SetRenderState(kRS_StencilWriteMask, -1);
    rs.SetRenderState(kRS_ZWriteEnable, 1);
    rs.SetRenderState(kRS_StencilEnable, 1);
    GLbitfield mask = 0;
    if (flags & kClearColour) {
        g_Graphics.lastClearColour = colour;
        g_GL.ClearColor((colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, ((colour >> 16) & 0xFF) / 255.0f,
                        ((colour >> 24) & 0xFF) / 255.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & kClearDepthStencil) {
        g_GL.ClearDepthf(1.0f);
        g_GL.ClearStencil(stencil);
        mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    }
    rs.Flush();
    if (whole) {
        g_GL.Disable(GL_SCISSOR_TEST);
        g_GL.Clear(mask);
        g_GL.Enable(GL_SCISSOR_TEST);
    } else {
        g_GL.Clear(mask);
    }
    rs.RestoreStates(false);
    ++g_Graphics.clearCounter;
}

// ---- target copy ----

namespace {
bool SameMatrix(const Matrix44& a, const Matrix44& b) { return memcmp(a.m, b.m, sizeof a.m) == 0; }

// The quad and the blit agree only where every fragment stage between the
// texel and the pixel passes it on unchanged and the quad covers the target
// texel for pixel.
bool CopyIsExact(const TextureObject* source, int32_t width, int32_t height) {
    if (source->format != kFormatRGBA8 || Graphics::GetTopTargetFormat() != kFormatRGBA8) return false;
    if (source->width != width || source->height != height || source->framebuffer == kNoGLName ||
        source->framebuffer == Graphics::CurrentFramebuffer())
        return false;
    if (ShaderManager_CurrentShader() || ShaderManager_PendingShader()) return false;
    // Alpha test and fog choose the default program's variant; blending,
    // depth, stencil and the write mask are read from the device, since the
    // window copy sets them there directly.
    const RenderStateManager& rs = g_RenderStates;
    if (rs.GetAppliedRenderState(kRS_AlphaTestEnable) != 0 || rs.GetAppliedRenderState(kRS_FogEnable) != 0)
        return false;
    if (g_GL.IsEnabled(GL_BLEND) || g_GL.IsEnabled(GL_DEPTH_TEST) || g_GL.IsEnabled(GL_STENCIL_TEST)) return false;
    GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    g_GL.GetBooleanv(GL_COLOR_WRITEMASK, mask);
    if (!mask[0] || !mask[1] || !mask[2] || !mask[3]) return false;
    const int32_t* v = g_Graphics.viewport;
    if (v[0] != 0 || v[1] != 0 || v[2] != width || v[3] != height) return false;
    Matrix44 identity, view, projection;
    Matrix_Identity(&identity);
    MatrixSet_Build2D(0, 0, float(width), float(height), 0, &view, &projection);
    return SameMatrix(g_MatrixSet.matrices[kMatrixWorld], identity) &&
           SameMatrix(g_MatrixSet.matrices[kMatrixView], view) &&
           SameMatrix(g_MatrixSet.matrices[kMatrixProjection], projection);
}
}  // namespace

bool GR_D3D_OpaqueFillIsClear(uint32_t colour) {
    if (!g_Graphics.ready || (colour >> 24) != 0xFF) return false;
    if (ShaderManager_CurrentShader() || ShaderManager_ShaderChangePending()) return false;
    if (Graphics::GetTopTargetFormat() != kFormatRGBA8 || Graphics::CurrentTargetHasExtraColour()) return false;
    // The states the fill's draw would apply: nothing between its fragment
    // and the pixel may change the colour, and a blend must give the source
    // alone (an opaque source over anything, through the usual factors).
    const RenderStateManager& rs = g_RenderStates;
    if (rs.GetRenderState(kRS_ZTestEnable) != 0 || rs.GetRenderState(kRS_StencilEnable) != 0 ||
        rs.GetRenderState(kRS_AlphaTestEnable) != 0 || rs.GetRenderState(kRS_Lighting) != 0 ||
        rs.GetRenderState(kRS_ColourWriteEnable) != 15)
        return false;
    if (rs.GetRenderState(kRS_BlendEnable) != 0) {
        auto sourceIsOne = [](int32_t code) { return code == 2 || code == 5; };       // one, source alpha
        auto destinationIsZero = [](int32_t code) { return code == 1 || code == 6; };  // zero, 1 - source alpha
        if (!sourceIsOne(rs.GetRenderState(kRS_SrcBlend)) || !destinationIsZero(rs.GetRenderState(kRS_DestBlend)) ||
            !sourceIsOne(rs.GetRenderState(kRS_SrcBlendAlpha)) ||
            !destinationIsZero(rs.GetRenderState(kRS_DestBlendAlpha)))
            return false;
    }
    // The quad fills the viewport within the scissor; the clear, the target.
    int32_t width = 0, height = 0;
    Graphics::GetCurrentTargetSize(&width, &height);
    const int32_t* s = g_Graphics.scissor;
    if (s[0] != 0 || s[1] != 0 || s[2] != width || s[3] != height) return false;
    GLint viewport[4] = {0, 0, 0, 0};
    g_GL.GetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[0] != 0 || viewport[1] != 0 || viewport[2] != width || viewport[3] != height) return false;
    if (g_GL.IsEnabled(GL_SCISSOR_TEST)) {
        GLint box[4] = {0, 0, 0, 0};
        g_GL.GetIntegerv(GL_SCISSOR_BOX, box);
        if (box[0] > 0 || box[1] > 0 || box[0] + box[2] < width || box[1] + box[3] < height) return false;
    }
    return true;
}

namespace {
// A software rasteriser shades a blit whose rows are reversed pixel by pixel,
// as it would a quad. Read back and written into the target's texture with
// the rows turned over in memory, the same copy there is memory copying
// (about half the processor time of a frame at rest). Only where the blit
// would reach every pixel of a target whose colour is level 0 of a texture.
bool CopyRowsTurnedOver(const TextureObject* source, int32_t width, int32_t height) {
    if (!BlitCoversTarget(width, height)) return false;
    GLint kind = GL_NONE, texture = 0, level = -1;
    g_GL.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &kind);
    if (kind != GL_TEXTURE) return false;
    g_GL.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &texture);
    g_GL.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                             GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &level);
    if (texture == 0 || level != 0) return false;
    // Nothing under the copy is seen: a colour clear waiting on the target goes.
    if (s_pendingClear.pending && s_pendingClear.framebuffer == Graphics::CurrentFramebuffer())
        s_pendingClear.flags &= ~kClearColour;
    GR_D3D_ResolveClear();
    // Kept between frames: the copy runs every frame at the same size.
    static std::vector<uint8_t> pixels;
    const size_t rowBytes = size_t(width) * 4;
    pixels.resize(rowBytes * size_t(height) + rowBytes);
    uint8_t* spare = pixels.data() + rowBytes * size_t(height);
    g_GL.BindFramebuffer(GL_READ_FRAMEBUFFER, source->framebuffer);
    g_GL.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    g_GL.BindFramebuffer(GL_READ_FRAMEBUFFER, Graphics::CurrentFramebuffer());
    for (int32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = pixels.data() + size_t(top) * rowBytes;
        uint8_t* b = pixels.data() + size_t(bottom) * rowBytes;
        memcpy(spare, a, rowBytes);
        memcpy(a, b, rowBytes);
        memcpy(b, spare, rowBytes);
    }
    g_GL.BindTexture(GL_TEXTURE_2D, GLuint(texture));
    Graphics::MarkActiveStageDirty();
    g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return true;
}
}  // namespace

bool GR_D3D_CopyTargetFlipped(const TextureObject* source) {
    if (!g_Graphics.ready || !source || g_Graphics.caps.major < 3 || !g_GL.BlitFramebuffer) return false;
    const bool software = g_Graphics.caps.softwareRasteriser;
    if (s_blitWorks == 0 && !software) return false;
    GR_Batch_Flush();
    int32_t width = 0, height = 0;
    Graphics::GetCurrentTargetSize(&width, &height);
    if (!CopyIsExact(source, width, height)) return false;
    if (software && CopyRowsTurnedOver(source, width, height)) return true;
    if (s_blitWorks == 0) return false;
    // A blit known to work over every pixel replaces whatever colour a clear
    // waiting on the target would have left there.
    if (s_blitWorks == 1 && s_pendingClear.pending && BlitCoversTarget(width, height))
        s_pendingClear.flags &= ~kClearColour;
    GR_D3D_ResolveClear();
    // The first blit is checked: a device that refuses it (a multisampled
    // window, say) leaves the target untouched and the quad is drawn instead.
    if (s_blitWorks < 0)
        while (g_GL.GetError() != GL_NO_ERROR) {
        }
    // The scissor stays as it is: it limits the blit as it would the quad.
    g_GL.BindFramebuffer(GL_READ_FRAMEBUFFER, source->framebuffer);
    g_GL.BlitFramebuffer(0, 0, width, height, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g_GL.BindFramebuffer(GL_READ_FRAMEBUFFER, Graphics::CurrentFramebuffer());
    if (s_blitWorks < 0) s_blitWorks = g_GL.GetError() == GL_NO_ERROR ? 1 : 0;
    return s_blitWorks == 1;
}

// ---- viewport and scissor ----

void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!g_Graphics.ready) return;
    GR_Batch_Flush();
    g_Graphics.viewport[0] = x, g_Graphics.viewport[1] = y;
    g_Graphics.viewport[2] = w, g_Graphics.viewport[3] = h;
    GR_D3D_SetViewportGL(x, y, w, h);
}

void GR_D3D_SetViewportGL(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!g_Graphics.ready) return;
    g_Graphics.scissor[0] = x, g_Graphics.scissor[1] = y;
    g_Graphics.scissor[2] = w, g_Graphics.scissor[3] = h;
    const int32_t glY = FlipY(y, h);
    g_GL.Enable(GL_SCISSOR_TEST);
    g_GL.Viewport(x, glY, w, h);
    g_GL.Scissor(x, glY, w, h);
}

void GR_D3D_SetScissor(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!g_Graphics.ready) return;
    g_GL.Enable(GL_SCISSOR_TEST);
    g_GL.Scissor(x, FlipY(y, h), w, h);
}

void GR_D3D_GetRenderSize(int32_t* width, int32_t* height) {
    if (width) *width = g_Graphics.renderWidth;
    if (height) *height = g_Graphics.renderHeight;
}

// ---- read-back and sub-images ----

uint8_t* GR_D3D_ReadPixels(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format) {
    if (!g_Graphics.ready || w < 1 || h < 1) return nullptr;
    GR_Batch_Flush();
    GR_D3D_ResolveClear();
    // What is being drawn to now: the top entry of the target stack.
    const int32_t targetFormat = Graphics::GetTopTargetFormat();
    if (format) *format = targetFormat;
    uint32_t internal = 0, glFormat = GL_RGBA, type = GL_UNSIGNED_BYTE;
    Graphics::GetGLFormat(targetFormat, &internal, &glFormat, &type);
    const int32_t bpp = Texture_BytesPerPixel(targetFormat);
    const size_t rowBytes = size_t(w) * bpp;
    auto* scratch = static_cast<uint8_t*>(MemoryManager::Alloc(rowBytes * h, __FILE__, __LINE__, true));
    // A rectangle wholly outside the target reads as zeros without asking GL,
    // whose clipping sums position and size in 32 bits.
    int32_t width = 0, height = 0;
    Graphics::GetCurrentTargetSize(&width, &height);
    if (x >= width || y >= height || int64_t(x) + w <= 0 || int64_t(y) + h <= 0) return scratch;
    g_GL.ReadPixels(x, FlipY(y, h), w, h, glFormat, type, scratch);
    if (g_Graphics.yFlipSign != 1) return scratch;  // GL row 0 is already the top row
    auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(rowBytes * h, __FILE__, __LINE__, false));
    for (int32_t row = 0; row < h; ++row) memcpy(out + row * rowBytes, scratch + (h - 1 - row) * rowBytes, rowBytes);
    MemoryManager::Free(scratch);
    return out;
}

uint8_t* GR_D3D_ReadPixelsOnTarget(int32_t x, int32_t y, int32_t* w, int32_t* h, int32_t* format) {
    int32_t targetW = 0, targetH = 0;
    Graphics::GetCurrentTargetSize(&targetW, &targetH);
    // In 64 bits: the sums of a caller's numbers must not wrap.
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t(x) + *w, targetW);
    const int64_t bottom = std::min<int64_t>(int64_t(y) + *h, targetH);
    if (right <= left || bottom <= top) return nullptr;
    *w = int32_t(right - left), *h = int32_t(bottom - top);
    return GR_D3D_ReadPixels(int32_t(left), int32_t(top), *w, *h, format);
}

void GR_SetPixelToValue(PixelToValueFn convert) { s_pixelToValue = convert; }

bool GR_D3D_GetPixel(int32_t x, int32_t y, RValue* out) {
    *out = RValue{};
    out->kind = RVK_NUMBER;
    int32_t format = kFormatRGBA8;
    uint8_t* pixel = GR_D3D_ReadPixels(x, y, 1, 1, &format);
    bool read = false;
    if (pixel && s_pixelToValue && s_pixelToValue(out, pixel, format) == 1) {
        read = true;
        if (out->kind == RVK_NUMBER) {
            const double v = out->real;
            const bool inRange = v > -9.2e18 && v < 9.2e18;  // NaN and huge values give 0
            out->real = inRange ? static_cast<double>(static_cast<uint32_t>(static_cast<int64_t>(v))) : 0.0;
        }
    } else {
        *out = RValue{};
        out->kind = RVK_NUMBER;
    }
    MemoryManager::Free(pixel);
    return read;
}

uint8_t* GR_Surface_ReadPixels(TextureObject* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!g_Graphics.ready || !texture || texture->framebuffer == kNoGLName) return nullptr;
    GR_Batch_Flush();
    GR_D3D_ResolveClear();
    g_GL.Flush();
    return ReadFramebuffer(texture->framebuffer, texture->format, x, y, w, h);
}

uint8_t* GR_Texture_ReadPixels(TextureObject* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!texture || w < 1 || h < 1) return nullptr;
    const int32_t bpp = Texture_BytesPerPixel(texture->format);
    // The GL texture of a page holds what its source decodes to, except where
    // the global texture scale reduced it or it holds compressed blocks (which
    // no framebuffer reads): the source, decoded at its full size, answers then.
    const bool glDiffers = g_TextureGlobalScale.load() != 1 || (texture->flags & kTexCompressed);
    if (texture->framebuffer == kNoGLName &&
        (texture->glTexture == kNoGLName || (glDiffers && texture->sourceData))) {
        TextureDecodeFn decode = Graphics_GetTextureDecoder();
        if (!texture->sourceData || !decode) return nullptr;
        int32_t width = 0, height = 0;
        uint8_t* decoded = decode(texture, &width, &height);
        if (!decoded) return nullptr;
        auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(w) * h * bpp, __FILE__, __LINE__, true));
        for (int32_t row = 0; row < h; ++row) {
            if (y + row < 0 || y + row >= height) continue;
            for (int32_t col = 0; col < w; ++col) {
                if (x + col < 0 || x + col >= width) continue;
                memcpy(out + (size_t(row) * w + col) * bpp, decoded + (size_t(y + row) * width + x + col) * bpp, bpp);
            }
        }
        MemoryManager::Free(decoded);
        return out;
    }
    if (!g_Graphics.ready || texture->glTexture == kNoGLName) return nullptr;
    GR_Batch_Flush();
    GR_D3D_ResolveClear();
    g_GL.Flush();
    GLuint framebuffer = 0;
    g_GL.GenFramebuffers(1, &framebuffer);
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->glTexture, 0);
    uint8_t* out = ReadFramebuffer(framebuffer, texture->format, x, y, w, h);
    g_GL.DeleteFramebuffers(1, &framebuffer);
    Graphics::BindFramebuffer(Graphics::CurrentFramebuffer());
    return out;
}

void GR_Texture_WriteSubImage(const uint8_t* pixels, TextureObject* texture, int32_t x, int32_t y, int32_t w,
                              int32_t h) {
    if (!g_Graphics.ready || !pixels || !texture || texture->glTexture == kNoGLName) return;
    GR_Batch_Flush();
    GR_D3D_ResolveClear();
    const int32_t bpp = Texture_BytesPerPixel(texture->format);
    // Clipped in 64 bits: the corner may lie anywhere in the 32-bit range.
    int64_t skipX = 0, skipY = 0, cw = w, ch = h, cx = x, cy = y;
    if (cx < 0) skipX = -cx, cw += cx, cx = 0;
    if (cy < 0) skipY = -cy, ch += cy, cy = 0;
    if (cx + cw > texture->width) cw = texture->width - cx;
    if (cy + ch > texture->height) ch = texture->height - cy;
    if (cw < 1 || ch < 1) return;
    x = int32_t(cx), y = int32_t(cy);
    uint32_t internal = 0, glFormat = GL_RGBA, type = GL_UNSIGNED_BYTE;
    Graphics::GetGLFormat(texture->format, &internal, &glFormat, &type);
    g_GL.BindTexture(GL_TEXTURE_2D, texture->glTexture);
    Graphics::MarkActiveStageDirty();
    const bool clipped = skipX || skipY || cw != w || ch != h;
    if (!clipped) {
        g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, glFormat, type, pixels);
        return;
    }
    for (int32_t row = 0; row < int32_t(ch); ++row) {
        const uint8_t* source = pixels + (size_t(skipY + row) * size_t(w) + size_t(skipX)) * bpp;
        g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, x, y + row, int32_t(cw), 1, glFormat, type, source);
    }
}

// ---- formats and the display ----

bool GR_D3D_IsFormatSupported(int32_t format) {
    const GraphicsCapabilities& c = g_Graphics.caps;
    switch (format) {
    case 6:
    case 11: return true;
    case 9: return c.halfFloat4 && c.halfFloat12;
    case 10: return c.float4 && c.float12;
    case 12:
    case 13: return c.rg8;
    case 14: return c.halfFloat4;
    case 15: return c.float4;
    default: return false;
    }
}

bool GR_D3D_ShadersSupported() { return true; }
void GR_D3D_BeforeDialog() {}
int32_t GR_GetDisplayWidth() { return g_Graphics.displayWidth; }
int32_t GR_GetDisplayHeight() { return g_Graphics.displayHeight; }
void GR_Display_SetAALevel(int32_t level) { g_Graphics.aaLevel = static_cast<uint8_t>(level); }
void GR_Display_SetVSync() {}
int32_t GR_Display_GetMouseX() { return 0; }
int32_t GR_Display_GetMouseY() { return 0; }
void GR_Display_SetMouse(int32_t, int32_t) {}
