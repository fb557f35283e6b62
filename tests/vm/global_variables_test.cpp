// The engine-wide built-in variables: the running call's arguments, the
// room with its backgrounds and views, score, lives and health with their
// events, room speed, captions, input, errors, directories and the
// current-time fields checked against Python's datetime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "builtin_variables_fixture.h"
#include "core/console.h"
#include "core/timing.h"
#include "support/capture_console.h"
#include "support/test_env.h"
#include "support/value_args.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"

namespace {

using GlobalVariables = VariableTest;

// Gives a marker that matches no expected text when the value is not a string or its text pointer
// is null, so a wrong kind shows up as a readable mismatch instead of a crash.
std::string Text(const RValue& v) {
    const char* text = RValue_Kind(&v) == RVK_STRING ? SharedString_Text(v.str) : nullptr;
    return text ? text : "<not a string>";
}

// ---- arguments ------------------------------------------------------------------------------------

TEST_F(GlobalVariables, ArgumentsOutsideTheCallAreUndefinedOrRefused) {
    // A call with no arguments is still a call: the named form reads as undefined, while the
    // indexed form throws.
    CallWith({});
    RValue first = Get(nullptr, "argument0");
    EXPECT_EQ(RValue_Kind(&first), uint32_t(RVK_UNDEFINED));
    EXPECT_EQ(Real(nullptr, "argument_count"), 0);
    EXPECT_EQ(ThrownMessage([&] { Get(nullptr, "argument", 0); }),
              "illegal access of argument, argument is not provided to script");
    // With two arguments the valid indices are 0 and 1, so 2 is the first one past the end and -1
    // lies just below the start. Named access stays lenient even here: argument2 reads as
    // undefined.
    CallWith({Num(1), Num(2)});
    EXPECT_EQ(Real(nullptr, "argument", 1), 2);
    EXPECT_EQ(ThrownMessage([&] { Get(nullptr, "argument", 2); }),
              "illegal access of argument, argument is not provided to script");
    EXPECT_EQ(ThrownMessage([&] { Get(nullptr, "argument", -1); }),
              "illegal access of argument, argument is not provided to script");
    RValue third = Get(nullptr, "argument2");
    EXPECT_EQ(RValue_Kind(&third), uint32_t(RVK_UNDEFINED));
}

TEST_F(GlobalVariables, AnIndexReadsAnElementOfTheArgument) {
    // Three filler numbers put the array at position 3. "argument3" read with index 2 then means
    // element 2 of that array, the 30 stored below, and not argument 2.
    RValue array = Test_Array(3);
    array.array->elements[2] = Num(30);
    CallWith({Num(0), Num(0), Num(0), array});
    // The local reference goes before the reads, so they work only because the argument list holds
    // one of its own.
    RValue_Free(&array);
    EXPECT_EQ(Real(nullptr, "argument3", 2), 30);
    EXPECT_EQ(Real(nullptr, "argument_count"), 4);
    // An indexed write changes one element of the array and leaves the argument itself an array,
    // which is why the check looks inside args[3].
    ASSERT_TRUE(Set(nullptr, "argument3", Num(31), 1));
    EXPECT_EQ(g_World.args[3].array->elements[1].real, 31);
}

TEST_F(GlobalVariables, ArgumentWritesNeverReachPastThePassedArguments) {
    CallWith({Num(1), Num(2)});
    ASSERT_TRUE(Set(nullptr, "argument1", Num(20)));
    EXPECT_EQ(g_World.args[1].real, 20);
    // Both names lie past the two passed arguments. Set reports false, and the size check below
    // shows that the list was not grown to make room.
    EXPECT_FALSE(Set(nullptr, "argument2", Num(30)));
    EXPECT_FALSE(Set(nullptr, "argument15", Num(30)));
    EXPECT_EQ(g_World.args.size(), 2u);
    // argument[i]: 0..15 select the argument, any other index argument 0.
    ASSERT_TRUE(Set(nullptr, "argument", Num(7), 99));
    EXPECT_EQ(g_World.args[0].real, 7);
    // Index 5 is within 0..15, so it selects argument 5 and gets no fallback to argument 0. That
    // argument was not passed, so the write is refused, although the wilder index 99 succeeded.
    EXPECT_FALSE(Set(nullptr, "argument", Num(7), 5));
    // Outside any call there is nothing to write.
    g_World.inCall = false;
    // Index 0 was writable a moment ago with the same arguments in place, so only the cleared
    // inCall flag can cause this refusal.
    EXPECT_FALSE(Set(nullptr, "argument", Num(7), 0));
}

// ---- constants --------------------------------------------------------------------------------------

TEST_F(GlobalVariables, ConstantsHaveTheirKindsAndBits) {
    RValue nan = Get(nullptr, "NaN");
    EXPECT_EQ(RValue_Kind(&nan), uint32_t(RVK_NUMBER));
    // NaN compares unequal to itself, so the bits are compared instead: a quiet NaN with the sign
    // clear and no payload.
    EXPECT_EQ(uint64_t(nan.i64), 0x7FF8000000000000ull);
    EXPECT_TRUE(std::isinf(Real(nullptr, "infinity")));
    RValue invalid = Get(nullptr, "pointer_invalid");
    EXPECT_EQ(RValue_Kind(&invalid), uint32_t(RVK_PTR));
    EXPECT_EQ(invalid.i64, -1);
    RValue none = Get(nullptr, "undefined");
    EXPECT_EQ(RValue_Kind(&none), uint32_t(RVK_UNDEFINED));
    g_GameInfo.headerFlags = 0;
    // debug_mode is the inverse of the header flag: flags 0 read as 1 and flags 1 read as 0. The
    // flags are global, so they are put back to 0 afterwards.
    EXPECT_EQ(Real(nullptr, "debug_mode"), 1);
    g_GameInfo.headerFlags = 1;
    EXPECT_EQ(Real(nullptr, "debug_mode"), 0);
    g_GameInfo.headerFlags = 0;
    RValue size = Get(nullptr, "font_texture_page_size");
    // This one is a 64-bit integer and not a real, so the kind is checked before i64 is read.
    EXPECT_EQ(RValue_Kind(&size), uint32_t(RVK_INT64));
    EXPECT_EQ(size.i64, 1024);
}

// ---- the room -----------------------------------------------------------------------------------------

TEST_F(GlobalVariables, WithoutARoomTheRoomVariablesReadMinusOne) {
    for (const char* name : {"room_width", "room_persistent", "background_color", "background_x", "view_xview",
                             "view_enabled", "instance_count", "view_current"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Real(nullptr, name), -1);
    }
    // Not every variable falls back to -1: an instance lookup gives -4, a background size 0 and
    // the caption an empty string.
    EXPECT_EQ(Real(nullptr, "instance_id", 0), -4);
    EXPECT_EQ(Real(nullptr, "background_width"), 0);
    EXPECT_EQ(Text(Get(nullptr, "room_caption")), "");
    // The view setters still raise the view-changed flag.
    EXPECT_TRUE(Set(nullptr, "view_xview", Num(5)));
    EXPECT_TRUE(Set(nullptr, "view_hport", Num(5)));
    EXPECT_TRUE(Set(nullptr, "view_hborder", Num(5)));
    // Three writes were accepted but the expected count is two, so a setter returning true does
    // not by itself mean that a view change was raised.
    EXPECT_EQ(g_World.viewChanges, 2);
}

TEST_F(GlobalVariables, TheRoomIsAReferenceAndSettingItRequestsAGoto) {
    EnterRoom();
    RValue room = Get(nullptr, "room");
    // A room reads as a reference whose 64-bit payload packs a type and an index, so the two parts
    // are checked separately.
    EXPECT_EQ(Ref_PayloadType(room.i64), uint32_t(REFID_ROOM));
    EXPECT_EQ(Ref_PayloadIndex(room.i64), 4);
    EXPECT_EQ(Ref_PayloadIndex(Get(nullptr, "room_first").i64), 2);
    EXPECT_EQ(Ref_PayloadIndex(Get(nullptr, "room_last").i64), 9);
    ASSERT_TRUE(Set(nullptr, "room", RValue_MakeRef(REFID_ROOM, 6)));
    // Setting the room only records a request, with the room index first in the pair. The size is
    // asserted because gotos[0] would be out of bounds on an empty list.
    ASSERT_EQ(g_World.gotos.size(), 1u);
    EXPECT_EQ(g_World.gotos[0], std::make_pair(6, 0));
}

TEST_F(GlobalVariables, InstanceIdCountsTheRoomsInstanceList) {
    EnterRoom();
    Instance* a = AddInstance(0);
    Instance* b = AddInstance(1);
    EXPECT_EQ(Real(nullptr, "instance_count"), 2);
    EXPECT_EQ(Real(nullptr, "instance_id", 0), a->m_ID);
    EXPECT_EQ(Real(nullptr, "instance_id", 1), b->m_ID);
    // With two instances, 2 is one past the end. Here an index out of range gives -4 on either
    // side and does not fall back to slot 0 as the view and background arrays do.
    EXPECT_EQ(Real(nullptr, "instance_id", 2), -4);
    EXPECT_EQ(Real(nullptr, "instance_id", -1), -4);
}

TEST_F(GlobalVariables, BackgroundAndViewIndicesOutsideZeroToSevenMeanSlotZero) {
    EnterRoom();
    // Slots 0 and 3 get different values so that the number read back tells which slot was used.
    g_World.room.views[0].xview = 11;
    g_World.room.views[3].xview = 33;
    EXPECT_EQ(Real(nullptr, "view_xview", 3), 33);
    EXPECT_EQ(Real(nullptr, "view_xview", 8), 11);
    EXPECT_EQ(Real(nullptr, "view_xview", -1), 11);
    EXPECT_EQ(Real(nullptr, "view_xview", kArrayIndexNoneValue), 11);
    // The fallback holds for writes too: index 9 lands in slot 0. The port is whole, and 100.5
    // becomes 100 both by truncation and by rounding ties to even, so this value does not tell the
    // two apart.
    ASSERT_TRUE(Set(nullptr, "view_wport", Num(100.5), 9));
    EXPECT_EQ(g_World.room.views[0].wport, 100);
    ASSERT_TRUE(Set(nullptr, "background_alpha", Num(0.25), 2));
    EXPECT_EQ(g_World.room.backgrounds[2].alpha, 0.25f);
    // A negative number turns a background's visibility off, whereas the instance variable
    // "visible" takes -1 as on. The 0.7 written to htiled below rounds up to 1.
    ASSERT_TRUE(Set(nullptr, "background_visible", Num(-1), 1));
    EXPECT_EQ(g_World.room.backgrounds[1].visible, 0);
    ASSERT_TRUE(Set(nullptr, "background_htiled", Num(0.7), 1));
    EXPECT_EQ(Real(nullptr, "background_htiled", 1), 1);
    // Written under one spelling and read under the other, both without an index, so both names
    // must reach slot 0 of the same field.
    ASSERT_TRUE(Set(nullptr, "background_colour", Num(255)));
    EXPECT_EQ(Real(nullptr, "background_color"), 255);
}

TEST_F(GlobalVariables, TheCaptionIsCopiedAndNonStringsClearIt) {
    EnterRoom();
    RValue title = Str("Level 1");
    ASSERT_TRUE(Set(nullptr, "room_caption", title));
    // Freeing the source first proves the copy: the caption read next cannot depend on the
    // caller's string.
    RValue_Free(&title);
    EXPECT_EQ(Text(Get(nullptr, "room_caption")), "Level 1");
    // A number is not turned into the text "3". The stored pointer becomes null, yet the variable
    // still reads as a real, empty string; otherwise Text would return its marker.
    ASSERT_TRUE(Set(nullptr, "room_caption", Num(3)));
    EXPECT_EQ(g_World.room.caption, nullptr);
    EXPECT_EQ(Text(Get(nullptr, "room_caption")), "");
}

TEST_F(GlobalVariables, TransitionKindIsAlwaysPutBackToZero) {
    // The capture has to exist before the write, because the message is printed while the setter
    // runs.
    CaptureConsole console;
    ASSERT_TRUE(Set(nullptr, "transition_kind", Num(5)));
    EXPECT_EQ(Real(nullptr, "transition_kind"), 0);
    EXPECT_TRUE(console.Contains("BUG: Room transitions don't function well - setting to 0 - look at "
                                 "Variable_BuiltIn SV_TransitionKind() .\n"));
    ASSERT_TRUE(Set(nullptr, "transition_steps", Num(9)));
    EXPECT_EQ(Real(nullptr, "transition_steps"), 0);
}

TEST_F(GlobalVariables, RoomSpeedRefusesWhatRoundsToZero) {
    // The speed is process-wide: start from a known one whatever ran before.
    ASSERT_TRUE(Set(nullptr, "room_speed", Num(30)));
    // 0.4 rounds to 0 and is refused. The speed still reads 30 afterwards, so the check comes
    // before anything is stored.
    EXPECT_EQ(ThrownMessage([&] { Set(nullptr, "room_speed", Num(0.4)); }),
              "Trying to set the room speed to a value <= 0.");
    EXPECT_EQ(Real(nullptr, "room_speed"), 30);
    // Rounding serves only the check: 59.6 is kept with its fraction, both in the variable and in
    // the frame timer.
    ASSERT_TRUE(Set(nullptr, "room_speed", Num(59.6)));
    EXPECT_DOUBLE_EQ(Real(nullptr, "room_speed"), 59.6);
    EXPECT_DOUBLE_EQ(g_GameInfo.frameTimer->GetFPS(), 59.6);
}

// ---- score, lives, health --------------------------------------------------------------------------------

TEST_F(GlobalVariables, LivesAndHealthRunTheirEventsWhenTheyRunOut) {
    // The event runs when a write takes the stored value from above zero to zero or below. Lives
    // are stored whole, so 1 to 0.4 stores 0 and runs it; health keeps fractions, so 10 to 0.5
    // does not. Starting at 0 never runs it again.
    struct Case {
        const char* name;
        double from, to;
        bool runs;
    } cases[] = {
        {"lives", 1, 0, true},     {"lives", 0, -1, false}, {"lives", 3, 2, false},  {"lives", 1, 0.4, true},
        {"health", 10, 0.5, false}, {"health", 0.5, 0, true}, {"health", 0, -5, false}, {"health", 1, -0.1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.from) + " -> " + std::to_string(c.to));
        ASSERT_TRUE(Set(nullptr, c.name, Num(c.from)));
        // The starting value goes through the same setter, so anything it recorded is dropped and
        // only the second write is judged.
        g_World.performed.clear();
        ASSERT_TRUE(Set(nullptr, c.name, Num(c.to)));
        std::vector<std::pair<int32_t, int32_t>> expected;
        if (c.runs) expected.push_back({7, std::string(c.name) == "lives" ? 6 : 9});
        EXPECT_EQ(g_World.performed, expected);
    }
    // These are the values left by the last row of each kind: health keeps its negative fraction,
    // while the 0.4 given to lives was stored as 0.
    EXPECT_DOUBLE_EQ(Real(nullptr, "health"), -0.1);
    EXPECT_EQ(Real(nullptr, "lives"), 0);
}

