// The audio window: the mixer's last mixed blocks as waveforms (a copy taken
// under the mixer's lock, never the blocks the audio thread is writing) and
// a table of the mixer's sources with their state.
#include <imgui.h>

#include <cfloat>
#include <cstring>
#include <vector>

#include "audio/audio_debug_info.h"
#include "debug/debug_overlay.h"
#include "debug/overlay_plots.h"
#include "debug/overlay_windows.h"

namespace {
class WFAudioWindow : public WFDebugWindow {
public:
    WFAudioWindow() : WFDebugWindow("Audio", kOverlayAudio) {}
    void Draw() override;

private:
    std::vector<uint8_t> m_headerOpen;
};

// The lowest value Sample has met in any block or frame. It is not reset between draws, so the
// bottom of the plots only ever moves down and does not jump with each new block.
float s_lowest = FLT_MAX;
float s_highest = FLT_MIN;

// Sample `index` of a channel of a mixed block.
float Sample(const MixerBlockCopy& block, int32_t channel, int32_t index) {
    const size_t at = size_t(block.bytesPerSample) * size_t(channel + index * block.channels);
    if (at + size_t(block.bytesPerSample) > block.bytes.size()) return 0;
    float value = 0;
    if (block.bytesPerSample == 4) {
        // Copied with memcpy because a byte vector's data is not a float object to read through a
        // cast pointer.
        memcpy(&value, block.bytes.data() + at, 4);
    } else {
        int16_t s = 0;
        memcpy(&s, block.bytes.data() + at, 2);
        // Scales 16-bit samples to the range from -1 up to just under 1: -32768 becomes -1 and
        // 16384 becomes 0.5. Any sample size other than 4 is read this way.
        value = float(s) * (1.0f / 32768.0f);
    }
    if (value < s_lowest) s_lowest = value;
    if (value > s_highest) s_highest = value;
    return value;
}

void WFAudioWindow::Draw() {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    if (ImGui::Begin("Audio", &open)) {
        ImGui::BeginChild("##Audio");
        const std::vector<MixerBlockCopy> blocks = Mixer_DebugBlocks();
        m_headerOpen.resize(blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            const MixerBlockCopy& block = blocks[i];
            // Besides skipping empty blocks this keeps the division by the channel count below
            // from dividing by zero.
            if (block.bytes.empty() || block.channels <= 0) continue;
            char label[32];
            snprintf(label, sizeof label, "mix%d", int32_t(i));
            if (!ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_DefaultOpen)) continue;
            // sampleCount covers all channels together: 1024 samples in 2 channels are 512 frames.
            const int32_t frames = block.sampleCount / block.channels;
            static const uint32_t kColours[] = {0xff4080ffu, 0xff40ff80u, 0xffff8040u, 0xff40ffffu};
            std::vector<std::vector<ImVec2>> lines(size_t(block.channels));
            // All lines are built before the plot is opened, because Sample widens s_lowest and
            // s_highest and the plot takes them as its vertical range.
            for (int32_t c = 0; c < block.channels; ++c)
                for (int32_t k = 0; k < frames; ++k) lines[size_t(c)].push_back(ImVec2(float(k), Sample(block, c, k)));
            // ImGui hides a label's text from "##" on but still uses it for the ID, so the plot's
            // ID differs from that of the header "mix0".
            snprintf(label, sizeof label, "##mix%d", int32_t(i));
            // A single frame would give a range from 0 to 0, so the upper end is at least 1.
            PlotArea plot(label, ImVec2(-1, 200), 0, frames > 1 ? frames - 1 : 1, s_lowest, s_highest);
            for (int32_t c = 0; c < block.channels && plot.Visible(); ++c) {
                static const char* const kNames[] = {"ch0", "ch1", "ch2", "ch3", "ch4", "ch5", "ch6", "ch7"};
                const std::vector<ImVec2>& line = lines[size_t(c)];
                // Names repeat after 8 channels and colours after 4, so channel 9 is drawn as
                // "ch1" in the second colour.
                plot.Points(kNames[c % 8], int32_t(line.size()), [&](int32_t k) { return line[size_t(k)]; },
                            kColours[c % 4]);
            }
            plot.End();
        }
        if (ImGui::BeginTable("##AudioTable", 8, ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn("source", ImGuiTableColumnFlags_WidthFixed, 50);
            ImGui::TableSetupColumn("buffer", ImGuiTableColumnFlags_WidthFixed, 50);
            ImGui::TableSetupColumn("numProcessed", ImGuiTableColumnFlags_WidthFixed, 50);
            ImGui::TableSetupColumn("numQueued", ImGuiTableColumnFlags_WidthFixed, 50);
            ImGui::TableSetupColumn("gain", ImGuiTableColumnFlags_WidthFixed, 50);
            ImGui::TableSetupColumn("name");
            ImGui::TableSetupColumn("pos", ImGuiTableColumnFlags_WidthFixed, 100);
            ImGui::TableHeadersRow();
            int32_t count = 0;
            // The list is fetched only when the table is shown, and it is this function's to
            // delete[] after the rows.
            AudioSourceInfo* sources = Audio_Interface_GetSourceInfo(&count);
            for (int32_t i = 0; i < count; ++i) {
                const AudioSourceInfo& s = sources[i];
                // In ImGui's default packing (alpha, blue, green, red) state 1 is white, state 2
                // yellow and state 3 red.
                const uint32_t colour = s.state == 1 ? 0xffffffffu : s.state == 2 ? 0xff00ffffu : 0xff0000ffu;
                // Skips before the colour is pushed, so each push still meets its pop at the end
                // of the row.
                if (s.state < 1 || s.state > 3) continue;
                ImGui::PushStyleColor(ImGuiCol_Text, colour);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::Text("%d", s.source);
                ImGui::TableNextColumn();
                ImGui::Text("%d", s.buffer);
                ImGui::TableNextColumn();
                ImGui::Text("%d", s.processed);
                ImGui::TableNextColumn();
                ImGui::Text("%d", s.queued);
                ImGui::TableNextColumn();
                ImGui::Text("%d", s.gain);
                ImGui::TableNextColumn();
                ImGui::Text("%-10s", s.name);
                ImGui::TableNextColumn();
                ImGui::Text("%08x", uint32_t(s.position));
                ImGui::PopStyleColor();
            }
            delete[] sources;
            ImGui::EndTable();
        }
        // ImGui wants EndChild and End whatever BeginChild and Begin returned, while EndTable is
        // called only when BeginTable returned true.
        ImGui::EndChild();
    }
    StoreCollapsed();
    ImGui::End();
}
}  // namespace

WFDebugWindow* AudioWindow_Create() { return new WFAudioWindow; }
