#include "debug/overlay_diagnostics.h"

#include "debug/debug_overlay.h"

void Audio_Interface_DrawSyncGroupDebug() {}
void TextureGroup_DrawDebugInfo() {}
