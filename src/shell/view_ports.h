// The view-port table: 32 slots that the room draw pass fills once a frame
// with each drawn view's rectangle, port and camera (slots 0 to 7 are the
// room's views 0 to 7), and the mappings between window positions and room
// positions through it. The room and the cameras are reached through a
// services record (the room draw pass and the cameras fill it in); without
// one there is no current room and no camera. All arithmetic is
// single-precision; "trunc" truncates toward zero. Main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kViewPortSlots = 32;

struct ViewPortSlot {
    bool inUse = false;
    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
    float portX = 0, portY = 0, portWidth = 0, portHeight = 0;
    float angle = 0;
    int32_t targetSurface = -1;
    int32_t cameraId = -1;
};

struct ViewPortServices {
    bool (*roomExists)();
    int32_t (*roomWidth)();
    int32_t (*roomHeight)();
    bool (*viewVisible)(int32_t view);         // the current room's view 0..7
    int32_t (*viewTargetSurface)(int32_t view);  // -1 for none
    // The camera's matrices (16 floats, row by row, rebuilt first when
    // stale); false when no camera has the id.
    bool (*cameraInverseViewProjection)(int32_t camera, float out[16]);
    bool (*cameraViewProjection)(int32_t camera, float out[16]);
};
void ViewPort_SetServices(const ViewPortServices& services);
// The world's current room and its views, and the camera manager's cameras.
void ViewPort_UseCurrentRoom();

// The sizes the mappings read: the window, the back buffer, the application
// surface (the window's size while there is none) and its flags.
struct ViewPortScreen {
    int32_t windowWidth = 1024, windowHeight = 768;
    int32_t backbufferWidth = 1024, backbufferHeight = 768;
    int32_t surfaceWidth = 1024, surfaceHeight = 768;
    bool keepAspect = false;
    bool surfaceInUse = true;
};
void ViewPort_SetScreen(const ViewPortScreen& screen);

void ViewPort_Record(int32_t slot, int32_t targetSurface, int32_t cameraId, float portX, float portY,
                     float portWidth, float portHeight, float viewX, float viewY, float viewWidth, float viewHeight,
                     float angle);
void ViewPort_Clear(int32_t slot);
// Empties the table (the port-to-surface scale back to 1).
void ViewPort_ResetAll();
// The application surface's size over the recorded ports' extent.
void ViewPort_SetPortScale(float x, float y);
const ViewPortSlot* ViewPort_Slot(int32_t slot);  // null for 32 and above

// The letterbox offsets of the application surface in the window.
void ViewPort_LetterboxOffsets(int32_t* ox, int32_t* oy);
// Writes the outputs only when the slot is in use with a non-empty port.
void ViewPort_WindowToRoom(int32_t slot, int32_t x, int32_t y, int32_t* rx, int32_t* ry);
// Always writes the outputs (the rounded input when the slot cannot map).
void ViewPort_RoomToWindow(int32_t slot, int32_t* wx, int32_t* wy, float x, float y);
// The topmost visible view (not drawn into a surface) whose port holds the
// position, or -1.
int32_t ViewPort_FindAtWindowPos(int32_t x, int32_t y);
void ViewPort_WindowToRoomTopmost(int32_t x, int32_t y, int32_t* rx, int32_t* ry);
