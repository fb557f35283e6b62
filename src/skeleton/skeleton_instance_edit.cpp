// What scripts change of a skeleton state beyond its animation: custom skins,
// attachments per slot, custom attachments made from bitmap sprites, slot
// colours, bone setup and pose values through ds_maps, and copying a state.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "draw/sprite_table.h"
#include "graphics/texture_table.h"
#include "skeleton/skeleton_custom_skin.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/spine_alloc.h"
#include "skeleton/spine_animation.h"
#include "skeleton/spine_animation_state.h"
#include "skeleton/spine_atlas.h"
#include "skeleton/spine_attachment.h"
#include "skeleton/spine_attachment_geometry.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_attachment_loader.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skin.h"
#include "skeleton/spine_slot.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"

namespace {

// Instance angles are in degrees and grow anticlockwise on a screen whose y axis points down, so
// the bone functions below take the sine and cosine of the negated angle.
constexpr double kDegToRad = 0.017453292519943295;
// A world position written back within this distance of the bone's own is
// taken as unchanged, so "x" and "y" apply instead.
constexpr float kWorldTolerance = 0.01f;

// Map work: the key as a string value for the call.
struct MapKey {
    // Owns its string for one map call and frees it at the end of the scope. Copying is deleted
    // because two owners would free the same string twice.
    explicit MapKey(const char* text) { RValue_CreateString(&value, text); }
    ~MapKey() { RValue_Free(&value); }
    MapKey(const MapKey&) = delete;
    MapKey& operator=(const MapKey&) = delete;
    RValue value;
};

void MapSetReal(CDS_Map* map, const char* key, double number) {
    MapKey k(key);
    const RValue v = RValue_MakeReal(number);
    map->Set(&k.value, &v, nullptr);
}

void MapSetText(CDS_Map* map, const char* key, const char* text) {
    MapKey k(key);
    RValue v;
    RValue_CreateString(&v, text);
    map->Set(&k.value, &v, nullptr);
    RValue_Free(&v);
}

// The entry's number (the kinds that hold one; others read as 0).
bool MapReadNumber(CDS_Map* map, const char* key, float* out) {
    MapKey k(key);
    const DsMapEntry* entry = map->Find(&k.value);
    // A missing key leaves *out untouched, so callers can pass the field itself, or a default
    // already filled in, and keep its value. A key that is present with a kind holding no number
    // does overwrite it, with 0.
    if (!entry) return false;
    const RValue& v = entry->value;
    switch (RValue_Kind(&v)) {
        case RVK_NUMBER:
        case RVK_BOOL: *out = static_cast<float>(v.real); break;
        case RVK_INT32: *out = static_cast<float>(v.i32); break;
        case RVK_INT64: *out = static_cast<float>(v.i64); break;
        default: *out = 0; break;
    }
    return true;
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

// Red sits in the lowest byte and blue in the third, so 0x336699 gives r = 0x99 / 255 = 0.6, g =
// 0.4 and b = 0.2. The top byte is ignored; alpha comes from its own argument and is clamped
// together with the rest.
SpineColor ColourOf(uint32_t colour, float alpha) {
    SpineColor c{static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>(colour >> 8 & 0xFF) / 255.0f,
                 static_cast<float>(colour >> 16 & 0xFF) / 255.0f, alpha};
    SpineColor_Clamp(&c);
    return c;
}

// The custom atlas's page object is made here, so it is freed here: atlas
// disposal frees page objects only while sprite data is disposed.
void DisposeCustomAtlas(SpineAtlas* atlas) {
    if (!atlas) return;
    // The page objects go first, while the pages that point to them still exist. The handle is
    // then nulled so that the atlas disposal below does not meet a deleted object.
    for (SpineAtlasPage* page = atlas->pages; page; page = page->next) {
        delete static_cast<SkeletonPageObject*>(page->renderHandle);
        page->renderHandle = nullptr;
    }
    SpineAtlas_Dispose(atlas);
}

}  // namespace

// ---- custom skins ----

SkeletonCustomSkin* SkeletonInstance::CreateSkin(const char* name, const std::vector<std::string>& skins) {
    // The result starts empty and is filled from the named skins in the order given. Without
    // skeleton data each name is reported as not found and the skin stays empty. Nothing on this
    // state changes: the new skin takes effect only through SetCustomSkin.
    SpineSkin* skin = SpineSkin_Create(OrEmpty(name));
    for (const std::string& each : skins) {
        const SpineSkin* source = m_skeletonData ? SpineSkeletonData_FindSkin(m_skeletonData, each.c_str()) : nullptr;
        if (source)
            SpineSkin_CopySkin(skin, source);
        else
            g_DebugConsole->Output("Skin %s not found in skeleton\n", each.c_str());
    }
    return new SkeletonCustomSkin(skin);
}

// Gives up this state's use of the skin and clears the member first, so it never points to a skin
// no longer held. The skeleton's own skin pointer is not touched here; the caller has to detach it
// before, as SetCustomSkin does.
void SkeletonInstance::ReleaseCustomSkin() {
    if (!m_customSkin) return;
    SkeletonCustomSkin* held = m_customSkin;
    m_customSkin = nullptr;
    held->RemoveUser();
}

void SkeletonInstance::SetCustomSkin(SkeletonCustomSkin* custom) {
    if (!m_skeleton || !custom || !custom->skin) return;
    // Setting the skin already in use adds no second user, which keeps it at one use per state,
    // and it leaves the slots as they are.
    if (m_skeleton->skin == custom->skin) return;
    custom->AddUser();  // before the release, so a skin set again stays held
    if (m_customSkin) {
        // The skeleton must drop the old skin before its user is removed: Spine's skin change
        // looks at the previous skin, which may be gone by then.
        SpineSkeleton_SetSkin(m_skeleton, nullptr);
        ReleaseCustomSkin();
    }
    m_customSkin = custom;
    SpineSkeleton_SetSkin(m_skeleton, custom->skin);
    // This also undoes slot colours and attachments that scripts have set, so those have to be
    // applied after a skin change. CopyFrom keeps to that order.
    SkeletonInstance_SetSlotsToSetupPose(m_skeleton);
}

// ---- attachments ----

void SkeletonInstance::SetAttachment(const char* slotName, const char* attachment, bool customOnly) {
    if (!m_skeleton) {
        g_DebugConsole->Output("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
                               OrEmpty(attachment), OrEmpty(slotName));
        return;
    }
    // This check comes before the clearing and custom-only cases, so both of those need a skin
    // too. The lookup further down passes the skin on without testing it again.
    if (!m_skeleton->skin) {
        g_DebugConsole->Output("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
                               OrEmpty(attachment), OrEmpty(slotName));
        return;
    }
    SpineSlot* slot = slotName ? SpineSkeleton_FindSlot(m_skeleton, slotName) : nullptr;
    if (!slot) return;
    if (!attachment) {
        SpineSlot_SetAttachment(slot, nullptr);
        return;
    }
    // Skins store attachments by slot index and name, so one name can mean different attachments
    // in different slots. Custom attachments are found by name alone and can go on any slot.
    const int32_t index = slot->data->index;
    if (!customOnly) {
        SpineAttachment* found = SpineSkin_GetAttachment(m_skeleton->skin, index, attachment);
        // The current skin wins, then the data's skins in their stored order, first match first.
        // The current skin is skipped here because it was searched above. A skin made by
        // CreateSkin is not in the data's list, so only that first lookup covers it.
        for (int32_t i = 0; !found && i < m_skeletonData->skinCount; ++i)
            if (m_skeletonData->skins[i] != m_skeleton->skin)
                found = SpineSkin_GetAttachment(m_skeletonData->skins[i], index, attachment);
        if (found) {
            SpineSlot_SetAttachment(slot, found);
            return;
        }
    }
    const int32_t custom = FindCustom(attachment);
    // When nothing matches, the slot keeps what it shows; only a null attachment name clears it.
    if (custom >= 0) SpineSlot_SetAttachment(slot, m_customAttachments[custom]);
}

// Unlike SetAttachment this does not look at the current skin, only at the data's skins and then
// the custom attachments, so it needs no skin to be set. An unknown slot skips the skins but still
// reaches the custom ones. The name returned is the attachment's own, which can differ from the
// name it is stored under in the skin.
const char* SkeletonInstance::HasAttachment(const char* slotName, const char* attachment, bool customOnly) const {
    if (!attachment) return nullptr;
    if (!customOnly && m_skeleton) {
        const SpineSlot* slot = slotName ? SpineSkeleton_FindSlot(m_skeleton, slotName) : nullptr;
        const int32_t index = slot ? slot->data->index : -1;
        for (int32_t i = 0; index >= 0 && i < m_skeletonData->skinCount; ++i)
            if (const SpineAttachment* found = SpineSkin_GetAttachment(m_skeletonData->skins[i], index, attachment))
                return found->name;
    }
    const int32_t custom = FindCustom(attachment);
    return custom >= 0 ? m_customAttachments[custom]->name : nullptr;
}

const char* SkeletonInstance::GetSlotAttachmentName(const char* slotName) const {
    const SpineSlot* slot = m_skeleton && slotName ? SpineSkeleton_FindSlot(m_skeleton, slotName) : nullptr;
    // The text belongs to the attachment, so it must not be kept beyond the attachment's life. An
    // unknown slot, an empty slot and an unnamed attachment all give "".
    return slot && slot->attachment && slot->attachment->name ? slot->attachment->name : "";
}

// Exact, case-sensitive match that returns the first hit. A null name never enters the loop and
// gives -1, like an unknown one.
int32_t SkeletonInstance::FindCustom(const char* name) const {
    for (int32_t i = 0; name && i < m_customCount; ++i)
        if (m_customAttachments[i] && m_customAttachments[i]->name && strcmp(m_customAttachments[i]->name, name) == 0)
            return i;
    return -1;
}

// Frees the entry but leaves its pointers and the count in place, so the caller must close the gap
// at once, as DestroyCustomAttachment does. Slots showing the attachment are emptied first, or
// they would draw freed memory. The attachment goes before its atlas because it refers to a region
// inside it.
void SkeletonInstance::DisposeCustom(int32_t index) {
    SpineAttachment* old = m_customAttachments[index];
    if (m_skeleton)
        for (int32_t s = 0; s < m_skeleton->slotCount; ++s)
            if (m_skeleton->slots[s]->attachment == old) SpineSlot_SetAttachment(m_skeleton->slots[s], nullptr);
    if (old) SpineAttachment_Dispose(old);
    DisposeCustomAtlas(m_customAtlases[index]);
}

void SkeletonInstance::CreateAttachmentFromSprite(const char* name, const CSprite* sprite, int32_t image,
                                                  uint32_t colour, bool replace, float xOrigin, float yOrigin,
                                                  float xScale, float yScale, float rotation, float alpha) {
    if (!sprite) return;
    if (sprite->pageEntries.empty()) {
        g_ReleaseConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", OrEmpty(sprite->name));
        return;
    }
    const int32_t count = sprite->frameCount;
    // Image numbers wrap: with 3 frames, 7 becomes 1. A negative image keeps its sign in C++ (-1 %
    // 3 is -1) and is sent to frame 0 by the next line. A count of 0 would divide by zero, so the
    // image is used as it is and then range checked. A count of -1 is kept apart because the
    // smallest int % -1 overflows.
    int32_t frame = count == 0 ? image : count == -1 ? 0 : image % count;
    if (frame < 0 || frame >= static_cast<int32_t>(sprite->pageEntries.size())) frame = 0;
    const TexturePageEntry* entry = sprite->pageEntries[static_cast<size_t>(frame)];
    if (!entry) return;
    const TextureSlot* slot = GR_Texture_GetEntry(entry->page);
    // These factors turn page pixels into texture coordinates. With a texel width of 1/1024, a
    // source x of 256 and a width of 64 give u = 0.25 and u2 = 0.3125. Without a texture entry the
    // factor is 1 and the coordinates stay in pixels.
    const float tw = slot ? slot->texelWidth : 1.0f, th = slot ? slot->texelHeight : 1.0f;
    // Cropping only causes a warning. The attachment is still made, at the size of the cropped
    // source area rather than the full sprite.
    if (entry->sourceWidth != entry->boundWidth || entry->sourceHeight != entry->boundHeight)
        g_DebugConsole->Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n",
                               OrEmpty(sprite->name));
    const float sx = entry->sourceX, sy = entry->sourceY, sw = entry->sourceWidth, sh = entry->sourceHeight;
    // The position is the requested origin less the entry's target offset: an origin of 10 with a
    // target x of 4 places the region at 6.
    CreateCustomAttachment(name, sprite->name, entry->page, entry->sourceWidth, entry->sourceHeight, replace, tw * sx,
                           th * sy, tw * (sx + sw), th * (sy + sh), xOrigin - entry->targetX, yOrigin - entry->targetY,
                           xScale, yScale, rotation, ColourOf(colour, alpha));
}

