/*
 * Describes a skeleton sprite to scripts by adding members to a struct the caller supplies.
 * SkeletonSpriteData_AddInfo writes the atlas members first and stops there if no skeleton data
 * was read; otherwise it goes on to the names, bones and slots. The lists go through List, which
 * calls a small function to make each element, and Bone and Slot make one nested struct per
 * element. The skeleton data is only read.
 */
#include "skeleton/skeleton_sprite_info.h"

#include <string>
#include <vector>

#include "data/builtin_support.h"
#include "skeleton/skeleton_file_loading.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/spine_animation.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skin.h"
#include "value/array_values.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"

namespace {

void Real(ScriptObject* obj, const char* name, double value) {
    ScriptObject_AddMemberReal(obj, name, value, RVF_MEMBER_DEFAULT);
}

// A member holding a new array of count values made by fill(i, &value);
// with emptyAsZero, no values give the number 0 instead.
template <typename Fill>
void List(ScriptObject* obj, const char* name, int32_t count, bool emptyAsZero, Fill fill) {
    // A count of 0 without emptyAsZero goes on and adds an empty array, which scripts can loop
    // over without a type check.
    if (count <= 0 && emptyAsZero) return Real(obj, name, 0);
    // The new array stays in held while its elements are made, and joins obj only when it is
    // complete.
    HeldValues<1> held;
    SharedArray* array = Result_SetNewArray(&held[0]);
    for (int32_t i = 0; i < count; ++i) {
        // A fresh holder for each element, so no value carries over from the one before.
        HeldValues<1> one;
        fill(i, &one[0]);
        Array_Push(array, &one[0]);
    }
    ScriptObject_AddMemberValue(obj, name, &held[0], RVF_MEMBER_DEFAULT);
}

ScriptObject* NewStruct(RValue* holder) {
    ScriptObject* obj = RValue_NewStruct(holder);
    ObjectModel_InitPlainStruct(obj);
    return obj;
}

void Bone(const SpineBoneData* bone, RValue* out) {
    ScriptObject* obj = NewStruct(out);
    // The parent is given by name, not by index. A root bone still gets the member, set to
    // undefined, so scripts can read it on any bone.
    if (bone->parent) {
        ScriptObject_AddMemberString(obj, "parent", bone->parent->name, RVF_MEMBER_DEFAULT);
    } else {
        const RValue undefined = RValue_MakeUndefined();
        ScriptObject_AddMemberValue(obj, "parent", &undefined, RVF_MEMBER_DEFAULT);
    }
    ScriptObject_AddMemberString(obj, "name", bone->name, RVF_MEMBER_DEFAULT);
    Real(obj, "index", bone->index);
    Real(obj, "length", bone->length);
    Real(obj, "x", bone->x);
    Real(obj, "y", bone->y);
    Real(obj, "rotation", bone->rotation);
    Real(obj, "scale_x", bone->scaleX);
    Real(obj, "scale_y", bone->scaleY);
    Real(obj, "shear_x", bone->shearX);
    Real(obj, "shear_y", bone->shearY);
    // The script-side name differs from the field: this is the bone's inheritMode, passed on as
    // its number.
    Real(obj, "transform_mode", bone->inheritMode);
}

void Slot(const SkeletonSpriteData* data, const SpineSlotData* slot, RValue* out) {
    ScriptObject* obj = NewStruct(out);
    ScriptObject_AddMemberString(obj, "name", slot->name, RVF_MEMBER_DEFAULT);
    Real(obj, "index", slot->index);
    // A missing bone gives the text "(none)", while a missing attachment below gives undefined;
    // scripts test the two differently.
    ScriptObject_AddMemberString(obj, "bone", slot->boneData ? slot->boneData->name : "(none)", RVF_MEMBER_DEFAULT);
    if (slot->setupAttachment) {
        ScriptObject_AddMemberString(obj, "attachment", slot->setupAttachment, RVF_MEMBER_DEFAULT);
    } else {
        const RValue undefined = RValue_MakeUndefined();
        ScriptObject_AddMemberValue(obj, "attachment", &undefined, RVF_MEMBER_DEFAULT);
    }
    Real(obj, "red", slot->color.r);
    Real(obj, "green", slot->color.g);
    Real(obj, "blue", slot->color.b);
    Real(obj, "alpha", slot->color.a);
    Real(obj, "blend_mode", slot->blend);
    // The setup pose's dark colour is optional, so a script must check that these members exist
    // before reading them.
    if (slot->dark) {
        Real(obj, "dark_red", slot->dark->r);
        Real(obj, "dark_green", slot->dark->g);
        Real(obj, "dark_blue", slot->dark->b);
        Real(obj, "dark_alpha", slot->dark->a);
    }
    // The names are looked up by the slot's name. The vector must outlive the List call, because
    // the function passed to it refers to names without copying.
    const std::vector<std::string> names = SkeletonSpriteData_FillSpriteInfo(data, slot->name);
    List(obj, "attachments", int32_t(names.size()), false,
         [&](int32_t i, RValue* v) { RValue_SetString(v, names[size_t(i)].c_str()); });
}

}  // namespace

void SkeletonSpriteData_AddInfo(const SkeletonSpriteData* data, ScriptObject* info) {
    // A null data counts as 0 pages, so num_atlas and atlas_textures are both the number 0.
    const int32_t pages = SkeletonSpriteData_GetAtlasPageCount(data);
    Real(info, "num_atlas", pages);
    // Entry i is the texture slot of page i, or -1 when that page has no renderer object, so the
    // array keeps one entry per page.
    List(info, "atlas_textures", pages, true,
         [&](int32_t i, RValue* v) { *v = RValue_MakeReal(SkeletonSpriteData_GetAtlasPageTexture(data, i)); });
    ScriptObject_AddMemberBool(info, "premultiplied", data && data->premultiplied, RVF_MEMBER_DEFAULT);
    const SpineSkeletonData* skeleton = data ? data->data : nullptr;
    // With two pages but no skeleton data, the struct ends here with the three atlas members, and
    // the other lists are absent rather than 0.
    if (!skeleton) return;
    List(info, "animation_names", skeleton->animationCount, true,
         [&](int32_t i, RValue* v) { RValue_SetString(v, skeleton->animations[i]->name); });
    List(info, "skin_names", skeleton->skinCount, true,
         [&](int32_t i, RValue* v) { RValue_SetString(v, skeleton->skins[i]->name); });
    List(info, "bones", skeleton->boneListLength, true,
         [&](int32_t i, RValue* v) { Bone(skeleton->bones[i], v); });
    // Slot also needs the whole record, since it collects the attachment names from it.
    List(info, "slots", skeleton->slotListCount, true,
         [&](int32_t i, RValue* v) { Slot(data, skeleton->slots[i], v); });
}
