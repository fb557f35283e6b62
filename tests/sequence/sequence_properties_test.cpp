// The script properties of the sequence classes, called through their
// property tables: range refusals and clamps, array reads and whole-array
// writes with their messages, the bit fields and colour words of keyframe
// data, curve references, instance heads, node matrices and colours, and
// curve edits that reach a value track's output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sequence/curve_table.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence.h"
#include "sequence/sequence_eval.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_properties.h"
#include "sequence/sequence_track.h"
#include "sequence_fixture.h"
#include "support/capture_console.h"
#include "value/array_values.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_slots.h"

namespace {

// The helpers find a row by property name and call its getter or setter function directly, with
// the object as both self and other. Values travel as RValue arguments, as the setters and getters
// expect them, and a refusal that throws is read back as its message text.
class SequenceProperties : public SequenceTest {
protected:
    static const NativeClassProperty& Row(PropertyTable table, const char* name) {
        // Names are matched exactly, case included. An unknown name records a test failure but
        // still returns row 0, because the function must return a reference; the table therefore
        // needs at least one row.
        for (int32_t i = 0; i < table.count; ++i)
            if (strcmp(table.rows[i].name, name) == 0) return table.rows[i];
        ADD_FAILURE() << "no property " << name;
        return table.rows[0];
    }
    // A getter takes one argument, the array index; kArrayIndexNone asks for the property as a
    // whole. The result starts as undefined, so a getter that writes nothing is visible as such.
    static RValue Get(ScriptObject* obj, PropertyTable table, const char* name, int32_t index = kArrayIndexNone) {
        RValue result = g_undefinedRV;
        RValue at = RValue_MakeInt64(index);
        RValue* args[] = {&at};
        Row(table, name).getter(obj, obj, &result, 1, args);
        return result;
    }
    // A setter takes the value first and the index second, so the index is not in the same place
    // as in a getter's arguments.
    static void Set(ScriptObject* obj, PropertyTable table, const char* name, RValue value,
                    int32_t index = kArrayIndexNone) {
        RValue result = g_undefinedRV;
        RValue at = RValue_MakeInt64(index);
        RValue* args[] = {&value, &at};
        Row(table, name).setter(obj, obj, &result, 2, args);
    }
    // The call is made inside the lambda so that the exception is raised where ThrownMessage can
    // catch it; the value read is dropped.
    std::string GetError(ScriptObject* obj, PropertyTable t, const char* name, int32_t index = kArrayIndexNone) {
        return ThrownMessage([&] { Get(obj, t, name, index); });
    }
    std::string SetError(ScriptObject* obj, PropertyTable t, const char* name, RValue v,
                         int32_t index = kArrayIndexNone) {
        return ThrownMessage([&] { Set(obj, t, name, v, index); });
    }
    // Reads the real field without looking at the kind. Properties that give an int32, such as
    // traits and alignmentV, have to be read through i32 instead.
    static double Num(const RValue& v) { return v.real; }
    // Elements keep the order of the vector, so "Entry 1" in a message is the second value given
    // here.
    static RValue Array(const std::vector<RValue>& values) {
        RValue a = g_undefinedRV;
        RValue_MakeArray(&a, 0);
        for (const RValue& v : values) RValue_ArrayPush(&a, &v);
        return a;
    }
    // Assumes an array whose elements are all reals; the kinds are not checked.
    static std::vector<double> Numbers(const RValue& a) {
        std::vector<double> out;
        for (int32_t i = 0; i < SharedArray_GetLength(a.array); ++i) out.push_back(SharedArray_GetElement(a.array, i)->real);
        return out;
    }
    // Gives the object pointers, so comparisons test identity and order, not equal contents.
    static std::vector<ScriptObject*> Objects(const RValue& a) {
        std::vector<ScriptObject*> out;
        for (int32_t i = 0; i < SharedArray_GetLength(a.array); ++i) out.push_back(SharedArray_GetElement(a.array, i)->obj);
        return out;
    }
    static RValue Struct(ScriptObject* obj) { return SequenceObject_Value(obj); }
};

TEST_F(SequenceProperties, SequenceFieldsRefuseOrClampWhatIsOutOfRange) {
    auto* s = Keep(new Sequence());
    const PropertyTable t = SequenceProperties_Sequence();
    CaptureConsole console;
    // A valid value other than 0 goes in first, so that the refused writes below can be seen to
    // leave it alone.
    Set(s, t, "loopmode", RValue_MakeReal(1));
    for (double bad : {3.0, -1.0}) Set(s, t, "loopmode", RValue_MakeReal(bad));
    EXPECT_EQ(Num(Get(s, t, "loopmode")), 1);
    EXPECT_EQ(console.Text(),
              "Trying to set loopmode property of sequence to out-of-bounds value 3.000000\n"
              "Trying to set loopmode property of sequence to out-of-bounds value -1.000000\n");
    // Refused, not clamped to the nearest valid value: the property still reads 0 afterwards. The
    // console text was compared earlier, so no message is checked for this write.
    Set(s, t, "playbackSpeedType", RValue_MakeReal(2));
    EXPECT_EQ(Num(Get(s, t, "playbackSpeedType")), 0);
    // Length and volume are clamped instead: a negative number becomes 0.
    Set(s, t, "length", RValue_MakeReal(-4));
    Set(s, t, "volume", RValue_MakeReal(-1));
    EXPECT_EQ(Num(Get(s, t, "length")), 0);
    EXPECT_EQ(Num(Get(s, t, "volume")), 0);
    // Giving any index, even 0, to a property that is not an array throws.
    EXPECT_EQ(GetError(s, t, "length", 0), "trying to index a property which is not an array");
    EXPECT_EQ(GetError(s, t, "messageEventKeyframes", 0), "trying to index a property which is not an array");
}

TEST_F(SequenceProperties, TrackListsAreReadAndReplacedWhole) {
    auto* s = Keep(new Sequence());
    SequenceTrack* a = SequenceTrack_Create(kTrackReal);
    SequenceTrack* b = SequenceTrack_Create(kTrackBool);
    // AddTrack links at the head of the list, so b has to be added first for a to come before it.
    s->AddTrack(b);
    s->AddTrack(a);  // list a, b
    const PropertyTable t = SequenceProperties_Sequence();
    EXPECT_EQ(Objects(Get(s, t, "tracks")), (std::vector<ScriptObject*>{a, b}));
    EXPECT_EQ(GetError(s, t, "tracks", 5), "trying to access index 5 from an array with 2 elements");
    // Entry 0 is a valid track and entry 1 is not. The array must be checked before any relinking,
    // since the list is expected to start with a still after this error.
    EXPECT_EQ(SetError(s, t, "tracks", Array({Struct(b), RValue_MakeReal(3)})),
              "Entry 1 in array passed to tracks property is not a track");
    EXPECT_EQ(SetError(s, t, "tracks", Array({Struct(a)}), 0),
              "Can't currently set an individual element of the tracks property");
    EXPECT_EQ(s->m_pFirstTrack, a);
    // Reversed; a track given twice is linked once.
    Set(s, t, "tracks", Array({Struct(b), Struct(a), Struct(b)}));
    // The second b is skipped. Linking it again behind a would make the list circular, which the
    // checks on the last track and on its null next pointer would catch.
    EXPECT_EQ(Objects(Get(s, t, "tracks")), (std::vector<ScriptObject*>{b, a}));
    EXPECT_EQ(s->m_pLastTrack, a);
    EXPECT_EQ(a->m_pNext, nullptr);
    // A track cannot become its own child.
    Set(a, SequenceProperties_ValueTrack(), "tracks", Array({Struct(a), Struct(b)}));
    EXPECT_EQ(a->m_pFirstChild, b);
    EXPECT_EQ(b->m_pParent, a);
}

TEST_F(SequenceProperties, TrackTraitsLinksAndInterpolation) {
    SequenceValueTrack* track = NewTrack(kTrackReal);
    SequenceValueTrack* target = NewTrack(kTrackReal);
    // The keyframe goes on the target alone, so a keyframe at time 3 read from the other track can
    // only have come through the link.
    AddKeyframe(target, 3, 1, false, {Real(1)});
    track->AddTrait(kTraitHidden);
    track->AddTrait(kTraitLink, target->m_Id);
    // Written after the traits are added, so the 5 read back below is the stored word and not
    // something worked out from the added traits.
    track->m_Traits = 5;
    const PropertyTable t = SequenceProperties_ValueTrack();
    EXPECT_EQ(Num(Get(track, t, "visible")), 0);
    // The kind is checked because Num would read the real field whatever it was. The cast to a
    // const reference allows taking the address of the temporary, which lives until the end of the
    // expression.
    EXPECT_EQ(RValue_Kind(&(const RValue&)Get(track, t, "visible")), static_cast<uint32_t>(RVK_NUMBER));
    Set(track, t, "visible", RValue_MakeBool(true));
    EXPECT_TRUE(track->IsVisible());
    Set(track, t, "enabled", RValue_MakeBool(false));
    EXPECT_FALSE(track->IsEnabled());
    const RValue traits = Get(track, t, "traits");
    EXPECT_EQ(RValue_Kind(&traits), static_cast<uint32_t>(RVK_INT32));
    EXPECT_EQ(traits.i32, 5);
    EXPECT_EQ(Num(Get(track, t, "linked")), 1);
    // The link trait holds an id; the property resolves it to the track object.
    EXPECT_EQ(Get(track, t, "linkedTrack").obj, target);
    // The keyframes of the track it links to.
    const RValue keys = Get(track, t, "keyframes");
    ASSERT_EQ(Objects(keys).size(), 1u);
    EXPECT_EQ(static_cast<SequenceKeyframe*>(Objects(keys)[0])->m_Time, 3);
    CaptureConsole console;
    Set(track, t, "interpolation", RValue_MakeReal(2));
    EXPECT_EQ(track->m_Interpolation, 0);
    EXPECT_EQ(console.Text(), "Trying to set interpolation property of track to out-of-bounds value 2.000000\n");
    // A name that is not a string must be accepted without throwing. The string written next is
    // what decides the sub type.
    Set(track, t, "name", RValue_MakeReal(0));
    RValue name = g_undefinedRV;
    RValue_CreateString(&name, "Rotation");
    Set(track, t, "name", name);
    RValue_Free(&name);
    // "Rotation" was written and "rotation" is looked up, so the match ignores case. The next
    // check keeps the comparison from passing with 0 on both sides.
    EXPECT_EQ(track->m_SubType, SequenceTrack_ParameterIdFromName("rotation"));
    EXPECT_NE(track->m_SubType, 0);
}

TEST_F(SequenceProperties, KeyframeChannelsAndTheirData) {
    SequenceValueTrack* track = NewTrack(kTrackColour);
    SequenceKeyframeData* one = Colour(0x80FF0000);
    SequenceKeyframeData* three = Colour(0);
    KeyframeChannelMap* map = KeyframeChannelMap_Create();
    one->m_Channel = 1;
    three->m_Channel = 3;
    // Inserted as 3 then 1, but read back as 1 then 3: channels are listed by channel number, not
    // by insertion order.
    map->Insert(3, three);
    map->Insert(1, one);
    SequenceKeyframe* k = track->GetKeyframeStore()->AddKeyframe(false, false, map, 0, 1);
    const PropertyTable kt = SequenceProperties_Keyframe();
    EXPECT_EQ(Objects(Get(k, kt, "channels")), (std::vector<ScriptObject*>{one, three}));
    EXPECT_EQ(SetError(k, kt, "channels", Array({Struct(k)})),
              "Entry 0 in array passed to channels property is not an keyframe channel");

    // The table depends on the type of the keyframe data, so it must match the object it is used
    // with.
    const PropertyTable ct = SequenceProperties_KeyframeData(kKeyframeColour);
    // Elements run from the top byte, then the low byte upwards: 0x80FF0000 gives 0x80/255, 0, 0
    // and 0xFF/255. Both spellings of the name reach the same word.
    EXPECT_EQ(Numbers(Get(one, ct, "colour")), (std::vector<double>{128 / 255.0, 0, 0, 1}));
    EXPECT_EQ(Num(Get(one, ct, "color", 3)), 1);
    // The same order in reverse: the first 1 fills the top byte and the second the low byte,
    // giving 0xFF0000FF.
    Set(one, ct, "colour", Array({RValue_MakeReal(1), RValue_MakeReal(1), RValue_MakeReal(0), RValue_MakeReal(0)}));
    EXPECT_EQ(static_cast<SequenceColourKeyframeData*>(one)->m_Colour, 0xFF0000FFu);
    EXPECT_EQ(SetError(one, ct, "colour", Array({RValue_MakeReal(1)})), "Invalid array passed to color property");

    auto* text = Keep(SequenceKeyframeData_Create(kKeyframeText));
    const PropertyTable tt = SequenceProperties_KeyframeData(kKeyframeText);
    // Each alignment takes one byte of the word. 300 is 0x12C, cut to 0x2C (44) and placed in bits
    // 8 to 15; the horizontal 2 goes in the low byte, giving 0x2C02.
    Set(text, tt, "alignmentV", RValue_MakeReal(300));
    Set(text, tt, "alignmentH", RValue_MakeReal(2));
    EXPECT_EQ(static_cast<SequenceTextKeyframeData*>(text)->m_Alignment, 0x2C02u);
    EXPECT_EQ(Get(text, tt, "alignmentV").i32, 44);

    // Curves: an unregistered curve is embedded; a number must name a curve.
    auto* real = Keep(static_cast<SequenceRealKeyframeData*>(Real(2)));
    const PropertyTable rt = SequenceProperties_KeyframeData(kKeyframeReal);
    auto* loose = Keep(new AnimationCurve());
    Set(real, rt, "curve", Struct(loose));
    EXPECT_EQ(real->m_EmbeddedCurveFlag, 1);
    EXPECT_EQ(Get(real, rt, "curve").obj, loose);
    EXPECT_EQ(SetError(real, rt, "curve", RValue_MakeReal(99)),
              "Invalid curve passed to curve property of keyframe channel");
    // Writing a plain value drops the curve: the index returns to -1 and the embedded flag is
    // cleared, so the constant applies.
    Set(real, rt, "value", RValue_MakeReal(4));
    EXPECT_EQ(real->m_CurveIndex, -1);
    EXPECT_EQ(real->m_EmbeddedCurveFlag, 0);

    auto* messages = Keep(SequenceKeyframeData_Create(kKeyframeMessageEvent));
    const PropertyTable mt = SequenceProperties_KeyframeData(kKeyframeMessageEvent);
    RValue hi = g_undefinedRV, yo = g_undefinedRV;
    RValue_CreateString(&hi, "hi");
    RValue_CreateString(&yo, "yo");
    Set(messages, mt, "events", Array({hi, yo}));
    EXPECT_EQ(static_cast<SequenceMessageEventKeyframeData*>(messages)->m_MessageCount, 2);
    EXPECT_EQ(GetError(messages, mt, "events", 2), "Trying to access entry 2 in an array with 2 elements");
    EXPECT_EQ(SetError(messages, mt, "events", Array({hi, RValue_MakeReal(1)})),
              "Entry 1 in array passed to events property is not a string");
    // Freed only here because hi is used again in the refused array above.
    RValue_Free(&hi);
    RValue_Free(&yo);
}

TEST_F(SequenceProperties, InstanceHeadsAreClampedToTheSequence) {
    CSequenceManager& manager = SequenceManager();
    Sequence* s = manager.NewSequence();
    s->m_Length = 60;
    SequenceInstance* instance = manager.NewInstance();
    // The instance refers to its sequence by index. The head is limited by that sequence's length,
    // so this must be set before the head is written.
    instance->sequence = s->m_Index;
    const PropertyTable t = SequenceProperties_Instance();
    Set(instance, t, "headPosition", RValue_MakeReal(-5));
    EXPECT_EQ(instance->headPosition, 0);
    Set(instance, t, "headPosition", RValue_MakeReal(1000));
    EXPECT_EQ(instance->headPosition, 60);
    // The previous head moves together with the head when a script sets the position.
    EXPECT_EQ(instance->previousHead, 60);
    // Only the sign is kept, so -3 becomes -1. A direction of 0 has no sign and leaves the -1 in
    // place.
    Set(instance, t, "headDirection", RValue_MakeReal(-3));
    Set(instance, t, "headDirection", RValue_MakeReal(0));
    EXPECT_EQ(Num(Get(instance, t, "headDirection")), -1);
    EXPECT_EQ(Get(instance, t, "sequence").obj, s);
    EXPECT_EQ(Num(Get(instance, t, "event_data")), -1);
}

TEST_F(SequenceProperties, NodeTransformsAndColours) {
    SequenceTrack* graphic = Keep(SequenceTrack_Create(kTrackGraphic));
    SequenceTrack* text = Keep(SequenceTrack_Create(kTrackText));
    auto* node = Keep(new SequenceEvalNode());
    node->track = graphic;
    // With a scale of 2, the matrix has 2 at elements 0 and 5 and the translation at 12 and 13.
    node->params.scalex = node->params.scaley = 2;
    const PropertyTable t = SequenceProperties_EvalNode();
    Set(node, t, "posx", RValue_MakeReal(10));
    const std::vector<double> m = Numbers(Get(node, t, "matrix"));
    EXPECT_EQ(m[12], 10);
    EXPECT_EQ(m[13], 0);
    EXPECT_EQ((std::vector<double>{m[0], m[5], m[10], m[15]}), (std::vector<double>{2, 2, 1, 1}));
    // The origin is scaled before it is subtracted: 10 - 5 * 2 = 0. The matrix read here reflects
    // the write at once.
    Set(node, t, "xorigin", RValue_MakeReal(5));
    EXPECT_EQ(Num(Get(node, t, "matrix", 12)), 0);
    EXPECT_NE(node->params.appliedParams & (uint64_t{1} << 16), 0u);
    // A colour may also be given as one packed number. Node colours run from the top byte down to
    // the low byte, unlike the keyframe colour, so 0xFF0000FF reads as 1, 0, 0, 1.
    Set(node, t, "colormultiply", RValue_MakeReal(static_cast<double>(0xFF0000FF)));
    EXPECT_EQ(Numbers(Get(node, t, "colourmultiply")), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(SetError(node, t, "coloradd", Array({RValue_MakeReal(1), RValue_MakeReal(1), RValue_MakeReal(1)})),
              "Invalid array passed to colorAdd property");
    EXPECT_EQ(GetError(node, t, "matrix", 16), "trying to access index 16 from an array with 16 elements");
    // Elements 0 to 15 are valid. Reading and writing past them give messages that differ in their
    // first letter.
    EXPECT_EQ(SetError(node, t, "matrix", RValue_MakeReal(1), 16),
              "Trying to access index 16 from an array with 16 elements");
    EXPECT_EQ(Num(Get(node, t, "instanceID")), -4);
    // The node's track is a graphic one, so a text effect write is ignored without an error.
    Set(node, t, "glowStart", RValue_MakeReal(9));
    EXPECT_EQ(node->params.textEffects.glowStart, 0);

    // With a text track the same node accepts text effects, and 0x80FF0000 reads as 128/255, 1, 0,
    // 0.
    node->track = text;
    Set(node, t, "coreColour", RValue_MakeReal(static_cast<double>(0x80FF0000)));
    const std::vector<double> core = Numbers(Get(node, t, "coreColor"));
    EXPECT_NEAR(core[0], 128 / 255.0, 1e-6);
    EXPECT_EQ((std::vector<double>{core[1], core[2], core[3]}), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(Num(Get(node, t, "spriteIndex")), -1);
}

TEST_F(SequenceProperties, CurveEditsReachAValueTracksOutput) {
    AnimationCurve* ramp = AnimCurve_Table().NewCurve();
    // Kept in a variable because its value is edited after the first evaluation.
    CurvePoint* end = Point(1, 10);
    AnimationCurveChannel* channel = Channel(kCurveLinear, 16, {Point(0, 0), end});
    ramp->AppendChannel(channel);
    SequenceValueTrack* track = NewTrack(kTrackReal);
    track->m_Interpolation = 1;
    // The keyframe spans 0 to 20, so head 10 is halfway along the curve: 0.5 * 10 = 5.
    AddKeyframe(track, 0, 20, false, {Real(0, ramp->m_Index)});
    float v = 0;
    ASSERT_TRUE(track->Evaluate(0, &v, 10, 60));
    EXPECT_FLOAT_EQ(v, 5);
    // The edit must reach the next evaluation with no other call in between: 0.5 * 30 = 15. Curve
    // values kept from the first evaluation would still give 5.
    Set(end, SequenceProperties_CurvePoint(), "value", RValue_MakeReal(30));
    ASSERT_TRUE(track->Evaluate(0, &v, 10, 60));
    EXPECT_FLOAT_EQ(v, 15);

    const PropertyTable ct = SequenceProperties_CurveChannel();
    EXPECT_EQ(GetError(channel, ct, "points", 3), "Trying to access entry 3 in an array with 2 elements");
    Set(channel, ct, "type", RValue_MakeReal(7));
    EXPECT_EQ(Num(Get(channel, ct, "type")), 7);
    // A point is an object too, but of the wrong class for this array; the last check does the
    // reverse with a channel among the points.
    EXPECT_EQ(SetError(ramp, SequenceProperties_Curve(), "channels", Array({Struct(end)})),
              "Entry 0 in array passed to channels property is not an animation curve channel");
    EXPECT_EQ(SetError(channel, ct, "points", Array({Struct(channel)})),
              "Entry 0 in array passed to points property is not a point");
}

}  // namespace
