/*
 * Creates, fills, flushes and frees texture objects together with the OpenGL ES names behind them.
 * A new object goes onto the s_objects list and then gets zeroed CPU pixels, an encoded source to
 * decode later or, as a render target, a GL texture with a framebuffer. CopySurface writes the CPU
 * pixels and starts the first upload, while UpdateTexture sends a changed rectangle to a GL
 * texture that already exists. Flushing drops only the GL side, so the object can be uploaded
 * again from its CPU data; freeing drops the CPU data and the object too. GL names are deleted
 * only while graphics is ready.
 */
#include "graphics/texture_object.h"

#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "graphics/batch_hooks.h"
#include "graphics/embedded_images.h"
#include "graphics/gl_functions.h"
#include "graphics/graphics_backend.h"
#include "graphics/render_states.h"
#include "graphics/render_targets.h"
#include "graphics/texture_groups.h"
#include "graphics/texture_table.h"
#include "graphics/texture_upload.h"
#include "runner/game_file.h"

int32_t g_TextureDebugLevel = 0;

namespace {
// Head of the list, linked through TextureObject::next. It lets the flush and free-all calls reach
// objects that have no slot in the texture table.
TextureObject* s_objects = nullptr;
TextureDecodeFn s_decoder = Texture_DecodeSource;

void Link(TextureObject* texture) {
    texture->next = s_objects;
    s_objects = texture;
}

// Walks the links rather than the objects, so removing the head needs no special case. An object
// that is not in the list leaves it unchanged.
void Unlink(TextureObject* texture) {
    for (TextureObject** at = &s_objects; *at; at = &(*at)->next) {
        if (*at == texture) {
            *at = texture->next;
            return;
        }
    }
}

// Sets the cached sampler values to the unset mark, so none of them can match a real state by
// accident, and marks the object dirty. A new GL texture starts with GL's own defaults, not with
// what was last applied.
void ClearSamplerCache(TextureObject* t) {
    t->magFilter = t->minFilter = t->mipFilter = t->wrapU = t->wrapV = -1;
    t->minLod = t->maxLod = t->lodBias = -1.0f;
    t->maxAnisotropy = -1;
    t->samplerDirty = 1;
    t->samplerStamp = -1;
}

// Needs a live context, so callers check GR_GraphicsReady first. The names are reset at the end,
// which makes a second call do nothing. With a packed depth and stencil buffer only
// depthRenderbuffer is set, so that one name is not deleted twice.
void DeleteFramebufferObjects(TextureObject* t) {
    if (t->framebuffer != kNoGLName) {
        GR_D3D_ForgetClear(t->framebuffer);  // nothing can see the target any more
        g_GL.DeleteFramebuffers(1, &t->framebuffer);
    }
    if (t->depthRenderbuffer != kNoGLName) g_GL.DeleteRenderbuffers(1, &t->depthRenderbuffer);
    if (t->stencilRenderbuffer != kNoGLName) g_GL.DeleteRenderbuffers(1, &t->stencilRenderbuffer);
    t->framebuffer = t->depthRenderbuffer = t->stencilRenderbuffer = kNoGLName;
}

// The framebuffer of a render target.
void CreateTexture(TextureObject* t, int32_t width, int32_t height) {
    GR_D3D_ResolveClear();
    const GraphicsCapabilities& caps = GR_Caps();
    g_GL.BindTexture(GL_TEXTURE_2D, t->glTexture);
    // Nearest filtering without mipmaps and clamped edges keep a target that has only level 0, or
    // a size that is no power of two, complete under the ES 2 rules.
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_GL.GenFramebuffers(1, &t->framebuffer);
    g_GL.BindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
    g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->glTexture, 0);
    if (t->flags & (kTexDepthA | kTexDepthB)) {
        g_GL.GenRenderbuffers(1, &t->depthRenderbuffer);
        g_GL.BindRenderbuffer(GL_RENDERBUFFER, t->depthRenderbuffer);
        // One packed buffer serves depth and stencil where the device has it. ES 3 can attach it
        // at the combined point; ES 2 with the extension lacks that point, so the same buffer is
        // attached twice, once as depth and once as stencil.
        if (caps.packedDepthStencil || caps.major >= 3) {
            g_GL.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
            if (caps.major >= 3) {
                g_GL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                             t->depthRenderbuffer);
            } else {
                g_GL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                             t->depthRenderbuffer);
                g_GL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                             t->depthRenderbuffer);
            }
        } else {
            // Without packed storage depth gets its own buffer, 24 bits if offered and 16
            // otherwise. Stencil is a second buffer, and the target simply has none when the
            // device lacks separate 8-bit stencil.
            g_GL.RenderbufferStorage(GL_RENDERBUFFER, caps.depth24 ? GL_DEPTH_COMPONENT24 : GL_DEPTH_COMPONENT16,
                                     width, height);
            g_GL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t->depthRenderbuffer);
            if (caps.separateStencil8) {
                g_GL.GenRenderbuffers(1, &t->stencilRenderbuffer);
                g_DebugConsole->Output("StencilID: %d\n", t->stencilRenderbuffer);
                g_GL.BindRenderbuffer(GL_RENDERBUFFER, t->stencilRenderbuffer);
                g_GL.RenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, width, height);
                g_GL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                             t->stencilRenderbuffer);
            }
        }
    }
    // The new storage has undefined contents, so the whole target is cleared once to transparent
    // black and depth 1.
    g_GL.Viewport(0, 0, width, height);
    g_GL.Scissor(0, 0, width, height);
    g_GL.ClearColor(0, 0, 0, 0);
    g_GL.ClearDepthf(1.0f);
    // The scissor box limits glClear, so the test is off for the clear and back on straight after
    // it.
    g_GL.Disable(GL_SCISSOR_TEST);
    g_GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    g_GL.Enable(GL_SCISSOR_TEST);
    const int32_t* s = g_Graphics.scissor;
    // Puts back the viewport and scissor replaced above. A box with no area means that none has
    // been set yet, so it is skipped.
    if (g_Graphics.ready && s[2] > 0 && s[3] > 0) GR_D3D_SetViewportGL(s[0], s[1], s[2], s[3]);
    const GLenum status = g_GL.CheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        g_DebugConsole->Output("CreateTexture(): Ooops frame buffer Kaput(1) 0x%04x (%d)\n", status, status);
    // Drawing goes on into the framebuffer that was current before. The status check must come
    // first, because it looks at the framebuffer bound at that moment.
    Graphics::BindFramebuffer(Graphics::CurrentFramebuffer());
}

