/*
 * Implements the overlay's built-in windows and the list that holds them. The base class keeps the
 * shared open and collapsed words in step with the widget library, reading them before a window is
 * drawn and writing back what the user clicked. The FPS and memory windows take their samples
 * before they fill the window, so their histories run on while it is collapsed. The texture view
 * also queues callbacks in the draw list, which change render state later, when the list is
 * rendered. Creation links the windows in a fixed order, and the destroy function frees the whole
 * list.
 */
#include "debug/overlay_windows.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "debug/debug_link.h"
#include "debug/debug_overlay.h"
#include "debug/debug_views.h"
#include "debug/overlay_plots.h"
#include "graphics/batch_hooks.h"
#include "graphics/render_states.h"
#include "graphics/texture_groups.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "value/garbage_collector.h"
#include "vm/builtin_variables_services.h"

// ---- the base ----

void WFDebugWindow::ReadOpenFlag() {
    // The visible bit is masked out, so showing the overlay does not by itself open a window whose
    // mask includes that bit. With a bit of 0 the window keeps its own open value.
    if (bit) open = (DebugOverlay_OpenWord() & bit & ~kOverlayVisible) != 0;
}

// Both settings apply to the next Begin, so this must run before the window's Draw. The collapsed
// word decides every time, which is why StoreCollapsed has to copy the user's click back into it:
// otherwise the next frame would undo the click.
void WFDebugWindow::PrepareWindow() {
    ImGui::SetNextWindowCollapsed((DebugOverlay_CollapsedWord() & bit) != 0, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(g_DebugOverlayAlpha);
}

void WFDebugWindow::StoreCollapsed() {
    uint32_t& collapsed = DebugOverlay_CollapsedWord();
    if (ImGui::IsWindowCollapsed()) collapsed |= bit;
    else collapsed &= ~(bit & ~kOverlayVisible);
}

// The counterpart of ReadOpenFlag, for use after Draw, where the close button may have cleared
// open. Closing one window leaves the visible bit set.
void WFDebugWindow::WriteOpenFlag() {
    if (!bit) return;
    uint32_t& word = DebugOverlay_OpenWord();
    if (open) word |= bit;
    else word &= ~(bit & ~kOverlayVisible);
}

namespace {

// ---- FPS ----

class WFFPSWindow : public WFDebugWindow {
public:
    WFFPSWindow() : WFDebugWindow("FPS", kOverlayFPS) {}
    void Draw() override;

private:
    // Index 0 holds the first section's own time, drawn as FrameTime; index i holds the sum of
    // sections 1 to i.
    std::vector<PlotScrollBuffer> m_buffers;
    std::vector<uint32_t> m_colours;
    // Top of the y axis in seconds; it grows and does not shrink.
    double m_graphMax = 0;
    float m_elapsed = 0;
    float m_history = 10;
    bool m_stacked = false;
    int32_t m_startup = 5;
    int32_t m_sectionCount = 0;
    bool m_colourMapMade = false;
};

void WFFPSWindow::Draw() {
    // The first five draws return before a sample is taken or a window begun, so their timings
    // stay out of the graph.
    if (m_startup > 0) {
        --m_startup;
        return;
    }
    const DebugTimingFrame& timing = DebugTiming_Frame();
    const int32_t n = timing.count;
    // With another section count an index may stand for a different section, so the old samples
    // are thrown away. At least one buffer is made even when there are no sections, so that
    // empty() does not bring this back on the next draw.
    if (m_buffers.empty() || n != m_sectionCount) {
        m_buffers.assign(size_t(std::max(n, 1)), PlotScrollBuffer{});
        m_sectionCount = n;
        if (!m_colourMapMade) {
            // The "FPS" colour map: white first and last, the sections' colours between.
            m_colours.assign(1024, 0xffffffffu);
            for (int32_t i = 1; i + 1 < n; ++i) m_colours[size_t(i)] = timing.sections[i].colour;
            m_colourMapMade = true;
        }
    }
    m_elapsed += ImGui::GetIO().DeltaTime;
    auto seconds = [](const DebugTimingSection& s) { return double(s.end - s.start) / 1000000.0; };
    double sum = 0;
    if (n > 0) m_buffers[0].Add(m_elapsed, float(seconds(timing.sections[0])));
    for (int32_t i = 1; i < n; ++i) {
        // Running sums stack the curves: sections of 4 ms and 6 ms are stored as 0.004 and 0.010.
        sum += seconds(timing.sections[i]);
        m_buffers[size_t(i)].Add(m_elapsed, float(sum));
    }
    // The axis top rises to the next power of ten: a sum of 0.016 gives 0.1, and 0.005 gives 0.01.
    // Sums of 1/30 second or more are passed over, so that one slow frame does not stretch the
    // graph for good. With a single section the sum is 0 and adds nothing, and a top still at 0
    // makes the plot fit its data.
    if (n <= 1 || sum < 1.0 / 30.0) {
        const double ceiling = sum > 0 ? std::pow(10.0, std::ceil(std::log10(sum))) : 0;
        m_graphMax = std::max(m_graphMax, ceiling);
    }
    char title[256];
    // The window's identity comes from the text after ###, so the changing numbers do not make a
    // new window each frame.
    snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", timing.textureSwaps,
             timing.vertexBatches, int32_t(g_GameInfo.fpsReal), name.c_str());
    ImGui::SetNextWindowSize(ImVec2(0.8f * ImGui::GetIO().DisplaySize.x, 0), ImGuiCond_FirstUseEver);
    ImGui::Begin(title, &open);
    // The timing bar lives in the title bar, open or collapsed.
    {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const ImVec2 pos = ImGui::GetWindowPos();
        const ImVec2 size = ImGui::GetWindowSize();
        const ImVec2 text = ImGui::CalcTextSize(title, nullptr, true);
        // Starts the bar at a multiple of 50, leaving a gap of 1 to 50 pixels after the title:
        // text 120 wide gives 150, and so does 130. The steps stop the bar from shifting whenever
        // a number changes width.
        const int32_t offset = (int32_t(text.x) + 50) / 50 * 50;
        const float left = pos.x + float(offset);
        const int32_t width = int32_t(size.x) - 50 - offset;
        const float top = pos.y + ImGui::GetStyle().FramePadding.y;
        const float height = text.y;
        // The title bar lies outside the content's clip rectangle: clip to the window alone.
        draw->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
        for (int32_t i = 1; i < n; ++i) {
            const DebugTimingSection& s = timing.sections[i];
            const float x1 = left + float(s.start - timing.frameStart) / kTimingFullScale * float(width);
            const float x2 = left + float(s.end - timing.frameStart) / kTimingFullScale * float(width);
            draw->AddRectFilled(ImVec2(x1, top), ImVec2(x2, top + height), s.colour);
        }
        // Five marks at the quarters of the bar; integer division can leave the last a few pixels
        // short, a width of 403 putting it at 400. A window too narrow for the bar gets none.
        for (int32_t k = 0; k <= 4 && width > 0; ++k) {
            const float x = left + float(k * (width / 4));
            draw->AddRectFilled(ImVec2(x, top), ImVec2(x + 1, top + height), 0xffffffffu);
        }
        draw->PopClipRect();
    }
    if (!ImGui::IsWindowCollapsed()) {
        ImGui::BeginGroup();
        ImGui::Checkbox("Stacked", &m_stacked);
        ImGui::SameLine();
        ImGui::TextUnformatted("       ");
        ImGui::SameLine();
        ImGui::SliderFloat("History", &m_history, 1, 30, "%.1f s");
        ImGui::EndGroup();
        // Shows the last m_history seconds: at 42 s with a history of 10, the axis runs from 32 to
        // 42.
        PlotArea plot("##Scrolling", ImVec2(-1, 200), m_elapsed - m_history, m_elapsed, 0, m_graphMax);
        if (plot.Visible()) {
            if (m_stacked) {
                for (int32_t i = 1; i < n; ++i)
                    plot.Line(timing.sections[i].name, m_buffers[size_t(i)], m_colours[size_t(i) % m_colours.size()]);
            }
            if (n > 0) plot.Line("FrameTime", m_buffers[0], 0xffffffffu);
        }
        plot.End();
    }
    StoreCollapsed();
    ImGui::End();
}

// ---- memory ----

class WFMemoryWindow : public WFDebugWindow {
public:
    WFMemoryWindow() : WFDebugWindow("Memory", kOverlayMemory) {}
    void Draw() override;

private:
    static constexpr size_t kCapacity = 1000;
    template <typename T>
    static void Push(std::vector<T>* history, T value) {
        // Drops the oldest value first, so a history holds at most 999.
        if (history->size() >= kCapacity - 1) history->erase(history->begin());
        history->push_back(value);
    }
    std::vector<double> m_allocated, m_free;
    std::vector<int32_t> m_touched, m_collected;
    int32_t m_drawCount = 0;
};

void WFMemoryWindow::Draw() {
    uint64_t inUse = 0, freeBytes = 0, peak = 0;
    DebugOverlay_GetMemoryStats(&inUse, &freeBytes, &peak);
    Push(&m_allocated, double(inUse) / 1048576.0);
    Push(&m_free, double(freeBytes) / 1048576.0);
    const int32_t generation = g_GC.lastCollectedGeneration;
    // Guards the index into the generation table; before the first collection both figures are 0.
    const bool valid = g_GC.collectionCounter > 0 && generation >= 0 && generation < kGCGenerations;
    const int32_t touched = valid ? g_GCGenerations[generation].touched : 0;
    const int32_t collected = valid ? g_GCGenerations[generation].freed : 0;
    // Pushed at every draw and not at every collection, so the graph stays level until a
    // collection changes the figures.
    Push(&m_touched, touched);
    Push(&m_collected, collected);
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    if (ImGui::Begin("Memory", &open)) {
        // The x axis counts draws and spans 1000 of them. It starts at 0 until 1000 draws have
        // passed, then moves one step per draw: after 1500 it runs from 500 to 1500. The series
        // use the same x0, so the oldest value kept sits at the left edge.
        const double x0 = std::max(0, m_drawCount - 1000);
        if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen)) {
            ImGui::Columns(2);
            ImGui::TextUnformatted("Allocated memory");
            ImGui::NextColumn();
            ImGui::Text("%lld (0x%08llx) bytes %.2fMB", (long long)inUse, (unsigned long long)inUse,
                        double(inUse) / 1048576.0);
            ImGui::NextColumn();
            ImGui::TextUnformatted("Free memory");
            ImGui::NextColumn();
            ImGui::Text("%lld (0x%08llx) bytes %.2fMB", (long long)freeBytes, (unsigned long long)freeBytes,
                        double(freeBytes) / 1048576.0);
            ImGui::Columns(1);
            PlotArea plot("Memory Graph", ImVec2(-1, 200), x0, x0 + 1000, 0, 0);
            if (plot.Visible()) {
                plot.Series("alloc", m_allocated.data(), int32_t(m_allocated.size()), x0, 0xff4080ffu);
                plot.Series("free", m_free.data(), int32_t(m_free.size()), x0, 0xff40ff80u);
            }
            plot.End();
        }
        if (ImGui::CollapsingHeader("Garbage Collector##header", ImGuiTreeNodeFlags_DefaultOpen)) {
            if (ImGui::Button("Force Collection")) GC_Collect(4);
            ImGui::SameLine();
            if (ImGui::Button("Toggle GC")) g_GC.automatic = !g_GC.automatic;
            int32_t counts[kGCGenerations] = {};
            GC_CountObjectsPerGeneration(counts);
            ImGui::Columns(2);
            // Each row fills both columns and returns to the first. The format must match the type
            // of the value, which goes straight to a printf-style call.
            auto row = [](const char* label, const char* format, auto value) {
                ImGui::TextUnformatted(label);
                ImGui::NextColumn();
                ImGui::Text(format, value);
                ImGui::NextColumn();
            };
            row("GC Enabled", "%s", g_GC.automatic ? "true" : "false");
            row("Objects Touched", "%d", touched);
            row("Objects Collected", "%d", collected);
            row("Traversal Time", "%lld", (long long)(valid ? g_GCGenerations[generation].time : 0));
            row("Collection Time", "%lld", (long long)(valid ? g_GCGenerations[generation].time : 0));
            row("GC Frame", "%d", g_GC.collectionCounter);
            row("Generation Collected", "%d", generation);
            for (int32_t g = 0; g < kGCGenerations; ++g) {
                char label[32];
                snprintf(label, sizeof label, "Generation %d", g);
                row(label, "%d", counts[g]);
            }
            ImGui::Columns(1);
            std::vector<double> t(m_touched.begin(), m_touched.end()), c(m_collected.begin(), m_collected.end());
            PlotArea plot("GC graph", ImVec2(-1, 200), x0, x0 + 1000, 0, 0);
            if (plot.Visible()) {
                plot.Series("touched", t.data(), int32_t(t.size()), x0, 0xff4080ffu);
                plot.Series("collected", c.data(), int32_t(c.size()), x0, 0xff40ff80u);
            }
            plot.End();
        }
    }
    // Reached when Begin returns false too: the library wants an End for each Begin.
    StoreCollapsed();
    ImGui::End();
    ++m_drawCount;
}

