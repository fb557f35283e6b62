// The nine curve built-ins called directly: their messages (argument counts
// first, then the listed failures), the silent cases, which curves can be
// destroyed, and animcurve_exists of every kind of value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequence/curve_builtins.h"
#include "sequence_fixture.h"
#include "value/array_values.h"
#include "value/shared_string.h"

namespace {

// Arguments that release what they hold.
class Args {
public:
    // Each adder returns the object itself, so arguments chain in call order:
    // Args().Num(0).Text("x") passes 0 first and "x" second.
    Args& Num(double d) { return Push(RValue_MakeReal(d)); }
    Args& Text(const char* text) {
        RValue v = g_undefinedRV;
        RValue_CreateString(&v, text);
        return Push(v);
    }
    Args& Struct(ScriptObject* obj) { return Push(SequenceObject_Value(obj)); }
    // Hands the value over: the destructor frees it, so a caller that still needs its own
    // reference must pass a counted copy.
    Args& Value(RValue v) { return Push(v); }
    ~Args() {
        for (RValue& v : m_values) RValue_Free(&v);
    }
    // With no arguments the built-in gets a null pointer together with a count of 0, as in the
    // animcurve_create call.
    RValue* Data() { return m_values.empty() ? nullptr : m_values.data(); }
    int32_t Count() const { return static_cast<int32_t>(m_values.size()); }

private:
    Args& Push(RValue v) {
        m_values.push_back(v);
        return *this;
    }
    std::vector<RValue> m_values;
};

class CurveBuiltins : public SequenceTest {
protected:
    using Fn = void (*)(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue*);
    // Self and other are passed as null, so a built-in tested here has to work without a calling
    // instance.
    RValue Call(Fn fn, Args& args) {
        RValue result = g_undefinedRV;
        fn(&result, nullptr, nullptr, args.Count(), args.Data());
        return result;
    }
    std::string Error(Fn fn, Args& args) {
        return ThrownMessage([&] { Call(fn, args); });
    }
    // A result of another kind fails the test without stopping it, and the real field is still
    // returned for the caller's comparison.
    double Number(Fn fn, Args& args) {
        RValue r = Call(fn, args);
        EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(RVK_NUMBER));
        return r.real;
    }
    // Anything but a struct becomes null, so a -1 result fails the comparison with the expected
    // object instead of being read as a pointer.
    ScriptObject* Object(Fn fn, Args& args) {
        RValue r = Call(fn, args);
        return RValue_Kind(&r) == RVK_STRUCT ? r.obj : nullptr;
    }
    // A bare Args() is a temporary and cannot bind to Args&, while a chained Args().Num(0) can,
    // because Num returns an lvalue reference. Inside, args is a named lvalue, so this calls the
    // overload above and does not recurse.
    ScriptObject* Object(Fn fn, Args&& args) { return Object(fn, args); }

    // Curve 0 from the data with channels "x" (a ramp to 10) and an unnamed
    // one, curve 1 made by a script.
    void SetUp() override {
        SequenceTest::SetUp();
        CAnimCurveManager& table = AnimCurve_Table();
        // One data slot puts m_data at index 0 and leaves index 1 for the curve made at the end of
        // SetUp. The tests use these numbers directly, and the next created curve is expected at
        // 2.
        table.OpenDataSlots(1);
        m_data = new AnimationCurve();
        table.PlaceAt(0, m_data);
        // The destroy test relies on this mark: index 0 must be refused there.
        m_data->m_FromData = true;
        m_data->SetName("curve_a");
        m_ramp = Channel(kCurveLinear, 16, {Point(0, 0), Point(1, 10)});
        m_ramp->SetName("x");
        m_data->AppendChannel(m_ramp);
        // Channel 1 has neither name nor points. It makes 2 the first channel index out of range,
        // and gives the search for an empty name something it must not match.
        m_data->AppendChannel(Channel(kCurveLinear, 16, {}));
        m_made = table.NewCurve();
    }

    AnimationCurve* m_data = nullptr;
    AnimationCurve* m_made = nullptr;
    AnimationCurveChannel* m_ramp = nullptr;
};

TEST_F(CurveBuiltins, WrongCountsAreReportedBeforeAnyArgumentIsRead) {
    struct Case {
        Fn fn;
        int32_t count;
        const char* message;
    };
    const Case cases[] = {
        {F_AnimcurveGet, 2, "animcurve_get() - requires a curve ID"},
        {F_AnimcurveGetChannel, 1, "animcurve_get_channel() - wrong number of arguments"},
        {F_AnimcurveGetChannelIndex, 3, "animcurve_get_channel_index() - wrong number of arguments"},
        {F_AnimcurveChannelEvaluate, 1, "animcurvechannel_evaluate() - wrong number of arguments"},
        {F_AnimcurveDestroy, 0, "animcurve_destroy() - requires a curve ID or object"},
        {F_AnimcurveExists, 2, "animcurve_exists() - requires an animcurve ID or struct"},
    };
    for (const Case& c : cases) {
        Args args;
        // Arrays: reading one as a curve or a number would raise another message.
        for (int32_t i = 0; i < c.count; ++i) {
            // A new array per argument, since args frees each one it is given.
            RValue array = g_undefinedRV;
            RValue_MakeArray(&array, 0);
            args.Value(array);
        }
        EXPECT_EQ(Error(c.fn, args), c.message);
    }
}

