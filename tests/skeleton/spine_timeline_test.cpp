// Timelines: curve tables and values of every kind against the float32 numpy
// model of tools/make_skeleton_curve_fixture.py, the blend rules of the bone,
// colour and constraint kinds as tables, and the edge cases of events,
// attachments, deform, draw order and indices outside the skeleton.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "animation_rig.h"
#include "skeleton/spine_event.h"
#include "skeleton/spine_ik_transform_constraints.h"
#include "skeleton/spine_path_constraint.h"
#include "skeleton/spine_slot.h"

namespace {

// Picks the create function of the family that a fixture kind number belongs to. The target
// indices are fixed: slot 0 for colours, constraint 0, bone 1, and slot 1 for deform, which holds
// the mesh. Written and the deform branch of the test read these same targets, so a change here
// has to be made there too. A deform frame gets one vertex float.
SpineTimeline* MakeKind(int32_t type, int32_t frames, int32_t beziers, SpineMeshAttachment* mesh) {
    const auto t = static_cast<SpineTimelineType>(type);
    switch (t) {
        case SPINE_TIMELINE_RGBA:
        case SPINE_TIMELINE_RGB:
        case SPINE_TIMELINE_ALPHA:
        case SPINE_TIMELINE_RGBA2: return SpineSlotCurveTimeline_Create(t, frames, beziers, 0);
        case SPINE_TIMELINE_IK:
        case SPINE_TIMELINE_TRANSFORM:
        case SPINE_TIMELINE_PATH_POSITION:
        case SPINE_TIMELINE_PATH_SPACING:
        case SPINE_TIMELINE_PATH_MIX: return SpineConstraintTimeline_Create(t, frames, beziers, 0);
        case SPINE_TIMELINE_DEFORM: return SpineDeformTimeline_Create(frames, 1, beziers, 1, mesh);
        // Any other number goes to the bone family. That family returns null for a kind that is
        // not its own, so a bad number in the fixture stops the test at the null assertion after
        // the call.
        default: return SpineBoneTimeline_Create(t, frames, beziers, 1);
    }
}

// The fields each kind writes, in value order (IK: mix and softness only).
std::vector<float*> Written(int32_t type, SpineSkeleton* sk) {
    // These are the objects MakeKind aims its timelines at: bone 1, slot 0 and the first
    // constraint of each sort. The pointers reach into the live skeleton, so one read after an
    // apply sees the new value.
    SpineBone* b = sk->bones[1];
    SpineSlot* s = sk->slots[0];
    SpineIkConstraint* ik = sk->ikConstraints[0];
    SpineTransformConstraint* tc = sk->transformConstraints[0];
    SpinePathConstraint* pc = sk->pathConstraints[0];
    switch (type) {
        // The literals are the same numbers that MakeKind casts to SpineTimelineType, so they have
        // to agree with that enum. Position i in a list belongs to value offset i + 1 of the
        // frame, because offset 0 holds the time.
        case 4: return {&b->rotation};
        case 13: return {&b->x, &b->y};
        case 9: return {&b->x};
        case 10: return {&b->y};
        case 11: return {&b->scaleX, &b->scaleY};
        case 5: return {&b->scaleX};
        case 6: return {&b->scaleY};
        case 12: return {&b->shearX, &b->shearY};
        case 7: return {&b->shearX};
        case 8: return {&b->shearY};
        case 19: return {&s->color.r, &s->color.g, &s->color.b, &s->color.a};
        case 20: return {&s->color.r, &s->color.g, &s->color.b};
        case 1: return {&s->color.a};
        // Seven values: the light colour with alpha, then the dark colour without one. A
        // two-colour key carries no dark alpha.
        case 18: return {&s->color.r, &s->color.g, &s->color.b, &s->color.a, &s->dark->r, &s->dark->g, &s->dark->b};
        case 15: return {&ik->mix, &ik->softness};
        case 21: return {&tc->mixRotate, &tc->mixX, &tc->mixY, &tc->mixScaleX, &tc->mixScaleY, &tc->mixShearY};
        case 2: return {&pc->position};
        case 3: return {&pc->spacing};
        case 16: return {&pc->mixRotate, &pc->mixX, &pc->mixY};
    }
    // A kind without an entry yields an empty list, and the size check in the caller then skips
    // the applied comparison instead of indexing into nothing.
    return {};
}

// Replays the fixture line by line. The first word of a line says what the rest holds, and the
// timeline, kind and stride set by a case line stay in force until its end line. So a case line
// has to come before its frames, curves and values, and the keys and curves have to be set before
// the value lines sample them.
TEST(SpineTimeline, CurvesAndValuesOfEveryKindMatchTheModel) {
    std::ifstream in(WF_FIXTURE_DIR "/skeleton/curve_cases.txt");
    ASSERT_TRUE(in) << "curve_cases.txt missing";
    AnimationRig rig;
    SpineSkeleton* sk = rig.Make();
    // Constraint setup values 0, so that blend setup at alpha 1 writes the key.
    sk->ikConstraints[0]->data->mix = 0;
    sk->ikConstraints[0]->data->softness = 0;
    // Applying a timeline to an inactive constraint writes nothing, so the applied values could
    // not match. Asserting this first gives a clear failure instead of hundreds of unrelated
    // mismatches.
    ASSERT_TRUE(sk->ikConstraints[0]->active && sk->transformConstraints[0]->active && sk->pathConstraints[0]->active);
    // Scale keys are factors of the setup scale and rotation keys are offsets from the setup
    // rotation. With a factor base of 1 and an offset base of 0, the bone field ends up equal to
    // the key. The rig's own scale of 2 would double each expected scale.
    sk->bones[1]->data->scaleX = sk->bones[1]->data->scaleY = 1;
    sk->bones[1]->data->rotation = 0;
    std::string line;
    SpineTimeline* timeline = nullptr;
    int32_t type = 0, stride = 0, cases = 0, values = 0;
    std::vector<int> kinds;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string tag;
        row >> tag;
        if (tag == "case") {
            int32_t frames, beziers;
            row >> type >> stride >> frames >> beziers;
            timeline = MakeKind(type, frames, beziers, rig.mesh);
            ASSERT_NE(timeline, nullptr) << line;
            // The stride counts the time as well as the values, and the frame lines below rely on
            // it to know how many numbers to read.
            ASSERT_EQ(timeline->frameStride, stride);
            ++cases;
            kinds.push_back(type);
        } else if (tag == "frame") {
            int32_t f;
            float time;
            row >> f >> time;
            std::vector<float> v(static_cast<size_t>(stride), 0);
            // Reads stride - 1 values, since one place of the stride is the time. With a stride of
            // 3, for example, two values are read and the last element of v stays 0.
            for (int32_t k = 0; k + 1 < stride; ++k) row >> v[static_cast<size_t>(k)];
            if (type == SPINE_TIMELINE_DEFORM) {
                const float vertex = static_cast<float>(f % 2);  // keys 0, 1, 0, ...
                SpineDeformTimeline_SetFrame(static_cast<SpineDeformTimeline*>(timeline), f, time, &vertex);
            } else {
                SpineTimeline_SetFrameValues(timeline, f, time, v.data());
            }
        } else if (tag == "bezier") {
            int32_t b, f, k;
            float a[8];
            row >> b >> f >> k;
            for (float& x : a) row >> x;
            // The arguments are the Bezier's index, its frame and its value index, followed by
            // four points as time and value pairs: start, two control points, end.
            SpineTimeline_SetCurve(timeline, b, f, k, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
        } else if (tag == "stepped") {
            int32_t f;
            row >> f;
            SpineCurveTimeline_SetStepped(static_cast<SpineCurveTimeline*>(timeline), f);
        } else if (tag == "curves") {
            int32_t n;
            row >> n;
            auto* curve = static_cast<SpineCurveTimeline*>(timeline);
            // The count has to match before the loop indexes the table, or a longer fixture line
            // would read past its end.
            ASSERT_EQ(curve->curveCount, n) << "kind " << type;
            for (int32_t i = 0; i < n; ++i) {
                float expected;
                row >> expected;
                // Compares the stored curve types and samples themselves, so an error in building
                // the table shows up apart from an error in reading it. EXPECT_FLOAT_EQ allows 4
                // units in the last place.
                EXPECT_FLOAT_EQ(curve->curves[i], expected) << "kind " << type << " curve " << i;
            }
        } else if (tag == "value") {
            float time, expected;
            int32_t k;
            row >> time >> k >> expected;
            ++values;
            if (type == SPINE_TIMELINE_DEFORM) {
                // Keys alternate 0 and 1, so the vertex is the percent read
                // one way or the other.
                sk->slots[1]->deformFloatCount = 0;
                SpineTimeline_Apply(timeline, sk, -1, time, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
                const int32_t f = SpineTimeline_Search(timeline, time);
                // The parity of the frame found gives the two keys around the time. In frame 1 the
                // vertex runs from 1 to 0, so a percent of 0.25 has to give 1 + (0 - 1) * 0.25 =
                // 0.75.
                const float prev = static_cast<float>(f % 2), next = static_cast<float>((f + 1) % 2);
                ASSERT_EQ(sk->slots[1]->deformFloatCount, 1);
                EXPECT_FLOAT_EQ(sk->slots[1]->deform[0], prev + (next - prev) * expected) << "deform at " << time;
                // The checks below read a value by its offset in the frame and through Written,
                // and neither covers the vertices of a deform key.
                continue;
            }
            auto* curve = static_cast<SpineCurveTimeline*>(timeline);
            EXPECT_FLOAT_EQ(SpineCurveTimeline_CurveValue(curve, SpineTimeline_Search(timeline, time), k, time), expected)
                << "kind " << type << " offset " << k << " at " << time;
            // Applied at alpha 1 with blend setup over zero setup values, the
            // written field is the key value.
            const std::vector<float*> fields = Written(type, sk);
            // Offsets start at 1, so offset k is element k - 1 and k may equal the size. An IK row
            // at offset 3, for instance, lies past the two listed fields and is checked through
            // the curve value alone.
            if (static_cast<size_t>(k) > fields.size()) continue;
            // RGBA colours are clamped to 0 to 1 when applied, while the curve value above is not.
            // A fixture key outside that range would pass the first comparison and fail this one.
            SpineTimeline_Apply(timeline, sk, -1, time, nullptr, 1, SPINE_MIX_SETUP, SPINE_MIX_IN);
            EXPECT_FLOAT_EQ(*fields[static_cast<size_t>(k - 1)], expected)
                << "applied kind " << type << " offset " << k << " at " << time;
        } else if (tag == "end") {
            // Each case owns its timeline until its end line. Without that line the next case
            // would overwrite the pointer and leak the timeline.
            SpineTimeline_Dispose(timeline);
            timeline = nullptr;
        }
    }
    // The totals guard against a fixture that is cut short: with few or no lines read, the loop
    // would otherwise pass without having checked much.
    EXPECT_EQ(cases, 40);
    EXPECT_GT(values, 1000);
}

// ---- bone blend rules -------------------------------------------------------------------

struct BoneRow {
    // Printed when a row fails, since the rows share one assertion.
    const char* what;
    SpineTimelineType type;
    // Three separate inputs: setup goes into the bone's data, current into the live bone, and key
    // into the frame. They differ in each row, so the result shows which of them the blend started
    // from.
    float setup, current, key;
    bool before;  // applied before the timeline's only frame
    float alpha;
    SpineMixBlend blend;
    SpineMixDirection direction;
    float expected;
};

// Each row keys one frame at time 1 and applies it once, at 0.5 for a row before the frame or at
// 1.5 for one after it. The expected value follows from the row's setup, current and key values
// alone.
TEST(SpineTimeline, BoneBlendRules) {
    // Offsets aim at setup + key: "offset, replace" gives 30 + (10 + 40 - 30) * 0.25 = 35, while
    // add gives 30 + 20 * 0.5 = 40. Scales aim at setup * key: "scale, add" gives 3 + (1.5 * 2 -
    // 2) * 0.5 = 3.5. With direction out the target takes the sign of the starting value: 2 * 2
    // becomes -4 for a bone at -3, and -3 + (-4 + 3) * 0.5 = -3.5. With direction in the start
    // takes the key's sign: -1 becomes 1, and 1 + (3 - 1) * 0.5 = 2.
    const BoneRow rows[] = {
        // Rule 1: before the first frame.
        {"before, setup", SPINE_TIMELINE_ROTATE, 10, 30, 20, true, 0.5f, SPINE_MIX_SETUP, SPINE_MIX_IN, 10},
        {"before, first", SPINE_TIMELINE_ROTATE, 10, 30, 20, true, 0.5f, SPINE_MIX_FIRST, SPINE_MIX_IN, 20},
        {"before, replace", SPINE_TIMELINE_ROTATE, 10, 30, 20, true, 0.5f, SPINE_MIX_REPLACE, SPINE_MIX_IN, 30},
        {"before, add", SPINE_TIMELINE_SCALEX, 2, 3, 4, true, 0.5f, SPINE_MIX_ADD, SPINE_MIX_IN, 3},
        // Rule 2: offsets from the setup value.
        {"offset, setup", SPINE_TIMELINE_ROTATE, 10, 30, 20, false, 0.5f, SPINE_MIX_SETUP, SPINE_MIX_IN, 20},
        {"offset, first", SPINE_TIMELINE_TRANSLATEX, 10, 30, 20, false, 0.5f, SPINE_MIX_FIRST, SPINE_MIX_OUT, 30},
        {"offset, replace", SPINE_TIMELINE_SHEARY, 10, 30, 40, false, 0.25f, SPINE_MIX_REPLACE, SPINE_MIX_IN, 35},
        {"offset, add", SPINE_TIMELINE_TRANSLATEY, 10, 30, 20, false, 0.5f, SPINE_MIX_ADD, SPINE_MIX_IN, 40},
        // Rule 3: factors of the setup scale.
        {"scale, alpha 1", SPINE_TIMELINE_SCALEX, 2, 3, 1.5f, false, 1, SPINE_MIX_SETUP, SPINE_MIX_IN, 3},
        {"scale, alpha 1, add", SPINE_TIMELINE_SCALEX, 2, 3, 1.5f, false, 1, SPINE_MIX_ADD, SPINE_MIX_IN, 4},
        {"scale out, setup keeps the setup sign", SPINE_TIMELINE_SCALEY, 2, 3, -1, false, 0.5f, SPINE_MIX_SETUP,
         SPINE_MIX_OUT, 2},
        {"scale out, replace keeps the bone's sign", SPINE_TIMELINE_SCALEX, 2, -3, 2, false, 0.5f, SPINE_MIX_REPLACE,
         SPINE_MIX_OUT, -3.5f},
        {"scale in, setup takes the key's sign at once", SPINE_TIMELINE_SCALEX, 2, 3, -1, false, 0.5f,
         SPINE_MIX_SETUP, SPINE_MIX_IN, -2},
        {"scale in, replace", SPINE_TIMELINE_SCALEY, 2, -1, 1.5f, false, 0.5f, SPINE_MIX_REPLACE, SPINE_MIX_IN, 2},
        {"scale, add", SPINE_TIMELINE_SCALEX, 2, 3, 1.5f, false, 0.5f, SPINE_MIX_ADD, SPINE_MIX_OUT, 3.5f},
    };
    for (const BoneRow& row : rows) {
        // A new rig for each row, because the row changes both the setup data and the pose, and
        // either would carry over into the next one.
        AnimationRig rig;
        SpineSkeleton* sk = rig.Make();
        SpineBone* bone = sk->bones[1];
        SpineBoneTimeline* timeline = BoneKeys(row.type, 1, {{1, row.key}});
        // Member pointers name the same property in the pose and in the setup data, so one body
        // can set, apply and check whichever kind the row names.
        float SpineBone::*field = nullptr;
        float SpineBoneData::*setup = nullptr;
        switch (row.type) {
            case SPINE_TIMELINE_ROTATE: field = &SpineBone::rotation, setup = &SpineBoneData::rotation; break;
            case SPINE_TIMELINE_TRANSLATEX: field = &SpineBone::x, setup = &SpineBoneData::x; break;
            case SPINE_TIMELINE_TRANSLATEY: field = &SpineBone::y, setup = &SpineBoneData::y; break;
            case SPINE_TIMELINE_SHEARY: field = &SpineBone::shearY, setup = &SpineBoneData::shearY; break;
            case SPINE_TIMELINE_SCALEX: field = &SpineBone::scaleX, setup = &SpineBoneData::scaleX; break;
            // Stands for SCALEY. A row of a kind not listed above would also land here and be
            // checked against the wrong field, so a new kind in the table needs its own case.
            default: field = &SpineBone::scaleY, setup = &SpineBoneData::scaleY; break;
        }
        bone->data->*setup = row.setup;
        bone->*field = row.current;
        SpineTimeline_Apply(timeline, sk, -1, row.before ? 0.5f : 1.5f, nullptr, row.alpha, row.blend, row.direction);
        EXPECT_FLOAT_EQ(bone->*field, row.expected) << row.what;
        SpineTimeline_Dispose(timeline);
    }
}

TEST(SpineTimeline, TwoValueKindsBlendEachValueAndInactiveBonesAreSkipped) {
    AnimationRig rig;
    SpineSkeleton* sk = rig.Make();
    SpineBone* bone = sk->bones[1];
    SpineBoneTimeline* translate = BoneKeys(SPINE_TIMELINE_TRANSLATE, 1, {{0, 10, -10}, {1, 20, -20}});
    // Halfway between the keys the values are 15 and -15. At alpha 0.5 from a setup position of 0
    // they become 7.5 and -7.5, which also shows that x and y are each read from their own place
    // in the frame.
    SpineTimeline_Apply(translate, sk, -1, 0.5f, nullptr, 0.5f, SPINE_MIX_SETUP, SPINE_MIX_IN);
    EXPECT_FLOAT_EQ(bone->x, 7.5f);
    EXPECT_FLOAT_EQ(bone->y, -7.5f);
    SpineBoneTimeline* scale = BoneKeys(SPINE_TIMELINE_SCALE, 1, {{0, 1, -1}});
    // The rig's bone has a setup scale of 2, so the factors 1 and -1 give 2 and -2.
    SpineTimeline_Apply(scale, sk, -1, 0, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    EXPECT_FLOAT_EQ(bone->scaleX, 2);
    EXPECT_FLOAT_EQ(bone->scaleY, -2);
    // On an active bone the next apply would move x to 20, the key at time 1. That x stays at 7.5
    // shows the apply skipped the bone.
    bone->active = 0;
    SpineTimeline_Apply(translate, sk, -1, 1, nullptr, 1, SPINE_MIX_SETUP, SPINE_MIX_IN);
    EXPECT_FLOAT_EQ(bone->x, 7.5f);
    SpineTimeline_Dispose(translate);
    SpineTimeline_Dispose(scale);
}

TEST(SpineTimeline, FrameSearchOneFrameAndCurveTypes) {
    AnimationRig rig;
    SpineSkeleton* sk = rig.Make();
    SpineBone* bone = sk->bones[1];
    bone->data->rotation = 0;
    // One frame: stepped, holds from its time; before it rule 1 applies.
    SpineBoneTimeline* one = BoneKeys(SPINE_TIMELINE_ROTATE, 1, {{1, 45}});
    // Curve type 1 is stepped and 0 is linear. A single frame has no next frame to move toward, so
    // it has to be stepped.
    EXPECT_EQ(SpineCurveTimeline_GetCurveType(one, 0), 1);
    EXPECT_FLOAT_EQ(SpineTimeline_LastFrameTime(one), 1);
    bone->rotation = 7;
    // Just short of the frame's time, replace leaves the pose as it was, so the 7 set above
    // survives even at alpha 1.
    SpineTimeline_Apply(one, sk, -1, 0.99f, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    EXPECT_FLOAT_EQ(bone->rotation, 7);
    for (float t : {1.0f, 5.0f}) {
        SpineTimeline_Apply(one, sk, -1, t, nullptr, 1, SPINE_MIX_SETUP, SPINE_MIX_IN);
        EXPECT_FLOAT_EQ(bone->rotation, 45) << t;
    }
    // A time equal to a frame's uses that frame; past the last, the last holds.
    SpineBoneTimeline* steps = BoneKeys(SPINE_TIMELINE_ROTATE, 1, {{0, 10}, {1, 20}, {2, 30}}, true);
    // The pairs test both sides of a boundary: 0.999 still belongs to frame 0, while exactly 1
    // already finds frame 1. Time 9 lies past all keys and stays at frame 2, the last one.
    for (auto [t, frame] : std::vector<std::pair<float, int>>{{0, 0}, {0.999f, 0}, {1, 1}, {1.5f, 1}, {2, 2}, {9, 2}})
        EXPECT_EQ(SpineTimeline_Search(steps, t), frame) << t;
    // Set Bezier of a second value fills its samples only.
    SpineBoneTimeline* pair = SpineBoneTimeline_Create(SPINE_TIMELINE_TRANSLATE, 2, 2, 1);
    // Writes Bezier 1 for value index 1, which is y. The frame's curve type is set together with
    // value 0, so the type stays linear here although the samples are in place.
    SpineTimeline_SetCurve(pair, 1, 0, 1, 0, 0, 0.3f, 1, 0.6f, 1, 1, 1);
    EXPECT_EQ(SpineCurveTimeline_GetCurveType(pair, 0), 0);
    // The table starts with one type for each of the two frames, then holds 18 floats for each
    // Bezier. Bezier 0 therefore starts at 2 and Bezier 1 at 2 + 18 = 20.
    EXPECT_NE(pair->curves[2 + 18], 0);
    SpineTimeline_SetCurve(pair, 0, 0, 0, 0, 0, 0.3f, 1, 0.6f, 1, 1, 1);
    // Once value 0 is set, the type points at its samples: start index 2, plus 2 to keep clear of
    // the numbers for linear and stepped, makes 4.
    EXPECT_EQ(SpineCurveTimeline_GetCurveType(pair, 0), 4);
    // Bezier indices or frames outside the table are ignored.
    SpineTimeline_SetCurve(pair, 2, 0, 0, 0, 0, 0.3f, 1, 0.6f, 1, 1, 1);
    // The timeline has two frames, so frame 5 does not exist. Writing its type would land among
    // the Bezier samples that follow the frame types.
    SpineTimeline_SetCurve(pair, 0, 5, 0, 0, 0, 0.3f, 1, 0.6f, 1, 1, 1);
    SpineTimeline_SetCurve(pair, -1, 0, 0, 0, 0, 0.3f, 1, 0.6f, 1, 1, 1);
    // Still 4, so none of the three calls changed the first frame's type.
    EXPECT_EQ(SpineCurveTimeline_GetCurveType(pair, 0), 4);
    for (SpineTimeline* t : std::initializer_list<SpineTimeline*>{one, steps, pair}) SpineTimeline_Dispose(t);
}

TEST(SpineTimeline, AnimationKeepsEveryIdInTimelineOrder) {
    SkeletonDataBuilder builder;
    // One timeline can key several properties: translate gives x and y, and two-colour gives RGB,
    // alpha and dark RGB. The second timeline repeats x on the same bone to show that a duplicate
    // stays in the list, hence 2 + 1 + 3 = 6 ids.
    SpineAnimation* animation =
        builder.Animation("a", 2, {SpineBoneTimeline_Create(SPINE_TIMELINE_TRANSLATE, 1, 0, 3),
                                   SpineBoneTimeline_Create(SPINE_TIMELINE_TRANSLATEX, 1, 0, 3),
                                   SpineSlotCurveTimeline_Create(SPINE_TIMELINE_RGBA2, 1, 0, 2)});
    const uint64_t expected[] = {SpineProperty_Id(SPINE_PROPERTY_X, 3), SpineProperty_Id(SPINE_PROPERTY_Y, 3),
                                 SpineProperty_Id(SPINE_PROPERTY_X, 3), SpineProperty_Id(SPINE_PROPERTY_RGB, 2),
                                 SpineProperty_Id(SPINE_PROPERTY_ALPHA, 2), SpineProperty_Id(SPINE_PROPERTY_RGB2, 2)};
    ASSERT_EQ(animation->allKeyIds->count, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(animation->allKeyIds->items[i], expected[i]) << i;
    const uint64_t scaleX = SpineProperty_Id(SPINE_PROPERTY_SCALEX, 3);
    // Passes the single id at position 4, the slot's alpha. The animation holds it only through
    // the two-colour timeline, so this also covers a property that is one part of a wider key.
    EXPECT_TRUE(SpineAnimation_KeysAnyOf(animation, expected + 4, 1));
    EXPECT_FALSE(SpineAnimation_KeysAnyOf(animation, &scaleX, 1));
    // An empty list matches nothing, even though the pointer leads to ids the animation does key.
    EXPECT_FALSE(SpineAnimation_KeysAnyOf(animation, expected, 0));
    EXPECT_EQ(SpineSkeletonData_FindAnimation(builder.data(), "a"), animation);
    // Timeline arrays grow by x1.75, 8 at the least.
    SpineTimelineArray* array = SpineTimelineArray_Create(1);
    std::vector<int32_t> capacities;
    // The first add fits the capacity of 1. The second needs room, and as 1 * 1.75 is below the
    // minimum the capacity becomes 8. The ninth add takes it to 8 * 1.75 = 14, and the tenth fits.
    for (int i = 0; i < 10; ++i) {
        SpineTimelineArray_Add(array, nullptr);
        capacities.push_back(array->capacity);
    }
    EXPECT_EQ(capacities.front(), 1);
    EXPECT_EQ(capacities[1], 8);
    EXPECT_EQ(capacities.back(), 14);
    SpineTimelineArray_Dispose(array);
}

// ---- slot and constraint blend rules ----------------------------------------------------

TEST(SpineTimeline, ColourBlendRules) {
    struct Row {
        const char* what;
        SpineTimelineType type;
        // Holds the values alone; the loop below puts the time in front of them.
        std::vector<float> key;  // time 1
        float time, alpha;
        SpineMixBlend blend;
        SpineColor expectedLight, expectedDark;
    };
    // The slot starts at light (0.5, 0.5, 0.5, 0.5), dark (0, 0, 0, 1);
    // setup light white, setup dark (0.25, 0.5, 0.75, 1).
    const Row rows[] = {
        {"RGBA above 1 at alpha 1 clamps", SPINE_TIMELINE_RGBA, {1.5f, 0.2f, 0.3f, 0.4f}, 1, 1, SPINE_MIX_REPLACE,
         {1, 0.2f, 0.3f, 0.4f}, {0, 0, 0, 1}},
        {"RGBA setup mixes from the setup colour", SPINE_TIMELINE_RGBA, {0, 0, 0, 0}, 1, 0.25f, SPINE_MIX_SETUP,
         {0.75f, 0.75f, 0.75f, 0.75f}, {0, 0, 0, 1}},
        {"RGBA add behaves as replace", SPINE_TIMELINE_RGBA, {1, 1, 1, 1}, 1, 0.5f, SPINE_MIX_ADD,
         {0.75f, 0.75f, 0.75f, 0.75f}, {0, 0, 0, 1}},
        {"RGBA before, first", SPINE_TIMELINE_RGBA, {0, 0, 0, 0}, 0, 0.5f, SPINE_MIX_FIRST,
         {0.75f, 0.75f, 0.75f, 0.75f}, {0, 0, 0, 1}},
        {"RGB at alpha 1 is not clamped", SPINE_TIMELINE_RGB, {1.5f, -1, 0.25f}, 1, 1, SPINE_MIX_REPLACE,
         {1.5f, -1, 0.25f, 0.5f}, {0, 0, 0, 1}},
        {"RGB before, setup also resets alpha", SPINE_TIMELINE_RGB, {0, 0, 0}, 0, 0.5f, SPINE_MIX_SETUP,
         {1, 1, 1, 1}, {0, 0, 0, 1}},
        {"RGB replace", SPINE_TIMELINE_RGB, {1, 0, 1}, 1, 0.5f, SPINE_MIX_REPLACE, {0.75f, 0.25f, 0.75f, 0.5f},
         {0, 0, 0, 1}},
        {"alpha setup", SPINE_TIMELINE_ALPHA, {0}, 1, 0.25f, SPINE_MIX_SETUP, {0.5f, 0.5f, 0.5f, 0.75f},
         {0, 0, 0, 1}},
        {"alpha before, first", SPINE_TIMELINE_ALPHA, {0}, 0, 0.5f, SPINE_MIX_FIRST, {0.5f, 0.5f, 0.5f, 0.75f},
         {0, 0, 0, 1}},
        {"RGBA2 alpha 1", SPINE_TIMELINE_RGBA2, {1, 0, 1, 0, 2, 0.5f, -1}, 1, 1, SPINE_MIX_REPLACE, {1, 0, 1, 0},
         {1, 0.5f, 0, 1}},
        {"RGBA2 setup", SPINE_TIMELINE_RGBA2, {0, 0, 0, 0, 1, 1, 1}, 1, 0.5f, SPINE_MIX_SETUP,
         {0.5f, 0.5f, 0.5f, 0.5f}, {0.625f, 0.75f, 0.875f, 1}},
        {"RGBA2 before, setup", SPINE_TIMELINE_RGBA2, {0, 0, 0, 0, 0, 0, 0}, 0, 0.5f, SPINE_MIX_SETUP, {1, 1, 1, 1},
         {0.25f, 0.5f, 0.75f, 1}},
        {"RGBA2 before, first", SPINE_TIMELINE_RGBA2, {0, 0, 0, 0, 0, 0, 0}, 0, 0.5f, SPINE_MIX_FIRST,
         {0.75f, 0.75f, 0.75f, 0.75f}, {0.125f, 0.25f, 0.375f, 1}},
    };
    // The mixes trace as start + (target - start) * alpha. RGBA setup at 0.25 goes from white
    // toward 0: 1 - 0.25 = 0.75. The dark red of "RGBA2 setup" goes from 0.25 toward 1 by half, to
    // 0.625. "RGBA2 before, first" moves the current dark red 0 halfway to its setup value 0.25,
    // to 0.125.
    for (const Row& row : rows) {
        AnimationRig rig;
        SpineSkeleton* sk = rig.Make();
        SpineSlot* slot = sk->slots[0];
        slot->color = SpineColor{0.5f, 0.5f, 0.5f, 0.5f};
        *slot->dark = SpineColor{0, 0, 0, 1};
        // A frame starts with its time, here 1, so rows with time 0 are applied before the key and
        // rows with time 1 exactly on it.
        std::vector<float> frame = {1};
        frame.insert(frame.end(), row.key.begin(), row.key.end());
        auto* timeline = Fill(SpineSlotCurveTimeline_Create(row.type, 1, 0, 0), {frame});
        SpineTimeline_Apply(timeline, sk, -1, row.time, nullptr, row.alpha, row.blend, SPINE_MIX_IN);
        const float light[] = {slot->color.r, slot->color.g, slot->color.b, slot->color.a};
        // The dark alpha is compared as well, although no key carries it: it has to remain 1
        // whatever the blend does.
        const float dark[] = {slot->dark->r, slot->dark->g, slot->dark->b, slot->dark->a};
        const float wantLight[] = {row.expectedLight.r, row.expectedLight.g, row.expectedLight.b, row.expectedLight.a};
        const float wantDark[] = {row.expectedDark.r, row.expectedDark.g, row.expectedDark.b, row.expectedDark.a};
        for (int c = 0; c < 4; ++c) {
            EXPECT_FLOAT_EQ(light[c], wantLight[c]) << row.what << " light " << c;
            EXPECT_FLOAT_EQ(dark[c], wantDark[c]) << row.what << " dark " << c;
        }
        SpineTimeline_Dispose(timeline);
    }
}

TEST(SpineTimeline, TwoColourKeysOnASlotWithoutDarkSetTheLightOnly) {
    AnimationRig rig;
    SpineSkeleton* sk = rig.Make();
    SpineSlot* slot = sk->slots[2];  // no dark colour
    ASSERT_EQ(slot->dark, nullptr);
    // The last three values are the dark colour, which this slot has nowhere to store. They still
    // have to be present, since the frame's layout depends on the kind and not on the slot.
    auto* timeline = Fill(SpineSlotCurveTimeline_Create(SPINE_TIMELINE_RGBA2, 1, 0, 2), {{0, 0.5f, 0.25f, 0, 1, 1, 1, 1}});
    // Covers the branches that could touch the dark colour: three blends, full and partial alpha,
    // before the frame and on it. The loop checks no values; what matters is that none of the 12
    // calls writes through the null pointer.
    for (SpineMixBlend blend : {SPINE_MIX_SETUP, SPINE_MIX_FIRST, SPINE_MIX_REPLACE})
        for (float alpha : {1.0f, 0.5f})
            for (float time : {-1.0f, 0.0f}) SpineTimeline_Apply(timeline, sk, -1, time, nullptr, alpha, blend, SPINE_MIX_IN);
    // Replace at alpha 1 overwrites whatever the loop left behind, so the two checks do not depend
    // on the order of its calls.
    SpineTimeline_Apply(timeline, sk, -1, 0, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    EXPECT_FLOAT_EQ(slot->color.r, 0.5f);
    EXPECT_FLOAT_EQ(slot->color.g, 0.25f);
    SpineTimeline_Dispose(timeline);
}

TEST(SpineTimeline, IkSwitchesOnlyInDirectionIn) {
    struct Row {
        SpineMixBlend blend;
        SpineMixDirection direction;
        int32_t bendSign, compress, stretch;
        float mix;
    };
    // Data: bend +1, no compress or stretch, mix 0.5; current: bend +1 with
    // stretch, mix 0; key: bend -1, compress, stretch, mix 1.
    const Row rows[] = {
        {SPINE_MIX_SETUP, SPINE_MIX_IN, -1, 1, 1, 0.75f},
        {SPINE_MIX_SETUP, SPINE_MIX_OUT, 1, 0, 0, 0.75f},
        {SPINE_MIX_REPLACE, SPINE_MIX_IN, -1, 1, 1, 0.5f},
        {SPINE_MIX_REPLACE, SPINE_MIX_OUT, 1, 0, 1, 0.5f},
    };
    for (const Row& row : rows) {
        AnimationRig rig;
        SpineSkeleton* sk = rig.Make();
        SpineIkConstraint* ik = sk->ikConstraints[0];
        // Mix and stretch are moved away from the data's 0.5 and 0, so that a value restored from
        // the data can be told from one left alone. With direction out, setup gives stretch 0 and
        // replace keeps 1.
        ik->mix = 0;
        ik->stretch = 1;
        SpineConstraintTimeline* timeline = SpineConstraintTimeline_Create(SPINE_TIMELINE_IK, 1, 0, 0);
        // The arguments after the time are mix 1, softness 2, bend -1, compress and stretch.
        SpineIkTimeline_SetFrame(timeline, 0, 0, 1, 2, -1, true, true);
        // Mix blends in both directions: from the data it is 0.5 + (1 - 0.5) * 0.5 = 0.75, and
        // from the current 0 it is 0.5. Bend, compress and stretch have no halfway state, so they
        // are taken from the key, from the data, or left as they are.
        SpineTimeline_Apply(timeline, sk, -1, 0.5f, nullptr, 0.5f, row.blend, row.direction);
        EXPECT_EQ(ik->bendSign, row.bendSign) << row.blend << "/" << row.direction;
        // The flags are compared as true or false, so the stored number behind a set flag does not
        // matter.
        EXPECT_EQ(ik->compress != 0, row.compress != 0) << row.blend << "/" << row.direction;
        EXPECT_EQ(ik->stretch != 0, row.stretch != 0) << row.blend << "/" << row.direction;
        EXPECT_FLOAT_EQ(ik->mix, row.mix) << row.blend << "/" << row.direction;
        // Before the frame, setup restores the data's values.
        SpineTimeline_Apply(timeline, sk, -1, -1, nullptr, 0.5f, SPINE_MIX_SETUP, SPINE_MIX_IN);
        EXPECT_EQ(ik->bendSign, 1);
        // The data's full value comes back although alpha is 0.5: before the first frame, blend
        // setup does not mix.
        EXPECT_FLOAT_EQ(ik->mix, 0.5f);
        EXPECT_FLOAT_EQ(ik->softness, 2);
        SpineTimeline_Dispose(timeline);
    }
}

// The steps build on one another, as each apply starts from the mix the previous one left.
// Reordering them or adding one changes the later expected numbers.
TEST(SpineTimeline, ConstraintMixRules) {
    AnimationRig rig;
    SpineSkeleton* sk = rig.Make();
    SpineTransformConstraint* tc = sk->transformConstraints[0];
    tc->data->mixRotate = 1;
    tc->mixRotate = 0.5f;
    SpineConstraintTimeline* transform = SpineConstraintTimeline_Create(SPINE_TIMELINE_TRANSFORM, 1, 0, 0);
    // The frame is at time 1, with a rotate mix of 0 and the other five mixes at 1.
    SpineTransformTimeline_SetFrame(transform, 0, 1, 0, 1, 1, 1, 1, 1);
    // Moves the current 0.5 halfway toward the data's 1, to 0.75.
    SpineTimeline_Apply(transform, sk, -1, 0, nullptr, 0.5f, SPINE_MIX_FIRST, SPINE_MIX_IN);  // before: toward data
    EXPECT_FLOAT_EQ(tc->mixRotate, 0.75f);
    // Starts again from the data and ignores the 0.75: 1 + (0 - 1) * 0.5 = 0.5.
    SpineTimeline_Apply(transform, sk, -1, 1, nullptr, 0.5f, SPINE_MIX_SETUP, SPINE_MIX_IN);  // from data
    EXPECT_FLOAT_EQ(tc->mixRotate, 0.5f);
    EXPECT_FLOAT_EQ(tc->mixX, 0.5f);
    // Moves 0.5 halfway toward the key's 0, to 0.25. Adding the key's 0 would have left the mix
    // unchanged.
    SpineTimeline_Apply(transform, sk, -1, 1, nullptr, 0.5f, SPINE_MIX_ADD, SPINE_MIX_IN);  // add is replace
    EXPECT_FLOAT_EQ(tc->mixRotate, 0.25f);
    SpinePathConstraint* pc = sk->pathConstraints[0];
    pc->data->position = 10;
    SpineConstraintTimeline* position = Fill(SpineConstraintTimeline_Create(SPINE_TIMELINE_PATH_POSITION, 1, 0, 0), {{1, 20}});
    // From the data's 10 halfway to the key's 20. Unlike a bone's position, the key is the value
    // itself and not an offset, which would have given 10 + 20 * 0.5 = 20.
    SpineTimeline_Apply(position, sk, -1, 1, nullptr, 0.5f, SPINE_MIX_SETUP, SPINE_MIX_IN);
    EXPECT_FLOAT_EQ(pc->position, 15);
    SpineTimeline_Apply(position, sk, -1, 0, nullptr, 1, SPINE_MIX_SETUP, SPINE_MIX_IN);
    EXPECT_FLOAT_EQ(pc->position, 10);
    // On an active constraint the next apply would set 20, so the 10 that remains shows it was
    // skipped.
    pc->active = 0;
    SpineTimeline_Apply(position, sk, -1, 1, nullptr, 1, SPINE_MIX_SETUP, SPINE_MIX_IN);
    EXPECT_FLOAT_EQ(pc->position, 10);
    SpineTimeline_Dispose(transform);
    SpineTimeline_Dispose(position);
}

// ---- events, attachments, deform, draw order --------------------------------------------

std::vector<float> Fire(SpineTimeline* timeline, SpineSkeleton* sk, float lastTime, float time) {
    // Starts with room for one event, so a call that fires two also makes the buffer grow.
    SpineEventBuffer* buffer = SpineEventBuffer_Create(1);
    SpineTimeline_Apply(timeline, sk, lastTime, time, buffer, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    std::vector<float> out;
    // Folds time and key index into one number: the event at index 1 with time 1.9 reads as 1.9 +
    // 100 = 101.9. One vector comparison then checks which events fired and in what order.
    for (int32_t i = 0; i < buffer->count; ++i) out.push_back(buffer->items[i]->time + buffer->items[i]->intValue);
    // The tests fire the same timeline again afterwards, so disposing of the buffer must leave the
    // events in it alive.
    SpineEventBuffer_Dispose(buffer);
    return out;
}

// Makes one event for each time. The times have to be given in ascending order, since frames are
// searched by time.
SpineEventTimeline* EventKeys(SpineEventData* data, std::vector<float> times) {
    SpineEventTimeline* timeline = SpineEventTimeline_Create(static_cast<int32_t>(times.size()));
    for (size_t i = 0; i < times.size(); ++i) {
        SpineEvent* event = SpineEvent_Create(data, times[i]);
        event->intValue = static_cast<int32_t>(i) * 100;  // tells same-time events apart
        SpineEventTimeline_SetFrame(timeline, static_cast<int32_t>(i), event);
    }
    return timeline;
}

TEST(SpineTimeline, EventsFireWhenLastTimeIsBeforeThemAndTimeReachesThem) {
    AnimationRig rig;
    SpineSkeleton* sk = rig.Make();
    SpineEventData* data = SpineEventData_Create("e");
    SpineEventTimeline* zeros = EventKeys(data, {0, 0, 1});
    // The lower bound is exclusive and the upper one inclusive. Starting from -1 is what lets
    // events at time 0 fire, and both of them do, in key order.
    EXPECT_EQ(Fire(zeros, sk, -1, 0), (std::vector<float>{0, 100}));
    // A last time of 0 no longer lies before the events at 0, so they do not fire twice, and the
    // event at 1 has not been reached yet.
    EXPECT_EQ(Fire(zeros, sk, 0, 0.5f), (std::vector<float>{}));
    // The third event has index 2 and time 1, hence 201.
    EXPECT_EQ(Fire(zeros, sk, 0.5f, 1), (std::vector<float>{201}));
    EXPECT_EQ(Fire(zeros, sk, 1, 2), (std::vector<float>{}));
    SpineEventTimeline* loop = EventKeys(data, {0.5f, 1.9f});
    // A last time later than the time means the animation has looped. What remained of the old
    // pass after 1.8 fires first, then the new pass up to 0.1, which has no event.
    EXPECT_EQ(Fire(loop, sk, 1.8f, 0.1f), (std::vector<float>{101.9f}));
    EXPECT_EQ(Fire(loop, sk, 1.8f, 0.6f), (std::vector<float>{101.9f, 0.5f}));  // the old pass first
    EXPECT_EQ(Fire(loop, sk, -1, -0.5f), (std::vector<float>{}));
    SpineTimeline_Apply(loop, sk, -1, 1, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);  // no array: nothing
    // More events than the first capacity: the buffer grows.
    std::vector<float> many(300, 0.25f);
    SpineEventTimeline* crowd = EventKeys(data, many);
    SpineEventBuffer* buffer = SpineEventBuffer_Create(128);
    SpineTimeline_Apply(crowd, sk, -1, 1, buffer, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    EXPECT_EQ(buffer->count, 300);
    // The last item is the event with index 299, so growing the buffer has kept both the contents
    // and the order.
    EXPECT_EQ(buffer->items[299]->intValue, 29900);
    SpineEventBuffer_Dispose(buffer);
    for (SpineTimeline* t : std::initializer_list<SpineTimeline*>{zeros, loop, crowd}) SpineTimeline_Dispose(t);
    // The events were created with this data, so it is disposed of after the timelines that hold
    // them.
    SpineEventData_Dispose(data);
}

TEST(SpineTimeline, AttachmentKeysAndTheSetupAttachment) {
    AnimationRig rig;
    SpineSkeleton* sk = rig.Make();
    SpineSlot* hand = sk->slots[0];
    // The rig shows the setup attachment at the start. It is kept here as the pointer that the
    // later setup and first cases have to bring back.
    SpineAttachment* p1 = hand->attachment;
    ASSERT_NE(p1, nullptr);
    SpineAttachmentTimeline* timeline = AttachmentKeys(0, {{1, "p2"}, {2, nullptr}, {3, "absent"}});
    SpineTimeline_Apply(timeline, sk, -1, 1.5f, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    ASSERT_NE(hand->attachment, nullptr);
    EXPECT_STREQ(hand->attachment->name, "p2");
    SpineTimeline_Apply(timeline, sk, -1, 2, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    EXPECT_EQ(hand->attachment, nullptr);  // a null name removes it
    // The slot is already empty from the key at 2, so a wrong fall back to the setup attachment
    // would show here.
    SpineTimeline_Apply(timeline, sk, -1, 0.5f, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    EXPECT_EQ(hand->attachment, nullptr);  // before the first key, replace sets nothing
    // First acts as setup before the first key, where replace just above left the slot alone.
    SpineTimeline_Apply(timeline, sk, -1, 0.5f, nullptr, 1, SPINE_MIX_FIRST, SPINE_MIX_IN);
    EXPECT_EQ(hand->attachment, p1);
    // Time 9 is past the last key, so that key holds. Its name is not found, and the attachment
    // put back a moment ago is removed, not kept.
    SpineTimeline_Apply(timeline, sk, -1, 9, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    EXPECT_EQ(hand->attachment, nullptr);  // a name the skin lacks: none
    SpineTimeline_Apply(timeline, sk, -1, 1.5f, nullptr, 1, SPINE_MIX_SETUP, SPINE_MIX_OUT);
    EXPECT_EQ(hand->attachment, p1);  // out with setup: the setup attachment
    // At 1.5 the key in force names p2. Direction out does not apply it, and without blend setup
    // there is nothing to restore either, so the slot keeps p1.
    SpineTimeline_Apply(timeline, sk, -1, 1.5f, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_OUT);
    EXPECT_EQ(hand->attachment, p1);
    SpineTimeline_Dispose(timeline);
}

TEST(SpineTimeline, DeformBlendsAndEmptiesTheBuffer) {
    AnimationRig rig;
    SpineSkeleton* sk = rig.Make();
    SpineSlot* body = sk->slots[1];
    // A deform timeline writes only while its slot shows the attachment it was keyed for, so the
    // steps below depend on this.
    ASSERT_EQ(body->attachment, rig.mesh);
    // The arguments are two frames, four floats in each, no Beziers, slot 1 and the mesh. The
    // later results build on what each apply leaves in the buffer.
    SpineDeformTimeline* timeline = SpineDeformTimeline_Create(2, 4, 0, 1, rig.mesh);
    const float a[] = {0, 0, 0, 0}, b[] = {10, 10, 10, 10};
    SpineDeformTimeline_SetFrame(timeline, 0, 1, a);
    SpineDeformTimeline_SetFrame(timeline, 1, 2, b);
    // Halfway between 0 and 10 the keyed vertices are 5. The apply also sizes the buffer to the
    // key's four floats.
    SpineTimeline_Apply(timeline, sk, -1, 1.5f, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    ASSERT_EQ(body->deformFloatCount, 4);
    EXPECT_FLOAT_EQ(body->deform[3], 5);
    // Alpha 0.5, blend setup: from the setup vertices (1, 2, 3, 4).
    SpineTimeline_Apply(timeline, sk, -1, 2, nullptr, 0.5f, SPINE_MIX_SETUP, SPINE_MIX_IN);
    // 1 + (10 - 1) * 0.5 = 5.5, and for the last vertex 4 + (10 - 4) * 0.5 = 7. The 5 already in
    // the buffer plays no part.
    EXPECT_FLOAT_EQ(body->deform[0], 5.5f);
    EXPECT_FLOAT_EQ(body->deform[3], 7);
    // Add at alpha 1 adds the key's offset from the setup vertex.
    SpineTimeline_Apply(timeline, sk, -1, 2, nullptr, 1, SPINE_MIX_ADD, SPINE_MIX_IN);
    // Builds on the 5.5 in the buffer: 5.5 + (10 - 1) = 14.5.
    EXPECT_FLOAT_EQ(body->deform[0], 14.5f);
    // Before the first frame, first at alpha 0.5 moves toward the setup pose.
    SpineTimeline_Apply(timeline, sk, -1, 0, nullptr, 0.5f, SPINE_MIX_FIRST, SPINE_MIX_IN);
    // 14.5 + (1 - 14.5) * 0.5 = 7.75, where 1 is the setup position of the first vertex.
    EXPECT_FLOAT_EQ(body->deform[0], 7.75f);
    // Before the first frame with blend setup: the buffer empties.
    SpineTimeline_Apply(timeline, sk, -1, 0, nullptr, 1, SPINE_MIX_SETUP, SPINE_MIX_IN);
    EXPECT_EQ(body->deformFloatCount, 0);
    // A timeline keyed for another attachment leaves the buffer alone.
    SpineMeshAttachment* other = SpineMeshAttachment_Create("other");
    SpineDeformTimeline* foreign = SpineDeformTimeline_Create(1, 4, 0, 1, other);
    SpineDeformTimeline_SetFrame(foreign, 0, 0, b);
    // The buffer was emptied just before, so a count of 0 afterwards shows that no vertices were
    // written.
    SpineTimeline_Apply(foreign, sk, -1, 1, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    EXPECT_EQ(body->deformFloatCount, 0);
    // More keyed floats than the attachment has setup vertices: not applied.
    SpineDeformTimeline* tooLong = SpineDeformTimeline_Create(1, 6, 0, 1, rig.mesh);
    const float c[] = {1, 1, 1, 1, 1, 1};
    SpineDeformTimeline_SetFrame(tooLong, 0, 0, c);
    // Mixing from the setup vertices needs one for each keyed float. The mesh has four and the key
    // six, so going ahead would read two floats past the end.
    SpineTimeline_Apply(tooLong, sk, -1, 1, nullptr, 0.5f, SPINE_MIX_SETUP, SPINE_MIX_IN);
    EXPECT_EQ(body->deformFloatCount, 0);
    for (SpineTimeline* t : std::initializer_list<SpineTimeline*>{timeline, foreign, tooLong}) SpineTimeline_Dispose(t);
    // Disposed of after the timeline keyed for it. The rig's own mesh is left to the rig.
    SpineAttachment_Dispose(other);
}

TEST(SpineTimeline, DrawOrderKeysAndSetupOrder) {
    AnimationRig rig;
    SpineSkeleton* sk = rig.Make();
    SpineDrawOrderTimeline* timeline = SpineDrawOrderTimeline_Create(3, 3);
    // The damaged order has one valid slot index, one too large and one negative.
    const int32_t reversed[] = {2, 1, 0}, damaged[] = {1, 7, -2};
    SpineDrawOrderTimeline_SetFrame(timeline, 0, 1, reversed);
    SpineDrawOrderTimeline_SetFrame(timeline, 1, 2, nullptr);
    SpineDrawOrderTimeline_SetFrame(timeline, 2, 3, damaged);
    // Reads the setup index of the slot at each draw position, so an unchanged order reads 0, 1,
    // 2.
    const auto order = [&] {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < sk->slotCount; ++i) out.push_back(sk->drawOrder[i]->data->index);
        return out;
    };
    SpineTimeline_Apply(timeline, sk, -1, 1, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    EXPECT_EQ(order(), (std::vector<int32_t>{2, 1, 0}));
    SpineTimeline_Apply(timeline, sk, -1, 1, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_OUT);
    EXPECT_EQ(order(), (std::vector<int32_t>{2, 1, 0}));  // out without setup: left
    SpineTimeline_Apply(timeline, sk, -1, 1, nullptr, 1, SPINE_MIX_SETUP, SPINE_MIX_OUT);
    EXPECT_EQ(order(), (std::vector<int32_t>{0, 1, 2}));
    // Puts the reversed order back first. The skeleton is in setup order at this point, so the
    // null key would otherwise have nothing visible to undo.
    SpineTimeline_Apply(timeline, sk, -1, 1, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    SpineTimeline_Apply(timeline, sk, -1, 2, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    EXPECT_EQ(order(), (std::vector<int32_t>{0, 1, 2}));  // a null order: the setup order
    SpineTimeline_Apply(timeline, sk, -1, 3, nullptr, 1, SPINE_MIX_REPLACE, SPINE_MIX_IN);
    // Position 0 takes slot 1, while positions 1 and 2 keep what they held before, slots 1 and 2.
    // Slot 1 therefore appears twice.
    EXPECT_EQ(order(), (std::vector<int32_t>{1, 1, 2}));  // slots the skeleton lacks are skipped
    SpineTimeline_Dispose(timeline);
}

TEST(SpineTimeline, IndicesOutsideTheSkeletonWriteNothing) {
    AnimationRig rig;
    SpineSkeleton* sk = rig.Make();
    std::vector<SpineTimeline*> timelines;
    // A negative index, the first one past the three slots, and two far larger ones. The last
    // would reach memory well outside the arrays if it were used unchecked.
    for (int32_t index : {-1, 3, 99, 1 << 20}) {
        for (SpineTimelineType type : {SPINE_TIMELINE_ROTATE, SPINE_TIMELINE_TRANSLATE, SPINE_TIMELINE_SCALE,
                                       SPINE_TIMELINE_SHEAR})
            timelines.push_back(SpineBoneTimeline_Create(type, 1, 0, index));
        for (SpineTimelineType type : {SPINE_TIMELINE_RGBA, SPINE_TIMELINE_RGB, SPINE_TIMELINE_ALPHA,
                                       SPINE_TIMELINE_RGBA2})
            timelines.push_back(SpineSlotCurveTimeline_Create(type, 1, 0, index));
        for (SpineTimelineType type : {SPINE_TIMELINE_IK, SPINE_TIMELINE_TRANSFORM, SPINE_TIMELINE_PATH_POSITION,
                                       SPINE_TIMELINE_PATH_SPACING, SPINE_TIMELINE_PATH_MIX})
            timelines.push_back(SpineConstraintTimeline_Create(type, 1, 0, index));
        timelines.push_back(AttachmentKeys(index, {{0, "p2"}}));
        timelines.push_back(SpineDeformTimeline_Create(1, 4, 0, index, rig.mesh));
    }
    // Longer than the skeleton's three slots, and each entry names slot 49. Both the number of
    // positions and the indices in them have to be checked against the skeleton.
    SpineDrawOrderTimeline* drawOrder = SpineDrawOrderTimeline_Create(1, 50);
    std::vector<int32_t> order(50, 49);
    SpineDrawOrderTimeline_SetFrame(drawOrder, 0, 0, order.data());
    timelines.push_back(drawOrder);
    for (SpineTimeline* timeline : timelines) {
        ASSERT_NE(timeline, nullptr);
        // Setup and first write before the first frame too, on a path apart from the keyed one, so
        // each timeline runs with all four blends before, on and after its frame.
        for (SpineMixBlend blend : {SPINE_MIX_SETUP, SPINE_MIX_FIRST, SPINE_MIX_REPLACE, SPINE_MIX_ADD})
            for (float time : {-1.0f, 0.0f, 1.0f})
                SpineTimeline_Apply(timeline, sk, -1, time, nullptr, 0.5f, blend, SPINE_MIX_IN);
    }
    EXPECT_EQ(sk->drawOrder[0], sk->slots[0]);
    // Bone 1 still has the rig's rotation, so no index was wrapped or clamped onto an existing
    // bone.
    EXPECT_FLOAT_EQ(sk->bones[1]->rotation, 10);
    for (SpineTimeline* timeline : timelines) SpineTimeline_Dispose(timeline);
    // No frames, or a kind that is not of the family: no timeline.
    EXPECT_EQ(SpineBoneTimeline_Create(SPINE_TIMELINE_ROTATE, 0, 0, 0), nullptr);
    // Each family accepts only its own kinds. Callers can rely on null here, as MakeKind does for
    // numbers it does not know.
    EXPECT_EQ(SpineBoneTimeline_Create(SPINE_TIMELINE_RGBA, 1, 0, 0), nullptr);
    EXPECT_EQ(SpineSlotCurveTimeline_Create(SPINE_TIMELINE_IK, 1, 0, 0), nullptr);
    EXPECT_EQ(SpineConstraintTimeline_Create(SPINE_TIMELINE_ROTATE, 1, 0, 0), nullptr);
}

}  // namespace