void SkeletonInstance::CreateCustomAttachment(const char* name, const char* pageName, int32_t texture, int32_t width,
                                              int32_t height, bool replace, float u, float v, float u2, float v2,
                                              float x, float y, float xScale, float yScale, float rotation,
                                              SpineColor colour) {
    if (!m_skeletonData || !name) return;
    // An index equal to the count means append, a lower one means replace that entry; the choice
    // is used again at the end. Asking to replace a name that does not exist simply appends. The
    // duplicate check runs before anything is allocated.
    int32_t at = m_customCount;
    if (replace) {
        const int32_t found = FindCustom(name);
        if (found >= 0) at = found;
    } else if (FindCustom(name) >= 0) {
        VM_Error("Custom attachment with name '%s' already exists", name);
    }
    // Each custom attachment gets an atlas of its own with one page and one region. The loader
    // finds a region by its name, which is why region and attachment are both given `name`.
    auto* atlas = SPINE_NEW(SpineAtlas);
    SpineAtlasPage* page = SpineAtlasPage_Create(atlas, OrEmpty(pageName));
    SpineAtlasRegion* region = SpineAtlasRegion_Create();
    page->renderHandle = new SkeletonPageObject{nullptr, texture, true};
    const TextureSlot* slot = GR_Texture_GetEntry(texture);
    // The page size is that of the whole texture; the attachment's own size stands in only when
    // the texture has no entry.
    page->width = slot ? slot->width : width;
    page->height = slot ? slot->height : height;
    region->name = SPINE_COPY_TEXT(name);
    region->width = width;
    region->height = height;
    region->u = u;
    region->v = v;
    region->u2 = u2;
    region->v2 = v2;
    // The full size equals the packed size, so the region counts as having no trimmed border.
    region->fullWidth = width;
    region->fullHeight = height;
    region->page = page;
    // Once linked here, page and region belong to the atlas, and DisposeCustomAtlas reaches them
    // through it.
    atlas->pages = page;
    atlas->regions = region;
    // A skeleton without skins gives the loader no skin: the atlas loader
    // does not use it.
    SpineSkin* firstSkin = m_skeletonData->skinCount > 0 ? m_skeletonData->skins[0] : nullptr;
    SpineAtlasAttachmentLoader* loader = SpineAtlasAttachmentLoader_Create(atlas);
    SpineAttachment* made =
        SpineAttachmentLoader_CreateAttachment(loader, firstSkin, SPINE_ATTACHMENT_REGION, name, name);
    SpineAttachmentLoader_Dispose(loader);
    // Nothing on the state has changed yet, so a failure while replacing leaves the old attachment
    // in use.
    if (!made) {
        DisposeCustomAtlas(atlas);
        return;
    }
    // The loader was disposed just above while the attachment lives on, so the pointer would
    // dangle.
    made->loader = nullptr;
    auto* attachment = static_cast<SpineRegionAttachment*>(made);
    attachment->width = static_cast<float>(width);
    attachment->height = static_cast<float>(height);
    attachment->x = x;
    attachment->y = y;
    attachment->scaleX = xScale;
    attachment->scaleY = yScale;
    attachment->rotation = rotation;
    attachment->color = colour;
    // The corner offsets are computed from size, position, scale and rotation, so this has to
    // follow those assignments. Any later change to these fields needs another call.
    SpineRegionAttachment_UpdateOffset(attachment);
    if (at < m_customCount) {
        SpineAttachment* old = m_customAttachments[at];
        // Slots showing the old attachment are moved to the new one before the old is freed, so a
        // replacement stays visible without another SetAttachment. The entry also keeps its index.
        if (m_skeleton)
            for (int32_t s = 0; s < m_skeleton->slotCount; ++s)
                if (m_skeleton->slots[s]->attachment == old) SpineSlot_SetAttachment(m_skeleton->slots[s], made);
        if (old) SpineAttachment_Dispose(old);
        DisposeCustomAtlas(m_customAtlases[at]);
        m_customAttachments[at] = made;
        m_customAtlases[at] = atlas;
    } else {
        AddCustomAttachment(made, atlas);
    }
}

