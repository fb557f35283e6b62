// The Draw phase, the second half of every game frame: nothing while a room
// change is pending; else the texture loader's pending requests, the
// destruction pass (instances destroyed in the frame are gone before
// drawing), the room's draw pass when drawing is enabled (through
// DrawPhaseServices, set by the layers and the graphics core), the legacy
// backgrounds' scrolling and the draw frame counter. The debug overlay times
// the drawing as its "Draw" section and the scrolling and the count as its
// "Scroll" section (runner/frame_loop.h's RunTimingSection).
//
// Main thread only.
#pragma once

struct DrawPhaseServices {
    void (*drawViews)();            // the room draw pass: views, layers, GUI
    void (*updateTextureLoader)();  // texture, sprite and group load requests stepped
};
// Each subsystem sets its own members: read the record, set them, write it back.
void Run_SetDrawServices(const DrawPhaseServices& services);
const DrawPhaseServices& Run_GetDrawServices();

void Run_Draw();