TEST_F(GlobalVariables, ScoreFlagsAndCaptions) {
    // Starting values, so they have to be read before the writes further down.
    EXPECT_EQ(Real(nullptr, "lives"), -1);
    EXPECT_EQ(Real(nullptr, "health"), 100);
    EXPECT_EQ(Real(nullptr, "show_score"), 1);
    EXPECT_EQ(Text(Get(nullptr, "caption_health")), "Health: ");
    EXPECT_EQ(Text(Get(nullptr, "caption_score")), "");
    ASSERT_TRUE(Set(nullptr, "score", Num(2.5)));
    EXPECT_EQ(Real(nullptr, "score"), 2);
    // Writing the score does not touch showScoreSet; a write to show_score does, even when it
    // turns the display off.
    EXPECT_FALSE(g_GameScore.showScoreSet);
    ASSERT_TRUE(Set(nullptr, "show_score", Num(0)));
    EXPECT_TRUE(g_GameScore.showScoreSet);
    EXPECT_EQ(Real(nullptr, "show_score"), 0);

    RValue caption = Str("Points: ");
    ASSERT_TRUE(Set(nullptr, "caption_score", caption));
    EXPECT_EQ(caption.str->refCount, 2);  // the variable keeps a reference
    RValue_Free(&caption);
    EXPECT_EQ(Text(Get(nullptr, "caption_score")), "Points: ");
    ASSERT_TRUE(Set(nullptr, "caption_score", Num(1)));
    EXPECT_EQ(Text(Get(nullptr, "caption_score")), "");
}

