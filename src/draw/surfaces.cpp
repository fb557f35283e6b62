/*
 * Keeps the surfaces in a table keyed by id, each backed by a render-target texture, and tracks
 * which of them are bound in the four target slots. Binding slot 0 pushes the previous targets,
 * viewport and camera state on a stack, and popping puts them back, so sets and pops must balance.
 * Drawing looks up the record and passes its texture on to the texture table. Reading, writing and
 * copying pixels flush the batch before they touch a texture, so that queued drawing lands first.
 * The application surface is an ordinary entry with its size cached separately and its resize
 * deferred.
 */
#include "draw/surfaces.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/buffer.h"
#include "draw/camera.h"
#include "draw/camera_manager.h"
#include "graphics/batch_hooks.h"
#include "graphics/gl_functions.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/render_states.h"
#include "graphics/render_targets.h"
#include "graphics/tbitmap.h"
#include "graphics/texture_emitters.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "value/runtime_error.h"


namespace {
// The largest side a read-back rectangle may have.
constexpr int32_t kMaxReadSide = 16384;

// Pointers and references to a record survive insertions, but not the erasure of that record.
std::unordered_map<int32_t, SurfaceRecord> s_surfaces;
// Moves only upwards and is not reset by GR_Surface_FreeAll, so an old id does not soon come to
// name a new surface.
int32_t s_nextId = 0;
int32_t s_appSurface = kNoApplicationSurface;
// Kept apart from the record, so the size queries for the application surface answer even while
// its record has no texture.
int32_t s_appWidth = -1, s_appHeight = -1;
// Holds a single pending request; a newer one overwrites the size of an older one.
bool s_appResizeRequested = false;
int32_t s_appResizeWidth = 0, s_appResizeHeight = 0;
// Surface ids by slot, -1 for an empty slot.
int32_t s_targets[4] = {-1, -1, -1, -1};
// Called when a pop empties the stack. Returning true means the hook has set up the view itself
// and the saved one must not be applied.
bool (*s_stackEmptied)() = nullptr;

// What was in force before a slot 0 target was set, so that the matching pop can return to it.
struct StackEntry {
    int32_t viewport[4];
    float viewX, viewY, viewWidth, viewHeight, angle;
    Matrix44 view, projection;
    // Set only when a camera was active; otherwise view and projection hold nothing worth
    // restoring.
    bool hasMatrices;
    // -1 when no camera was active, -2 once GR_Surface_InvalidateInStack has cut the link.
    int32_t cameraId;
    bool view2D;
    int32_t targets[4];
};
std::vector<StackEntry> s_stack;

// Passes null through, so callers can chain it onto GR_Surface_Get and test once for both a
// missing record and a missing texture.
TextureObject* Object(const SurfaceRecord* r) { return r ? GR_Texture_GetObject(r->texture) : nullptr; }

// The codes are those named in GR_Surface_FormatName. The default covers the 4-byte formats 6
// (rgba8unorm) and 10 (r32float).
int32_t BytesPerPixel(int32_t format) {
    switch (format) {
        case 9: case 11: case 13: return 2;
        case 12: return 1;
        case 14: return 8;
        case 15: return 16;
        default: return 4;
    }
}

// A render target gets its GL objects when first used.
void EnsureGL(TextureObject* t) {
    // Does nothing while graphics are not ready, so the GL name can still be missing afterwards.
    if (t && t->glTexture == kNoGLName && GR_GraphicsReady()) {
        Graphics::FlushTexture(t);
        Graphics::UploadTexture(t, 0, 0);
    }
}

// An id of -1 matches any empty slot, so callers should pass real ids.
bool InCurrentSlot(int32_t id) {
    for (int32_t t : s_targets)
        if (t == id) return true;
    return false;
}
}  // namespace

