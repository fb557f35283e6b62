/*
 * Turns the encoded bytes or plain pixels a TextureObject holds into a GL texture, and decodes the
 * same bytes for callers that want pixels. One check of the leading bytes steers header reading,
 * decoding and upload alike. An upload tries compressed blocks first, then 16-bit raw rows, and
 * otherwise decodes to RGBA8, from which mip levels can be averaged. GL calls act on the bound
 * texture, so a name is generated and bound before any level is sent. Successful uploads end by
 * marking the object uploaded and resetting its sampler state; a permanent failure sets a flag
 * that makes UploadTexture refuse the object from then on.
 */
#include "graphics/texture_upload.h"

#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "graphics/gl_functions.h"
#include "graphics/graphics_backend.h"
#include "graphics/image_codecs.h"
#include "graphics/render_states.h"
#include "graphics/texture_groups.h"
#include "graphics/texture_object.h"

namespace {
enum class SourceKind { None, PNG, QOI, JPEG, ASTC, Raw, GIF, PVR, Unknown };

// Gives 0 when fewer than four bytes remain at the offset, so a caller can compare the result with
// a nonzero signature without checking the length first. The copy avoids an unaligned read.
uint32_t Word(const uint8_t* data, int32_t length, int32_t at) {
    if (!data || at + 4 > length) return 0;
    uint32_t w;
    memcpy(&w, data + at, 4);
    return w;
}

// Signatures are compared as little-endian words: the PNG bytes 89 50 4E 47 read as 0x474E5089.
// PVR comes last because its mark sits at byte 44, not at the start.
SourceKind KindOf(const uint8_t* d, int32_t n) {
    if (!d) return SourceKind::None;
    const uint32_t w = Word(d, n, 0);
    if (n >= 4 && w == 0x474E5089u) return SourceKind::PNG;
    if (n >= 4 && (w == 0x716F6966u || w == 0x716F7A32u)) return SourceKind::QOI;
    if (n >= 3 && (w & 0xFFFFFFu) == 0xFFD8FFu) return SourceKind::JPEG;
    if (n >= 4 && w == 0x5CA1AB13u) return SourceKind::ASTC;
    if (n >= 4 && w == 0x20574152u) return SourceKind::Raw;
    if (n >= 4 && w == 0x38464947u) return SourceKind::GIF;
    if (Word(d, n, 44) == 0x21525650u) return SourceKind::PVR;
    return SourceKind::Unknown;
}

// The raw layout's pixels when the data holds all of them.
const uint8_t* RawPixels(const uint8_t* d, int32_t n, int32_t* width, int32_t* height, int32_t* pixelFormat) {
    if (n < 16) return nullptr;
    const int32_t w = int32_t(Word(d, n, 4)), h = int32_t(Word(d, n, 8));
    *pixelFormat = int32_t(Word(d, n, 12));
    // Pixel format 1 takes two bytes a texel, any other value four. A 4 x 4 image of the four-byte
    // kind needs 64 bytes after the 16-byte header, so at least 80 in all. The product is taken in
    // 64 bits so that large sides do not wrap in 32.
    const int64_t bpp = *pixelFormat == 1 ? 2 : 4;
    if (w <= 0 || h <= 0 || !Image_SizeAllowed(w, h) || int64_t(w) * h * bpp > int64_t(n) - 16) return nullptr;
    *width = w, *height = h;
    return d + 16;
}

// For failures that trying again cannot cure: once the flag is set, UploadTexture returns before
// it looks at the source.
void Fail(TextureObject* t, const char* line, uint32_t word) {
    t->flags |= kTexUploadFailed;
    g_DebugConsole->Output(line, word);
}

// ES 2 samples mip maps of power-of-two textures only.
bool WantMips(int32_t generateMips, int32_t mode, uint32_t flagsBefore, int32_t width, int32_t height) {
    if (GR_Caps().major < 3 && !(Texture_IsPowerOfTwo(width) && Texture_IsPowerOfTwo(height))) return false;
    // Mode 1 builds mip maps for any texture, mode 2 only for one whose flags asked for them
    // before the upload began, and other modes for none.
    return generateMips && (mode == 1 || (mode == 2 && (flagsBefore & kTexWantsMips)));
}

// A new GL name starts with GL's default sampler parameters, so the values remembered for an
// earlier name no longer hold. They are reset and the sampler marked dirty.
void Finish(TextureObject* t) {
    if (!Texture_IsPowerOfTwo(t->width) || !Texture_IsPowerOfTwo(t->height)) t->flags |= kTexNotPowerOfTwo;
    t->samplerDirty = 1;
    t->samplerStamp = -1;
    t->magFilter = t->minFilter = t->mipFilter = t->wrapU = t->wrapV = -1;
    t->minLod = t->maxLod = t->lodBias = -1.0f;
    t->maxAnisotropy = -1;
}

// The object must not own a GL name here, since the old one would be overwritten without being
// deleted. The bind replaces whatever the active stage had, hence the dirty mark.
void GenAndBind(TextureObject* t) {
    g_GL.GenTextures(1, &t->glTexture);
    g_GL.BindTexture(GL_TEXTURE_2D, t->glTexture);
    Graphics::MarkActiveStageDirty();
}

// ASTC or PVRTC blocks sent as they are, when the device samples the format;
// false (no GL texture) when it does not or refuses them, and the caller
// decodes the source instead.
bool UploadCompressed(TextureObject* t, SourceKind kind) {
    const uint8_t* d = t->sourceData;
    const int32_t n = t->sourceLength;
    GLenum format = 0;
    int32_t w = 0, h = 0;
    int64_t bytes = 0;
    const uint8_t* blocks = nullptr;
    if (kind == SourceKind::ASTC) {
        ASTCHeader header;
        if (!GR_Caps().astcLdr || !ReadASTCInfo(d, n, &header)) return false;
        // The footprint is an offset from the 4x4 enum: 0 gives 4x4, 1 the next one, 5x4.
        format = GLenum(GL_COMPRESSED_RGBA_ASTC_4x4_KHR + header.footprint);
        w = header.width, h = header.height, bytes = header.dataBytes, blocks = d + kASTCHeaderBytes;
    } else {
        PVRHeader header;
        if (!GR_Caps().pvrtc || !ReadPVRInfo(d, n, &header)) return false;
        format = GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG;
        w = header.width, h = header.height, bytes = header.dataBytes, blocks = d + kPVRHeaderBytes;
    }
    // Errors left by earlier calls are drained first, so the check after the upload reports on
    // that upload alone.
    while (g_GL.GetError() != GL_NO_ERROR) {
    }
    GenAndBind(t);
    g_GL.CompressedTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, GLsizei(bytes), blocks);
    if (g_GL.GetError() != GL_NO_ERROR) {
        // Deleting the name and clearing it lets the caller decode the source and generate a fresh
        // one. Size, format and flags are still untouched at this point.
        g_GL.DeleteTextures(1, &t->glTexture);
        t->glTexture = kNoGLName;
        return false;
    }
    t->width = w, t->height = h, t->format = kFormatRGBA8;
    t->flags |= kTexCompressed;
    return true;
}
}  // namespace

