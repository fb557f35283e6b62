/*
 * Implements the script functions that draw sprites, prefetch and flush their textures, set their
 * speed and attach nine-slices, and connects the sprite tables to the rest of the runner. A
 * drawing built-in reads its sprite argument, refuses kinds it cannot draw and passes the
 * remaining arguments to a CSprite method. The texture built-ins share a walk over a sprite's
 * frames or atlas pages, used for one sprite or an array of them. Sprites_RunnerPlugin supplies
 * the hooks that register the built-ins, install chunk handlers and services before loading, and
 * tear everything down at the end of the game.
 */
#include "draw/sprite_builtins.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/console.h"
#include "data/math_builtins.h"
#include "draw/background_table.h"
#include "draw/collision_masks.h"
#include "draw/font.h"
#include "draw/nine_slice.h"
#include "draw/sprite_async_load.h"
#include "draw/sprite_draw.h"
#include "draw/sprite_resource_builtins.h"
#include "draw/sprite_table.h"
#include "draw/texture_group_builtins.h"
#include "graphics/batch_hooks.h"
#include "graphics/primitives.h"
#include "graphics/render_states.h"
#include "graphics/texture_groups.h"
#include "graphics/texture_load_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/texture_upload.h"
#include "runner/game_file.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_array.h"
#include "vm/builtin_variables_services.h"
#include "world/room.h"
#include "world/update_phase.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

void Number(RValue* result, double value) { *result = RValue_MakeReal(value); }
float F(const RValue* args, int32_t i) { return Arg_ReadFloat(args, i); }
uint32_t C(const RValue* args, int32_t i) { return Arg_ReadUInt32(args, i); }

// Null when self is missing or is another kind of object, such as a struct; callers must expect
// that.
Instance* AsInstance(ScriptObject* self) {
    return self && self->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(self) : nullptr;
}
// Code that runs without an instance draws frame 0 when it asks for the current image.
float ImageIndexOf(ScriptObject* self) {
    Instance* inst = AsInstance(self);
    return inst ? inst->GetImageIndex() : 0.0f;
}

// The sprite a drawing built-in names; a missing one is a runtime error,
// and a slot of the table that holds no sprite is also named on the
// console where the built-in says so.
CSprite* DrawnSprite(int32_t index, bool nameEmptySlot) {
    CSprite* s = Sprite_Data(index);
    if (!s) {
        // An index outside the table raises the error alone, without the console line.
        if (nameEmptySlot && index >= 0 && index < Sprite_TableSize())
            g_DebugConsole->Output("Unable to render sprite %d\n", index);
        VM_ErrorText("Trying to draw non-existing sprite.");
    }
    return s;
}

// draw_sprite and draw_sprite_ext: a plain integer index.
CSprite* PlainSprite(const RValue* args) { return DrawnSprite(Arg_ReadInt32(args, 0), true); }

// The reference reader refuses an index outside the sprite table; an empty
// slot inside it is left to DrawnSprite.
bool InSpriteTable(int32_t index) { return index >= 0 && index < Sprite_TableSize(); }

// The other drawing built-ins: a sprite reference tested against the table.
CSprite* RefSprite(const RValue* args, bool nameEmptySlot = false) {
    return DrawnSprite(Arg_ReadRefValidated(args, 0, REFID_SPRITE, InSpriteTable, 0, 0), nameEmptySlot);
}

// A sub of -1 (within the comparison epsilon) takes the instance's image index.
float SubOrImage(const RValue* args, int32_t i, ScriptObject* self) {
    // The value stays fractional, so 1.5 reaches the draw as 1.5; only the -1 marker is compared
    // with a tolerance.
    const double sub = Arg_ReadReal(args, i);
    return std::fabs(sub + 1.0) <= g_MathEpsilon ? ImageIndexOf(self) : static_cast<float>(sub);
}
// A sub of -1 takes floor(image index).
int32_t SubOrFloorImage(const RValue* args, int32_t i, ScriptObject* self) {
    // Unlike SubOrImage this reads a whole number and yields one: an image index of 2.7 gives
    // frame 2. Rounding goes down, so -0.5 gives -1 and not 0.
    const int32_t sub = Arg_ReadInt32(args, i);
    return sub == -1 ? static_cast<int32_t>(std::floor(ImageIndexOf(self))) : sub;
}