// ---- input, errors, events ------------------------------------------------------------------------------

int32_t s_lastChar = 0;
// The service lambdas below capture nothing, so what they record has to live at namespace scope.
std::string s_keyboard, s_shown;

TEST_F(GlobalVariables, KeyboardTextAndLastCharacter) {
    VariableInputServices input{};
    input.lastChar = [] { return s_lastChar; };
    input.setLastChar = [](int32_t c) { s_lastChar = c; };
    input.keyboardString = [] { return s_keyboard.c_str(); };
    input.setKeyboardString = [](const char* text) { s_keyboard = text ? text : "<none>"; };
    input.platformKeyboardText = [](const char* text) { s_shown = text; };
    Variables_SetInputServices(input);

    RValue a = Str("Apple");
    ASSERT_TRUE(Set(nullptr, "keyboard_lastchar", a));
    RValue_Free(&a);
    EXPECT_EQ(s_lastChar, 'A');
    EXPECT_EQ(Text(Get(nullptr, "keyboard_lastchar")), "A");
    RValue accented = Str("\xc3\xa9");
    ASSERT_TRUE(Set(nullptr, "keyboard_lastchar", accented));
    RValue_Free(&accented);
    EXPECT_EQ(s_lastChar, -61);  // the first byte, signed
    // Reading goes by code point: 0xE9 is encoded as UTF-8 and comes back as the two bytes C3 A9.
    // Writing the same letter above stored just its first byte, 0xC3, which is 195 - 256 = -61 as
    // a signed char.
    s_lastChar = 0xE9;
    EXPECT_EQ(Text(Get(nullptr, "keyboard_lastchar")), "\xc3\xa9");
    // A number is accepted without error but changes nothing; 66 is not taken as the character
    // code of 'B'.
    ASSERT_TRUE(Set(nullptr, "keyboard_lastchar", Num(66)));
    EXPECT_EQ(s_lastChar, 0xE9);

    RValue typed = Str("hello");
    ASSERT_TRUE(Set(nullptr, "keyboard_string", typed));
    RValue_Free(&typed);
    EXPECT_EQ(s_keyboard, "hello");
    EXPECT_EQ(s_shown, "hello");
    // A number reaches the two services differently: the keyboard string gets null, the platform
    // text gets the number formatted as "12".
    ASSERT_TRUE(Set(nullptr, "keyboard_string", Num(12)));
    EXPECT_EQ(s_keyboard, "<none>");
    EXPECT_EQ(s_shown, "12");
}

