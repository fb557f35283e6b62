/*
 * Builds, copies and releases sprite images at run time. Encoded bytes are decoded, cut into frame
 * bitmaps, uploaded to texture slots and described by page entries, after which the box and masks
 * are worked out; each step reads what the one before it left, so the order matters. A sprite
 * either owns its page entries and textures or borrows entries that belong elsewhere, and
 * ownsPageEntries decides what may be deleted. The table functions at the end wrap this with index
 * handling, and URL loads finish later in a callback that finds its sprite by index.
 */
#include "draw/sprite_runtime.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/async_request.h"
#include "data/file_access.h"
#include "draw/nine_slice.h"
#include "draw/sprite_table.h"
#include "draw/vector_sprite.h"
#include "draw/surfaces.h"
#include "graphics/bitmap32.h"
#include "graphics/image_codecs.h"
#include "graphics/primitives.h"
#include "graphics/graphics_backend.h"
#include "graphics/tbitmap.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "value/runtime_error.h"

namespace {

// Called by Sprite_Delete with the index; null means nobody is told.
void (*s_deleteHook)(int32_t) = nullptr;

// Decided by the leading bytes of the data, so a wrong file extension does no harm.
enum class ImageKind { kUnknown, kASTC, kGIF, kPNG, kJPEG };

// Four bytes are the least that every comparison below may read, so shorter data is unknown and
// LoadFromData refuses it.
ImageKind KindOf(const uint8_t* b, int32_t n) {
    if (!b || n < 4) return ImageKind::kUnknown;
    if (b[0] == 0x13 && b[1] == 0xAB && b[2] == 0xA1 && b[3] == 0x5C) return ImageKind::kASTC;
    if (memcmp(b, "GIF8", 4) == 0) return ImageKind::kGIF;
    if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return ImageKind::kPNG;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageKind::kJPEG;
    return ImageKind::kUnknown;
}

// Page entry fields are 16-bit: every size stays within the decoders' limit.
int16_t Short(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Describes a frame that fills its whole texture at its own size: source, target and bound sizes
// are equal. The caller owns the entry. A slot of -1 is kept and means no texture.
TexturePageEntry* NewEntry(int32_t w, int32_t h, int32_t slot) {
    auto* e = new TexturePageEntry{};
    e->sourceWidth = e->targetWidth = e->boundWidth = Short(w);
    e->sourceHeight = e->targetHeight = e->boundHeight = Short(h);
    e->page = Short(slot);
    return e;
}

// A new slot holding a copy of a slot's pixels (RGBA8 only); -1 when it cannot be read.
int32_t CopyTexture(int32_t slot) {
    TextureSlot* t = GR_Texture_Get(slot, false, true, true);
    // The byte count below assumes four bytes per pixel, which holds for RGBA8 alone: 64 by 32
    // pixels are 8192 bytes.
    if (!t || !t->texture || t->texture->format != kFormatRGBA8 || t->width < 1 || t->height < 1) return -1;
    uint8_t* pixels = GR_Texture_ReadPixels(t->texture, 0, 0, t->width, t->height);
    if (!pixels) return -1;
    const int32_t copy = GR_Texture_CreateFromPixels(t->width, t->height, pixels, t->width * t->height * 4,
                                                     kFormatRGBA8, 0);
    // The pixels read back belong to this function and are freed whether or not a slot could be
    // made.
    MemoryManager::Free(pixels);
    return copy;
}

// Widens the box to include r. This works only from a box that starts inside out, as
// Sprite_ComputeAutomaticBBox prepares it. For a 32-pixel frame left starts at 31 and right at 0;
// bounds 4 to 20 and then 10 to 25 give 4 to 25.
void GrowBox(CSprite* s, const BitmapRect& r) {
    s->bboxLeft = std::min(s->bboxLeft, r.left);
    s->bboxTop = std::min(s->bboxTop, r.top);
    s->bboxRight = std::max(s->bboxRight, r.right);
    s->bboxBottom = std::max(s->bboxBottom, r.bottom);
}

// The URL road's record, owned by the HTTP request.
struct UrlRecord {
    // Holds the index and not a pointer, because the sprite may be deleted while the download
    // runs.
    int32_t index, frames, ox, oy, flags;  // flags: 1 precise, 2 remove background, 4 smooth, 8 replace
};

// Runs when the request ends, loads the image if there is one and describes the outcome to the
// script in a new map. "status" is 0 when bytes arrived and -1 when none did or they could not be
// decoded; "http_status" is the server's own answer.
int32_t AddFromUrlDone(HTTP_REQ_CONTEXT* r, void* user, int32_t* mapIndex) {
    const UrlRecord* u = static_cast<const UrlRecord*>(user);
    double status = r->m_Received > 0 ? 0 : -1;
    // Null when the sprite has gone in the meantime; the data is then dropped, but the script
    // still gets its map.
    CSprite* s = Sprite_Data(u->index);
    if (r->m_HttpStatus == 200 && r->m_Received > 0 && r->m_pData && s) {
        const bool removeBack = (u->flags & 2) != 0;
        if (!s->LoadFromData(r->m_pData, r->m_Received, u->frames, (u->flags & 1) != 0, removeBack,
                             (u->flags & 4) != 0, u->ox, u->oy, !removeBack)) {
            g_DebugConsole->Output("Failed to decode data in Sprite_Add %s\n", r->m_pURL ? r->m_pURL : "");
            // Nothing was loaded: the script is told so, not handed an empty sprite as a success.
            status = -1;
        }
        Sprite_TableInsertName(u->index);
        Sprite_MarkInstancesDirty(u->index);
    }
    // The text pointer is null in the entries that carry a number.
    AsyncMapEntry entries[] = {{"filename", 0, r->m_pURL ? r->m_pURL : ""},
                               {"id", double(u->index), nullptr},
                               {"http_status", double(r->m_HttpStatus), nullptr},
                               {"status", status, nullptr}};
    *mapIndex = AsyncMap_Create(entries, 4);
    return 60;
}

// The only place that deletes the record. Clearing the pointer makes a second call harmless, since
// deleting null does nothing.
void UrlCleanup(HTTP_REQ_CONTEXT* r) {
    delete static_cast<UrlRecord*>(r->m_pUserContext);
    r->m_pUserContext = nullptr;
}

// Packs the load options into a record that must outlive this call, so it is allocated and left to
// UrlCleanup. Removing the background and smoothing, without the other two, gives flags 2 + 4 = 6.
void StartUrl(const char* url, int32_t index, int32_t frames, bool precise, bool removeBack, bool smooth, int32_t ox,
              int32_t oy, bool replace) {
    auto* record = new UrlRecord{index, frames, ox, oy,
                                 (precise ? 1 : 0) | (removeBack ? 2 : 0) | (smooth ? 4 : 0) | (replace ? 8 : 0)};
    LoadSave_HttpGet(url, AddFromUrlDone, UrlCleanup, record);
}

bool FileExists(const char* name) { return LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name); }

}  // namespace

