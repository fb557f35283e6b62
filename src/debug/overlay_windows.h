// The debug overlay's tool windows: FPS, log console, audio, memory and the
// texture viewer. Each is a WFDebugWindow made once by DebugOverlay_Init and
// linked in menu order; their open and collapsed states live in the overlay's
// flag words between frames (read before drawing, written after), so the
// script built-ins and the windows agree. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class WFDebugWindow {
public:
    WFDebugWindow(const char* name, uint32_t bit) : name(name), bit(bit) {}
    virtual ~WFDebugWindow() = default;
    virtual void ReadOpenFlag();
    virtual void PrepareWindow();
    virtual void Draw() = 0;
    virtual void PostDraw() {}
    virtual void StoreCollapsed();
    virtual void WriteOpenFlag();

    WFDebugWindow* next = nullptr;
    std::string name;
    bool open = false;
    uint32_t bit = 0;
};

// Makes the windows (FPS, Log, Audio, Memory, Texture and the DebugView
// entry of the script-made views) and gives the head.
WFDebugWindow* OverlayWindows_Create();
void OverlayWindows_Destroy(WFDebugWindow* head);

// The log console's commands (also run by the tests).
// Splits a command line in place: arguments are separated by blanks outside
// double quotes; an argument enclosed in quotes loses them.
int32_t LogConsole_SplitArguments(char* text, char** arguments, int32_t maximum);
// Runs one command: a built-in, a script or a built-in variable.
void LogConsole_Execute(int32_t count, char** arguments, bool quiet);
// The log window's completion candidates in their order, and its input line
// (for the tests).
std::vector<std::string> LogWindow_Candidates();
std::string LogWindow_Input();