// True means the error has been raised and the caller must return without drawing. Skeleton
// sprites are refused in either case, vector sprites only when vectorToo is set.
bool Refuse(const CSprite* s, const char* builtin, bool vectorToo) {
    if (s->kind == kSpriteKindSpine) {
        VM_Error("%s: not supported for skeleton based sprites", builtin);
        return true;
    }
    if (vectorToo && s->kind == kSpriteKindVector) {
        VM_Error("%s: not supported for vector sprites", builtin);
        return true;
    }
    return false;
}

// ---- drawing ----

WF_BUILTIN(F_DrawSelf) {
    (void)result, (void)other, (void)argc, (void)args;
    Instance* inst = AsInstance(self);
    // Unlike the other drawing built-ins, a missing instance or sprite is passed over here without
    // an error.
    if (!inst) return;
    CSprite* s = Sprite_Data(inst->i_spriteindex);
    if (!s) return;
    // The offset counts for one draw: it is added to the frame and then cleared.
    const float frame = inst->GetImageIndex() + inst->m_FrameOffset;
    inst->m_FrameOffset = 0;
    // The draw sees this instance through the global. The old value is put back afterwards, so an
    // enclosing draw keeps its own instance.
    Instance* previous = g_DrawingInstance;
    g_DrawingInstance = inst;
    s->Draw(inst->i_imageblend, frame, inst->i_x, inst->i_y, inst->i_imagescalex, inst->i_imagescaley,
            inst->i_imageangle, inst->i_imagealpha);
    g_DrawingInstance = previous;
}

WF_BUILTIN(F_DrawSprite) {
    (void)result, (void)other, (void)argc;
    CSprite* s = PlainSprite(args);
    if (!s) return;
    s->DrawSimple(SubOrImage(args, 1, self), F(args, 2), F(args, 3));
}

WF_BUILTIN(F_DrawSpriteExt) {
    (void)result, (void)other, (void)argc;
    CSprite* s = PlainSprite(args);
    if (!s) return;
    Instance* inst = AsInstance(self);
    Instance* previous = g_DrawingInstance;
    // The instance is made known only when the sprite drawn is its own; for another sprite the
    // global keeps the value it had.
    if (inst && inst->i_spriteindex == s->index) g_DrawingInstance = inst;
    s->Draw(C(args, 7), SubOrImage(args, 1, self), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
            F(args, 8));
    g_DrawingInstance = previous;
}

WF_BUILTIN(F_DrawSpritePos) {
    (void)result;
    CSprite* s = RefSprite(args);
    if (!s || Refuse(s, "draw_sprite_pos", true)) return;
    // The frame is passed as read: -1 is not replaced by the instance's image index here.
    s->DrawPos(Arg_ReadInt32(args, 1), 0xFFFFFFFFu, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
               F(args, 7), F(args, 8), F(args, 9), F(args, 10));
}

WF_BUILTIN(F_DrawSpritePart) {
    (void)result, (void)other, (void)argc;
    CSprite* s = RefSprite(args);
    if (!s || Refuse(s, "draw_sprite_part", true)) return;
    // Scale 1, white and the current draw alpha stand in for the values that draw_sprite_part_ext
    // reads from its arguments 8 to 11.
    s->DrawPart(SubOrFloorImage(args, 1, self), kWhite, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                F(args, 7), 1, 1, GR_Draw_GetAlpha());
}

WF_BUILTIN(F_DrawSpritePartExt) {
    (void)result, (void)other, (void)argc;
    CSprite* s = RefSprite(args);
    if (!s || Refuse(s, "draw_sprite_part_ext", true)) return;
    // The script gives colour and alpha last, as arguments 10 and 11, while DrawPart takes the
    // colour right after the frame.
    s->DrawPart(SubOrFloorImage(args, 1, self), C(args, 10), F(args, 2), F(args, 3), F(args, 4), F(args, 5),
                F(args, 6), F(args, 7), F(args, 8), F(args, 9), F(args, 11));
}

WF_BUILTIN(F_DrawSpriteGeneral) {
    (void)result, (void)other, (void)argc;
    CSprite* s = RefSprite(args);
    if (!s || Refuse(s, "draw_sprite_general", true)) return;
    // The four corner colours are arguments 11 to 14 and move ahead of the geometry in arguments 2
    // to 10; the alpha stays last.
    s->DrawGeneral(SubOrFloorImage(args, 1, self), C(args, 11), C(args, 12), C(args, 13), C(args, 14), F(args, 2),
                   F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8), F(args, 9), F(args, 10),
                   F(args, 15));
}