bool SkeletonInstance::DestroyCustomAttachment(const char* name) {
    const int32_t index = FindCustom(name);
    if (index < 0) return false;
    DisposeCustom(index);
    // Closes the gap in both arrays together, since an attachment and its atlas share an index.
    // With 4 entries and index 1 destroyed, 2 moves to 1, 3 moves to 2 and the count becomes 3;
    // the stale last place is past the count and is not read.
    for (int32_t i = index + 1; i < m_customCount; ++i) {
        m_customAttachments[i - 1] = m_customAttachments[i];
        m_customAtlases[i - 1] = m_customAtlases[i];
    }
    --m_customCount;
    return true;
}

// ---- slot colours ----

void SkeletonInstance::SetSlotColour(const char* slotName, uint32_t colour) {
    SpineSlot* slot = m_skeleton && slotName ? SpineSkeleton_FindSlot(m_skeleton, slotName) : nullptr;
    if (!slot) return;
    // The slot's present alpha is passed through, so colour and alpha can be set in either order.
    slot->color = ColourOf(colour, slot->color.a);
}

void SkeletonInstance::SetSlotAlpha(const char* slotName, float alpha) {
    SpineSlot* slot = m_skeleton && slotName ? SpineSkeleton_FindSlot(m_skeleton, slotName) : nullptr;
    if (!slot) return;
    slot->color.a = alpha;
    SpineColor_Clamp(&slot->color);
}

