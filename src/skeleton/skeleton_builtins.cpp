/*
 * Lets scripts drive skeleton sprites: play and mix animations, change skins and attachments, read
 * or set bones and slots, draw, and list a sprite's data. Most functions write a default result,
 * fetch the calling instance's skeleton state through SelfState, read their arguments and pass
 * them to a method of that state. A missing state or refused argument leaves the default in place.
 * The sprite list functions and most of the drawing ones work from a sprite argument instead and
 * need no state. Scripts reach the functions through the name table at the end, which
 * SkeletonBuiltins_Table hands out.
 */
#include "skeleton/skeleton_builtins.h"

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "core/console.h"
#include "data/builtin_support.h"
#include "data/ds_list.h"
#include "data/ds_tables.h"
#include "draw/sprite_table.h"
#include "skeleton/skeleton_custom_skin.h"
#include "skeleton/skeleton_draw.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/spine_animation.h"
#include "skeleton/spine_animation_state.h"
#include "skeleton/spine_attachment.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skin.h"
#include "skeleton/spine_slot.h"
#include "value/array_values.h"
#include "value/instance.h"
#include "value/instance_map.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"

namespace {

// ---- arguments and results ----

Instance* SelfInstance(ScriptObject* self) {
    // The static_cast does no check of its own, so the object's kind is tested first; a struct or
    // any other script object gives null here.
    ScriptObject* checked = Arg_RequireInstance(self);
    return checked && checked->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(checked) : nullptr;
}

// The calling instance's skeleton state, or null (default result stays).
SkeletonInstance* SelfState(ScriptObject* self, Instance** inst = nullptr) {
    // The instance is stored before its state is looked up, so inst can be set while the result is
    // null. The reverse cannot happen: a non-null state means a non-null instance, which is why
    // callers test only the state.
    Instance* i = SelfInstance(self);
    if (inst) *inst = i;
    return i ? i->GetSkeletonState() : nullptr;
}

// An optional argument: omitted ones arrive undefined.
bool Given(const RValue* args, int32_t i, int32_t argc) {
    // The count is compared first, so an argument past argc is never touched. A script can also
    // pass undefined explicitly to get the default.
    return i < argc && RValue_Kind(&args[i]) != RVK_UNDEFINED;
}

// A track number a script may use: below 0 or past the state's tracks is
// refused (the built-in keeps its default result).
constexpr int32_t kMaxScriptTrack = 1000;
// Tracks 0 to 999 pass; -1 and 1000 do not.
bool TrackOk(int32_t track) { return track >= 0 && track < kMaxScriptTrack; }

// The table size is read at each call, so the bound follows the table as sprites are added.
int32_t SpriteArg(const RValue* args, int32_t i) {
    return Arg_ReadRefBounded(args, i, REFID_SPRITE, Sprite_TableSize(), nullptr, 0, 0);
}

// The skeleton sprite an argument names, or null (not a skeleton sprite).
const CSprite* SkeletonSpriteArg(const RValue* args, int32_t i) {
    // Both a missing sprite and a sprite of another kind come out as null, so callers need one
    // test only.
    const CSprite* s = Sprite_Data(SpriteArg(args, i));
    return s && s->kind == kSpriteKindSpine ? s : nullptr;
}

// The result can be null even for a skeleton sprite, when its record or the data inside it is
// absent. Loops over the data therefore test it in their condition.
SpineSkeletonData* DataOf(const CSprite* s) {
    return s && s->kind == kSpriteKindSpine && s->skeletonData ? s->skeletonData->data : nullptr;
}

// The list an argument names; null after "Data structure with index does not exist.".
CDS_List* ListArg(const RValue* args, int32_t i) { return DsList_Get(Arg_ReadInt32(args, i)); }

// A null text goes in as an empty string, so a list still gets one entry per element when a name
// is missing. The temporary string value is released here once Add has returned.
void ListAddText(CDS_List* list, const char* text) {
    RValue v;
    RValue_CreateString(&v, text ? text : "");
    list->Add(&v);
    RValue_Free(&v);
}

// A real holds no allocation, so unlike the text form there is nothing to free afterwards.
void ListAddReal(CDS_List* list, double d) {
    const RValue v = RValue_MakeReal(d);
    list->Add(&v);
}

void PushReal(SharedArray* array, double d) {
    const RValue v = RValue_MakeReal(d);
    Array_Push(array, &v);
}

void PushText(SharedArray* array, const char* text) {
    RValue v;
    RValue_CreateString(&v, text);
    Array_Push(array, &v);
    RValue_Free(&v);
}

// A new ds_map {"name", "bone", "attachment"} of a slot, its index.
int32_t SlotMap(const char* name, const char* bone, const char* attachment) {
    // Each of the three entries is given as a key, a number and a text. A slot without an
    // attachment reads "(none)", whereas a missing name or bone reads as an empty string.
    return DsMap_CreateWithEntries(3, "name", 0.0, name ? name : "", "bone", 0.0, bone ? bone : "", "attachment", 0.0,
                                   attachment ? attachment : "(none)");
}

// track 0 set without mixing: the instance starts its animation over.
void Restart(Instance* inst, SkeletonInstance* state) {
    // The instance's image index and frame offset go back to 0 together with the state's own frame
    // on track 0. Resetting only one side would leave the instance and its skeleton at different
    // points of the animation.
    inst->i_imageindex = 0;
    inst->m_FrameOffset = 0;
    state->SetFrame(0, 0);
}

// ---- animation control ----

WF_BUILTIN(F_AnimationSet) {
    Result_SetReal(result, 0);
    Instance* inst = nullptr;
    SkeletonInstance* state = SelfState(self, &inst);
    if (!state) return;
    const char* name = Arg_ReadString(args, 0);
    // An omitted loop argument means looping.
    const bool loop = Given(args, 1, argc) ? Arg_ReadBool(args, 1) : true;
    // A false return means the new animation does not blend in from the old one, so the instance
    // starts over. During a mix the frame counters are left alone.
    if (!state->SetAnimation(name, loop, inst)) Restart(inst, state);
    Result_SetReal(result, 1);
}

WF_BUILTIN(F_AnimationSetExt) {
    Result_SetReal(result, -1);
    Instance* inst = nullptr;
    SkeletonInstance* state = SelfState(self, &inst);
    if (!state) return;
    const char* name = Arg_ReadString(args, 0);
    const int32_t track = Arg_ReadInt32(args, 1);
    const bool loop = Given(args, 2, argc) ? Arg_ReadBool(args, 2) : true;
    // The refusal comes before any change to the state, and the script sees -1.
    if (!TrackOk(track)) return;
    const bool mixing = state->SetAnimationOnTrack(name, track, loop, inst);
    // Only track 0 is tied to the instance's image index, so an animation set on a higher track
    // must not rewind it.
    if (track == 0 && !mixing) Restart(inst, state);
    Result_SetReal(result, 1);
}

WF_BUILTIN(F_AnimationGet) {
    SkeletonInstance* state = SelfState(self);
    // Two script names share this function. Without a state, or without exactly one defined
    // argument, the track is 0; the test of state also avoids reading an argument that would not
    // be used.
    const int32_t track = state && argc == 1 && Given(args, 0, argc) ? Arg_ReadInt32(args, 0) : 0;
    Result_SetText(result, state ? state->GetTrackAnimationName(track) : "");
}

WF_BUILTIN(F_AnimationMix) {
    Result_SetReal(result, -1);
    SkeletonInstance* state = SelfState(self);
    if (!state) return;
    // Both names are copied, so the first stays valid whatever the second read does with the
    // memory behind its pointer.
    const std::string from = Arg_ReadString(args, 0);
    const std::string to = Arg_ReadString(args, 1);
    state->SetMix(from.c_str(), to.c_str(), Arg_ReadFloat(args, 2));
    Result_SetReal(result, 1);
}

WF_BUILTIN(F_AnimationClear) {
    Result_SetReal(result, 0);
    SkeletonInstance* state = SelfState(self);
    // The result is 0 whether or not there was a state to clear a track on.
    if (state) state->ClearTrack(Arg_ReadInt32(args, 0));
}

WF_BUILTIN(F_AnimationGetDuration) {
    Result_SetReal(result, 0);
    if (SkeletonInstance* state = SelfState(self)) Result_SetReal(result, state->GetAnimationDuration(Arg_ReadString(args, 0)));
}

WF_BUILTIN(F_AnimationGetFrames) {
    Result_SetReal(result, 0);
    if (SkeletonInstance* state = SelfState(self)) Result_SetReal(result, state->GetAnimationFrames(Arg_ReadString(args, 0)));
}

WF_BUILTIN(F_AnimationGetFrame) {
    Result_SetReal(result, -1);
    SkeletonInstance* state = SelfState(self);
    const int32_t track = Arg_ReadInt32(args, 0);
    // A frame of 0 is a valid answer, so -1 marks a missing state or a refused track.
    if (state && TrackOk(track)) Result_SetReal(result, state->GetFrame(track));
}

WF_BUILTIN(F_AnimationSetFrame) {
    Result_SetReal(result, 0);
    SkeletonInstance* state = SelfState(self);
    const int32_t track = Arg_ReadInt32(args, 0);
    const float frame = Arg_ReadFloat(args, 1);
    // The result stays 0 on success too; a script cannot tell from it whether the frame was set.
    if (state && TrackOk(track)) state->SetFrame(track, frame);
}

WF_BUILTIN(F_AnimationIsLooping) {
    Result_SetBool(result, false);
    SkeletonInstance* state = SelfState(self);
    if (state) Result_SetBool(result, state->IsLooping(Arg_ReadInt32(args, 0)));
}

WF_BUILTIN(F_AnimationIsFinished) {
    Result_SetBool(result, false);
    SkeletonInstance* state = SelfState(self);
    if (state) Result_SetBool(result, state->IsFinished(Arg_ReadInt32(args, 0)));
}

WF_BUILTIN(F_AnimationGetPosition) {
    Result_SetReal(result, -1);
    SkeletonInstance* state = SelfState(self);
    const int32_t track = Arg_ReadInt32(args, 0);
    if (!state || !TrackOk(track)) return;
    // Frame count and current frame are both cut to whole numbers before the division. With 40
    // frames and a current frame of 10.7 the position is 10 / 40 = 0.25.
    const auto n = static_cast<int32_t>(state->GetTrackFrame(nullptr, track));
    // No frames means no position: this keeps the -1 and avoids a division by zero.
    if (n == 0) return;
    const auto f = static_cast<int32_t>(state->GetFrame(track));
    const double p = static_cast<double>(f) / n;
    // A frame before the start or past the count is held to the range 0 to 1.
    Result_SetReal(result, p < 0 ? 0 : p > 1 ? 1 : p);
}

WF_BUILTIN(F_AnimationSetPosition) {
    Result_SetReal(result, 0);
    SkeletonInstance* state = SelfState(self);
    const int32_t track = Arg_ReadInt32(args, 0);
    const double position = Arg_ReadReal(args, 1);
    // Infinity and NaN must stop here: infinity minus its own truncation is NaN, and converting
    // NaN to an integer is undefined.
    if (!state || !TrackOk(track) || !std::isfinite(position)) return;
    const auto n = static_cast<int32_t>(state->GetTrackFrame(nullptr, track));
    if (n == 0) return;
    // Only the fraction counts, so positions wrap around the animation. With 40 frames, 2.5
    // becomes 0.5 and frame 20; -0.25 becomes 0.75 and frame 30; exactly 1 becomes 0 and frame 0.
    double p = position - std::trunc(position);
    if (p < 0) p += 1;
    int32_t frame = static_cast<int32_t>(p * n);
    // The upper limit matters for tiny negative positions. Adding 1 to -1e-20 rounds to exactly 1,
    // which with 40 frames would give frame 40, one past the last; it is held to 39.
    frame = frame < 0 ? 0 : frame > n - 1 ? n - 1 : frame;
    state->SetFrame(track, static_cast<float>(frame));
}

WF_BUILTIN(F_AnimationGetEventFrames) {
    // The array is made before the state is looked up, so the script receives an array in every
    // case.
    SharedArray* array = Result_SetNewArray(result);
    SkeletonInstance* state = SelfState(self);
    std::vector<float> frames;
    if (state) {
        const std::string animation = Arg_ReadString(args, 0);
        frames = state->GetEventFrames(animation.c_str(), Arg_ReadString(args, 1));
    }
    // No state, or no matching event, yields the one-element array [-1] and not an empty one.
    if (frames.empty()) frames.push_back(-1);
    for (float f : frames) PushReal(array, f);
}

// ---- skins and attachments ----

WF_BUILTIN(F_SkinSet) {
    Result_SetReal(result, -1);
    SkeletonInstance* state = SelfState(self);
    if (!state) return;
    // A custom skin object is tried first, and only a value that is not one is read as a skin
    // name. Reversing the order would put a struct through the string read.
    if (SkeletonCustomSkin* custom = SkeletonCustomSkin_FromValue(&args[0])) {
        state->SetCustomSkin(custom);
        return;
    }
    state->SetSkinByName(Arg_ReadString(args, 0));
    Result_SetReal(result, 1);
}

WF_BUILTIN(F_SkinGet) {
    SkeletonInstance* state = SelfState(self);
    Result_SetText(result, state ? state->GetSkinName() : "");
}

WF_BUILTIN(F_SkinCreate) {
    *result = g_undefinedRV;
    SkeletonInstance* state = SelfState(self);
    if (!state) return;
    const std::string name = Arg_ReadString(args, 0);
    // The kind is tested before the array pointer is used, because the value's payload means
    // something else for other kinds. A null pointer under the array kind is refused as well.
    if (RValue_Kind(&args[1]) != RVK_ARRAY || !args[1].array) {
        VM_Error("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array", RValue_KindName(&args[1]));
        return;
    }
    SharedArray* array = args[1].array;
    // All names are gathered and checked before the skin is created. A wrong element at index 2,
    // say, reports that index and returns with the result still undefined and no skin made.
    std::vector<std::string> skins;
    for (int32_t i = 0; i < SharedArray_GetLength(array); ++i) {
        const RValue* element = SharedArray_GetElement(array, i);
        if (RValue_Kind(element) != RVK_STRING) {
            VM_Error("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", i,
                     RValue_KindName(element));
            return;
        }
        skins.emplace_back(Arg_ReadString(element, 0));
    }
    SkeletonCustomSkin* skin = state->CreateSkin(name.c_str(), skins);
    // The value is filled in by hand as a struct: the object pointer, no flags, and the kind that
    // tells readers which payload to use.
    result->obj = skin;
    result->flags = 0;
    result->kind = RVK_STRUCT;
}

// Booleans and all other kinds fall outside this test, so only a true number can match the -1 that
// skeleton_attachment_set treats as "no attachment".
bool IsNumberKind(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    return k == RVK_NUMBER || k == RVK_INT32 || k == RVK_INT64;
}

WF_BUILTIN(F_AttachmentSet) {
    Result_SetReal(result, -1);
    SkeletonInstance* state = SelfState(self);
    if (!state) return;
    // The slot name is copied because further arguments are read before it is used.
    const std::string slot = Arg_ReadString(args, 0);
    const RValue* value = &args[1];
    // The number -1 empties the slot. The kind is tested first, so a text is not read as a number:
    // the string "-1" takes the next branch and counts as an attachment name.
    if (IsNumberKind(value) && Arg_ReadReal(args, 1) == -1) {
        state->SetAttachment(slot.c_str(), nullptr, false);
    } else if (RValue_Kind(value) == RVK_STRING) {
        state->SetAttachment(slot.c_str(), Arg_ReadString(args, 1), false);
    } else {
        // Any other value is taken as a sprite, and the sprite's own name becomes the attachment
        // name.
        const CSprite* sprite = Sprite_Data(SpriteArg(args, 1));
        if (!sprite || !sprite->name) return;
        const std::string name = sprite->name;
        // The attachment is created only when that slot has none of this name, so setting the same
        // sprite again reuses the first one. It takes image 0, white, the sprite's origin, scale
        // 1, no rotation and full alpha.
        if (!state->HasAttachment(slot.c_str(), name.c_str(), false))
            state->CreateAttachmentFromSprite(name.c_str(), sprite, 0, 0xFFFFFFFFu, false, float(sprite->originX),
                                              float(sprite->originY), 1, 1, 0, 1);
        state->SetAttachment(slot.c_str(), name.c_str(), false);
    }
    Result_SetReal(result, 1);
}

WF_BUILTIN(F_AttachmentGet) {
    SkeletonInstance* state = SelfState(self);
    // The slot name is read only when there is a state; without one the script gets an empty
    // string.
    Result_SetText(result, state ? state->GetSlotAttachmentName(Arg_ReadString(args, 0)) : "");
}

// The create and replace forms: (name, sprite, image, x origin, y origin,
// x scale, y scale, rotation[, colour, alpha]).
void CreateAttachment(RValue* result, ScriptObject* self, RValue* args, bool coloured, bool replace) {
    Result_SetReal(result, -1);
    SkeletonInstance* state = SelfState(self);
    if (!state) return;
    const std::string name = Arg_ReadString(args, 0);
    const CSprite* sprite = Sprite_Data(SpriteArg(args, 1));
    const int32_t image = Arg_ReadInt32(args, 2);
    float values[5];
    // Arguments 3 to 7 land in order as x origin, y origin, x scale, y scale and rotation.
    for (int i = 0; i < 5; ++i) values[i] = Arg_ReadFloat(args, 3 + i);
    // The plain forms are declared with 8 arguments, indices 0 to 7, so 8 and 9 may be read only
    // for the coloured forms. The plain ones use white and full alpha.
    const uint32_t colour = coloured ? Arg_ReadUInt32(args, 8) : 0xFFFFFFFFu;
    const float alpha = coloured ? Arg_ReadFloat(args, 9) : 1.0f;
    // A missing sprite or a negative image index ends quietly with -1; only a sprite of the wrong
    // kind, tested next, prints a message.
    if (!sprite || image < 0) return;
    if (sprite->kind != kSpriteKindBitmap) {
        g_ReleaseConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                                 sprite->name ? sprite->name : "");
        return;
    }
    state->CreateAttachmentFromSprite(name.c_str(), sprite, image, colour, replace, values[0], values[1], values[2],
                                      values[3], values[4], alpha);
    Result_SetReal(result, 1);
}

