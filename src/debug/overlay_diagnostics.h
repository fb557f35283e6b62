// On-screen diagnostics that other subsystems' state is drawn with, in the
// debug font over the finished frame: the audio sync groups (open-word bit
// 0x20) and the texture groups (bit 0x80). DebugOverlay_Render calls them
// inside its render bracket. Main thread only.
#pragma once

struct SyncGroupDebugInfo;

// The sync-group display: "Audio Sync Count" with the number of groups and,
// for the group being debugged, its channels and fails, its queued buffers
// as bars (the first marked where it has played to) and a line per channel
// in the colour of the group's state.
void Audio_Interface_DrawSyncGroupDebug();
// The same for a given record.
void SyncGroupDebug_Draw(const SyncGroupDebugInfo& info);
void TextureGroup_DrawDebugInfo();