uint32_t SkeletonInstance::GetSlotColour(const char* slotName) const {
    const SpineSlot* slot = m_skeleton && slotName ? SpineSkeleton_FindSlot(m_skeleton, slotName) : nullptr;
    // An unknown slot reads as opaque white, which a caller cannot tell from a slot that really is
    // white.
    if (!slot) return 0xFFFFFFFFu;
    SpineColor c = slot->color;
    SpineColor_Clamp(&c);
    // Channels are truncated, not rounded: 0.5 x 255 = 127.5 gives 127. Clamping the copy first
    // keeps each value within 0 to 255, so no channel spills into its neighbour. The top byte is
    // fixed at 0xFF; the real alpha comes from GetSlotAlpha.
    const auto byte = [](float f) { return static_cast<uint32_t>(f * 255.0f); };
    return byte(c.r) | byte(c.g) << 8 | byte(c.b) << 16 | 0xFF000000u;
}

float SkeletonInstance::GetSlotAlpha(const char* slotName) const {
    const SpineSlot* slot = m_skeleton && slotName ? SpineSkeleton_FindSlot(m_skeleton, slotName) : nullptr;
    return slot ? slot->color.a : 1.0f;
}

// ---- bones ----

bool SkeletonInstance::GetBoneData(const char* boneName, int32_t mapIndex) const {
    const SpineBone* bone = m_skeleton && boneName ? SpineSkeleton_FindBone(m_skeleton, boneName) : nullptr;
    if (!bone) return false;
    // Held until return because the map is used through a raw pointer. The map is cleared only
    // after both bone and map were found, so a call that returns false leaves its contents alone.
    DsLockGuard lock;
    CDS_Map* map = DsMap_GetByIndex(mapIndex);
    if (!map) return false;
    const SpineBoneData* data = bone->data;
    map->Clear();
    MapSetReal(map, "length", data->length);
    MapSetReal(map, "x", data->x);
    MapSetReal(map, "y", data->y);
    MapSetReal(map, "angle", data->rotation);
    MapSetReal(map, "xscale", data->scaleX);
    MapSetReal(map, "yscale", data->scaleY);
    // The root bone reports an empty parent here, while GetBoneState leaves the key out for it.
    MapSetText(map, "parent", data->parent ? OrEmpty(data->parent->name) : "");
    return true;
}

