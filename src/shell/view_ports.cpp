/*
 * Maps positions between the window and the room through a table of recorded view ports. A window
 * position first loses its letterbox offset and is scaled to the port surface, then becomes
 * relative to a port, and last goes through the camera's inverse matrix. The topmost lookups walk
 * the slots downwards and stop at the first eligible port that holds the position. All of them
 * read the same table, screen sizes, port scale and services, so these must be set for the current
 * frame before a mapping is asked for.
 */
#include "shell/view_ports.h"

#include <climits>
#include <cmath>

#include "draw/camera.h"
#include "draw/camera_manager.h"
#include "shell/display_window.h"
#include "world/room.h"

namespace {
ViewPortSlot s_slots[kViewPortSlots];
float s_scaleX = 1.0f, s_scaleY = 1.0f;
ViewPortServices s_services{};
ViewPortScreen s_screen;

// trunc to a 32-bit int; a position that is no number maps to 0 and one
// beyond the range to its end.
int32_t Trunc(float f) {
    if (std::isnan(f)) return 0;
    // 2147483520 is the largest float below 2^31, so everything from it upwards saturates and the
    // cast below stays in range.
    if (f >= 2147483520.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return int32_t(f);
}

// An unset service counts as no room, so the lookups work before any services are installed.
bool RoomExists() { return s_services.roomExists && s_services.roomExists(); }

// Slots above 7 have no room view to ask about and are never candidates. An unset visibility
// service means hidden, while an unset surface service means not drawn into a surface. The slot
// must not be negative.
bool Candidate(int32_t slot) {
    if (slot > 7 || !s_slots[slot].inUse) return false;
    const bool visible = s_services.viewVisible && s_services.viewVisible(slot);
    const int32_t surface = s_services.viewTargetSurface ? s_services.viewTargetSurface(slot) : -1;
    return visible && surface == -1;
}

// Window position to port-surface position.
void ToPortSurface(int32_t x, int32_t y, int32_t ox, int32_t oy, int32_t* px, int32_t* py) {
    const float AW = float(s_screen.surfaceWidth), AH = float(s_screen.surfaceHeight);
    // The offset is taken off both sides, leaving the area the picture fills. With a surface 640
    // wide, a back buffer of 1600, an offset of 160 and scale 1, x = 800 gives 640 / 1280 * 640 =
    // 320.
    const float dx = float(s_screen.backbufferWidth - 2 * ox), dy = float(s_screen.backbufferHeight - 2 * oy);
    // A zero-sized back buffer or scale maps every position to 0.
    *px = dx != 0 && s_scaleX != 0 ? Trunc(AW / dx / s_scaleX * float(x - ox)) : 0;
    *py = dy != 0 && s_scaleY != 0 ? Trunc(AH / dy / s_scaleY * float(y - oy)) : 0;
}

// The right and bottom edges are excluded, so of two ports meeting at x = 320 only the right one
// holds 320.
bool Contains(const ViewPortSlot& s, int32_t px, int32_t py) {
    const float fx = float(px), fy = float(py);
    return s.portX <= fx && fx < s.portX + s.portWidth && s.portY <= fy && fy < s.portY + s.portHeight;
}
}  // namespace

void ViewPort_SetServices(const ViewPortServices& services) { s_services = services; }
void ViewPort_SetScreen(const ViewPortScreen& screen) { s_screen = screen; }

void ViewPort_Record(int32_t slot, int32_t targetSurface, int32_t cameraId, float portX, float portY,
                     float portWidth, float portHeight, float viewX, float viewY, float viewWidth, float viewHeight,
                     float angle) {
    if (slot < 0 || slot >= kViewPortSlots) return;
    ViewPortSlot& s = s_slots[slot];
    s.inUse = true;
    s.targetSurface = targetSurface;
    s.cameraId = cameraId;
    s.portX = portX, s.portY = portY, s.portWidth = portWidth, s.portHeight = portHeight;
    s.viewX = viewX, s.viewY = viewY, s.viewWidth = viewWidth, s.viewHeight = viewHeight;
    s.angle = angle;
}

void ViewPort_Clear(int32_t slot) {
    // Only the flag changes; the old rectangle and camera stay in the slot until the next record
    // or reset.
    if (slot >= 0 && slot < kViewPortSlots) s_slots[slot].inUse = false;
}

// The screen sizes and the services are kept.
void ViewPort_ResetAll() {
    for (ViewPortSlot& s : s_slots) s = ViewPortSlot{};
    s_scaleX = s_scaleY = 1.0f;
}

void ViewPort_SetPortScale(float x, float y) {
    s_scaleX = x;
    s_scaleY = y;
}

const ViewPortSlot* ViewPort_Slot(int32_t slot) {
    // The pointer leads into the live table, so later records and clears show through it.
    return slot >= 0 && slot < kViewPortSlots ? &s_slots[slot] : nullptr;
}

void ViewPort_LetterboxOffsets(int32_t* ox, int32_t* oy) {
    int32_t rect[4];
    AppSurface_ScreenRect(s_screen.keepAspect, s_screen.surfaceInUse, s_screen.windowWidth, s_screen.windowHeight,
                          s_screen.surfaceWidth, s_screen.surfaceHeight, rect);
    *ox = rect[0];
    *oy = rect[1];
}

// Works in two stages: the outputs first get the position relative to the port, and a camera then
// turns that into a room position. Without a camera matrix the port-relative result stands.
void ViewPort_WindowToRoom(int32_t slot, int32_t x, int32_t y, int32_t* rx, int32_t* ry) {
    if (slot < 0 || slot >= kViewPortSlots) return;
    const ViewPortSlot& s = s_slots[slot];
    if (!s.inUse || s.portWidth == 0 || s.portHeight == 0) return;
    int32_t ox = 0, oy = 0, px = 0, py = 0;
    ViewPort_LetterboxOffsets(&ox, &oy);
    ToPortSurface(x, y, ox, oy, &px, &py);
    *rx = px - Trunc(s.portX);
    *ry = py - Trunc(s.portY);
    float m[16];
    if (!s_services.cameraInverseViewProjection || !s_services.cameraInverseViewProjection(s.cameraId, m)) return;
    // Port positions become -1 to 1 across the port, so 160 in a port 320 wide gives u = 0. The
    // matrix entries 12 and 13 are then the room position of the port's centre, and u and v move
    // away from it.
    const float u = (float(*rx) / s.portWidth) * 2.0f - 1.0f;
    const float v = (float(*ry) / s.portHeight) * 2.0f - 1.0f;
    *rx = Trunc(m[12] + u * m[0] + v * m[4] + 0.5f);
    *ry = Trunc(m[13] + u * m[1] + v * m[5] + 0.5f);
}

// The rounded input is written first, so each early return below leaves usable outputs.
void ViewPort_RoomToWindow(int32_t slot, int32_t* wx, int32_t* wy, float x, float y) {
    *wx = Trunc(std::nearbyint(x));
    *wy = Trunc(std::nearbyint(y));
    if (slot < 0 || slot >= kViewPortSlots) return;
    const ViewPortSlot& s = s_slots[slot];
    float m[16];
    if (!s.inUse || s.viewWidth == 0 || s.viewHeight == 0 || !s_services.cameraViewProjection ||
        !s_services.cameraViewProjection(s.cameraId, m))
        return;
    // The room position is transformed at depth 0 and divided by w, giving -1 to 1 across the
    // view. For a port at 100 that is 320 wide, cx = 0 lands on 0.5 * 320 + 100 = 260.
    const float w = x * m[3] + y * m[7] + m[15];
    const float cx = (x * m[0] + y * m[4] + m[12]) / w, cy = (x * m[1] + y * m[5] + m[13]) / w;
    *wx = Trunc((cx * 0.5f + 0.5f) * s.portWidth + s.portX);
    *wy = Trunc((cy * 0.5f + 0.5f) * s.portHeight + s.portY);
}

int32_t ViewPort_FindAtWindowPos(int32_t x, int32_t y) {
    if (!RoomExists()) return -1;
    int32_t ox = 0, oy = 0, px = 0, py = 0;
    ViewPort_LetterboxOffsets(&ox, &oy);
    ToPortSurface(x, y, ox, oy, &px, &py);
    // Where ports overlap, the higher slot wins.
    for (int32_t slot = kViewPortSlots - 1; slot >= 0; --slot)
        if (Candidate(slot) && Contains(s_slots[slot], px, py)) return slot;
    return -1;
}

void ViewPort_WindowToRoomTopmost(int32_t x, int32_t y, int32_t* rx, int32_t* ry) {
    int32_t ox = 0, oy = 0;
    ViewPort_LetterboxOffsets(&ox, &oy);
    if (!RoomExists()) {
        *rx = x - ox;
        *ry = y - oy;
        return;
    }
    bool any = false;
    int32_t px = 0, py = 0;
    ToPortSurface(x, y, ox, oy, &px, &py);
    for (int32_t slot = kViewPortSlots - 1; slot >= 0; --slot) {
        if (!Candidate(slot)) continue;
        any = true;
        // Mapped before the port test on purpose: when no port holds the position, the outputs
        // keep the mapping of the last candidate that wrote them, normally the lowest slot.
        ViewPort_WindowToRoom(slot, x, y, rx, ry);
        if (Contains(s_slots[slot], px, py)) return;
    }
    if (any) return;
    // With no candidate view the whole room is stretched over the area inside the letterbox. A
    // room 2048 wide over 1024 pixels turns an offset of 100 into 200.
    const float rw = float(s_services.roomWidth ? s_services.roomWidth() : 0);
    const float rh = float(s_services.roomHeight ? s_services.roomHeight() : 0);
    const float dx = float(s_screen.backbufferWidth - 2 * ox), dy = float(s_screen.backbufferHeight - 2 * oy);
    *rx = dx != 0 ? Trunc(rw / dx * float(x - ox)) : 0;
    *ry = dy != 0 ? Trunc(rh / dy * float(y - oy)) : 0;
}

namespace {
// Null without a current room or for a view outside its range, which the services report as hidden
// and without a surface.
const RoomViewSlot* View(int32_t view) {
    return g_RunRoom && view >= 0 && view < kRoomSlotCount ? &g_RunRoom->fields.views[view] : nullptr;
}
}  // namespace

namespace {
// The member pointer picks which of the camera's matrices is copied. A dirty camera is rebuilt
// first, as its stored matrices would be stale; for an unknown id the output is left untouched.
bool CameraMatrix(int32_t id, Matrix44 CCamera::*matrix, float out[16]) {
    CCamera* camera = CameraManager_GetCamera(id);
    if (!camera) return false;
    if (camera->dirty) camera->RebuildMatrices();
    for (int k = 0; k < 16; ++k) out[k] = (camera->*matrix).m[k];
    return true;
}
}  // namespace

// The lambdas capture nothing, so they convert to plain function pointers. They read g_RunRoom at
// each call, so a room change needs no new installation.
void ViewPort_UseCurrentRoom() {
    ViewPortServices services{};
    services.roomExists = [] { return g_RunRoom != nullptr; };
    services.roomWidth = [] { return g_RunRoom ? g_RunRoom->fields.width : 0; };
    services.roomHeight = [] { return g_RunRoom ? g_RunRoom->fields.height : 0; };
    services.viewVisible = [](int32_t view) {
        const RoomViewSlot* slot = View(view);
        return slot && slot->visible != 0;
    };
    services.viewTargetSurface = [](int32_t view) {
        const RoomViewSlot* slot = View(view);
        return slot ? slot->surfaceId : -1;
    };
    services.cameraInverseViewProjection = [](int32_t id, float out[16]) {
        return CameraMatrix(id, &CCamera::inverseViewProjection, out);
    };
    services.cameraViewProjection = [](int32_t id, float out[16]) {
        return CameraMatrix(id, &CCamera::viewProjection, out);
    };
    ViewPort_SetServices(services);
}
