/*
 * Runs the ImGui debug overlay inside the game's frame: it feeds input to the widgets, times named
 * sections, draws the menus and windows, and sends the resulting triangles through the engine's
 * batcher. DebugOverlay_Init makes the context; after that DebugTiming_BeginFrame opens a frame,
 * timed sections nest inside it, and DebugOverlay_Render closes it. s_overlay and s_timing carry
 * the state between these calls, and the open word decides what is shown. The log text lives apart
 * under its own mutex and fills through the console hook. DebugOverlay_Install connects all this
 * to the runner, input and update services.
 */
#include "debug/debug_overlay.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "debug/debug_link.h"
#include "debug/debug_views.h"
#include "debug/overlay_diagnostics.h"
#include "debug/overlay_fonts.h"
#include "debug/overlay_windows.h"
#include "graphics/batch_hooks.h"
#include "graphics/embedded_images.h"
#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/render_states.h"
#include "graphics/texture_object.h"
#include "graphics/vertex_batch.h"
#include "input/input_services.h"
#include "input/input_state.h"
#include "input/virtual_keys.h"
#include "runner/runner_plugins.h"
#include "world/update_phase.h"
#include "runner/command_line.h"
#include "runner/game_header.h"
#include "vm/builtin_variables_services.h"

float g_DebugOverlayScale = 1.0f;
float g_DebugOverlayAlpha = 0.8f;

namespace {
struct OverlayState {
    bool context = false;
    // 1 from ImGui::NewFrame until the widgets are rendered, else 0. While the overlay is hidden
    // it stays 1, so the begun widget frame waits and no further input is fed until the overlay is
    // drawn again.
    int32_t frameBegun = 0;
    WFDebugWindow* windows = nullptr;
    TextureObject* debugFont = nullptr;
    TextureObject* fontTexture = nullptr;
    int32_t renderedFrames = 0;
    // The batcher's running counter when the frame opened; DebugOverlay_Render subtracts it to get
    // the batches of this frame alone.
    int32_t batchesAtStart = 0;
    // Keys handed over by the input layer: held, and pressed since the last
    // feed (so a press and release inside one frame still reaches the widgets).
    bool keyHeld[256] = {};
    bool keyLatched[256] = {};
};
OverlayState s_overlay;
DebugTimingFrame s_timing;
// Never null, like s_memoryStats below: the setters put the default back when given null, so
// callers need no check.
int64_t (*s_clock)() = Timing_Time;
DebugMemoryStatsSource s_memoryStats = Debug_GetMemoryStats;

// The log text, kept apart from the context: it collects from program start.
// Made without a block (the text's report of a refused block would wait on
// its own making) and with nothing to destroy: consoles write until the end.
constinit std::mutex s_logMutex;
// The flag is per thread, so an append from a thread that does not hold the lock still waits its
// turn and is not dropped.
thread_local bool t_logHeld = false;
ImGuiTextBuffer& LogText() {
    static ImGuiTextBuffer* text = new ImGuiTextBuffer;
    return *text;
}

// Engine key codes with a widget key (the rest are "none"): the keys fed.
bool IsOverlayKey(int32_t code) {
    // 16, 17 and 18 are not in these lists: FeedInput reads them into KeyShift, KeyCtrl and KeyAlt
    // instead.
    if (code == 8 || code == 9 || code == 13 || code == 19 || code == 27 || code == 32) return true;
    if ((code >= 33 && code <= 40) || code == 44 || code == 45 || code == 46) return true;
    if ((code >= 48 && code <= 57) || (code >= 65 && code <= 90) || code == 91 || code == 92) return true;
    if ((code >= 96 && code <= 107) || (code >= 109 && code <= 123)) return true;
    if (code >= 160 && code <= 165) return true;
    return (code >= 186 && code <= 192) || (code >= 219 && code <= 222);
}

void CreateContext() {
    if (s_overlay.context) return;
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    // Nothing is saved between runs: window places start fresh every run.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendPlatformName = "imgui_impl_WF";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.BackendRendererName = "imgui_impl_wf_gfx";
    // This promises ImGui that the renderer adds each command's VtxOffset.
    // DebugOverlay_RenderDrawData must keep doing so, or large lists would pick the wrong
    // vertices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    const struct {
        ImGuiKey key;
        int32_t code;
    } kMap[] = {{ImGuiKey_Tab, 9},       {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39}, {ImGuiKey_UpArrow, 38},
                {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33},   {ImGuiKey_PageDown, 34},   {ImGuiKey_Home, 36},
                {ImGuiKey_End, 35},       {ImGuiKey_Insert, 45},   {ImGuiKey_Delete, 46},     {ImGuiKey_Backspace, 8},
                {ImGuiKey_Space, 32},     {ImGuiKey_Enter, 13},    {ImGuiKey_Escape, 27},     {ImGuiKey_KeyPadEnter, 13},
                {ImGuiKey_A, 65},         {ImGuiKey_C, 67},        {ImGuiKey_V, 86},          {ImGuiKey_X, 88},
                {ImGuiKey_Y, 89},         {ImGuiKey_Z, 90}};
    // KeyMap gives the index into KeysDown for each widget key, so KeysDown can be filled by
    // engine key code. Enter and keypad Enter share code 13.
    for (const auto& m : kMap) io.KeyMap[m.key] = m.code;
    io.Fonts->AddFontDefault();
    s_overlay.context = true;
    g_ConsoleOutputHook.store(DebugLog_Append);
}