bool Sprite_IsUrl(const char* name) {
    return name && (strncmp(name, "http://", 7) == 0 || strncmp(name, "https://", 8) == 0);
}

// Replaces the previous hook; null removes it.
void Sprite_SetDeleteHook(void (*hook)(int32_t)) { s_deleteHook = hook; }

// ---- CSprite: releasing ----

CSprite::~CSprite() { FreeOwnedPageEntries(); }

// Setting each slot to -1 lets a second call pass over it without freeing it twice. The list keeps
// its length, which callers clear themselves.
void CSprite::FreeTextures() {
    for (int32_t& slot : textures) {
        if (slot >= 0) GR_Texture_Free(slot);
        slot = -1;
    }
}

// Deletes the entries only when they are the sprite's own. Borrowed pointers are merely dropped,
// since another owner still uses them. Either way the list ends up empty and not owned.
void CSprite::FreeOwnedPageEntries() {
    if (ownsPageEntries) {
        for (TexturePageEntry* e : pageEntries) {
            // Told while the entry still exists, because the pointer means nothing after the
            // delete.
            GR_Texture_ForgetScriptValue(e);
            delete e;
        }
    }
    pageEntries.clear();
    ownsPageEntries = false;
}

// Returns the sprite to an empty bitmap sprite while keeping its table index. Loaders call it
// first and set their own values afterwards, since anything set earlier would be lost.
void CSprite::Clear() {
    vectorData.reset();
    skeletonData.reset();
    FreeOwnedPageEntries();
    bitmaps.clear();
    if (nineSlice) SetNineSlice(nullptr);
    FreeTextures();
    textures.clear();
    masks.clear();
    masksBuilt = false;
    // The game file's masks describe the image being replaced: reading them
    // for a new image of another size would run past their end.
    fileMasks = nullptr;
    fileMaskCount = 0;
    sequenceOffset = payloadOffset = 0;
    frameCount = 0;
    bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    // An empty sprite measures 1 by 1, not 0 by 0.
    width = height = 1;
    transparent = true;
    smooth = false;
    preload = true;
    bboxMode = 0;
    collisionKind = 1;
    originX = originY = 0;
    boundingRadius = 0;
    kind = kSpriteKindBitmap;
}

// The list can contain null frames, so its length says nothing; one real bitmap is enough for
// true.
bool CSprite::HoldsBitmaps() const {
    return std::any_of(bitmaps.begin(), bitmaps.end(), [](const auto& b) { return b != nullptr; });
}

// ---- CSprite: making frames ----

void CSprite::CreateTextures() {
    // The old slots go first, because overwriting their numbers would leak the textures. A sprite
    // with borrowed entries stops with no slots, as its pixels are on pages it does not own.
    FreeTextures();
    textures.clear();
    if (BorrowsPageEntries()) return;
    // One slot per bitmap in the same order, so CreatePageEntries can pair them by position.
    textures.assign(bitmaps.size(), -1);
    for (size_t i = 0; i < bitmaps.size(); ++i) {
        textures[i] = GR_Texture_CreateFromBitmap32(bitmaps[i].get());
        if (preload && textures[i] >= 0) GR_Texture_Preload(textures[i]);
    }
}