// The four script forms differ only in the two flags: the first says whether colour and alpha
// follow, the second whether an existing attachment is replaced.
WF_BUILTIN(F_AttachmentCreate) { CreateAttachment(result, self, args, false, false); }
WF_BUILTIN(F_AttachmentCreateColour) { CreateAttachment(result, self, args, true, false); }
WF_BUILTIN(F_AttachmentReplace) { CreateAttachment(result, self, args, false, true); }
WF_BUILTIN(F_AttachmentReplaceColour) { CreateAttachment(result, self, args, true, true); }

WF_BUILTIN(F_AttachmentDestroy) {
    SkeletonInstance* state = SelfState(self);
    if (!state) return;
    const char* name = Arg_ReadString(args, 0);
    // An unknown name is reported on the debug console only; the script carries on.
    if (!state->DestroyCustomAttachment(name))
        g_DebugConsole->Output("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n",
                               name);
}

WF_BUILTIN(F_AttachmentExists) {
    SkeletonInstance* state = SelfState(self);
    if (!state) return;
    // The script names no slot, so null is passed in its place. The attachment pointer that comes
    // back is only tested against null and does not reach the script.
    Result_SetBool(result, state->HasAttachment(nullptr, Arg_ReadString(args, 0), true) != nullptr);
}

// ---- slots, bones and bounds ----