// Shared by both stretched built-ins, which differ only in where colour and alpha come from.
// Vector sprites are let through; skeleton sprites are refused under the name in builtin.
void Stretched(ScriptObject* self, RValue* args, const char* builtin, uint32_t colour, float alpha) {
    CSprite* s = RefSprite(args, true);
    if (!s || Refuse(s, builtin, false)) return;
    s->DrawStretched(SubOrFloorImage(args, 1, self), colour, F(args, 2), F(args, 3), F(args, 4), F(args, 5), alpha);
}
WF_BUILTIN(F_DrawSpriteStretched) {
    (void)result, (void)other, (void)argc;
    Stretched(self, args, "draw_sprite_stretched", kWhite, GR_Draw_GetAlpha());
}
WF_BUILTIN(F_DrawSpriteStretchedExt) {
    (void)result, (void)other, (void)argc;
    Stretched(self, args, "draw_sprite_stretched_ext", C(args, 6), F(args, 7));
}

// Shared by both tiled built-ins. The room's width and height bound the area to fill, so nothing
// is drawn while there is no running room.
void Tiled(ScriptObject* self, RValue* args, const char* builtin, float xs, float ys, uint32_t colour, float alpha) {
    CSprite* s = RefSprite(args, true);
    if (!s || Refuse(s, builtin, false) || !g_RunRoom) return;
    s->DrawTiled(SubOrFloorImage(args, 1, self), true, true, colour, F(args, 2), F(args, 3), xs, ys, 0, 0,
                 float(g_RunRoom->fields.width), float(g_RunRoom->fields.height), alpha);
}
WF_BUILTIN(F_DrawSpriteTiled) {
    (void)result, (void)other, (void)argc;
    Tiled(self, args, "draw_sprite_tiled", 1, 1, kWhite, GR_Draw_GetAlpha());
}
WF_BUILTIN(F_DrawSpriteTiledExt) {
    (void)result, (void)other, (void)argc;
    Tiled(self, args, "draw_sprite_tiled_ext", F(args, 4), F(args, 5), C(args, 6), F(args, 7));
}

// ---- textures and speed ----

WF_BUILTIN(F_NothingZero) {
    (void)args;
    // One handler serves several names in the table below: the arguments are ignored and the
    // script gets 0.
    Number(result, 0);
}

WF_BUILTIN(F_SpriteGetTpe) {
    const RValue& frame = args[1];
    // Only the type of the frame argument is checked; its value and the sprite argument play no
    // part in the result.
    if (frame.kind != RVK_NUMBER && frame.kind != RVK_INT32 && frame.kind != RVK_INT64 && frame.kind != RVK_BOOL)
        VM_Error("%s argument %d should be a Real!", "sprite_get_tpe", 1);
    Number(result, 0);
}

// The slot of a frame: its page entry's page, or the sprite's own slot.
int32_t FrameSlot(const CSprite* s, int32_t frame) {
    // Page entries win over the sprite's own textures as soon as there is one entry. A frame past
    // the end of the list in use, or a null entry, gives -1. The frame must not be negative, since
    // it is used as an index after a check of the upper bound alone.
    if (!s->pageEntries.empty()) {
        const TexturePageEntry* e = frame < int32_t(s->pageEntries.size()) ? s->pageEntries[size_t(frame)] : nullptr;
        return e ? e->page : -1;
    }
    return frame < int32_t(s->textures.size()) ? s->textures[size_t(frame)] : -1;
}

// Tells Multi whether to go on to the next sprite in the array or to end with -1.
enum class Walk { kGoOn, kStop };

// The sprite of a prefetch or flush when it is a bitmap sprite; otherwise
// null after its message (messages begin with the built-in's name), with
// *walk saying whether a walk over several goes on.
CSprite* WalkSprite(int32_t index, const char* builtin, bool* missing, Walk* walk) {
    // A missing sprite does not end a walk, but a vector or skeleton sprite does. For that, walk
    // is set to stop before the kind checks and back to go on once the sprite has passed them.
    CSprite* s = Sprite_Data(index);
    *missing = !s;
    *walk = Walk::kGoOn;
    if (!s) {
        g_DebugConsole->Output("%s: Sprite id %d not found\n", builtin, index);
        return nullptr;
    }
    *walk = Walk::kStop;
    if (s->kind == kSpriteKindVector) {
        g_DebugConsole->Output("%s: not supported for vector sprites (sprite id %d)\n", builtin, index);
        return nullptr;
    }
    if (s->kind == kSpriteKindSpine) {
        if (!s->skeletonData)
            g_DebugConsole->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", builtin, index);
        return nullptr;  // the caller walks its atlas pages, then stops
    }
    *walk = Walk::kGoOn;
    return s;
}

