/*
 * Collects lines first and draws them together: the constructor reserves the area in the window's
 * layout, the adding methods copy their points, and End works out the axes and draws. Nothing
 * appears without End, which must be called while the same window is current, since it draws on
 * that window's list.
 */
#include "debug/overlay_plots.h"

#include <algorithm>

void PlotScrollBuffer::Add(float x, float y) {
    if (int32_t(points.size()) < kMaxSize) {
        points.push_back(ImVec2(x, y));
    } else {
        // The offset names the oldest point, where At(0) starts: the 2001st point replaces slot 0
        // and slot 1 becomes the start.
        points[size_t(offset)] = ImVec2(x, y);
        offset = (offset + 1) % kMaxSize;
    }
}

PlotArea::PlotArea(const char* id, ImVec2 size, double xMin, double xMax, double yMin, double yMax)
    : m_xMin(xMin), m_xMax(xMax), m_yMin(yMin), m_yMax(yMax) {
    if (size.x <= 0) size.x = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    m_min = ImGui::GetCursorScreenPos();
    m_max = ImVec2(m_min.x + size.x, m_min.y + size.y);
    ImGui::PushID(id);
    // The Dummy moves the layout on and is the item that IsItemVisible asks about below.
    ImGui::Dummy(size);
    ImGui::PopID();
    m_visible = ImGui::IsItemVisible();
}

void PlotArea::Line(const char* name, const PlotScrollBuffer& buffer, uint32_t colour) {
    // The name is kept as a pointer, so its text must stay valid until End.
    m_lines.push_back({name, colour, {}});
    for (int32_t i = 0; i < int32_t(buffer.points.size()); ++i) m_lines.back().points.push_back(buffer.At(i));
}

void PlotArea::Series(const char* name, const double* values, int32_t count, double x0, uint32_t colour) {
    Points(name, count, [&](int32_t i) { return ImVec2(float(x0 + i), float(values[i])); }, colour);
}

void PlotArea::End() {
    if (!m_visible) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec4 bg(0.2f, 0.2f, 0.2f, ImGui::GetStyle().Alpha);
    draw->AddRectFilled(m_min, m_max, ImGui::ColorConvertFloat4ToU32(bg));
    double yMin = m_yMin, yMax = m_yMax;
    if (yMin >= yMax) {  // fit the data
        bool any = false;
        for (const Pending& l : m_lines)
            for (const ImVec2& p : l.points) {
                yMin = any ? std::min(yMin, double(p.y)) : p.y;
                yMax = any ? std::max(yMax, double(p.y)) : p.y;
                any = true;
            }
        // No data or a flat line would give a span of 0 to divide by: a constant 3 gets the axis
        // 2.5 to 3.5.
        if (!any || yMin >= yMax) yMin -= 0.5, yMax += 0.5;
    }
    const double xSpan = m_xMax > m_xMin ? m_xMax - m_xMin : 1;
    const double ySpan = yMax - yMin;
    // Screen y grows downwards, so yMin maps to the bottom edge.
    auto map = [&](const ImVec2& p) {
        return ImVec2(m_min.x + float((p.x - m_xMin) / xSpan) * (m_max.x - m_min.x),
                      m_max.y - float((p.y - yMin) / ySpan) * (m_max.y - m_min.y));
    };
    draw->PushClipRect(m_min, m_max, true);
    std::vector<ImVec2> mapped;
    for (const Pending& l : m_lines) {
        mapped.clear();
        for (const ImVec2& p : l.points) mapped.push_back(map(p));
        if (mapped.size() >= 2) draw->AddPolyline(mapped.data(), int(mapped.size()), l.colour, 0, 1.0f);
    }
    // The legend: top right, one row.
    float x = m_max.x - 4;
    // Laid out from the right, last line first, so that the names read left to right in the order
    // they were added.
    for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
        const float w = ImGui::CalcTextSize(it->name).x;
        x -= w;
        draw->AddText(ImVec2(x, m_min.y + 2), it->colour, it->name);
        x -= 10;
        draw->AddRectFilled(ImVec2(x, m_min.y + 6), ImVec2(x + 6, m_min.y + 12), it->colour);
        x -= 8;
    }
    draw->PopClipRect();
}
