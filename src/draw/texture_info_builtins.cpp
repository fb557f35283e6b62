/*
 * Script built-ins that describe sprites, fonts, tile sets and textures, and that change a few
 * font and texture settings. A typical call resolves its first argument to a resource, finds that
 * resource's texture page entry, and turns the entry into a texture value, a UV array or a struct
 * of members. Where a resource has no page entry, the texture getters fall back to its texture
 * slot and the UV getters to a default array. TextureInfo_Rows lists the built-ins for
 * registration, except the two tile set functions, which have external linkage instead.
 */
#include "draw/texture_info_builtins.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/console.h"
#include "core/text_encoding.h"
#include "data/builtin_support.h"
#include "draw/background_table.h"
#include "draw/font.h"
#include "draw/nine_slice.h"
#include "draw/sprite_table.h"
#include "graphics/image_codecs.h"
#include "graphics/texture_table.h"
#include "value/arg_readers.h"
#include "value/array_values.h"
#include "value/builtin_registry.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/variable_slots.h"

namespace {

void Number(RValue* result, double value) { *result = RValue_MakeReal(value); }

// A texture value of kind "ptr": the table's checked handle, -1 for none.
void TextureValue(RValue* result, int64_t handle) {
    *result = RValue_MakePtr(reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
}

void PushNumber(SharedArray* array, double v) {
    const RValue value = RValue_MakeReal(v);
    Array_Push(array, &value);
}

// The UV array of a page entry (count 8, or 4 for fonts); the default one
// when there is no entry or its texture is unknown.
void Uvs(RValue* result, const TexturePageEntry* e, int32_t count) {
    // The array is placed in the result before the entry is looked at, so a script gets an array
    // even when there is no texture.
    SharedArray* array = Result_SetNewArray(result);
    const TextureSlot* t = e ? GR_Texture_GetEntry(e->page) : nullptr;
    float v[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    if (t) {
        const float tw = t->texelWidth, th = t->texelHeight;
        // The first four values are the left, top, right and bottom edges as fractions of the
        // page. With a texel width of 1/256, a source x of 64 gives 0.25 and a source width of 32
        // puts the right edge at 0.375.
        v[0] = float(e->sourceX) * tw;
        v[1] = float(e->sourceY) * th;
        v[2] = float(e->sourceX + e->sourceWidth) * tw;
        v[3] = float(e->sourceY + e->sourceHeight) * th;
        // The target offset stays in pixels; it is not scaled by the texel size.
        v[4] = float(e->targetX);
        v[5] = float(e->targetY);
        // The share of the full width that the stored image covers: a target width of 30 in a
        // bound width of 40 gives 0.75. A zero bound gives 1 instead of a division by zero.
        v[6] = e->boundWidth ? float(e->targetWidth) / float(e->boundWidth) : 1.0f;
        v[7] = e->boundHeight ? float(e->targetHeight) / float(e->boundHeight) : 1.0f;
    }
    // count must not exceed the 8 values of v.
    for (int32_t i = 0; i < count; ++i) PushNumber(array, v[i]);
}

// Brings any frame number into 0 to count - 1. With four frames, 5 becomes 1 and -1 becomes 3,
// because % keeps the sign in C++ and the count is added back. A count of zero or less gives 0 and
// avoids the division.
int32_t WrapFrame(int32_t frame, int32_t count) {
    if (count <= 0) return 0;
    const int32_t i = frame % count;
    return i < 0 ? i + count : i;
}

// Returns null after raising the error, so callers must test the pointer and return without
// reporting again.
CSprite* TextureSprite(const RValue* args) {
    CSprite* s = Sprite_Data(static_cast<int32_t>(Arg_ReadRef(args, 0, REFID_SPRITE, 0)));
    if (!s) VM_ErrorText("Trying to get texture from non-existing sprite.");
    return s;
}

WF_BUILTIN(F_SpriteGetTexture) {
    // Set first so that each error path leaves -1, a handle for no texture.
    TextureValue(result, -1);
    CSprite* s = TextureSprite(args);
    if (!s) return;
    // Has to stand before the general kind test, which would also catch skeleton sprites and give
    // them the message for vector ones.
    if (s->kind == kSpriteKindSpine) return VM_ErrorText("sprite_get_texture: not supported for skeleton based sprites");
    if (s->kind != kSpriteKindBitmap) return VM_ErrorText("sprite_get_texture: not supported for vector sprites");
    const int32_t frame = WrapFrame(Arg_ReadInt32(args, 1), s->frameCount);
    // The page entry is preferred because it names the frame's area on the page; the slot value is
    // for frames that have no entry.
    if (const TexturePageEntry* e = s->PageEntry(frame)) return TextureValue(result, GR_Texture_MakeScriptValue(e));
    TextureValue(result, GR_Texture_MakeSlotScriptValue(s->TextureSlot(frame)));
}

WF_BUILTIN(F_SpriteGetUvs) {
    CSprite* s = TextureSprite(args);
    if (!s) return;
    if (s->kind != kSpriteKindBitmap) return VM_ErrorText("sprite_get_uvs: not supported for vector sprites");
    int32_t frame = Arg_ReadInt32(args, 1);
    // A negative frame means the calling instance's current image: an image index of 2.7 gives
    // frame 2. The kind of self is checked before the cast, since self may be another sort of
    // object, and without an instance frame 0 is used.
    if (frame < 0) {
        Instance* inst = self && self->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(self) : nullptr;
        frame = inst ? static_cast<int32_t>(std::floor(inst->GetImageIndex())) : 0;
    }
    Uvs(result, s->PageEntry(WrapFrame(frame, s->frameCount)), 8);
}

void AddNumbers(ScriptObject* obj, std::initializer_list<std::pair<const char*, double>> members) {
    for (const auto& [name, value] : members) ScriptObject_AddMemberReal(obj, name, value, RVF_MEMBER_DEFAULT);
}
void AddBools(ScriptObject* obj, std::initializer_list<std::pair<const char*, bool>> members) {
    for (const auto& [name, value] : members) ScriptObject_AddMemberBool(obj, name, value, RVF_MEMBER_DEFAULT);
}
// Adds the member with an undefined value, so that scripts find the name in the struct even when
// there is nothing to report.
void AddUndefined(ScriptObject* obj, const char* name) {
    const RValue undefined = RValue_MakeUndefined();
    ScriptObject_AddMemberValue(obj, name, &undefined, RVF_MEMBER_DEFAULT);
}

// Builds the struct in the result and adds members in stages, some depending on the sprite's kind.
// A sprite that cannot be found leaves the result untouched.
WF_BUILTIN(F_SpriteGetInfo) {
    const CSprite* s = Sprite_Data(Arg_ReadRefValidated(args, 0, REFID_SPRITE, Sprite_Exists, 0, 0));
    if (!s) return;
    ScriptObject* info = RValue_NewStruct(result);
    ObjectModel_InitPlainStruct(info);
    AddNumbers(info, {{"width", s->width}, {"height", s->height}, {"xoffset", s->originX}, {"yoffset", s->originY}});
    AddBools(info, {{"transparent", s->transparent}, {"smooth", s->smooth}, {"preload", s->preload}});
    AddNumbers(info, {{"type", s->kind},
                      {"bbox_left", s->bboxLeft},
                      {"bbox_top", s->bboxTop},
                      {"bbox_right", s->bboxRight},
                      {"bbox_bottom", s->bboxBottom}});
    ScriptObject_AddMemberString(info, "name", s->name ? s->name : "<undefined>", RVF_MEMBER_DEFAULT);
    // A bitmap sprite whose first frame has no page entry reports num_subimages as 0, yet the
    // frames array below still has one element per frame.
    const bool noFirstEntry = s->kind == kSpriteKindBitmap && (s->frameCount <= 0 || !s->PageEntry(0));
    const bool sequence = s->HasSequence();
    // Without a sequence the speed is reported as 1 and the speed type as -1.
    AddNumbers(info, {{"num_subimages", noFirstEntry ? 0 : s->frameCount},
                      {"frame_speed", sequence ? s->playbackSpeed : 1.0},
                      {"frame_type", sequence ? s->playbackSpeedType : -1}});
    AddBools(info, {{"use_mask", s->collisionKind == 1}, {"rotated_bounds", s->collisionKind == 2}});
    // Once the masks are built their real number counts; until then the count kept from the file
    // stands in.
    AddNumbers(info, {{"num_masks", s->masksBuilt ? double(s->masks.size()) : double(s->fileMaskCount)}});
    // The skeleton service is optional, so its function pointer is tested before the call.
    if (s->kind == kSpriteKindSpine && Sprite_GetSkeletonServices().addInfo)
        Sprite_GetSkeletonServices().addInfo(s->skeletonData.get(), info);
    if (s->kind == kSpriteKindBitmap) {
        int32_t entries = 0;
        for (int32_t f = 0; f < s->frameCount; ++f) entries += s->PageEntry(f) ? 1 : 0;
        // The type of frames varies: the number 0 for a sprite without frames, an array of structs
        // otherwise.
        if (s->frameCount <= 0) {
            AddNumbers(info, {{"frames", 0}});
        } else {
            HeldValues<1> held;
            SharedArray* frames = Result_SetNewArray(&held[0]);
            for (int32_t f = 0; f < s->frameCount; ++f) {
                const TexturePageEntry* e = s->PageEntry(f);
                HeldValues<1> one;
                ScriptObject* frame = RValue_NewStruct(&one[0]);
                ObjectModel_InitPlainStruct(frame);
                // A frame without a page entry still gets all its members, read from an empty
                // entry, so that array positions match frame numbers. Its texture member then
                // comes from the sprite's own slot instead of the page.
                const TexturePageEntry none{};
                const TexturePageEntry& p = e ? *e : none;
                AddNumbers(frame, {{"x", p.sourceX},
                                   {"y", p.sourceY},
                                   {"w", p.sourceWidth},
                                   {"h", p.sourceHeight},
                                   {"x_offset", p.targetX},
                                   {"y_offset", p.targetY},
                                   {"crop_width", p.targetWidth},
                                   {"crop_height", p.targetHeight},
                                   {"original_width", p.boundWidth},
                                   {"original_height", p.boundHeight},
                                   {"texture", e ? p.page : s->TextureSlot(f)}});
                Array_Push(frames, &one[0]);
            }
            // The array is attached once it is full; until then it lives in the held value.
            ScriptObject_AddMemberValue(info, "frames", &held[0], RVF_MEMBER_DEFAULT);
        }
        (void)entries;
    }
    if (s->nineSlice) {
        RValue nine;
        // The value is put together by hand around the sprite's own nine-slice object; no new
        // struct is built from its fields.
        nine.obj = s->nineSlice;
        nine.flags = 0;
        nine.kind = RVK_STRUCT;
        ScriptObject_AddMemberValue(info, "nineslice", &nine, RVF_MEMBER_DEFAULT);
    } else {
        AddUndefined(info, "nineslice");
    }
    // Message and frame tracks belong to sprites with sequences.
    const auto addSequenceInfo = Sprite_GetSequenceServices().addInfo;
    // Both the sequence and the service that describes it are needed; lacking either, the two
    // members are added as undefined.
    if (s->sequence && addSequenceInfo) {
        addSequenceInfo(s->sequence, info);
    } else {
        AddUndefined(info, "messages");
        AddUndefined(info, "frame_info");
    }
}

// ---- tile sets ----

CBackground* TextureTileset(const RValue* args) {
    // Like TextureSprite, returns null after raising the error. The tile set is read as a plain
    // integer, not as a typed reference.
    CBackground* b = Background_Get(Arg_ReadInt32(args, 0));
    if (!b) VM_ErrorText("Trying to get texture from non-existing background.");
    return b;
}

// ---- fonts ----

CFont* TextureFont(const RValue* args) {
    CFont* f = Font_Get(static_cast<int32_t>(Arg_ReadRef(args, 0, REFID_FONT, 0)));
    if (!f) VM_ErrorText("trying to get texture from non-existing font");
    return f;
}
// The typed font reference, or the built-in's "font not found" error.
CFont* NamedFont(const RValue* args, const char* builtin) {
    // Differs from TextureFont in that the error names the built-in that was called.
    CFont* f = Font_Get(static_cast<int32_t>(Arg_ReadRef(args, 0, REFID_FONT, 0)));
    if (!f) VM_Error("%s() - font not found", builtin);
    return f;
}

WF_BUILTIN(F_FontGetUvs) {
    // Asks for four values, so a font yields just the page edges, or 0, 0, 1, 1 without a page
    // entry.
    if (CFont* f = TextureFont(args)) Uvs(result, f->PageEntry(), 4);
}

WF_BUILTIN(F_FontGetTexture) {
    TextureValue(result, -1);
    CFont* f = TextureFont(args);
    if (!f) return;
    // As with sprites, the page entry is preferred and the font's slot is the fallback.
    TextureValue(result, f->PageEntry() ? GR_Texture_MakeScriptValue(f->PageEntry())
                                        : GR_Texture_MakeSlotScriptValue(f->textureSlot));
}

WF_BUILTIN(F_FontGetInfo) {
    CFont* f = Font_Get(static_cast<int32_t>(Arg_ReadRef(args, 0, REFID_FONT, 0)));
    // An unknown font raises no error here; the result is left as the caller set it.
    if (!f) return;
    ScriptObject* info = RValue_NewStruct(result);
    ObjectModel_InitPlainStruct(info);
    const TexturePageEntry* page = f->PageEntry();
    AddNumbers(info, {{"ascenderOffset", f->ascenderOffset},
                      {"ascender", f->ascender},
                      {"size", f->size},
                      {"spriteIndex", f->spriteIndex},
                      {"texture", page ? page->page : f->textureSlot}});
    ScriptObject_AddMemberString(info, "name", f->fontName.c_str(), RVF_MEMBER_DEFAULT);
    AddBools(info, {{"bold", f->bold != 0}, {"italic", f->italic != 0}, {"freetype", f->IsFontFile()}});
    AddNumbers(info, {{"sdfSpread", f->GetSDFSpread()}});
    AddBools(info, {{"sdfEnabled", f->IsSDF()}, {"effectsEnabled", f->effects.enabled}});
    // The first held value takes the effect parameters, the second the glyph struct, which is
    // filled in the loop and attached to info at the end.
    HeldValues<2> held;
    f->GetEffects(&held[0]);
    ScriptObject_AddMemberValue(info, "effectParams", &held[0], RVF_MEMBER_DEFAULT);
    ScriptObject* glyphs = RValue_NewStruct(&held[1]);
    ObjectModel_InitPlainStruct(glyphs);
    // Glyph positions are relative to the font's area, so adding the area's origin gives page
    // positions: a glyph at (10, 5) in an area at (128, 64) is reported at (138, 69). Without a
    // page entry the origin is (0, 0).
    const int32_t px = page ? page->sourceX : 0, py = page ? page->sourceY : 0;
    for (int32_t i = 0; i < f->glyphCount && f->glyphs; ++i) {
        const GlyphRecord* g = f->glyphs[i];
        if (!g) continue;
        // UTF-8 needs at most four bytes for a code point, so the zero-filled buffer keeps a
        // terminator after it. The text becomes the member name: code 65 is stored under "A".
        char name[8] = {};
        char* at = name;
        UTF8_EncodeChar(&at, g->code);
        HeldValues<1> one;
        ScriptObject* glyph = RValue_NewStruct(&one[0]);
        ObjectModel_InitPlainStruct(glyph);
        // For a sprite font, w is not a width: Font_DrawLineSpaced passes it to the sprite draw
        // call right after the sprite index. It is reported as char, and the glyph gets no other
        // member.
        if (f->IsSprite()) {
            AddNumbers(glyph, {{"char", g->w}});
        } else {
            AddNumbers(glyph, {{"char", g->code},
                               {"x", px + g->x},
                               {"y", py + g->y},
                               {"w", g->w},
                               {"h", g->h},
                               {"shift", g->shift},
                               {"offset", g->offset}});
            if (g->kerning > 0) {
                HeldValues<1> list;
                SharedArray* pairs = Result_SetNewArray(&list[0]);
                // The kerning pairs lie directly behind the glyph record in memory, four bytes
                // each: two for the other character, two for the amount. Pair 2 is read at bytes 8
                // and 10. Whoever allocates a record must leave room for them.
                const auto* p = reinterpret_cast<const uint8_t*>(g + 1);
                for (int32_t k = 0; k < g->kerning; ++k) {
                    int16_t other, amount;
                    // Copied bytewise, which avoids reading int16 values through a pointer of
                    // another type.
                    memcpy(&other, p + k * 4, 2);
                    memcpy(&amount, p + k * 4 + 2, 2);
                    // The character is taken as unsigned, since codes from 0x8000 up would come
                    // out negative: 0x8400 gives 33792, not -31744. The amount keeps its sign, as
                    // kerning can pull glyphs together. The array is flat, with character and
                    // amount alternating.
                    PushNumber(pairs, uint16_t(other));
                    PushNumber(pairs, amount);
                }
                ScriptObject_AddMemberValue(glyph, "kerning", &list[0], RVF_MEMBER_DEFAULT);
            }
        }
        ScriptObject_AddMemberValue(glyphs, name, &one[0], RVF_MEMBER_DEFAULT);
    }
    ScriptObject_AddMemberValue(info, "glyphs", &held[1], RVF_MEMBER_DEFAULT);
}

// Returns the glyph's position on the texture page, with the same origin added as in
// font_get_info. If GetGlyph finds nothing, the result is left untouched.
WF_BUILTIN(F_FontCacheGlyph) {
    CFont* f = TextureFont(args);
    if (!f) return;
    const GlyphRecord* g = f->GetGlyph(Arg_ReadUInt32(args, 1));
    if (!g) return;
    const TexturePageEntry* page = f->PageEntry();
    ScriptObject* at = RValue_NewStruct(result);
    ObjectModel_InitPlainStruct(at);
    AddNumbers(at, {{"x", (page ? page->sourceX : 0) + g->x}, {"y", (page ? page->sourceY : 0) + g->y}});
}

WF_BUILTIN(F_FontEnableSdf) {
    (void)result;
    CFont* f = NamedFont(args, "font_enable_sdf");
    if (!f) return;
    // The mode can be switched just for fonts loaded from a font file; others raise an error and
    // stay unchanged.
    if (!f->IsFontFile())
        return VM_ErrorText("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for "
                            "freetype fonts added using font_add()");
    f->SetSDFEnabled(Arg_ReadBool(args, 1));
}

WF_BUILTIN(F_FontGetSdfEnabled) {
    if (CFont* f = NamedFont(args, "font_get_sdf_enabled")) Number(result, f->IsSDF() ? 1 : 0);
}

WF_BUILTIN(F_FontSdfSpread) {
    (void)result;
    CFont* f = NamedFont(args, "font_sdf_spread");
    if (!f) return;
    if (!f->IsFontFile())
        return VM_ErrorText(
            "font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
    const int32_t spread = Arg_ReadInt32(args, 1);
    // Both ends are allowed, so 2 and 32 pass while 1 and 33 do not. A bad value prints a line and
    // keeps the old spread, whereas the wrong sort of font above raises an error.
    if (spread < 2 || spread > 32) {
        g_DebugConsole->Output("font_sdf_spread() - specified spread value %d out of range (must be between %d and %d)\n",
                               spread, 2, 32);
        return;
    }
    f->SetSDFSpread(spread);
}

WF_BUILTIN(F_FontGetSdfSpread) {
    if (CFont* f = NamedFont(args, "font_get_sdf_spread")) Number(result, f->GetSDFSpread());
}

WF_BUILTIN(F_FontEnableEffects) {
    (void)self, (void)other, (void)result;
    CFont* f = Font_Get(Arg_ReadInt32(args, 0));
    if (!f) return VM_ErrorText("font_enable_effects() - font not found");
    // The switch is set whether or not parameters follow. A third argument that is not a struct is
    // ignored, and the font keeps its effect values.
    f->effects.enabled = Arg_ReadBool(args, 1);
    if (argc > 2 && RValue_Kind(&args[2]) == RVK_STRUCT) f->SetEffects(args[2].obj);
}

// ---- textures ----

WF_BUILTIN(F_TextureGetWidth) {
    Number(result, GR_Texture_GetUVWidth(Arg_ReadPtrOrNumber(args, 0)));
}
WF_BUILTIN(F_TextureGetHeight) {
    Number(result, GR_Texture_GetUVHeight(Arg_ReadPtrOrNumber(args, 0)));
}

// The slot a texture value names, or -1 (unknown values name nothing).
int32_t TextureSlotArg(const RValue* args, const TexturePageEntry** entry) {
    int32_t slot = -1;
    const TexturePageEntry* e = nullptr;
    // A failed lookup resets both outputs, so nothing the call may have written before failing
    // gets used.
    if (!GR_Texture_ResolveScriptValue(Arg_ReadPtrOrNumber(args, 0), &e, &slot)) slot = -1, e = nullptr;
    if (entry) *entry = e;
    return slot;
}

WF_BUILTIN(F_TextureGetUvs) {
    const TexturePageEntry* e = nullptr;
    TextureSlotArg(args, &e);
    // A value that names no page entry, unknown ones included, gives the default array of Uvs.
    Uvs(result, e, 8);
}

WF_BUILTIN(F_TexturePreload) {
    (void)result;
    const int32_t slot = TextureSlotArg(args, nullptr);
    // An unknown texture value is ignored without an error; texture_set_priority does the same.
    if (slot >= 0) GR_Texture_Preload(slot);
}

WF_BUILTIN(F_TextureSetPriority) {
    (void)result;
    const int32_t slot = TextureSlotArg(args, nullptr);
    if (slot >= 0) GR_Texture_SetPriority(slot, Arg_ReadInt32(args, 1));
}

WF_BUILTIN(F_TextureGlobalScale) {
    (void)result;
    const int32_t scale = Arg_ReadInt32(args, 0);
    // A power of two has a single bit set, so clearing the lowest bit leaves zero: 8 & 7 is 0,
    // while 6 & 5 is 4. The sign test is needed as well, because 0 would pass the bit test.
    if (scale <= 0 || (scale & (scale - 1)) != 0)
        return VM_ErrorText("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
    g_TextureGlobalScale.store(scale);
}

}  // namespace

// The result starts as -1 and stays so for an unknown tile set. Otherwise the page entry is used
// if there is one, and the slot if not.
void F_TilesetGetTexture(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    TextureValue(result, -1);
    const CBackground* b = TextureTileset(args);
    if (!b) return;
    TextureValue(result, b->pageEntry ? GR_Texture_MakeScriptValue(b->pageEntry)
                                      : GR_Texture_MakeSlotScriptValue(b->textureSlot));
}

// Gives all eight values; a tile set without a page entry gets the default ones.
void F_TilesetGetUvs(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    if (const CBackground* b = TextureTileset(args)) Uvs(result, b->pageEntry, 8);
}

const std::vector<BuiltinFunction>& TextureInfo_Rows() {
    // Built once, on the first call, and then shared, so the returned reference stays valid for
    // later callers.
    static const std::vector<BuiltinFunction> rows = {
        {"sprite_get_uvs", F_SpriteGetUvs, 2},
        {"font_get_uvs", F_FontGetUvs, 1},
        {"font_get_info", F_FontGetInfo, 1},
        {"font_cache_glyph", F_FontCacheGlyph, 2},
        {"sprite_get_texture", F_SpriteGetTexture, 2},
        {"sprite_get_info", F_SpriteGetInfo, 1},
        {"font_get_texture", F_FontGetTexture, 1},
        {"font_enable_sdf", F_FontEnableSdf, 2},
        {"font_get_sdf_enabled", F_FontGetSdfEnabled, 1},
        {"font_sdf_spread", F_FontSdfSpread, 2},
        {"font_get_sdf_spread", F_FontGetSdfSpread, 1},
        {"font_enable_effects", F_FontEnableEffects, 3},
        {"texture_get_width", F_TextureGetWidth, 1},
        {"texture_get_height", F_TextureGetHeight, 1},
        {"texture_preload", F_TexturePreload, 1},
        {"texture_set_priority", F_TextureSetPriority, 2},
        {"texture_global_scale", F_TextureGlobalScale, 1},
        {"texture_get_uvs", F_TextureGetUvs, 1},
    };
    return rows;
}