// ---- textures ----

class WFTextureView : public WFDebugWindow {
public:
    WFTextureView() : WFDebugWindow("Texture", kOverlayTexture) {}
    void Draw() override;

    // Draw-list callbacks are plain function pointers, so these are static and get the window
    // through UserCallbackData. They run when the list is rendered, after Draw has returned, so
    // the window must live until then.
    static void SetNoTexFilter(const ImDrawList*, const ImDrawCmd* cmd);
    static void StoreDrawAlphaBlend(const ImDrawList*, const ImDrawCmd* cmd);
    static void SetDrawAlphaBlend(const ImDrawList*, const ImDrawCmd* cmd);
    static void RestoreDrawAlphaBlend(const ImDrawList*, const ImDrawCmd* cmd);
    static void RestoreTexFilter(const ImDrawList*, const ImDrawCmd* cmd);

private:
    void DrawImage(ImDrawList* draw, ImTextureID texture, ImVec2 p, ImVec2 size, ImVec2 uv0, ImVec2 uv1,
                   float square);

    int32_t m_index = 0;
    bool m_grid = true;
    bool m_drawAlpha = false;
    bool m_tooltipZoom = true;
    // States saved by one callback for a later one. The main image and the tooltip share them,
    // which works because each image's callbacks restore before the next image's callbacks save.
    int32_t m_blend[4] = {};
    int32_t m_filter[2] = {};
    float m_dark[3] = {0.125f, 0.125f, 0.125f};
    float m_light[3] = {0.5f, 0.5f, 0.5f};
    int32_t m_zoom = 1;
};

