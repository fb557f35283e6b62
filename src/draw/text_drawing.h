// Text layout and drawing: the current font and alignments, splitting UTF-8
// text into lines at line breaks and, given a width, by word wrapping,
// measuring lines, and drawing them plain, scaled and rotated, in four-corner
// gradients, or both, with the drop-shadow pass and the SDF shader bracket of
// SDF fonts; and the layout of sequences' text tracks, with character, line
// and paragraph spacing and justification. The built-in default font stands in while no valid font is set.
//
// Wrapping uses the glyphs' unscaled advances (kerning and scale ignored);
// drawing applies both. A line that cannot be wrapped (a single character
// wider than the width, or width 0) prints the "unable to fit" line with the
// script call stack and the rest of the text is left out.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CFont;
struct FontEffectSettings;

// Lines of one text: each a zero-terminated run of the owned UTF-32 buffer.
struct TextLines {
    std::vector<uint32_t> buffer;
    std::vector<size_t> starts;
    int32_t Count() const { return static_cast<int32_t>(starts.size()); }
    const uint32_t* Line(int32_t i) const { return buffer.data() + starts[size_t(i)]; }
};

bool Text_IsUnicodeSpace(uint32_t c);
// Refills the list; width below 0: no wrapping. Advances come from the font.
void Text_SplitLines(const char* text, int32_t width, CFont* font, TextLines* lines);

void GR_Text_SetFont(int32_t id);
int32_t GR_Text_GetFont();
void GR_Text_SetHAlign(int32_t value);
void GR_Text_SetVAlign(int32_t value);
int32_t GR_Text_GetHAlign();
int32_t GR_Text_GetVAlign();
// The current font when present, else the default font (made on first use).
CFont* Font_GetCurrentOrDefault();

int32_t GR_Text_Width(const char* text, int32_t width);
int32_t GR_Text_Height(const char* text, int32_t separation, int32_t width);
void GR_Text_Draw(float x, float y, const char* text, int32_t separation, int32_t width);
void GR_Text_DrawTransformed(float x, float y, float xScale, float yScale, float angle, const char* text,
                             int32_t separation, int32_t width);
void GR_Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t width, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void GR_Text_DrawTransformedColour(float x, float y, float xScale, float yScale, float angle, const char* text,
                                   int32_t separation, int32_t width, uint32_t c1, uint32_t c2, uint32_t c3,
                                   uint32_t c4, float alpha);

// One UTF-32 line of a font (x, y the top-left of the line; angle in degrees).
void Font_DrawLine(CFont* font, const uint32_t* text, uint32_t colour, float x, float y, float alpha);
void Font_DrawLineTransformed(CFont* font, const uint32_t* text, uint32_t colour, float x, float y, float xScale,
                              float yScale, float angle, float alpha);
void Font_DrawLineColour(CFont* font, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float x, float y, float xScale, float yScale, float angle, float alpha);

// ---- text tracks of sequences: spaced, justified paragraphs ----
struct TrackLine {
    size_t start = 0;  // into the owned buffer; zero-terminated
    float x = 0, y = 0, gapExtra = 0, width = 0;
    bool lastOfParagraph = false;
    int32_t words = 0;
};
struct TrackLines {
    std::vector<uint32_t> buffer;
    std::vector<TrackLine> lines;
    const uint32_t* Text(const TrackLine& line) const { return buffer.data() + line.start; }
};
// Lays the text out with the current text font; alignment: low byte 0 left,
// 1 centre, 2 right, 3 justify; next byte 0 top, 1 middle, 2 bottom.
void GR_Text_LayoutForTrack(const char* text, TrackLines* lines, float wrapWidth, float boxHeight, int32_t alignment,
                            bool wrap, float* maxWidth, float* totalHeight, float charSpacing, float lineSpacing,
                            float paragraphSpacing);
void GR_Text_DrawLines(const TrackLines& lines, const FontEffectSettings* settings, float x, float y,
                       float charSpacing);
// Sum of the scaled advances of at most n characters, with the spacing after
// each character that another follows.
float Font_TextWidthSpaced(CFont* font, const uint32_t* text, int32_t n, float spacing);
void Font_DrawLineSpaced(CFont* font, const uint32_t* text, uint32_t colour, float x, float y, float alpha,
                         float charSpacing, float wordSpacing);

// Game start: default font, alignments, draw colour and alpha.
void GR_Text_Reset();
// Shutdown: also destroys the default font.
void GR_Text_Free();
