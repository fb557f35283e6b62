/*
 * Gives scripts access to sprites and tile sets. A typical built-in resolves its sprite argument
 * through LooseIndex or Checked, refuses the sprite kinds it cannot handle, calls the CSprite or
 * table operation and stores a number, text, reference or struct in the result. Built-ins that
 * alter a sprite's box, mask or frames in place then call Sprite_MarkInstancesDirty so that its
 * instances follow. Handlers index their arguments without checking how many were passed, so the
 * counts in the row tables at the end must cover the highest index each handler reads.
 */
#include "draw/sprite_resource_builtins.h"

#include <string>

#include "core/console.h"
#include "data/builtin_support.h"
#include "draw/background_table.h"
#include "draw/sprite_async_load.h"
#include "draw/sprite_runtime.h"
#include "draw/sprite_table.h"
#include "draw/surfaces.h"
#include "draw/texture_info_builtins.h"
#include "graphics/bitmap32.h"
#include "graphics/image_codecs.h"
#include "graphics/tbitmap.h"
#include "graphics/texture_table.h"
#include "value/arg_readers.h"
#include "value/array_values.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/variable_slots.h"

namespace {

void Number(RValue* result, double value) { *result = RValue_MakeReal(value); }

// No range check: the index as given (-1 for a refused kind when quiet).
int32_t LooseIndex(const RValue* args, int32_t i, bool quiet) {
    // The result may name no sprite at all, so callers leave it to Sprite_Data, Sprite_Exists or
    // Sprite_GetName to judge it.
    return static_cast<int32_t>(Arg_ReadRef(args, i, REFID_SPRITE, quiet ? 1 : 0));
}
// A reference to a sprite in the table, else the invalid-reference error.
CSprite* Checked(const RValue* args, int32_t i) {
    // Callers still test the pointer for null, so a failed lookup ends the built-in before a
    // sprite is touched.
    return Sprite_Data(Arg_ReadRefValidated(args, i, REFID_SPRITE, Sprite_Exists, 0, 0));
}
// Flags count as set only above zero: 1 and 7 are true, 0 and -1 are false.
bool Positive(const RValue* args, int32_t i) { return Arg_ReadInt32(args, i) > 0; }

// sprite_exists takes anything: what is not a number or a sprite reference names no sprite.
WF_BUILTIN(F_SpriteExists) {
    const uint32_t kind = RValue_Kind(&args[0]);
    // The payload type is looked at only once the kind is known to be a reference, because the
    // same 64 bits are a plain integer for RVK_INT64.
    const bool readable = kind == RVK_NUMBER || kind == RVK_INT32 || kind == RVK_INT64 || kind == RVK_BOOL ||
                          (kind == RVK_REF && Ref_PayloadType(args[0].i64) == REFID_SPRITE);
    // The short circuit keeps LooseIndex away from strings, arrays and other unreadable kinds,
    // which give 0.
    Number(result, readable && Sprite_Exists(LooseIndex(args, 0, true)) ? 1 : 0);
}
WF_BUILTIN(F_SpriteGetName) {
    Result_SetText(result, Sprite_GetName(LooseIndex(args, 0, false)));
}

// A getter: loose (no range report) or checked; -1 for a missing sprite.
template <typename Get>
void Fact(RValue* result, const RValue* args, bool loose, Get get) {
    const CSprite* s = loose ? Sprite_Data(LooseIndex(args, 0, false)) : Checked(args, 0);
    // Converting to double lets one template serve integer and float fields. A box edge or an
    // origin can itself be -1, so for those facts the value alone does not prove that the sprite
    // is missing.
    Number(result, s ? double(get(*s)) : -1.0);
}
WF_BUILTIN(F_SpriteGetNumber) {
    Fact(result, args, true, [](const CSprite& s) { return s.frameCount; });
}
WF_BUILTIN(F_SpriteGetWidth) {
    Fact(result, args, true, [](const CSprite& s) { return s.width; });
}
WF_BUILTIN(F_SpriteGetHeight) {
    Fact(result, args, false, [](const CSprite& s) { return s.height; });
}
WF_BUILTIN(F_SpriteGetXoffset) {
    Fact(result, args, false, [](const CSprite& s) { return s.originX; });
}
WF_BUILTIN(F_SpriteGetYoffset) {
    Fact(result, args, false, [](const CSprite& s) { return s.originY; });
}
WF_BUILTIN(F_SpriteGetBboxMode) {
    Fact(result, args, false, [](const CSprite& s) { return s.bboxMode; });
}
WF_BUILTIN(F_SpriteGetBboxLeft) {
    Fact(result, args, false, [](const CSprite& s) { return s.bboxLeft; });
}
WF_BUILTIN(F_SpriteGetBboxRight) {
    Fact(result, args, false, [](const CSprite& s) { return s.bboxRight; });
}
WF_BUILTIN(F_SpriteGetBboxTop) {
    Fact(result, args, false, [](const CSprite& s) { return s.bboxTop; });
}
WF_BUILTIN(F_SpriteGetBboxBottom) {
    Fact(result, args, false, [](const CSprite& s) { return s.bboxBottom; });
}

// Rebuilds the sprite's mask from nine arguments. Argument 7 is used twice: it decides
// collisionKind here and is also passed on unchanged to CreateCollisionMask.
WF_BUILTIN(F_SpriteCollisionMask) {
    (void)result;
    CSprite* s = Checked(args, 0);
    // Without frames there is no image to take a mask from, so the call ends without a message.
    if (!s || s->frameCount <= 0) return;
    if (s->kind != kSpriteKindBitmap) return VM_ErrorText("sprite_collision_mask: not supported for vector sprites");
    const int32_t shape = Arg_ReadInt32(args, 7);
    // Shape 1 gives 0, the value the loaders store for a sprite that is not precise; shapes 0, 2
    // and 3 all give 1.
    s->collisionKind = shape == 1 ? 0 : 1;
    s->CreateCollisionMask(Positive(args, 1), Arg_ReadInt32(args, 2), Arg_ReadFloat(args, 3), Arg_ReadFloat(args, 4),
                           Arg_ReadFloat(args, 5), Arg_ReadFloat(args, 6), shape, Arg_ReadInt32(args, 8));
    Sprite_MarkInstancesDirty(s->index);
}

// Moving the origin shifts the box relative to the instance's position, so instances are flagged
// after the change.
WF_BUILTIN(F_SpriteSetOffset) {
    (void)result;
    if (CSprite* s = Checked(args, 0)) {
        s->SetOffset(Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2));
        Sprite_MarkInstancesDirty(s->index);
    }
}
WF_BUILTIN(F_SpriteSetBboxMode) {
    (void)result;
    if (CSprite* s = Checked(args, 0)) {
        s->SetBBoxMode(Arg_ReadInt32(args, 1));
        Sprite_MarkInstancesDirty(s->index);
    }
}
WF_BUILTIN(F_SpriteSetBbox) {
    (void)result;
    if (CSprite* s = Checked(args, 0)) {
        s->SetManualBBox(Arg_ReadFloat(args, 1), Arg_ReadFloat(args, 2), Arg_ReadFloat(args, 3),
                         Arg_ReadFloat(args, 4));
        Sprite_MarkInstancesDirty(s->index);
    }
}