TEST_F(GlobalVariables, ErrorsAndTheEventBeingRun) {
    EXPECT_EQ(Real(nullptr, "error_occurred"), 0);
    // 0.5 already counts as true here, whereas rounding ties to even, as timeline_loop does, would
    // give 0.
    ASSERT_TRUE(Set(nullptr, "error_occurred", Num(0.5)));
    EXPECT_EQ(Real(nullptr, "error_occurred"), 1);
    RValue text = Str("it broke");
    ASSERT_TRUE(Set(nullptr, "error_last", text));
    RValue_Free(&text);
    EXPECT_EQ(Text(Get(nullptr, "error_last")), "it broke");

    // Static because the lambda below captures nothing and hands out its address, which must stay
    // valid for as long as the service is installed.
    static CurrentEvent running;
    running.type = 100000;
    running.number = 12;
    running.objectIndex = 3;
    running.relative = true;
    // Starts from the installed services and replaces one, so the others keep working.
    RuntimeErrorServices errors = Error_GetServices();
    errors.currentEvent = []() -> const CurrentEvent* { return &running; };
    Error_SetServices(errors);
    EXPECT_EQ(Real(nullptr, "event_type"), 100000);
    EXPECT_EQ(Real(nullptr, "event_number"), 12);
    EXPECT_EQ(Real(nullptr, "event_object"), 3);
    EXPECT_EQ(Real(nullptr, "event_action"), 0);
    EXPECT_EQ(Real(nullptr, "argument_relative"), 1);
}

