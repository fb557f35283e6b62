/*
 * Maps small integer slots to texture objects, brings missing textures in on demand and gives
 * scripts stable handles for them. Creation makes an object, takes a slot and lets Finish join the
 * two. Lookup goes through GR_Texture_Get, which asks the callbacks in s_loader to load the
 * texture and otherwise lends the slot the object of a substitute. Script values are either plain
 * slot indices or handles above kHandleBase, and both go through GR_Texture_ResolveScriptValue.
 * Slots, handles and loader are shared static state, and objects have to be freed before the table
 * is reset.
 */
#include "graphics/texture_table.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/owning_list.h"
#include "graphics/bitmap32.h"
#include "graphics/graphics_backend.h"
#include "graphics/texture_object.h"
#include "graphics/texture_upload.h"
#include "runner/game_file.h"

namespace {
// The table owns the slots through pointers, so a TextureSlot* stays valid while the vector grows.
// Freed slots stay in place for reuse, which keeps the other indices stable.
std::vector<TextureSlot*> s_slots;
TexturePageLoader s_loader;
void (*s_freeAllHook)() = nullptr;

// Script handles: far above any slot index, so the two never meet.
constexpr int64_t kHandleBase = int64_t(1) << 40;
// Either entry or slot names the texture. Both empty, {nullptr, -1}, marks a retired handle.
struct ScriptTexture {
    const TexturePageEntry* entry;
    int32_t slot;
};
// A handle's offset from kHandleBase is its position here, so single elements are blanked and not
// erased; erasing one would shift the meaning of the handles behind it.
std::vector<ScriptTexture> s_handles;
// The two maps find the handle already given to an entry or slot, so asking twice returns the same
// value.
std::unordered_map<const void*, int64_t> s_entryHandles;
std::unordered_map<int32_t, int64_t> s_slotHandles;

// Returns the lowest free slot, reset to its defaults, or appends one. The slot is not yet marked
// in use, so Finish must run before the next TakeSlot or both would get the same index.
int32_t TakeSlot() {
    int32_t index = 0;
    for (; index < static_cast<int32_t>(s_slots.size()); ++index)
        if (!s_slots[index]->inUse) break;
    if (index == static_cast<int32_t>(s_slots.size())) OwningList_Append(s_slots);
    *s_slots[index] = TextureSlot{};
    return index;
}

// Links object and slot both ways and marks the slot taken. width and height are the size the
// caller asked for, while the texture size and the texel steps come from the object. A null object
// counts as a 1x1 texture, so the steps stay finite.
int32_t Finish(int32_t index, TextureObject* object, int32_t width, int32_t height) {
    TextureSlot* s = s_slots[index];
    s->texture = object;
    if (object) object->slot = index;
    s->inUse = 1;
    s->borrowed = 0;
    s->width = width;
    s->height = height;
    s->textureWidth = object ? object->width : 1;
    s->textureHeight = object ? object->height : 1;
    s->texelWidth = s->textureWidth > 0 ? 1.0f / s->textureWidth : 1.0f;
    s->texelHeight = s->textureHeight > 0 ? 1.0f / s->textureHeight : 1.0f;
    return index;
}

// A borrowed object does not count as ready, so later calls still try to load the slot's own
// texture.
bool Ready(const TextureSlot* s) { return s->texture && !s->borrowed; }

// Borrows the object of another slot when it is in use with its own object.
bool Borrow(TextureSlot* s, int32_t from) {
    // A lender that is itself borrowing is refused, so loans cannot form chains. The borrower
    // keeps its own sizes, and the borrowed mark stops GR_Texture_Free from freeing an object that
    // belongs to another slot.
    TextureSlot* other = GR_Texture_GetEntry(from);
    if (!other || other == s || other->borrowed || !other->texture) return false;
    s->texture = other->texture;
    s->borrowed = 1;
    return true;
}
}  // namespace

// The callbacks are optional: each one is tested for null before it is called.
void GR_Texture_SetPageLoader(const TexturePageLoader& loader) { s_loader = loader; }
TexturePageLoader& GR_Texture_PageLoader() { return s_loader; }
void GR_Texture_SetFreeAllHook(void (*hook)()) { s_freeAllHook = hook; }
void GR_Texture_FreeSurfaces() {
    if (s_freeAllHook) s_freeAllHook();
}
int32_t GR_Texture_Count() { return static_cast<int32_t>(s_slots.size()); }

// ---- creation ----

