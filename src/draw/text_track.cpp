// The text-track layout and drawing of sequences (text_drawing.h).
#include <algorithm>

#include "core/text_encoding.h"
#include "draw/font.h"
#include "draw/glyph_cache.h"
#include "draw/text_drawing.h"
#include "graphics/primitives.h"

namespace {
// A carriage return (13) or a line feed (10); the layout below decides when two of them make one
// break.
bool IsBreak(uint32_t c) { return c == 13 || c == 10; }
}  // namespace

// Measures at most n characters and stops early at a zero. The look-ahead reads text[i + 1], so
// text[n] must be readable, and spacing is added whenever that next character is not zero. With
// shifts 10 and 12, scale 1 and spacing 2, "ab" measures 26 before a space and 24 before the
// terminator.
float Font_TextWidthSpaced(CFont* font, const uint32_t* text, int32_t n, float spacing) {
    float width = 0.0f;
    for (int32_t i = 0; i < n && text[i]; ++i) {
        width += float(font->GetGlyphShift(text[i])) * font->scaleX;
        if (text[i + 1]) width += spacing;
    }
    return width;
}

// Decodes the text into one buffer of code points and cuts it into zero-ended runs in place; a
// line keeps just the index where its run starts. Lines are stacked downwards first, since
// alignment needs the widest line and the total height.
void GR_Text_LayoutForTrack(const char* text, TrackLines* out, float wrapWidth, float boxHeight, int32_t alignment,
                            bool wrap, float* maxWidth, float* totalHeight, float charSpacing, float lineSpacing,
                            float paragraphSpacing) {
    CFont* font = Font_GetCurrentOrDefault();
    out->buffer.clear();
    out->lines.clear();
    for (const char* p = text ? text : ""; *p;) out->buffer.push_back(UTF8_DecodeChar(&p));
    const size_t n = out->buffer.size();
    out->buffer.push_back(0);
    std::vector<uint32_t>& b = out->buffer;
    // Paragraphs: [start, end) runs between breaks, each break zeroed.
    std::vector<std::pair<size_t, size_t>> paragraphs;
    for (size_t s = 0; s < n;) {
        size_t e = s;
        while (e < n && !IsBreak(b[e])) ++e;
        paragraphs.push_back({s, e});
        if (e >= n) break;
        size_t next = e + 1;
        // Two different break characters in a row are one break, two equal ones are two. "a\r\nb"
        // gives the runs [0,1) and [3,4); "a\n\nb" has an empty run [2,2) between its letters. The
        // comparison has to come before the zeroing below.
        if (next < n && IsBreak(b[next]) && b[next] != b[e]) ++next;
        for (size_t i = e; i < next; ++i) b[i] = 0;
        s = next;
    }
    const float H = float(font->lineHeight), V = float(font->GetGlyphShift(32));
    float y = 0.0f;
    if (!wrap) {
        for (const auto& [s, e] : paragraphs) {
            TrackLine line;
            line.start = s;
            line.y = y;
            line.width = float(font->TextWidth(b.data() + s, int32_t(charSpacing)));
            out->lines.push_back(line);
            y += H + lineSpacing;
        }
        if (!out->lines.empty()) out->lines.back().lastOfParagraph = true;
        y += paragraphSpacing;
    } else {
        for (const auto& [s, e] : paragraphs) {
            size_t p = s;
            while (p < e && b[p] == 32) ++p;
            // An empty or all-space paragraph takes up height but adds no line.
            if (p >= e) {
                y += H + lineSpacing + paragraphSpacing;
                continue;
            }
            TrackLine line;
            bool open = false;
            // Ends the open line by zeroing the character after its last word, which is a space or
            // the paragraph's own terminator. The scan has already moved past that position, so
            // the overwrite does not disturb it.
            auto close = [&](size_t end) {
                b[end] = 0;
                line.y = y;
                out->lines.push_back(line);
                y += H + lineSpacing;
                open = false;
            };
            size_t lastWordEnd = p;
            while (p < e) {
                const size_t wordStart = p;
                while (p < e && b[p] != 32) ++p;
                const size_t wordEnd = p;
                const float wordWidth = Font_TextWidthSpaced(font, b.data() + wordStart, int32_t(wordEnd - wordStart),
                                                             charSpacing);
                while (p < e && b[p] == 32) ++p;  // a run of spaces counts as one
                if (open && line.width + wordWidth <= wrapWidth) {
                    line.width += V + charSpacing + wordWidth;
                    ++line.words;
                } else {
                    if (open) close(lastWordEnd);
                    line = TrackLine{};
                    line.start = wordStart;
                    line.width = wordWidth;
                    line.words = 1;
                    open = true;
                    // A word wider than the wrap width is not split: it gets a line to itself,
                    // closed at once so that the next word starts a new one.
                    if (wordWidth > wrapWidth) close(wordEnd);
                }
                lastWordEnd = wordEnd;
            }
            if (open) close(lastWordEnd);
            if (!out->lines.empty()) out->lines.back().lastOfParagraph = true;
            y += paragraphSpacing;
        }
    }
    // The last line has added spacing with nothing below it, so that is taken off again. Two
    // unwrapped lines of height 20 with line spacing 4 and paragraph spacing 10 leave y at 58 and
    // total at 44, which is 20 + 4 + 20.
    const float total = y - lineSpacing - paragraphSpacing;
    float widest = 0.0f;
    for (const TrackLine& line : out->lines) widest = std::max(widest, line.width);
    // The low byte is the horizontal alignment, the next byte the vertical one: 0x0201 centres
    // each line and puts the block at the bottom.
    const int32_t halign = alignment & 0xFF, valign = (alignment >> 8) & 0xFF;
    if (wrap && valign != 0) {
        // A box of 100 and a total of 60 shift the lines by 40 for bottom and 20 for middle. Text
        // taller than the box gives a negative shift and starts above it.
        const float shift = valign == 2 ? boxHeight - total : valign == 1 ? (boxHeight - total) / 2 : 0.0f;
        for (TrackLine& line : out->lines) line.y += shift;
    }
    // Without wrapping there is no column to align to, so the widest line serves as one.
    const float against = wrap ? wrapWidth : widest;
    for (TrackLine& line : out->lines) {
        if (halign == 1) line.x = (against - line.width) / 2;
        if (halign == 2) line.x = against - line.width;
        // Justifying shares the free width among the gaps: a 170 wide line of four words in a 200
        // column gets 10 extra per gap. The check for more than one word also keeps the division
        // from being by zero.
        if (halign == 3 && !line.lastOfParagraph && line.words > 1)
            line.gapExtra = (against - line.width) / float(line.words - 1);
    }
    if (maxWidth) *maxWidth = widest;
    if (totalHeight) *totalHeight = total;
}