// ---- identity and directories ------------------------------------------------------------------------------

TEST_F(GlobalVariables, DirectoriesEndInASeparator) {
    for (const char* name : {"working_directory", "program_directory", "game_save_id"}) {
        SCOPED_TRACE(name);
        std::string dir = Text(Get(nullptr, name));
        // Calling back() on an empty string is undefined, so an empty directory has to end the
        // test here.
        ASSERT_FALSE(dir.empty());
        EXPECT_EQ(dir.back(), '/');
    }
    VariableRunnerServices runner{};
    // The literal ends in a single backslash. That already counts as a separator, so no '/' is
    // appended.
    runner.saveDirectory = [] { return "/saves\\"; };
    Variables_SetRunnerServices(runner);
    EXPECT_EQ(Text(Get(nullptr, "game_save_id")), "/saves\\");
    EXPECT_EQ(Text(Get(nullptr, "game_display_name")), "Made with Wrenforge");
}

// ---- the clock --------------------------------------------------------------------------------------------------

int64_t s_now = 0;
// Set from each data row and read back through the service lambdas, as s_now is.
bool s_utc = false;

TEST_F(GlobalVariables, CurrentTimeFieldsMatchPythonsDatetime) {
    std::ifstream in(Test_DataPath("current_time_fields.txt"));
    ASSERT_TRUE(in.good());
    VariableRunnerServices runner{};
    runner.clockSeconds = [] { return s_now; };
    runner.dateUsesUtc = [] { return s_utc; };
    Variables_SetRunnerServices(runner);
    const char* savedTz = getenv("TZ");
    // Copied because setenv may invalidate what getenv returned. From here on savedTz only tells
    // whether TZ was set at all, since an unset TZ must be restored by unsetenv and not as an
    // empty string.
    std::string saved = savedTz ? savedTz : "";
    // The order has to match the expected columns of the data file, which follow the zone, the
    // seconds and the mode.
    const char* names[] = {"current_year", "current_month", "current_day", "current_weekday",
                           "current_hour", "current_minute", "current_second"};
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string zone, mode;
        fields >> zone >> s_now >> mode;
        setenv("TZ", zone.c_str(), 1);
        // The C library may keep using the earlier zone until tzset rereads TZ, so it follows the
        // change here and the restore after the loop.
        tzset();
        s_utc = mode == "utc";
        SCOPED_TRACE(line);
        for (const char* name : names) {
            double expected;
            fields >> expected;
            EXPECT_EQ(Real(nullptr, name), expected) << name;
        }
        ++rows;
    }
    if (savedTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // Guards against a truncated data file, with which the loop would pass having checked little
    // or nothing.
    EXPECT_GT(rows, 100);
}

TEST_F(GlobalVariables, CurrentTimeCountsMilliseconds) {
    // Two readings of the same clock bracket the variable, so no delay is needed. Equality is
    // allowed because all three may fall within one millisecond.
    double before = double(Timing_Time() / 1000);
    double now = Real(nullptr, "current_time");
    EXPECT_GE(now, before);
    EXPECT_LE(now, double(Timing_Time() / 1000));
}

}  // namespace