// The table starts at format 6, so format 9 reads kBits[3], which is 16, and format 15 reads
// kBits[9], which is 128.
int32_t BitsPerPixel(int32_t format) {
    static constexpr int32_t kBits[] = {32, 8, 8, 16, 32, 16, 8, 16, 64, 128};
    return format >= 6 && format <= 15 ? kBits[format - 6] : 8;
}

// Data that lies inside the loaded game file is not the texture's to free.
bool InsideGameFile(const uint8_t* data) {
    return g_GameFileBase && data >= g_GameFileBase && data < g_GameFileBase + g_GameFileSize;
}
}  // namespace

void Graphics_SetTextureDecoder(TextureDecodeFn decode) { s_decoder = decode; }
TextureDecodeFn Graphics_GetTextureDecoder() { return s_decoder; }

// Sizes the CPU copy and its row strides, so it has to agree with the format and type that
// GetGLFormat picks: format 11, for example, is 2 bytes because it is sent as
// GL_UNSIGNED_SHORT_4_4_4_4.
int32_t Texture_BytesPerPixel(int32_t format) {
    switch (format) {
    case 6: return 4;
    case 9: return 2;
    case 10: return 4;
    case 11: return 2;
    case 12: return 1;
    case 13: return 2;
    case 14: return 8;
    case 15: return 16;
    default: return format > 15 ? 4 : 1;
    }
}

// A power of two has one bit set, and subtracting 1 flips that bit and those below it: 64 & 63 is
// 0, but 96 & 95 is 64. Zero would pass the bit test, hence the check for a positive value.
bool Texture_IsPowerOfTwo(int32_t value) { return value > 0 && (value & (value - 1)) == 0; }

namespace {
// "Texture <what> - Group: ..." for the slot of the object: the group's name,
// or (from debug level 2 on) None for a slot in no group.
void Report(const TextureObject* texture, const char* what) {
    // Objects outside the texture table have slot -1 and are not reported.
    if (!texture || texture->slot < 0 || g_TextureDebugLevel == 0) return;
    const TextureSlot* s = GR_Texture_GetEntry(texture->slot);
    const char* group = s ? TextureGroup_Name(s->group) : nullptr;
    if (group) {
        g_ReleaseConsole->Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what, group,
                                 texture->slot, texture->width, texture->height);
    } else if (g_TextureDebugLevel > 1) {
        g_ReleaseConsole->Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what,
                                 texture->slot, texture->width, texture->height);
    }
}

