// What scripts change of a skeleton state: custom skins and their users,
// attachments found in other skins and in the custom list, a replaced
// custom attachment on every slot that shows it, slot colours, bone data
// shared by every state of the data, bone state written back through world
// positions (the 0.01 rule), and a copy of a state.
#include <gtest/gtest.h>

#include <memory>

#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "skeleton/skeleton_custom_skin.h"
#include "skeleton/skeleton_instance.h"
#include "skeleton/spine_attachment.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_slot.h"
#include "skeleton_document.h"
#include "value/object_container.h"
#include "value/shared_string.h"
#include "world/world_fixture.h"

namespace {

// Two slots on two bones; "head" only in the "alt" skin, "body" in both.
const char* kDocument = R"({
  "bones": [ { "name": "root" }, { "name": "arm", "parent": "root", "x": 10, "y": 5, "rotation": 90 } ],
  "slots": [ { "name": "a", "bone": "root", "attachment": "body" }, { "name": "b", "bone": "arm", "attachment": "body" } ],
  "skins": [
    { "name": "default", "attachments": { "a": { "body": { "width": 4, "height": 4 } },
                                           "b": { "body": { "width": 4, "height": 4 } } } },
    { "name": "alt", "attachments": { "a": { "head": { "width": 4, "height": 4 } } } } ],
  "animations": { "still": { } }
})";

class SkeletonEdits : public WorldTest {
protected:
    SkeletonEdits() : doc_(kDocument, 1) {}
    void SetUp() override {
        WorldTest::SetUp();
        ASSERT_NE(doc_.data(), nullptr) << doc_.error();
    }
    std::unique_ptr<SkeletonInstance> Make() { return std::make_unique<SkeletonInstance>(doc_.data()); }
    static double Read(int32_t map, const char* key) {
        RValue k;
        RValue_CreateString(&k, key);
        const DsMapEntry* e = DsMap_GetByIndex(map)->Find(&k);
        RValue_Free(&k);
        return e ? e->value.real : -12345;
    }
    SkeletonDocument doc_;
};

TEST_F(SkeletonEdits, CustomSkinsCountTheirUsers) {
    if (!g_ObjectContainer) ObjectContainer_Create(nullptr, 0);
    auto first = Make(), second = Make();
    SkeletonCustomSkin* skin = first->CreateSkin("mixed", {"default", "alt", "missing"});
    first->SetCustomSkin(skin);
    EXPECT_EQ(skin->users, 1);
    first->SetCustomSkin(skin);  // already in use: nothing changes
    EXPECT_EQ(skin->users, 1);
    second->SetCustomSkin(skin);
    EXPECT_EQ(skin->users, 2);
    EXPECT_STREQ(second->GetSkinName(), "mixed");
    second.reset();
    EXPECT_EQ(skin->users, 1);
    EXPECT_TRUE(ObjectContainer_Contains(skin));
    first->SetSkinByName("default");
    EXPECT_EQ(skin->users, 0);
    EXPECT_FALSE(ObjectContainer_Contains(skin));
}

TEST_F(SkeletonEdits, AttachmentsFromOtherSkinsAndTheCustomList) {
    auto s = Make();
    // "head" lives only in "alt", which is not the current skin.
    s->SetAttachment("a", "head", false);
    EXPECT_STREQ(s->GetSlotAttachmentName("a"), "head");
    EXPECT_STREQ(s->HasAttachment("a", "head", false), "head");
    EXPECT_EQ(s->HasAttachment("b", "head", false), nullptr);
    s->SetAttachment("a", nullptr, false);
    EXPECT_STREQ(s->GetSlotAttachmentName("a"), "");
    EXPECT_STREQ(s->GetSlotAttachmentName("nope"), "");
    // A custom attachment made once shows on any slot; replacing it updates both.
    const SpineColor white{1, 1, 1, 1};
    s->CreateCustomAttachment("patch", "page", -1, 8, 8, false, 0, 0, 1, 1, 0, 0, 1, 1, 0, white);
    s->SetAttachment("a", "patch", true);
    s->SetAttachment("b", "patch", false);
    const SpineAttachment* old = s->Skeleton()->slots[0]->attachment;
    s->CreateCustomAttachment("patch", "page", -1, 16, 16, true, 0, 0, 1, 1, 0, 0, 1, 1, 0, white);
    EXPECT_EQ(s->CustomAttachmentCount(), 1);
    EXPECT_NE(s->Skeleton()->slots[0]->attachment, old);
    EXPECT_EQ(s->Skeleton()->slots[0]->attachment, s->Skeleton()->slots[1]->attachment);
    EXPECT_TRUE(s->DestroyCustomAttachment("patch"));
    EXPECT_FALSE(s->DestroyCustomAttachment("patch"));
    EXPECT_EQ(s->Skeleton()->slots[0]->attachment, nullptr);
    EXPECT_EQ(s->Skeleton()->slots[1]->attachment, nullptr);
}