void Texture_MarkUploaded(TextureObject* t) {
    // A repeated call does nothing while the flag stands, so the report and the group update run
    // once per upload.
    if (t->flags & kTexUploaded) return;
    t->flags |= kTexUploaded;
    Texture_ReportUnpacked(t);
    TextureGroup_UpdateStatusForTexture(t->slot);
}

void Texture_BuildMipLevel(int32_t w, int32_t h, const uint8_t* src, uint8_t* dest) {
    const int32_t nw = Texture_NextMipSize(w), nh = Texture_NextMipSize(h);
    // With an odd side the last column or row is dropped: a width of 5 gives 2 texels, made from
    // columns 0 to 3. The average truncates, so 255, 255, 255 and 254 sum to 1019 and give 254.
    if (w != 1 && h != 1) {
        for (int32_t y = 0; y < nh; ++y) {
            for (int32_t x = 0; x < nw; ++x) {
                const uint8_t* a = src + (size_t(2 * y) * w + 2 * x) * 4;
                const uint8_t* b = a + size_t(w) * 4;
                for (int c = 0; c < 4; ++c)
                    dest[(size_t(y) * nw + x) * 4 + c] = uint8_t((a[c] + a[4 + c] + b[c] + b[4 + c]) >> 2);
            }
        }
        return;
    }
    // With one side at 1 the texels lie in a row in memory whether the image is wide or tall, so
    // one loop serves both. The level above must not be 1 x 1, because each result reads two
    // texels; GenerateMipMaps stops before that.
    const int32_t n = std::max(nw, nh);
    for (int32_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            dest[size_t(i) * 4 + c] = uint8_t((src[size_t(2 * i) * 4 + c] + src[size_t(2 * i + 1) * 4 + c]) >> 1);
}

uint8_t* Image_DecodeEncoded(const uint8_t* d, int32_t n, bool scaleDown, int32_t* width, int32_t* height) {
    *width = *height = 0;
    uint8_t* pixels = nullptr;
    switch (KindOf(d, n)) {
    case SourceKind::PNG: {
        // The pixels belong to the PNG reader, so they are copied into a block of the caller's
        // before FreePNGFile, which also runs after a failed read. The size is taken after the
        // read because scaling may have reduced it.
        const uint8_t* held = ReadPNGFile(d, n, width, height, scaleDown);
        if (held) {
            const size_t bytes = size_t(*width) * *height * 4;
            pixels = static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
            memcpy(pixels, held, bytes);
        }
        FreePNGFile();
        if (!pixels) g_DebugConsole->Output("LoadTextureFromPNG :: a PNG error occured\n");
        break;
    }
    case SourceKind::QOI:
        pixels = ReadQOIF(d, n, width, height);
        if (!pixels) g_DebugConsole->Output("LoadTextureFromQOIF :: a QOIF error occured\n");
        break;
    case SourceKind::JPEG:
        pixels = ReadJPEG(d, n, width, height);
        if (!pixels) g_DebugConsole->Output("LoadTextureFromJPEG :: a JPEG error occured\n");
        break;
    case SourceKind::GIF:
        pixels = ReadGIF(d, n, width, height, 0, true);
        if (!pixels) g_DebugConsole->Output("LoadTextureFromGIF :: a GIF error occured\n");
        break;
    case SourceKind::ASTC: pixels = ReadASTC(d, n, width, height); break;
    case SourceKind::PVR: pixels = ReadPVRTC(d, n, width, height); break;
    case SourceKind::Raw: {
        int32_t format = 0;
        const uint8_t* raw = RawPixels(d, n, width, height, &format);
        // 16-bit rows are not expanded here: they give null without a message, and UploadTexture
        // sends them to GL directly.
        if (raw && format != 1) {
            const size_t bytes = size_t(*width) * *height * 4;
            pixels = static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
            memcpy(pixels, raw, bytes);
        }
        break;
    }
    default: break;
    }
    // A reader may have written a size before failing, as the raw case does for 16-bit data, so
    // both are cleared.
    if (!pixels) *width = *height = 0;
    return pixels;
}

uint8_t* Texture_DecodeSource(const TextureObject* t, int32_t* width, int32_t* height) {
    *width = *height = 0;
    if (!t || !t->sourceData) return nullptr;
    uint8_t* pixels = Image_DecodeEncoded(t->sourceData, t->sourceLength, false, width, height);
    // The codecs name their own failures; data of no kind, or a damaged
    // compressed file, get the one word.
    const SourceKind kind = KindOf(t->sourceData, t->sourceLength);
    if (!pixels && (kind == SourceKind::Unknown || kind == SourceKind::ASTC || kind == SourceKind::PVR))
        g_DebugConsole->Output("FAILED\n");
    return pixels;
}

namespace Graphics {

void ReadTextureHeader(TextureObject* t) {
    if (!t || !t->sourceData) return;
    const uint8_t* d = t->sourceData;
    const int32_t n = t->sourceLength;
    // The size starts at -1, so a header that is too short or refused by its reader fails the
    // check at the end and leaves the object unchanged.
    int32_t w = -1, h = -1, format = kFormatRGBA8;
    switch (KindOf(t->sourceData, t->sourceLength)) {
    case SourceKind::Raw:
        if (n >= 16) w = int32_t(Word(d, n, 4)), h = int32_t(Word(d, n, 8)), format = Word(d, n, 12) == 1 ? 11 : 6;
        break;
    case SourceKind::GIF: ReadGIFInfo(d, n, &w, &h); break;
    case SourceKind::PNG:
        if (!GetPNGSize(d, n, &w, &h)) g_DebugConsole->Output("getTextureInfo :: a PNG error occured\n");
        break;
    case SourceKind::QOI: ReadQOIFInfo(d, n, &w, &h); break;
    case SourceKind::JPEG: ReadJPEGInfo(d, n, &w, &h); break;
    case SourceKind::ASTC:
        if (n >= 13) {
            // Each ASTC side is a 24-bit little-endian number: bytes 00 02 00 make 512.
            w = int32_t(d[7] | d[8] << 8 | d[9] << 16);
            h = int32_t(d[10] | d[11] << 8 | d[12] << 16);
        }
        break;
    case SourceKind::PVR:
        // The PVR header stores the height before the width.
        if (n >= 12) h = int32_t(Word(d, n, 4)), w = int32_t(Word(d, n, 8));
        break;
    default: return;
    }
    if (w <= 0 || h <= 0) return;
    t->width = w, t->height = h, t->format = format;
}

int32_t GenerateMipMaps(TextureObject* t, int32_t width, int32_t height, const uint8_t* pixels) {
    if (width <= 1 && height <= 1) return 0;
    // Both blocks are sized for level 1, the largest one built, so the smaller levels fit too. For
    // 256 x 64 that is 128 x 32 x 4 = 16384 bytes.
    const size_t bytes = size_t(Texture_NextMipSize(width)) * Texture_NextMipSize(height) * 4;
    uint8_t* scratch[2] = {static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false)),
                           static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false))};
    const uint8_t* previous = pixels;
    int32_t w = width, h = height, level = 0;
    while (w > 1 || h > 1) {
        // The blocks alternate, so a level is never written over the one it is averaged from:
        // level 1 goes to block 0, level 2 to block 1, level 3 to block 0 again. The caller's
        // pixels are only read. An 8 x 2 image gives 4 x 1, 2 x 1 and 1 x 1, three levels.
        uint8_t* next = scratch[level & 1];
        Texture_BuildMipLevel(w, h, previous, next);
        w = Texture_NextMipSize(w), h = Texture_NextMipSize(h);
        ++level;
        g_GL.TexImage2D(GL_TEXTURE_2D, level, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, next);
        previous = next;
    }
    // The object may be null; the levels then go to the bound texture and no flag is kept.
    if (t) t->flags |= kTexHasMips;
    MemoryManager::Free(scratch[0]);
    MemoryManager::Free(scratch[1]);
    return level;
}