// The object left the GPU: its flag, the report and its group's status.
void MarkFlushed(TextureObject* t) {
    // Only an uploaded object counts as leaving the GPU. Clearing the flag here means that
    // flushing and then freeing an object reports it once.
    if (!(t->flags & kTexUploaded)) return;
    t->flags &= ~kTexUploaded;
    Report(t, "flushed");
    TextureGroup_UpdateStatusForTexture(t->slot);
}
}  // namespace

void Texture_ReportUnpacked(const TextureObject* texture) { Report(texture, "unpacked"); }
void Texture_ReportFlushed(const TextureObject* texture) { Report(texture, "flushed"); }

namespace Graphics {

int32_t ClampTextureSize(int32_t size) { return std::min(size, GR_Caps().maxTextureSize); }

// The outputs are preset to 8-bit RGBA, so they hold a valid combination even when the result is
// false. ES 3 takes sized internal formats such as GL_RGBA8; ES 2 wants the internal format to
// equal the unsized pixel format, hence the two forms in each case.
bool GetGLFormat(int32_t format, uint32_t* internalFormat, uint32_t* glFormat, uint32_t* type) {
    const GraphicsCapabilities& c = GR_Caps();
    const bool sized = c.es3Formats;
    *internalFormat = sized ? GL_RGBA8 : GL_RGBA;
    *glFormat = GL_RGBA;
    *type = GL_UNSIGNED_BYTE;
    switch (format) {
    case 9:
        // One- and four-channel half floats must both be available before this one-channel format
        // is accepted; format 14 asks only for the four-channel capability.
        if (!(c.halfFloat4 && c.halfFloat12)) return false;
        *internalFormat = sized ? GL_R16F : GL_RED_EXT, *glFormat = GL_RED_EXT;
        *type = sized ? GL_HALF_FLOAT : GL_HALF_FLOAT_OES;
        return true;
    case 10:
        if (!(c.float4 && c.float12)) return false;
        *internalFormat = sized ? GL_R32F : GL_RED_EXT, *glFormat = GL_RED_EXT, *type = GL_FLOAT;
        return true;
    case 11:
        *internalFormat = sized ? GL_RGBA4 : GL_RGBA, *type = GL_UNSIGNED_SHORT_4_4_4_4;
        return true;
    case 12:
        if (!c.rg8) return false;
        *internalFormat = sized ? GL_R8 : GL_RED_EXT, *glFormat = GL_RED_EXT;
        return true;
    case 13:
        if (!c.rg8) return false;
        *internalFormat = sized ? GL_RG8 : GL_RG_EXT, *glFormat = GL_RG_EXT;
        return true;
    case 14:
        if (!c.halfFloat4) return false;
        *internalFormat = sized ? GL_RGBA16F : GL_RGBA, *type = sized ? GL_HALF_FLOAT : GL_HALF_FLOAT_OES;
        return true;
    case 15:
        if (!c.float4) return false;
        *internalFormat = sized ? GL_RGBA32F : GL_RGBA, *type = GL_FLOAT;
        return true;
    default:
        // Format 6 and the numbers above 15 keep the preset RGBA8 values; the remaining numbers
        // are unsupported.
        return format == 6 || format > 15;
    }
}

TextureObject* CreateTextureObject(int32_t width, int32_t height, int32_t mipLevels, uint32_t creationFlags,
                                   int32_t format) {
    auto* t = new TextureObject;
    t->format = format;
    t->mipLevels = mipLevels;
    Link(t);
    // An empty size still yields a linked object, but one without pixels or GL names. CopySurface
    // treats such an object as nothing to do.
    if (width == 0 || height == 0) return t;
    const GraphicsCapabilities& caps = GR_Caps();
    // Applies only when the device needs power-of-two sizes. The size is cut to the device maximum
    // and then halved if still above 2048: with a maximum of 4096, a request for 5000 becomes 4096
    // and then 2048.
    auto limit = [&caps](int32_t size) {
        if (caps.nonPowerOfTwo) return size;
        size = std::min(size, caps.maxTextureSize);
        return size > 2048 ? size >> 1 : size;
    };
    t->width = limit(width);
    t->height = limit(height);
    ClearSamplerCache(t);
    if (GR_GraphicsReady()) BindDefaultTexture();
    if (creationFlags & kCreateNoStorage) return t;
    if (!(creationFlags & kCreateRenderTarget)) {
        // Zeroed, so that a copy smaller than the texture never shows old memory.
        t->ownedPixels = static_cast<uint8_t*>(MemoryManager::Alloc(
            uint64_t(t->width) * t->height * Texture_BytesPerPixel(format), __FILE__, __LINE__, true));
        // The object stays on the CPU for now. CopySurface uploads it when it first fills these
        // pixels.
        t->pixels = t->ownedPixels;
        return t;
    }
    // Without a context a render target is left as a plain object with its size and no GL names.
    if (!GR_GraphicsReady()) return t;
    if (creationFlags & kCreateDepth) t->flags |= kTexDepthA | kTexDepthB;
    g_GL.GenTextures(1, &t->glTexture);
    g_GL.BindTexture(GL_TEXTURE_2D, t->glTexture);
    // The bind above went straight to GL, so the tracked binding of the active stage no longer
    // matches and has to be renewed before the next draw.
    MarkActiveStageDirty();
    uint32_t internal = 0, glFormat = 0, type = 0;
    GetGLFormat(format, &internal, &glFormat, &type);
    // Null data only reserves storage. CreateTexture then attaches it to a framebuffer and clears
    // it.
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), t->width, t->height, 0, glFormat, type, nullptr);
    if (!Texture_IsPowerOfTwo(t->width) || !Texture_IsPowerOfTwo(t->height)) t->flags |= kTexNotPowerOfTwo;
    CreateTexture(t, t->width, t->height);
    return t;
}

