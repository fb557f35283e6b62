/*
 * Keeps a skin's attachments in two structures that share the same entries: a linked list for
 * walking and freeing, and hashed chains for look-ups. SpineSkin_SetAttachment makes the entries
 * and links each new one into both, after FindEntry has searched the chains so that keys stay
 * unique. SpineSkin_CopySkin stores its copies through that same call, while SpineSkin_AttachAll
 * walks one skin's list and looks its keys up in another.
 */
#include "skeleton/spine_skin.h"

#include <cstring>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_slot.h"

namespace {

constexpr int32_t kListCapacity = 4;

// The unsigned cast keeps a negative index inside the table: -1 becomes 4294967295 and lands in
// chain 95, where a signed remainder would give -1. Slot 205 lands in chain 5.
int32_t ChainOf(int32_t slotIndex) { return static_cast<int32_t>(static_cast<uint32_t>(slotIndex) % SPINE_SKIN_CHAINS); }

SpineSkinEntry* FindEntry(const SpineSkin* skin, int32_t slotIndex, const char* name) {
    for (const SpineSkinTableNode* node = skin->chains[ChainOf(slotIndex)]; node; node = node->next) {
        SpineSkinEntry* entry = node->entry;
        // Slots 5 and 105 share chain 5, so the index is compared as well as the name. The name
        // must not be null here, because strcmp reads it.
        if (entry->slotIndex == slotIndex && strcmp(entry->name, name) == 0) return entry;
    }
    return nullptr;
}

// Appends every record of from that to does not hold yet, in from's order.
template <typename List, typename Add, typename Contains>
void AddMissing(List* to, const List* from, Add add, Contains contains) {
    // The check runs against the growing list, so a record repeated in from is added once.
    for (int32_t i = 0; i < from->size; ++i)
        if (!contains(to, from->items[i])) add(to, from->items[i]);
}

}  // namespace

SpineSkin* SpineSkin_Create(const char* name) {
    // The entry list and chains are not set here: the code relies on SPINE_NEW returning zeroed
    // memory.
    SpineSkin* skin = SPINE_NEW(SpineSkin);
    skin->name = SPINE_COPY_TEXT(name);
    skin->bones = SpineBoneDataArray_Create(kListCapacity);
    skin->ikList = SpineIkConstraintDataArray_Create(kListCapacity);
    skin->transformList = SpineTransformConstraintDataArray_Create(kListCapacity);
    skin->pathList = SpinePathConstraintDataArray_Create(kListCapacity);
    return skin;
}

void SpineSkin_Dispose(SpineSkin* skin) {
    if (!skin) return;
    for (SpineSkinEntry* entry = skin->entries; entry;) {
        SpineSkinEntry* next = entry->next;
        // An entry may hold null (SetAttachment allows it): nothing to release.
        if (entry->attachment) SpineAttachment_Dispose(entry->attachment);
        Spine_Free(entry->name);
        Spine_Free(entry);
        entry = next;
    }
    // The entries are already freed at this point, so this loop follows the next links and never
    // reads a node's entry.
    for (SpineSkinTableNode* chain : skin->chains) {
        while (chain) {
            SpineSkinTableNode* next = chain->next;
            Spine_Free(chain);
            chain = next;
        }
    }
    SpineBoneDataArray_Dispose(skin->bones);
    SpineIkConstraintDataArray_Dispose(skin->ikList);
    SpineTransformConstraintDataArray_Dispose(skin->transformList);
    SpinePathConstraintDataArray_Dispose(skin->pathList);
    Spine_Free(skin->name);
    Spine_Free(skin);
}

void SpineSkin_SetAttachment(SpineSkin* skin, int32_t slotIndex, const char* name, SpineAttachment* attachment) {
    SpineSkinEntry* entry = FindEntry(skin, slotIndex, name);
    // The new reference is taken before the old one goes, so storing the
    // entry's own attachment again cannot free it.
    if (attachment) ++attachment->useCount;
    if (entry) {
        if (entry->attachment) SpineAttachment_Dispose(entry->attachment);
        // The entry keeps its place in both the list and its chain; only the attachment changes.
        entry->attachment = attachment;
        return;
    }
    entry = SPINE_NEW(SpineSkinEntry);
    entry->slotIndex = slotIndex;
    entry->name = SPINE_COPY_TEXT(name);
    entry->attachment = attachment;
    entry->next = skin->entries;
    skin->entries = entry;
    SpineSkinTableNode* node = SPINE_NEW(SpineSkinTableNode);
    node->entry = entry;
    SpineSkinTableNode** chain = &skin->chains[ChainOf(slotIndex)];
    node->next = *chain;
    *chain = node;
}

SpineAttachment* SpineSkin_GetAttachment(const SpineSkin* skin, int32_t slotIndex, const char* name) {
    if (!name) return nullptr;
    const SpineSkinEntry* entry = FindEntry(skin, slotIndex, name);
    return entry ? entry->attachment : nullptr;
}

SpineSkinEntry* SpineSkin_GetAttachments(const SpineSkin* skin) { return skin->entries; }

void SpineSkin_AttachAll(SpineSkin* skin, SpineSkeleton* skeleton, SpineSkin* oldSkin) {
    for (const SpineSkinEntry* entry = oldSkin->entries; entry; entry = entry->next) {
        if (entry->slotIndex < 0 || entry->slotIndex >= skeleton->slotCount) continue;
        SpineSlot* slot = skeleton->slots[entry->slotIndex];
        // Pointers are compared, so an entry holding null matches an empty slot, which can then
        // receive the new skin's attachment.
        if (slot->attachment != entry->attachment) continue;
        // With no counterpart, or a null one, the slot keeps showing the old attachment.
        if (SpineAttachment* attachment = SpineSkin_GetAttachment(skin, entry->slotIndex, entry->name))
            SpineSlot_SetAttachment(slot, attachment);
    }
}

void SpineSkin_CopySkin(SpineSkin* skin, const SpineSkin* other) {
    AddMissing(skin->bones, other->bones, SpineBoneDataArray_Add, SpineBoneDataArray_Contains);
    AddMissing(skin->ikList, other->ikList, SpineIkConstraintDataArray_Add, SpineIkConstraintDataArray_Contains);
    AddMissing(skin->transformList, other->transformList, SpineTransformConstraintDataArray_Add,
               SpineTransformConstraintDataArray_Contains);
    AddMissing(skin->pathList, other->pathList, SpinePathConstraintDataArray_Add,
               SpinePathConstraintDataArray_Contains);
    // The walk runs newest first and each new key goes to the front, so entries A, B arrive in an
    // empty skin as B, A.
    for (const SpineSkinEntry* entry = other->entries; entry; entry = entry->next) {
        SpineAttachment* from = entry->attachment;
        if (!from) continue;
        SpineAttachment* copy = from->type == SPINE_ATTACHMENT_MESH
                                    ? SpineMeshAttachment_NewLinkedMesh(static_cast<SpineMeshAttachment*>(from))
                                    : SpineAttachment_Copy(from);
        SpineSkin_SetAttachment(skin, entry->slotIndex, entry->name, copy);
    }
}
