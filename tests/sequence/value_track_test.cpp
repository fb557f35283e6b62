// Value tracks: the plain rule (a point at each keyframe and a hold point at
// its end, colour ramps over the last frame), the curve rule (the curve's
// samples stretched over the keyframe, the missing-curve line), step and
// linear reading, colour packing, disabled and empty tracks, caches rebuilt
// only after a change; the sprite-frames frame; parameter ids from names.
#include <gtest/gtest.h>

#include "sequence/curve_table.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence_track.h"
#include "sequence_fixture.h"
#include "support/capture_console.h"

namespace {

class ValueTrack : public SequenceTest {
protected:
    static float At(SequenceValueTrack* track, float t, int32_t channel = 0, float length = 60) {
        float v = -999;
        EXPECT_TRUE(track->Evaluate(channel, &v, t, length)) << "t=" << t;
        return v;
    }
};

TEST_F(ValueTrack, RealKeyframesReadStepOrLinearAndHoldToTheirEnd) {
    SequenceValueTrack* track = NewTrack(kTrackReal);
    float untouched = 42;
    EXPECT_FALSE(track->Evaluate(0, &untouched, 0, 60)) << "no keyframes";
    EXPECT_EQ(untouched, 42);
    AddKeyframe(track, 0, 1, false, {Real(1)});
    AddKeyframe(track, 10, 1, false, {Real(5)});
    track->m_Interpolation = 1;
    EXPECT_FLOAT_EQ(At(track, 5), 3);
    EXPECT_FLOAT_EQ(At(track, -2), 1);
    EXPECT_FLOAT_EQ(At(track, 20), 5);
    track->m_Interpolation = 0;
    EXPECT_FLOAT_EQ(At(track, 5), 1);

    // A long keyframe holds its value until the next one starts.
    SequenceValueTrack* held = NewTrack(kTrackReal);
    held->m_Interpolation = 1;
    AddKeyframe(held, 0, 10, false, {Real(2)});
    AddKeyframe(held, 10, 1, false, {Real(4)});
    for (float t : {0.0f, 5.0f, 9.99f}) EXPECT_FLOAT_EQ(At(held, t), 2) << t;
    EXPECT_FLOAT_EQ(At(held, 10), 4);

    // A stretched last keyframe holds to the sequence length + 1.
    SequenceValueTrack* stretched = NewTrack(kTrackReal);
    AddKeyframe(stretched, 5, 1, true, {Real(7)});
    EXPECT_FLOAT_EQ(At(stretched, 30), 7);
    ASSERT_EQ(stretched->Points(0).size(), 2u);
    EXPECT_FLOAT_EQ(stretched->Points(0)[1].time, 61);

    // Disabled: nothing, although there are keyframes.
    track->AddTrait(kTraitDisabled);
    EXPECT_FALSE(track->Evaluate(0, &untouched, 5, 60));
}

TEST_F(ValueTrack, ColoursRampOverTheLastFrameAndPackClamped) {
    SequenceValueTrack* track = NewTrack(kTrackColour);
    track->m_Interpolation = 1;
    AddKeyframe(track, 0, 10, false, {Colour(0xFF0000FF)});  // opaque red
    AddKeyframe(track, 10, 1, false, {Colour(0xFFFF0000)});  // opaque blue
    uint32_t packed = 0;
    ASSERT_TRUE(track->EvaluateColour(&packed, 5, 60));
    EXPECT_EQ(packed, 0xFF0000FFu);
    ASSERT_TRUE(track->EvaluateColour(&packed, 9.5f, 60));
    EXPECT_EQ(packed & 0xFF, 127u) << "red halfway down between 9 and 10";
    ASSERT_TRUE(track->EvaluateColour(&packed, 10, 60));
    EXPECT_EQ(packed, 0xFFFF0000u);

    // Channel values beyond 0..1 pack clamped: 1.5 as 255, -0.2 as 0.
    SequenceValueTrack* curved = NewTrack(kTrackColour);
    AnimationCurve* curve = AnimCurve_Table().NewCurve();
    curve->AppendChannel(Channel(kCurveLinear, 16, {Point(0, 1.5f * 255), Point(1, 1.5f * 255)}));
    curve->AppendChannel(Channel(kCurveLinear, 16, {Point(0, -0.2f * 255), Point(1, -0.2f * 255)}));
    auto* data = static_cast<SequenceColourKeyframeData*>(Colour(0));
    data->m_CurveIndex = curve->m_Index;
    AddKeyframe(curved, 0, 10, false, {data});
    ASSERT_TRUE(curved->EvaluateColour(&packed, 5, 60));
    EXPECT_EQ(packed >> 24, 255u) << "alpha from channel 0 at 1.5";
    EXPECT_EQ(packed & 0xFFFFFF, 0u) << "red, green and blue from the curve's last channel at -0.2";
}

TEST_F(ValueTrack, CurveKeyframesStretchTheCurveAndAMissingCurveIsReported) {
    AnimationCurve* ramp = AnimCurve_Table().NewCurve();
    ramp->AppendChannel(Channel(kCurveLinear, 16, {Point(0, 0), Point(1, 10)}));
    SequenceValueTrack* track = NewTrack(kTrackReal);
    track->m_Interpolation = 1;
    AddKeyframe(track, 10, 20, false, {Real(0, ramp->m_Index)});
    AddKeyframe(track, 40, 1, false, {Real(3, 7)});  // names no curve
    CaptureConsole console;
    EXPECT_FLOAT_EQ(At(track, 20), 5) << "halfway through the 20 frames";
    EXPECT_FLOAT_EQ(At(track, 30), 10);
    EXPECT_EQ(console.Text(), "Could not find anim curve.\n");

    // Nothing changed: no rebuild, no second line. A curve edit rebuilds.
    EXPECT_FLOAT_EQ(At(track, 25), 7.5f);
    EXPECT_EQ(console.Text(), "Could not find anim curve.\n");
    ramp->GetChannel(0)->m_ppPoints[1]->m_Value = 20;
    ramp->GetChannel(0)->m_ppPoints[1]->Touch();
    EXPECT_FLOAT_EQ(At(track, 20), 10);
}

TEST_F(ValueTrack, AskingChannelThreeBuildsChannelsZeroToThree) {
    SequenceValueTrack* track = NewTrack(kTrackReal);
    AddKeyframe(track, 0, 1, false, {Real(1), Real(2), Real(3), Real(4)});
    EXPECT_FLOAT_EQ(At(track, 0, 3), 4);
    ASSERT_EQ(track->ChannelCount(), 4);
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(track->Points(c).size(), 1u) << c;
    // A channel no keyframe has and no curve reaches stays empty.
    float v = 9;
    EXPECT_FALSE(track->Evaluate(5, &v, 0, 60));
    EXPECT_EQ(v, 9);
}

TEST_F(ValueTrack, SpriteFramesRunBetweenKeyframes) {
    SequenceTrack* track = Keep(SequenceTrack_Create(kTrackSpriteFrames));
    auto frame = [](int32_t index) {
        auto* d = new SequenceSpriteFramesKeyframeData();
        d->m_ImageIndex = index;
        return d;
    };
    EXPECT_EQ(SpriteFramesTrack_EvaluateFrame(track, 0), -1);
    AddKeyframe(track, 0, 4, false, {frame(2)});
    EXPECT_FLOAT_EQ(SpriteFramesTrack_EvaluateFrame(track, 2), 2.5f);
    AddKeyframe(track, 3, 0, false, {frame(6)});
    EXPECT_FLOAT_EQ(SpriteFramesTrack_EvaluateFrame(track, 1.5f), 4) << "2 + 1.5 / 3 x (6 - 2)";
    SequenceTrack* lone = Keep(SequenceTrack_Create(kTrackSpriteFrames));
    AddKeyframe(lone, 3, 0, false, {frame(1)});
    EXPECT_EQ(SpriteFramesTrack_EvaluateFrame(lone, 3), -1) << "a keyframe of length 0 contains nothing";
}

TEST_F(ValueTrack, ParameterIdsComeFromNamesWhateverTheirCase) {
    EXPECT_EQ(SequenceTrack_ParameterIdFromName("POSITION"), 14);
    EXPECT_EQ(SequenceTrack_ParameterIdFromName("image_angle"), 8);
    EXPECT_EQ(SequenceTrack_ParameterIdFromName("audioeffect_reverb1"), 44);
    EXPECT_EQ(SequenceTrack_ParameterIdFromName("nothing"), 0);
    EXPECT_EQ(SequenceTrack_ParameterIdFromName(nullptr), 0);
}

}  // namespace