int32_t GR_Texture_CreateFromWAD(const uint8_t* data, int32_t length, uint32_t scalable) {
    const int32_t index = TakeSlot();
    if (!data) return Finish(index, nullptr, 1, 1);
    TextureObject* t = Graphics::CreateTextureFromData(const_cast<uint8_t*>(data), length, nullptr, kFormatRGBA8,
                                                       scalable & 1);
    // Has to come before Finish, which takes the size from the object; a new object from data
    // starts at 0x0.
    Graphics::ReadTextureHeader(t);
    return Finish(index, t, t->width, t->height);
}

// Read when a target is created, so changing it affects later targets only.
bool g_SurfaceDepthDisabled = false;

// A target may need a color texture and renderbuffers of the same size, so the smaller of the two
// limits counts. Without graphics there is no device limit to apply.
int32_t GR_Texture_MaxTargetSize() {
    if (!GR_GraphicsReady()) return INT32_MAX;
    return std::min(GR_Caps().maxTextureSize, GR_Caps().maxRenderbufferSize);
}

int32_t GR_Texture_CreateRenderTarget(int32_t width, int32_t height, bool isTarget, bool extra, int32_t format) {
    const int32_t limit = GR_Texture_MaxTargetSize();
    // Checked before a slot is taken, so a refused size leaves the table unchanged.
    if (width > limit || height > limit) {
        g_DebugConsole->Output("Render target %dx%d is larger than the device allows (%d)\n", width, height, limit);
        return -1;
    }
    uint32_t flags = 0;
    // Without isTarget the flags stay 0, and the object gets zeroed CPU pixels instead of a
    // framebuffer.
    if (isTarget) flags = kCreateRenderTarget | (g_SurfaceDepthDisabled ? 0u : kCreateDepth) | (extra ? 8u : 0u);
    const int32_t index = TakeSlot();
    return Finish(index, Graphics::CreateTextureObject(width, height, 0, flags, format), width, height);
}

int32_t GR_Texture_CreateFromFileData(const uint8_t* data, int32_t length) {
    if (!data || length <= 0) return -1;
    // The object keeps its source: a copy of the caller's bytes.
    auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(length), __FILE__, __LINE__, false));
    memcpy(copy, data, size_t(length));
    TextureObject* t = Graphics::CreateTextureFromData(copy, length, nullptr, kFormatRGBA8, 0);
    Graphics::ReadTextureHeader(t);
    const int32_t index = TakeSlot();
    return Finish(index, t, t->width, t->height);
}

int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const uint8_t* pixels, int32_t length,
                                    int32_t format, uint32_t creationFlags) {
    // The exact length decides what the bytes are. A 64x64 image in format 6 is taken as raw
    // pixels only at 64 * 64 * 4 = 16384 bytes; another length is handed on as an encoded image.
    const int32_t bpp = format >= 6 && format <= 15 ? Texture_BytesPerPixel(format) : 1;
    if (width > 0 && height > 0 && int64_t(length) == int64_t(width) * height * bpp) {
        TextureObject* t = Graphics::CreateTextureFromPixels(pixels, length, width, height, nullptr, format,
                                                             creationFlags);
        const int32_t index = TakeSlot();
        return Finish(index, t, width, height);
    }
    const int32_t index = GR_Texture_CreateFromFileData(pixels, length);
    // The caller's size replaces the one from the image header, but the texel steps still follow
    // the real texture, which is what the UV size is worked out from.
    if (index >= 0) s_slots[index]->width = width, s_slots[index]->height = height;
    return index;
}

int32_t GR_Texture_CreateFromBitmap32(const CBitmap32* bitmap) {
    if (!bitmap || !bitmap->IsValid()) return -1;
    const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
    return GR_Texture_CreateFromPixels(w, h, reinterpret_cast<const uint8_t*>(bitmap->GetPixelArray()->pixels),
                                       w * h * 4, kFormatRGBA8, 0);
}

