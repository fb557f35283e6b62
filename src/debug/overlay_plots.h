// Small line plots for the overlay windows, drawn on the widget library's
// draw lists (the FPS graph, the memory and collector histories, the audio
// waveforms): a framed area with fixed axes, lines of points or of evenly
// spaced samples, and a legend in the top right corner. Main thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

// A scrolling buffer of at most 2000 points: once full, each point
// overwrites the oldest, and the plot starts at the write offset.
struct PlotScrollBuffer {
    static constexpr int32_t kMaxSize = 2000;
    int32_t offset = 0;
    std::vector<ImVec2> points;
    void Add(float x, float y);
    const ImVec2& At(int32_t i) const { return points[size_t((offset + i) % int32_t(points.size()))]; }
};

class PlotArea {
public:
    // Axes from xMin to xMax and yMin to yMax; equal y limits fit the data.
    PlotArea(const char* id, ImVec2 size, double xMin, double xMax, double yMin, double yMax);
    bool Visible() const { return m_visible; }
    void Line(const char* name, const PlotScrollBuffer& buffer, uint32_t colour);
    // count values at x = x0, x0 + 1, ...
    void Series(const char* name, const double* values, int32_t count, double x0, uint32_t colour);
    // count points from a getter.
    template <typename Getter>
    void Points(const char* name, int32_t count, Getter get, uint32_t colour) {
        m_lines.push_back({name, colour, {}});
        for (int32_t i = 0; i < count; ++i) m_lines.back().points.push_back(get(i));
    }
    // Draws the frame, the lines and the legend.
    void End();

private:
    struct Pending {
        const char* name;
        uint32_t colour;
        std::vector<ImVec2> points;
    };
    bool m_visible = false;
    ImVec2 m_min, m_max;
    double m_xMin, m_xMax, m_yMin, m_yMax;
    std::vector<Pending> m_lines;
};
