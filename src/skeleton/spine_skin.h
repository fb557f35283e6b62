// Skins: a skin maps (slot index, attachment name) to an attachment, and lists
// the skin-only bones and constraints that are active while it is in use.
//
// Entries: at most one per (slot index, name), names compared byte for byte.
// They form a list, newest first (what SpineSkin_GetAttachments walks), and a
// table of 100 chains keyed by the slot index modulo 100 (unsigned), each
// chain newest first, so a look-up walks one short chain. An entry holds one
// reference to its attachment (spine_attachment.h); an entry may hold null,
// which a look-up returns and disposal skips.
//
// The four lists are created with capacity 4, grow by the typed-array rule
// (spine_arrays.h) and point into the skeleton data without owning.
//
// Skins are filled by the skeleton reader and disposed with their skeleton
// data; the engine's custom skins are filled by SpineSkin_CopySkin and
// disposed by their owner. A skin is used on the thread that owns it.
#pragma once

#include <cstdint>

#include "skeleton/spine_arrays.h"

struct SpineAttachment;
struct SpineSkeleton;

struct SpineSkinEntry {
    int32_t slotIndex;
    char* name;  // owned
    SpineAttachment* attachment;
    SpineSkinEntry* next;
};

constexpr int32_t SPINE_SKIN_CHAINS = 100;

struct SpineSkinTableNode {
    SpineSkinEntry* entry;
    SpineSkinTableNode* next;
};

struct SpineSkin {
    char* name;  // owned
    SpineBoneDataArray* bones;
    SpineIkConstraintDataArray* ikList;
    SpineTransformConstraintDataArray* transformList;
    SpinePathConstraintDataArray* pathList;
    SpineSkinEntry* entries;  // newest first
    SpineSkinTableNode* chains[SPINE_SKIN_CHAINS];
};

// A copy of the name, four empty lists, no entries.
SpineSkin* SpineSkin_Create(const char* name);
// Releases each entry's attachment, frees the entries, the table and the four
// lists (not the records they point at), the name and the skin.
void SpineSkin_Dispose(SpineSkin* skin);
// Stores attachment (null allowed) under (slotIndex, name): the new attachment
// gains a reference first, then a replaced one is released, so storing an
// entry's own attachment again keeps it alive.
void SpineSkin_SetAttachment(SpineSkin* skin, int32_t slotIndex, const char* name, SpineAttachment* attachment);
// The attachment under (slotIndex, name), or null.
SpineAttachment* SpineSkin_GetAttachment(const SpineSkin* skin, int32_t slotIndex, const char* name);
// The newest entry, for iteration through next.
SpineSkinEntry* SpineSkin_GetAttachments(const SpineSkin* skin);
// For a skeleton changing from oldSkin to skin: each slot that shows oldSkin's
// attachment for its entry is given skin's attachment under the same key when
// skin has one. Slots showing anything else are left alone, and so are
// entries whose slot index the skeleton does not have.
void SpineSkin_AttachAll(SpineSkin* skin, SpineSkeleton* skeleton, SpineSkin* oldSkin);
// Adds other's bones and constraints that skin lacks (in other's order), then
// copies each of other's entries into skin, replacing any entry of the same
// key: meshes as linked meshes sharing the source's geometry, everything else
// by its copy operation. Entries holding null are not copied.
void SpineSkin_CopySkin(SpineSkin* skin, const SpineSkin* other);