WFTextureView* View(const ImDrawCmd* cmd) { return static_cast<WFTextureView*>(cmd->UserCallbackData); }

void WFTextureView::SetNoTexFilter(const ImDrawList*, const ImDrawCmd* cmd) {
    WFTextureView* v = View(cmd);
    // Sends out what is batched under the old state before that state changes.
    GR_Batch_Flush();
    v->m_filter[0] = g_RenderStates.GetSamplerState(0, kSS_MagFilter);
    v->m_filter[1] = g_RenderStates.GetSamplerState(0, kSS_MinFilter);
    g_RenderStates.SetSamplerState(0, kSS_MagFilter, 0);
    g_RenderStates.SetSamplerState(0, kSS_MinFilter, 0);
}

void WFTextureView::StoreDrawAlphaBlend(const ImDrawList*, const ImDrawCmd* cmd) {
    WFTextureView* v = View(cmd);
    v->m_blend[0] = g_RenderStates.GetRenderState(kRS_SrcBlend);
    v->m_blend[1] = g_RenderStates.GetRenderState(kRS_SrcBlendAlpha);
    v->m_blend[2] = g_RenderStates.GetRenderState(kRS_DestBlend);
    v->m_blend[3] = g_RenderStates.GetRenderState(kRS_DestBlendAlpha);
}

