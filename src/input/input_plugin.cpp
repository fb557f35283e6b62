/*
 * Connects the input state to the rest of the runner by filling in tables of function pointers
 * that other subsystems call. Input_RunnerPlugin hands out the entry points: Input_Start opens the
 * input state and installs the tables, Input_Frame then runs as the runner's inputPhase, and End
 * takes the hooks out and closes the state. The tables for the runner, updates, room switches and
 * errors are read, changed and written back, so that fields set elsewhere survive.
 */
#include "input/input_plugin.h"

#include "input/gamepad.h"
#include "input/gestures.h"
#include "input/input_builtins.h"
#include "input/input_state.h"
#include "input/onscreen_keyboard.h"
#include "input/virtual_keys.h"
#include "input/view_input.h"
#include "runner/command_line.h"
#include "runner/runner_plugins.h"
#include "value/runtime_error.h"
#include "vm/builtin_variables_services.h"
#include "world/room_switch.h"
#include "world/update_phase.h"

namespace {

// These wrappers give the accessors the int32_t signatures used in the variable table. The last
// character is unsigned on the input side, so it is cast on the way in and out.
int32_t CurrentKey() { return IO_GetCurrentKey(); }
int32_t LastKey() { return IO_GetLastKey(); }
int32_t LastChar() { return int32_t(IO_GetLastChar()); }
void SetLastChar(int32_t c) { IO_SetLastChar(uint32_t(c)); }

void InstallVariables() {
    // Built from empty and installed whole, unlike the tables below, which are fetched first.
    VariableInputServices v{};
    v.mouseRoomX = IO_GetMouseRoomX;
    v.mouseRoomY = IO_GetMouseRoomY;
    v.currentButton = IO_GetCurrentButton;
    v.lastButton = IO_GetLastButton;
    v.setCurrentButton = IO_SetCurrentButton;
    v.setLastButton = IO_SetLastButton;
    v.currentKey = CurrentKey;
    v.lastKey = LastKey;
    v.setCurrentKey = IO_SetCurrentKey;
    v.setLastKey = IO_SetLastKey;
    v.lastChar = LastChar;
    v.setLastChar = SetLastChar;
    v.keyboardString = IO_GetKeyboardString;
    v.setKeyboardString = IO_SetKeyboardString;
    v.platformKeyboardText = OSK_SetText;
    Variables_SetInputServices(v);
}

// A game restart announces the connected gamepads again; a room end removes
// the virtual keys.
void InstallRoomSwitch(bool on) {
    // Fetching the current table first keeps the services this function does not name.
    RoomSwitchServices services = RoomSwitch_GetServices();
    services.gameRestart = on ? Gamepad_AnnounceConnected : nullptr;
    services.clearVirtualKeys = on ? IO_ClearVirtualKeys : nullptr;
    RoomSwitch_SetServices(services);
}

// The frame's keyboard and mouse passes read pointer device 0 and the keys.
void InstallUpdateServices(bool on) {
    UpdateServices u = Run_GetUpdateServices();
    u.keyDown = on ? IO_KeyDown : nullptr;
    u.keyPressed = on ? IO_KeyPressed : nullptr;
    u.keyReleased = on ? IO_KeyReleased : nullptr;
    // A press gives 1 and a release 2, so a frame with both gives 3. The unary plus turns the
    // lambda into a plain function pointer, which gives it a common type with nullptr.
    u.codelessKeyEvents = on ? +[] { return (IO_OtherKeyPressed() ? 1 : 0) | (IO_OtherKeyReleased() ? 2 : 0); } : nullptr;
    // The button and wheel hooks carry no device number, so the lambdas fix it at 0.
    u.buttonDown = on ? +[](int32_t button) { return IO_ButtonDown(button, 0); } : nullptr;
    u.buttonPressed = on ? +[](int32_t button) { return IO_ButtonPressed(button, 0); } : nullptr;
    u.buttonReleased = on ? +[](int32_t button) { return IO_ButtonReleased(button, 0); } : nullptr;
    u.wheelUp = on ? +[] { return IO_WheelUp(0); } : nullptr;
    u.wheelDown = on ? +[] { return IO_WheelDown(0); } : nullptr;
    u.mouseRoomX = on ? +[] { return float(IO_GetMouseRoomX(0)); } : nullptr;
    u.mouseRoomY = on ? +[] { return float(IO_GetMouseRoomY(0)); } : nullptr;
    u.gestureProcess = on ? Gesture_Process : nullptr;
    u.overlayWantsKeyboard = on ? IO_OverlayCapturesKeyboard : nullptr;
    u.clearInput = on ? IO_Clear : nullptr;
    Run_SetUpdateServices(u);
    // Every error report also forgets what was held.
    RuntimeErrorServices errors = Error_GetServices();
    errors.clearInput = on ? IO_Clear : nullptr;
    Error_SetServices(errors);
}

// The frame and update hooks go before IO_End, so that they cannot be called on a state that has
// closed. The releaseGestures hook is not cleared here.
void End() {
    RunnerServices runner = Runner_GetServices();
    runner.inputPhase = nullptr;
    Runner_SetServices(runner);
    InstallUpdateServices(false);
    InstallRoomSwitch(false);
    IO_End();
    OSK_Reset();
    View_Reset();
    Variables_SetInputServices(VariableInputServices{});
}

}  // namespace

void Input_Start() {
    InputFileOptions options;
    options.file = g_RunnerSwitches.inputFile;
    options.record = g_RunnerSwitches.inputRecord;
    options.playback = g_RunnerSwitches.inputPlayback;
    // The state opens before any hook is installed, since the hooks below read it.
    IO_Init(options);
    View_Reset();
    InstallVariables();
    InstallUpdateServices(true);
    InstallRoomSwitch(true);
    RunnerServices runner = Runner_GetServices();
    runner.inputPhase = Input_Frame;
    // Kept after the game ends: the runner's teardown frees the gestures last.
    runner.releaseGestures = Gesture_Release;
    Runner_SetServices(runner);
}

void Input_Frame() {
    View_ProcessTouches();
    IO_Update();
}

RunnerPlugin Input_RunnerPlugin() {
    // Members that are not set here keep their defaults.
    RunnerPlugin plugin{};
    plugin.name = "input";
    plugin.registerBuiltins = Input_RegisterBuiltins;
    plugin.installChunkHandlers = Input_Start;  // start-up's "IO Init" comes before the game's code runs
    plugin.endGame = End;
    return plugin;
}