void CreateFontTexture() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // The texture pointer becomes the atlas's texture id and comes back in the draw commands,
    // where DebugOverlay_RenderDrawData casts it to a TextureObject again.
    s_overlay.fontTexture =
        Graphics::CreateTextureFromPixels(pixels, width * height * 4, width, height, nullptr, kFormatRGBA8, 0);
    io.Fonts->SetTexID(s_overlay.fontTexture);
}

void FeedInput() {
    ImGuiIO& io = ImGui::GetIO();
    const float scale = g_DebugOverlayScale;
    // The widgets work in scaled units: a display 1920 pixels wide at scale 2 is 960 units to
    // them. The mouse position is divided the same way, and rendering multiplies by the scale
    // again.
    io.DisplaySize = ImVec2(float(GR_GetDisplayWidth()) / scale, float(GR_GetDisplayHeight()) / scale);
    // deltaTime is divided from microseconds to seconds: 16667 becomes about 0.0167.
    const double delta = double(g_GameInfo.deltaTime) / 1000000.0;
    // The widgets refuse a zero step: a repeated frame (a stopped clock) takes a tiny one.
    io.DeltaTime = delta > 0 ? float(delta) : 1.0f / 1000000.0f;
    io.MousePos = ImVec2(float(IO_GetDeviceWindowX(0)) / scale, float(IO_GetDeviceWindowY(0)) / scale);
    io.MouseDown[0] = IO_ButtonDown(1, 0);
    io.MouseDown[1] = IO_ButtonDown(2, 0);
    io.MouseDown[2] = IO_ButtonDown(3, 0);
    for (int32_t code = 0; code < 256; ++code) {
        if (!IsOverlayKey(code)) continue;
        const bool down = IO_KeyDown(code) || s_overlay.keyHeld[code] || s_overlay.keyLatched[code];
        // The latch counts for one feed only: a key pressed and released between two feeds reads
        // as down now and as up in the next.
        s_overlay.keyLatched[code] = false;
        if (down) {
            // Modifiers are refreshed only in frames with a key down.
            io.KeyCtrl = IO_KeyDown(17) || s_overlay.keyHeld[17];
            io.KeyShift = IO_KeyDown(16) || s_overlay.keyHeld[16];
            io.KeyAlt = IO_KeyDown(18) || s_overlay.keyHeld[18];
            io.KeySuper = IO_KeyDown(91) || IO_KeyDown(92);
        }
        io.KeysDown[code] = down;
    }
}