// StoreDrawAlphaBlend must come earlier in the list, as this overwrites the values it saves.
void WFTextureView::SetDrawAlphaBlend(const ImDrawList*, const ImDrawCmd*) {
    GR_Batch_Flush();
    g_RenderStates.SetRenderState(kRS_SepAlphaEnable, 1);
    g_RenderStates.SetRenderState(kRS_SrcBlend, 1);
    g_RenderStates.SetRenderState(kRS_SrcBlendAlpha, 1);
    g_RenderStates.SetRenderState(kRS_DestBlend, 5);
    g_RenderStates.SetRenderState(kRS_DestBlendAlpha, 2);
}

void WFTextureView::RestoreDrawAlphaBlend(const ImDrawList*, const ImDrawCmd* cmd) {
    WFTextureView* v = View(cmd);
    GR_Batch_Flush();
    // Separate alpha is set to 0, not to a saved value. This runs for each image, even when
    // SetDrawAlphaBlend was not queued; the four blend values are then written back as they were.
    g_RenderStates.SetRenderState(kRS_SepAlphaEnable, 0);
    g_RenderStates.SetRenderState(kRS_SrcBlend, v->m_blend[0]);
    g_RenderStates.SetRenderState(kRS_SrcBlendAlpha, v->m_blend[1]);
    g_RenderStates.SetRenderState(kRS_DestBlend, v->m_blend[2]);
    g_RenderStates.SetRenderState(kRS_DestBlendAlpha, v->m_blend[3]);
}

