// The time-source built-ins: argument counts and readers, references in and
// out, results that become undefined, the tempo conversions, call_later with
// call_cancel, and their place in the registration.
#include <limits>
#include <string>

#include "runner/builtin_registration.h"
#include "runner/time_source_builtins.h"
#include "time_source_fixture.h"
#include "value/builtin_registry.h"
#include "value/shared_array.h"
#include "value/shared_string.h"

namespace {

// Works on text rather than values: most checks compare what Shown returns, so a wrong kind fails
// as plainly as a wrong number. Shown frees the result it gets; a test that uses Call directly
// keeps the result and has to deal with it itself.
class TimeSourceBuiltins : public TimeSourceTest {
protected:
    // Calls a built-in and shows its result.
    static std::string Shown(const char* name, std::initializer_list<RValue> args) {
        RValue r = Call(name, args);
        // The text is built before the free, because Show reads the string or array that the
        // result still holds.
        std::string text = Show(r);
        RValue_Free(&r);
        return text;
    }
    // The index of a new source made by time_source_create.
    static int32_t Made(std::initializer_list<RValue> args) {
        RValue r = Call("time_source_create", args);
        // A refused creation also returns a time-source reference, with index -1, so these checks
        // don't notice a refusal; the caller sees it in the queries that follow.
        EXPECT_EQ(RValue_Kind(&r), RVK_REF);
        EXPECT_EQ(Ref_PayloadType(r.i64), REFID_TIME_SOURCE);
        return Ref_PayloadIndex(r.i64);
    }
};

TEST_F(TimeSourceBuiltins, CreateTakesFourToSevenArguments) {
    const char* kCount = "time_source_create: 4-7 arguments are required";
    // Three and eight arguments lie just outside the accepted range of 4 to 7.
    EXPECT_EQ(ErrorOf("time_source_create", {Ref(1), N(1), N(0)}), kCount);
    EXPECT_EQ(ErrorOf("time_source_create", {Ref(1), N(1), N(0), Callback(0), N(0), N(1), N(1), N(0)}), kCount);
    EXPECT_EQ(ErrorOf("time_source_reconfigure", {Ref(1), N(1), N(0)}), "time_source_reconfigure: 4-7 arguments are required");
    // An undefined fifth argument counts as given and is refused; only leaving it out means no
    // arguments.
    EXPECT_EQ(ErrorOf("time_source_create", {Ref(1), N(1), N(0), Callback(0), g_undefinedRV}),
              "Time source callback arguments must be an array");
    // None of the refused calls may leave a source behind.
    EXPECT_EQ(TimeSource_Count(), 0);

    // The defaults: one repetition, expiry at or after the due time; a plain
    // number names the parent too.
    int32_t s = Made({N(1), N(0.25), N(0), Callback(0)});
    EXPECT_EQ(Shown("time_source_get_parent", {Ref(s)}), "1") << "a plain number, not a reference";
    EXPECT_EQ(Shown("time_source_get_reps_remaining", {Ref(s)}), "1");
    EXPECT_EQ(Shown("time_source_get_period", {N(s)}), "0.25");
    EXPECT_EQ(Shown("time_source_get_units", {Ref(s)}), "0");
    EXPECT_EQ(Shown("time_source_get_state", {Ref(s)}), "0");

    // All seven: arguments, repetitions for ever, nearest frame.
    RValue args = g_undefinedRV;
    // The array is built by hand, and the test frees its own reference right after the creation.
    // The later "42" therefore comes from what the source kept for itself.
    args.kind = RVK_ARRAY;
    args.array = Array_Create();
    Array_SetLength(args.array, 1);
    args.array->elements[0] = N(42);
    int32_t forever = Made({Ref(0), N(2), N(1), Callback(1), args, N(-1), N(0)});
    RValue_Free(&args);
    // The -1 given for endless repetition comes back as undefined, not as a number.
    EXPECT_EQ(Shown("time_source_get_reps_remaining", {Ref(forever)}), "undefined");
    EXPECT_EQ(Shown("time_source_get_parent", {Ref(forever)}), "0");
    Call("time_source_start", {Ref(forever)});
    // Two frames complete the period of 2 exactly, so one call is noted and the full 2 frames
    // remain for the next.
    Frames(2);
    ASSERT_EQ(m_fired.size(), 1u);
    EXPECT_EQ(m_fired[0].args, "42");
    EXPECT_EQ(Shown("time_source_get_reps_completed", {Ref(forever)}), "1");
    EXPECT_EQ(Shown("time_source_get_time_remaining", {Ref(forever)}), "2");
}

TEST_F(TimeSourceBuiltins, AMissingParentGivesAReferenceToIndexMinusOne) {
    // Creating and then destroying the parent gives an index that was valid once and is certain to
    // be free now.
    int32_t parent = Made({Ref(1), N(1), N(0), Callback(0)});
    Call("time_source_destroy", {Ref(parent)});
    m_console.Clear();
    // An unknown parent is reported on the console and raises no runtime error, unlike a wrong
    // argument, so the script still gets a value back.
    EXPECT_EQ(Shown("time_source_create", {Ref(parent), N(1), N(0), Callback(0)}), "ref time source -1");
    EXPECT_EQ(m_console.Text(),
              "Error: Index " + std::to_string(parent) + " does not correspond to an existing time source\n");
    EXPECT_EQ(Shown("time_source_exists", {Ref(-1)}), "false");
    EXPECT_EQ(Shown("time_source_exists", {Ref(parent)}), "false");
}

TEST_F(TimeSourceBuiltins, QueriesOfTheBuiltInSources) {
    // The global source has no state to report and gives -1, while the game source can be active
    // (1) or paused (2).
    EXPECT_EQ(Shown("time_source_get_state", {Ref(0)}), "-1");
    EXPECT_EQ(Shown("time_source_get_state", {Ref(1)}), "1");
    Call("time_source_pause", {Ref(1)});
    EXPECT_EQ(Shown("time_source_get_state", {Ref(1)}), "2");
    Call("time_source_resume", {Ref(1)});
    EXPECT_EQ(Shown("time_source_get_units", {Ref(1)}), "-1");
    EXPECT_EQ(Shown("time_source_get_period", {Ref(1)}), "undefined");
    EXPECT_EQ(Shown("time_source_get_time_remaining", {Ref(0)}), "undefined");
    EXPECT_EQ(Shown("time_source_get_reps_completed", {Ref(0)}), "undefined");
    EXPECT_EQ(Shown("time_source_get_parent", {Ref(1)}), "undefined");
    EXPECT_EQ(Shown("time_source_exists", {Ref(0)}), "true");
    EXPECT_EQ(Shown("time_source_exists", {N(1)}), "true");
    // An index without a source gives undefined, which differs from the empty array of a source
    // that has no children.
    EXPECT_EQ(Shown("time_source_get_children", {Ref(99999)}), "undefined");
    int32_t a = Made({Ref(1), N(1), N(0), Callback(0)});
    int32_t b = Made({Ref(1), N(1), N(0), Callback(0)});
    // Children are listed as plain indices in the order of their creation.
    EXPECT_EQ(Shown("time_source_get_children", {Ref(1)}), "[" + std::to_string(a) + "," + std::to_string(b) + "]");
    EXPECT_EQ(Shown("time_source_get_children", {Ref(a)}), "[]");
}

TEST_F(TimeSourceBuiltins, SourcesAreReadAsReferencesOrNumbers) {
    // The index 1 would name the game source; the reference is refused for its type alone.
    RValue other = RValue_MakeRef(REFID_BUFFER, 1);
    EXPECT_EQ(ErrorOf("time_source_start", {other}),
              "time_source_start argument 1 incorrect type (buffer) expecting a time source");
    EXPECT_EQ(ErrorOf("time_source_get_state", {g_undefinedRV}),
              "time_source_get_state argument 1 incorrect type (undefined) expecting a time source");
    RValue text = g_undefinedRV;
    // The text "1" isn't converted to the number 1, so it names no source either.
    RValue_CreateString(&text, "1");
    // time_source_exists never raises: what names no source is index -1.
    for (const RValue& v : {other, g_undefinedRV, text}) EXPECT_EQ(Shown("time_source_exists", {v}), "false");
    RValue_Free(&text);
}

TEST_F(TimeSourceBuiltins, DestroyTakesTheTreeFlagOnlyWhenGiven) {
    int32_t parent = Made({Ref(1), N(1), N(0), Callback(0)});
    int32_t child = Made({Ref(parent), N(1), N(0), Callback(0)});
    // A flag of 0 is the same as no flag: the parent still has a child, so it isn't destroyed.
    Call("time_source_destroy", {Ref(parent), N(0)});
    EXPECT_EQ(Shown("time_source_exists", {Ref(parent)}), "true");
    Call("time_source_destroy", {Ref(parent), RValue_MakeBool(true)});
    EXPECT_EQ(Shown("time_source_exists", {Ref(parent)}), "false");
    EXPECT_EQ(Shown("time_source_exists", {Ref(child)}), "false");
    EXPECT_EQ(ErrorOf("time_source_destroy", {}), "time_source_destroy: at least 1 argument is required");
}

TEST_F(TimeSourceBuiltins, TempoConversions) {
    const double inf = std::numeric_limits<double>::infinity();
    // Both conversions divide 60 by their argument: 60 / 0.5 is 120 and 60 / 120 is 0.5.
    EXPECT_EQ(Shown("time_seconds_to_bpm", {N(0.5)}), "120");
    EXPECT_EQ(Shown("time_bpm_to_seconds", {N(120)}), "0.5");
    // Zero and negative input gives positive infinity in both directions, where a plain division
    // would give a negative result for -2.
    for (double x : {0.0, -2.0}) {
        RValue a = Call("time_seconds_to_bpm", {N(x)}), b = Call("time_bpm_to_seconds", {N(x)});
        EXPECT_EQ(a.real, inf) << x;
        EXPECT_EQ(b.real, inf) << x;
    }
}

TEST_F(TimeSourceBuiltins, CallLaterAndCallCancel) {
    RValue once = Call("call_later", {N(1), N(0), Callback(0)});
    ASSERT_EQ(RValue_Kind(&once), RVK_REF);
    // call_later returns a reference of the same type, but the ordinary built-ins look sources up
    // by index and don't find this one. Only call_cancel accepts it.
    EXPECT_EQ(Shown("time_source_exists", {once}), "false");
    m_console.Clear();
    Call("time_source_start", {once});
    EXPECT_TRUE(m_console.Contains("does not correspond to an existing time source")) << "not found by index";
    Call("time_source_pause", {Ref(1)});  // real time goes on
    // Ten frames of 100000 microseconds are exactly the one second asked for.
    Frames(10, 100000);
    EXPECT_EQ(FiredCount(0), 1);
    EXPECT_TRUE(m_fired[0].globalSelfAndOther);
    Frames(10, 100000);
    EXPECT_EQ(FiredCount(0), 1) << "fired once and gone";
    Call("time_source_resume", {Ref(1)});

    RValue cancelled = Call("call_later", {N(1), N(0), Callback(1)});
    Call("call_cancel", {cancelled});
    // Two seconds pass, twice the delay, so a call that had survived the cancelling would show.
    Frames(20, 100000);
    EXPECT_EQ(FiredCount(1), 0);

    // Looping with a method, cancelled from inside on its third call.
    RValue method = CallbackMethod(2);
    RValue loop = Call("call_later", {N(2), N(1), method, RValue_MakeBool(true)});
    OnFire(2, [&] {
        // The call is noted before the hook runs, so the count already includes the current one.
        // With a delay of 2 frames the third call comes in frame 6; the 20 frames would otherwise
        // give ten.
        if (FiredCount(2) == 3) Call("call_cancel", {loop});
    });
    Frames(20);
    EXPECT_EQ(FiredCount(2), 3);
    // The count covers call_later sources too, so zero shows that the cancelled loop is really
    // gone.
    EXPECT_EQ(TimeSource_Count(), 0);

    EXPECT_EQ(ErrorOf("call_later", {N(1), N(0)}), "call_later: at least 3 arguments are required");
    EXPECT_EQ(ErrorOf("call_later", {N(1), N(0), N(-5)}), "Time source callback must be a method or function");
    EXPECT_EQ(TimeSource_Count(), 0);
}

TEST_F(TimeSourceBuiltins, TheTimeGroupRegistersAllTwentyOne) {
    // SetUp has put the test callbacks into the function table; it is emptied so that the
    // registration starts from nothing.
    Function_FreeTable();
    InitWFLFunctions();
    int32_t count = 0;
    const BuiltinFunction* table = TimeSourceBuiltins_Table(&count);
    EXPECT_EQ(count, 21);
    bool found = false;
    for (const RegistrationSpan& span : Registration_LastSpans()) {
        if (std::string(span.label) != "Time..") continue;
        found = true;
        // A span is half open, from first up to but not including end. The length is asserted
        // before the loop, because the loop reads the function table at first + i for each table
        // entry.
        ASSERT_EQ(span.end - span.first, count);
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_STREQ(Function_Get(span.first + i)->name, table[i].name);
            EXPECT_EQ(Function_Get(span.first + i)->argCount, table[i].argCount) << table[i].name;
        }
    }
    // Without this check a missing group would pass, since the loop would compare nothing.
    EXPECT_TRUE(found);
}

}  // namespace
