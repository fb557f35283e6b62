// The skeleton members of sprite_get_info's struct: "num_atlas",
// "atlas_textures" and "premultiplied" for every skeleton sprite, then, when
// its skeleton data is loaded, "animation_names", "skin_names", "bones" and
// "slots". A list without entries is the number 0, except a slot's
// "attachments", which is always an array; the dark colour members appear
// only for slots that have a dark colour.
#pragma once

class ScriptObject;
struct SkeletonSpriteData;

// Adds the members to info; data may be null (no atlas, no skeleton data).
void SkeletonSpriteData_AddInfo(const SkeletonSpriteData* data, ScriptObject* info);
