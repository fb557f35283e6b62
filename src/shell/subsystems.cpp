/*
 * Wires the subsystems to the runner: it amends the runner's services, adds the plug-ins one by
 * one, then runs the install functions and hands over the callbacks for room drawing, pixel
 * reading and saved games. It runs during static initialisation, before main, so no window has
 * been opened yet and nothing called here may count on one. The order of the calls matters in
 * places, so a new subsystem needs its place chosen with care.
 */
#include "shell/subsystems.h"

#include "audio/audio_builtins.h"
#include "debug/debug_link.h"
#include "debug/debug_output.h"
#include "draw/camera_manager.h"
#include "draw/camera_plugin.h"
#include "draw/draw_builtins.h"
#include "draw/font_builtins.h"
#include "draw/gif_recording.h"
#include "draw/sprite_builtins.h"
#include "draw/text_drawing.h"
#include "extension/extension_plugin.h"
#include "graphics/vertex_batch.h"
#include "input/input_plugin.h"
#include "input/virtual_keys.h"
#include "layers/fx_builtins.h"
#include "layers/layer_builtins.h"
#include "layers/room_draw.h"
#include "net/network.h"
#include "particles/particles_plugin.h"
#include "physics/physics_plugin.h"
#include "rollback/rollback_plugin.h"
#include "runner/runner_plugins.h"
#include "sequence/sequence_plugin.h"
#include "shell/asset_kinds.h"
#include "skeleton/skeleton_plugin.h"
#include "shell/device_builtins.h"
#include "shell/display_window.h"
#include "shell/interaction_builtins.h"
#include "shell/platform_builtins.h"
#include "shell/live_wallpaper.h"
#include "shell/screen_capture.h"
#include "shell/sdl_input.h"
#include "shell/video_builtins.h"
#include "shell/view_ports.h"
#include "vm/builtin_variables_services.h"
#include "world/event_dispatch.h"
#include "world/game_load.h"
#include "world/game_save.h"

void Shell_InstallSubsystems() {
    // Fetched, changed and written back whole, so services not named here keep the values they
    // had.
    RunnerServices services = Runner_GetServices();
    services.performEventAll = Event_PerformAll;
    services.sizeApplicationSurface = Room_SizeApplicationSurface;
    services.applyQueuedLoad = Run_ApplyQueuedLoad;
    services.resetTextState = GR_Text_Reset;
    Runner_SetServices(services);

    // The runner receives the plug-ins in the order of these calls. Input comes ahead of Platform
    // because the frame step on pause must see input that is already updated.
    Runner_AddPlugin(Input_RunnerPlugin());
    Runner_AddPlugin(Extension_RunnerPlugin());
    Extension_Install();
    // The pause event's frame step follows the input update.
    Runner_AddPlugin(Platform_RunnerPlugin());
    Runner_AddPlugin(Graphics_RunnerPlugin());
    Runner_AddPlugin(Draw_RunnerPlugin());
    Runner_AddPlugin(Sprites_RunnerPlugin());
    Runner_AddPlugin(Font_RunnerPlugin());
    Runner_AddPlugin(Cameras_RunnerPlugin());
    Runner_AddPlugin(Gif_RunnerPlugin());
    Runner_AddPlugin(Layers_RunnerPlugin());
    Runner_AddPlugin(Effects_RunnerPlugin());
    Runner_AddPlugin(Audio_RunnerPlugin());
    Runner_AddPlugin(Sequence_RunnerPlugin());
    Runner_AddPlugin(Physics_RunnerPlugin());
    Runner_AddPlugin(Particles_RunnerPlugin());
    Runner_AddPlugin(Skeleton_RunnerPlugin());
    Runner_AddPlugin(Net_RunnerPlugin());
    Runner_AddPlugin(Rollback_RunnerPlugin());
    Runner_AddPlugin(Debug_RunnerPlugin());
    Debug_Install();
    Runner_AddPlugin(Shell_RunnerPlugin());
    Window_InstallRunnerServices();
    Runner_AddPlugin(Dialogs_RunnerPlugin());
    Runner_AddPlugin(ScreenCapture_RunnerPlugin());
    Runner_AddPlugin(LiveWallpaper_RunnerPlugin());
    Runner_AddPlugin(Video_RunnerPlugin());
    LiveWallpaper_Install();
    Runner_AddPlugin(RoomDraw_RunnerPlugin());
    Cameras_Install();
    ViewPort_UseCurrentRoom();
    // Works on the input services as they stand at this point, so members set earlier survive,
    // while a later call that replaced the whole table would undo it.
    Shell_InstallInputServices();
    Device_Install();
    Dialogs_Install();
    RoomDraw_Install();
    Effects_Install();
    Shell_InstallAssetKinds();
    Physics_Install();
    Sequence_Install();
    Particles_Install();
    Rollback_InstallServices();
    // Filled by position: the four functions must stay in the order of the struct's members, and a
    // member added in the middle there shifts the ones after it.
    RoomDraw_SetShellServices({Window_GetColour, ViewPort_Clear, ViewPort_Record, ViewPort_SetPortScale});
    // draw_getpixel reads the pixel that the view being drawn shows the room position at.
    Draw_SetRoomToPixel([](float x, float y, int32_t* px, int32_t* py) {
        // The outputs come before the room position in this call, the reverse of the lambda's own
        // order. The view is read at each call, so the answer follows whichever view is being
        // drawn.
        ViewPort_RoomToWindow(g_EngineDisplay.viewCurrent, px, py, x, y);
    });
    // Also filled by position, as two triples: the cameras' functions, then the input's, each in
    // the order save, check, load.
    GameSave_SetServices({CameraManager_Serialise, CameraManager_CheckSaved, CameraManager_Deserialise, IO_SaveState,
                          IO_CheckState, IO_LoadState});
}
