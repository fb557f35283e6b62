// The runtime skeleton: creation, the update cache's order with constraints
// sharing bones, skin-only bones and constraints, skin switching, and posing
// records that name missing or out-of-range bones without reading past them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skeleton/spine_attachment_geometry.h"
#include "skeleton/spine_attachment_kinds.h"
#include "skeleton/spine_ik_transform_constraints.h"
#include "skeleton/spine_path_constraint.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_slot.h"
#include "skeleton_data_builder.h"

namespace {

// The cache as text: bone names and "ik", "tc", "path".
std::string CacheText(const SpineSkeleton* skeleton) {
    // Bones print by name but constraints only by kind, so two constraints of the same kind look
    // alike in the result. A bone that is posed twice appears twice.
    std::string text;
    for (int32_t i = 0; i < skeleton->updateCacheCount; ++i) {
        const SpineUpdateCacheEntry& entry = skeleton->updateCache[i];
        // The separator goes in front of each entry but the first, so the expected strings carry
        // no trailing space.
        if (!text.empty()) text += ' ';
        switch (entry.kind) {
            // The entry's object pointer has no type of its own; kind decides what it may be cast
            // to, and only bones are cast here.
            case SPINE_UPDATE_BONE: text += static_cast<SpineBone*>(entry.object)->data->name; break;
            case SPINE_UPDATE_IK_CONSTRAINT: text += "ik"; break;
            case SPINE_UPDATE_TRANSFORM_CONSTRAINT: text += "tc"; break;
            case SPINE_UPDATE_PATH_CONSTRAINT: text += "path"; break;
        }
    }
    return text;
}

// b0 is the root; b1 and b3 and b4 hang on it, b2 on b1; slot s0 on b0.
void FiveBones(SkeletonDataBuilder& builder) {
    // Parents come before their children because a bone names its parent by index. At setup, with
    // y up, the world positions are b1 (10, 0), b2 (20, 0), b3 (0, 10) and b4 (20, 20); later
    // tests count on these numbers.
    builder.Bone("b0", -1);
    builder.Bone("b1", 0, SPINE_TRANSFORM_NORMAL, {10, 0}, 10);
    builder.Bone("b2", 1, SPINE_TRANSFORM_NORMAL, {10, 0}, 10);
    builder.Bone("b3", 0, SPINE_TRANSFORM_NORMAL, {0, 10}, 5);
    builder.Bone("b4", 0, SPINE_TRANSFORM_NORMAL, {20, 20});
    builder.Slot("s0", 0);
}

// Each case adds constraints to the same five bones and compares the whole cache as text. Bones go
// in on demand: a constraint first pulls in the bones it reads, with their parents, then itself,
// and the bones still unsorted follow in index order. For the "transform" case, target b3 brings
// b0 and b3, then come b1 and tc, and b2 and b4 are left for the end.
TEST(SpineSkeleton, UpdateCacheOrdersConstraintsAfterWhatTheyRead) {
    struct Case {
        const char* name;
        // A captureless lambda converts to this plain function pointer, so a case can work only on
        // the builder it is handed.
        void (*build)(SkeletonDataBuilder&);
        const char* cache;
    } cases[] = {
        {"no constraints", [](SkeletonDataBuilder&) {}, "b0 b1 b2 b3 b4"},
        // The child of a transformed bone sorts again after the constraint.
        {"transform", [](SkeletonDataBuilder& b) { b.Transform("t", 0, {1}, 3); }, "b0 b3 b1 tc b2 b4"},
        {"local transform sorts the parents first",
         [](SkeletonDataBuilder& b) { b.Transform("t", 0, {2}, 3)->local = 1; }, "b0 b3 b1 b2 tc b4"},
        {"ik then transform sharing b1",
         [](SkeletonDataBuilder& b) {
             // The IK constraint sorts its target b4 with b0, then b1 and its child b2, then
             // itself. The transform finds its target b1 already sorted and adds only b3 before
             // itself. b2 is not repeated after ik, since the constraint poses it too.
             b.Ik("i", 0, {1, 2}, 4);
             b.Transform("t", 1, {3}, 1);
         },
         "b0 b4 b1 b2 ik b3 tc"},
        {"one-bone ik lets its children sort again",
         [](SkeletonDataBuilder& b) { b.Ik("i", 0, {1}, 4); }, "b0 b4 b1 ik b2 b3"},
        // One order for two constraints: the IK one sorts, the transform never.
        {"shared order", [](SkeletonDataBuilder& b) {
             // Sorting visits one constraint for each order number, so the second holder of order
             // 0 is left out altogether. Adding the transform first does not help it.
             b.Transform("t", 0, {3}, 1);
             b.Ik("i", 0, {1}, 4);
         },
         "b0 b4 b1 ik b2 b3"},
        {"order outside the range", [](SkeletonDataBuilder& b) { b.Transform("t", 1, {3}, 1); }, "b0 b1 b2 b3 b4"},
        {"negative order", [](SkeletonDataBuilder& b) { b.Ik("i", -1, {1}, 4); }, "b0 b1 b2 b3 b4"},
        // A constraint naming a bone the skeleton does not have stays out.
        {"missing target", [](SkeletonDataBuilder& b) { b.Ik("i", 0, {1, 2}, -1); }, "b0 b1 b2 b3 b4"},
        {"missing bone", [](SkeletonDataBuilder& b) { b.Transform("t", 0, {3, -1}, 1); }, "b0 b1 b2 b3 b4"},
        {"missing path slot", [](SkeletonDataBuilder& b) { b.Path("p", 0, {1}, -1); }, "b0 b1 b2 b3 b4"},
        // An inactive target (a skin-only bone without a skin) keeps the constraint out.
        {"inactive target", [](SkeletonDataBuilder& b) {
             // b4 drops out of the cache along with the constraint, which is why this expected
             // text has four bones and not five.
             b.data()->bones[4]->skinOnly = 1;
             b.Ik("i", 0, {1}, 4);
         },
         "b0 b1 b2 b3"},
        {"skin-only constraint without a skin", [](SkeletonDataBuilder& b) { b.Ik("i", 0, {1}, 4)->skinOnly = 1; },
         "b0 b1 b2 b3 b4"},
        // A weighted path on the target slot: its bones sort before the constraint.
        {"weighted path", [](SkeletonDataBuilder& b) {
             SpinePathAttachment* path = SpinePathAttachment_Create("path");
             // The list reads as a count followed by that many bone indices: one bone (3) for the
             // first vertex, two bones (4 and 2) for the second.
             const int32_t bones[] = {1, 3, 2, 4, 2};
             path->boneListLength = 5;
             path->bones = SPINE_CALLOC(int32_t, 5);
             std::copy(bones, bones + 5, path->bones);
             SpineSkin_SetAttachment(b.Skin("default"), 0, "path", path);
             // b2 appears twice in the result. It is posed before the path because the path's
             // vertices hang on it, and again afterwards because the constraint moves its parent
             // b1.
             b.Path("p", 0, {1}, 0);
         },
         "b0 b3 b4 b1 b2 path b2"},
        {"ik and path sharing b1", [](SkeletonDataBuilder& b) {
             SpineSkin_SetAttachment(b.Skin("default"), 0, "path", SpinePathAttachment_Create("path"));
             // The path is added first but has order 1, so the order field and not the order of
             // adding decides that ik runs before it. b2 waits until ik has moved b1 and is then
             // sorted for the path, which constrains it.
             b.Path("p", 1, {1, 2}, 0);
             b.Ik("i", 0, {1}, 4);
         },
         "b0 b4 b1 ik b2 path b3"},
        {"unweighted path sorts the slot's bone", [](SkeletonDataBuilder& b) {
             // This skin is neither the default nor the current one, yet its path still counts:
             // the slot's bone b0 must be posed before the constraint whichever skin is worn
             // later.
             SpineSkin_SetAttachment(b.Skin("other"), 0, "path", SpinePathAttachment_Create("path"));
             b.Path("p", 0, {3}, 0);
         },
         "b0 b3 path b1 b2 b4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The builder is declared before the skeleton is created and outlives it, because the
        // skeleton keeps pointing into the builder's data. Each case gets a fresh one, so changes
        // such as skinOnly do not leak into the next.
        SkeletonDataBuilder builder;
        FiveBones(builder);
        c.build(builder);
        SpineSkeleton* skeleton = SpineSkeleton_Create(builder.data());
        EXPECT_EQ(CacheText(skeleton), c.cache);
        SpineSkeleton_UpdateWorldTransform(skeleton);  // runs whatever is cached
        SpineSkeleton_Dispose(skeleton);
    }
}

// One skeleton goes through no skin, "arms", "reach" and no skin again, and each change must
// rebuild both the active flags and the cache. b2 belongs to "arms"; b4 and the IK constraint
// belong to "reach".
TEST(SpineSkeleton, SkinOnlyBonesAndConstraintsFollowTheSkin) {
    SkeletonDataBuilder builder;
    FiveBones(builder);
    builder.data()->bones[2]->skinOnly = 1;
    builder.data()->bones[4]->skinOnly = 1;
    SpineIkConstraintData* ik = builder.Ik("i", 0, {3}, 4);
    ik->skinOnly = 1;
    SpineSkin* skin = builder.Skin("arms");
    SpineBoneDataArray_Add(skin->bones, builder.data()->bones[2]);
    SpineSkin* withIk = builder.Skin("reach");
    SpineBoneDataArray_Add(withIk->bones, builder.data()->bones[4]);
    SpineIkConstraintDataArray_Add(withIk->ikList, ik);

    SpineSkeleton* skeleton = SpineSkeleton_Create(builder.data());
    // Without a skin, the skin-only b2 and b4 are left out, and so is the constraint, which is
    // itself skin-only and also aims at b4.
    EXPECT_EQ(CacheText(skeleton), "b0 b1 b3");
    EXPECT_FALSE(skeleton->bones[2]->active);

    EXPECT_TRUE(SpineSkeleton_SetSkinByName(skeleton, "arms"));
    EXPECT_EQ(CacheText(skeleton), "b0 b1 b2 b3");
    // A bone listed by the skin needs its parents posed too, so the chain b2, b1, b0 is checked as
    // a whole.
    for (int32_t i : {0, 1, 2}) EXPECT_TRUE(skeleton->bones[i]->active) << i;
    EXPECT_EQ(skeleton->bones[2]->active, -1);  // a skin writes -1 for true
    EXPECT_FALSE(skeleton->ikConstraints[0]->active);

    EXPECT_TRUE(SpineSkeleton_SetSkinByName(skeleton, "reach"));
    // The constraint aims b3 at b4, so b4 is sorted ahead of b3 although its index is higher. b2
    // is gone again because "reach" does not list it.
    EXPECT_EQ(CacheText(skeleton), "b0 b4 b3 ik b1");
    EXPECT_TRUE(skeleton->ikConstraints[0]->active);
    EXPECT_FALSE(skeleton->bones[2]->active);

    // An unknown name returns false and keeps the current skin, whereas a null name, further down,
    // is a valid request to take the skin off.
    EXPECT_FALSE(SpineSkeleton_SetSkinByName(skeleton, "none such"));  // unchanged
    EXPECT_EQ(skeleton->skin, withIk);

    // Setting the current skin again rebuilds nothing.
    skeleton->updateCacheCount = 0;
    // The count was zeroed by hand just above. A rebuild would fill it again, so a count still at
    // zero shows that none took place.
    SpineSkeleton_SetSkin(skeleton, withIk);
    EXPECT_EQ(skeleton->updateCacheCount, 0);

    EXPECT_TRUE(SpineSkeleton_SetSkinByName(skeleton, nullptr));
    EXPECT_EQ(skeleton->skin, nullptr);
    EXPECT_EQ(CacheText(skeleton), "b0 b1 b3");
    EXPECT_FALSE(skeleton->bones[4]->active);
    SpineSkeleton_Dispose(skeleton);
}

// Checks what creation wires up from the data: parent and child links, slots on their bones, the
// draw order, and the attachments shown at setup. It then changes skins twice to follow the "hand"
// attachment of s1.
TEST(SpineSkeleton, CreationLinksBonesSlotsAndSetupAttachments) {
    SkeletonDataBuilder builder;
    FiveBones(builder);
    // This is slot index 1, since FiveBones already added s0. The skins below file their
    // attachments under that index and the setup name "hand"; the attachments' own names play no
    // part in the lookup.
    builder.Slot("s1", 2, "hand");
    SpineSkin* main = builder.Skin("default");
    SpineSkin* red = builder.Skin("red");
    SpineSkin* blue = builder.Skin("blue");
    SpinePointAttachment* plain = SpinePointAttachment_Create("plain");
    SpinePointAttachment* redHand = SpinePointAttachment_Create("red");
    SpinePointAttachment* blueHand = SpinePointAttachment_Create("blue");
    SpineSkin_SetAttachment(main, 1, "hand", plain);
    SpineSkin_SetAttachment(red, 1, "hand", redHand);
    SpineSkin_SetAttachment(blue, 1, "hand", blueHand);

    SpineSkeleton* skeleton = SpineSkeleton_Create(builder.data());
    // ASSERT and not EXPECT, because the checks after it index into the bone array and would read
    // past a shorter one.
    ASSERT_EQ(skeleton->boneCount, 5);
    EXPECT_EQ(skeleton->root, skeleton->bones[0]);
    ASSERT_EQ(skeleton->bones[0]->childrenCount, 3);  // children in bone order
    EXPECT_EQ(skeleton->bones[0]->children[0], skeleton->bones[1]);
    EXPECT_EQ(skeleton->bones[0]->children[2], skeleton->bones[4]);
    EXPECT_EQ(skeleton->bones[2]->parent, skeleton->bones[1]);
    EXPECT_EQ(SpineSkeleton_FindBone(skeleton, "b3"), skeleton->bones[3]);
    // Names compare with case, so "B3" does not find b3.
    EXPECT_EQ(SpineSkeleton_FindBone(skeleton, "B3"), nullptr);
    EXPECT_EQ(SpineSkeleton_FindSlot(skeleton, "s1"), skeleton->slots[1]);
    EXPECT_EQ(skeleton->slots[1]->bone, skeleton->bones[2]);
    EXPECT_EQ(skeleton->drawOrder[1], skeleton->slots[1]);
    EXPECT_EQ(skeleton->slots[1]->attachment, plain);  // from the default skin
    EXPECT_EQ(skeleton->scaleX, 1.0f);
    EXPECT_EQ(skeleton->color.a, 1.0f);

    // Without a current skin the setup names are looked up in the new skin;
    // with one, what the old skin showed is replaced.
    SpineSkeleton_SetSkin(skeleton, red);
    EXPECT_EQ(skeleton->slots[1]->attachment, redHand);
    SpineSkeleton_SetSkin(skeleton, blue);
    EXPECT_EQ(skeleton->slots[1]->attachment, blueHand);
    EXPECT_EQ(SpineSkeleton_GetAttachment(skeleton, 1, "hand"), blueHand);
    SpineSkeleton_Dispose(skeleton);

    // Data with no bones must still give a usable skeleton: the root is null, the cache is empty,
    // and updating and disposing both cope with that.
    SkeletonDataBuilder empty;
    SpineSkeleton* none = SpineSkeleton_Create(empty.data());
    EXPECT_EQ(none->root, nullptr);
    EXPECT_EQ(none->updateCacheCount, 0);
    SpineSkeleton_UpdateWorldTransform(none);
    SpineSkeleton_Dispose(none);
}

TEST(SpineSkeleton, YDownRootLandsAboveTheSkeletonPosition) {
    // The y direction is one setting for the whole process and not per skeleton, so the old value
    // is put back at the end for the tests that follow.
    const int32_t saved = SpineBone_GetYDown();
    SkeletonDataBuilder builder;
    builder.Bone("root", -1, SPINE_TRANSFORM_NORMAL, {0, 10});
    SpineSkeleton* skeleton = SpineSkeleton_Create(builder.data());
    skeleton->x = 100, skeleton->y = 100;
    for (int32_t ydown : {1, 0}) {
        SpineBone_SetYDown(ydown);
        SpineSkeleton_UpdateWorldTransform(skeleton);
        EXPECT_EQ(skeleton->root->worldX, 100.0f);
        // The root's local y of 10 is added to the skeleton's y when y points up, 100 + 10 = 110,
        // and subtracted when it points down, 100 - 10 = 90.
        EXPECT_EQ(skeleton->root->worldY, ydown ? 90.0f : 110.0f);
    }
    SpineSkeleton_Dispose(skeleton);
    SpineBone_SetYDown(saved);
}

// A root has no parent matrix: IK on it aims in the skeleton's own frame.
TEST(SpineSkeleton, IkOnTheRootAimsInTheSkeletonFrame) {
    const int32_t saved = SpineBone_GetYDown();
    SkeletonDataBuilder builder;
    FiveBones(builder);
    builder.Ik("i", 0, {0}, 4);
    SpineSkeleton* skeleton = SpineSkeleton_Create(builder.data());
    // b4 is listed twice: once as the target the constraint reads, and again because turning b0
    // moves everything beneath it.
    EXPECT_EQ(CacheText(skeleton), "b0 b4 ik b1 b2 b3 b4");
    // The offset and the uneven scale make a wrong frame visible. With y up, b4 lands at (20 * 2 +
    // 7, 20 - 3) = (47, 17). Taking the position and scale out again gives (20, 20), which is 45
    // degrees; leaving the scale in would aim at (40, 20), about 26.6 degrees.
    skeleton->x = 7, skeleton->y = -3, skeleton->scaleX = 2;
    for (int32_t ydown : {0, 1}) {
        SpineBone_SetYDown(ydown);
        SpineSkeleton_UpdateWorldTransform(skeleton);
        EXPECT_NEAR(skeleton->root->arotation, 45.0f, 1e-4f) << ydown;
        EXPECT_EQ(skeleton->root->worldX, 7.0f);
    }
    SpineSkeleton_Dispose(skeleton);
    SpineBone_SetYDown(saved);
}

TEST(SpineSkeleton, VertexWorldPositionsReadOnlyWithinTheirArrays) {
    // The expected world y values hold for y up only; with y down the 2 of vertex 0 would come out
    // as -2.
    YDownGuard yUp(0);
    SkeletonDataBuilder builder;
    FiveBones(builder);
    SpineSkeleton* skeleton = SpineSkeleton_Create(builder.data());
    SpineSkeleton_UpdateWorldTransform(skeleton);
    SpineMeshAttachment* mesh = SpineMeshAttachment_Create("bad");
    // Vertex 0: two pairs, one bone out of range; vertex 1: a count running
    // past the list; the vertices hold fewer pairs than the list names.
    const int32_t bones[] = {2, 1, 99, 7, -3};
    // These counts are the only bounds the computation has, so they must match the sizes allocated
    // beside them.
    mesh->boneListLength = 5;
    mesh->bones = SPINE_CALLOC(int32_t, 5);
    std::copy(bones, bones + 5, mesh->bones);
    mesh->vertexDataCount = 6;
    mesh->vertices = SPINE_CALLOC(float, 6);
    const float vertices[] = {1, 2, 1, 3, 4, 1};
    std::copy(vertices, vertices + 6, mesh->vertices);
    // Eight floats are four vertices, although the bone list describes only two and the vertex
    // data holds only two triples of x, y and weight.
    mesh->worldFloatCount = 8;
    SpineSlot* slot = skeleton->slots[0];
    // The deform holds a single pair of zeros, fewer than the bone list calls for. It leaves
    // vertex 0 where it was and checks that the deform count is respected as well.
    slot->deform = SPINE_CALLOC(float, 2);
    slot->deformFloatCapacity = slot->deformFloatCount = 2;
    // Left uninitialised on purpose of the check: the zeros expected below can only be relied on
    // if the computation writes each output, even for vertices it has no data for.
    float world[8];
    SpineVertexAttachment_ComputeWorldVertices(mesh, slot, 0, 8, world, 0, 2);
    // Only bone 1's pair counts for vertex 0: (1, 2) in b1 (at 10, 0) with weight 1.
    EXPECT_FLOAT_EQ(world[0], 11);
    EXPECT_FLOAT_EQ(world[1], 2);
    for (int k = 2; k < 8; ++k) EXPECT_EQ(world[k], 0) << k;
    SpineVertexAttachment_ComputeWorldVertices(mesh, slot, 40, 4, world, 0, 2);  // start past the list
    // world[0] held 11 from the call before, so a zero here shows that the output was overwritten
    // and not just skipped.
    EXPECT_EQ(world[0], 0);
    SpineMeshAttachment_Dispose(mesh);

    // Unweighted vertices sit in the slot bone's space; deform values replace them.
    SpineBoundingBoxAttachment* box = SpineBoundingBoxAttachment_Create("box");
    box->vertexDataCount = box->worldFloatCount = 4;
    box->vertices = SPINE_CALLOC(float, 4);
    const float corners[] = {1, 2, 3, 4};
    std::copy(corners, corners + 4, box->vertices);
    // A separate slot on b1 is used because s0 sits on the root at the origin, where a missing
    // bone offset would go unnoticed. On b1, corner (1, 2) becomes (11, 2).
    SpineSlot* onB1 = SpineSlot_Create(builder.data()->slots[0], skeleton->bones[1]);
    SpineVertexAttachment_ComputeWorldVertices(box, onB1, 0, 4, world, 0, 2);
    EXPECT_EQ(std::vector<float>(world, world + 4), (std::vector<float>{11, 2, 13, 4}));
    onB1->deform = SPINE_CALLOC(float, 4);
    onB1->deformFloatCapacity = onB1->deformFloatCount = 4;
    const float deform[] = {5, 6, 7, 8};
    std::copy(deform, deform + 4, onB1->deform);
    SpineVertexAttachment_ComputeWorldVertices(box, onB1, 2, 2, world, 0, 2);  // the second vertex only
    // The second deform pair (7, 8) plus b1's x of 10 gives (17, 8). Were the deform added to the
    // corner (3, 4), the result would be (20, 12).
    EXPECT_EQ(std::vector<float>(world, world + 2), (std::vector<float>{17, 8}));
    SpineSlot_Dispose(onB1);
    SpineBoundingBoxAttachment_Dispose(box);
    SpineSkeleton_Dispose(skeleton);
}

// Runs six combinations of speed mode and vertex count, all with no stored lengths. Where the path
// cannot be solved, b1 and b2 must keep their setup positions of 10 and 20.
TEST(SpineSkeleton, APathWithoutEnoughCurvesOrLengthsLeavesItsBonesAlone) {
    for (int32_t constantSpeed : {0, 1}) {
        for (int32_t floats : {0, 6, 12}) {
            SkeletonDataBuilder builder;
            FiveBones(builder);
            SpinePathConstraintData* data = builder.Path("p", 0, {1, 2}, 0);
            // Full mixes make sure that a path which was solved after all would show in the bones,
            // and not be hidden by a zero mix.
            data->mixRotate = data->mixX = data->mixY = 1;
            SpinePathAttachment* path = SpinePathAttachment_Create("path");
            path->constantSpeed = constantSpeed;
            path->vertexDataCount = path->worldFloatCount = floats;
            path->vertices = SPINE_CALLOC(float, static_cast<size_t>(floats));
            path->lengthCount = 0;  // no stored length at all
            SpineSkin_SetAttachment(builder.Skin("default"), 0, "path", path);
            // The name must be set before the skeleton is created, because creation looks up the
            // setup attachment that puts the path on the slot.
            SpineSlotData_SetAttachmentName(builder.data()->slots[0], "path");
            SpineSkeleton* skeleton = SpineSkeleton_Create(builder.data());
            SpineSkeleton_UpdateWorldTransform(skeleton);
            // Twelve floats with constant speed is the one combination whose positions are not
            // checked; there the update only has to run to its end.
            if (floats < 12 || !constantSpeed) {
                EXPECT_EQ(skeleton->bones[1]->worldX, 10.0f) << constantSpeed << " " << floats;
                EXPECT_EQ(skeleton->bones[2]->worldX, 20.0f) << constantSpeed << " " << floats;
            }
            SpineSkeleton_Dispose(skeleton);
        }
    }
}

// Nothing is asserted. The loop repeats creation, skin changes, updates and disposal over one
// shared data record, so a crash or a memory checker's report is what makes it fail.
TEST(SpineSkeleton, CreatedReskinnedAndDisposedManyTimes) {
    SkeletonDataBuilder builder;
    FiveBones(builder);
    // b2 is active only while the skin is on. The IK constraint on b1 and b2 therefore meets it
    // both active and inactive in each round.
    builder.data()->bones[2]->skinOnly = 1;
    builder.Ik("i", 0, {1, 2}, 4);
    builder.Transform("t", 1, {3}, 1)->mixRotate = 1;
    builder.Path("p", 2, {3}, 0)->mixRotate = 1;
    SpineSkin* skin = builder.Skin("default");
    SpineBoneDataArray_Add(skin->bones, builder.data()->bones[2]);
    SpinePathAttachment* path = SpinePathAttachment_Create("path");
    path->worldFloatCount = path->vertexDataCount = 12;
    path->vertices = SPINE_CALLOC(float, 12);
    // The remainder spreads the points over 0 to 6 (0, 3, 6, 2, 5, 1, 4, then again from 0), so
    // the curve is not collapsed into one point.
    for (int k = 0; k < 12; ++k) path->vertices[k] = static_cast<float>(k * 3 % 7);
    path->lengthCount = 1;
    path->lengths = SPINE_CALLOC(float, 1);
    path->lengths[0] = 10;
    SpineSkin_SetAttachment(skin, 0, "path", path);
    builder.data()->slots[0]->setupAttachment = SPINE_COPY_TEXT("path");
    for (int i = 0; i < 1000; ++i) {
        SpineSkeleton* skeleton = SpineSkeleton_Create(builder.data());
        SpineSkeleton_SetSkin(skeleton, skin);
        SpineSkeleton_UpdateWorldTransform(skeleton);
        // Taking the skin off before the second update makes the cache be rebuilt without b2, and
        // the skeleton is then disposed of in that state.
        SpineSkeleton_SetSkin(skeleton, nullptr);
        SpineSkeleton_UpdateWorldTransform(skeleton);
        SpineSkeleton_Dispose(skeleton);
    }
}

}  // namespace