bool SkeletonInstance::SetBoneData(const char* boneName, int32_t mapIndex) {
    const SpineBone* bone = m_skeleton && boneName ? SpineSkeleton_FindBone(m_skeleton, boneName) : nullptr;
    if (!bone) return false;
    DsLockGuard lock;
    CDS_Map* map = DsMap_GetByIndex(mapIndex);
    if (!map) return false;
    // This is the setup pose inside the skeleton data, not this state's bone, so the change
    // reaches every state built on the same data; CopyFrom, for one, hands on the same pointer.
    // Keys missing from the map keep their values, and "parent" is not read.
    SpineBoneData* data = bone->data;
    MapReadNumber(map, "length", &data->length);
    MapReadNumber(map, "x", &data->x);
    MapReadNumber(map, "y", &data->y);
    MapReadNumber(map, "angle", &data->rotation);
    MapReadNumber(map, "xscale", &data->scaleX);
    MapReadNumber(map, "yscale", &data->scaleY);
    return true;
}

bool SkeletonInstance::GetBoneState(const Instance* inst, const char* boneName, int32_t mapIndex) const {
    const SpineBone* bone = m_skeleton && boneName ? SpineSkeleton_FindBone(m_skeleton, boneName) : nullptr;
    if (!bone) return false;
    DsLockGuard lock;
    CDS_Map* map = DsMap_GetByIndex(mapIndex);
    if (!map) return false;
    // Bones are posed without the instance's angle, so the world values are turned about the
    // skeleton's position on the way out. At 90 degrees s = -1 and c = 0: with the skeleton at
    // (100, 50), a bone at (110, 50) is reported at (100, 40), above it on screen.
    const double a = inst ? inst->i_imageangle : 0;
    const double s = std::sin(-a * kDegToRad), c = std::cos(-a * kDegToRad);
    const double X = m_skeleton->x, Y = m_skeleton->y;
    map->Clear();
    MapSetReal(map, "x", bone->x);
    MapSetReal(map, "y", bone->y);
    MapSetReal(map, "angle", bone->rotation);
    MapSetReal(map, "xscale", bone->scaleX);
    MapSetReal(map, "yscale", bone->scaleY);
    MapSetReal(map, "worldX", X + c * (bone->worldX - X) - s * (bone->worldY - Y));
    MapSetReal(map, "worldY", Y + s * (bone->worldX - X) + c * (bone->worldY - Y));
    MapSetReal(map, "worldAngleX", SpineBone_GetWorldRotationX(bone) - a);
    MapSetReal(map, "worldAngleY", SpineBone_GetWorldRotationY(bone) - a);
    MapSetReal(map, "worldScaleX", SpineBone_GetWorldScaleX(bone));
    MapSetReal(map, "worldScaleY", SpineBone_GetWorldScaleY(bone));
    // The rotation Spine last applied, which can differ from "angle" when constraints act on the
    // bone.
    MapSetReal(map, "appliedAngle", bone->arotation);
    if (bone->parent) MapSetText(map, "parent", OrEmpty(bone->parent->data->name));
    return true;
}