void SetupRenderState(int32_t w, int32_t h) {
    Matrix44 identity, view, projection;
    Matrix_Identity(&identity);
    // The projection spans the display in pixels, so vertices must already be multiplied by the
    // overlay scale.
    MatrixSet_Build2D(0, 0, float(w), float(h), 0, &view, &projection);
    GR_D3D_SetMatrices(&identity, &view, &projection);
    g_RenderStates.SetRenderState(kRS_CullMode, 0);  // none
    g_RenderStates.SetRenderState(kRS_ZTestEnable, 0);
    g_RenderStates.SetRenderState(kRS_ZWriteEnable, 0);
    g_RenderStates.SetRenderState(kRS_Lighting, 0);
    g_RenderStates.SetRenderState(kRS_FogEnable, 0);
    g_RenderStates.SetRenderState(kRS_AlphaTestEnable, 0);
    g_RenderStates.SetRenderState(kRS_BlendEnable, 1);
    g_RenderStates.SetRenderState(kRS_SrcBlend, 5);   // source alpha
    g_RenderStates.SetRenderState(kRS_DestBlend, 6);  // one minus source alpha
    g_RenderStates.SetRenderState(kRS_SepAlphaEnable, 0);
}

// The matrices and viewport of whatever the game drew last, put back after.
struct SavedView {
    Matrix44 world, view, projection;
    void Save() {
        GR_D3D_GetMatrix(kMatrixWorld, &world);
        GR_D3D_GetMatrix(kMatrixView, &view);
        GR_D3D_GetMatrix(kMatrixProjection, &projection);
    }
    void Restore() const { GR_D3D_SetMatrices(&world, &view, &projection); }
};
// There is room for one view only, so DebugOverlay_BeginRender and DebugOverlay_EndRender must
// come in pairs and not nest: a second begin would overwrite the matrices to be restored.
SavedView s_beginRenderView;

void ScaleMenu() {
    // ImGui wants EndMenu only after a BeginMenu that returned true, hence the early return.
    if (!ImGui::BeginMenu("Scale")) return;
    const float s = g_DebugOverlayScale;
    // A new scale does not change the draw data of this frame, whose framebuffer scale was set
    // before the menu ran. The next FeedInput picks it up for the display size and the mouse.
    if (ImGui::MenuItem("x0.5", nullptr, s <= 0.5f)) g_DebugOverlayScale = 0.5f;
    if (ImGui::MenuItem("x1", nullptr, s == 1.0f)) g_DebugOverlayScale = 1.0f;
    if (ImGui::MenuItem("x2", nullptr, s == 2.0f)) g_DebugOverlayScale = 2.0f;
    if (ImGui::MenuItem("x3", nullptr, s == 3.0f)) g_DebugOverlayScale = 3.0f;
    if (ImGui::MenuItem("x4", nullptr, s == 4.0f)) g_DebugOverlayScale = 4.0f;
    ImGui::EndMenu();
}

void AlphaMenu() {
    if (!ImGui::BeginMenu("Alpha")) return;
    const float a = g_DebugOverlayAlpha;
    if (ImGui::MenuItem("0.5", nullptr, a <= 0.5f)) g_DebugOverlayAlpha = 0.5f;
    // The exact float comparison holds because the menu assigns the same literal it compares with;
    // a value set elsewhere, such as 0.7, ticks no item.
    if (ImGui::MenuItem("0.8", nullptr, a == 0.8f)) g_DebugOverlayAlpha = 0.8f;
    if (ImGui::MenuItem("1.0", nullptr, a == 1.0f)) g_DebugOverlayAlpha = 1.0f;
    ImGui::EndMenu();
}

void MainMenu() {
    if (!ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu("Debug")) {
        // ImGui toggles w->open through the pointer, so a window switched on here is already drawn
        // in the same frame.
        for (WFDebugWindow* w = s_overlay.windows; w; w = w->next) ImGui::MenuItem(w->name.c_str(), nullptr, &w->open);
        ImGui::EndMenu();
    }
    DebugViews_Menu();
    if (ImGui::BeginMenu("System")) {
        ScaleMenu();
        AlphaMenu();
        ImGui::EndMenu();
    }
    // 400 pixels from the right, but never over the menus on a narrow bar.
    const float menusEnd = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetStyle().ItemSpacing.x;
    // On a bar 1280 units wide the text starts at 880. At 600 units that would be 200, and the end
    // of the menus is used instead if it lies further right.
    ImGui::SameLine(std::max(ImGui::GetWindowWidth() - 400.0f, menusEnd));
    ImGui::Text("Wrenforge v%d.%d.%d.%d", kEngineVersion[0], kEngineVersion[1], kEngineVersion[2], kEngineVersion[3]);
    if (g_GameHeader.body) {
        const GameOptionState& o = g_OptionState;
        ImGui::SameLine(0, 0);
        ImGui::Text(" - v%d.%d.%d.%d %s", o.versionMajor, o.versionMinor, o.versionRevision, o.versionBuild,
                    g_GameHeader.gameName ? g_GameHeader.gameName : "");
    }
    ImGui::EndMainMenuBar();
}

