/*
 * Runs the life of the surface a frame is drawn into and works out where it lands in the window.
 * AppSurface_Enable only records a wish; AppSurface_Upkeep acts on it at the next pass by
 * creating, resizing or freeing, and then updates the active flag that the queries rely on.
 * Placement is worked out twice, as whole-pixel corners for callers that ask where the surface is
 * shown and as float offsets for the copy itself.
 */
#include "layers/application_surface.h"

#include "draw/surfaces.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/render_states.h"
#include "graphics/shader_manager.h"
#include "graphics/texture_table.h"
#include "vm/builtin_variables_services.h"

AppSurfaceState g_AppSurface;
int32_t g_AppSurfaceWindowRect[4] = {0, 0, 0, 0};

namespace {
// The id is kept in three places that must agree, so changes to it go through here.
void SetId(int32_t id) {
    g_AppSurface.id = id;
    GR_Surface_SetApplicationSurface(id);
    g_EngineDisplay.applicationSurface = id;
}
}  // namespace

void AppSurface_Reset(int32_t width, int32_t height) {
    g_AppSurface = AppSurfaceState{};
    g_AppSurface.width = g_AppSurface.requestedWidth = g_AppSurface.createdWidth = width;
    g_AppSurface.height = g_AppSurface.requestedHeight = g_AppSurface.createdHeight = height;
    SetId(kNoApplicationSurface);
}

void AppSurface_Upkeep() {
    AppSurfaceState& s = g_AppSurface;
    if (s.enabled) {
        // Only on the pass that turns the surface back on: while it was off, width and height held
        // the display's size.
        if (!s.active) s.width = s.requestedWidth, s.height = s.requestedHeight;
        if (s.id < 0 || !GR_Surface_Exists(s.id)) {
            // A failed creation leaves no id: the next pass tries again.
            SetId(kNoApplicationSurface);
            const int32_t id = GR_Surface_Create(s.width, s.height, -1, kSurfaceFormatRGBA8);
            if (id >= 0) {
                SetId(id);
                s.createdWidth = s.width;
                s.createdHeight = s.height;
            }
        }
        int32_t w = 0, h = 0;
        if (GR_Surface_TakeApplicationResize(&w, &h) && s.id >= 0) {
            // A request for the present size skips the resize but still updates the recorded
            // sizes.
            if (w != GR_Surface_GetWidth(s.id) || h != GR_Surface_GetHeight(s.id)) GR_Surface_Resize(s.id, w, h);
            s.width = s.createdWidth = w;
            s.height = s.createdHeight = h;
        }
    } else {
        s.width = GR_GetDisplayWidth();
        s.height = GR_GetDisplayHeight();
        if (s.id >= 0 && GR_Surface_Exists(s.id)) GR_Surface_Free(s.id, true);
        SetId(kNoApplicationSurface);
    }
    // Set last, because the test for coming back on needs the value of the previous pass.
    s.active = s.enabled;
}

void AppSurface_Enable(bool on) {
    // Guarded because width and height are the display's once the surface is off; a second call
    // with false would otherwise lose the size to return to.
    if (g_AppSurface.enabled) {
        g_AppSurface.requestedWidth = g_AppSurface.width;
        g_AppSurface.requestedHeight = g_AppSurface.height;
    }
    g_AppSurface.enabled = on;
}

int32_t AppSurface_ActiveId() {
    return g_AppSurface.active && g_AppSurface.id >= 0 && GR_Surface_Exists(g_AppSurface.id) ? g_AppSurface.id : -1;
}

void AppSurface_ScreenRect(bool keepAspect, bool surfaceInUse, int32_t w, int32_t h, int32_t aw, int32_t ah,
                           int32_t out[4]) {
    out[0] = out[1] = 0;
    out[2] = w;
    out[3] = h;
    // An empty surface or window has no aspect to keep.
    if (!keepAspect || !surfaceInUse || aw <= 0 || ah <= 0 || h <= 0) return;
    const float W = float(w), H = float(h), AW = float(aw), AH = float(ah);
    const float r = AW / AH;
    // A 640 x 480 surface in an 800 x 800 window: 800 / 1.333 = 600 is below 800, so the bands go
    // above and below and the rows run from 100 to 700. In a 1920 x 1080 window the other branch
    // gives columns 240 to 1680.
    if (W / r < H) {
        const float hh = (AH / AW) * W;
        const int32_t y1 = int32_t((H - hh) * 0.5f);
        out[1] = y1;
        out[3] = int32_t(hh + float(y1));
    } else {
        const float ww = r * H;
        const int32_t x1 = int32_t((W - ww) * 0.5f);
        out[0] = x1;
        out[2] = int32_t(ww + float(x1));
    }
}

void AppSurface_GetScreenRect(int32_t out[4]) {
    AppSurface_ScreenRect(g_Graphics.keepAspectRatio != 0, g_AppSurface.active, GR_GetDisplayWidth(),
                          GR_GetDisplayHeight(), g_AppSurface.width, g_AppSurface.height, out);
}

AppSurfacePlacement AppSurface_Place(float sw, float sh, float width, float height, bool keepAspect) {
    AppSurfacePlacement p{0, 0, width, height};
    if (!keepAspect || sw <= 0 || sh <= 0) return p;
    const float a = sw / sh;
    // Equal aspects fail both tests and keep the full rectangle with no bands.
    if (width / a < height) {
        p.height = (sh / sw) * width;
        p.top = (height - p.height) / 2;
    } else if (width / a > height) {
        p.width = a * height;
        p.left = (width - p.width) / 2;
    }
    return p;
}

void AppSurface_DrawToWindow(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                             bool resetStates) {
    // Draws queued earlier must go out under their own states, before any state is changed below.
    GR_Batch_Flush();
    const SurfaceRecord* record = GR_Surface_Get(surface);
    if (!record || !GR_Texture_GetObject(record->texture)) return;
    // Remembered so that the caller's shader can be put back after the copy.
    ShaderRecord* shader = ShaderManager_CurrentShader();
    if (resetStates) {
        for (int id : {kRS_CullMode, kRS_ZTestEnable, kRS_Lighting, kRS_FogEnable, kRS_BlendEnable,
                       kRS_AlphaTestEnable, kRS_StencilEnable})
            GR_D3D_ApplyRenderState(id, 0);
        ShaderManager_SetPendingShader(nullptr);
        ShaderManager_CommitShader();
    }
    const AppSurfacePlacement p =
        AppSurface_Place(float(record->width), float(record->height), width, height, keepAspect);
    // With the states reset and the surface filling the window pixel for
    // pixel, the copy needs no shading: the device blits it where it can.
    const bool whole = resetStates && x + p.left == 0 && y + p.top == 0 && p.width == float(record->width) &&
                       p.height == float(record->height);
    if (!whole || !GR_D3D_CopyTargetFlipped(GR_Texture_GetObject(record->texture)))
        GR_Surface_DrawStretched(surface, 0xFFFFFF, x + p.left, y + p.top, p.width, p.height, 1.0f);
    // The stretched draw may still be in the batch; it has to go out before the states and shader
    // are restored.
    GR_Batch_Flush();
    if (resetStates) {
        g_AppSurfaceWindowRect[0] = int32_t(p.left);
        g_AppSurfaceWindowRect[1] = 0;
        g_AppSurfaceWindowRect[2] = int32_t(p.left + p.width);
        g_AppSurfaceWindowRect[3] = GR_GetDisplayHeight();
        g_RenderStates.FlushAll();
        ShaderManager_SetPendingShader(shader);
        ShaderManager_CommitShader();
    }
}