bool SkeletonInstance::SetBoneState(const Instance* inst, const char* boneName, int32_t mapIndex) {
    SpineBone* bone = m_skeleton && boneName ? SpineSkeleton_FindBone(m_skeleton, boneName) : nullptr;
    if (!bone) return false;
    DsLockGuard lock;
    CDS_Map* map = DsMap_GetByIndex(mapIndex);
    if (!map) return false;
    MapReadNumber(map, "angle", &bone->rotation);
    MapReadNumber(map, "xscale", &bone->scaleX);
    MapReadNumber(map, "yscale", &bone->scaleY);
    const double a = inst ? inst->i_imageangle : 0;
    const double s = std::sin(-a * kDegToRad), c = std::cos(-a * kDegToRad);
    const double X = m_skeleton->x, Y = m_skeleton->y;
    // Start from the position GetBoneState would report, so a map without "worldX" or "worldY"
    // turns back into the bone's present place and counts as unmoved.
    float wx = static_cast<float>(X + c * (bone->worldX - X) - s * (bone->worldY - Y));
    float wy = static_cast<float>(Y + s * (bone->worldX - X) + c * (bone->worldY - Y));
    MapReadNumber(map, "worldX", &wx);
    MapReadNumber(map, "worldY", &wy);
    // Back into the unrotated frame the skeleton is posed in.
    const double bx = X + c * (wx - X) + s * (wy - Y), by = Y - s * (wx - X) + c * (wy - Y);
    // A world position that has moved wins, and "x" and "y" are then ignored; a map from
    // GetBoneState with only "x" edited takes the other branch. The tolerance absorbs rounding
    // from turning there and back. In the 90 degree example, changing "worldY" from 40 to 30 gives
    // bx = 120 and by = 50, so the bone moves 10 further along the unrotated x axis.
    if (std::fabs(bx - bone->worldX) >= kWorldTolerance || std::fabs(by - bone->worldY) >= kWorldTolerance) {
        const SpineBone* frame = bone->parent ? bone->parent : bone;
        // A bone's x and y are relative to its parent, so the parent's last computed world
        // transform does the conversion. The bone's own worldX and worldY are not refreshed here;
        // they follow with the next world transform.
        SpineBone_WorldToLocal(frame, static_cast<float>(bx), static_cast<float>(by), &bone->x, &bone->y);
    } else {
        MapReadNumber(map, "x", &bone->x);
        MapReadNumber(map, "y", &bone->y);
    }
    return true;
}

