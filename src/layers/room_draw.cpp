#include "layers/room_draw.h"

#include <algorithm>

#include "draw/background_table.h"
#include "draw/sprite_table.h"
#include "draw/surfaces.h"
#include "draw/view_cameras.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "layers/layer_draw.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables_services.h"
#include "world/draw_phase.h"
#include "world/room.h"
#include "world/room_camera_services.h"
#include "world/room_switch.h"

namespace {
constexpr int32_t kDraw = 8;
constexpr int32_t kDrawGui = 64, kDrawBegin = 72, kDrawEnd = 73, kGuiBegin = 74, kGuiEnd = 75, kPreDraw = 76,
                  kPostDraw = 77;

RoomDrawShellServices s_shell{};

uint32_t WindowColour() { return s_shell.windowColour ? s_shell.windowColour() : 0; }

void DrawView(CRoom* room, const CullRect& rect) {
    if (room->fields.showColour) GR_Draw_ClearAlpha(room->fields.colour & 0xFFFFFF, 1.0f);
    Layer_PerformDrawEvent(rect, kDraw, kDrawBegin);
    Run_FlushDeferred();
    Layer_DrawAll(rect);
    Run_FlushDeferred();
    Layer_PerformDrawEvent(rect, kDraw, kDrawEnd);
    Run_FlushDeferred();
}

CullRect ViewRect(const RoomViewSlot& view) {
    RoomCamera camera{};
    if (view.cameraId >= 0 && Camera_Describe(view.cameraId, &camera))
        return {camera.x, camera.y, camera.x + camera.width, camera.y + camera.height};
    return {view.xview, view.yview, view.xview + view.wview, view.yview + view.hview};
}

bool SpriteAnimation(int32_t index, int32_t* frames, float* speed, bool* perGameFrame) {
    const CSprite* sprite = Sprite_Data(index);
    if (!sprite) return false;
    *frames = sprite->frameCount;
    *speed = sprite->playbackSpeed;
    *perGameFrame = sprite->playbackSpeedType == 1;
    return true;
}

bool TilesetAnimation(int32_t index, int32_t* framesPerTile, int64_t* frameTime) {
    const CBackground* tileset = Background_Get(index);
    if (!tileset) return false;
    *framesPerTile = tileset->framesPerTile;
    *frameTime = tileset->frameTime;
    return true;
}
}  // namespace

// The factor from view-port pixels to target pixels: the union of the
// visible ports stretched over the target (their own origin kept). A zero
// extent gives 1.
void PortScale(const CRoom* room, int32_t width, int32_t height, float* sx, float* sy) {
    float left = 999999, top = 999999, right = -999999, bottom = -999999;
    for (const RoomViewSlot& v : room->fields.views) {
        if (!v.visible) continue;
        left = std::min(left, float(v.xport));
        top = std::min(top, float(v.yport));
        right = std::max(right, float(v.xport + v.wport));
        bottom = std::max(bottom, float(v.yport + v.hport));
    }
    *sx = right > left ? float(width) / (right - left) : 1.0f;
    *sy = bottom > top ? float(height) / (bottom - top) : 1.0f;
}

void Room_DrawViews() {
    CRoom* room = g_RunRoom;
    if (!room) return;
    ViewCameras_UpdateAll();
    int32_t targetWidth = 0, targetHeight = 0;
    GR_D3D_GetRenderSize(&targetWidth, &targetHeight);
    // Pre-Draw on the window.
    const CullRect window{0, 0, float(targetWidth), float(targetHeight)};
    GR_D3D_SetViewport(0, 0, targetWidth, targetHeight);
    GR_D3D_SetViewArea(0, 0, window.x2, window.y2, 0);
    const bool cleared =
        Layer_PerformPreDrawEvent(window, kDraw, kPreDraw, room->clearDisplayBuffer, WindowColour());
    if (room->clearDisplayBuffer && !cleared) GR_Draw_ClearAlpha(WindowColour(), 1.0f);
    if (!g_RunRoom) return;
    room = g_RunRoom;
    if (room->fields.viewsEnabled) {
        if (room->clearViewportBackground) GR_Draw_ClearAlpha(WindowColour(), 1.0f);
        float sx = 1, sy = 1;
        PortScale(room, targetWidth, targetHeight, &sx, &sy);
        for (int32_t v = 0; v < kRoomSlotCount; ++v) {
            g_EngineDisplay.viewCurrent = v;
            if (!g_RunRoom || !g_RunRoom->fields.views[v].visible) continue;
            const RoomViewSlot& view = g_RunRoom->fields.views[v];
            GR_D3D_SetViewport(int32_t(float(view.xport) * sx), int32_t(float(view.yport) * sy),
                               int32_t(float(view.wport) * sx), int32_t(float(view.hport) * sy));
            if (!ViewCameras_Begin(v)) continue;
            DrawView(g_RunRoom, ViewRect(g_RunRoom->fields.views[v]));
            ViewCameras_End();
        }
        GR_Batch_Flush();
    } else {
        g_EngineDisplay.viewCurrent = 0;
        GR_D3D_SetViewport(0, 0, targetWidth, targetHeight);
        ViewCameras_BeginWholeRoom();
        DrawView(room, {0, 0, float(room->fields.width), float(room->fields.height)});
        ViewCameras_End();
    }
    GR_D3D_SetViewport(0, 0, targetWidth, targetHeight);
    GR_D3D_SetViewArea(0, 0, window.x2, window.y2, 0);
    g_EngineDisplay.viewCurrent = 0;
    if (!g_RunRoom) return;
    Layer_PerformDrawEvent(window, kDraw, kPostDraw);
    Run_FlushDeferred();
    if (GR_Surface_StackDepth() > 0) {
        VM_ErrorText("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    GR_D3D_SetDepth(0);
    // The GUI pass: GUI space over the whole target.
    const int32_t guiWidth = s_shell.guiWidth ? s_shell.guiWidth() : targetWidth;
    const int32_t guiHeight = s_shell.guiHeight ? s_shell.guiHeight() : targetHeight;
    GR_D3D_SetViewArea(0, 0, float(guiWidth), float(guiHeight), 0);
    const CullRect gui{0, 0, float(guiWidth), float(guiHeight)};
    for (int32_t subtype : {kGuiBegin, kDrawGui, kGuiEnd}) {
        Layer_PerformDrawEvent(gui, kDraw, subtype);
        Run_FlushDeferred();
    }
}

void RoomDraw_SetShellServices(const RoomDrawShellServices& services) { s_shell = services; }

void RoomDraw_Install() {
    Run_SetDrawServices({Room_DrawViews});
    Layers_SetAssetServices({SpriteAnimation, TilesetAnimation});
}