TextureObject* CreateTextureFromData(uint8_t* data, int32_t length, TextureInfo* info, int32_t format,
                                     uint32_t scalable) {
    auto* t = new TextureObject;
    t->format = format;
    t->sourceData = data;
    t->sourceLength = length;
    // Ownership is settled now because the range test needs the game file still loaded. Data that
    // lies neither in the game file nor among the built-in images is later passed to
    // MemoryManager::Free, so it must come from MemoryManager.
    t->ownsSource = data && !InsideGameFile(data) && !BuiltinImage_Contains(data);
    if (!(scalable & 1)) t->flags |= kTexKeepFullSize;
    ClearSamplerCache(t);
    Link(t);
    if (info) {
        *info = TextureInfo{};
        // The object has no size yet, since only its source pointer has been stored;
        // ReadTextureHeader is a separate step.
        info->width = t->width, info->height = t->height;
        info->bitsPerPixel = format == kFormatRGBA8 ? 32 : 16;
        info->format = format;
    }
    return t;
}

TextureObject* CreateTextureFromPixels(const uint8_t* pixels, int32_t length, int32_t width, int32_t height,
                                       TextureInfo* info, int32_t format, uint32_t creationFlags) {
    int32_t w = width, h = height;
    if (!GR_Caps().nonPowerOfTwo) w = ClampTextureSize(w), h = ClampTextureSize(h);
    if (info) {
        *info = TextureInfo{w, h, BitsPerPixel(format), 0, format, -1, format};
    }
    TextureObject* t = CreateTextureObject(w, h, 0, creationFlags, format);
    // The original width goes along as the source stride even if the texture came out smaller, so
    // the rows are cropped rather than skewed.
    if (!(creationFlags & kCreateNoStorage)) CopySurface(t, width, height, pixels, length, format);
    return t;
}

