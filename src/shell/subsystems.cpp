#include "shell/subsystems.h"

#include "audio/audio_builtins.h"
#include "debug/debug_output.h"
#include "draw/camera_plugin.h"
#include "draw/draw_builtins.h"
#include "draw/font_builtins.h"
#include "draw/sprite_builtins.h"
#include "draw/view_cameras.h"
#include "graphics/vertex_batch.h"
#include "input/input_plugin.h"
#include "layers/room_draw.h"
#include "net/network.h"
#include "runner/runner_plugins.h"
#include "shell/asset_kinds.h"
#include "shell/display_window.h"
#include "shell/sdl_input.h"
#include "shell/view_ports.h"
#include "world/event_dispatch.h"

void Shell_InstallSubsystems() {
    RunnerServices services = Runner_GetServices();
    services.performEventAll = Event_PerformAll;
    Runner_SetServices(services);

    Runner_AddPlugin(Input_RunnerPlugin());
    Runner_AddPlugin(Graphics_RunnerPlugin());
    Runner_AddPlugin(Draw_RunnerPlugin());
    Runner_AddPlugin(Sprites_RunnerPlugin());
    Runner_AddPlugin(Font_RunnerPlugin());
    Runner_AddPlugin(Cameras_RunnerPlugin());
    Runner_AddPlugin(Audio_RunnerPlugin());
    Runner_AddPlugin(Net_RunnerPlugin());
    Runner_AddPlugin(Debug_RunnerPlugin());
    Runner_AddPlugin(Shell_RunnerPlugin());
    Cameras_Install();
    ViewCameras_SetViewPortServices({ViewPort_Record, ViewPort_ResetAll});
    ViewPort_UseCurrentRoom();
    Shell_InstallInputServices();
    RoomDraw_Install();
    Shell_InstallAssetKinds();
    RoomDraw_SetShellServices({Window_GetColour, Gui_Width, Gui_Height});
}
