/*
 * Gives scripts the font table and the text renderer as built-in functions, and packs their start,
 * frame and shutdown steps into a plug-in record. A built-in reads its arguments by position,
 * hands them to Font_ or GR_Text_ functions and stores the answer, if it has one, in result. Fonts
 * and text settings live behind those calls, so no mutable state is kept here. One table holds
 * both registration groups, split by row index, which makes its row order part of the contract
 * with Register.
 */
#include "draw/font_builtins.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "draw/font.h"
#include "draw/glyph_cache.h"
#include "draw/text_drawing.h"
#include "runner/game_file.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/rvalue.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"

namespace {

// Both are 1 because they belong to two separate flag words: FontArg passes the first as
// checkFlags and the second as readFlags.
constexpr uint32_t kNoRangeCheck = 1, kLenientKind = 1;

// A font reference argument: kind errors and range errors as the flags allow.
int32_t FontArg(const RValue* args, int32_t i, uint32_t checkFlags = 0, uint32_t readFlags = 0) {
    // The bound is asked for on every call because scripts add and delete fonts as they run.
    // Passing it does not prove that a font is there, so the getters still test the pointer and
    // replace and delete still ask Font_Exists.
    return Arg_ReadRefBounded(args, i, REFID_FONT, Font_GetCount(), nullptr, checkFlags, readFlags);
}
void Number(RValue* result, double v) { *result = RValue_MakeReal(v); }
void FontRef(RValue* result, int32_t id) { *result = RValue_MakeRef(REFID_FONT, id); }
float F(const RValue* args, int32_t i) { return Arg_ReadFloat(args, i); }
int32_t I(const RValue* args, int32_t i) { return Arg_ReadInt32(args, i); }
uint32_t C(const RValue* args, int32_t i) { return Arg_ReadUInt32(args, i); }
const char* S(const RValue* args, int32_t i) { return Arg_ReadString(args, i); }
// A real clamped to the 32-bit range and rounded half away from zero.
int32_t RoundedInt(const RValue* args, int32_t i) {
    // Clamping comes first because converting a double outside the 32-bit range is undefined. Both
    // limits are whole numbers, so rounding cannot step past them: 3000000000 gives 2147483647,
    // and -2.5 gives -3.
    const double v = std::clamp(Arg_ReadReal(args, i), -2147483648.0, 2147483647.0);
    return static_cast<int32_t>(std::round(v));
}

// font_exists takes anything: what is not a number or a font reference names no font.
WF_BUILTIN(F_FontExists) {
    const uint32_t kind = RValue_Kind(&args[0]);
    // A reference must also carry the font type; one to another kind of resource counts as
    // unreadable.
    const bool readable = kind == RVK_NUMBER || kind == RVK_INT32 || kind == RVK_INT64 || kind == RVK_BOOL ||
                          (kind == RVK_REF && Ref_PayloadType(args[0].i64) == REFID_FONT);
    // The && keeps FontArg from running on an unreadable value, so a string or a struct answers 0
    // without reaching the reader. With the range check off, an id outside the table is left to
    // Font_Exists.
    Number(result, readable && Font_Exists(FontArg(args, 0, kNoRangeCheck, kLenientKind)) ? 1 : 0);
}
WF_BUILTIN(F_FontGetName) { RValue_SetString(result, Font_GetName(FontArg(args, 0, kNoRangeCheck))); }
WF_BUILTIN(F_FontGetFontName) {
    const CFont* f = Font_Get(FontArg(args, 0));
    RValue_SetString(result, f ? f->fontName.c_str() : "");
}
WF_BUILTIN(F_FontGetSize) {
    const CFont* f = Font_Get(FontArg(args, 0));
    Number(result, f ? f->size : 0);
}
WF_BUILTIN(F_FontGetBold) {
    const CFont* f = Font_Get(FontArg(args, 0));
    Number(result, f && f->bold ? 1 : 0);
}
WF_BUILTIN(F_FontGetItalic) {
    const CFont* f = Font_Get(FontArg(args, 0));
    Number(result, f && f->italic ? 1 : 0);
}
WF_BUILTIN(F_FontGetFirst) {
    const CFont* f = Font_Get(FontArg(args, 0));
    // -1 marks a missing font, since 0 could be a real character code.
    Number(result, f ? f->first : -1);
}
WF_BUILTIN(F_FontGetLast) {
    const CFont* f = Font_Get(FontArg(args, 0));
    Number(result, f ? f->last : -1);
}
WF_BUILTIN(F_FontAddEnableAA) {
    (void)result;
    Font_SetAddAntialias(Arg_ReadBool(args, 0));
}
void F_FontAddGetEnableAA(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    Number(result, Font_GetAddAntialias() ? 1 : 0);
}
WF_BUILTIN(F_FontAdd) {
    // Reading into locals fixes the order from left to right; within a call's argument list C++
    // leaves the order of evaluation open.
    const char* name = S(args, 0);
    const float size = F(args, 1);
    const bool bold = Arg_ReadBool(args, 2), italic = Arg_ReadBool(args, 3);
    const int32_t first = I(args, 4), last = I(args, 5);
    FontRef(result, Font_AddFromFile(name, bold, italic, first, last, size));
}
WF_BUILTIN(F_FontAddSprite) {
    const int32_t sprite = I(args, 0);
    // The sprite is checked before the remaining arguments are read. On this path result is not
    // written.
    if (!Font_SpriteExists(sprite)) {
        VM_Error("Trying to create font from non-existing sprite.");
        return;
    }
    FontRef(result, Font_AddFromSprite(sprite, I(args, 1), Arg_ReadBool(args, 2), I(args, 3)));
}
WF_BUILTIN(F_FontAddSpriteExt) {
    const int32_t sprite = I(args, 0);
    if (!Font_SpriteExists(sprite)) {
        VM_Error("Trying to create font from non-existing sprite.");
        return;
    }
    // Argument 1 is the string of characters here, where font_add_sprite takes the first character
    // code.
    FontRef(result, Font_AddFromSpriteExt(sprite, S(args, 1), Arg_ReadBool(args, 2), I(args, 3)));
}
// The two replace built-ins: font and sprite checks, then the replacement.
template <typename Characters>
void ReplaceSprite(RValue* result, RValue* args, Characters characters, bool ext) {
    // Both built-ins share the layout font, sprite, characters, proportional, separation; only the
    // type of argument 2 differs. The font is checked before the sprite, so with both missing the
    // font's error is the one raised.
    const int32_t id = FontArg(args, 0);
    if (!Font_Exists(id)) {
        VM_Error("Trying to replace non-existing font.");
        return;
    }
    const int32_t sprite = I(args, 1);
    if (!Font_SpriteExists(sprite)) {
        VM_Error("Trying to replace font from non-existing sprite.");
        Number(result, 0);
        return;
    }
    const bool proportional = Arg_ReadBool(args, 3);
    const int32_t separation = I(args, 4);
    // Argument 2 is read inside the chosen branch, as text or as a number, so it never goes
    // through the reader meant for the other built-in.
    const bool ok = ext ? Font_ReplaceFromSpriteExt(id, sprite, characters(), proportional, separation)
                        : Font_ReplaceFromSprite(id, sprite, I(args, 2), proportional, separation);
    Number(result, ok ? 1 : 0);
}
WF_BUILTIN(F_FontReplaceSprite) {
    // The lambda is not called when ext is false; it is there to satisfy the template.
    ReplaceSprite(result, args, [] { return ""; }, false);
}
WF_BUILTIN(F_FontReplaceSpriteExt) {
    ReplaceSprite(result, args, [args] { return S(args, 2); }, true);
}
WF_BUILTIN(F_FontDelete) {
    const int32_t id = FontArg(args, 0);
    // Catches an id that passes the range check but has no font behind it.
    if (!Font_Exists(id)) {
        VM_Error("Trying to delete non-existing font.");
        Number(result, 0);
        return;
    }
    Font_Delete(id);
    Number(result, 1);
}

WF_BUILTIN(F_DrawSetFont) {
    (void)result;
    // The range check is off so that an id outside the table, such as the -1 that draw_get_font
    // gives for no font, can be passed on.
    GR_Text_SetFont(FontArg(args, 0, kNoRangeCheck));
}
void F_DrawGetFont(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    // The stored id can outlive its font, so it is tested on each read and a deleted font reads as
    // -1.
    FontRef(result, Font_Exists(GR_Text_GetFont()) ? GR_Text_GetFont() : -1);
}
WF_BUILTIN(F_DrawSetHAlign) {
    (void)result;
    GR_Text_SetHAlign(I(args, 0));
}
WF_BUILTIN(F_DrawSetVAlign) {
    (void)result;
    GR_Text_SetVAlign(I(args, 0));
}
void F_DrawGetHAlign(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    Number(result, GR_Text_GetHAlign());
}
void F_DrawGetVAlign(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    Number(result, GR_Text_GetVAlign());
}
// Here and in the plain draw calls, -1 fills the places that the "ext" forms let the script set.
WF_BUILTIN(F_StringWidth) { Number(result, GR_Text_Width(S(args, 0), -1)); }
WF_BUILTIN(F_StringHeight) { Number(result, GR_Text_Height(S(args, 0), -1, -1)); }
WF_BUILTIN(F_StringWidthExt) {
    // The separation in argument 1 has no bearing on a width, but it is still read so that it
    // passes through the same conversion as in string_height_ext.
    const char* text = S(args, 0);
    (void)RoundedInt(args, 1);
    Number(result, GR_Text_Width(text, RoundedInt(args, 2)));
}
WF_BUILTIN(F_StringHeightExt) {
    const char* text = S(args, 0);
    const int32_t separation = RoundedInt(args, 1);
    Number(result, GR_Text_Height(text, separation, RoundedInt(args, 2)));
}
WF_BUILTIN(F_DrawText) {
    (void)result;
    GR_Text_Draw(F(args, 0), F(args, 1), S(args, 2), -1, -1);
}
WF_BUILTIN(F_DrawTextExt) {
    (void)result;
    GR_Text_Draw(F(args, 0), F(args, 1), S(args, 2), I(args, 3), I(args, 4));
}
WF_BUILTIN(F_DrawTextTransformed) {
    (void)result;
    // Scripts pass the text third, while the renderer takes the three transform values ahead of
    // it, hence the index order 0, 1, 3, 4, 5, 2.
    GR_Text_DrawTransformed(F(args, 0), F(args, 1), F(args, 3), F(args, 4), F(args, 5), S(args, 2), -1, -1);
}
WF_BUILTIN(F_DrawTextExtTransformed) {
    (void)result;
    GR_Text_DrawTransformed(F(args, 0), F(args, 1), F(args, 5), F(args, 6), F(args, 7), S(args, 2), I(args, 3),
                            I(args, 4));
}
WF_BUILTIN(F_DrawTextColour) {
    (void)result;
    GR_Text_DrawColour(F(args, 0), F(args, 1), S(args, 2), -1, -1, C(args, 3), C(args, 4), C(args, 5), C(args, 6),
                       F(args, 7));
}
WF_BUILTIN(F_DrawTextTransformedColour) {
    (void)result;
    GR_Text_DrawTransformedColour(F(args, 0), F(args, 1), F(args, 3), F(args, 4), F(args, 5), S(args, 2), -1, -1,
                                  C(args, 6), C(args, 7), C(args, 8), C(args, 9), F(args, 10));
}
WF_BUILTIN(F_DrawTextExtColour) {
    (void)result;
    GR_Text_DrawColour(F(args, 0), F(args, 1), S(args, 2), I(args, 3), I(args, 4), C(args, 5), C(args, 6),
                       C(args, 7), C(args, 8), F(args, 9));
}
WF_BUILTIN(F_DrawTextExtTransformedColour) {
    (void)result;
    // Separation and width at 3 and 4 push everything after them up by two against the form
    // without "ext": transform 5 to 7, colours 8 to 11, alpha 12.
    GR_Text_DrawTransformedColour(F(args, 0), F(args, 1), F(args, 5), F(args, 6), F(args, 7), S(args, 2), I(args, 3),
                                  I(args, 4), C(args, 8), C(args, 9), C(args, 10), C(args, 11), F(args, 12));
}

// The font resource built-ins (entered at "draw.fonts"), then the text ones
// (at "draw.text"), each in its group's order.
constexpr int32_t kFontResourceCount = 16;
// A new font row must go before draw_get_font and raise kFontResourceCount with it, or the rows
// after it register at the wrong point. Each count is one more than the highest argument index its
// function reads, so the two change together. The color and colour spellings share one function.
const BuiltinFunction kBuiltins[] = {
    {"font_exists", F_FontExists, 1},
    {"font_get_name", F_FontGetName, 1},
    {"font_get_fontname", F_FontGetFontName, 1},
    {"font_get_size", F_FontGetSize, 1},
    {"font_get_bold", F_FontGetBold, 1},
    {"font_get_italic", F_FontGetItalic, 1},
    {"font_get_first", F_FontGetFirst, 1},
    {"font_get_last", F_FontGetLast, 1},
    {"font_add_enable_aa", F_FontAddEnableAA, 1},
    {"font_add_get_enable_aa", F_FontAddGetEnableAA, 0},
    {"font_add", F_FontAdd, 6},
    {"font_add_sprite", F_FontAddSprite, 4},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4},
    {"font_replace_sprite", F_FontReplaceSprite, 5},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5},
    {"font_delete", F_FontDelete, 1},
    {"draw_get_font", F_DrawGetFont, 0},
    {"draw_set_font", F_DrawSetFont, 1},
    {"draw_get_halign", F_DrawGetHAlign, 0},
    {"draw_set_halign", F_DrawSetHAlign, 1},
    {"draw_get_valign", F_DrawGetVAlign, 0},
    {"draw_set_valign", F_DrawSetVAlign, 1},
    {"string_width", F_StringWidth, 1},
    {"string_height", F_StringHeight, 1},
    {"string_width_ext", F_StringWidthExt, 3},
    {"string_height_ext", F_StringHeightExt, 3},
    {"draw_text", F_DrawText, 3},
    {"draw_text_ext", F_DrawTextExt, 5},
    {"draw_text_transformed", F_DrawTextTransformed, 6},
    {"draw_text_ext_transformed", F_DrawTextExtTransformed, 8},
    {"draw_text_color", F_DrawTextColour, 8},
    {"draw_text_colour", F_DrawTextColour, 8},
    {"draw_text_transformed_color", F_DrawTextTransformedColour, 11},
    {"draw_text_transformed_colour", F_DrawTextTransformedColour, 11},
    {"draw_text_ext_color", F_DrawTextExtColour, 10},
    {"draw_text_ext_colour", F_DrawTextExtColour, 10},
    {"draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13},
    {"draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13},
};

void Register(const char* point) {
    const bool fonts = strcmp(point, "draw.fonts") == 0, text = strcmp(point, "draw.text") == 0;
    // Called with the name of a registration point; names other than these two are ignored.
    if (!fonts && !text) return;
    const int32_t count = static_cast<int32_t>(std::size(kBuiltins));
    // "draw.fonts" covers rows 0 to 15, "draw.text" row 16 to the end.
    for (int32_t i = fonts ? 0 : kFontResourceCount; i < (fonts ? kFontResourceCount : count); ++i)
        Function_Register(kBuiltins[i].name, kBuiltins[i].function, kBuiltins[i].argCount);
}

// Every load starts with an empty font table and the text state reset; the
// SDF shaders are looked up when an SDF font first draws, once SHDR is read.
void InstallChunkHandlers() {
    Font_InitFreeType();
    Font_ForgetSDFShaders();
    GR_Text_Reset();
    GameFile_SetChunkHandler(ChunkTag("FONT"), Font_Load);
}

void EndGame() {
    // The text state goes first because it refers to a font, then the fonts, and FreeType last
    // because font-file fonts may still hold objects made by it.
    GR_Text_Free();
    Font_ResetAll();
    Font_DoneFreeType();
}
}  // namespace

const BuiltinFunction* FontBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kBuiltins));
    // Points at static storage covering both groups; the caller must not free it.
    return kBuiltins;
}

RunnerPlugin Font_RunnerPlugin() {
    // Value initialisation leaves the hooks not set below null.
    RunnerPlugin plugin{};
    plugin.name = "fonts";
    plugin.registerBuiltins = Register;
    plugin.installChunkHandlers = InstallChunkHandlers;
    plugin.frame = Font_AdvanceFrame;
    plugin.endGame = EndGame;
    return plugin;
}