// ---- copying ----

void SkeletonInstance::CopyFrom(const SkeletonInstance& source) {
    Setup(source.m_skeletonData);
    // Without a skeleton on either side the copy ends here, holding the data but no tracks, skin
    // or attachments.
    if (!m_skeleton || !source.m_skeleton) return;
    // Empty tracks can be null. They are skipped without shifting the rest, so each animation
    // keeps its track number.
    for (int32_t t = 0; source.m_state && t < source.m_state->trackCount; ++t) {
        const SpineTrackEntry* entry = source.m_state->tracks[t];
        if (entry && entry->animation) SetAnimationOnTrack(entry->animation->name, t, true, nullptr);
    }
    // The skin comes before the slot attachments because setting a custom skin resets the slots. A
    // custom skin is shared with the source, with this state added as a user, not duplicated.
    if (source.m_customSkin)
        SetCustomSkin(source.m_customSkin);
    else
        SetSkinByName(source.m_skeleton->skin ? OrEmpty(source.m_skeleton->skin->name) : "");
    // Each state frees its own custom attachments, so sharing the pointers would free them twice.
    // New ones are built from the source's region and atlas values instead; entries that are not
    // regions, or have no atlas page, are passed over.
    for (int32_t i = 0; i < source.m_customCount; ++i) {
        const SpineAttachment* a = source.m_customAttachments[i];
        if (!a || a->type != SPINE_ATTACHMENT_REGION) continue;
        const auto* region = static_cast<const SpineRegionAttachment*>(a);
        const SpineAtlasRegion* r = region->renderHandle;
        if (!r || !r->page) continue;
        const auto* object = static_cast<const SkeletonPageObject*>(r->page->renderHandle);
        CreateCustomAttachment(r->name, r->page->name, object ? object->texture : -1, r->width, r->height, false, r->u,
                               r->v, r->u2, r->v2, region->x, region->y, region->scaleX, region->scaleY,
                               region->rotation, region->color);
    }
    for (int32_t i = 0; i < m_skeletonData->slotListCount; ++i) {
        const char* name = m_skeletonData->slots[i]->name;
        const SpineSlot* from = SpineSkeleton_FindSlot(source.m_skeleton, name);
        // Looked up again by name so that the slot gets this state's own custom attachment rather
        // than the source's. That is why the custom attachments have to be in place before this
        // loop.
        if (from && from->attachment) SetAttachment(name, from->attachment->name, false);
    }
    if (source.m_mixTable && m_mixTable)
        for (const SpineMixFromEntry* from = source.m_mixTable->entries; from; from = from->next)
            for (const SpineMixToEntry* to = from->toEntries; to; to = to->next)
                SpineAnimationStateData_SetMixDuration(m_mixTable, from->animation->name, to->animation->name,
                                                       to->duration);
    m_drawCollision = source.m_drawCollision;
    m_spriteIndex = source.m_spriteIndex;
    m_skeleton->x = -source.m_skeleton->x;
    const SpineBone* root = source.m_skeleton->root;
    // Poses the copy at the source's frame, position and angle, taking the scale from the source's
    // root bone, or 1 without one. No instance is passed, so there is none to run an Animation
    // Update event on.
    Update(nullptr, nullptr, source.m_frame, source.m_skeleton->x, source.m_skeleton->y, root ? root->scaleX : 1,
           root ? root->scaleY : 1, source.m_angle);
    // Reset after the pose, so that the jump to the copied frame does not count as a direction for
    // the next step to be compared with.
    m_lastDirection = 0;
    m_dirty = false;
}