// Must follow CreateTextures, because each entry stores its frame's slot number and old numbers
// are stale once the slots are rebuilt. A missing bitmap gets a null entry, which keeps later
// frames at their own numbers.
void CSprite::CreatePageEntries() {
    if (BorrowsPageEntries()) return;
    FreeOwnedPageEntries();
    for (size_t i = 0; i < bitmaps.size(); ++i) {
        const CBitmap32* b = bitmaps[i].get();
        pageEntries.push_back(b ? NewEntry(b->GetWidth(), b->GetHeight(), i < textures.size() ? textures[i] : -1)
                                : nullptr);
    }
    ownsPageEntries = true;
}

// Cuts frame 0 of the set into equal columns, one per sprite frame. It takes over that bitmap and
// deletes it after conversion. Without an image the sprite is left empty.
void CSprite::LoadStrip(TBitmapFrames* set, bool removeBack, bool smoothFlag, int32_t frames, bool keepAlpha) {
    TBitmap* image = set ? set->GetFrame(0) : nullptr;
    Clear();
    transparent = removeBack;
    smooth = smoothFlag;
    if (!image) {
        g_DebugConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return;
    }
    const int32_t imageWidth = image->GetWidth();
    // More frames than columns would make frames 0 pixels wide.
    frames = std::clamp(frames, 1, std::max(1, std::min(imageWidth, kSpriteMaxFrames)));
    frameCount = frames;
    // Integer division: an image 100 pixels wide with 3 frames gives 33 each, and the last column
    // is not used. A request for 0 frames was raised to 1 above.
    width = imageWidth / frames;
    height = image->GetHeight();
    // Background removal and smoothing are applied to the whole strip before it is cut, so they
    // are done once and not per frame.
    CBitmap32 whole(image, removeBack, smoothFlag, keepAlpha);
    delete image;
    for (int32_t i = 0; i < frames; ++i) bitmaps.push_back(std::make_unique<CBitmap32>(&whole, i * width, 0, width, height));
}

// Shared last stage of the GIF, PNG and JPEG loads. LoadStrip clears the sprite, so origin,
// collision kind and the rest can only be set after it. False means that no frame came out.
bool CSprite::CreateFromPixels(const uint8_t* pixels, int32_t w, int32_t h, int32_t frames, bool precise,
                               bool removeBack, bool smoothFlag, int32_t ox, int32_t oy, bool keepAlpha) {
    TBitmapFrames set(pixels, w, h);
    LoadStrip(&set, removeBack, smoothFlag, frames, keepAlpha);
    bboxMode = 0;
    preload = true;
    collisionKind = precise ? 1 : 0;
    originX = ox;
    originY = oy;
    CreateTextures();
    CreatePageEntries();
    ComputeBBox();
    BuildRuntimeMasks();
    return frameCount > 0;
}

// Every false return comes before the sprite is cleared, so data that cannot be decoded leaves the
// old image in place.
bool CSprite::LoadFromData(const uint8_t* bytes, int32_t length, int32_t frames, bool precise, bool removeBack,
                           bool smoothFlag, int32_t ox, int32_t oy, bool keepAlpha) {
    int32_t w = -1, h = -1;
    switch (KindOf(bytes, length)) {
        case ImageKind::kASTC: {
            // An ASTC file starts with a 16-byte header, and the sizes are read from it.
            if (length < 16) return false;
            // Width and height are 24-bit numbers, lowest byte first: bytes 64, 1, 0 give 64 + 256
            // = 320.
            w = bytes[7] | (bytes[8] << 8) | (bytes[9] << 16);
            h = bytes[10] | (bytes[11] << 8) | (bytes[12] << 16);
            if (!Image_SizeAllowed(w, h)) return false;
            Clear();
            // Compressed blocks are never read as pixels: the whole frame is
            // its box and it has no mask.
            frameCount = 1;
            width = w;
            height = h;
            collisionKind = precise ? 1 : 0;
            originX = ox;
            originY = oy;
            textures.push_back(GR_Texture_CreateFromFileData(bytes, length));
            if (textures[0] >= 0) {
                // The size from the header is written to the slot here, before preloading.
                if (::TextureSlot* t = GR_Texture_GetEntry(textures[0])) {
                    t->width = w;
                    t->height = h;
                }
                GR_Texture_Preload(textures[0]);
            }
            pageEntries.push_back(NewEntry(w, h, textures[0]));
            ownsPageEntries = true;
            // Box edges are inclusive, so a width of 320 gives a right edge of 319. Left and top
            // are still 0 from Clear.
            bboxRight = float(w - 1);
            bboxBottom = float(h - 1);
            ComputeBoundingRadius();
            return true;
        }
        case ImageKind::kGIF: {
            // Each decoder's buffer must go back through its own release function, here
            // FreeGIFData. The frames are built before that, while px is still valid.
            uint8_t* px = ReadGIF(bytes, length, &w, &h, 0, false);
            if (!px) return false;
            CreateFromPixels(px, w, h, frames, precise, removeBack, smoothFlag, ox, oy, keepAlpha);
            FreeGIFData(px);
            return true;
        }
        case ImageKind::kPNG: {
            uint8_t* px = ReadPNGFile(bytes, length, &w, &h, false);
            if (!px) return false;
            CreateFromPixels(px, w, h, frames, precise, removeBack, smoothFlag, ox, oy, keepAlpha);
            // Takes no pointer: the reader keeps track of its own buffer, so px must not be used
            // after this.
            FreePNGFile();
            return true;
        }
        case ImageKind::kJPEG: {
            uint8_t* px = ReadJPEG(bytes, length, &w, &h);
            if (!px) return false;
            CreateFromPixels(px, w, h, frames, precise, removeBack, smoothFlag, ox, oy, keepAlpha);
            FreeJPEGData(px);
            return true;
        }
        default: return false;
    }
}