WF_BUILTIN(F_CollisionDrawSet) {
    Result_SetReal(result, -1);
    SkeletonInstance* state = SelfState(self);
    if (!state) return;
    state->m_drawCollision = Arg_ReadBool(args, 0);
    Result_SetReal(result, 1);
}

using BoneOp = bool (*)(SkeletonInstance* state, const Instance* inst, const char* bone, int32_t map);

// Shared body of the four bone functions, giving three results: -1 without a state, 0 when the
// operation fails, 1 when it succeeds. The operation is a plain function pointer, so the lambdas
// passed in must not capture anything.
void BoneBuiltin(RValue* result, ScriptObject* self, RValue* args, BoneOp op) {
    Result_SetReal(result, -1);
    Instance* inst = nullptr;
    SkeletonInstance* state = SelfState(self, &inst);
    if (!state) return;
    const std::string bone = Arg_ReadString(args, 0);
    Result_SetReal(result, op(state, inst, bone.c_str(), Arg_ReadInt32(args, 1)) ? 1 : 0);
}

WF_BUILTIN(F_BoneDataGet) {
    // The data forms ignore the instance, while the two state forms below pass it on to the
    // skeleton state.
    BoneBuiltin(result, self, args, [](SkeletonInstance* s, const Instance*, const char* b, int32_t m) {
        return s->GetBoneData(b, m);
    });
}
WF_BUILTIN(F_BoneDataSet) {
    BoneBuiltin(result, self, args, [](SkeletonInstance* s, const Instance*, const char* b, int32_t m) {
        return s->SetBoneData(b, m);
    });
}
WF_BUILTIN(F_BoneStateGet) {
    BoneBuiltin(result, self, args, [](SkeletonInstance* s, const Instance* i, const char* b, int32_t m) {
        return s->GetBoneState(i, b, m);
    });
}
WF_BUILTIN(F_BoneStateSet) {
    BoneBuiltin(result, self, args, [](SkeletonInstance* s, const Instance* i, const char* b, int32_t m) {
        return s->SetBoneState(i, b, m);
    });
}