// The texture slots of a skeleton sprite's atlas pages, in page order; a page
// without a texture gets its message and is left out.
std::vector<int32_t> SkeletonPageSlots(int32_t index, const char* builtin) {
    // Empty for a sprite of another kind, which lets PrefetchOne and FlushOne call this for
    // whatever index they were given.
    std::vector<int32_t> slots;
    const CSprite* s = Sprite_Data(index);
    if (!s || s->kind != kSpriteKindSpine || !s->skeletonData) return slots;
    const SpriteSkeletonServices& skeleton = Sprite_GetSkeletonServices();
    // Without the skeleton services there are no pages to walk, and the list stays empty.
    const int32_t pages = skeleton.pageCount ? skeleton.pageCount(s->skeletonData.get()) : 0;
    for (int32_t page = 0; page < pages; ++page) {
        const int32_t slot = skeleton.pageTexture ? skeleton.pageTexture(s->skeletonData.get(), page) : -1;
        if (slot == -1)
            g_DebugConsole->Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", builtin, index);
        else
            slots.push_back(slot);
    }
    return slots;
}

// Bounds a walk by the frame count and by the longer of the two lists: 8 frames with 8 page
// entries on 1 texture give 8, while 8 frames with 3 textures and no entries give 3.
int32_t FramesWithTextures(const CSprite* s) {
    return std::min<int32_t>(s->frameCount, int32_t(std::max(s->pageEntries.size(), s->textures.size())));
}

// Restores the textures of one sprite. WalkSprite returns null for a skeleton sprite, so the first
// loop does nothing and the page loop does the work; for a bitmap sprite it is the other way
// round.
Walk PrefetchOne(int32_t index, const char* builtin, bool* missing) {
    Walk walk;
    CSprite* s = WalkSprite(index, builtin, missing, &walk);
    int32_t group = -1;  // of the last frame restored
    for (int32_t f = 0; s && f < FramesWithTextures(s); ++f) {
        const int32_t slot = FrameSlot(s, f);
        TextureSlot* t = slot >= 0 ? GR_Texture_Get(slot) : nullptr;
        // Borrowed slots and slots without a texture are passed over.
        if (!t || t->borrowed || !t->texture) continue;
        group = t->group;
        Graphics::RestoreTexture(t->texture);
    }
    // A bitmap sprite prefetches one group after its frames, with -1 when no frame was restored; a
    // skeleton sprite prefetches the group of each page it restores.
    if (s) TextureGroup_Prefetch(group);
    for (int32_t slot : SkeletonPageSlots(index, builtin)) {
        TextureSlot* t = GR_Texture_Get(slot);
        if (!t || t->borrowed || !t->texture) continue;
        Graphics::RestoreTexture(t->texture);
        TextureGroup_Prefetch(t->group);
    }
    return walk;
}

// The counterpart of PrefetchOne, without the groups. Queued drawing has to go out first, because
// it may still use these textures; both callers flush the batch before they get here.
Walk FlushOne(int32_t index, const char* builtin, bool* missing) {
    Walk walk;
    CSprite* s = WalkSprite(index, builtin, missing, &walk);
    for (int32_t f = 0; s && f < FramesWithTextures(s); ++f) {
        TextureSlot* t = GR_Texture_GetEntry(FrameSlot(s, f));
        if (t && !t->borrowed && t->texture) Graphics::FlushTexture(t->texture);
    }
    for (int32_t slot : SkeletonPageSlots(index, builtin)) {
        TextureSlot* t = GR_Texture_GetEntry(slot);
        if (t && !t->borrowed && t->texture) Graphics::FlushTexture(t->texture);
    }
    return walk;
}

// Does not check the index against the table, so an unknown sprite reaches the caller, which
// reports it on the console.
int32_t SpriteIndexArg(const RValue* args, int32_t i) { return static_cast<int32_t>(Arg_ReadRef(args, i, REFID_SPRITE, 1)); }

WF_BUILTIN(F_SpritePrefetch) {
    bool missing = false;
    const Walk walk = PrefetchOne(SpriteIndexArg(args, 0), "sprite_prefetch", &missing);
    // A missing sprite and a bitmap sprite both give 0. A vector or skeleton sprite gives -1, even
    // when a skeleton's atlas pages were restored.
    Number(result, missing ? 0 : walk == Walk::kStop ? -1 : 0);
}

