// Skins and runtime slots: reference counts through set, replace, copy and
// disposal, the 100-chain table, attach-all on a skin change, the slot's
// setup attachment and its deform-keeping rule.
#include <gtest/gtest.h>

#include <vector>

#include "skeleton/spine_alloc.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skin.h"
#include "skeleton/spine_slot.h"

namespace {

// Counts the disposals of point attachments made here and of their copies,
// so a test can see which ones were freed.
int32_t g_freed = 0;
// Counts first and then hands over to the real disposal, so the memory is still released. The
// counter is shared by all tests here, and those that read it set it to zero first.
void CountingDispose(SpineAttachment* attachment) {
    ++g_freed;
    SpinePointAttachment_Dispose(attachment);
}
SpineAttachment* CountingCopy(SpineAttachment* attachment) {
    SpineAttachment* copy = SpinePointAttachment_Copy(attachment);
    // The hooks are put on the copy as well, so that freeing a copy, or a copy of that copy, is
    // counted like freeing the original.
    copy->operations->dispose = CountingDispose;
    copy->operations->copy = CountingCopy;
    return copy;
}
// The point comes back with no owner. Setting it in a skin takes the first reference, and from
// then on the last skin to release it frees it.
SpineAttachment* CountedPoint(const char* name) {
    SpinePointAttachment* point = SpinePointAttachment_Create(name);
    point->operations->dispose = CountingDispose;
    point->operations->copy = CountingCopy;
    return point;
}

// Follows one attachment through two skins: its count goes 1, 1, 2, 1, and it is freed when the
// second skin's entry is set to null. Each skin entry holds one reference.
TEST(SpineSkin, ReferenceCountsThroughSetReplaceAndDispose) {
    g_freed = 0;
    SpineSkin* skin = SpineSkin_Create("s");
    SpineSkin* other = SpineSkin_Create("o");
    SpineAttachment* a = CountedPoint("a");
    SpineAttachment* b = CountedPoint("b");

    SpineSkin_SetAttachment(skin, 0, "key", a);
    EXPECT_EQ(a->useCount, 1);
    // Releasing the old value before taking the new one would drop the count to zero here and free
    // the attachment while it is being set.
    SpineSkin_SetAttachment(skin, 0, "key", a);  // the same one again: kept alive, count unchanged
    EXPECT_EQ(a->useCount, 1);
    EXPECT_EQ(g_freed, 0);
    SpineSkin_SetAttachment(other, 5, "x", a);  // a second skin holds it too
    EXPECT_EQ(a->useCount, 2);
    SpineSkin_SetAttachment(skin, 0, "key", b);  // replaced: released, but other still holds it
    EXPECT_EQ(a->useCount, 1);
    EXPECT_EQ(b->useCount, 1);
    EXPECT_EQ(SpineSkin_GetAttachment(skin, 0, "key"), b);
    SpineSkin_SetAttachment(other, 5, "x", nullptr);  // the last reference: freed
    EXPECT_EQ(g_freed, 1);
    // The key now answers null, but its entry is still in the skin, which is why disposal further
    // down meets a null entry.
    EXPECT_EQ(SpineSkin_GetAttachment(other, 5, "x"), nullptr);
    EXPECT_EQ(SpineSkin_GetAttachment(skin, 0, "KEY"), nullptr);  // names compare exactly

    // Entries go newest first; one per key.
    SpineSkin_SetAttachment(skin, 1, "key", CountedPoint("c"));
    int32_t entries = 0;
    for (SpineSkinEntry* e = SpineSkin_GetAttachments(skin); e; e = e->next) ++entries;
    // The skin has had three different attachments set, but b took over a's entry under slot 0, so
    // only that one and the new slot 1 entry remain.
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(SpineSkin_GetAttachments(skin)->slotIndex, 1);

    SpineSkin_Dispose(other);  // its null entry is skipped
    SpineSkin_Dispose(skin);
    // a was freed earlier; disposing of the skin adds b and c, which makes three.
    EXPECT_EQ(g_freed, 3);
}

// Slot indices 3 and 103 both leave remainder 3 when divided by 100, so they share a chain and
// must be told apart by the full index. The name is the same throughout, which leaves the slot
// index as the only difference.
TEST(SpineSkin, SlotsSharingAChainStayApart) {
    SpineSkin* skin = SpineSkin_Create("s");
    SpineAttachment* three = CountedPoint("three");
    SpineAttachment* hundredThree = CountedPoint("hundred and three");
    SpineAttachment* negative = CountedPoint("negative");
    SpineSkin_SetAttachment(skin, 3, "same", three);
    SpineSkin_SetAttachment(skin, 103, "same", hundredThree);
    // As unsigned, -1 is 4294967295, which leaves remainder 95. A signed remainder would be -1 and
    // index in front of the table.
    SpineSkin_SetAttachment(skin, -1, "same", negative);  // chain by unsigned remainder
    EXPECT_EQ(skin->chains[3]->entry->attachment, hundredThree);  // newest at the head
    EXPECT_EQ(skin->chains[3]->next->entry->attachment, three);
    EXPECT_EQ(SpineSkin_GetAttachment(skin, 3, "same"), three);
    EXPECT_EQ(SpineSkin_GetAttachment(skin, 103, "same"), hundredThree);
    EXPECT_EQ(SpineSkin_GetAttachment(skin, -1, "same"), negative);
    // 203 also falls in chain 3 and the name matches, so only the comparison of the slot index
    // keeps it from finding a wrong entry.
    EXPECT_EQ(SpineSkin_GetAttachment(skin, 203, "same"), nullptr);
    SpineSkin_Dispose(skin);
}

// Copies one skin into another twice. The bone and constraint lists must not gain duplicates,
// while the attachments are copied afresh each time and replace those from the first round.
TEST(SpineSkin, CopySkinTwiceAddsListsOnceAndReplacesEntries) {
    g_freed = 0;
    SpineBoneData* bone = SpineBoneData_Create(0, "b", nullptr);
    SpineIkConstraintData* ik = SpineIkConstraintData_Create("ik");
    SpineTransformConstraintData* transform = SpineTransformConstraintData_Create("t");
    SpinePathConstraintData* path = SpinePathConstraintData_Create("p");
    SpineSkin* source = SpineSkin_Create("source");
    SpineBoneDataArray_Add(source->bones, bone);
    SpineIkConstraintDataArray_Add(source->ikList, ik);
    SpineTransformConstraintDataArray_Add(source->transformList, transform);
    SpinePathConstraintDataArray_Add(source->pathList, path);
    SpineAttachment* point = CountedPoint("point");
    SpineMeshAttachment* mesh = SpineMeshAttachment_Create("mesh");
    SpineSkin_SetAttachment(source, 0, "point", point);
    SpineSkin_SetAttachment(source, 1, "mesh", mesh);
    // A null entry is not carried over, so the copied skin ends up with two entries and not three.
    SpineSkin_SetAttachment(source, 2, "empty", nullptr);

    SpineSkin* custom = SpineSkin_Create("custom");
    SpineSkin_CopySkin(custom, source);
    SpineAttachment* firstPoint = SpineSkin_GetAttachment(custom, 0, "point");
    auto* firstMesh = static_cast<SpineMeshAttachment*>(SpineSkin_GetAttachment(custom, 1, "mesh"));
    ASSERT_NE(firstPoint, nullptr);
    // The copied skin gets its own point with its own count, so either skin can be disposed of
    // without affecting the other's.
    EXPECT_NE(firstPoint, point);
    EXPECT_EQ(firstPoint->useCount, 1);
    ASSERT_NE(firstMesh, nullptr);
    EXPECT_EQ(firstMesh->sourceMesh, mesh);  // meshes copy as linked meshes
    EXPECT_EQ(SpineSkin_GetAttachment(custom, 2, "empty"), nullptr);

    SpineSkin_CopySkin(custom, source);  // the second copy releases the first copies
    EXPECT_EQ(custom->bones->size, 1);
    EXPECT_EQ(custom->ikList->size, 1);
    EXPECT_EQ(custom->transformList->size, 1);
    EXPECT_EQ(custom->pathList->size, 1);
    // firstPoint has been freed by now; only its address may be compared, and it must not be read
    // through.
    EXPECT_NE(SpineSkin_GetAttachment(custom, 0, "point"), firstPoint);
    EXPECT_EQ(g_freed, 1);  // the first copy of the point
    EXPECT_EQ(point->useCount, 1);
    // The linked copies point at this mesh without counting as users of it. Nothing but the order
    // of disposal keeps it alive for them.
    EXPECT_EQ(mesh->useCount, 1);
    int32_t entries = 0;
    for (SpineSkinEntry* e = SpineSkin_GetAttachments(custom); e; e = e->next) ++entries;
    EXPECT_EQ(entries, 2);

    SpineSkin_Dispose(custom);  // linked meshes go before their parent
    SpineSkin_Dispose(source);
    // The first copy, the second copy and the original point make three; the meshes have no
    // counting hook.
    EXPECT_EQ(g_freed, 3);
    // The skins only list these records and do not own them, so the test frees them itself once
    // both skins are gone.
    SpineBoneData_Dispose(bone);
    SpineIkConstraintData_Dispose(ik);
    SpineTransformConstraintData_Dispose(transform);
    SpinePathConstraintData_Dispose(path);
}

// A skeleton record with three slots, as the posing code lays it out.
struct FakeSkeleton {
    // The members point at one another: bone refers to skeleton, and skeleton to the slot vector's
    // storage. An instance must therefore stay where it was built and not be copied.
    SpineSkeletonData* data = SpineSkeletonData_Create();
    SpineBoneData* boneData = SpineBoneData_Create(0, "root", nullptr);
    SpineBone bone{};
    SpineSkeleton skeleton{};
    std::vector<SpineSlotData*> slotData;
    std::vector<SpineSlot*> slots;

