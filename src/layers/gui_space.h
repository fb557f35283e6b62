// GUI space: the coordinates the Draw GUI events draw in. By default the GUI
// has the application surface's size (the display's without one) and is
// stretched over the rectangle where the surface shows in the window;
// display_set_gui_size sets another size, display_set_gui_maximise a fixed
// scale with the GUI origin at an offset from the window's centre (the
// window's top-left corner when no offset is given). The view matrix maps
// GUI positions into the window's 2-D projection; the window-to-GUI matrix
// is its inverse for window positions.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "graphics/matrix_math.h"

constexpr float kGuiNoOffset = 2147483648.0f;
struct GuiSettings {
    int32_t width = -1, height = -1;  // -1: none set
    bool maximise = false;
    float xOffset = kGuiNoOffset, yOffset = kGuiNoOffset;
    float xScale = 1.0f, yScale = 1.0f;
};
extern GuiSettings g_Gui;
extern Matrix44 g_WindowToGUIMatrix;

struct GuiMatrices {
    Matrix44 view, windowToGui;
    float xScale, yScale, xOffset, yOffset;
};
GuiMatrices GR_ComputeGUIMatrices();
// The GUI view matrix and culling rectangle (and the window-to-GUI matrix).
void GR_SetGUIViewMatrix();
// Viewport, projection and view for GUI drawing over the whole window.
void GR_BeginGUI();

// Raised by the draw pass while the GUI events run.
bool Gui_InPass();
void Gui_SetInPass(bool on);
// Start values of the GUI settings; the pass flag lowered.
void Gui_Reset();