// Changes the first sprite in place. Passing the kind tests is not enough:
// CSprite::SetAlphaFromSprite raises its own error when either sprite borrows its page entries.
WF_BUILTIN(F_SpriteSetAlphaFromSprite) {
    (void)result;
    CSprite* s = Checked(args, 0);
    CSprite* from = Checked(args, 1);
    if (!s || !from) return;
    // The test accepts bitmaps alone, so skeleton sprites are refused here too. The destination
    // comes first, so when neither sprite is a bitmap the message speaks of the destination.
    if (s->kind != kSpriteKindBitmap)
        return VM_ErrorText(
            "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
    if (from->kind != kSpriteKindBitmap)
        return VM_ErrorText("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive "
                            "transparency from is a vector sprite");
    s->SetAlphaFromSprite(*from);
}

// The surface counterpart of Checked, returning the id instead of a pointer.
int32_t SurfaceArg(const RValue* args, int32_t i) {
    return Arg_ReadRefValidated(args, i, REFID_SURFACE, GR_Surface_Exists, 0, 0);
}

// The surface rectangle as a platform bitmap, or null; the size is bounded as decoded images are.
TBitmap* SurfaceRect(int32_t surface, const RValue* args, int32_t at) {
    // Reads four arguments starting at `at`: x, y, width, height. With at = 1 the size comes from
    // arguments 3 and 4. The size is tested before the capture, and the caller must delete the
    // bitmap it gets.
    const int32_t w = Arg_ReadInt32(args, at + 2), h = Arg_ReadInt32(args, at + 3);
    if (!Image_SizeAllowed(w, h)) return nullptr;
    return GR_Surface_Screenshot_Part(surface, Arg_ReadInt32(args, at), Arg_ReadInt32(args, at + 1), w, h);
}

// The sprite is added and its index stored before the capture, so a refused rectangle or failed
// capture still returns the index of a new sprite, one without an image.
WF_BUILTIN(F_SpriteCreateFromSurface) {
    const int32_t surface = SurfaceArg(args, 0);
    const int32_t index = Sprite_AddNew();
    Number(result, index);
    TBitmap* image = SurfaceRect(surface, args, 1);
    if (!image) return;
    const bool removeBack = Positive(args, 5);
    // The last flag is the opposite of background removal, so the bitmap conversion gets exactly
    // one of the two. The fixed true makes the sprite precise, and the fixed false turns
    // preloading off.
    Sprite_Data(index)->CreateFromBitmap(image, true, removeBack, Positive(args, 6), false, Arg_ReadInt32(args, 7),
                                         Arg_ReadInt32(args, 8), !removeBack);
    // CreateFromBitmap does not take the bitmap over, so it is released here.
    delete image;
}

WF_BUILTIN(F_SpriteAddFromSurface) {
    (void)result;
    CSprite* s = Checked(args, 0);
    const int32_t surface = SurfaceArg(args, 1);
    if (!s) return;
    if (s->kind != kSpriteKindBitmap) return VM_ErrorText("sprite_add_from_surface: not supported with vector sprites");
    // AddFrameFromBitmap drops the page entries and rebuilds them from the bitmaps. A sprite whose
    // pixels exist only on texture pages would lose its present frames, hence the refusal.
    if (!s->HoldsBitmaps())
        return VM_ErrorText("sprite_add_from_surface() requires the destination sprite to have been duplicated");
    TBitmap* image = SurfaceRect(surface, args, 2);
    if (!image) return;
    const bool removeBack = Positive(args, 6);
    s->AddFrameFromBitmap(image, removeBack, Positive(args, 7), !removeBack);
    delete image;
    Sprite_MarkInstancesDirty(s->index);
}

// Adds a sprite that is not precise. For a URL the index comes back at once and the image arrives
// later; a failed load wraps -1 in the reference.
WF_BUILTIN(F_SpriteAdd) {
    const std::string name = Arg_ReadString(args, 0);
    const int32_t frames = Arg_ReadInt32(args, 1);
    const bool removeBack = Positive(args, 2), smooth = Positive(args, 3);
    const int32_t index =
        Sprite_Add(name.c_str(), frames, false, removeBack, smooth, Arg_ReadInt32(args, 4), Arg_ReadInt32(args, 5));
    *result = RValue_MakeRef(REFID_SPRITE, index);
}

WF_BUILTIN(F_SpriteAddExt) {
    const std::string name = Arg_ReadString(args, 0);
    const int32_t index = Sprite_AddExt(name.c_str(), Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2),
                                        Arg_ReadInt32(args, 3), Arg_ReadBool(args, 4));
    *result = RValue_MakeRef(REFID_SPRITE, index);
}