// With id -1 a new surface is made; any other id must exist already and gets a new texture, which
// is how GR_Surface_Resize rebuilds one in place. The old texture is not freed here, so that
// caller does it first.
int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format) {
    if (id == -1) {
        id = s_nextId;
        while (s_surfaces.count(id)) ++id;
        s_nextId = id + 1;
        // The record starts with no texture and zero size until creation succeeds.
        s_surfaces[id] = SurfaceRecord{id, -1, 0, 0};
    } else if (!s_surfaces.count(id)) {
        return -1;
    }
    SurfaceRecord& r = s_surfaces[id];
    const int32_t texture = GR_Texture_CreateRenderTarget(width, height, true, false, format);
    if (texture >= 0 && GR_Texture_GetObject(texture)) {
        r.texture = texture;
        r.width = width;
        r.height = height;
        // The cached size has to follow, since the size queries for the application surface never
        // look at the record.
        if (id == s_appSurface) s_appWidth = width, s_appHeight = height;
        return id;
    }
    if (texture >= 0) GR_Texture_Free(texture);
    // A size of 1 by 1 keeps code that divides by the application surface's size away from zero.
    if (id == s_appSurface) s_appWidth = 1, s_appHeight = 1;
    // Failure removes the record even for an id that existed before, and r is dangling from here
    // on.
    s_surfaces.erase(id);
    return -1;
}

int32_t GR_Surface_Count() { return int32_t(s_surfaces.size()); }

// Visits in ascending id order, whatever the map's own order. The ids are collected beforehand, so
// surfaces created by fn are not visited, and fn must not free one still to come, as at() throws
// for a missing id.
void GR_Surface_ForEach(const std::function<void(const SurfaceRecord&)>& fn) {
    std::vector<int32_t> ids;
    for (const auto& entry : s_surfaces) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    for (int32_t id : ids) fn(s_surfaces.at(id));
}

bool GR_Surface_Exists(int32_t id) { return s_surfaces.count(id) != 0; }

SurfaceRecord* GR_Surface_Get(int32_t id) {
    auto it = s_surfaces.find(id);
    return it == s_surfaces.end() ? nullptr : &it->second;
}

// The application surface goes only with force. A surface bound in a slot is taken off by one pop
// before its texture is freed.
void GR_Surface_Free(int32_t id, bool force) {
    if (id == s_appSurface && !force) return;
    SurfaceRecord* r = GR_Surface_Get(id);
    if (!r) return;
    // Queued drawing may still refer to the texture, so it is sent out before the texture goes.
    GR_Batch_Flush();
    if (InCurrentSlot(id)) GR_Surface_PopTarget();
    // Looked up again because the pop can run the stack-emptied hook, which may have changed the
    // table and left the old pointer dangling.
    r = GR_Surface_Get(id);
    if (!r) return;
    if (r->texture >= 0) GR_Texture_Free(r->texture);
    s_surfaces.erase(id);
}

void GR_Surface_FreeAll() {
    // A copy of the ids, since a pop inside the loop can run the hook and alter the map being
    // walked.
    std::vector<int32_t> ids;
    for (const auto& [id, r] : s_surfaces) ids.push_back(id);
    for (int32_t id : ids) {
        if (InCurrentSlot(id)) GR_Surface_PopTarget();
        if (SurfaceRecord* r = GR_Surface_Get(id); r && r->texture >= 0) GR_Texture_Free(r->texture);
    }
    s_surfaces.clear();
    s_appSurface = kNoApplicationSurface;
}

bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height) {
    // A bound or saved surface would have its texture replaced under a framebuffer or stack entry
    // that still counts on it.
    if (GR_Surface_IsOnTargetStack(id)) {
        VM_Error("Surface in use via surface_set_target(). It can not be resized until it has been removed from "
                 "the surface stack.");
        return false;
    }
    SurfaceRecord* r = GR_Surface_Get(id);
    if (!r) return false;
    GR_Batch_Flush();
    if (r->texture >= 0) GR_Texture_Free(r->texture);
    // Clears the freed texture index before the rebuild, so the record never points at it.
    r->texture = -1;
    r->width = r->height = 0;
    if (id == s_appSurface) s_appWidth = s_appHeight = 1;
    // Either the same id comes back or the record has been erased, so r must not be used after
    // this call.
    return GR_Surface_Create(width, height, id, kSurfaceFormatRGBA8) == id;
}