TEST_F(CurveBuiltins, CurvesAreFoundByIndexReferenceOrStruct) {
    EXPECT_EQ(Object(F_AnimcurveGet, Args().Num(0)), m_data);
    EXPECT_EQ(Object(F_AnimcurveGet, Args().Value(RValue_MakeRef(REFID_ANIMCURVE, 1))), m_made);
    EXPECT_EQ(Object(F_AnimcurveGet, Args().Struct(m_made)), m_made);
    // Empties slot 1, so it must follow the lookups of m_made. Index 1 then lies inside the table
    // but holds no curve, which gives a different message from index 9, outside the table.
    AnimCurve_Table().RemoveCurve(m_made);
    Args empty;
    empty.Num(1);
    EXPECT_EQ(Error(F_AnimcurveGet, empty), "animcurve_get() - specified curve not valid");
    Args outside;
    outside.Num(9);
    EXPECT_NE(Error(F_AnimcurveGet, outside).find("invalid reference to (animcurve)"), std::string::npos);
    Args wrongType;
    // Index 0 does hold a curve, so the failure can come only from the reference's type.
    wrongType.Value(RValue_MakeRef(REFID_SEQUENCE, 0));
    EXPECT_NE(Error(F_AnimcurveGet, wrongType).find("incorrect type"), std::string::npos);
}

TEST_F(CurveBuiltins, ChannelsByNameSilentlyAndByIndexWithMessages) {
    EXPECT_EQ(Object(F_AnimcurveGetChannel, Args().Struct(m_data).Text("x")), m_ramp);
    EXPECT_EQ(Object(F_AnimcurveGetChannel, Args().Num(0).Num(0)), m_ramp);
    EXPECT_EQ(Number(F_AnimcurveGetChannel, Args().Struct(m_data).Text("nope")), -1) << "no message";
    // Index 5 holds no curve and yields -1, whereas animcurve_get raises an error for an index it
    // can't resolve.
    EXPECT_EQ(Number(F_AnimcurveGetChannel, Args().Num(5).Num(0)), -1) << "no curve: no message";
    Args past;
    past.Struct(m_data).Num(2);
    EXPECT_EQ(Error(F_AnimcurveGetChannel, past), "animcurve_get_channel() - specified channel index out of range");
    Args negative;
    negative.Num(0).Num(-1);
    EXPECT_EQ(Error(F_AnimcurveGetChannel, negative), "animcurve_get_channel() - specified channel index out of range");
    Args notCurve;
    // A channel is a struct too, but of the wrong kind; unlike a missing curve index, that is an
    // error.
    notCurve.Struct(m_ramp).Num(0);
    EXPECT_EQ(Error(F_AnimcurveGetChannel, notCurve),
              "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");

    EXPECT_EQ(Number(F_AnimcurveGetChannelIndex, Args().Num(0).Text("x")), 0);
    EXPECT_EQ(Number(F_AnimcurveGetChannelIndex, Args().Struct(m_data).Text("y")), -1);
    EXPECT_EQ(Number(F_AnimcurveGetChannelIndex, Args().Struct(m_data).Text("")), -1) << "unnamed channels never match";
    Args numberName;
    // 1 would be a valid channel index, but this built-in takes a name and does not accept the
    // number in its place.
    numberName.Num(0).Num(1);
    EXPECT_EQ(Error(F_AnimcurveGetChannelIndex, numberName),
              "animcurve_get_channel_index() - second parameter must be a channel name");
    AnimCurve_Table().RemoveCurve(m_made);
    Args gone;
    gone.Num(1).Text("x");
    EXPECT_EQ(Error(F_AnimcurveGetChannelIndex, gone), "animcurve_get_channel_index() - specified curve not valid");
}