bool DrawEnabledDiagnostics(uint32_t open);
}  // namespace

// ---- flags, clock ----

uint32_t& DebugOverlay_OpenWord() { return g_RunnerSwitches.debugOverlayFlags; }
uint32_t& DebugOverlay_CollapsedWord() { return g_RunnerSwitches.debugOverlayFlags2; }
const DebugTimingFrame& DebugTiming_Frame() { return s_timing; }
void DebugOverlay_SetClock(int64_t (*clock)()) { s_clock = clock ? clock : Timing_Time; }
int64_t DebugOverlay_Now() { return s_clock(); }
void DebugOverlay_SetMemoryStatsSource(DebugMemoryStatsSource source) {
    s_memoryStats = source ? source : Debug_GetMemoryStats;
}
void DebugOverlay_GetMemoryStats(uint64_t* inUse, uint64_t* pooled, uint64_t* peak) { s_memoryStats(inUse, pooled, peak); }
bool DebugOverlay_HasContext() { return s_overlay.context; }
int32_t DebugOverlay_RenderedFrames() { return s_overlay.renderedFrames; }

// ---- start-up ----

void DebugOverlay_Init() {
    s_timing.top = 0;
    s_timing.open = false;
    // The font, the context and the windows are each made only when absent, so a second call keeps
    // them and just resets the timing stack.
    if (!s_overlay.debugFont) s_overlay.debugFont = BuiltinImage_CreateTexture(kBuiltinDebugFontImage);
    DebugText_SetFontTexture(s_overlay.debugFont);
    CreateContext();
    if (!s_overlay.windows) s_overlay.windows = OverlayWindows_Create();
}

void DebugOverlay_Shutdown() {
    // The windows go while the context still exists, and the console hook is cleared before the
    // context is destroyed.
    OverlayWindows_Destroy(s_overlay.windows);
    s_overlay.windows = nullptr;
    if (s_overlay.context) {
        g_ConsoleOutputHook.store(nullptr);
        ImGui::DestroyContext();
    }
    OverlayFonts_DropPending();
    // The textures belong to the texture list, which graphics' teardown frees.
    s_overlay = OverlayState{};
    s_timing.count = s_timing.top = 0;
    s_timing.open = false;
}

// ---- timing ----

void DebugTiming_BeginFrame() {
    s_timing.top = 0;
    s_timing.open = true;
    s_timing.frameStart = s_clock();
    s_timing.count = 0;
    s_timing.textureSwaps = 0;
    s_overlay.batchesAtStart = g_Batch.batchCounter;
    // ImGui does not allow a second NewFrame while one is waiting to be rendered, so this whole
    // step is skipped then.
    if (s_overlay.context && s_overlay.frameBegun == 0) {
        // Queued fonts are built before NewFrame, because ImGui locks the atlas during a frame. A
        // changed atlas no longer matches the old texture, so that one is let go and a new one is
        // made below.
        if (OverlayFonts_BuildPending(ImGui::GetIO().Fonts) && s_overlay.fontTexture) {
            ImGui::GetIO().Fonts->SetTexID(nullptr);
            s_overlay.fontTexture = nullptr;
        }
        FeedInput();
        if (!s_overlay.fontTexture) CreateFontTexture();
        ImGui::NewFrame();
        ++s_overlay.frameBegun;
    }
    // The frame is already marked open, so this call does not come back here. "Total" takes
    // sections[0], which DebugOverlay_Render relies on for the frame's length.
    DebugTiming_Begin(0xff000080u, "Total");
}

