/*
 * Draws one frame of the running room and keeps the scale between view ports and the application
 * surface. Room_DrawViews drives the pass: it refreshes the ports, then hands over to DrawViews or
 * DrawWholeRoom, which both bracket DrawView with BeginCamera and EndCamera. Scripts run at many
 * points on the way and can change rooms, cameras and surfaces, so the code reads g_RunRoom again
 * or works on copies and ids. Room_UpdateViewPorts has to run before DrawViews, which multiplies
 * by the scale it sets. RoomDraw_Install connects the pass and the animation readers to the
 * services that call them.
 */
#include "layers/room_draw.h"

#include <algorithm>

#include "core/profiler.h"
#include "draw/background_table.h"
#include "draw/camera.h"
#include "draw/camera_manager.h"
#include "draw/sprite_table.h"
#include "draw/surfaces.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "input/input_state.h"
#include "layers/application_surface.h"
#include "layers/gui_space.h"
#include "layers/layer_draw.h"
#include "runner/runner_plugins.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables_services.h"
#include "world/draw_phase.h"
#include "world/room.h"
#include "world/room_switch.h"

namespace {
constexpr int32_t kDraw = 8;
// Subtypes passed along with event kDraw. Their numeric order is not the running order: the GUI
// pass runs 74, 64, 75.
constexpr int32_t kDrawGui = 64, kDrawBegin = 72, kDrawEnd = 73, kGuiBegin = 74, kGuiEnd = 75, kPreDraw = 76,
                  kPostDraw = 77;

// Starts with null members, so each call through it tests its pointer first.
RoomDrawShellServices s_shell{};
// Written by Room_UpdateViewPorts and set to 1 around the window events; DrawViews and
// Room_PortScale read it.
float s_portScaleX = 1, s_portScaleY = 1;

uint32_t WindowColour() { return s_shell.windowColour ? s_shell.windowColour() : 0; }

void SetPortScale(float x, float y) {
    s_portScaleX = x;
    s_portScaleY = y;
}

// The rectangle the camera just applied shows.
CullRect CurrentCullRect() {
    // Valid only after BeginCamera or GR_BeginGUI; read earlier, it still holds the previous
    // view's rectangle.
    const ClipRect& c = g_MatrixSet.clip;
    return {c.x1, c.y1, c.x2, c.y2};
}

void DrawView(const CullRect& rect) {
    ProfilerScope profiled(kProfilerPhase, kProfDrawTheRoom);
    // Read again here because the camera's begin script has just run. The pointer is not used once
    // the draw events start, as they may change the room.
    CRoom* room = g_RunRoom;
    if (!room) return;
    // Primitives batched so far must reach the target before the clear, or they would be drawn on
    // top of it.
    GR_Batch_Flush();
    // The mask and the OR force full alpha: a room colour of 0x12345678 clears to 0xFF345678.
    // Without a room colour only depth and stencil are cleared, and the colours already on the
    // target stay.
    if (room->fields.showColour)
        GR_D3D_Clear((uint32_t(room->fields.colour) & 0xFFFFFF) | 0xFF000000u, 0, kClearColour | kClearDepthStencil,
                     1.0f);
    else if (room->clearDisplayBuffer)
        GR_D3D_Clear(0, 0, kClearDepthStencil, 1.0f);
    Layer_PerformDrawEvent(rect, kDraw, kDrawBegin);
    Run_FlushDeferred();
    Layer_DrawAll(rect);
    Run_FlushDeferred();
    Layer_PerformDrawEvent(rect, kDraw, kDrawEnd);
    Run_FlushDeferred();
}

// Makes the camera active; with one, runs its begin script and applies it.
void BeginCamera(int32_t id) {
    CameraManager_SetActiveCamera(id);
    if (CCamera* camera = CameraManager_GetActiveCamera()) {
        // Runs before Apply so that what the script changes on the camera already counts for this
        // view.
        camera->RunBeginScript();
        camera->Apply();
    }
}

// Activates the camera again by id, since the draw events may have switched to another one or
// destroyed it; the end script runs only if a camera is found. No camera stays active afterwards.
void EndCamera(int32_t id) {
    CameraManager_SetActiveCamera(id);
    if (CCamera* camera = CameraManager_GetActiveCamera()) camera->RunEndScript();
    CameraManager_SetActiveCamera(-1);
}

void DrawViews(CRoom* room) {
    // Done once, before the first view; clearing inside the loop would wipe the views already
    // drawn.
    if (room->clearViewportBackground) GR_Draw_ClearAlpha(WindowColour(), 1.0f);
    for (int32_t v = 0; v < kRoomSlotCount; ++v) {
        g_EngineDisplay.viewCurrent = v;
        // The room is read again for each slot, because the scripts of the view before may have
        // changed it.
        if (!g_RunRoom || !g_RunRoom->fields.views[v].visible) continue;
        // A copy, so that the camera and surface ids used after drawing are the ones the view
        // started with, even if a script edits the slot.
        const RoomViewSlot view = g_RunRoom->fields.views[v];
        const float savedX = s_portScaleX, savedY = s_portScaleY;
        bool ownSurface = false;
        // A view whose surface is missing or cannot become the target is drawn into its port
        // instead.
        if (view.surfaceId != -1 && GR_Surface_Exists(view.surfaceId)) {
            // Pending primitives belong to the old target and must be drawn before the switch.
            GR_Batch_Flush();
            CameraManager_SetActiveCamera(view.cameraId);
            ownSurface = GR_Surface_SetTarget(0, view.surfaceId);
            if (ownSurface)
                GR_D3D_SetViewport(0, 0, GR_Surface_GetWidth(view.surfaceId), GR_Surface_GetHeight(view.surfaceId));
        }
        // At a scale of 1.5 a port at x 640 and 640 wide becomes a viewport at 960, 960 wide.
        // Position and size are truncated separately.
        if (!ownSurface)
            GR_D3D_SetViewport(int32_t(float(view.xport) * s_portScaleX), int32_t(float(view.yport) * s_portScaleY),
                               int32_t(float(view.wport) * s_portScaleX), int32_t(float(view.hport) * s_portScaleY));
        BeginCamera(view.cameraId);
        DrawView(CurrentCullRect());
        EndCamera(view.cameraId);
        // Popped only if the target was really set, which keeps the surface stack balanced.
        if (ownSurface) GR_Surface_PopTarget();
        SetPortScale(savedX, savedY);
    }
    // The last view's primitives must be drawn before the caller pops the application surface.
    GR_Batch_Flush();
}

void DrawWholeRoom(CRoom* room) {
    g_EngineDisplay.viewCurrent = 0;
    GR_Batch_Flush();
    // The viewport is the surface's size and the camera below shows the whole room, so the room is
    // stretched to fit.
    GR_D3D_SetViewport(0, 0, g_AppSurface.width, g_AppSurface.height);
    CCamera* camera = CameraManager_GetDefaultOrInternal();
    Camera_SetupFor2DView(camera, 0, 0, float(room->fields.width), float(room->fields.height), 0);
    // The draw events may destroy the camera: it is named by its id after them.
    const int32_t id = camera ? camera->id : -1;
    BeginCamera(id);
    DrawView(CurrentCullRect());
    EndCamera(id);
}

void DrawCursor(int32_t displayWidth, int32_t displayHeight) {
    CSprite* sprite = Sprite_Data(g_GameScore.cursorSprite);
    if (!sprite) return;
    Matrix44 view;
    Matrix_Identity(&view);
    // Moves the window's centre to the origin: in a 1280 x 720 window the offset is -640, -360, so
    // a mouse at 640, 360 lands on 0, 0.
    view.m[12] = -float(displayWidth) / 2;
    view.m[13] = -float(displayHeight) / 2;
    view.m[14] = 16000.0f;
    GR_D3D_SetMatrix(kMatrixView, view);
    // The cursor is drawn wherever the mouse is: no culling.
    const bool view2D = g_MatrixSet.view2D;
    g_MatrixSet.view2D = true;
    sprite->Draw(0xFFFFFF, 0, float(IO_GetDeviceWindowX(0)), float(IO_GetDeviceWindowY(0)), 1, 1, 0, 1);
    // Flushed while the view matrix and the 2D flag set above still hold; the flag is put back
    // only afterwards.
    GR_Batch_Flush();
    g_MatrixSet.view2D = view2D;
}

bool SpriteAnimation(int32_t index, int32_t* frames, float* speed, bool* perGameFrame) {
    const CSprite* sprite = Sprite_Data(index);
    // On false the outputs are left untouched, so callers must not read them.
    if (!sprite) return false;
    *frames = Layer_GetSpriteFrameCount(index);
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

// Emptying the surface stack during the GUI pass sets GUI space up again.
bool StackEmptied() {
    // Outside the GUI pass nothing is set up and false is returned.
    if (!Gui_InPass()) return false;
    GR_BeginGUI();
    return true;
}

void StartGame() {
    int32_t width = 0, height = 0;
    GR_D3D_GetRenderSize(&width, &height);
    AppSurface_Reset(width, height);
}

// The room table is cleared: GUI space and the port scale start again.
void EndGame() {
    Gui_Reset();
    SetPortScale(1, 1);
    if (s_shell.setPortScale) s_shell.setPortScale(1, 1);
}
}  // namespace

void Room_PortScale(float* x, float* y) {
    *x = s_portScaleX;
    *y = s_portScaleY;
}

// Works in two rounds: all visible cameras are updated first, then the ports are recorded, so the
// recorded values include what any camera's update did to another. With views off the slots are
// only cleared and the scale stays as it was, which in the draw pass is 1.
void Room_UpdateViewPorts() {
    CRoom* room = g_RunRoom;
    if (!room) return;
    if (!room->fields.viewsEnabled) {
        if (s_shell.clearViewPort)
            for (int32_t v = 0; v < kRoomSlotCount; ++v) s_shell.clearViewPort(v);
        return;
    }
    for (int32_t v = 0; v < kRoomSlotCount; ++v) {
        const RoomViewSlot& view = room->fields.views[v];
        if (!view.visible) continue;
        // Scripts run by the update see the slot their camera belongs to; it goes back to 0 after
        // each.
        g_EngineDisplay.viewCurrent = v;
        if (CCamera* camera = view.cameraId != -1 ? CameraManager_GetCamera(view.cameraId) : nullptr) camera->Update();
        g_EngineDisplay.viewCurrent = 0;
    }
    // Inverted limits, so the first visible port replaces all four.
    float left = 999999, top = 999999, right = -999999, bottom = -999999;
    for (int32_t v = 0; v < kRoomSlotCount; ++v) {
        // Cleared before the visibility test, so a hidden slot does not keep last frame's record.
        if (s_shell.clearViewPort) s_shell.clearViewPort(v);
        const RoomViewSlot& view = room->fields.views[v];
        if (!view.visible) continue;
        // The camera's rectangle and angle win; the slot's own values serve only when no camera is
        // found.
        const CCamera* camera = CameraManager_GetCamera(view.cameraId);
        if (s_shell.recordViewPort)
            s_shell.recordViewPort(v, view.surfaceId, view.cameraId, float(view.xport), float(view.yport),
                                   float(view.wport), float(view.hport), camera ? camera->viewX : view.xview,
                                   camera ? camera->viewY : view.yview, camera ? camera->viewWidth : view.wview,
                                   camera ? camera->viewHeight : view.hview, camera ? camera->angle : view.angle);
        // Two 640 x 360 ports side by side span 1280 x 360; on a 1280 x 720 surface that gives a
        // scale of 1 across and 2 down.
        left = std::min(left, float(view.xport));
        top = std::min(top, float(view.yport));
        right = std::max(right, float(view.xport + view.wport));
        bottom = std::max(bottom, float(view.yport + view.hport));
    }
    // An empty union (no visible view, or zero-sized ports) keeps scale 1.
    SetPortScale(right > left ? float(g_AppSurface.width) / (right - left) : 1.0f,
                 bottom > top ? float(g_AppSurface.height) / (bottom - top) : 1.0f);
}

void Room_SizeApplicationSurface() {
    CRoom* room = g_RunRoom;
    if (!room) return;
    int32_t w = room->fields.width, h = room->fields.height;
    if (room->fields.viewsEnabled) {
        // Sizes are measured from 0 and not from the leftmost port: one port at x 100, 540 wide,
        // asks for a width of 640.
        w = h = 8;
        for (const RoomViewSlot& view : room->fields.views) {
            if (!view.visible) continue;
            w = std::max(w, view.xport + view.wport);
            h = std::max(h, view.yport + view.hport);
        }
    }
    w = std::min(w, GR_GetDisplayWidth());
    h = std::min(h, GR_GetDisplayHeight());
    // Nothing to do when the surface was already created at this size.
    if (w == g_AppSurface.createdWidth && h == g_AppSurface.createdHeight) return;
    GR_D3D_SetGUIView(w, h);
    // The surface follows at the next pass, as a requested resize.
    g_AppSurface.width = w;
    g_AppSurface.height = h;
    // Only an existing surface is asked to resize; otherwise just the wanted size is stored.
    if (g_AppSurface.id >= 0 && GR_Surface_Exists(g_AppSurface.id)) GR_Surface_RequestApplicationResize(w, h);
}

void Room_DrawViews() {
    ProfilerScope profiled(kProfilerPhase, kProfDrawRoom);
    CRoom* room = g_RunRoom;
    if (!room) return;
    // A camera that a script of the pass destroys (in a draw event or in a
    // camera's update, begin or end script) stays alive until the pass ends.
    CameraHold cameras;
    // Comes before the id is read, since upkeep may change the surface. A negative id means
    // drawing straight onto the window.
    AppSurface_Upkeep();
    const int32_t surface = AppSurface_ActiveId();
    const int32_t displayWidth = GR_GetDisplayWidth(), displayHeight = GR_GetDisplayHeight();
    const CullRect window{0, 0, float(displayWidth), float(displayHeight)};
    // Pre-Draw on the window.
    GR_D3D_SetViewport(0, 0, displayWidth, displayHeight);
    CCamera* windowCamera = CameraManager_GetDefaultOrInternal();
    Camera_SetupFor2DView(windowCamera, 0, 0, window.x2, window.y2, 0);
    CameraManager_SetActiveCamera(windowCamera ? windowCamera->id : -1);
    SetPortScale(1, 1);
    // The result tells whether Pre-Draw made the clear, so that it is not repeated over what those
    // events drew.
    const bool cleared =
        Layer_PerformPreDrawEvent(window, kDraw, kPreDraw, room->clearDisplayBuffer, WindowColour());
    // Pre-Draw scripts may have ended the room or switched to another, so the pointer is checked
    // and read again.
    if (!g_RunRoom) return;
    room = g_RunRoom;
    bool deferredClear = false;
    // Without the surface the views go onto the window, so the clear must come before them. With
    // it, the clear can wait until they are done.
    if (room->clearDisplayBuffer && !cleared && surface < 0) GR_Draw_ClearAlpha(WindowColour(), 1.0f);
    else if (room->clearDisplayBuffer && !cleared) deferredClear = true;
    const bool onSurface = surface >= 0 && GR_Surface_SetTarget(0, surface);
    Room_UpdateViewPorts();
    if (room->fields.viewsEnabled) DrawViews(room);
    else DrawWholeRoom(room);
    if (onSurface) GR_Surface_PopTarget();
    // The window again, at scale 1.
    GR_D3D_SetViewport(0, 0, displayWidth, displayHeight);
    GR_D3D_SetViewArea(0, 0, window.x2, window.y2, 0);
    // Post-Draw runs at scale 1; the views' scale is put aside and restored after it.
    const float viewsX = s_portScaleX, viewsY = s_portScaleY;
    SetPortScale(1, 1);
    if (deferredClear) GR_Draw_ClearAlpha(WindowColour(), 1.0f);
    Layer_PerformDrawEvent(window, kDraw, kPostDraw);
    Run_FlushDeferred();
    // The targets this pass set are popped by now, so any depth left comes from scripts. The
    // return skips the copy to the window, the GUI pass and the cursor.
    if (GR_Surface_StackDepth() > 0) {
        if (s_shell.setPortScale) s_shell.setPortScale(1, 1);
        VM_ErrorText("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    SetPortScale(viewsX, viewsY);
    if (s_shell.setPortScale) s_shell.setPortScale(viewsX, viewsY);
    GR_D3D_SetDepth(0);
    // Checked again because a script may have freed the surface during the pass.
    if (g_AppSurface.drawEnabled && surface >= 0 && GR_Surface_Exists(surface))
        AppSurface_DrawToWindow(surface, 0, 0, float(displayWidth), float(displayHeight),
                                g_Graphics.keepAspectRatio != 0, true);
    // The GUI pass.
    Gui_SetInPass(true);
    // The pass flag is already set, so a surface stack emptied by a GUI event brings this same
    // set-up back.
    GR_BeginGUI();
    const CullRect gui = CurrentCullRect();
    for (int32_t subtype : {kGuiBegin, kDrawGui, kGuiEnd}) {
        Layer_PerformDrawEvent(gui, kDraw, subtype);
        Run_FlushDeferred();
    }
    Gui_SetInPass(false);
    DrawCursor(displayWidth, displayHeight);
    g_EngineDisplay.viewCurrent = 0;
}

void RoomDraw_SetShellServices(const RoomDrawShellServices& services) { s_shell = services; }

RunnerPlugin RoomDraw_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "layers.room_draw";
    plugin.startGame = StartGame;
    plugin.endGame = EndGame;
    return plugin;
}

int32_t Layer_GetSpriteFrameCount(int32_t index) {
    const CSprite* sprite = Sprite_Data(index);
    if (!sprite) return 0;
    // Other sprite kinds use their stored count. A skeleton length of 24.7 frames gives 24.
    if (sprite->kind != kSpriteKindSpine) return sprite->frameCount;
    float (*frames)(const CSprite*) = Sprite_GetSkeletonServices().frameCount;
    return sprite->skeletonData && frames ? static_cast<int32_t>(frames(sprite)) : 1;
}

void RoomDraw_Install() {
    // Both service sets are read, changed and written back, so members installed by others
    // survive. Writing a fresh struct would drop them.
    DrawPhaseServices draw = Run_GetDrawServices();
    draw.drawViews = Room_DrawViews;
    Run_SetDrawServices(draw);
    LayerAssetServices assets = Layers_GetAssetServices();
    assets.sprite = SpriteAnimation;
    assets.tileset = TilesetAnimation;
    Layers_SetAssetServices(assets);
    GR_Surface_SetStackEmptiedHook(StackEmptied);
}