// Turns coverage into white pixels whose alpha is the coverage: 0x80 becomes 0x80FFFFFF, stored in
// little-endian memory as FF FF FF 80, which is RGBA order.
int32_t GR_Texture_CreateFromAlphaBitmap(int32_t width, int32_t height, const uint8_t* coverage) {
    if (width <= 0 || height <= 0 || !coverage) return -1;
    const int64_t count = int64_t(width) * height;
    auto* pixels = static_cast<uint32_t*>(MemoryManager::Alloc(uint64_t(count) * 4, __FILE__, __LINE__, false));
    for (int64_t i = 0; i < count; ++i) pixels[i] = (uint32_t(coverage[i]) << 24) | 0xFFFFFFu;
    const int32_t index = GR_Texture_CreateRenderTarget(width, height, false, false, kFormatRGBA8);
    // A refused size arrives here as index -1. The lookup then gives null, the copy is skipped,
    // and GR_Texture_Free ignores the index.
    TextureSlot* s = GR_Texture_Get(index, false, true, true, true);
    // The object has no GL texture yet, so a successful copy also starts its upload.
    const bool ok = s && !s->borrowed &&
                    Graphics::CopySurface(s->texture, width, height, reinterpret_cast<uint8_t*>(pixels),
                                          int32_t(count * 4), kFormatRGBA8);
    MemoryManager::Free(pixels);
    if (ok) return index;
    GR_Texture_Free(index);
    return -1;
}

// ---- lookup and loading ----

TextureSlot* GR_Texture_GetEntry(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(s_slots.size())) return nullptr;
    TextureSlot* s = s_slots[index];
    return s && s->inUse ? s : nullptr;
}

// Bit 0 of the result means ready; bits is passed through, so a caller giving 1 gets a yes
// whatever the state. Only an index without a slot returns plain 0.
int32_t GR_Texture_EnsureLoaded(int32_t index, int32_t bits, bool force, bool synchronous, bool wholeGroup) {
    TextureSlot* s = GR_Texture_GetEntry(index);
    if (!s) return 0;
    int32_t ready = Ready(s) ? 1 : 0;
    // Unless forced, a slot outside the default group is loaded only when autoLoad is on.
    // Otherwise the call just reports the present state.
    if (!force && !s->defaultGroup && !s_loader.autoLoad) return bits | ready;
    // A dynamic group is loaded as a unit, and a group that says it is loaded is believed without
    // looking at this slot.
    if (wholeGroup && s->group >= 0 && s_loader.isDynamicGroup && s_loader.isDynamicGroup(s->group)) {
        if (s_loader.groupLoaded && s_loader.groupLoaded(s->group)) return bits | 1;
        if (s_loader.loadGroup) s_loader.loadGroup(s->group, synchronous);
        return bits | (Ready(s) ? 1 : 0);
    }
    if (ready) return bits | 1;
    if (s_loader.loadPage) s_loader.loadPage(index, synchronous);
    // The state is read again after the callback, as a load that is not synchronous may not have
    // finished.
    return bits | (Ready(s) ? 1 : 0);
}

// Tries the slot's own texture, then the default sprite's, then the fallback's. With accept set,
// the first check already passes, so the slot comes back even without a texture; such callers must
// not rely on s->texture.
TextureSlot* GR_Texture_Get(int32_t index, bool accept, bool force, bool synchronous, bool wholeGroup) {
    TextureSlot* s = GR_Texture_GetEntry(index);
    if (!s) return nullptr;
    const int32_t r = GR_Texture_EnsureLoaded(index, accept ? 1 : 0, force, synchronous, wholeGroup);
    if (r & 1) return s;
    if (Ready(s)) {
        g_DebugConsole->Output("State error for texture %d\n", index);
        return s;
    }
    if (s_loader.defaultSpriteSlot) {
        const int32_t from = s_loader.defaultSpriteSlot();
        if (from >= 0) {
            // The result is ignored because Borrow checks for itself that the lender has an object
            // of its own.
            GR_Texture_EnsureLoaded(from, 1, true, false, false);
            if (Borrow(s, from)) return s;
        }
    }
    if (s_loader.fallbackSlot) {
        const int32_t from = s_loader.fallbackSlot();
        // This is the last resort, so its failure makes the whole lookup fail.
        if (from < 0 || !(GR_Texture_EnsureLoaded(from, 0, true, false, false) & 1)) return nullptr;
        return Borrow(s, from) ? s : nullptr;
    }
    return nullptr;
}

// Hides a substitute: a borrowing slot gives null here, whereas GR_Texture_ResolveForPrimitive
// passes the borrowed object on for drawing.
TextureObject* GR_Texture_GetObject(int32_t index) {
    TextureSlot* s = GR_Texture_Get(index);
    return s && !s->borrowed ? s->texture : nullptr;
}