// Compares the last five characters, ignoring case. The length test keeps the pointer from
// starting before the name; ".json" on its own just passes.
bool Sprite_IsSkeletonFileName(const char* name) {
    const size_t length = name ? strlen(name) : 0;
    return length > 4 && strcasecmp(name + length - 5, ".json") == 0;
}

// Takes ownership of data and turns the sprite into a skeleton sprite. Clear must come first,
// because it drops skeleton data and resets the kind. Without a computeSize service the size is 0
// by 0.
void Sprite_TakeSkeleton(CSprite* sprite, SkeletonSpriteData* data, int32_t ox, int32_t oy) {
    sprite->Clear();
    const SpriteSkeletonServices& skeleton = Sprite_GetSkeletonServices();
    int32_t w = 0, h = 0;
    if (skeleton.computeSize) skeleton.computeSize(data, &w, &h);
    sprite->skeletonData.reset(data);
    sprite->kind = kSpriteKindSpine;
    // With the largest 32-bit count, taking an image index modulo the frame count leaves any
    // smaller non-negative index unchanged.
    sprite->frameCount = 0x7FFFFFFF;
    sprite->width = w;
    sprite->height = h;
    sprite->originX = ox;
    sprite->originY = oy;
}

// Tries a ".json" name as a skeleton first and everything else, or a skeleton that fails its test,
// as an image. The sprite is not cleared until something usable is found.
bool CSprite::LoadFromFile(const char* name, int32_t frames, bool precise, bool removeBack, bool smoothFlag,
                           int32_t ox, int32_t oy, bool keepAlpha) {
    const SpriteSkeletonServices& skeleton = Sprite_GetSkeletonServices();
    if (Sprite_IsSkeletonFileName(name) && skeleton.loadFile) {
        SkeletonSpriteData* data = skeleton.loadFile(name, -1);
        if (skeleton.isValid && skeleton.isValid(data)) {
            Sprite_TakeSkeleton(this, data, ox, oy);
            return true;
        }
        if (skeleton.dispose) skeleton.dispose(data);  // not a skeleton: tried as an image
    }
    int32_t size = 0;
    // A file in the save area hides a bundled one of the same name. The bundle is also tried when
    // reading the saved file gave nothing.
    uint8_t* bytes = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &size) : nullptr;
    if (!bytes && LoadSave_BundleFileExists(name)) bytes = LoadSave_ReadBundleFile(name, &size);
    if (!bytes) return false;
    const bool ok = LoadFromData(bytes, size, frames, precise, removeBack, smoothFlag, ox, oy, keepAlpha);
    MemoryManager::Free(bytes);
    return ok;
}

// Makes a one-frame sprite; the bitmap stays the caller's to delete. Unlike LoadFromData this
// clears first, so an invalid bitmap leaves an empty sprite with no frames.
void CSprite::CreateFromBitmap(TBitmap* bitmap, bool precise, bool transparentFlag, bool smoothFlag, bool preloadFlag,
                               int32_t ox, int32_t oy, bool direct) {
    Clear();
    auto frame = std::make_unique<CBitmap32>(bitmap, transparentFlag, smoothFlag, direct);
    if (!frame->IsValid()) return;
    frameCount = 1;
    width = frame->GetWidth();
    height = frame->GetHeight();
    bboxMode = 0;
    transparent = transparentFlag;
    smooth = smoothFlag;
    preload = preloadFlag;
    collisionKind = precise ? 1 : 0;
    originX = ox;
    originY = oy;
    bitmaps.push_back(std::move(frame));
    CreateTextures();
    CreatePageEntries();
    ComputeBBox();
    BuildRuntimeMasks();
}

// Appends one frame. The first frame sets the sprite's size and later ones are resized to it. An
// invalid bitmap, or a sprite already at kSpriteMaxFrames, changes nothing.
void CSprite::AddFrameFromBitmap(TBitmap* bitmap, bool removeBack, bool smoothFlag, bool direct) {
    auto frame = std::make_unique<CBitmap32>(bitmap, removeBack, smoothFlag, direct);
    if (!frame->IsValid() || frameCount >= kSpriteMaxFrames) return;
    if (frameCount == 0) width = frame->GetWidth(), height = frame->GetHeight();
    if (frame->GetWidth() != width || frame->GetHeight() != height) frame->Resize(width, height);
    // Brings the list to exactly frameCount entries, padding with null, so the new bitmap lands at
    // the new frame's number.
    bitmaps.resize(size_t(frameCount));
    bitmaps.push_back(std::move(frame));
    ++frameCount;
    // Empties borrowed lists as well, since the two rebuilding steps below return early while
    // entries are borrowed.
    FreeOwnedPageEntries();
    CreateTextures();
    CreatePageEntries();
    ComputeBBox();
    BuildRuntimeMasks();
}