WF_BUILTIN(F_SpriteFlush) {
    const int32_t index = SpriteIndexArg(args, 0);
    if (Sprite_Exists(index)) GR_Batch_Flush();  // nothing queued may use a texture that goes
    bool missing = false;
    const Walk walk = FlushOne(index, "sprite_flush", &missing);
    Number(result, missing ? 0 : walk == Walk::kStop ? -1 : 0);
}

// Runs PrefetchOne or FlushOne over an array. For a bitmap, a missing index, a vector sprite and
// another bitmap, the first is handled, the second is skipped with a message, and the third ends
// the walk with -1, so the fourth is not reached.
void Multi(RValue* result, const RValue* args, const char* builtin, Walk (*one)(int32_t, const char*, bool*)) {
    // Set first, so that the early returns below leave -1 as the result.
    Number(result, -1);
    if (args[0].kind != RVK_ARRAY) {
        g_DebugConsole->Output("%s: parameter should be array of sprite indices\n", builtin);
        return;
    }
    SharedArray* array = args[0].array;
    // An empty array may lack element storage and still counts as valid; it gives 0.
    if (!array || (SharedArray_GetLength(array) > 0 && !array->elements)) {
        g_DebugConsole->Output("%s: array parameter invalid\n", builtin);
        return;
    }
    for (int32_t i = 0; i < SharedArray_GetLength(array); ++i) {
        bool missing = false;
        if (one(static_cast<int32_t>(Arg_ReadRef(SharedArray_GetElement(array, i), 0, REFID_SPRITE, 1)), builtin,
                &missing) == Walk::kStop)
            return;
    }
    Number(result, 0);
}

WF_BUILTIN(F_SpritePrefetchMulti) {
    Multi(result, args, "sprite_prefetch_multi", PrefetchOne);
}

WF_BUILTIN(F_SpriteFlushMulti) {
    // One flush up front covers the whole walk, as nothing in the walk queues drawing of its own
    // here.
    GR_Batch_Flush();
    Multi(result, args, "sprite_flush_multi", FlushOne);
}

// Used by the speed and the nine-slice built-ins. A missing sprite gives a console line and null,
// not a runtime error.
CSprite* SpeedSprite(const RValue* args) {
    const int32_t index = SpriteIndexArg(args, 0);
    CSprite* s = Sprite_Data(index);
    if (!s) g_DebugConsole->Output("Sprite id %d not found\n", index);
    return s;
}

WF_BUILTIN(F_SpriteSetSpeed) {
    (void)result;
    CSprite* s = SpeedSprite(args);
    if (!s) return;
    s->playbackSpeed = F(args, 1);
    s->playbackSpeedType = Arg_ReadInt32(args, 2);
    // A sequence holds a speed of its own, and SpeedOf prefers it, so the new values must reach it
    // too or the getters would still report the old ones.
    if (s->sequence && Sprite_GetSequenceServices().setSpeed)
        Sprite_GetSequenceServices().setSpeed(s->sequence, s->playbackSpeed, s->playbackSpeedType);
}

// The playback speed and type of a sprite's sequence when it has one, else the sprite's own.
void SpeedOf(const CSprite* s, float* speed, int32_t* type) {
    *speed = s->playbackSpeed;
    *type = s->playbackSpeedType;
    // The sprite's own values are already in place and remain when there is no sequence or no
    // service to ask.
    if (s->sequence && Sprite_GetSequenceServices().getSpeed)
        Sprite_GetSequenceServices().getSpeed(s->sequence, speed, type);
}

WF_BUILTIN(F_SpriteGetSpeedType) {
    const CSprite* s = SpeedSprite(args);
    // Still -1 when the sprite is missing, and that is what the script receives.
    float speed = -1;
    int32_t type = -1;
    if (s) SpeedOf(s, &speed, &type);
    Number(result, type);
}

WF_BUILTIN(F_SpriteGetSpeed) {
    const CSprite* s = SpeedSprite(args);
    float speed = -1;
    int32_t type = -1;
    if (s) SpeedOf(s, &speed, &type);
    Number(result, speed);
}

// A struct value of the nine-slice (kind "struct").
void NineSliceValue(RValue* result, NineSlice* nine) {
    // Stores the pointer itself, so the script works on the same object that a sprite may hold and
    // its changes show there.
    result->obj = nine;
    result->flags = 0;
    result->kind = RVK_STRUCT;
}

