// Surfaces: off-screen render targets named by ids that are never reused,
// kept in a map keyed by id on top of render-target textures, and the
// surface target stack. Setting a surface in target slot 0 pushes the
// viewport, the active camera (or the view area) and the four slot ids,
// then draws into the surface through a 2-D camera of its whole size;
// popping restores them. Slots 1 to 3 are further colour attachments and
// push nothing. Pushes stop at 17 entries. Main thread only.
#pragma once

#include <cstdint>
#include <functional>

class TBitmap;

struct SurfaceRecord {
    int32_t id = -1;
    int32_t texture = -1;  // texture slot, -1 none
    int32_t width = 0, height = 0;
};

constexpr int32_t kSurfaceFormatRGBA8 = 6;
constexpr int32_t kSurfaceStackLimit = 17;
constexpr int32_t kNoApplicationSurface = int32_t(0xFEEEDEAD);

// id -1: a new surface; an existing id: replaces its texture. -1 on failure.
int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
bool GR_Surface_Exists(int32_t id);
// Live surfaces (the application surface among them).
int32_t GR_Surface_Count();
// Calls fn for every surface, in ascending id order.
void GR_Surface_ForEach(const std::function<void(const SurfaceRecord&)>& fn);
SurfaceRecord* GR_Surface_Get(int32_t id);
void GR_Surface_Free(int32_t id, bool force);
void GR_Surface_FreeAll();
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height);
int32_t GR_Surface_GetWidth(int32_t id);
int32_t GR_Surface_GetHeight(int32_t id);
int32_t GR_Surface_GetTexture(int32_t id);
int32_t GR_Surface_GetFormat(int32_t id);
bool GR_Surface_IsFormatSupported(int32_t format);
const char* GR_Surface_FormatName(int32_t format);

// The application surface (kNoApplicationSurface: none) and its stored size.
void GR_Surface_SetApplicationSurface(int32_t id);
int32_t GR_Surface_ApplicationSurface();
// surface_resize of the application surface records a request that the
// room draw pass carries out; taking it clears it.
void GR_Surface_RequestApplicationResize(int32_t width, int32_t height);
bool GR_Surface_TakeApplicationResize(int32_t* width, int32_t* height);

bool GR_Surface_SetTarget(int32_t slot, int32_t id);
bool GR_Surface_PopTarget();
// Asked when a pop empties the stack; true when it set the target's view up
// itself (the GUI pass), and the saved view is then not restored.
void GR_Surface_SetStackEmptiedHook(bool (*hook)());
int32_t GR_Surface_GetTarget();
int32_t GR_Surface_GetTargetExt(int32_t slot);
bool GR_Surface_IsOnTargetStack(int32_t id);
void GR_Surface_InvalidateInStack(int32_t cameraId);
int32_t GR_Surface_StackDepth();

bool GR_Surface_Draw(int32_t id, float x, float y);
bool GR_Surface_DrawExt(int32_t id, uint32_t colour, float x, float y, float xScale, float yScale, float angle,
                        float alpha);
bool GR_Surface_DrawStretched(int32_t id, uint32_t colour, float x, float y, float w, float h, float alpha);
bool GR_Surface_DrawPart(int32_t id, uint32_t colour, float left, float top, float w, float h, float x, float y,
                         float xScale, float yScale, float alpha);
bool GR_Surface_DrawGeneral(int32_t id, float left, float top, float w, float h, float x, float y, float xScale,
                            float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
bool GR_Surface_DrawTiled(int32_t id, bool tileH, bool tileV, uint32_t colour, float x, float y, float xScale,
                          float yScale, float areaWidth, float areaHeight, float alpha);

// Pixels of a rectangle, rows from the top, in the surface's format; parts
// outside the surface are zero. A MemoryManager block, or null (no graphics,
// no surface, a non-positive or oversized rectangle).
// Replaces the whole surface's pixels (width x height in its format, rows
// top first); false when the surface does not exist or graphics are down.
bool GR_Surface_WritePixels(int32_t id, const uint8_t* pixels);
// Fills in the buffer layer's surface access (buffer_get_surface,
// buffer_set_surface and IBuffer::SetSurface) with the surface table.
void GR_Surface_InstallBufferAccess();
uint8_t* GR_Surface_ReadRect(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h);
// The rectangle as a 32-bit bitmap (format 6 surfaces only); null otherwise.
TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h);
// Copies a source rectangle (cut to the source surface) into dest at (x, y),
// replacing dest's pixels, alpha included: drawn as a quad with dest as the
// target, which converts between the two surfaces' formats. A surface copied
// onto itself goes through memory instead.
bool GR_Surface_CopyPart(int32_t dest, int32_t x, int32_t y, int32_t source, int32_t sx, int32_t sy, int32_t w,
                         int32_t h);