void DebugTiming_BeginFrameOnce() {
    if (!s_timing.open) DebugTiming_BeginFrame();
}

void DebugTiming_Begin(uint32_t colour, const char* name) {
    if (!s_timing.open) DebugTiming_BeginFrame();
    // Each push on the stack also uses up a section, and both counters start the frame at zero, so
    // this one check bounds both arrays.
    if (s_timing.count >= kTimingMaxSections) return;
    DebugTimingSection* section = &s_timing.sections[s_timing.count++];
    s_timing.stack[s_timing.top++] = section;
    section->start = s_clock();
    section->colour = colour;
    section->name = name;
}

void DebugTiming_End() {
    if (s_timing.top < 1) return;
    // The stack points into the fixed sections array, so the end time lands in the section opened
    // last.
    s_timing.stack[--s_timing.top]->end = s_clock();
}

// ---- the frame ----

void DebugOverlay_Render() {
    if (!s_timing.open) DebugTiming_BeginFrame();
    // When the sections are balanced only "Total" is still open, and this call gives sections[0]
    // the end time read below.
    if (s_timing.top > 0) DebugTiming_End();
    s_timing.top = 0;
    s_timing.vertexBatches = g_Batch.batchCounter - s_overlay.batchesAtStart;
    const int64_t total = s_timing.sections[0].end - s_timing.sections[0].start;
    ++s_overlay.renderedFrames;
    const uint32_t open = DebugOverlay_OpenWord();
    if (s_overlay.context && (open & kOverlayVisible) && GR_GraphicsReady()) {
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(g_DebugOverlayScale, g_DebugOverlayScale);
        // The flags are read before the menu and the windows can change w->open, and WriteOpenFlag
        // runs after them, so changes made while drawing are what it sees.
        for (WFDebugWindow* w = s_overlay.windows; w; w = w->next) w->ReadOpenFlag();
        MainMenu();
        for (WFDebugWindow* w = s_overlay.windows; w; w = w->next) {
            if (!w->open) continue;
            w->PrepareWindow();
            w->Draw();
            w->PostDraw();
        }
        ImGui::Render();
        DebugOverlay_RenderDrawData(ImGui::GetDrawData());
        // The next DebugTiming_BeginFrame may now start a new widget frame.
        s_overlay.frameBegun = 0;
        for (WFDebugWindow* w = s_overlay.windows; w; w = w->next) w->WriteOpenFlag();
    }
    // The total is in microseconds: 4000 gives 250 frames per second, and a total of zero gives 0
    // instead of a division by zero.
    g_GameInfo.fpsReal = total > 0 ? 1000000.0 / double(total) : 0.0;
    if (GR_GraphicsReady()) {
        // This part does not depend on kOverlayVisible: diagnostics and virtual keys are drawn
        // while the windows are hidden too.
        DebugOverlay_BeginRender();
        // The word is read afresh, since the copy in open was taken before the menu and windows
        // ran.
        DrawEnabledDiagnostics(DebugOverlay_OpenWord());
        IO_DrawVirtualKeys();
        DebugOverlay_EndRender();
    }
    s_timing.open = false;
}

namespace {
// The other subsystems' on-screen diagnostics.
bool DrawEnabledDiagnostics(uint32_t open) {
    if (open & kOverlaySyncGroups) Audio_Interface_DrawSyncGroupDebug();
    if (open & kOverlayTextureGroups) TextureGroup_DrawDebugInfo();
    return (open & (kOverlaySyncGroups | kOverlayTextureGroups)) != 0;
}
}  // namespace

