// On-screen diagnostics that other subsystems' state is drawn with, in the
// debug font over the finished frame: the audio sync groups (open-word bit
// 0x20) and the texture groups (bit 0x80). DebugOverlay_Render calls them
// inside its render bracket. Main thread only.
#pragma once

void Audio_Interface_DrawSyncGroupDebug();
void TextureGroup_DrawDebugInfo();