WF_BUILTIN(F_SlotColourSet) {
    Result_SetReal(result, -1);
    SkeletonInstance* state = SelfState(self);
    if (!state) return;
    // Copied once and used for both calls, with the colour and alpha arguments read in between.
    const std::string slot = Arg_ReadString(args, 0);
    state->SetSlotColour(slot.c_str(), Arg_ReadUInt32(args, 1));
    state->SetSlotAlpha(slot.c_str(), Arg_ReadFloat(args, 2));
    Result_SetReal(result, 1);
}

WF_BUILTIN(F_SlotColourGet) {
    Result_SetReal(result, -1);
    if (SkeletonInstance* state = SelfState(self)) Result_SetReal(result, state->GetSlotColour(Arg_ReadString(args, 0)));
}

WF_BUILTIN(F_SlotAlphaGet) {
    Result_SetReal(result, -1);
    if (SkeletonInstance* state = SelfState(self)) Result_SetReal(result, state->GetSlotAlpha(Arg_ReadString(args, 0)));
}

WF_BUILTIN(F_SlotDataInstance) {
    Result_SetReal(result, -1);
    SkeletonInstance* state = SelfState(self);
    if (!state) return;
    CDS_List* list = ListArg(args, 0);
    // Checked before the loop, so no maps are created when there is no list to hold their indices.
    if (!list) return;
    const SpineSkeleton* skeleton = state->Skeleton();
    for (int32_t i = 0; skeleton && i < skeleton->slotCount; ++i) {
        const SpineSlot* slot = skeleton->slots[i];
        // A slot without data has no name or bone to report and is skipped, so the list can gain
        // fewer entries than the skeleton has slots.
        if (!slot->data) continue;
        // The attachment is the one the slot holds now; skeleton_slot_data gives the setup one
        // instead. The list receives each map's index as a plain real, and nothing here destroys
        // the map.
        ListAddReal(list, SlotMap(slot->data->name, slot->data->boneData ? slot->data->boneData->name : "",
                                  slot->attachment ? slot->attachment->name : nullptr));
    }
    Result_SetReal(result, 1);
}