WF_BUILTIN(F_SpriteGetNineslice) {
    (void)self, (void)other;
    // The answer for a wrong argument count or a missing sprite; overwritten only when there is a
    // nine-slice to return.
    Number(result, -1);
    if (argc != 1) return VM_ErrorText("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    CSprite* s = SpeedSprite(args);
    if (!s) return;
    // The first request creates the nine-slice and attaches it to the sprite, so later calls
    // return this same object.
    if (!s->nineSlice) s->SetNineSlice(new NineSlice());
    NineSliceValue(result, s->nineSlice);
}

WF_BUILTIN(F_SpriteSetNineslice) {
    (void)self, (void)other;
    // Stays the result even when the nine-slice is set, so a script cannot tell success from
    // failure by it.
    Number(result, -1);
    if (argc != 2)
        return VM_ErrorText("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    CSprite* s = SpeedSprite(args);
    if (!s) return;
    const RValue& value = args[1];
    const uint32_t kind = RValue_Kind(&value);
    if (kind == RVK_STRUCT) {
        // A struct that is not a nine-slice falls through to the message at the end.
        if (NineSlice* nine = NineSlice_From(value.obj)) return s->SetNineSlice(nine);
    } else if ((kind == RVK_NUMBER || kind == RVK_BOOL || kind == RVK_INT32 || kind == RVK_INT64) &&
               RValue_ToReal(&value) == -1) {
        // The number -1, in whichever of these numeric kinds, detaches the sprite's nine-slice.
        return s->SetNineSlice(nullptr);
    }
    g_DebugConsole->Output("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

WF_BUILTIN(F_SpriteNinesliceCreate) {
    (void)args;
    // Belongs to no sprite yet; it takes part in drawing once sprite_set_nineslice has attached
    // it.
    NineSliceValue(result, new NineSlice());
}

WF_BUILTIN(F_TextureDebugMessages) {
    g_TextureDebugLevel = Arg_ReadInt32(args, 0);
    Number(result, -1);
}

// The count in each row has to match the positions its handler reads without asking for argc:
// draw_sprite_general reads up to argument 15 and so is listed with 16.
const BuiltinFunction kDrawBuiltins[] = {
    {"draw_self", F_DrawSelf, 0},
    {"draw_sprite", F_DrawSprite, 4},
    {"draw_sprite_ext", F_DrawSpriteExt, 9},
    {"draw_sprite_pos", F_DrawSpritePos, 11},
    {"draw_sprite_stretched", F_DrawSpriteStretched, 6},
    {"draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8},
    {"draw_sprite_part", F_DrawSpritePart, 8},
    {"draw_sprite_part_ext", F_DrawSpritePartExt, 12},
    {"draw_sprite_general", F_DrawSpriteGeneral, 16},
    {"draw_sprite_tiled", F_DrawSpriteTiled, 4},
    {"draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8},
};

// The order of the rows matters. SpriteResourceBuiltins_Table splits this list after the first
// four, so a row added or moved near the top must be matched by the split there.
const BuiltinFunction kResourceBuiltins[] = {
    {"sprite_set_cache_size", F_NothingZero, 2},
    {"sprite_set_cache_size_ext", F_NothingZero, 3},
    {"font_set_cache_size", F_NothingZero, 2},
    {"sprite_get_tpe", F_SpriteGetTpe, 2},
    {"sprite_prefetch", F_SpritePrefetch, 1},
    {"sprite_prefetch_multi", F_SpritePrefetchMulti, 1},
    {"sprite_flush", F_SpriteFlush, 1},
    {"sprite_flush_multi", F_SpriteFlushMulti, 1},
    {"sprite_set_speed", F_SpriteSetSpeed, 3},
    {"sprite_get_speed_type", F_SpriteGetSpeedType, 1},
    {"sprite_get_speed", F_SpriteGetSpeed, 1},
    {"sprite_get_nineslice", F_SpriteGetNineslice, 1},
    {"sprite_set_nineslice", F_SpriteSetNineslice, 2},
    {"sprite_nineslice_create", F_SpriteNinesliceCreate, 0},
    {"texture_is_ready", F_TextureIsReady, 1},
    {"texture_prefetch", F_TexturePrefetch, 1},
    {"texture_flush", F_TextureFlush, 1},
    {"texturegroup_get_textures", F_TextureGroupGetTextures, 1},
    {"texturegroup_get_sprites", F_TextureGroupGetSprites, 1},
    {"texturegroup_get_fonts", F_TextureGroupGetFonts, 1},
    {"texturegroup_get_tilesets", F_TextureGroupGetTilesets, 1},
    {"texturegroup_get_names", F_TextureGroupGetNames, 0},
    {"texturegroup_load", F_TextureGroupLoad, -1},
    {"texturegroup_unload", F_TextureGroupUnload, 1},
    {"texturegroup_get_status", F_TextureGroupGetStatus, 1},
    {"texturegroup_set_mode", F_TextureGroupSetMode, -1},
    {"texture_debug_messages", F_TextureDebugMessages, 1},
};

void Register(const char* point) {
    // For an unknown point the count stays 0 and nothing is registered.
    const BuiltinFunction* table = nullptr;
    size_t count = 0;
    if (strcmp(point, "draw.sprites") == 0) table = kDrawBuiltins, count = std::size(kDrawBuiltins);
    if (strcmp(point, "draw.sprite_resources") == 0) {
        int32_t n = 0;
        table = SpriteResourceBuiltins_Table(&n);
        count = size_t(n);
    }
    for (size_t i = 0; i < count; ++i) Function_Register(table[i].name, table[i].function, table[i].argCount);
}

void InstallChunkHandlers() {
    // The sprite and background tables are prepared before the handlers that fill them are set,
    // and the services go in last.
    Sprite_Init();
    Background_Clear();
    GameFile_SetChunkHandler(ChunkTag("SPRT"), Sprite_Load);
    GameFile_SetChunkHandler(ChunkTag("BGND"), Background_Load);
    Sprites_SetServices(true);
    SpriteAsyncLoad_Install(true);
}

void EndGame() {
    // The async loader is shut down before the sprites are freed, so no later update can build a
    // sprite in a table that is gone, and its delete hook is not called during the teardown.
    g_DrawingInstance = nullptr;
    SpriteAsyncLoad_Install(false);
    Sprite_Free();
    Background_Free();
}

}  // namespace

const BuiltinFunction* SpriteDrawBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kDrawBuiltins));
    return kDrawBuiltins;
}

const BuiltinFunction* SpriteResourceBuiltins_Table(int32_t* count) {
    // The run-time sprite rows take their places around the cache and page-entry rows.
    static const std::vector<BuiltinFunction> table = [] {
        // Resulting order: the rows before, the four rows up to sprite_get_tpe, the rows after,
        // then the remaining rows from sprite_prefetch on. The table is built on the first call
        // and then kept, so the returned pointer stays valid.
        std::vector<BuiltinFunction> rows = SpriteResource_RowsBefore();
        const size_t split = 4;  // up to sprite_get_tpe
        rows.insert(rows.end(), std::begin(kResourceBuiltins), std::begin(kResourceBuiltins) + split);
        const auto& after = SpriteResource_RowsAfter();
        rows.insert(rows.end(), after.begin(), after.end());
        rows.insert(rows.end(), std::begin(kResourceBuiltins) + split, std::end(kResourceBuiltins));
        return rows;
    }();
    *count = static_cast<int32_t>(table.size());
    return table.data();
}

namespace {

// Sprite fonts read the sprite table through the font's record.
const CSprite* FontSprite(int32_t sprite) { return Sprite_Data(sprite); }

// The font code knows a sprite only by index. The callbacks look it up anew on each call, so a
// sprite deleted while a font still names it gives zeros, null or no drawing instead of a stale
// pointer.
FontSpriteServices SpriteFontServices() {
    FontSpriteServices s{};
    s.exists = Sprite_Exists;
    s.name = Sprite_GetName;
    s.frameCount = [](int32_t i) { return FontSprite(i) ? FontSprite(i)->frameCount : 0; };
    s.frameEntry = [](int32_t i, int32_t frame) -> const TexturePageEntry* {
        const CSprite* sprite = FontSprite(i);
        // A frame outside 0 to frameCount - 1 gives null, so PageEntry is not asked for it.
        return sprite && frame >= 0 && frame < sprite->frameCount ? sprite->PageEntry(frame) : nullptr;
    };
    s.isVector = [](int32_t i) { return FontSprite(i) && FontSprite(i)->kind == kSpriteKindVector; };
    s.vectorExtent = [](int32_t i, int32_t frame, float* left, float* right) {
        // Zero for a missing sprite, which makes both extents 0. The left edge is element 0 and
        // the right edge element 2.
        float bounds[4] = {};
        if (const CSprite* sprite = FontSprite(i)) sprite->GetFrameBounds(frame, bounds);
        *left = bounds[0];
        *right = bounds[2];
    };
    s.width = [](int32_t i) { return FontSprite(i) ? FontSprite(i)->width : 0; };
    s.height = [](int32_t i) { return FontSprite(i) ? FontSprite(i)->height : 0; };
    s.xOrigin = [](int32_t i) { return FontSprite(i) ? FontSprite(i)->originX : 0; };
    s.yOrigin = [](int32_t i) { return FontSprite(i) ? FontSprite(i)->originY : 0; };
    s.draw = [](int32_t i, int32_t frame, float x, float y, float xs, float ys, float angle, uint32_t colour,
                float alpha) {
        if (CSprite* sprite = Sprite_Data(i)) sprite->Draw(colour, static_cast<float>(frame), x, y, xs, ys, angle, alpha);
    };
    s.drawGeneral = [](int32_t i, int32_t frame, float x, float y, float xs, float ys, float angle, uint32_t c1,
                       uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
        // The whole frame is drawn as one part, from (0, 0) with the sprite's full width and
        // height, to get a separate colour at each corner.
        if (CSprite* sprite = Sprite_Data(i))
            sprite->DrawGeneral(frame, c1, c2, c3, c4, 0, 0, static_cast<float>(sprite->width),
                                static_cast<float>(sprite->height), x, y, xs, ys, angle, alpha);
    };
    return s;
}

}  // namespace

namespace {
// The placeholder of pages that are not loaded: the default sprite's first frame.
int32_t DefaultSpriteSlot() {
    const CSprite* s = Sprite_Data(g_TextureLoadManager.DefaultSprite());
    // -1 when the default sprite is missing or has no frames.
    return s && s->frameCount > 0 ? FrameSlot(s, 0) : -1;
}
}  // namespace

// Connects the sprite code to its users, or disconnects it with on set to false. Most of these
// records are also filled by others, so they are read, changed in the sprite fields and written
// back; a fresh record would wipe the rest. The font's record is replaced whole.
void Sprites_SetServices(bool on) {
    GR_Texture_PageLoader().defaultSpriteSlot = on ? DefaultSpriteSlot : nullptr;
    UpdateServices update = Run_GetUpdateServices();
    // The plus sign turns the lambda into a plain function pointer, which the conditional needs to
    // share a type with nullptr.
    update.spriteSpeed = on ? +[](int32_t sprite, float* speed, bool* perGameFrame) {
        // False for a missing sprite, with speed and perGameFrame left unwritten. A type of 1
        // means the speed counts per game frame; other values do not set the flag.
        const CSprite* s = Sprite_Data(sprite);
        if (!s) return false;
        *speed = s->playbackSpeed;
        *perGameFrame = s->playbackSpeedType == 1;
        return true;
    } : nullptr;
    Run_SetUpdateServices(update);
    Font_SetSpriteServices(on ? SpriteFontServices() : FontSpriteServices{});
    InstanceServices instances = Instance_GetServices();
    instances.spriteInfo = on ? Sprite_GetInfo : nullptr;
    instances.nineSliceBBox = on ? CollisionMasks_NineSliceBBox : nullptr;
    Instance_SetServices(instances);
    CollisionMaskServices masks = Collision_GetMaskServices();
    // Only the five collision tests are taken over from this record; other fields of the current
    // one keep their values.
    const CollisionMaskServices ours = CollisionMasks_Services();
    masks.collisionPoint = on ? ours.collisionPoint : nullptr;
    masks.collisionRectangle = on ? ours.collisionRectangle : nullptr;
    masks.collisionEllipse = on ? ours.collisionEllipse : nullptr;
    masks.collisionLine = on ? ours.collisionLine : nullptr;
    masks.collisionSprite = on ? ours.collisionSprite : nullptr;
    Collision_SetMaskServices(masks);
    VariableGraphicsServices graphics = g_VarGraphics;
    graphics.spriteSize = on ? Sprite_GetSize : nullptr;
    graphics.backgroundSize = on ? Background_GetSize : nullptr;
    Variables_SetGraphicsServices(graphics);
}

RunnerPlugin Sprites_RunnerPlugin() {
    // Zero-initialised, so hooks not named below stay empty.
    RunnerPlugin plugin{};
    plugin.name = "sprites";
    plugin.registerBuiltins = Register;
    plugin.installChunkHandlers = InstallChunkHandlers;
    plugin.endGame = EndGame;
    return plugin;
}