// Gives -1 for a missing sprite, 1 when the new image was loaded and 0 otherwise. A URL also gives
// 0, because its download has only been started by then.
WF_BUILTIN(F_SpriteReplace) {
    CSprite* s = Checked(args, 0);
    if (!s) return Number(result, -1);
    const std::string name = Arg_ReadString(args, 1);
    const bool ok = Sprite_Replace(s->index, name.c_str(), Arg_ReadInt32(args, 2), true, Positive(args, 3),
                                   Positive(args, 4), Arg_ReadInt32(args, 5), Arg_ReadInt32(args, 6));
    Number(result, ok ? 1 : 0);
}

// Writes the frames side by side in one PNG, frame 0 at the left. The file is written after the
// loop, so a missing frame means no file instead of a partial one.
WF_BUILTIN(F_SpriteSaveStrip) {
    (void)result;
    CSprite* s = Checked(args, 0);
    const std::string name = Arg_ReadString(args, 1);
    if (!s || name.empty()) return;
    if (s->kind != kSpriteKindBitmap) return VM_ErrorText("sprite_save_strip: not supported for vector sprites");
    // The total width is worked out in 64 bits, so a long strip of wide frames cannot overflow
    // before the limit is tested. Below this line the 32-bit product fits.
    if (s->frameCount <= 0 || !Image_SizeAllowed(int64_t(s->frameCount) * s->width, s->height)) return;
    // Areas that a bitmap smaller than the sprite does not cover keep this fill colour.
    CBitmap32 strip(s->frameCount * s->width, s->height, 0xFF000000u);
    uint32_t* out = strip.GetPixelArray()->pixels;
    const int32_t stride = s->frameCount * s->width;
    for (int32_t f = 0; f < s->frameCount; ++f) {
        const CBitmap32* b = size_t(f) < s->bitmaps.size() ? s->bitmaps[size_t(f)].get() : nullptr;
        if (!b || !b->IsValid()) {
            g_DebugConsole->Output("sprite_save_strip() failed - Missing bitmap data\n");
            return;
        }
        const uint32_t* in = b->GetPixelArray()->pixels;
        // Both loops stop at the smaller of the sprite's and the bitmap's size. With 3 frames of
        // 10 by 20 the stride is 30, so pixel (4, 5) of frame 2 goes from in[5 * 10 + 4] = in[54]
        // to out[5 * 30 + 2 * 10 + 4] = out[174].
        for (int32_t y = 0; y < s->height && y < b->GetHeight(); ++y)
            for (int32_t x = 0; x < s->width && x < b->GetWidth(); ++x)
                out[size_t(y) * stride + size_t(f) * s->width + x] = in[size_t(y) * b->GetWidth() + x];
    }
    write_png_file(name.c_str(), reinterpret_cast<const uint8_t*>(out), stride, s->height);
}

