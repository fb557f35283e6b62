// GL texture objects: the OpenGL ES side of a texture (texture name, the
// framebuffer and renderbuffers of a render target, format and size) with a
// CPU copy of its pixels or the encoded image it is made from. Objects are
// linked in one list, newest first. Binding goes through the 8 texture
// stages with per-object sampler caches; null binds the 16x16 white default
// texture, so untextured drawing samples white.
//
// Surface formats (number, bytes per pixel): 6 rgba8unorm 4, 9 r16float 2,
// 10 r32float 4, 11 rgba4unorm 2, 12 r8unorm 1, 13 rg8unorm 2,
// 14 rgba16float 8, 15 rgba32float 16; 0..5, 7 and 8 are not supported,
// numbers above 15 map like 6, and an unknown format counts 1 byte a pixel.
#pragma once

#include <cstdint>

// Object flags.
constexpr uint32_t kTexDepthA = 0x01;        // with 0x08: a render target with a depth buffer
constexpr uint32_t kTexKeepFullSize = 0x02;
constexpr uint32_t kTexNotPowerOfTwo = 0x04;
constexpr uint32_t kTexDepthB = 0x08;
constexpr uint32_t kTexWantsMips = 0x10;
constexpr uint32_t kTexHasMips = 0x20;
constexpr uint32_t kTexMipsPossible = 0x40;  // level 0 came from RGBA8 pixels the engine uploaded
constexpr uint32_t kTexUploaded = 0x80;
constexpr uint32_t kTexKeepOnFlush = 0x100;
constexpr uint32_t kTexCompressed = 0x400;  // the GL texture holds compressed blocks (no read-back, no mips)

// Creation flags of Graphics::CreateTextureObject.
constexpr uint32_t kCreateRenderTarget = 0x02;
constexpr uint32_t kCreateDepth = 0x04;
constexpr uint32_t kCreateNoStorage = 0x80;

constexpr uint32_t kNoGLName = 0xFFFFFFFFu;
constexpr int32_t kFormatRGBA8 = 6;

struct TextureObject {
    int32_t format = kFormatRGBA8;
    int32_t width = 0, height = 0;
    int32_t mipLevels = 0;
    int32_t slot = -1;
    uint32_t flags = 0;
    uint32_t glTexture = kNoGLName;
    uint32_t framebuffer = kNoGLName;
    uint32_t depthRenderbuffer = kNoGLName;
    uint32_t stencilRenderbuffer = kNoGLName;
    // Sampler values last given to OpenGL ES (-1 unset).
    int32_t magFilter = -1, minFilter = -1, mipFilter = -1, wrapU = -1, wrapV = -1;
    float minLod = -1.0f, maxLod = -1.0f, lodBias = -1.0f;
    int32_t maxAnisotropy = -1;
    uint8_t samplerDirty = 1;
    int64_t samplerStamp = -1;
    uint8_t* ownedPixels = nullptr;  // the CPU copy, owned
    uint8_t* pixels = nullptr;       // the same block
    uint8_t* sourceData = nullptr;   // the encoded image it is made from
    int32_t sourceLength = 0;
    bool ownsSource = false;         // false for data inside the game file, which may go first
    TextureObject* next = nullptr;
};

// What the creators report about a new texture.
struct TextureInfo {
    int32_t width = 0, height = 0, bitsPerPixel = 0, reserved = 0, format = 0, extra = -1, format2 = 0;
};

// Decodes an object's source data into RGBA8 pixels for read-back (by
// default Texture_DecodeSource of texture_upload.h). The
// result is owned by the caller and freed with MemoryManager::Free.
using TextureDecodeFn = uint8_t* (*)(const TextureObject* texture, int32_t* width, int32_t* height);
void Graphics_SetTextureDecoder(TextureDecodeFn decode);
TextureDecodeFn Graphics_GetTextureDecoder();

int32_t Texture_BytesPerPixel(int32_t format);
bool Texture_IsPowerOfTwo(int32_t value);

namespace Graphics {
TextureObject* CreateTextureObject(int32_t width, int32_t height, int32_t mipLevels, uint32_t creationFlags,
                                   int32_t format);
// The source becomes the object's (freed with it, unless it lies in the
// game file). Nothing is decoded until the first bind.
TextureObject* CreateTextureFromData(uint8_t* data, int32_t length, TextureInfo* info, int32_t format,
                                     uint32_t scalable);
TextureObject* CreateTextureFromPixels(const uint8_t* pixels, int32_t length, int32_t width, int32_t height,
                                       TextureInfo* info, int32_t format, uint32_t creationFlags);
int32_t ClampTextureSize(int32_t size);
bool GetGLFormat(int32_t format, uint32_t* internalFormat, uint32_t* glFormat, uint32_t* type);

bool CopySurface(TextureObject* texture, int32_t width, int32_t height, const uint8_t* source, int32_t length,
                 int32_t format);
void UpdateTexture(TextureObject* texture, int32_t x, int32_t y, int32_t width, int32_t height);
// Sends the CPU copy (or the decoded source) to a new GL texture; mipMode as
// the "mipenable" sampler state (0 off, 1 on, 2 for textures that want them).
// The road for each kind of source is in texture_upload.h.
bool UploadTexture(TextureObject* texture, int32_t generateMips, int32_t mipMode);

void FlushTexture(TextureObject* texture);
void FreeTexture(TextureObject* texture);
void FlushAllTextures(bool all);
// Frees every object of the list (shutdown and tests).
void FreeAllTextures();
TextureObject* FirstTexture();

void SetTexture(int stage, TextureObject* texture);
void SetActiveStage(int stage);
void ApplySamplerStates();
// Applies the sampler states to the texture bound on the stage when they
// changed since they last reached it (nothing otherwise).
void RefreshSamplerStates(int stage);
void BindDefaultTexture();
void MarkActiveStageDirty();
TextureObject* GetNativeTexture(TextureObject* texture);
void PreloadTexture(TextureObject* texture);
void SetTexturePriority(TextureObject* texture, int32_t priority);

// The 16x16 white texture that null binds.
void CreateDefaultTexture();
void FreeDefaultTexture();
TextureObject* DefaultTexture();
// The texture the stage holds in GL (null when none).
TextureObject* BoundTexture(int stage);
bool StageBindingDirty(int stage);
int ActiveStage();
void SetBindingsLost(bool lost);
int32_t TextureSwitchCount();
// Forgets the stage bindings and the active stage (the context is new).
void ResetBindings();
}  // namespace Graphics

// Forgets a texture in every stage binding it occupies, marking those stages dirty.
void Graphics_ForgetBinding(TextureObject* texture);

// Texture debug level (texture_debug_messages) for the status reports.
extern int32_t g_TextureDebugLevel;
void Texture_ReportUnpacked(const TextureObject* texture);
void Texture_ReportFlushed(const TextureObject* texture);