TEST_F(SkeletonEdits, SlotColoursAndBones) {
    auto s = Make();
    EXPECT_EQ(s->GetSlotColour("a"), 0xFFFFFFFFu);
    EXPECT_EQ(s->GetSlotColour("nope"), 0xFFFFFFFFu);
    EXPECT_EQ(s->GetSlotAlpha("nope"), 1.0f);
    s->SetSlotColour("a", 0x3366CC);
    s->SetSlotAlpha("a", 2);  // clamped
    // Red in the low byte: 0xCC, 0x66, 0x33 back as they went in.
    EXPECT_EQ(s->GetSlotColour("a"), 0xFF3366CCu);
    EXPECT_EQ(s->GetSlotAlpha("a"), 1.0f);

    const int32_t map = DsMap_CreateWithEntries(1, "x", 33.0, static_cast<const char*>(nullptr));
    EXPECT_FALSE(s->SetBoneData("nope", map));
    EXPECT_FALSE(s->SetBoneData("arm", map + 1000));
    EXPECT_TRUE(s->SetBoneData("arm", map));
    // The setup values are the data's: a state made afterwards starts there.
    auto later = Make();
    EXPECT_EQ(later->Skeleton()->bones[1]->x, 33.0f);
    ASSERT_TRUE(later->GetBoneData("arm", map));
    EXPECT_EQ(Read(map, "x"), 33.0);
    EXPECT_EQ(Read(map, "angle"), 90.0);

    // Bone state: the world position read back unchanged (within 0.01)
    // lets "x" and "y" apply; a moved one is converted into local values.
    later->Update(nullptr, nullptr, 0, 100, 50, 1, 1, 0);
    const int32_t state = DsMap_CreateWithEntries(1, "x", 0.0, static_cast<const char*>(nullptr));
    ASSERT_TRUE(later->GetBoneState(nullptr, "arm", state));
    const double wx = Read(state, "worldX");
    EXPECT_NEAR(wx, 133, 1e-3);
    {
        DsLockGuard lock;
        CDS_Map* m = DsMap_GetByIndex(state);
        RValue k, v = RValue_MakeReal(7);
        RValue_CreateString(&k, "x");
        m->Set(&k, &v, nullptr);
        RValue_Free(&k);
        RValue_CreateString(&k, "worldX");
        v = RValue_MakeReal(wx + 0.005);
        m->Set(&k, &v, nullptr);
        RValue_Free(&k);
    }
    ASSERT_TRUE(later->SetBoneState(nullptr, "arm", state));
    EXPECT_EQ(later->Skeleton()->bones[1]->x, 7.0f);
    {
        DsLockGuard lock;
        CDS_Map* m = DsMap_GetByIndex(state);
        RValue k, v = RValue_MakeReal(wx + 4);
        RValue_CreateString(&k, "worldX");
        m->Set(&k, &v, nullptr);
        RValue_Free(&k);
    }
    ASSERT_TRUE(later->SetBoneState(nullptr, "arm", state));
    EXPECT_NEAR(later->Skeleton()->bones[1]->x, 37.0f, 1e-3);
    DsMap_DestroyByIndex(map);
    DsMap_DestroyByIndex(state);
}

TEST_F(SkeletonEdits, ACopyTakesSkinAttachmentsMixesAndPose) {
    auto s = Make();
    s->SetSkinByName("alt");
    s->SetAttachment("a", "head", false);
    s->CreateCustomAttachment("patch", "page", -1, 8, 8, false, 0, 0, 1, 1, 0, 0, 1, 1, 0, SpineColor{1, 0, 0, 1});
    s->SetAttachment("b", "patch", true);
    s->Update(nullptr, nullptr, 0, 30, 40, 1, 1, 0);
    SkeletonInstance copy(nullptr);
    copy.CopyFrom(*s);
    EXPECT_STREQ(copy.GetSkinName(), "alt");
    EXPECT_STREQ(copy.GetSlotAttachmentName("a"), "head");
    EXPECT_STREQ(copy.GetSlotAttachmentName("b"), "patch");
    EXPECT_NE(copy.Skeleton()->slots[1]->attachment, s->Skeleton()->slots[1]->attachment);
    EXPECT_EQ(copy.Skeleton()->x, 30.0f);
    EXPECT_EQ(copy.Skeleton()->y, 40.0f);
    EXPECT_FALSE(copy.Dirty());
}

}  // namespace