// Copies the top left part that source and texture share and returns false only for a wrong format
// or too little data. Empty sizes and a null texture count as success.
bool CopySurface(TextureObject* t, int32_t width, int32_t height, const uint8_t* source, int32_t length,
                 int32_t format) {
    if (!t || t->width == 0 || t->height == 0 || width == 0 || height == 0) return true;
    if (format != t->format) {
        g_DebugConsole->Output("Graphics::CopySurface - source buffer does not match format of destination texture\n");
        return false;
    }
    const int32_t bpp = Texture_BytesPerPixel(format);
    const int32_t rows = std::min(height, t->height);
    // Only the rows that will be copied must be present: a 100 pixel wide RGBA8 source for a
    // texture 50 rows high needs 100 * 4 * 50 = 20000 bytes, whatever its own height. The 64-bit
    // product avoids overflow.
    if (!source || int64_t(length) < int64_t(width) * bpp * rows) {
        g_DebugConsole->Output(
            "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
        return false;
    }
    // Objects made without storage, or as render targets, get their CPU copy on first use.
    if (!t->pixels) {
        t->ownedPixels = static_cast<uint8_t*>(
            MemoryManager::Alloc(uint64_t(t->width) * t->height * bpp, __FILE__, __LINE__, true));
        t->pixels = t->ownedPixels;
    }
    // A source smaller in either direction would leave old pixels at the right or bottom edge, so
    // the block is zeroed first.
    if (width < t->width || height < t->height) memset(t->pixels, 0, size_t(t->width) * t->height * bpp);
    // Source and texture step by their own widths. For RGBA8, a 64 pixel row going into a 48 pixel
    // texture copies 192 bytes while the source moves on by 256.
    const size_t rowBytes = size_t(std::min(width, t->width)) * bpp;
    for (int32_t row = 0; row < rows; ++row)
        memcpy(t->pixels + size_t(row) * t->width * bpp, source + size_t(row) * width * bpp, rowBytes);
    // Only an object with no GL texture is uploaded here. One that has a GL texture gets just its
    // CPU copy changed, and UpdateTexture sends the part that is wanted.
    if (t->glTexture == kNoGLName) {
        FlushTexture(t);
        UploadTexture(t, 0, 0);
    }
    return true;
}

void UpdateTexture(TextureObject* t, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!t || !t->pixels || t->glTexture == kNoGLName || !GR_GraphicsReady()) return;
    x = std::max(x, 0), y = std::max(y, 0);
    // Trims the rectangle to the texture: at x 60 in a 64 pixel wide texture a width of 10 becomes
    // 4. A start beyond the edge gives a negative width, which the next line rejects.
    width = std::min(width, t->width - x), height = std::min(height, t->height - y);
    if (x >= t->width || y >= t->height || width < 1 || height < 1) return;
    const int32_t bpp = Texture_BytesPerPixel(t->format);
    // The pixels of the rectangle lie a full texture row apart, so they are gathered into a block
    // without gaps, as GL reads rows one after another.
    auto* block =
        static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(width) * height * bpp, __FILE__, __LINE__, false));
    for (int32_t row = 0; row < height; ++row)
        memcpy(block + size_t(row) * width * bpp, t->pixels + (size_t(y + row) * t->width + x) * bpp,
               size_t(width) * bpp);
    BindDefaultTexture();
    g_GL.BindTexture(GL_TEXTURE_2D, t->glTexture);
    MarkActiveStageDirty();
    uint32_t internal = 0, glFormat = 0, type = 0;
    GetGLFormat(t->format, &internal, &glFormat, &type);
    g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, glFormat, type, block);
    // glTexSubImage2D has read client memory by the time it returns, so the block can go at once.
    MemoryManager::Free(block);
}

// Takes the object off the GPU but leaves its pixels, source, size and list place alone. Mip and
// compression flags describe the lost GL texture, so they are cleared with it.
void FlushTexture(TextureObject* t) {
    if (!t) return;
    MarkFlushed(t);
    t->flags &= ~(kTexHasMips | kTexCompressed);
    if (t->glTexture != kNoGLName) {
        if (GR_GraphicsReady()) g_GL.DeleteTextures(1, &t->glTexture);
        t->glTexture = kNoGLName;
        // The stages must not go on treating the object as bound once its GL name is gone, because
        // GL may hand the same number to another texture.
        Graphics_ForgetBinding(t);
    }
    if (GR_GraphicsReady()) DeleteFramebufferObjects(t);
    // Matters when graphics is not ready: the names could not be deleted, but they must not be
    // kept for a later context.
    t->framebuffer = t->depthRenderbuffer = t->stencilRenderbuffer = kNoGLName;
    t->samplerDirty = 1;
    t->samplerStamp = -1;
}

// Removes the object from the render states, the batch and the stage bindings before its memory
// goes, since they may still refer to it. The slot is not touched, so GR_Texture_Free clears its
// own pointer afterwards.
void FreeTexture(TextureObject* t) {
    if (!t) return;
    g_RenderStates.RemoveTexture(t);
    GR_Batch_ForgetTexture(t);
    Graphics_ForgetBinding(t);
    // Runs while the object still has its slot number, which the report and the group status need.
    MarkFlushed(t);
    if (GR_GraphicsReady()) {
        if (t->glTexture != kNoGLName) g_GL.DeleteTextures(1, &t->glTexture);
        DeleteFramebufferObjects(t);
    }
    if (t->ownsSource) MemoryManager::Free(t->sourceData);
    MemoryManager::Free(t->ownedPixels);
    // Must precede the delete, or the list would keep a dangling link.
    Unlink(t);
    delete t;
}

void FlushAllTextures(bool all) {
    // Flushing does not unlink, so following next afterwards is valid. Objects with
    // kTexKeepOnFlush survive unless all is set.
    for (TextureObject* t = s_objects; t; t = t->next)
        if (all || !(t->flags & kTexKeepOnFlush)) FlushTexture(t);
}

void FreeAllTextures() {
    while (s_objects) FreeTexture(s_objects);
}

TextureObject* FirstTexture() { return s_objects; }

// The object is its own native texture here, and preloading and priorities have no effect at this
// level.
TextureObject* GetNativeTexture(TextureObject* texture) { return texture; }
void PreloadTexture(TextureObject*) {}
void SetTexturePriority(TextureObject*, int32_t) {}

}  // namespace Graphics
