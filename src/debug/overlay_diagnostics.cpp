/*
 * Draws two text panels over the frame at fixed screen positions, one for the audio sync groups
 * and one for the texture groups. Each draw works from the state as it is at that moment and keeps
 * nothing between frames. Rows are placed by adding the line height to a running y, so the order
 * of the calls is the order down the screen.
 */
#include "debug/overlay_diagnostics.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "audio/sync_group.h"
#include "debug/debug_overlay.h"
#include "graphics/texture_groups.h"

namespace {
constexpr uint32_t kOutline = 0xff000000u;
constexpr uint32_t kWhite = 0xffffffffu;
constexpr uint32_t kGreen = 0xff00ff00u;
constexpr float kLine = 16.0f;  // the debug font's 13-pixel glyphs and a gap
constexpr float kLeft = 8.0f;

// The sync-group display's colours: the bar's play mark, and the channel
// lines by the group source's state (0 initial, 1 playing, 2 paused, 3
// stopped), a muted channel of a playing group apart.
constexpr uint32_t kSyncPlayMark = 0xff0000ffu;
// The muted flag changes the colour in state 1 alone; state 3 and unknown values share the default
// colour.
uint32_t SyncChannelColour(int32_t state, bool muted) {
    switch (state) {
        case 0: return 0xff00ffffu;
        case 1: return muted ? 0xff00ff00u : 0xff0000ffu;
        case 2: return 0xffff0000u;
        default: return 0xffff00ffu;
    }
}
}  // namespace

void Audio_Interface_DrawSyncGroupDebug() {
    SyncGroupDebugInfo info;
    Audio_GetSyncGroupDebugInfo(&info);
    SyncGroupDebug_Draw(info);
}

void SyncGroupDebug_Draw(const SyncGroupDebugInfo& info) {
    constexpr float kX = 10, kTop = 100, h = kLine;
    // A negative index means that no group is being debugged, so the rest of the record is not
    // read.
    if (info.debugIndex < 0) {
        Debug_DrawTextOutlined(kOutline, kWhite, kX, kTop, "Audio Sync Count %d", info.groupSlots);
        return;
    }
    Debug_DrawTextOutlined(kOutline, kWhite, kX, kTop, "Audio Sync Count %d Debug %d, %d channels, %d fails",
                           info.groupSlots, info.debugIndex, info.trackCount, info.underruns);
    // The queued buffers as bars, the first marked where it has played to.
    const float y = kTop + 2 * h;
    const int32_t buffers = info.buffersQueued;
    // Bars are 100 pixels wide with gaps of 5: the first spans x 10 to 110, the second starts at
    // 115, the third at 220. A playedFraction of 0.25 puts the mark at x 35.
    if (buffers > 0) {
        Debug_DrawFilledRect(kWhite, kX, y, 100, h);
        Debug_DrawFilledRect(kSyncPlayMark, kX + 100 * info.playedFraction, y, 1, h);
        for (int32_t k = 1; k < buffers; ++k) Debug_DrawFilledRect(kWhite, 115 + 105 * float(k - 1), y, 100, h);
    }
    // Drawn after the bars, so that the text lies on top of them.
    Debug_DrawTextOutlined(kOutline, kWhite, kX, y, "%d buffers queued", buffers);
    float line = y + 2 * h;
    for (const SyncGroupDebugTrack& t : info.tracks) {
        Debug_DrawTextOutlined(kOutline, SyncChannelColour(info.sourceState, t.muted), kX, line,
                               "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", t.index,
                               t.name.c_str(), (long long)t.totalSamples, t.channels, t.rate, (long long)t.syncLength,
                               (long long)info.position);
        line += h;
    }
}

void TextureGroup_DrawDebugInfo() {
    static const char* const kStatusNames[] = {"Unloaded", "Loading", "Loaded", "Fetched"};
    constexpr float kX = 10, kTop = 100, line = kLine;
    // The status column clears every name, the default group's included.
    int32_t column = 200;
    for (int32_t g = 0; g < TextureGroup_Count(); ++g)
        if (const TextureGroup* group = TextureGroup_Get(g))
            column = std::max(column, Debug_TextWidth(group->name, INT32_MAX) + 20);
    // If the widest name measures 250 pixels, column is 270 and the statuses start at x 280; with
    // short names they start at 210.
    const float statusX = float(column + 10);
    Debug_DrawTextOutlined(kOutline, kWhite, kX, kTop, "Texture Group Info");
    float y = kTop + 2 * line;
    Debug_DrawTextOutlined(kOutline, kWhite, kX, y, "Name:");
    Debug_DrawTextOutlined(kOutline, kWhite, statusX, y, "Status:");
    for (int32_t g = 0; g < TextureGroup_Count(); ++g) {
        const TextureGroup* group = TextureGroup_Get(g);
        // Skipped before y advances, so a group left out leaves no blank row.
        if (!group || !group->name || strncmp(group->name, "__QB__", 6) == 0) continue;
        y += line;
        const int32_t status = TextureGroup_GetStatus(g);
        Debug_DrawTextOutlined(kOutline, kWhite, kX, y, "%s", group->name);
        // The status is used directly as an index into the names, so its range is tested first.
        Debug_DrawTextOutlined(kOutline, kWhite, statusX, y, "%s",
                               status >= 0 && status < 4 ? kStatusNames[status] : "Unknown");
    }
}