namespace {
// Gives the share of the texture that the image covers: a slot 100 wide on a 128 wide texture
// gives 100 / 128 = 0.78125. A value of -1 or one that cannot be resolved gives 1. Accepting an
// unloaded slot is enough because only sizes are read.
float UVSize(int64_t texture, bool width) {
    if (texture == -1) return 1.0f;
    const TexturePageEntry* entry = nullptr;
    int32_t index = -1;
    if (!GR_Texture_ResolveScriptValue(texture, &entry, &index)) return 1.0f;
    TextureSlot* s = GR_Texture_Get(index, true);
    if (!s) return 1.0f;
    return width ? s->width * s->texelWidth : s->height * s->texelHeight;
}
}  // namespace

float GR_Texture_GetUVWidth(int64_t texture) { return UVSize(texture, true); }
float GR_Texture_GetUVHeight(int64_t texture) { return UVSize(texture, false); }

void GR_Texture_Preload(int32_t index) {
    // Asks for the whole dynamic group first, without force, and stops if the texture is still not
    // there.
    if (!(GR_Texture_EnsureLoaded(index, 0, false, false, true) & 1)) return;
    TextureSlot* s = GR_Texture_Get(index, false, true);
    if (s && !s->borrowed) Graphics::PreloadTexture(s->texture);
}

void GR_Texture_SetPriority(int32_t index, int32_t priority) {
    TextureSlot* s = GR_Texture_Get(index);
    if (s && !s->borrowed) Graphics::SetTexturePriority(s->texture, priority);
}

// ---- freeing ----

void GR_Texture_Free(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(s_slots.size())) return;
    TextureSlot* s = s_slots[index];
    if (s->texture && !s->borrowed) Graphics::FreeTexture(s->texture);
    s->texture = nullptr;
    s->borrowed = 0;
    if (s->group >= 0 && s_loader.groupUnloaded) s_loader.groupUnloaded(s->group);
    // A slot that belongs to a game file page stays in use without its texture, so its index
    // remains valid and can be loaded again. Other slots return to TakeSlot.
    if (s->pageIndex == -1) {
        s->inUse = 0;
        auto h = s_slotHandles.find(index);
        if (h != s_slotHandles.end()) {
            // The old handle is retired, so it cannot reach the next texture to use this index; a
            // new handle is made on request.
            s_handles[size_t(h->second - kHandleBase)] = {nullptr, -1};
            s_slotHandles.erase(h);
        }
    }
}

void GR_Texture_FreeAll() {
    // The objects must go first, because resetting the table deletes only the slots. The surface
    // hook runs last and finds the table empty.
    for (int32_t i = 0; i < static_cast<int32_t>(s_slots.size()); ++i) GR_Texture_Free(i);
    GR_Texture_ResetTable();
    GR_Texture_FreeSurfaces();
}

// Does not free texture objects. The handles are cleared too, since they refer to slot indices
// that no longer exist.
void GR_Texture_ResetTable() {
    for (TextureSlot* s : s_slots) delete s;
    s_slots.clear();
    s_slots.shrink_to_fit();
    GR_Texture_ClearScriptValues();
}

// ---- script handles ----

int64_t GR_Texture_MakeScriptValue(const TexturePageEntry* entry) {
    if (!entry) return -1;
    auto found = s_entryHandles.find(entry);
    if (found != s_entryHandles.end()) return found->second;
    const int64_t value = kHandleBase + int64_t(s_handles.size());
    s_handles.push_back({entry, -1});
    s_entryHandles[entry] = value;
    return value;
}

int64_t GR_Texture_MakeSlotScriptValue(int32_t slot) {
    if (!GR_Texture_GetEntry(slot)) return -1;
    auto found = s_slotHandles.find(slot);
    if (found != s_slotHandles.end()) return found->second;
    const int64_t value = kHandleBase + int64_t(s_handles.size());
    s_handles.push_back({nullptr, slot});
    s_slotHandles[slot] = value;
    return value;
}

// Accepts slot indices directly and handles by offset: kHandleBase + 3 reads s_handles[3]. Both
// outputs are reset first, and entry is set only for a handle made from a page entry.
bool GR_Texture_ResolveScriptValue(int64_t value, const TexturePageEntry** entry, int32_t* slot) {
    *entry = nullptr;
    *slot = -1;
    if (value >= 0 && value < static_cast<int64_t>(s_slots.size())) {
        if (!GR_Texture_GetEntry(static_cast<int32_t>(value))) return false;
        *slot = static_cast<int32_t>(value);
        return true;
    }
    if (value < kHandleBase || value - kHandleBase >= static_cast<int64_t>(s_handles.size())) return false;
    const ScriptTexture& h = s_handles[size_t(value - kHandleBase)];
    // The page is returned without checking that its slot is in use, so callers look it up through
    // GR_Texture_GetEntry or GR_Texture_Get.
    if (h.entry) {
        *entry = h.entry;
        *slot = h.entry->page;
        return true;
    }
    // Retired handles fail here, as their slot is -1.
    if (h.slot < 0 || !GR_Texture_GetEntry(h.slot)) return false;
    *slot = h.slot;
    return true;
}