void DebugOverlay_RenderDrawData(ImDrawData* data) {
    if (!data) return;
    const ImVec2 scale = data->FramebufferScale;
    const int32_t fbWidth = int32_t(data->DisplaySize.x * scale.x);
    const int32_t fbHeight = int32_t(data->DisplaySize.y * scale.y);
    // An empty display leaves before any state is saved, so there is nothing to restore.
    if (fbWidth <= 0 || fbHeight <= 0) return;
    const int32_t w = GR_GetDisplayWidth(), h = GR_GetDisplayHeight();
    g_RenderStates.SaveStates();
    SavedView saved;
    saved.Save();
    SetupRenderState(w, h);
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        const ImDrawVert* vertices = list->VtxBuffer.Data;
        const ImDrawIdx* indices = list->IdxBuffer.Data;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // ImGui's reset marker is a special value, not a function that can be called, so it
            // must be tested before the general callback case.
            if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                SetupRenderState(w, h);
                continue;
            }
            if (cmd.UserCallback) {
                cmd.UserCallback(list, &cmd);
                continue;
            }
            // Clip rectangles come in widget units: an edge at 100 with DisplayPos 0 and scale 2
            // lies at pixel 200.
            const float x1 = (cmd.ClipRect.x - data->DisplayPos.x) * scale.x;
            const float y1 = (cmd.ClipRect.y - data->DisplayPos.y) * scale.y;
            const float x2 = (cmd.ClipRect.z - data->DisplayPos.x) * scale.x;
            const float y2 = (cmd.ClipRect.w - data->DisplayPos.y) * scale.y;
            // Written as a negation, the test also skips a rectangle with a NaN edge.
            if (!(x2 > x1 && y2 > y1) || cmd.ElemCount == 0) continue;
            // Vertices still in the batch belong to the previous command and must be drawn before
            // the scissor changes, or they would be clipped by the wrong rectangle.
            GR_Batch_Flush();
            GR_D3D_SetScissor(int32_t(x1), int32_t(y1), int32_t(x2 - x1), int32_t(y2 - y1));
            // The batch takes plain triangles without indices, so one vertex is asked for per
            // index: a quad with 4 vertices and 6 indices takes 6.
            auto* out = static_cast<TexturedVertex*>(GR_Batch_AllocVertices(
                kPrimTriangles, static_cast<TextureObject*>(cmd.GetTexID()), 24, int32_t(cmd.ElemCount)));
            if (!out) continue;
            const ImDrawIdx* idx = indices + cmd.IdxOffset;
            // The vertex offset moves the base of 16-bit indices: lists past
            // 65,536 vertices come as commands with an offset each.
            const ImDrawVert* base = vertices + cmd.VtxOffset;
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v = base[idx[i]];
                *out++ = TexturedVertex{v.pos.x * scale.x, v.pos.y * scale.y, 0.0f, v.col, v.uv.x, v.uv.y};
            }
        }
    }
    // The last command's vertices must go out while the overlay's matrices and states are still
    // set.
    GR_Batch_Flush();
    saved.Restore();
    g_RenderStates.RestoreStates(false);
    GR_Batch_Flush();
    // The scissor goes back to the whole display, not to a rectangle that was set before the
    // overlay drew.
    GR_D3D_SetScissor(0, 0, w, h);
}

void DebugOverlay_BeginRender() {
    g_RenderStates.SaveStates();
    s_beginRenderView.Save();
    SetupRenderState(GR_GetDisplayWidth(), GR_GetDisplayHeight());
}

void DebugOverlay_EndRender() {
    // What was drawn since DebugOverlay_BeginRender may still be in the batch, so it is flushed
    // before the game's matrices and states return.
    GR_Batch_Flush();
    s_beginRenderView.Restore();
    g_RenderStates.RestoreStates(false);
}

// ---- input ----

bool DebugOverlay_WantsMouse() {
    // The context is tested first because ImGui::GetIO needs one. A hidden overlay never claims
    // the mouse, even if the waiting widget frame still wants it.
    return s_overlay.context && (DebugOverlay_OpenWord() & kOverlayVisible) && ImGui::GetIO().WantCaptureMouse;
}

bool DebugOverlay_WantsKeyboard() {
    return s_overlay.context && (DebugOverlay_OpenWord() & kOverlayVisible) && ImGui::GetIO().WantCaptureKeyboard;
}

void DebugOverlay_ForwardInput(uint32_t character) {
    if (s_overlay.context) ImGui::GetIO().AddInputCharacter(character);
}