// Gives 1 when deleted, 0 when the table refused and -1 when there was no such sprite.
WF_BUILTIN(F_SpriteDelete) {
    CSprite* s = Checked(args, 0);
    Number(result, s ? (Sprite_Delete(s->index) ? 1 : 0) : -1);
}

WF_BUILTIN(F_SpriteDuplicate) {
    CSprite* s = Checked(args, 0);
    if (!s) return Number(result, -1);
    // Stored ahead of the kind tests, so a refused sprite also leaves -1 in the result.
    Number(result, -1);
    if (s->kind == kSpriteKindSpine) return VM_ErrorText("sprite_duplicate: not supported for skeleton based sprites");
    if (s->kind == kSpriteKindVector) return VM_ErrorText("sprite_duplicate: not supported for vector sprites");
    Number(result, Sprite_Duplicate(s->index));
}

// The kind refusals of sprite_assign and sprite_merge, in their order.
bool RefuseKinds(const char* builtin, const CSprite* to, const CSprite* from) {
    const struct {
        const CSprite* s;
        int32_t kind;
        const char* what;
    } checks[] = {{to, kSpriteKindVector, "vector sprites - destination sprite is a vector sprite"},
                  {from, kSpriteKindVector, "vector sprites - source sprite is a vector sprite"},
                  {to, kSpriteKindSpine, "skeleton based sprites - destination sprite is a skeleton sprite"},
                  {from, kSpriteKindSpine, "skeleton based sprites - source sprite is a skeleton sprite"}};
    // Reports the first matching row and stops, so at most one error is raised. Both vector rows
    // precede the skeleton rows: a skeleton destination with a vector source is reported as a
    // vector source.
    for (const auto& c : checks) {
        if (c.s->kind != c.kind) continue;
        VM_Error("%s: not supported for %s", builtin, c.what);
        return true;
    }
    return false;
}

