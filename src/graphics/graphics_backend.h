// The graphics back end: the OpenGL ES device layer. It owns the GL state
// that is not a render state: start-up with the capability probe, the screen
// set-up that gives the 2D camera its first matrices, the frame bracket,
// display reset and shutdown, viewport and scissor with the vertical flip
// between screen and surfaces, the clear, pixel read-back and sub-image
// writes. Every operation that touches OpenGL ES does nothing until the
// start-up marked graphics ready. Main thread only.
//
// Engine coordinates have their origin at the top left. The y-flip sign is 1
// while the screen is the render target and -1 while a surface is; surfaces
// are drawn upside down through the flipped projection, so on a surface GL
// row 0 is the top row, and on the screen it is the bottom row.
#pragma once

#include <cstdint>
#include <string>

class CDS_Map;
struct RValue;
struct TextureObject;

struct GraphicsCapabilities {
    int32_t major = 1, minor = 0;
    std::string glslVersion = "0";
    int32_t maxTextureSize = 2048;
    int32_t maxRenderbufferSize = 2048;
    bool vbos = true;
    bool nonPowerOfTwo = false;
    bool depth24 = false, packedDepthStencil = false, separateStencil8 = false;
    float maxMipBias = 4.0f;
    bool anisotropic = false;
    int32_t maxAnisotropy = 1;
    bool rg8 = false;           // 1 and 2 channel 8-bit surface formats
    bool halfFloat4 = false, halfFloat12 = false, float4 = false, float12 = false;
    bool es3Formats = false;    // the three ES 3 flags: sized internal formats
    bool standardDerivatives = false;
    bool astcLdr = false, pvrtc = false;  // compressed texture formats the device samples
    bool softwareRasteriser = false;  // the renderer draws on the processor (Mesa's llvmpipe or softpipe)
};

struct GraphicsBackendState {
    bool ready = false;
    bool inFrame = false;
    int32_t frameCounter = 0;
    bool frameReady = false;
    int64_t presentTime = 0;
    int32_t renderWidth = 640, renderHeight = 480;
    int32_t displayWidth = 1024, displayHeight = 768;
    int32_t viewport[4] = {-1, -1, -1, -1};
    int32_t scissor[4] = {0, 0, 0, 0};
    int32_t yFlipSign = 1;
    int32_t whiteTexture = -1;
    int32_t clearCounter = 0;
    uint32_t lastClearColour = 0;
    bool clearByQuad = false;
    uint8_t aaLevel = 1;
    uint8_t keepAspectRatio = 0;
    bool textureInterpolation = false;
    GraphicsCapabilities caps;
};
extern GraphicsBackendState g_Graphics;

// Clear flags.
constexpr uint32_t kClearColour = 1;
constexpr uint32_t kClearDepthStencil = 2;

// Start-up flags of GR_D3D_InitScreen.
constexpr uint32_t kInitTextureInterpolation = 1u << 3;
constexpr uint32_t kInitKeepAspectRatio = 1u << 4;

bool GR_GraphicsReady();
int32_t GR_YFlipSign();
// Written by the render-target stack: true while a surface is the target.
void GR_SetSurfaceTarget(bool surface);
bool GR_TextureInterpolationDefault();
const GraphicsCapabilities& GR_Caps();
void GR_SetDisplaySize(int32_t width, int32_t height);
void GR_SetRenderSize(int32_t width, int32_t height);
// "-software": clears are drawn as a full-screen quad.
void GR_SetClearByQuad(bool on);