void WFTextureView::RestoreTexFilter(const ImDrawList*, const ImDrawCmd* cmd) {
    WFTextureView* v = View(cmd);
    GR_Batch_Flush();
    g_RenderStates.SetSamplerState(0, kSS_MagFilter, v->m_filter[0]);
    g_RenderStates.SetSamplerState(0, kSS_MinFilter, v->m_filter[1]);
}

// Queues its steps in the order they must run: save filter and blend, grid, optional alpha blend
// over a white fill, image, then restore blend and filter.
void WFTextureView::DrawImage(ImDrawList* draw, ImTextureID texture, ImVec2 p, ImVec2 size, ImVec2 uv0, ImVec2 uv1,
                              float square) {
    draw->AddCallback(SetNoTexFilter, this);
    draw->AddCallback(StoreDrawAlphaBlend, this);
    if (m_grid && size.x > 0 && size.y > 0) {
        const ImU32 light = ImGui::ColorConvertFloat4ToU32(ImVec4(m_light[0], m_light[1], m_light[2], 1));
        const ImU32 dark = ImGui::ColorConvertFloat4ToU32(ImVec4(m_dark[0], m_dark[1], m_dark[2], 1));
        for (int32_t row = 0; float(row) * square < size.y; ++row)
            for (int32_t col = 0; float(col) * square < size.x; ++col) {
                const ImVec2 a(p.x + float(col) * square, p.y + float(row) * square);
                draw->AddRectFilled(a, ImVec2(a.x + square, a.y + square), ((row + col) & 1) ? dark : light);
            }
    }
    if (m_drawAlpha) {
        draw->AddRectFilled(p, ImVec2(p.x + size.x, p.y + size.y), 0xffffffffu);
        draw->AddCallback(SetDrawAlphaBlend, this);
    }
    draw->AddImage(texture, p, ImVec2(p.x + size.x, p.y + size.y), uv0, uv1, 0xffffffffu);
    draw->AddCallback(RestoreDrawAlphaBlend, this);
    draw->AddCallback(RestoreTexFilter, this);
}

