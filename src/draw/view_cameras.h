// The camera side of drawing a room's views, for the room draw pass: once a
// frame every visible view's camera is updated, then each visible view is
// drawn between ViewCameras_Begin and ViewCameras_End (the camera becomes
// active, its begin script runs, it is applied and the view port is
// recorded; afterwards its end script runs and no camera is active). With
// views off the default (or internal) camera shows the whole room the same
// way. The shell's view-port table is reached through the record below.
#pragma once

#include <cstdint>

struct ViewPortRecordServices {
    void (*record)(int32_t slot, int32_t targetSurface, int32_t cameraId, float portX, float portY, float portWidth,
                   float portHeight, float viewX, float viewY, float viewWidth, float viewHeight, float angle);
    void (*resetAll)();
};
void ViewCameras_SetViewPortServices(const ViewPortRecordServices& services);
// Empties the view-port table (start-up and each draw pass).
void ViewPort_ResetAllTables();

void ViewCameras_UpdateAll();
// False (nothing active) when the view is not visible or has no camera.
bool ViewCameras_Begin(int32_t view);
// Views off: the default or internal camera over the whole current room.
void ViewCameras_BeginWholeRoom();
void ViewCameras_End();