TEST_F(CurveBuiltins, EvaluationNeedsAChannel) {
    // The ramp runs from (0, 0) to (1, 10), so 0.25 gives 2.5. Past the last point, at 7, the
    // value stays at 10.
    EXPECT_EQ(Number(F_AnimcurveChannelEvaluate, Args().Struct(m_ramp).Num(0.25)), 2.5);
    EXPECT_EQ(Number(F_AnimcurveChannelEvaluate, Args().Struct(m_ramp).Num(7)), 10);
    // Neither a curve struct nor the number 0, though a valid curve index, stands in for a
    // channel.
    for (RValue bad : {SequenceObject_Value(m_data), RValue_MakeReal(0)}) {
        Args args;
        args.Value(bad).Num(0.5);
        EXPECT_EQ(Error(F_AnimcurveChannelEvaluate, args),
                  "animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
    }
}

TEST_F(CurveBuiltins, CreatedCurvesCanBeDestroyedDataCurvesCannot) {
    ScriptObject* created = Object(F_AnimcurveCreate, Args());
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->m_Kind, kObjectKindAnimCurve);
    // Slots 0 and 1 are taken in SetUp, so the new curve gets 2.
    EXPECT_EQ(static_cast<AnimationCurve*>(created)->m_Index, 2);
    EXPECT_EQ(Number(F_AnimcurveExists, Args().Struct(created)), 1);
    EXPECT_EQ(Number(F_AnimcurveExists, Args().Num(2)), 1);
    EXPECT_EQ(Number(F_AnimcurveDestroy, Args().Struct(created)), -1);
    // The struct is passed again after the destroy, so the object must still be readable once it
    // has left the table.
    EXPECT_EQ(Number(F_AnimcurveExists, Args().Struct(created)), 0) << "a destroyed struct";
    EXPECT_EQ(Number(F_AnimcurveExists, Args().Num(2)), 0);

    Args data;
    data.Num(0);
    EXPECT_EQ(Error(F_AnimcurveDestroy, data), "animcurve_destroy() - can't delete a curve created in the IDE");
    EXPECT_EQ(Number(F_AnimcurveExists, Args().Num(0)), 1) << "still there";
    Args gone;
    // Slot 2 was emptied by the destroy above, so a second destroy by index is an error.
    gone.Num(2);
    EXPECT_EQ(Error(F_AnimcurveDestroy, gone), "animcurve_destroy() - specified curve not valid");
}

TEST_F(CurveBuiltins, ExistsAnswersForEveryKindOfValueWithoutAMessage) {
    struct Case {
        const char* what;
        RValue value;
        double expected;
    };
    // These three values are owned by the test. The table of cases holds plain copies of them,
    // which take no reference of their own.
    RValue text0 = g_undefinedRV, textWord = g_undefinedRV, array = g_undefinedRV;
    RValue_CreateString(&text0, "0");
    RValue_CreateString(&textWord, "curve_a");
    RValue_MakeArray(&array, 0);
    // The text "0" is read as index 0, but "curve_a" gives 0 although curve 0 has that name: names
    // are not looked up. The last case is a real curve struct that was never put in the table, so
    // the right type alone is not enough.
    const Case cases[] = {
        {"index", RValue_MakeReal(1), 1},
        {"empty index", RValue_MakeReal(3), 0},
        {"negative", RValue_MakeReal(-1), 0},
        {"curve ref", RValue_MakeRef(REFID_ANIMCURVE, 0), 1},
        {"sequence ref", RValue_MakeRef(REFID_SEQUENCE, 0), 0},
        {"numeric text", text0, 1},
        {"a name", textWord, 0},
        {"array", array, 0},
        {"undefined", g_undefinedRV, 0},
        {"channel struct", SequenceObject_Value(m_ramp), 0},
        {"curve out of the table", SequenceObject_Value(new AnimationCurve()), 0},
    };
    for (const Case& c : cases) {
        Args args;
        RValue copy;
        // Args frees what it holds, so it gets a counted copy and the original stays valid until
        // it is released after the loop.
        ObjectModel_CopyValueRef(&copy, &c.value);
        args.Value(copy);
        EXPECT_EQ(Number(F_AnimcurveExists, args), c.expected) << c.what;
    }
    RValue_Free(&text0);
    RValue_Free(&textWord);
    RValue_Free(&array);
}

TEST_F(CurveBuiltins, NewChannelsAndPointsBelongToNothing) {
    ScriptObject* channel = Object(F_AnimcurveChannelNew, Args());
    ScriptObject* point = Object(F_AnimcurvePointNew, Args());
    ASSERT_NE(channel, nullptr);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(channel->m_Kind, kObjectKindAnimCurveChannel);
    EXPECT_STREQ(channel->m_pClassName, "AnimationCurveChannel");
    EXPECT_EQ(static_cast<AnimationCurveChannel*>(channel)->m_Iterations, 16);
    EXPECT_EQ(point->m_Kind, kObjectKindCurvePoint);
    EXPECT_STREQ(point->m_pClassName, "CurvePoint");
    // Still the two curves from SetUp: creating a channel or a point adds nothing to the curve
    // table.
    EXPECT_EQ(AnimCurve_Table().LiveCount(), 2);
}

}  // namespace