// Gives a new bitmap that the caller deletes, or null. The frame number must be in range; it is
// not wrapped.
TBitmap* CSprite::GetFrameTBitmap(int32_t frame) const {
    if (kind != kSpriteKindBitmap || frame < 0 || frame >= frameCount || size_t(frame) >= bitmaps.size() ||
        !bitmaps[size_t(frame)])
        return nullptr;
    return bitmaps[size_t(frame)]->CreateTBitmap();
}

// ---- reading frames back ----

std::unique_ptr<CBitmap32> GenerateBitmapDataForFrame(const CSprite& s, int32_t frame) {
    // Rebuilds a frame from its texture page: reads the stored rectangle, then puts it at its
    // offset on a transparent canvas of the frame's full size. Null means the frame cannot be
    // read; the caller must allow for that.
    if (s.kind != kSpriteKindBitmap || frame < 0 || frame >= s.frameCount) return nullptr;
    const TexturePageEntry* e = s.PageEntry(frame);
    if (!e || e->sourceWidth < 1 || e->sourceHeight < 1 || e->targetWidth < 1 || e->targetHeight < 1) return nullptr;
    TextureSlot* t = GR_Texture_Get(e->page, false, true, true);
    if (!t || !t->texture) return nullptr;
    if (t->texture->format != kFormatRGBA8) {
        VM_Error("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
                 GR_Surface_FormatName(t->texture->format), GR_Surface_FormatName(kFormatRGBA8));
        return nullptr;
    }
    const int32_t sw = e->sourceWidth, sh = e->sourceHeight, tw = e->targetWidth, th = e->targetHeight;
    uint8_t* source = GR_Texture_ReadPixels(t->texture, e->sourceX, e->sourceY, sw, sh);
    if (!source) return nullptr;
    // The ratio of drawn size to stored size, 1 when the page holds the frame unscaled. The size
    // tests above keep the divisor from being 0.
    const float sx = float(tw) / float(sw), sy = float(th) / float(sh);
    // Never smaller than the stored part as drawn, so the clamps below have a valid range. A part
    // 20 wide in a frame 32 wide gives W = 32, and targetX = 5 is kept because it lies within 0 to
    // 12.
    const int32_t W = std::max(tw, int32_t(sx * float(e->boundWidth)));
    const int32_t H = std::max(th, int32_t(sy * float(e->boundHeight)));
    if (!Image_SizeAllowed(W, H)) {
        MemoryManager::Free(source);
        return nullptr;
    }
    CBitmap32 placed(W, H, 0);
    uint32_t* out = placed.GetPixelArray()->pixels;
    std::fill(out, out + size_t(W) * size_t(H), 0u);
    // Keeping the corner between 0 and W - tw guarantees that every write below stays inside the
    // canvas.
    const int32_t x0 = std::clamp(int32_t(sx * float(e->targetX)), 0, W - tw);
    const int32_t y0 = std::clamp(int32_t(sy * float(e->targetY)), 0, H - th);
    const uint32_t* in = reinterpret_cast<const uint32_t*>(source);
    if (tw == sw && th == sh) {
        for (int32_t row = 0; row < th; ++row)
            memcpy(out + size_t(y0 + row) * W + x0, in + size_t(row) * sw, size_t(sw) * 4);
    } else {
        // Nearest-pixel scaling that carries over the part of the offset lost when x0 and y0 were
        // cut to whole pixels. From 2 to 4 pixels with no fraction, columns 0 to 3 read source
        // columns 0, 0, 1, 1.
        const float fx = sx * float(e->targetX) - std::floor(sx * float(e->targetX));
        const float fy = sy * float(e->targetY) - std::floor(sy * float(e->targetY));
        for (int32_t row = 0; row < th; ++row) {
            // Rounding and the added fraction can reach past the last row, so the index is held
            // within the source.
            const int32_t srow = std::clamp(int32_t((float(row) + fy) / sy), 0, sh - 1);
            for (int32_t col = 0; col < tw; ++col) {
                const int32_t scol = std::clamp(int32_t((float(col) + fx) / sx), 0, sw - 1);
                out[size_t(y0 + row) * W + x0 + col] = in[size_t(srow) * sw + scol];
            }
        }
    }
    MemoryManager::Free(source);
    return std::make_unique<CBitmap32>(&placed);
}

// All or nothing: frames are collected aside and the sprite's list is replaced only when every one
// could be read, so a failure keeps the present bitmaps.
bool CSprite::GenerateBitmaps() {
    if (kind != kSpriteKindBitmap) return false;
    std::vector<std::unique_ptr<CBitmap32>> made;
    for (int32_t f = 0; f < frameCount; ++f) {
        std::unique_ptr<CBitmap32> b = GenerateBitmapDataForFrame(*this, f);
        if (!b) return false;
        made.push_back(std::move(b));
    }
    bitmaps = std::move(made);
    return true;
}