void Font_DrawLineSpaced(CFont* font, const uint32_t* text, uint32_t colour, float x, float y, float alpha,
                         float charSpacing, float wordSpacing) {
    const float top = y + float(font->lineHeight - font->ascenderOffset - font->ascender) * font->scaleY;
    const FontSpriteServices& sprites = Font_GetSpriteServices();
    if (font->IsSprite()) {
        if (!Font_SpriteExists(font->spriteIndex) || !sprites.draw) return;
        float pen = x + float(sprites.xOrigin ? sprites.xOrigin(font->spriteIndex) : 0) * font->scaleX;
        const float row = top + float(sprites.yOrigin ? sprites.yOrigin(font->spriteIndex) : 0) * font->scaleY;
        for (const uint32_t* p = text; *p; ++p) {
            const GlyphRecord* g = font->GetGlyph(*p);
            // A character without a glyph is skipped with no advance at all in a sprite font; a
            // space is not drawn but does advance the pen.
            if (!g) continue;
            if (*p != 32)
                sprites.draw(font->spriteIndex, g->w, pen + float(g->offset) * font->scaleX, row, font->scaleX,
                             font->scaleY, 0.0f, colour, alpha);
            pen += float(g->shift) * font->scaleX + charSpacing;
        }
        return;
    }
    // One character at a time through the plain quads, the pen moved by the spacings.
    float pen = x;
    // The second element stays zero, so the buffer is a terminated one-character string for
    // Font_DrawLine.
    uint32_t one[2] = {0, 0};
    const GlyphRecord* previous = nullptr;
    for (const uint32_t* p = text; *p; ++p) {
        const GlyphRecord* g = font->GetGlyph(*p);
        // Characters are drawn singly, so kerning between neighbours is applied here. A missing
        // glyph resets previous, and no kerning reaches across it.
        if (previous && g) pen += float(Glyph_Kerning(g, previous->code)) * font->scaleX;
        previous = g;
        if (g) {
            one[0] = *p;
            Font_DrawLine(font, one, colour, pen, top + float(font->ascenderOffset) * font->scaleY, alpha);
            pen += float(g->shift) * font->scaleX;
        }
        pen += charSpacing;
        if (*p == 32) pen += wordSpacing;
    }
}

// Measures nothing itself, so the current font should still be the one the lines were laid out
// with. Null settings fall back to the font's own effects for the shadow offsets.
void GR_Text_DrawLines(const TrackLines& lines, const FontEffectSettings* settings, float x, float y,
                       float charSpacing) {
    CFont* font = Font_GetCurrentOrDefault();
    const FontEffectSettings& e = settings ? *settings : font->effects;
    const uint32_t colour = GR_Draw_GetColour();
    const float alpha = GR_Draw_GetAlpha();
    auto pass = [&](float ox, float oy, bool shadow) {
        if (font->IsSDF()) Font_BeginSDFShader(font, shadow, settings);
        for (const TrackLine& line : lines.lines) {
            const uint32_t* text = lines.Text(line);
            if (*text) Font_DrawLineSpaced(font, text, colour, x + ox + line.x, y + oy + line.y, alpha, charSpacing,
                                           line.gapExtra);
        }
        if (font->IsSDF()) Font_EndSDFShader();
    };
    // The shadow goes first so that the text proper is painted over it.
    if (Font_NeedsShadowPass(font, settings)) pass(e.dropShadowOffsetX, e.dropShadowOffsetY, true);
    pass(0, 0, false);
}