WF_BUILTIN(F_GetMinMax) {
    SharedArray* array = Result_SetNewArray(result);
    float box[4] = {0, 0, 0, 0};
    SkeletonInstance* state = SelfState(self);
    // When the call fails, all four values are zeroed again in case it had already written some of
    // them. The script receives four numbers in every case.
    if (state && !state->GetMinMax(box)) box[0] = box[1] = box[2] = box[3] = 0;
    for (float v : box) PushReal(array, v);
}

WF_BUILTIN(F_GetNumBounds) {
    Result_SetReal(result, 0);
    if (SkeletonInstance* state = SelfState(self)) Result_SetReal(result, state->GetNumBounds());
}

WF_BUILTIN(F_GetBounds) {
    SharedArray* array = Result_SetNewArray(result);
    SkeletonInstance* state = SelfState(self);
    const char* name = nullptr;
    int32_t count = 0;
    const float* vertices = nullptr;
    // Failure still produces the usual head of the array, a count of 0 and an empty name, so a
    // script can read the first two elements without checking the length.
    if (!state || !state->GetBounds(Arg_ReadInt32(args, 0), &name, &count, &vertices)) {
        PushReal(array, 0);
        PushText(array, "");
        return;
    }
    PushReal(array, count);
    PushText(array, name);
    // Each point is two floats. A box of 4 points gives 8 coordinates after the count and name, an
    // array of 10 elements.
    for (int32_t i = 0; i < 2 * count; ++i) PushReal(array, vertices[i]);
}