    FakeSkeleton() {
        bone.data = boneData;
        bone.skeleton = &skeleton;
        skeleton.data = data;
        // All three slots share the name "slot", so only the index tells them apart.
        for (int32_t i = 0; i < 3; ++i) slotData.push_back(SpineSlotData_Create(i, "slot", boneData));
    }
    // Kept apart from the constructor because creating a slot applies its setup pose, which reads
    // the skeleton's skins and the setup names. Tests that need those must fill them in before
    // calling this.
    void MakeSlots() {
        for (SpineSlotData* d : slotData) slots.push_back(SpineSlot_Create(d, &bone));
        // Taken only after the vector is complete, since a later push_back could move its storage
        // and leave the skeleton with an old pointer. For the same reason this is called once per
        // instance.
        skeleton.slots = slots.data();
        skeleton.slotCount = static_cast<int32_t>(slots.size());
    }
    ~FakeSkeleton() {
        // The slots go first because they were created from the slot data, and the slot data in
        // turn refers to the bone data.
        for (SpineSlot* slot : slots) SpineSlot_Dispose(slot);
        for (SpineSlotData* d : slotData) SpineSlotData_Dispose(d);
        SpineBoneData_Dispose(boneData);
        SpineSkeletonData_Dispose(data);
    }
};

// The three slots cover the three outcomes: swapped for the counterpart, left alone because the
// slot shows something else, and left alone because the new skin has no attachment under that
// name.
TEST(SpineSkin, AttachAllSwapsOnlyWhatTheOldSkinShowed) {
    FakeSkeleton fake;
    fake.MakeSlots();
    SpineSkin* oldSkin = SpineSkin_Create("old");
    SpineSkin* newSkin = SpineSkin_Create("new");
    SpineAttachment* oldArm = CountedPoint("old arm");
    SpineAttachment* oldLeg = CountedPoint("old leg");
    SpineAttachment* oldHat = CountedPoint("old hat");
    SpineAttachment* newArm = CountedPoint("new arm");
    SpineAttachment* newLeg = CountedPoint("new leg");
    SpineAttachment* other = CountedPoint("other");
    SpineSkin_SetAttachment(oldSkin, 0, "arm", oldArm);
    SpineSkin_SetAttachment(oldSkin, 1, "leg", oldLeg);
    SpineSkin_SetAttachment(oldSkin, 2, "hat", oldHat);
    // The skeleton has three slots, so index 7 must be skipped before the slot array is read.
    SpineSkin_SetAttachment(oldSkin, 7, "beyond", CountedPoint("beyond"));  // no such slot
    SpineSkin_SetAttachment(newSkin, 0, "arm", newArm);
    SpineSkin_SetAttachment(newSkin, 1, "leg", newLeg);
    // The new skin does have an entry for slot 2, but under another name. Slot and name must both
    // match, so the hat stays.
    SpineSkin_SetAttachment(newSkin, 2, "other", other);  // hat has no counterpart
    fake.slots[0]->attachment = oldArm;
    fake.slots[1]->attachment = other;  // not from the old skin: left alone
    fake.slots[2]->attachment = oldHat;
    SpineSkin_AttachAll(newSkin, &fake.skeleton, oldSkin);
    EXPECT_EQ(fake.slots[0]->attachment, newArm);
    EXPECT_EQ(fake.slots[1]->attachment, other);
    EXPECT_EQ(fake.slots[2]->attachment, oldHat);
    EXPECT_EQ(newArm->useCount, 1);  // slots hold no references
    // From here on the slots point at freed attachments, so nothing may read those pointers before
    // the fixture disposes of the slots.
    SpineSkin_Dispose(oldSkin);
    SpineSkin_Dispose(newSkin);
}

// Creating a slot fills in its colours and its attachment. The attachment is looked up in the
// current skin first and then in the default one.
TEST(SpineSlot, SetupPoseFromTheSkeletonsSkins) {
    FakeSkeleton fake;
    SpineSkin* defaultSkin = SpineSkin_Create("default");
    SpineSkin* current = SpineSkin_Create("current");
    fake.data->skins = SPINE_CALLOC(SpineSkin*, 2);
    // Both skins are handed to the data record, so unlike the test above this one does not dispose
    // of them itself.
    fake.data->skins[0] = defaultSkin;
    fake.data->skins[1] = current;
    fake.data->skinCount = 2;
    fake.data->mainSkin = defaultSkin;
    SpineAttachment* fromDefault = CountedPoint("d");
    SpineAttachment* fromCurrent = CountedPoint("c");
    SpineSkin_SetAttachment(defaultSkin, 0, "body", fromDefault);
    SpineSkin_SetAttachment(defaultSkin, 1, "body", CountedPoint("shadowed"));
    SpineSkin_SetAttachment(current, 1, "body", fromCurrent);
    // Assigned directly and not through SpineSkeleton_SetSkin, so the attachments checked below
    // can only come from slot creation.
    fake.skeleton.skin = current;
    fake.slotData[0]->color = {0.5f, 0.5f, 0.5f, 1};
    fake.slotData[0]->dark = SpineColor_Create();
    *fake.slotData[0]->dark = {0.25f, 0, 0, 1};
    for (SpineSlotData* d : fake.slotData) SpineSlotData_SetAttachmentName(d, "body");
    SpineSlotData_SetAttachmentName(fake.slotData[2], "missing");
    fake.MakeSlots();

    EXPECT_EQ(fake.slots[0]->attachment, fromDefault);  // the current skin lacks it
    EXPECT_EQ(fake.slots[1]->attachment, fromCurrent);  // the current skin first
    EXPECT_EQ(fake.slots[2]->attachment, nullptr);
    EXPECT_EQ(fake.slots[0]->color.r, 0.5f);
    ASSERT_NE(fake.slots[0]->dark, nullptr);
    // The slot has a dark colour of its own with the same values, so tinting one slot does not
    // alter the shared data.
    EXPECT_NE(fake.slots[0]->dark, fake.slotData[0]->dark);
    EXPECT_EQ(fake.slots[0]->dark->r, 0.25f);
    // Slot data without a dark colour gives a slot without one, so code that reads dark has to
    // check for null.
    EXPECT_EQ(fake.slots[1]->dark, nullptr);
    EXPECT_EQ(fake.slots[0]->bone, &fake.bone);
    // A negative slot index finds nothing, even though "body" exists in both skins.
    EXPECT_EQ(SpineSkeleton_GetAttachment(&fake.skeleton, -1, "body"), nullptr);
}

// Deform values are offsets or positions for one particular set of vertices, so they survive a
// change only if the old and new attachments have the same deform source.
TEST(SpineSlot, DeformValuesStayOnlyBetweenAttachmentsOfOneDeformSource) {
    SpineMeshAttachment* mesh = SpineMeshAttachment_Create("mesh");
    SpineMeshAttachment* inherits = SpineMeshAttachment_NewLinkedMesh(mesh);
    SpineMeshAttachment* ownDeform = SpineMeshAttachment_NewLinkedMesh(mesh);
    // A new linked mesh shares its parent's deform source. Pointing this one at itself makes it a
    // source of its own, so changing between it and mesh has to drop the values.
    ownDeform->deformSource = ownDeform;
    SpineRegionAttachment* region = SpineRegionAttachment_Create("region");
    SpineSlotData* data = SpineSlotData_Create(0, "slot", nullptr);
    // The slot has no bone and its data names no attachment, so it starts out empty; the first
    // step is therefore a change from nothing.
    SpineSlot* slot = SpineSlot_Create(data, nullptr);
    slot->deform = SPINE_CALLOC(float, 4);
    slot->deformFloatCapacity = 4;

    // The steps run in sequence on one slot, so each expectation depends on the row before it.
    // Moving or adding a row changes what the next one starts from.
    struct Step {
        SpineAttachment* to;
        bool kept;
    } steps[] = {
        {mesh, false},       // from nothing
        {inherits, true},    // mesh to a linked mesh inheriting its deform
        {inherits, true},    // the same one: nothing changes
        {mesh, true},        // and back
        {ownDeform, false},  // a linked mesh with its own deform
        {mesh, false},
        {region, false},     // a region
        {mesh, false},
        {nullptr, false},    // null
    };
    for (const Step& step : steps) {
        // Filled again before each step, so that a count cleared by an earlier step cannot pass
        // for one cleared by this step.
        slot->deformFloatCount = 4;
        SpineSlot_SetAttachment(slot, step.to);
        EXPECT_EQ(slot->attachment, step.to);
        EXPECT_EQ(slot->deformFloatCount, step.kept ? 4 : 0) << (step.to ? step.to->name : "null");
    }
    SpineSlot_Dispose(slot);
    SpineSlotData_Dispose(data);
    // No skin ever held these attachments, so the test frees them directly. The linked meshes go
    // before the mesh they were made from.
    SpineAttachment_Dispose(region);
    SpineAttachment_Dispose(ownDeform);
    SpineAttachment_Dispose(inherits);
    SpineAttachment_Dispose(mesh);
}

}  // namespace
