/*
 * Works out how GUI positions map to the window and back, from the GUI settings, the display size
 * and the application surface's rectangle. GR_BeginGUI sets the viewport and projection, then
 * calls GR_SetGUIViewMatrix, which takes its numbers from GR_ComputeGUIMatrices and publishes the
 * view matrix, the inverse matrix and the culling rectangle. The compute step itself changes no
 * shared state.
 */
#include "layers/gui_space.h"

#include <cmath>

#include "draw/surfaces.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "layers/application_surface.h"

GuiSettings g_Gui;
Matrix44 g_WindowToGUIMatrix = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

namespace {
bool s_inPass = false;

// A zero scale would divide by zero: it stands for 1.
float Safe(float scale) { return scale == 0.0f ? 1.0f : scale; }
}  // namespace

GuiMatrices GR_ComputeGUIMatrices() {
    GuiMatrices g{};
    Matrix_Identity(&g.view);
    Matrix_Identity(&g.windowToGui);
    const float displayWidth = float(GR_GetDisplayWidth()), displayHeight = float(GR_GetDisplayHeight());
    const bool surface = AppSurface_ActiveId() >= 0;
    float gw = float(g_Gui.width), gh = float(g_Gui.height);
    // Width and height fall back separately, so a script may set one and leave the other at its
    // default.
    if (gw < 0) gw = surface ? float(g_AppSurface.width) : displayWidth;
    if (gh < 0) gh = surface ? float(g_AppSurface.height) : displayHeight;
    int32_t rect[4];
    AppSurface_GetScreenRect(rect);
    const float rw = float(rect[2] - rect[0]), rh = float(rect[3] - rect[1]);
    if (g_Gui.maximise) {
        const float hw = std::floor(displayWidth * 0.5f), hh = std::floor(displayHeight * 0.5f);
        // The projection has its origin at the window's centre, so minus half the display puts GUI
        // (0, 0) in the top-left corner: -640 and -360 for 1280 by 720.
        g.xOffset = g_Gui.xOffset == kGuiNoOffset ? -hw : g_Gui.xOffset - hw;
        g.yOffset = g_Gui.yOffset == kGuiNoOffset ? -hh : g_Gui.yOffset - hh;
        g.xScale = g_Gui.xScale;
        g.yScale = g_Gui.yScale;
    } else {
        // A rectangle 1280 wide and a GUI 640 wide give scale 2 and offset -640, so GUI x 320
        // lands on 0, the centre.
        g.xScale = gw > 0 ? rw / gw : 1.0f;
        g.yScale = gh > 0 ? rh / gh : 1.0f;
        g.xOffset = rw * -0.5f;
        g.yOffset = rh * -0.5f;
    }
    const float sx = Safe(g.xScale), sy = Safe(g.yScale);
    for (int row = 0; row < 3; ++row) {
        g.view.m[row * 4 + 0] *= g.xScale;
        g.view.m[row * 4 + 1] *= g.yScale;
        g.windowToGui.m[row * 4 + 0] /= sx;
        g.windowToGui.m[row * 4 + 1] /= sy;
    }
    g.view.m[12] = g.xOffset;
    g.view.m[13] = g.yOffset;
    g.view.m[14] = 16000.0f;
    g.windowToGui.m[12] = -(g.xOffset + displayWidth * 0.5f) / sx;
    g.windowToGui.m[13] = -(g.yOffset + displayHeight * 0.5f) / sy;
    g.windowToGui.m[14] = -1.0f;
    return g;
}

void GR_SetGUIViewMatrix() {
    const GuiMatrices g = GR_ComputeGUIMatrices();
    g_WindowToGUIMatrix = g.windowToGui;
    GR_D3D_SetMatrix(kMatrixView, g.view);
    const float w = float(GR_GetDisplayWidth()), h = float(GR_GetDisplayHeight());
    const float sx = Safe(g.xScale), sy = Safe(g.yScale);
    // The window's edges taken back into GUI units, rounded outwards so that drawing partly inside
    // an edge is not culled.
    g_MatrixSet.clip = ClipRect{std::floor((-w / 2 - g.xOffset) / sx), std::floor((-h / 2 - g.yOffset) / sy),
                                std::ceil((w / 2 - g.xOffset) / sx), std::ceil((h / 2 - g.yOffset) / sy)};
    GR_D3D_MarkViewChanged();
}

void GR_BeginGUI() {
    const int32_t w = GR_GetDisplayWidth(), h = GR_GetDisplayHeight();
    GR_D3D_SetViewport(0, 0, w, h);
    Matrix44 projection;
    Matrix_BuildOrtho(&projection, float(w), -float(h * GR_YFlipSign()), 1.0f, 32000.0f);
    GR_D3D_SetMatrix(kMatrixProjection, projection);
    GR_SetGUIViewMatrix();
}

bool Gui_InPass() { return s_inPass; }
void Gui_SetInPass(bool on) { s_inPass = on; }

void Gui_Reset() {
    g_Gui = GuiSettings{};
    s_inPass = false;
}
