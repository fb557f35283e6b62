#include "input/input_plugin.h"

#include "input/input_builtins.h"
#include "input/input_state.h"
#include "input/onscreen_keyboard.h"
#include "input/view_input.h"
#include "runner/command_line.h"
#include "runner/runner_plugins.h"
#include "vm/builtin_variables_services.h"

namespace {

int32_t CurrentKey() { return IO_GetCurrentKey(); }
int32_t LastKey() { return IO_GetLastKey(); }
int32_t LastChar() { return int32_t(IO_GetLastChar()); }
void SetLastChar(int32_t c) { IO_SetLastChar(uint32_t(c)); }

void InstallVariables() {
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

void End() {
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
    IO_Init(options);
    View_Reset();
    InstallVariables();
}

void Input_Frame() {
    View_ProcessTouches();
    IO_Update();
}

RunnerPlugin Input_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "input";
    plugin.registerBuiltins = Input_RegisterBuiltins;
    plugin.installChunkHandlers = Input_Start;  // start-up's "IO Init" comes before the game's code runs
    plugin.frame = Input_Frame;
    plugin.endGame = End;
    return plugin;
}