WF_BUILTIN(F_FindSlot) {
    Instance* inst = nullptr;
    SkeletonInstance* state = SelfState(self, &inst);
    if (!state) return;
    const float px = Arg_ReadFloat(args, 0), py = Arg_ReadFloat(args, 1);
    const int32_t list = Arg_ReadInt32(args, 2);
    // The index is tried here first, so a missing list ends the call before the search and before
    // a result is written.
    if (!DsList_Get(list)) return;
    // The instance needs no test of its own, since a non-null state above implies it. The search
    // receives the list by index, and that same index is the result.
    SkeletonInstance_FindSlotAt(Sprite_Data(inst->i_spriteindex), inst, list, px, py);
    Result_SetReal(result, list);
}

// ---- drawing ----

struct DrawArgs {
    // The texts are held as copies, so they stay valid through the remaining argument reads and
    // the draw call.
    std::string animation, skin;
    float frame, x, y, xscale, yscale, angle;
    uint32_t colour;
    float alpha;
};

// (sprite or id, animation, skin, frame or time, x, y, x scale, y scale,
// rotation, colour, alpha).
DrawArgs ReadDrawArgs(RValue* args) {
    // Reading starts at argument 1, because argument 0 is a sprite for some callers and an
    // instance id for another. Indices 1 to 10 plus that one make the 11 arguments the table
    // declares.
    DrawArgs d;
    d.animation = Arg_ReadString(args, 1);
    d.skin = Arg_ReadString(args, 2);
    d.frame = Arg_ReadFloat(args, 3);
    d.x = Arg_ReadFloat(args, 4);
    d.y = Arg_ReadFloat(args, 5);
    d.xscale = Arg_ReadFloat(args, 6);
    d.yscale = Arg_ReadFloat(args, 7);
    d.angle = Arg_ReadFloat(args, 8);
    d.colour = Arg_ReadUInt32(args, 9);
    d.alpha = Arg_ReadFloat(args, 10);
    return d;
}

WF_BUILTIN(F_DrawSkeleton) {
    Result_SetReal(result, -1);
    const int32_t index = SpriteArg(args, 0);
    const CSprite* sprite = Sprite_Data(index);
    const DrawArgs d = ReadDrawArgs(args);
    if (!sprite || sprite->kind != kSpriteKindSpine) return;
    // The caller need not be an instance: anything else, null included, draws without one.
    // SelfInstance is not used here because it requires an instance.
    Instance* inst = self && self->m_Kind == OBJKIND_INSTANCE ? static_cast<Instance*>(self) : nullptr;
    // The calling instance is passed along only when the sprite it wears is the one being drawn.
    // Otherwise its skeleton state would belong to a different sprite.
    if (inst && inst->i_spriteindex != index) inst = nullptr;
    SkeletonDraw_WithState(sprite, d.animation.c_str(), d.skin.c_str(), d.colour, inst, d.frame, d.x, d.y, d.xscale,
                           d.yscale, d.angle, d.alpha);
}

WF_BUILTIN(F_DrawSkeletonTime) {
    Result_SetReal(result, -1);
    const CSprite* sprite = SkeletonSpriteArg(args, 0);
    const DrawArgs d = ReadDrawArgs(args);
    // The same argument set is used as for draw_skeleton, but the fourth one, held in frame, is
    // passed on as a time.
    if (sprite)
        SkeletonDraw_AtTime(sprite, d.animation.c_str(), d.skin.c_str(), d.colour, d.frame, d.x, d.y, d.xscale,
                            d.yscale, d.angle, d.alpha);
}

