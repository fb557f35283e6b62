/*
 * Runs one frame's drawing step through hooks that other subsystems register, skipping any left
 * null.
 */
#include "world/draw_phase.h"

#include "runner/frame_loop.h"
#include "runner/run_globals.h"
#include "value/runtime_error.h"
#include "world/room.h"
#include "world/room_switch.h"

namespace {
DrawPhaseServices s_services{};
}

void Run_SetDrawServices(const DrawPhaseServices& services) { s_services = services; }
const DrawPhaseServices& Run_GetDrawServices() { return s_services; }

void Run_Draw() {
    // Tested only on entry: a room change requested while drawing still lets this frame scroll and
    // count.
    if (g_PendingRoom != kPendingNone) return;
    RunTimingSection draw(0xffff0000u, "Draw");
    if (s_services.updateTextureLoader) s_services.updateTextureLoader();
    if (g_RunRoom) Room_ProcessDestroyed(g_RunRoom, false);
    // With drawing disabled the backgrounds still scroll and the counter still advances.
    if (g_DrawEnabled) {
        if (s_services.drawViews) s_services.drawViews();
        Run_FlushDeferred();
    }
    // Closed by hand, since the object itself lives until the function returns.
    draw.Close();
    // The legacy backgrounds move after drawing, timed apart from it.
    RunTimingSection scroll(0xff008080u, "Scroll");
    if (g_RunRoom) Room_ScrollBackgrounds(g_RunRoom);
    Run_FlushDeferred();
    ++g_DrawFrameCounter;
}