bool UploadTexture(TextureObject* t, int32_t generateMips, int32_t mode) {
    if (!t || !GR_GraphicsReady() || (t->flags & kTexUploadFailed)) return false;
    // Taken before this upload adds flags of its own, so the mip decision rests on what was asked
    // for beforehand.
    const uint32_t before = t->flags;
    if (!t->sourceData) {
        if (t->width < 1 || t->height < 1) return false;
        uint32_t internal = 0, glFormat = 0, type = 0;
        // An unsupported format is refused before a GL name exists, so there is nothing to
        // release.
        if (!GetGLFormat(t->format, &internal, &glFormat, &type)) return false;
        GenAndBind(t);
        // With null pixels GL only allocates the storage and its contents are undefined.
        g_GL.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), t->width, t->height, 0, glFormat, type,
                        t->pixels);
        // The mip builder averages four separate bytes a texel, so only RGBA8 pixels qualify.
        if (t->pixels && t->format == kFormatRGBA8) {
            t->flags |= kTexMipsPossible;
            if (WantMips(generateMips, mode, before, t->width, t->height))
                GenerateMipMaps(t, t->width, t->height, t->pixels);
        }
    } else {
        const SourceKind kind = KindOf(t->sourceData, t->sourceLength);
        int32_t rawFormat = 0, w = 0, h = 0;
        if (kind == SourceKind::Unknown) {
            Fail(t, "FAILED: Unknown texture format. %08x\n", Word(t->sourceData, t->sourceLength, 0));
            return false;
        }
        const bool compressed = kind == SourceKind::ASTC || kind == SourceKind::PVR;
        // When the blocks cannot be sent as they are, control falls through to the decoding branch
        // below.
        if (compressed && UploadCompressed(t, kind)) {
            // Blocks the device samples as they are: one level, nothing to decode.
        } else if (kind == SourceKind::Raw && RawPixels(t->sourceData, t->sourceLength, &w, &h, &rawFormat) &&
            rawFormat == 1) {
            t->width = w, t->height = h, t->format = 11;
            GenAndBind(t);
            // These texels pack four channels into 16 bits, which the byte-wise mip builder cannot
            // average, so only level 0 is sent.
            g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4,
                            t->sourceData + 16);
        } else {
            const bool scaleDown = !(t->flags & kTexKeepFullSize);
            // The decoded size can be smaller than the header's when a PNG is scaled down, so the
            // object takes its width and height from the decoder.
            uint8_t* pixels = Image_DecodeEncoded(t->sourceData, t->sourceLength, scaleDown, &w, &h);
            if (!pixels) {
                // Raw data reaches this point only when RawPixels refused it, as 16-bit rows took
                // the branch above.
                if (kind == SourceKind::Raw) {
                    Fail(t, "FAILED: raw texture data %08x is shorter than its size\n", uint32_t(t->sourceLength));
                    return false;
                }
                // A damaged ASTC or PVR header (or blocks the data does not hold).
                if (compressed) {
                    Fail(t, "FAILED: Unknown texture format. %08x\n", Word(t->sourceData, t->sourceLength, 0));
                    return false;
                }
                // Nothing to show: a transparent texel until the next flush.
                static const uint8_t kClear[4] = {0, 0, 0, 0};
                // The object is marked neither failed nor uploaded and keeps its earlier size, so
                // a later upload may try the source again.
                GenAndBind(t);
                g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, kClear);
                return false;
            }
            t->width = w, t->height = h, t->format = kFormatRGBA8;
            GenAndBind(t);
            g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
            t->flags |= kTexMipsPossible;
            if (WantMips(generateMips, mode, before, w, h)) GenerateMipMaps(t, w, h, pixels);
            // Freed only after the mip maps, since level 1 is averaged from these pixels.
            MemoryManager::Free(pixels);
        }
    }
    Texture_MarkUploaded(t);
    Finish(t);
    return true;
}

bool RestoreTextureWithData(TextureObject* t, const uint8_t* pixels, int32_t width, int32_t height) {
    if (!t || !pixels || width < 1 || height < 1 || !GR_GraphicsReady()) return false;
    // The old GL name is released first, because GenAndBind would overwrite it. The flags are read
    // afterwards, so they reflect what the flush left.
    if (t->glTexture != kNoGLName) FlushTexture(t);
    const uint32_t before = t->flags;
    t->width = width, t->height = height, t->format = kFormatRGBA8;
    GenAndBind(t);
    // The pixels stay the caller's and are not freed here.
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    t->flags |= kTexMipsPossible;
    const int32_t mode = g_RenderStates.GetAppliedSamplerState(0, kSS_MipEnable);
    if (WantMips(1, mode, before, width, height)) GenerateMipMaps(t, width, height, pixels);
    Texture_MarkUploaded(t);
    Finish(t);
    return true;
}

}  // namespace Graphics