WF_BUILTIN(F_DrawSkeletonInstance) {
    Result_SetReal(result, -1);
    const int32_t id = Arg_ReadInt32(args, 0);
    const DrawArgs d = ReadDrawArgs(args);
    // The instance is looked up by id and may differ from the caller. A missing instance and one
    // without skeleton data give separate debug messages, and neither stops the script.
    Instance* inst = InstanceMap_Find(id);
    if (!inst) {
        g_DebugConsole->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    SkeletonInstance* state = inst->GetSkeletonState();
    if (!state) {
        g_DebugConsole->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    const CSprite* sprite = Sprite_Data(inst->i_spriteindex);
    if (!sprite || sprite->kind != kSpriteKindSpine) return;
    // The guard lives to the end of the function and so covers the whole draw. It must stay
    // declared before the call and must not become an unnamed temporary, which would end at once.
    SkeletonBusy busy(state);
    SkeletonDraw_InstanceCopy(sprite, *state, d.animation.c_str(), d.skin.c_str(), d.colour, d.frame, d.x, d.y,
                              d.xscale, d.yscale, d.angle, d.alpha);
}

WF_BUILTIN(F_DrawSkeletonCollision) {
    Result_SetReal(result, -1);
    const CSprite* sprite = SkeletonSpriteArg(args, 0);
    const std::string animation = Arg_ReadString(args, 1);
    float v[6];
    // Arguments 2 to 7 are passed on in the order they were given.
    for (int i = 0; i < 6; ++i) v[i] = Arg_ReadFloat(args, 2 + i);
    (void)Arg_ReadUInt32(args, 8);  // read, but the lines take the draw colour
    if (sprite) SkeletonDraw_CollisionAt(sprite, animation.c_str(), v[0], v[1], v[2], v[3], v[4], v[5]);
}

WF_BUILTIN(F_EnableBlendModes) {
    Result_SetReal(result, -1);
    // This setting belongs to skeleton drawing as a whole, not to one instance, so no state is
    // looked up.
    SkeletonDraw_SetBlendModes(Arg_ReadBool(args, 0));
}

WF_BUILTIN(F_GetBlendModes) { Result_SetReal(result, SkeletonDraw_BlendModes() ? 1 : 0); }

// ---- lists of a sprite's data ----

// The skeleton sprite and list of a list built-in; null after the errors.
SpineSkeletonData* ListTarget(RValue* args, const char* notSkeleton, CDS_List** list, bool* ok) {
    *ok = false;
    // The sprite is judged before the list, so a wrong sprite raises only its own error and the
    // list is not looked up.
    const CSprite* sprite = Sprite_Data(SpriteArg(args, 0));
    if (!sprite || sprite->kind != kSpriteKindSpine) {
        VM_ErrorText(notSkeleton);
        return nullptr;
    }
    *list = ListArg(args, 1);
    // From here on ok is true even if the data returned below is null. It tells a valid call on a
    // sprite without data apart from a failed one.
    if (!*list) return nullptr;
    *ok = true;
    return DataOf(sprite);
}

WF_BUILTIN(F_AnimationList) {
    Result_SetReal(result, -1);
    CDS_List* list = nullptr;
    bool ok = false;
    const SpineSkeletonData* data = ListTarget(args, "skeleton_animation_list: Sprite is not a Skeleton", &list, &ok);
    // Names are added in the data's own order and the list is not cleared first. A null data
    // pointer ends the loop before it starts, which also covers both errors in ListTarget, and the
    // result is -1 even after names were added.
    for (int32_t i = 0; data && i < data->animationCount; ++i) ListAddText(list, data->animations[i]->name);
}

WF_BUILTIN(F_SkinList) {
    Result_SetReal(result, -1);
    CDS_List* list = nullptr;
    bool ok = false;
    const SpineSkeletonData* data = ListTarget(args, "skeleton_skin_list: Sprite is not a Skeleton", &list, &ok);
    for (int32_t i = 0; data && i < data->skinCount; ++i) ListAddText(list, data->skins[i]->name);
}

WF_BUILTIN(F_BoneList) {
    Result_SetReal(result, -1);
    CDS_List* list = nullptr;
    bool ok = false;
    const SpineSkeletonData* data = ListTarget(args, "skeleton_bone_list: Sprite is not a Skeleton", &list, &ok);
    for (int32_t i = 0; data && i < data->boneListLength; ++i) ListAddText(list, data->bones[i]->name);
}

WF_BUILTIN(F_SlotList) {
    Result_SetReal(result, -1);
    CDS_List* list = nullptr;
    bool ok = false;
    const SpineSkeletonData* data = ListTarget(args, "skeleton_slot_list: Sprite is not a Skeleton", &list, &ok);
    for (int32_t i = 0; data && i < data->slotListCount; ++i) ListAddText(list, data->slots[i]->name);
}

WF_BUILTIN(F_SlotData) {
    Result_SetReal(result, -1);
    CDS_List* list = nullptr;
    bool ok = false;
    const SpineSkeletonData* data = ListTarget(args, "skeleton_slot_map: Sprite is not a Skeleton", &list, &ok);
    // These are the sprite's setup slots, so no instance is involved and the attachment is the one
    // named for the setup pose. A new map is made for each slot.
    for (int32_t i = 0; data && i < data->slotListCount; ++i) {
        const SpineSlotData* slot = data->slots[i];
        ListAddReal(list, SlotMap(slot->name, slot->boneData ? slot->boneData->name : "", slot->setupAttachment));
    }
    // Testing ok rather than data makes a skeleton sprite with nothing to list count as success.
    if (ok) Result_SetReal(result, 1);
}

// Each row gives the script name, the function and its argument count. British and American
// spellings, and the get and get_ext names, point at the same function. The counts must cover the
// highest index a function reads without a Given test, as draw_skeleton's 11 does for indices 0 to
// 10.
const BuiltinFunction kBuiltins[] = {
    {"skeleton_animation_set", F_AnimationSet, 2},
    {"skeleton_animation_get", F_AnimationGet, 1},
    {"skeleton_animation_mix", F_AnimationMix, 3},
    {"skeleton_animation_set_ext", F_AnimationSetExt, 3},
    {"skeleton_animation_get_ext", F_AnimationGet, 1},
    {"skeleton_animation_get_duration", F_AnimationGetDuration, 1},
    {"skeleton_animation_get_frames", F_AnimationGetFrames, 1},
    {"skeleton_animation_clear", F_AnimationClear, 1},
    {"skeleton_skin_set", F_SkinSet, 1},
    {"skeleton_skin_get", F_SkinGet, 0},
    {"skeleton_skin_create", F_SkinCreate, 2},
    {"skeleton_attachment_set", F_AttachmentSet, 2},
    {"skeleton_attachment_get", F_AttachmentGet, 1},
    {"skeleton_attachment_create", F_AttachmentCreate, 8},
    {"skeleton_attachment_create_colour", F_AttachmentCreateColour, 10},
    {"skeleton_attachment_create_color", F_AttachmentCreateColour, 10},
    {"skeleton_attachment_replace", F_AttachmentReplace, 8},
    {"skeleton_attachment_replace_colour", F_AttachmentReplaceColour, 10},
    {"skeleton_attachment_replace_color", F_AttachmentReplaceColour, 10},
    {"skeleton_attachment_destroy", F_AttachmentDestroy, 1},
    {"skeleton_attachment_exists", F_AttachmentExists, 1},
    {"skeleton_collision_draw_set", F_CollisionDrawSet, 1},
    {"skeleton_bone_data_get", F_BoneDataGet, 2},
    {"skeleton_bone_data_set", F_BoneDataSet, 2},
    {"skeleton_bone_state_get", F_BoneStateGet, 2},
    {"skeleton_bone_state_set", F_BoneStateSet, 2},
    {"draw_skeleton", F_DrawSkeleton, 11},
    {"draw_skeleton_time", F_DrawSkeletonTime, 11},
    {"draw_skeleton_instance", F_DrawSkeletonInstance, 11},
    {"draw_skeleton_collision", F_DrawSkeletonCollision, 9},
    {"draw_enable_skeleton_blendmodes", F_EnableBlendModes, 1},
    {"draw_get_enable_skeleton_blendmodes", F_GetBlendModes, 0},
    {"skeleton_animation_list", F_AnimationList, 2},
    {"skeleton_skin_list", F_SkinList, 2},
    {"skeleton_bone_list", F_BoneList, 2},
    {"skeleton_slot_list", F_SlotList, 2},
    {"skeleton_slot_data", F_SlotData, 2},
    {"skeleton_slot_data_instance", F_SlotDataInstance, 1},
    {"skeleton_slot_colour_set", F_SlotColourSet, 3},
    {"skeleton_slot_color_set", F_SlotColourSet, 3},
    {"skeleton_slot_colour_get", F_SlotColourGet, 1},
    {"skeleton_slot_color_get", F_SlotColourGet, 1},
    {"skeleton_slot_alpha_get", F_SlotAlphaGet, 1},
    {"skeleton_animation_get_frame", F_AnimationGetFrame, 1},
    {"skeleton_animation_set_frame", F_AnimationSetFrame, 2},
    {"skeleton_animation_is_looping", F_AnimationIsLooping, 1},
    {"skeleton_animation_is_finished", F_AnimationIsFinished, 1},
    {"skeleton_animation_get_position", F_AnimationGetPosition, 1},
    {"skeleton_animation_set_position", F_AnimationSetPosition, 2},
    {"skeleton_animation_get_event_frames", F_AnimationGetEventFrames, 2},
    {"skeleton_get_minmax", F_GetMinMax, 0},
    {"skeleton_get_num_bounds", F_GetNumBounds, 0},
    {"skeleton_get_bounds", F_GetBounds, 1},
    {"skeleton_find_slot", F_FindSlot, 3},
};

}  // namespace

// The count is taken from the array itself, so a new row needs no other change. The returned
// pointer refers to static storage and stays valid for the whole run; the caller must not free it.
const BuiltinFunction* SkeletonBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kBuiltins));
    return kBuiltins;
}