void GR_Texture_ForgetScriptValue(const TexturePageEntry* entry) {
    auto found = s_entryHandles.find(entry);
    if (found == s_entryHandles.end()) return;
    s_handles[size_t(found->second - kHandleBase)] = {nullptr, -1};
    s_entryHandles.erase(found);
}

// Numbering starts again at kHandleBase afterwards, so handles given out earlier must not be used
// any more.
void GR_Texture_ClearScriptValues() {
    s_handles.clear();
    s_entryHandles.clear();
    s_slotHandles.clear();
}

bool GR_Texture_ResolveLoaded(int64_t value, bool borrow, int32_t* slot) {
    *slot = -1;
    // -1 stands for no texture and is valid: the result is true with slot -1.
    if (value == -1) return true;
    const TexturePageEntry* entry = nullptr;
    int32_t resolved = -1;
    if (!GR_Texture_ResolveScriptValue(value, &entry, &resolved)) return false;
    // Loads without force. A page entry may pass unloaded when borrow is set, since a later
    // GR_Texture_Get can lend it a substitute.
    if (!(GR_Texture_EnsureLoaded(resolved, 0, false, false, true) & 1) && !(entry && borrow)) return false;
    // Needed for page entries let through unloaded above, whose slot has not been checked yet.
    if (!GR_Texture_GetEntry(resolved)) return false;
    *slot = resolved;
    return true;
}

// known tells a bad value from a valid one whose texture cannot be had; both return null.
TextureObject* GR_Texture_ResolveForPrimitive(int64_t texture, bool* known) {
    const TexturePageEntry* entry = nullptr;
    int32_t slot = -1;
    *known = GR_Texture_ResolveScriptValue(texture, &entry, &slot);
    if (!*known) return nullptr;
    TextureSlot* s = GR_Texture_Get(slot);
    return s ? s->texture : nullptr;
}

// ---- game file hand-over ----

int32_t GR_Texture_CreateForPage(int32_t page, const uint8_t* data, uint32_t length, uint32_t flags, uint32_t width,
                                 uint32_t height, uint32_t fileIndex, uint32_t mipLevels) {
    const int32_t index = GR_Texture_CreateFromWAD(data, static_cast<int32_t>(length), flags & 1);
    TextureSlot* s = s_slots[index];
    s->pageIndex = page;
    s->fileIndex = static_cast<int32_t>(fileIndex);
    s->mipLevels = static_cast<int32_t>(mipLevels);
    s->defaultGroup = 1;
    // With no data there is no header to read, so the sizes come from the game file: a width of
    // 1024 gives a texel step of 1/1024, and UV sizes work before the page is loaded.
    if (!s->texture) {
        s->width = s->textureWidth = static_cast<int32_t>(width);
        s->height = s->textureHeight = static_cast<int32_t>(height);
        s->texelWidth = width ? 1.0f / float(width) : 1.0f;
        s->texelHeight = height ? 1.0f / float(height) : 1.0f;
        // An external page: only the page loader can bring it.
        s->defaultGroup = 0;
    } else if (mipLevels > 0) {
        s->texture->flags |= kTexWantsMips;
        s->texture->mipLevels = static_cast<int32_t>(mipLevels);
    }
    return index;
}

// The table body starts with its count as a 32-bit number; without a table there are no entries.
int32_t GR_Texture_PageEntryCount() {
    return g_GameFileTables.tpagBody ? static_cast<int32_t>(*reinterpret_cast<const uint32_t*>(g_GameFileTables.tpagBody))
                                     : 0;
}

TexturePageEntry* GR_Texture_PageEntry(int32_t n) {
    if (n < 0 || n >= GR_Texture_PageEntryCount()) return nullptr;
    uint32_t at = 0;
    // After the count comes one 32-bit offset per entry, so entry 2 has its offset at byte 4 + 2 *
    // 4 = 12. Offsets count from the start of the game file, and the result points into it, so it
    // is valid only while the file stays loaded.
    memcpy(&at, g_GameFileTables.tpagBody + 4 + size_t(n) * 4, 4);
    return reinterpret_cast<TexturePageEntry*>(g_GameFileBase + at);
}