WF_BUILTIN(F_SpriteAssign) {
    (void)result;
    // The indices are kept as numbers because Sprite_Assign works on table positions. One message
    // covers both arguments when either names no sprite.
    const int32_t to = LooseIndex(args, 0, false), from = LooseIndex(args, 1, false);
    CSprite* d = Sprite_Data(to);
    CSprite* s = Sprite_Data(from);
    if (!d || !s) return VM_ErrorText("Cannot assign to or from non-existing sprite");
    if (RefuseKinds("sprite_assign", d, s)) return;
    if (!Sprite_Assign(to, from)) VM_ErrorText("Error assigning a sprite.");
    Sprite_MarkInstancesDirty(to);
}

WF_BUILTIN(F_SpriteMerge) {
    (void)result;
    CSprite* d = Sprite_Data(LooseIndex(args, 0, false));
    CSprite* s = Sprite_Data(LooseIndex(args, 1, false));
    if (!d || !s) return VM_ErrorText("Cannot merge to or from non-existing sprite");
    if (RefuseKinds("sprite_merge", d, s)) return;
    // Appends the second sprite's frames to the first. AddFromSprite returns without a message
    // when the total would exceed kSpriteMaxFrames or when both arguments are the same sprite.
    d->AddFromSprite(*s);
    Sprite_MarkInstancesDirty(d->index);
}

WF_BUILTIN(F_SpriteSave) {
    (void)result;
    CSprite* s = Checked(args, 0);
    const int32_t frame = Arg_ReadInt32(args, 1);
    const std::string name = Arg_ReadString(args, 2);
    if (!s) return;
    if (s->kind != kSpriteKindBitmap) return VM_ErrorText("sprite_save: not supported for vector sprites");
    // Serves as the range test: a non-null result proves that the frame exists and has a bitmap,
    // which the dereference below relies on. The frame number is not wrapped, so frame 5 of a
    // 3-frame sprite fails.
    TBitmap* image = s->GetFrameTBitmap(frame);
    if (!image) return (void)g_DebugConsole->Output("sprite_save() failed - no bitmap data available\n");
    const CBitmap32& b = *s->bitmaps[size_t(frame)];
    write_png_file(name.c_str(), reinterpret_cast<const uint8_t*>(b.GetPixelArray()->pixels), b.GetWidth(),
                   b.GetHeight());
    delete image;
}

// ---- tile sets ----

WF_BUILTIN(F_TilesetGetName) {
    Result_SetText(result, Background_GetName(Arg_ReadInt32(args, 0)));
}