int32_t GR_Surface_GetWidth(int32_t id) {
    // Answers from the cached size, even if the application surface has no record.
    if (id == s_appSurface) return s_appWidth;
    const SurfaceRecord* r = GR_Surface_Get(id);
    return r ? r->width : -1;
}
int32_t GR_Surface_GetHeight(int32_t id) {
    if (id == s_appSurface) return s_appHeight;
    const SurfaceRecord* r = GR_Surface_Get(id);
    return r ? r->height : -1;
}
int32_t GR_Surface_GetTexture(int32_t id) {
    const SurfaceRecord* r = GR_Surface_Get(id);
    return r ? r->texture : -1;
}
int32_t GR_Surface_GetFormat(int32_t id) {
    const TextureObject* t = Object(GR_Surface_Get(id));
    return t ? t->format : 0;
}

// Codes 7 and 8 lie between the accepted ones but are refused; the name table lists them as
// unknown too.
bool GR_Surface_IsFormatSupported(int32_t format) { return format == 6 || (format >= 9 && format <= 15); }

const char* GR_Surface_FormatName(int32_t format) {
    static const char* const kNames[] = {"surface_rgba8unorm", "surface_unknown",     "surface_unknown",
                                         "surface_r16float",   "surface_r32float",    "surface_rgba4unorm",
                                         "surface_r8unorm",    "surface_rg8unorm",    "surface_rgba16float",
                                         "surface_rgba32float"};
    // Codes start at 6, so 12 picks entry 6, surface_r8unorm.
    return format >= 6 && format <= 15 ? kNames[format - 6] : "surface_unknown";
}

void GR_Surface_SetApplicationSurface(int32_t id) {
    s_appSurface = id;
    // An id without a record leaves the cached size as it was.
    if (const SurfaceRecord* r = GR_Surface_Get(id)) s_appWidth = r->width, s_appHeight = r->height;
}
int32_t GR_Surface_ApplicationSurface() { return s_appSurface; }
void GR_Surface_RequestApplicationResize(int32_t width, int32_t height) {
    s_appResizeRequested = true;
    s_appResizeWidth = width;
    s_appResizeHeight = height;
}
// Hands a request out once: the flag is cleared, so a second call gives false and leaves the
// outputs untouched.
bool GR_Surface_TakeApplicationResize(int32_t* width, int32_t* height) {
    if (!s_appResizeRequested) return false;
    s_appResizeRequested = false;
    *width = s_appResizeWidth;
    *height = s_appResizeHeight;
    return true;
}

// ---- target stack ----

void GR_Surface_SetStackEmptiedHook(bool (*hook)()) { s_stackEmptied = hook; }

