// The in-game debug overlay's host: the widget library's context with its
// platform and renderer back ends, the per-frame input feeding, the rendering
// of its draw data through the engine's vertex batcher, the flag words that
// say which windows are open, the overlay's scale and alpha, its main menu,
// the frame-timing sections behind the FPS window and fps_real, the log text
// that every console line is appended to, and the debug-text routines that
// other subsystems draw their own diagnostics with.
//
// Contract: everything runs on the main thread except DebugLog_Append (the
// console hook), which any thread may call; it and every reader of the log
// text take "g_ImGuiTextMutex". Every routine that touches the widget library
// does nothing before DebugOverlay_Init has made the context. The flag words
// are g_RunnerSwitches.debugOverlayFlags (open) and debugOverlayFlags2
// (collapsed), shared with the command line, the options file, the audio
// debug switches and texturegroup_set_mode.
#pragma once

#include <cstdint>
#include <string>

struct TextureObject;
struct ImDrawData;

// Bits of the open and collapsed words.
constexpr uint32_t kOverlayFPS = 0x2;
constexpr uint32_t kOverlayLog = 0x4;
constexpr uint32_t kOverlayAudio = 0x10;
constexpr uint32_t kOverlaySyncGroups = 0x20;
constexpr uint32_t kOverlayTextureGroups = 0x80;
constexpr uint32_t kOverlayDebugViews = 0x100;
constexpr uint32_t kOverlayMemory = 0x200;
constexpr uint32_t kOverlayTexture = 0x400;
constexpr uint32_t kOverlayVisible = 0x40000000;

uint32_t& DebugOverlay_OpenWord();
uint32_t& DebugOverlay_CollapsedWord();

extern float g_DebugOverlayScale;  // 0.5 to 4
extern float g_DebugOverlayAlpha;  // 0 to 1

// The engine's own version, shown in the menu bar.
constexpr int32_t kEngineVersion[4] = {1, 0, 0, 93};

// ---- frame timing ----
constexpr int32_t kTimingMaxSections = 1024;
constexpr float kTimingFullScale = 66666.664f;  // microseconds across the FPS window's bar
struct DebugTimingSection {
    int64_t start = 0, end = 0;
    uint32_t colour = 0;  // 0xAABBGGRR
    const char* name = nullptr;
};
struct DebugTimingFrame {
    DebugTimingSection sections[kTimingMaxSections];
    int32_t count = 0;
    int64_t frameStart = 0;
    DebugTimingSection* stack[kTimingMaxSections] = {};
    int32_t top = 0;
    bool open = false;
    int32_t textureSwaps = 0;
    int32_t vertexBatches = 0;
};
const DebugTimingFrame& DebugTiming_Frame();

// The clock of the timing sections (microseconds); null puts Timing_Time back.
void DebugOverlay_SetClock(int64_t (*clock)());
int64_t DebugOverlay_Now();
// Where the memory window reads its figures (bytes in use, pooled, peak);
// null puts Debug_GetMemoryStats back.
using DebugMemoryStatsSource = void (*)(uint64_t* inUse, uint64_t* pooled, uint64_t* peak);
void DebugOverlay_SetMemoryStatsSource(DebugMemoryStatsSource source);
void DebugOverlay_GetMemoryStats(uint64_t* inUse, uint64_t* pooled, uint64_t* peak);

void DebugOverlay_Init();
// Whether DebugOverlay_Init made the context.
bool DebugOverlay_HasContext();
void DebugTiming_BeginFrame();
// Opens the timing frame unless it is already open (the frame loop's start).
void DebugTiming_BeginFrameOnce();
void DebugTiming_Begin(uint32_t colour, const char* name);
void DebugTiming_End();
void DebugOverlay_Render();
void DebugOverlay_BeginRender();
void DebugOverlay_EndRender();
bool DebugOverlay_WantsMouse();
bool DebugOverlay_WantsKeyboard();
void DebugOverlay_ForwardInput(uint32_t character);
// An overlay key (an engine key code) going down or up while the input layer
// hands its key queue over.
void DebugOverlay_KeyEvent(int32_t code, bool down);
int32_t DebugOverlay_RenderedFrames();

// Renders one frame's draw data through the batcher (each command's vertex
// offset applied, so lists past 65,536 vertices draw right).
void DebugOverlay_RenderDrawData(ImDrawData* drawData);

// ---- fonts ----
// Queues font bytes (ownership passes; freed with MemoryManager::Free) to be
// rasterised into the atlas at the next frame, merged into the current font.
void DebugOverlay_AddFontGlyphs(uint8_t* bytes, int32_t length, int32_t pixelSize, int32_t rangeKind);

// ---- the log text ----
constexpr size_t kDebugLogLimit = 10240;
void DebugLog_Append(const char* text);
// The log's lock ("g_ImGuiTextMutex"). A block refused while a thread holds
// it is reported through the console, whose hook appends to the log: that
// append, on the holding thread, is skipped (the report still reaches the
// console) instead of waiting on a lock that is not recursive.
class DebugLogLock {
public:
    DebugLogLock();
    ~DebugLogLock();
    DebugLogLock(const DebugLogLock&) = delete;
    DebugLogLock& operator=(const DebugLogLock&) = delete;
};
// A copy of the log text (taken under the lock).
std::string DebugLog_Text();
// The text in place; the caller holds a DebugLogLock.
const char* DebugLog_TextLocked(size_t* length);
void DebugLog_Clear();

// ---- debug text in the built-in debug font ----
int32_t Debug_DrawTextOutlined(uint32_t outline, uint32_t colour, float x, float y, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void Debug_DrawFilledRect(uint32_t colour, float x, float y, float width, float height);
int32_t Debug_TextWidth(const char* text, int32_t maximum);
// The debug-font texture the routines draw with (set by DebugOverlay_Init).
void DebugText_SetFontTexture(TextureObject* font);
int32_t Debug_DrawText(uint32_t colour, const char* text, int32_t maximum, float x, float y, float xScale,
                       float yScale);

// Puts the overlay into the runner's debug services (start-up, the frame's
// timing and rendering), the input layer's overlay members and the update
// phase's mouse question.
void DebugOverlay_Install();

// Tests: forget the context, windows, fonts and timing (the log text stays).
void DebugOverlay_Shutdown();