// Builds a struct of the tile set's facts plus a "frames" struct of its animated tiles. For a
// missing tile set the result is left as it was.
WF_BUILTIN(F_TilesetGetInfo) {
    const CBackground* b = Background_Get(Arg_ReadInt32(args, 0));
    if (!b) return;
    ScriptObject* info = RValue_NewStruct(result);
    ObjectModel_InitPlainStruct(info);
    // A tile set placed on a texture page reports that page; its own slot counts only without a
    // page entry.
    const int32_t texture = b->pageEntry ? b->pageEntry->page : b->textureSlot;
    const int32_t frames = b->framesPerTile;
    const std::pair<const char*, double> numbers[] = {
        {"width", b->width},
        {"height", b->height},
        {"texture", texture},
        {"tile_width", b->tileWidth},
        {"tile_height", b->tileHeight},
        {"tile_horizontal_separator", b->tileBorderX},
        {"tile_vertical_separator", b->tileBorderY},
        {"tile_columns", b->tileColumns},
        {"tile_count", b->tileCount},
        {"frame_count", frames},
        {"frame_length_ms", double(b->frameTime / 1000)},
    };
    for (const auto& [name, value] : numbers) ScriptObject_AddMemberReal(info, name, value, RVF_MEMBER_DEFAULT);
    HeldValues<1> held;
    ScriptObject* table = RValue_NewStruct(&held[0]);
    ObjectModel_InitPlainStruct(table);
    // Attached before it is filled, so a tile set without a frame table still has the member, as
    // an empty struct.
    ScriptObject_AddMemberValue(info, "frames", &held[0], RVF_MEMBER_DEFAULT);
    if (!b->frameTable || frames <= 0) return;
    // Each tile owns `frames` consecutive table entries. With 4 per tile, tile 5 owns entries 20
    // to 23; the values 5, 6, 5, 0 give used = 3 and the member "5" holding [5, 6, 5].
    for (int32_t tile = 0; tile < b->tileCount; ++tile) {
        const int64_t base = int64_t(tile) * frames;
        if (b->Frame(int32_t(base)) == 0) continue;
        int32_t used = 0;
        bool animates = false;
        for (; used < frames; ++used) {
            const int32_t f = b->Frame(int32_t(base + used));
            // A zero ends the tile's run early, so the arrays can be shorter than frames.
            if (f == 0) break;
            animates = animates || f != tile;
        }
        // A tile that only ever shows itself is left out: 7, 0, 0, 0 for tile 7 adds nothing.
        if (!animates) continue;
        HeldValues<1> list;
        SharedArray* array = Result_SetNewArray(&list[0]);
        for (int32_t k = 0; k < used; ++k) {
            const RValue v = RValue_MakeReal(b->Frame(int32_t(base + k)));
            Array_Push(array, &v);
        }
        ScriptObject_AddMemberValue(table, std::to_string(tile).c_str(), &list[0], RVF_MEMBER_DEFAULT);
    }
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The number in each row is the argument count: sprite_collision_mask reads arguments
// 0 to 8, hence 9.
const std::vector<BuiltinFunction>& SpriteResource_RowsBefore() {
    static const std::vector<BuiltinFunction> rows = {
        {"sprite_exists", F_SpriteExists, 1},
        {"sprite_get_name", F_SpriteGetName, 1},
        {"sprite_get_number", F_SpriteGetNumber, 1},
        {"sprite_get_width", F_SpriteGetWidth, 1},
        {"sprite_get_height", F_SpriteGetHeight, 1},
        {"sprite_get_xoffset", F_SpriteGetXoffset, 1},
        {"sprite_get_yoffset", F_SpriteGetYoffset, 1},
        {"sprite_get_bbox_mode", F_SpriteGetBboxMode, 1},
        {"sprite_get_bbox_left", F_SpriteGetBboxLeft, 1},
        {"sprite_get_bbox_right", F_SpriteGetBboxRight, 1},
        {"sprite_get_bbox_top", F_SpriteGetBboxTop, 1},
        {"sprite_get_bbox_bottom", F_SpriteGetBboxBottom, 1},
        {"sprite_collision_mask", F_SpriteCollisionMask, 9},
    };
    return rows;
}

// A handler that starts reading a further argument needs its count raised here as well.
const std::vector<BuiltinFunction>& SpriteResource_RowsAfter() {
    static const std::vector<BuiltinFunction> rows = {
        {"sprite_set_offset", F_SpriteSetOffset, 3},
        {"sprite_set_bbox_mode", F_SpriteSetBboxMode, 2},
        {"sprite_set_bbox", F_SpriteSetBbox, 5},
        {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2},
        {"sprite_add", F_SpriteAdd, 6},
        {"sprite_add_ext", F_SpriteAddExt, 5},
        {"sprite_create_from_surface", F_SpriteCreateFromSurface, 9},
        {"sprite_add_from_surface", F_SpriteAddFromSurface, 8},
        {"sprite_replace", F_SpriteReplace, 7},
        {"sprite_save_strip", F_SpriteSaveStrip, 2},
        {"sprite_delete", F_SpriteDelete, 1},
        {"sprite_duplicate", F_SpriteDuplicate, 1},
        {"sprite_assign", F_SpriteAssign, 2},
        {"sprite_merge", F_SpriteMerge, 2},
        {"sprite_save", F_SpriteSave, 3},
    };
    return rows;
}

// Kept apart from the sprite rows so that tile-set built-ins can be registered on their own.
const std::vector<BuiltinFunction>& Tileset_Rows() {
    static const std::vector<BuiltinFunction> rows = {
        {"tileset_get_texture", F_TilesetGetTexture, 1},
        {"tileset_get_uvs", F_TilesetGetUvs, 1},
        {"tileset_get_name", F_TilesetGetName, 1},
        {"tileset_get_info", F_TilesetGetInfo, 1},
    };
    return rows;
}
