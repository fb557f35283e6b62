// The Draw phase, the second half of every game frame: nothing while a room
// change is pending; else the destruction pass (instances destroyed in the
// frame are gone before drawing), the room's draw pass when drawing is
// enabled (through DrawPhaseServices, set by the layers), the legacy
// backgrounds' scrolling and the draw frame counter.
//
// Main thread only.
#pragma once

struct DrawPhaseServices {
    void (*drawViews)();  // the room draw pass: views, layers, GUI
};
void Run_SetDrawServices(const DrawPhaseServices& services);

void Run_Draw();
