// Fonts queued for the debug overlay (dbg_add_font_glyphs): the bytes are
// rasterised by FreeType into custom glyph rectangles of the widget atlas,
// merged into the current font, so the widget library never parses a font
// file itself. Main thread only.
#pragma once

#include <cstdint>

struct ImFontAtlas;

// Builds every queued request, newest first, and empties the queue; true when
// the atlas changed (its texture must be made again).
bool OverlayFonts_BuildPending(ImFontAtlas* atlas);
// Frees every queued request without building it.
void OverlayFonts_DropPending();
// Rasterises the font bytes' glyphs of the range kind into the atlas at the
// pixel size; false (atlas unchanged) for bytes FreeType refuses.
bool OverlayFonts_AddGlyphs(ImFontAtlas* atlas, const uint8_t* bytes, int32_t length, int32_t pixelSize,
                            int32_t rangeKind);