// The automatic box of a bitmap sprite: the union of its frames' opaque
// bounds, from its frame bitmaps or, failing those, frames read back.
void Sprite_ComputeAutomaticBBox(CSprite* s) {
    // Declared out here because `frames` may point at it until the last loop ends.
    std::vector<std::unique_ptr<CBitmap32>> generated;
    const std::vector<std::unique_ptr<CBitmap32>>* frames = &s->bitmaps;
    if (!s->HoldsBitmaps()) {
        if (s->kind != kSpriteKindBitmap) return;
        for (int32_t f = 0; f < s->frameCount; ++f) {
            std::unique_ptr<CBitmap32> b = GenerateBitmapDataForFrame(*s, f);
            // Stops at the first unreadable frame, so the box covers the frames before it. If
            // there are none, the old box stays.
            if (!b) break;
            generated.push_back(std::move(b));
        }
        if (generated.empty()) return;
        frames = &generated;
    }
    // Starts inside out, so the first frame's bounds replace all four edges.
    s->bboxLeft = float(s->width - 1);
    s->bboxTop = float(s->height - 1);
    s->bboxRight = s->bboxBottom = 0;
    for (const auto& b : *frames)
        if (b) GrowBox(s, b->GetOpaqueBounds());
}

// ---- copying between sprites ----

void CSprite::Assign(const CSprite& source) {
    // Assigning a sprite to itself would clear it before it is read, so that does nothing. Other
    // kinds are ignored too. The copy then takes one of three ways: share borrowed entries, copy
    // owned textures, or copy bitmaps and rebuild.
    if (source.kind != kSpriteKindBitmap || &source == this) return;
    Clear();
    width = source.width;
    height = source.height;
    bboxLeft = source.bboxLeft;
    bboxTop = source.bboxTop;
    bboxRight = source.bboxRight;
    bboxBottom = source.bboxBottom;
    transparent = source.transparent;
    smooth = source.smooth;
    preload = source.preload;
    bboxMode = source.bboxMode;
    collisionKind = source.collisionKind;
    originX = source.originX;
    originY = source.originY;
    frameCount = source.frameCount;
    boundingRadius = source.boundingRadius;
    if (source.BorrowsPageEntries()) {
        // Only pointers are copied. Clear left ownsPageEntries false, so neither sprite will
        // delete them.
        pageEntries = source.pageEntries;
    } else if (source.ownsPageEntries && !source.HoldsBitmaps()) {
        // Copies keep the positions of the source's slots, and the entries below are redirected by
        // position. With source slots 40 and 41 copied to 57 and 58, an entry on page 41 is found
        // at position 1 and moves to 58.
        for (int32_t slot : source.textures) textures.push_back(slot >= 0 ? CopyTexture(slot) : -1);
        for (const TexturePageEntry* e : source.pageEntries) {
            if (!e) {
                pageEntries.push_back(nullptr);
                continue;
            }
            auto* copy = new TexturePageEntry(*e);
            auto at = std::find(source.textures.begin(), source.textures.end(), int32_t(e->page));
            if (at == source.textures.end()) {
                g_DebugConsole->Output("CSprite::Assign() Error duplicating TPE data for sprite %d\n", source.index);
                copy->page = -1;
            } else {
                copy->page = Short(textures[size_t(at - source.textures.begin())]);
            }
            pageEntries.push_back(copy);
        }
        ownsPageEntries = true;
    } else {
        for (const auto& b : source.bitmaps) bitmaps.push_back(b ? std::make_unique<CBitmap32>(b.get()) : nullptr);
        CreateTextures();
        if (source.pageEntries.empty() || source.ownsPageEntries) CreatePageEntries();
    }
    // Masks are built anew from the copied image instead of being copied.
    BuildRuntimeMasks();
    if (source.nineSlice) {
        // A separate object, so changing one sprite's nine-slice later does not affect the
        // other's.
        auto* nine = new NineSlice();
        nine->left = source.nineSlice->left;
        nine->top = source.nineSlice->top;
        nine->right = source.nineSlice->right;
        nine->bottom = source.nineSlice->bottom;
        nine->enabled = source.nineSlice->enabled;
        std::copy(std::begin(source.nineSlice->tileModes), std::end(source.nineSlice->tileModes), nine->tileModes);
        SetNineSlice(nine);
    }
}

