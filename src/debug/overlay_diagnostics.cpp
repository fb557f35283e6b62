#include "debug/overlay_diagnostics.h"

#include <algorithm>

#include "audio/sync_group.h"
#include "debug/debug_overlay.h"
#include "graphics/texture_groups.h"
#include "graphics/texture_table.h"

namespace {
constexpr uint32_t kOutline = 0xff000000u;
constexpr uint32_t kWhite = 0xffffffffu;
constexpr uint32_t kGreen = 0xff00ff00u;
constexpr uint32_t kGrey = 0xff404040u;
constexpr float kLine = 16.0f;  // the debug font's 13-pixel glyphs and a gap
constexpr float kLeft = 8.0f;

const char* StateName(int32_t state) {
    static const char* const kNames[] = {"initial", "playing", "paused", "stopped"};
    return state >= 0 && state < 4 ? kNames[state] : "?";
}
}  // namespace

void Audio_Interface_DrawSyncGroupDebug() {
    SyncGroupDebugInfo info;
    Audio_GetSyncGroupDebugInfo(&info);
    float y = 40;
    if (info.debugIndex < 0) {
        Debug_DrawTextOutlined(kOutline, kWhite, kLeft, y, "Sync group: none (%d slots)", info.groupSlots);
        return;
    }
    Debug_DrawTextOutlined(kOutline, kWhite, kLeft, y, "Sync group %d: %s, %d tracks, %d Hz, position %lld",
                           info.debugIndex, StateName(info.sourceState), info.trackCount, info.rate,
                           (long long)info.position);
    y += kLine;
    Debug_DrawTextOutlined(kOutline, kWhite, kLeft, y, "buffers queued %d, underruns %d", info.buffersQueued,
                           info.underruns);
    y += kLine;
    // How far the current buffer has played.
    const float width = 200;
    Debug_DrawFilledRect(kGrey, kLeft, y, width, 6);
    Debug_DrawFilledRect(kGreen, kLeft, y, width * std::clamp(info.playedFraction, 0.0f, 1.0f), 6);
    y += 12;
    for (const SyncGroupDebugTrack& t : info.tracks) {
        Debug_DrawTextOutlined(kOutline, t.muted ? kGrey : kWhite, kLeft, y, "%d: %s  %d ch  %d Hz  %lld / %lld",
                               t.index, t.name.c_str(), t.channels, t.rate, (long long)t.totalSamples,
                               (long long)t.syncLength);
        y += kLine;
    }
}

void TextureGroup_DrawDebugInfo() {
    float y = 40;
    Debug_DrawTextOutlined(kOutline, kWhite, kLeft, y, "Texture groups: %d", TextureGroup_Count());
    y += kLine;
    for (int32_t g = 0; g < TextureGroup_Count(); ++g) {
        const TextureGroup* group = TextureGroup_Get(g);
        if (!group) continue;
        int32_t loaded = 0;
        for (int32_t slot : group->textures) {
            const TextureSlot* s = GR_Texture_GetEntry(slot);
            loaded += s && s->texture;
        }
        const uint32_t colour = group->failed ? 0xff0000ffu : group->fetched ? kGreen : kWhite;
        Debug_DrawTextOutlined(kOutline, colour, kLeft, y, "%s: %d/%d pages%s%s", group->name, loaded,
                               int32_t(group->textures.size()), group->loaded ? " loaded" : "",
                               group->fetched ? " fetched" : "");
        y += kLine;
    }
}