bool GR_Surface_SetTarget(int32_t slot, int32_t id) {
    if (slot < 0 || slot > 3) return false;
    // Only a real change of target needs the device and a flush, which sends queued drawing to the
    // old target.
    if (id != s_targets[slot]) {
        if (!GR_GraphicsReady()) return false;
        GR_Batch_Flush();
    }
    SurfaceRecord* r = GR_Surface_Get(id);
    if (!r) {
        VM_Error("Trying to set a surface target that does not exist.");
        return false;
    }
    TextureObject* texture = Object(r);
    if (!texture) return false;
    // Slots 1 to 3 have no stack of their own and push nothing; their ids are saved along with
    // slot 0 at its next set.
    if (slot != 0) {
        if (id == s_targets[slot]) return true;
        EnsureGL(texture);
        s_targets[slot] = id;
        return Graphics::SetRenderTargetTexture(slot, texture);
    }
    if (int32_t(s_stack.size()) >= kSurfaceStackLimit) {
        VM_Error("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    // Everything is captured before the switch, since binding the target replaces the viewport and
    // the camera set-up.
    StackEntry e{};
    std::memcpy(e.viewport, g_Graphics.viewport, sizeof e.viewport);
    if (const CCamera* camera = CameraManager_GetActiveCamera()) {
        e.viewX = camera->viewX, e.viewY = camera->viewY, e.viewWidth = camera->viewWidth;
        e.viewHeight = camera->viewHeight, e.angle = camera->angle;
        e.view = camera->view, e.projection = camera->projection;
        e.hasMatrices = true;
        e.cameraId = camera->id;
    } else {
        // With no active camera the plain view area is the only description of the view, so the
        // pop rebuilds a 2D view from it.
        const ViewArea& a = g_MatrixSet.viewArea;
        e.viewX = a.x, e.viewY = a.y, e.viewWidth = a.w, e.viewHeight = a.h, e.angle = a.angle;
        e.hasMatrices = false;
        e.cameraId = -1;
    }
    e.view2D = g_MatrixSet.view2D;
    std::memcpy(e.targets, s_targets, sizeof e.targets);
    s_stack.push_back(e);
    // Setting the current target again binds nothing, but the entry stays pushed, so every set
    // still pairs with one pop.
    if (s_targets[0] == id) return true;
    if (!Graphics::PushRenderTarget()) {
        VM_Error("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    EnsureGL(texture);
    if (!Graphics::SetRenderTargetTexture(0, texture)) return false;
    // The viewport and a 2D camera are fitted to the whole surface, so drawing at 0, 0 starts at
    // its corner.
    GR_D3D_SetViewport(0, 0, r->width, r->height);
    GR_SetupTargetCamera(0, 0, float(r->width), float(r->height), 0);
    s_targets[0] = id;
    return true;
}

bool GR_Surface_PopTarget() {
    if (s_stack.empty()) {
        VM_Error("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    // A copy, because the entry is removed from the vector before its values are used up.
    const StackEntry e = s_stack.back();
    // Equal targets, as after setting one surface twice in a row, need no framebuffer change; then
    // only the entry and view2D are dealt with.
    const bool changed = std::memcmp(e.targets, s_targets, sizeof s_targets) != 0;
    if (changed) {
        // A failure here or at the render-target pop leaves the entry in place, so the stack still
        // matches what is bound.
        if (!GR_GraphicsReady()) return false;
        GR_Batch_Flush();
        if (!Graphics::PopRenderTarget()) return false;
    }
    // The stack and slots are put right before the hook and the camera calls, so those already see
    // the state after the pop.
    s_stack.pop_back();
    std::memcpy(s_targets, e.targets, sizeof s_targets);
    g_MatrixSet.view2D = e.view2D;
    if (!changed) return true;
    if (s_stack.empty() && s_stackEmptied && s_stackEmptied()) return true;
    GR_D3D_SetViewport(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
    // Both negative markers skip the lookup, and a camera that can no longer be found ends up in
    // the fallback below.
    CCamera* saved = e.cameraId >= 0 ? CameraManager_GetCamera(e.cameraId) : nullptr;
    if (saved && saved != CameraManager_InternalCameraIfAny()) {
        CameraManager_SetActiveCamera(saved->id);
        saved->SetViewMatrix(e.view);
        saved->SetProjMatrix(e.projection);
        saved->Apply();
    } else {
        CCamera* active = CameraManager_GetActiveCamera();
        if (!active) active = CameraManager_GetDefaultOrInternal();
        Camera_SetupFor2DView(active, e.viewX, e.viewY, e.viewWidth, e.viewHeight, e.angle);
        // The 2D set-up rebuilds the view from position, size and angle; matrices saved from a
        // camera then replace its result, as they may hold a view those numbers can't express.
        if (e.hasMatrices && active) {
            active->SetViewMatrix(e.view);
            active->SetProjMatrix(e.projection);
            active->Apply();
        }
    }
    return true;
}

int32_t GR_Surface_GetTarget() { return s_targets[0]; }
int32_t GR_Surface_GetTargetExt(int32_t slot) { return slot >= 0 && slot <= 3 ? s_targets[slot] : -1; }

// Looks through the saved entries too. After setting A and then B, slot 0 holds B, but the top
// entry holds A, which the next pop makes current again.
bool GR_Surface_IsOnTargetStack(int32_t id) {
    if (InCurrentSlot(id)) return true;
    for (const StackEntry& e : s_stack)
        for (int32_t t : e.targets)
            if (t == id) return true;
    return false;
}

// Cuts the link to a camera by id without dropping the entry. The saved matrices stay, and the pop
// applies them to whichever camera is active.
void GR_Surface_InvalidateInStack(int32_t cameraId) {
    for (StackEntry& e : s_stack)
        if (e.cameraId == cameraId) e.cameraId = -2;
}

int32_t GR_Surface_StackDepth() { return int32_t(s_stack.size()); }

// ---- drawing ----

bool GR_Surface_Draw(int32_t id, float x, float y) {
    // An unknown id gives false without an error; the built-ins have reported it before they get
    // here.
    const SurfaceRecord* r = GR_Surface_Get(id);
    return r && GR_Texture_Draw(r->texture, x, y);
}

bool GR_Surface_DrawExt(int32_t id, uint32_t colour, float x, float y, float xScale, float yScale, float angle,
                        float alpha) {
    const SurfaceRecord* r = GR_Surface_Get(id);
    // Scripts give degrees, and the factor is pi / 180: 90 becomes about 1.5708.
    return r && GR_Texture_DrawExt(r->texture, colour, 0, 0, x, y, xScale, yScale, angle * 0.017453292f, alpha);
}

bool GR_Surface_DrawStretched(int32_t id, uint32_t colour, float x, float y, float w, float h, float alpha) {
    const SurfaceRecord* r = GR_Surface_Get(id);
    // Zero sizes are refused because the record's width and height are divisors below.
    if (!r || w <= 0 || h <= 0 || r->width <= 0 || r->height <= 0) return false;
    // The wanted size becomes a scale: a surface 256 wide drawn 128 wide gets 0.5.
    return GR_Texture_DrawExt(r->texture, colour, 0, 0, x, y, w / float(r->width), h / float(r->height), 0, alpha);
}

bool GR_Surface_DrawPart(int32_t id, uint32_t colour, float left, float top, float w, float h, float x, float y,
                         float xScale, float yScale, float alpha) {
    const SurfaceRecord* r = GR_Surface_Get(id);
    if (!r) {
        VM_Error("Trying to use non-existing surface.");
        return false;
    }
    return GR_Texture_DrawPart(r->texture, colour, left, top, w, h, x, y, xScale, yScale, 0, alpha);
}

bool GR_Surface_DrawGeneral(int32_t id, float left, float top, float w, float h, float x, float y, float xScale,
                            float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                            float alpha) {
    const SurfaceRecord* r = GR_Surface_Get(id);
    return r && GR_Texture_DrawGeneral(r->texture, c1, c2, c3, c4, left, top, w, h, x, y, xScale, yScale,
                                       angle * 0.017453292f, alpha);
}

bool GR_Surface_DrawTiled(int32_t id, bool tileH, bool tileV, uint32_t colour, float x, float y, float xScale,
                          float yScale, float areaWidth, float areaHeight, float alpha) {
    const SurfaceRecord* r = GR_Surface_Get(id);
    return r && GR_Texture_DrawTiled(r->texture, tileH, tileV, colour, 0, 0, x, y, xScale, yScale, 0, 0, areaWidth,
                                     areaHeight, alpha);
}

// ---- reading back and copying ----

bool GR_Surface_WritePixels(int32_t id, const uint8_t* pixels) {
    // The buffer must hold the whole surface, rows packed without gaps, in the surface's own
    // format.
    if (!GR_GraphicsReady() || !pixels) return false;
    GR_Batch_Flush();
    GR_D3D_ResolveClear();  // a clear held back for this surface comes first
    const SurfaceRecord* r = GR_Surface_Get(id);
    TextureObject* t = Object(r);
    if (!t) return false;
    EnsureGL(t);
    // Creating the GL texture can fail, and there would be nothing to upload into.
    if (t->glTexture == kNoGLName) return false;
    Graphics::BindDefaultTexture();
    g_GL.BindTexture(GL_TEXTURE_2D, t->glTexture);
    // The bind went directly through g_GL, so the stage is marked for Graphics to set again.
    Graphics::MarkActiveStageDirty();
    uint32_t internal = 0, glFormat = 0, type = 0;
    Graphics::GetGLFormat(t->format, &internal, &glFormat, &type);
    // Rows are tightly packed. At GL's default alignment of 4, a one-byte format 3 pixels wide
    // would be read as 4 bytes a row and slant.
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r->width, r->height, glFormat, type, pixels);
    return true;
}

// Fills in function pointers through which buffer code reaches surfaces. The block readPixels
// returns comes from GR_Surface_ReadRect and belongs to the caller.
void GR_Surface_InstallBufferAccess() {
    g_BufferSurfaceAccess.describe = [](int id, int* width, int* height, int* format) {
        if (!GR_Surface_Exists(id)) return false;
        *width = GR_Surface_GetWidth(id);
        *height = GR_Surface_GetHeight(id);
        *format = GR_Surface_GetFormat(id);
        return true;
    };
    g_BufferSurfaceAccess.readPixels = [](int id) {
        return GR_Surface_ReadRect(id, 0, 0, GR_Surface_GetWidth(id), GR_Surface_GetHeight(id));
    };
    g_BufferSurfaceAccess.writePixels = [](int id, const uint8_t* pixels) { GR_Surface_WritePixels(id, pixels); };
}

uint8_t* GR_Surface_ReadRect(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Returns a block of w * h pixels that the caller releases with MemoryManager::Free, or null
    // when graphics are not ready, a side is out of range or there is no texture.
    if (!GR_GraphicsReady() || w < 1 || h < 1 || w > kMaxReadSide || h > kMaxReadSide) return nullptr;
    GR_Batch_Flush();
    const SurfaceRecord* r = GR_Surface_Get(id);
    TextureObject* t = Object(r);
    if (!t) return nullptr;
    EnsureGL(t);
    const int32_t bpp = BytesPerPixel(t->format);
    // In 64 bits: a rectangle far outside reaches past the 32-bit range.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    // Clips to the surface: x = -2 and w = 4 on a surface 10 wide give x0 = 0 and x1 = 2.
    const int64_t x1 = std::min<int64_t>(int64_t(x) + w, r->width), y1 = std::min<int64_t>(int64_t(y) + h, r->height);
    if (x0 == x && y0 == y && x1 == int64_t(x) + w && y1 == int64_t(y) + h) return GR_Surface_ReadPixels(t, x, y, w, h);
    g_DebugConsole->Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y, w, h);
    // The size is worked out in 64 bits, since 16384 * 16384 pixels of 16 bytes come to 2^32.
    auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(w) * uint64_t(h) * uint64_t(bpp), __FILE__,
                                                            __LINE__, true));
    if (x1 <= x0 || y1 <= y0) return out;
    uint8_t* part = GR_Surface_ReadPixels(t, int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0));
    // Parts that can't be read don't make the call fail; the caller still gets a block of the size
    // it asked for.
    if (!part) return out;
    const size_t rowBytes = size_t(x1 - x0) * size_t(bpp);
    // Each clipped row goes to its place in the requested rectangle. With x = -2, y = -1 and w =
    // 4, surface row 0 starts at pixel 1 * 4 + 2 = 6 of the output.
    for (int64_t row = y0; row < y1; ++row)
        std::memcpy(out + (size_t(row - y) * size_t(w) + size_t(x0 - x)) * size_t(bpp),
                    part + size_t(row - y0) * rowBytes, rowBytes);
    MemoryManager::Free(part);
    return out;
}

TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!GR_GraphicsReady()) return nullptr;
    const int32_t format = GR_Surface_GetFormat(id);
    // A missing surface passes this test and is turned away by GR_Surface_ReadRect, which returns
    // null for it.
    if (GR_Surface_Exists(id) && format != kSurfaceFormatRGBA8) {
        g_DebugConsole->Output("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                       GR_Surface_FormatName(format), GR_Surface_FormatName(kSurfaceFormatRGBA8));
        return nullptr;
    }
    uint8_t* pixels = GR_Surface_ReadRect(id, x, y, w, h);
    if (!pixels) return nullptr;
    TBitmap* bitmap = TBitmap::Create();
    bitmap->SetPixelFormat(7);
    bitmap->SetWidth(w);
    bitmap->SetHeight(h);
    for (int32_t row = 0; row < h; ++row) {
        uint8_t* line = nullptr;
        bitmap->ScanLine(row, &line, nullptr);
        // Rows are copied singly because the bitmap gives each line's address itself. Four bytes a
        // pixel holds, as only RGBA8 gets this far.
        if (line) std::memcpy(line, pixels + size_t(row) * size_t(w) * 4, size_t(w) * 4);
    }
    MemoryManager::Free(pixels);
    return bitmap;
}

bool GR_Surface_CopyPart(int32_t dest, int32_t x, int32_t y, int32_t source, int32_t sx, int32_t sy, int32_t w,
                         int32_t h) {
    const SurfaceRecord* d = GR_Surface_Get(dest);
    const SurfaceRecord* s = GR_Surface_Get(source);
    TextureObject* to = Object(d);
    TextureObject* from = Object(s);
    if (!to || !from || !GR_GraphicsReady()) return false;
    // Only the source's own pixels are copied: the rectangle is cut to the
    // source surface and the destination corner moves with it (in 64 bits,
    // since positions may lie anywhere in the 32-bit range).
    const int64_t left = std::max<int64_t>(sx, 0), top = std::max<int64_t>(sy, 0);
    // For example sx = -3, w = 10 and x = 5 on a wide enough source: left is 0, right is 7, and
    // toX becomes 8, so 7 columns are copied.
    const int64_t right = std::min<int64_t>(int64_t(sx) + w, s->width);
    const int64_t bottom = std::min<int64_t>(int64_t(sy) + h, s->height);
    // Nothing to copy counts as success.
    if (right <= left || bottom <= top) return true;
    const int64_t toX = int64_t(x) + (left - sx), toY = int64_t(y) + (top - sy);
    if (dest == source) {
        // A texture cannot be drawn into its own framebuffer: the rectangle
        // goes through memory (one format, so the bytes fit as they are).
        // A corner moved past the 32-bit range lands outside the surface.
        if (toX >= s->width || toY >= s->height || toX + (right - left) <= 0 || toY + (bottom - top) <= 0)
            return true;
        const int32_t cw = int32_t(right - left), ch = int32_t(bottom - top);
        // The whole rectangle is in memory before any of it is written, so overlapping source and
        // destination areas come out right.
        uint8_t* pixels = GR_Surface_ReadRect(source, int32_t(left), int32_t(top), cw, ch);
        if (!pixels) return false;
        EnsureGL(to);
        GR_Texture_WriteSubImage(pixels, to, int32_t(toX), int32_t(toY), cw, ch);
        MemoryManager::Free(pixels);
        return true;
    }
    const TextureSlot* slot = GR_Texture_Get(s->texture);
    if (!slot) return false;
    // Drawn as an untinted quad into the destination, which converts the
    // source's format into the destination's; blending and the depth test
    // are off, so the rectangle replaces what was there, alpha included.
    if (!GR_Surface_SetTarget(0, dest)) return false;
    g_RenderStates.SaveStates();
    g_RenderStates.SetRenderState(kRS_BlendEnable, 0);
    g_RenderStates.SetRenderState(kRS_ZTestEnable, 0);
    // Saved by hand as well: if the destination was the target already, the pop sees no change and
    // would leave the viewport and matrices set below in force.
    Matrix44 world, view, projection, identity, view2D, projection2D;
    GR_D3D_GetMatrix(kMatrixWorld, &world);
    GR_D3D_GetMatrix(kMatrixView, &view);
    GR_D3D_GetMatrix(kMatrixProjection, &projection);
    int32_t viewport[4];
    std::memcpy(viewport, g_Graphics.viewport, sizeof viewport);
    Matrix_Identity(&identity);
    // Makes one unit one pixel of the destination, so toX and toY can serve as vertex positions.
    MatrixSet_Build2D(0, 0, float(d->width), float(d->height), 0, &view2D, &projection2D);
    GR_D3D_SetMatrices(&identity, &view2D, &projection2D);
    GR_D3D_SetViewport(0, 0, d->width, d->height);
    EnsureGL(from);
    const float x0 = float(toX), y0 = float(toY);
    const float x1 = x0 + float(right - left), y1 = y0 + float(bottom - top);
    // Texel sizes turn source pixels into texture coordinates: with a texelWidth of 1/256, left =
    // 64 becomes 0.25.
    GR_Texture_DrawPos(from, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, x0, y0, x1, y0, x1, y1, x0, y1,
                       float(left) * slot->texelWidth, float(top) * slot->texelHeight,
                       float(right) * slot->texelWidth, float(bottom) * slot->texelHeight);
    // The quad has to be drawn before the matrices, viewport and render states go back, or it
    // would be drawn with the restored ones.
    GR_Batch_Flush();
    GR_D3D_SetMatrices(&world, &view, &projection);
    GR_D3D_SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    g_RenderStates.RestoreStates(false);
    // Comes last, since it may run the stack-emptied hook; d and s are not used after it.
    GR_Surface_PopTarget();
    return true;
}