void CSprite::AddFromSprite(const CSprite& source) {
    if (fromGameData) {
        VM_ErrorText("sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
        return;
    }
    // The sum is taken in 64 bits because a skeleton sprite's frame count is already the largest
    // 32-bit value. The size test protects the divisions further down.
    if (&source == this || source.frameCount <= 0 || frameCount + int64_t(source.frameCount) > kSpriteMaxFrames ||
        source.width < 1 || source.height < 1)
        return;
    if (frameCount == 0) width = source.width, height = source.height;
    const int32_t added = source.frameCount;
    // With bitmaps at hand the new frames become bitmaps too, resized to this sprite, and
    // everything derived is rebuilt. A frame that cannot be read stays as null so that the
    // numbering holds.
    if (HoldsBitmaps()) {
        bitmaps.resize(size_t(frameCount));
        for (int32_t f = 0; f < added; ++f) {
            const CBitmap32* own = size_t(f) < source.bitmaps.size() ? source.bitmaps[size_t(f)].get() : nullptr;
            std::unique_ptr<CBitmap32> b = own ? std::make_unique<CBitmap32>(own) : GenerateBitmapDataForFrame(source, f);
            if (b && (b->GetWidth() != width || b->GetHeight() != height)) b->Resize(width, height);
            bitmaps.push_back(std::move(b));
        }
        frameCount += added;
        CreateTextures();
        CreatePageEntries();
        ComputeBBox();
        BuildRuntimeMasks();
        return;
    }
    // Entries borrowed from another sprite become the sprite's own copies
    // (their pages stay the other's: only slots in `textures` are freed).
    if (BorrowsPageEntries()) {
        for (TexturePageEntry*& e : pageEntries) e = e ? new TexturePageEntry(*e) : nullptr;
        ownsPageEntries = true;
    }
    // A cleared sprite has the flag off; without this the entries added below would count as
    // borrowed and not be deleted.
    if (pageEntries.empty()) ownsPageEntries = true;
    // Padding with null makes the first added entry land at index frameCount.
    pageEntries.resize(size_t(frameCount));
    // Fits the added frames to this sprite's size. For a width of 64 against 32 the factor is 2,
    // so a target width of 20 becomes 40 and an offset of 3 becomes 6. The source rectangle is not
    // scaled, as it still addresses the same texture pixels.
    const double scaleX = double(width) / source.width, scaleY = double(height) / source.height;
    auto scaled = [](int64_t v, double k) { return Short(int64_t(double(v) * k)); };
    for (int32_t f = 0; f < added; ++f) {
        TexturePageEntry* copy = nullptr;
        const TexturePageEntry* e = source.PageEntry(f);
        if (source.ownsPageEntries && !source.HoldsBitmaps() && e) {
            copy = new TexturePageEntry(*e);
            auto at = std::find(source.textures.begin(), source.textures.end(), int32_t(e->page));
            if (at == source.textures.end()) {
                g_DebugConsole->Output("CSprite::AddFromSprite() Error duplicating TPE data for sprite %d\n",
                                       source.index);
                copy->page = -1;
            } else {
                // Each copied slot once, however many entries share it.
                const size_t k = size_t(at - source.textures.begin());
                const int32_t slot = CopyTexture(source.textures[k]);
                textures.push_back(slot);
                copy->page = Short(slot);
            }
        } else {
            // Frames of the game data (or frame bitmaps): read back, each with its own texture and entry.
            std::unique_ptr<CBitmap32> b = GenerateBitmapDataForFrame(source, f);
            if (b) {
                const int32_t slot = GR_Texture_CreateFromBitmap32(b.get());
                textures.push_back(slot);
                copy = NewEntry(b->GetWidth(), b->GetHeight(), slot);
            }
        }
        if (copy) {
            copy->targetX = scaled(copy->targetX, scaleX);
            copy->targetY = scaled(copy->targetY, scaleY);
            copy->targetWidth = scaled(copy->targetWidth, scaleX);
            copy->targetHeight = scaled(copy->targetHeight, scaleY);
        }
        // Pushed even when null, so an unreadable frame still takes up its number.
        pageEntries.push_back(copy);
    }
    frameCount += added;
    // The box is the union of both boxes, with the source's scaled first: a right edge of 31 at
    // factor 2 counts as 62.
    bboxLeft = std::min(bboxLeft, float(source.bboxLeft * scaleX));
    bboxTop = std::min(bboxTop, float(source.bboxTop * scaleY));
    bboxRight = std::max(bboxRight, float(source.bboxRight * scaleX));
    bboxBottom = std::max(bboxBottom, float(source.bboxBottom * scaleY));
    BuildRuntimeMasks();
}

// Gives each frame the alpha of a source frame, working on bitmaps only. Sprites that borrow
// entries are refused because their pages are not theirs to change.
void CSprite::SetAlphaFromSprite(const CSprite& source) {
    if (source.frameCount <= 0) return;
    if (BorrowsPageEntries()) {
        VM_ErrorText("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (source.BorrowsPageEntries()) {
        VM_ErrorText("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    for (int32_t i = 0; i < frameCount && size_t(i) < bitmaps.size(); ++i) {
        // Source frames repeat: with 2 of them, frames 0 to 4 take 0, 1, 0, 1, 0.
        const size_t k = size_t(i % source.frameCount);
        if (bitmaps[size_t(i)] && k < source.bitmaps.size() && source.bitmaps[k])
            bitmaps[size_t(i)]->SetAlphaFromBitmap(source.bitmaps[k].get());
    }
    // The textures still show the old alpha, so they are made again, and the entries after them
    // because the slot numbers change.
    CreateTextures();
    CreatePageEntries();
}

// ---- the table ----

int32_t Sprite_AddNew() {
    // The name is entered only once the table has a place for the sprite.
    const int32_t index = Sprite_TableGrow();
    Sprite_TableInsertName(index);
    return index;
}

// Gives the sprite a filled circle of radius 32 on a transparent 64 by 64 image, drawn on a
// temporary surface. Returns -1 when the sprite is missing or the surface cannot be made or drawn
// to.
int32_t Sprite_SetPlaceholderImage(int32_t index) {
    CSprite* s = Sprite_Data(index);
    if (!s) return -1;
    const int32_t surface = GR_Surface_Create(64, 64, -1, kFormatRGBA8);
    if (surface < 0) return -1;
    // A target that was not set needs no pop, so only the surface is released on failure.
    if (!GR_Surface_SetTarget(0, surface)) {
        GR_Surface_Free(surface, true);
        return -1;
    }
    GR_Draw_ClearAlpha(0, 0);
    GR_Draw_Circle(false, 32, 32, 32);
    TBitmap* image = GR_Surface_Screenshot_Part(surface, 0, 0, 64, 64);
    if (image) s->CreateFromBitmap(image, true, true, true, false, 0, 0, false);
    delete image;
    // The target is restored before the surface it points at is freed.
    GR_Surface_PopTarget();
    GR_Surface_Free(surface, true);
    return index;
}

// Returns the new index, or -1. For a URL the index names a sprite that stays empty until
// AddFromUrlDone fills it.
int32_t Sprite_Add(const char* name, int32_t frames, bool precise, bool removeBack, bool smooth, int32_t ox,
                   int32_t oy) {
    if (!name) return -1;
    // The place is made before loading because the loaders fill an existing sprite.
    const int32_t index = Sprite_TableGrow();
    if (Sprite_IsUrl(name)) {
        StartUrl(name, index, frames, precise, removeBack, smooth, ox, oy, false);
        Sprite_TableInsertName(index);
        return index;
    }
    CSprite* s = Sprite_Data(index);
    const bool loaded = FileExists(name) &&
                        (Sprite_IsVectorFileName(name)
                             ? Sprite_LoadVectorFile(s, name, ox, oy)
                             : s->LoadFromFile(name, frames, precise, removeBack, smooth, ox, oy, !removeBack));
    if (!loaded) {
        // Takes back the place made above, so a failed load leaves no empty sprite behind.
        Sprite_TableShrink();
        return -1;
    }
    Sprite_TableInsertName(index);
    return index;
}

// Loads a new image under an existing index, so references to the sprite stay good. False for a
// URL means only that nothing is loaded yet.
bool Sprite_Replace(int32_t index, const char* name, int32_t frames, bool precise, bool removeBack, bool smooth,
                    int32_t ox, int32_t oy) {
    if (!name || index < 0 || index >= Sprite_TableSize()) return false;
    if (Sprite_IsUrl(name)) {
        Sprite_TableEnsure(index);
        StartUrl(name, index, frames, precise, removeBack, smooth, ox, oy, true);
        return false;
    }
    // Tested before the table is touched, so a missing file changes nothing.
    if (!FileExists(name)) return false;
    CSprite* s = Sprite_TableEnsure(index);
    const bool ok = s->LoadFromFile(name, frames, precise, removeBack, smooth, ox, oy, !removeBack);
    Sprite_TableInsertName(index);
    Sprite_MarkInstancesDirty(index);
    return ok;
}

bool Sprite_Delete(int32_t index) {
    if (!Sprite_Data(index)) return false;
    // Runs while the sprite is still in the table, so the hook can look it up.
    if (s_deleteHook) s_deleteHook(index);
    return Sprite_TableDelete(index);
}

// Copies a sprite to a new index and gives the copy its own pixels where they can be read back.
// That is what lets the built-ins that refuse borrowed sprites work on a duplicate.
int32_t Sprite_Duplicate(int32_t index) {
    if (!Sprite_Data(index)) return -1;
    const int32_t n = Sprite_AddNew();
    CSprite* copy = Sprite_Data(n);
    // Both sprites are looked up after the table has grown, so no pointer is held across the
    // growth.
    copy->Assign(*Sprite_Data(index));
    if (!copy->HoldsBitmaps() && copy->kind == kSpriteKindBitmap && copy->GenerateBitmaps()) {
        // Entries are saved by value, since rebuilding deletes or drops them. A null entry is
        // stored as a blank one to keep positions equal.
        std::vector<TexturePageEntry> remembered;
        for (const TexturePageEntry* e : copy->pageEntries) remembered.push_back(e ? *e : TexturePageEntry{});
        // Borrowed entries are dropped without deleting them; left in place they would make both
        // rebuilding steps return early.
        if (!copy->ownsPageEntries) copy->pageEntries.clear();
        copy->CreateTextures();
        copy->CreatePageEntries();
        for (size_t f = 0; f < copy->pageEntries.size() && f < remembered.size(); ++f) {
            TexturePageEntry* e = copy->pageEntries[f];
            const TexturePageEntry& r = remembered[f];
            // Also keeps the division below from dividing by zero.
            if (!e || r.sourceWidth <= 0) continue;
            // A whole-number factor of at least 1: target 64 over source 32 gives 2, while 48 over
            // 32 gives 1 and 20 over 32 is raised from 0 to 1.
            const int32_t d = std::max(1, r.targetWidth / r.sourceWidth);
            e->targetWidth = Short(int64_t(e->targetWidth) * d);
            e->targetHeight = Short(int64_t(e->targetHeight) * d);
            e->boundWidth = e->targetWidth;
            e->boundHeight = e->targetHeight;
        }
    }
    Sprite_TableInsertName(n);
    return n;
}

// The destination must lie within the table but may be an empty place, which TableEnsure fills.
// True means the indices were good; CSprite::Assign itself ignores sources that are not bitmaps.
bool Sprite_Assign(int32_t destination, int32_t source) {
    const CSprite* from = Sprite_Data(source);
    if (!from || destination < 0 || destination >= Sprite_TableSize()) return false;
    CSprite* to = Sprite_TableEnsure(destination);
    to->Assign(*from);
    Sprite_TableInsertName(destination);
    return true;
}