void WFTextureView::Draw() {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    if (ImGui::Begin("Textures", &open)) {
        ImGui::Columns(2);
        const int32_t count = GR_Texture_Count();
        // The texture count can have dropped since the last frame. With none left the index is 0
        // and the slot below is null.
        m_index = std::clamp(m_index, 0, std::max(0, count - 1));
        TextureSlot* slot = count > 0 ? GR_Texture_Get(m_index) : nullptr;
        ImGui::TextUnformatted("Texture Index");
        ImGui::NextColumn();
        ImGui::SliderInt("##1", &m_index, 0, std::max(0, count - 1), "%d");
        ImGui::NextColumn();
        TextureObject* texture = slot ? slot->texture : nullptr;
        if (slot && texture) {
            const char* group = TextureGroup_Name(slot->group);
            int32_t indexInGroup = 0;
            // Counts the earlier slots of the same group: with groups 0, 1, 0 the texture at index
            // 2 is number 1 in its group.
            for (int32_t i = 0; i < m_index; ++i) {
                const TextureSlot* other = GR_Texture_GetEntry(i);
                indexInGroup += other && other->group == slot->group;
            }
            ImGui::TextUnformatted("width");
            ImGui::NextColumn();
            ImGui::Text("%d", slot->width);
            ImGui::NextColumn();
            ImGui::TextUnformatted("height");
            ImGui::NextColumn();
            ImGui::Text("%d", slot->height);
            ImGui::NextColumn();
            ImGui::TextUnformatted("group");
            ImGui::NextColumn();
            ImGui::TextUnformatted(group ? group : "<unknown>");
            ImGui::NextColumn();
            ImGui::TextUnformatted("index in group");
            ImGui::NextColumn();
            ImGui::Text("%d", indexInGroup);
            ImGui::NextColumn();
            ImGui::TextUnformatted("num mips");
            ImGui::NextColumn();
            ImGui::Text("%d", slot->mipLevels);
            ImGui::NextColumn();
            ImGui::Columns(1);
            ImGui::Checkbox("Grid Enable", &m_grid);
            ImGui::SameLine();
            ImGui::ColorEdit3("dark", m_dark, ImGuiColorEditFlags_NoInputs);
            ImGui::SameLine();
            ImGui::ColorEdit3("light", m_light, ImGuiColorEditFlags_NoInputs);
            ImGui::SameLine();
            ImGui::Checkbox("Draw Alpha Enable", &m_drawAlpha);
            ImGui::SameLine();
            ImGui::Checkbox("Tooltip Zoom Enable", &m_tooltipZoom);
            ImGui::SameLine();
            ImGui::TextUnformatted("zoom");
            ImGui::SameLine();
            ImGui::SliderInt("##2", &m_zoom, 1, 5);
            const float avail = ImGui::GetContentRegionAvail().x;
            // Doubles while the result stays below the available width: 500 gives 256, and so does
            // 512. The height then keeps the texture's proportions, 1024 by 512 becoming 256 by
            // 128.
            float w = 1;
            while (w * 2 < avail) w *= 2;
            const float h = texture->width > 0 ? float(texture->height) * w / float(texture->width) : 0;
            const ImVec2 p = ImGui::GetCursorScreenPos();
            DrawImage(ImGui::GetWindowDrawList(), texture, p, ImVec2(w, h), ImVec2(0, 0), ImVec2(1, 1), 32);
            // Drawing on the list takes no layout space; the Dummy reserves it and is the item
            // that the hover test asks about.
            ImGui::Dummy(ImVec2(w, h));
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            if (m_tooltipZoom && ImGui::IsItemHovered() && w > 0 && h > 0) {
                // Side of the square of the shown image to magnify: zoom 1 takes 64 pixels and
                // shows them at 128, zoom 3 takes 16 and shows them at 256, the most that s
                // allows.
                const float k = 128.0f / float(1 << m_zoom);
                // Centred on the mouse, then held inside the image: with w 256 and k 64, rx stays
                // between 0 and 192.
                const float rx = std::clamp(mouse.x - p.x - k / 2, 0.0f, std::max(0.0f, w - k));
                const float ry = std::clamp(mouse.y - p.y - k / 2, 0.0f, std::max(0.0f, h - k));
                const float s = std::min(float(64 << m_zoom), 256.0f);
                ImGui::BeginTooltip();
                const ImVec2 at = ImGui::GetCursorScreenPos();
                DrawImage(ImGui::GetWindowDrawList(), texture, at, ImVec2(s, s), ImVec2(rx / w, ry / h),
                          ImVec2((rx + k) / w, (ry + k) / h), 16);
                ImGui::Dummy(ImVec2(s, s));
                ImGui::EndTooltip();
            }
        } else {
            ImGui::Columns(1);
            ImGui::TextUnformatted("texture is NULL");
        }
    }
    StoreCollapsed();
    ImGui::End();
}

}  // namespace

// The log and audio windows live in their own files.
WFDebugWindow* LogWindow_Create();
WFDebugWindow* AudioWindow_Create();

WFDebugWindow* OverlayWindows_Create() {
    using Make = WFDebugWindow* (*)();
    const Make makers[] = {[]() -> WFDebugWindow* { return new WFFPSWindow; }, LogWindow_Create, AudioWindow_Create,
                           []() -> WFDebugWindow* { return new WFMemoryWindow; },
                           []() -> WFDebugWindow* { return new WFTextureView; }, DebugViewWindow_Create};
    // Each window joins the list as it is made, so that a window whose block
    // is refused takes the ones made before it with it.
    WFDebugWindow* head = nullptr;
    // Points at the link to fill next, so the first window needs no special case. The list ends at
    // the last window's next, which must therefore be null when a window is made.
    WFDebugWindow** tail = &head;
    try {
        for (Make make : makers) {
            *tail = make();
            tail = &(*tail)->next;
        }
    } catch (...) {
        OverlayWindows_Destroy(head);
        throw;
    }
    return head;
}

void OverlayWindows_Destroy(WFDebugWindow* head) {
    while (head) {
        // Read before the delete, which frees the window that holds it.
        WFDebugWindow* next = head->next;
        delete head;
        head = next;
    }
}