void DebugOverlay_KeyEvent(int32_t code, bool down) {
    // Both key arrays have 256 entries; codes outside them are ignored.
    if (code < 0 || code >= 256) return;
    s_overlay.keyHeld[code] = down;
    // A release leaves the latch set, so the next FeedInput still sees the press.
    if (down) s_overlay.keyLatched[code] = true;
}

// ---- the log text ----

DebugLogLock::DebugLogLock() {
    // The mutex is not recursive. DebugLog_Text and DebugLog_Clear lock it themselves, so a thread
    // that already holds a DebugLogLock has to use DebugLog_TextLocked.
    s_logMutex.lock();
    t_logHeld = true;
}

DebugLogLock::~DebugLogLock() {
    t_logHeld = false;
    s_logMutex.unlock();
}

void DebugLog_Append(const char* text) {
    if (!text || t_logHeld) return;
    DebugLogLock lock;
    ImGuiTextBuffer& buffer = LogText();
    buffer.append(text);
    const size_t length = size_t(buffer.size());
    if (length <= kDebugLogLimit) return;
    const char* start = buffer.begin();
    // The log is cut at line ends only. With 10300 characters the cut point is 60; if lines end at
    // 50 and 75, the first 75 characters go and 10225 stay.
    const char* cut = start + (length - kDebugLogLimit);
    const char* end = buffer.end();
    // The first line end that ends beyond the cut point; "\r\n" and "\n\r" are one.
    for (const char* p = start; p < end; ++p) {
        if (*p != '\n' && *p != '\r') continue;
        const char* lineEnd = p + 1;
        // Only two different characters form a pair, so "\n\n" counts as two line ends.
        if (lineEnd < end && (*lineEnd == '\n' || *lineEnd == '\r') && *lineEnd != *p) ++lineEnd;
        if (lineEnd > cut) {
            const size_t drop = size_t(lineEnd - start);
            ImVector<char>& buf = buffer.Buf;
            // Buf.Size counts the closing zero while buffer.size() does not, so this move carries
            // the terminator along.
            memmove(buf.Data, buf.Data + drop, size_t(buf.Size) - drop);
            buf.Size -= int(drop);
            return;
        }
        // The loop's own step then lands just after the line end, so the second half of a pair is
        // not taken for another line.
        p = lineEnd - 1;
    }
}

std::string DebugLog_Text() {
    DebugLogLock lock;
    return std::string(LogText().c_str());
}

const char* DebugLog_TextLocked(size_t* length) {
    *length = size_t(LogText().size());
    // The pointer is good only while the lock is held: a later append may move or reallocate the
    // text.
    return LogText().c_str();
}

void DebugLog_Clear() {
    DebugLogLock lock;
    LogText().clear();
    LogText().Buf.clear();
}

// ---- installation ----

void DebugOverlay_Install() {
    // Each service table is fetched, changed in part and set again, so members filled in by other
    // subsystems stay as they are.
    RunnerServices runner = Runner_GetServices();
    runner.debug.initOverlay = DebugOverlay_Init;
    // DebugTiming_Begin opens a frame by itself when none is open, so the frame loop uses the
    // variant that leaves an open frame and its sections alone.
    runner.debug.beginFrame = DebugTiming_BeginFrameOnce;
    runner.debug.renderOverlay = DebugOverlay_Render;
    runner.debug.timingBegin = DebugTiming_Begin;
    runner.debug.timingEnd = DebugTiming_End;
    Runner_SetServices(runner);
    InputServices input = Input_Services();
    input.overlayCapturesKeyboard = DebugOverlay_WantsKeyboard;
    // This path only ever presses a key; keyHeld stays set until a release arrives through
    // overlayKey.
    input.overlayCharacter = [](uint32_t character, int32_t overlayKey) {
        // A key with a character of its own that the widgets also know as a
        // key (Tab, Enter, Backspace): the key, not the text.
        if (overlayKey != 0) DebugOverlay_KeyEvent(overlayKey, true);
        else DebugOverlay_ForwardInput(character);
    };
    input.overlayKey = DebugOverlay_KeyEvent;
    Input_SetServices(input);
    UpdateServices update = Run_GetUpdateServices();
    update.overlayWantsMouse = DebugOverlay_WantsMouse;
    Run_SetUpdateServices(update);
}