bool GR_D3D_InitScreen(void* window, int32_t width, int32_t height, uint32_t flags);
void GR_D3D_InitHook();
// Capability probe (runs inside the start-up; public for tests).
void GR_D3D_ProbeCapabilities();
// Holds the largest texture side that the probe finds to n (0: the device's
// own); set before the device starts (the host's "-maxtexturesize", for tests).
void GR_SetTextureSizeLimit(int32_t n);
// Version parse of the probe: false when two numbers are not found (then the
// substring table decided).
bool GR_ParseGLVersion(const char* version, int32_t* major, int32_t* minor);
// An extension counts when its name occurs followed by neither a letter, a
// digit nor an underscore.
bool GR_HasExtension(const char* list, const char* name);
void GR_D3D_FillDeviceInfo(CDS_Map* map);
bool GR_D3D_StartFrame();
bool GR_D3D_EndFrame(bool present);
int32_t GR_D3D_PresentHook(int32_t value);
// display_reset's reset: every surface freed, the screen cleared, every
// render state applied again.
void GR_D3D_ResetSurfacesAndState(int32_t value);
void GR_D3D_FreeScreenTexture();
void GR_D3D_End();
// Inside a frame a clear of the whole target is held back until the target
// is next drawn on, read, copied onto, changed or left, so that a later whole
// clear can join it and a copy over every pixel can stand in for its colour.
// Its depth and stencil part waits longer, for a draw with the depth or
// stencil test on (nothing else uses those buffers), or the next such clear.
void GR_D3D_Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth);
// Carries out the colour of a clear that is being held back, and keeps its
// depth and stencil part for the target (nothing when there is none): called
// before anything that reads or changes a render target.
void GR_D3D_ResolveClear();
// The same before a draw on the current target, with its depth and stencil
// part too when the draw has the depth or stencil test on.
void GR_D3D_ResolveClearForDraw();
// The framebuffer is being deleted: what is held back for it is dropped.
void GR_D3D_ForgetClear(uint32_t framebuffer);
// Copies a render target's colour over the whole current target with its rows
// reversed (surfaces are stored upside down), giving exactly the pixels that
// drawing it there as an untinted quad with the states a window copy uses
// would (no shader, blending, depth, stencil, alpha test or fog; every colour
// channel written; the view of the whole target): a framebuffer blit, which a
// software rasteriser does without shading a fragment. False, drawing
// nothing, where the two could differ or the device has no blit (below ES 3):
// the caller then draws the quad.
bool GR_D3D_CopyTargetFlipped(const TextureObject* source);
// Whether a quad over the whole view in this colour, drawn untextured with
// the current states and no shader of the game's (cull and fog off), leaves
// exactly the pixels that a colour clear of the whole target does: an opaque
// colour on an RGBA8 target, no depth, stencil or alpha test, no lighting,
// every channel written, no blend or one that gives the source alone, and a
// viewport and scissor over the whole target. The caller may then clear.
bool GR_D3D_OpaqueFillIsClear(uint32_t colour);
void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_D3D_SetViewportGL(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_D3D_SetScissor(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_D3D_GetRenderSize(int32_t* width, int32_t* height);
// Pixel buffers are MemoryManager blocks owned by the caller. Read-back of
// the current target has row 0 its top row, on the screen and on surfaces.
uint8_t* GR_D3D_ReadPixels(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format);
// The part of the rectangle that lies on the current target, read the same
// way; width and height become the size of the block delivered. Null when no
// pixel of it lies on the target.
uint8_t* GR_D3D_ReadPixelsOnTarget(int32_t x, int32_t y, int32_t* w, int32_t* h, int32_t* format);
// One pixel of the current target as a script value, converted by the
// surface format's rule (the drawing layer installs it); a number result is
// truncated to an unsigned 32-bit value. False and the number 0 when nothing
// could be read or converted.
bool GR_D3D_GetPixel(int32_t x, int32_t y, RValue* out);
// (out value, pixel bytes, surface format) -> 1, or -1 for an unknown format.
using PixelToValueFn = int32_t (*)(RValue* out, const uint8_t* pixel, int32_t format);
void GR_SetPixelToValue(PixelToValueFn convert);
// GL row order.
uint8_t* GR_Surface_ReadPixels(TextureObject* texture, int32_t x, int32_t y, int32_t w, int32_t h);
// The rectangle in the texture's full-size coordinates: read from its GL
// texture, or decoded from its source data when it has no GL texture yet,
// when the global texture scale is not 1 (a reduced page) or when the GL
// texture holds compressed blocks. Null when the texture has neither
// decodable data nor a GL texture.
uint8_t* GR_Texture_ReadPixels(TextureObject* texture, int32_t x, int32_t y, int32_t w, int32_t h);
void GR_Texture_WriteSubImage(const uint8_t* pixels, TextureObject* texture, int32_t x, int32_t y, int32_t w,
                              int32_t h);
bool GR_D3D_IsFormatSupported(int32_t format);
bool GR_D3D_ShadersSupported();
void GR_D3D_BeforeDialog();
int32_t GR_GetDisplayWidth();
int32_t GR_GetDisplayHeight();
void GR_Display_SetAALevel(int32_t level);
void GR_Display_SetVSync();
int32_t GR_Display_GetMouseX();
int32_t GR_Display_GetMouseY();
void GR_Display_SetMouse(int32_t x, int32_t y);
