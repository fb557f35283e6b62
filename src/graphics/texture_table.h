// The texture table: every texture the engine draws with is named by its slot
// index in one table of TextureSlot records (-1 none). A slot owns, or borrows
// from another slot as a placeholder, one TextureObject and keeps the sizes
// texture coordinates are computed from. Records are allocated one by one and
// never move; a freed run-time slot is reused lowest first, while a slot made
// for a TXTR page stays in use without its object so the page can load again.
//
// GR_Texture_Get is how drawing reaches a slot: it loads the page through the
// page loader (nothing loads external or dynamic pages until one is set) and,
// while the page is missing, lends the slot a placeholder's object.
//
// Texture values handed to scripts are checked handles: numbers that the
// handle table here maps to a page entry or a slot. A taker resolves them with
// GR_Texture_ResolveScriptValue and refuses what is unknown; a plain number
// naming a slot in use is also accepted.
#pragma once

#include <cstdint>

struct TextureObject;
class CBitmap32;

struct TextureSlot {
    TextureObject* texture = nullptr;  // null while the page is not loaded
    int32_t width = 0, height = 0;     // the image in use, in texels
    float texelWidth = 1.0f, texelHeight = 1.0f;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t mipLevels = 0;
    int32_t pageIndex = -1;  // TXTR entry; -1 for slots made at run time
    int32_t fileIndex = 0;
    int32_t group = -1;
    int32_t loadError = 0;
    uint8_t inUse = 0;
    uint8_t borrowed = 0;
    uint8_t defaultGroup = 0;
};

// A TPAG record as it lies in the game file (22 bytes, little-endian int16s);
// page is the TXTR number on disk and the slot index once loaded.
#pragma pack(push, 1)
struct TexturePageEntry {
    int16_t sourceX, sourceY, sourceWidth, sourceHeight;
    int16_t targetX, targetY, targetWidth, targetHeight;
    int16_t boundWidth, boundHeight;
    int16_t page;
};
#pragma pack(pop)
static_assert(sizeof(TexturePageEntry) == 22, "TPAG entries are 22 bytes");

// What loads pages that are not in the game file (external files, dynamic
// groups): the texture loading manager fills it
// (TextureLoadManager_InstallPageLoader), the sprites the default sprite's
// slot. Null members: such pages stay unloaded. loadPage returns after
// starting (asynchronous) or finishing the load; the slot has its own object
// once it is done.
struct TexturePageLoader {
    bool autoLoad = true;                                   // explicit mode turns it off
    bool (*isDynamicGroup)(int32_t group) = nullptr;       // group of load type 1
    bool (*groupLoaded)(int32_t group) = nullptr;
    void (*loadGroup)(int32_t group, bool synchronous) = nullptr;
    void (*loadPage)(int32_t slot, bool synchronous) = nullptr;
    void (*groupUnloaded)(int32_t group) = nullptr;        // a slot of the group lost its object
    int32_t (*defaultSpriteSlot)() = nullptr;               // first frame's slot of the default sprite, -1 none
    int32_t (*fallbackSlot)() = nullptr;                    // slot of the fallback image, -1 none
};
void GR_Texture_SetPageLoader(const TexturePageLoader& loader);
TexturePageLoader& GR_Texture_PageLoader();

int32_t GR_Texture_CreateFromWAD(const uint8_t* data, int32_t length, uint32_t scalable);
// A render target (is-target set) gets a framebuffer, and a depth buffer while
// g_SurfaceDepthDisabled (surface_depth_disable's setting, off by default) is clear.
// A side larger than GR_Texture_MaxTargetSize is refused (-1, with a console
// line): it never reaches the driver.
int32_t GR_Texture_CreateRenderTarget(int32_t width, int32_t height, bool isTarget, bool extra, int32_t format);
// The largest side of a render target the device takes (its texture and
// renderbuffer limits); with no device yet, no limit.
int32_t GR_Texture_MaxTargetSize();
extern bool g_SurfaceDepthDisabled;
int32_t GR_Texture_CreateFromFileData(const uint8_t* data, int32_t length);
int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const uint8_t* pixels, int32_t length,
                                    int32_t format, uint32_t creationFlags);
int32_t GR_Texture_CreateFromBitmap32(const CBitmap32* bitmap);
int32_t GR_Texture_CreateFromAlphaBitmap(int32_t width, int32_t height, const uint8_t* coverage);

TextureSlot* GR_Texture_Get(int32_t index, bool accept = false, bool force = false, bool synchronous = false,
                            bool wholeGroup = true);
int32_t GR_Texture_EnsureLoaded(int32_t index, int32_t bits, bool force, bool synchronous, bool wholeGroup);
TextureSlot* GR_Texture_GetEntry(int32_t index);
TextureObject* GR_Texture_GetObject(int32_t index);
// Width (height) in use as a fraction of the texture's; 1.0 for -1 and for
// values that name nothing. The value may be a slot or a script handle.
float GR_Texture_GetUVWidth(int64_t texture);
float GR_Texture_GetUVHeight(int64_t texture);
void GR_Texture_Preload(int32_t index);
void GR_Texture_SetPriority(int32_t index, int32_t priority);
int32_t GR_Texture_Count();

void GR_Texture_Free(int32_t index);
void GR_Texture_FreeAll();
inline void GR_Texture_ShutdownAll() { GR_Texture_FreeAll(); }
void GR_Texture_ResetTable();
// Whatever else must go when every texture goes (the surface table).
void GR_Texture_SetFreeAllHook(void (*hook)());
// Runs that hook alone: every surface goes, the other textures stay.
void GR_Texture_FreeSurfaces();

// ---- texture values handed to scripts ----
int64_t GR_Texture_MakeScriptValue(const TexturePageEntry* entry);
int64_t GR_Texture_MakeSlotScriptValue(int32_t slot);
// True when the value is a handle made here or the number of a slot in use;
// *entry is the page entry it names (null for a slot), *slot the slot.
bool GR_Texture_ResolveScriptValue(int64_t value, const TexturePageEntry** entry, int32_t* slot);
void GR_Texture_ClearScriptValues();
// A page entry that is about to be freed: its handle then names nothing.
void GR_Texture_ForgetScriptValue(const TexturePageEntry* entry);
// A texture argument as the shader and vertex-buffer built-ins take it: -1
// names nothing (true, *slot -1); a value that resolves to a slot whose
// texture is loaded gives that slot; with `borrow`, a page entry whose page
// is still loading gives its slot as well (drawing lends the placeholder).
// False for any other value (an unknown number, an unloaded slot).
bool GR_Texture_ResolveLoaded(int64_t value, bool borrow, int32_t* slot);

// ---- game file hand-over ----
// createTexture of the game-file reader: a slot for TXTR entry page.
int32_t GR_Texture_CreateForPage(int32_t page, const uint8_t* data, uint32_t length, uint32_t flags, uint32_t width,
                                 uint32_t height, uint32_t fileIndex, uint32_t mipLevels);
// The TPAG entry n of the loaded game file, or null.
TexturePageEntry* GR_Texture_PageEntry(int32_t n);
int32_t GR_Texture_PageEntryCount();
// The table's resolver for the primitive built-ins.
TextureObject* GR_Texture_ResolveForPrimitive(int64_t texture, bool* known);
