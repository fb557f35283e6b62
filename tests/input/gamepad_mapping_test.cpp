// Mapping texts: parsing and writing back, the hardware list from text with
// its comments and line ends, the consoles of the parse failures, the
// bounds on untrusted text, and a slot's own mapping.
#include <gtest/gtest.h>

#include <string>

#include "input/gamepad.h"
#include "input/gamepad_mapping.h"
#include "support/capture_console.h"

namespace {

// Parses mapping texts, writes them back and compares the result, then checks the list of hardware
// mappings and the mapping a device slot holds. The list outlives a single test, so it is emptied
// before and after each one. On the way out the slots are released before the list is cleared,
// because a slot may still point at a record the list owns. RoundTrip covers the plain text cases,
// while tests that need flags, names or ownership look at the parsed record itself.
class GamepadMappingTest : public ::testing::Test {
protected:
    void SetUp() override { Gamepad_ClearHardwareMappings(); }
    void TearDown() override {
        Gamepad_Release();
        Gamepad_ClearHardwareMappings();
    }
    // A null parse result becomes "(none)", so tables can list rejected texts beside accepted
    // ones. The parsed record belongs to the caller and is freed once its text has been copied
    // out.
    static std::string RoundTrip(const char* text) {
        GamepadMapping* m = Gamepad_ParseMapping(text);
        if (!m) return "(none)";
        std::string out = Gamepad_WriteMapping(*m);
        Gamepad_FreeMapping(m);
        return out;
    }
};

TEST_F(GamepadMappingTest, WritingBackLosesSignsAndTheInversionMark) {
    EXPECT_EQ(RoundTrip("03000000de280000ff11000001000000,Pad,platform:Linux,a:b0,leftx:a0~,"),
              "03000000de280000ff11000001000000,Pad,platform:linux,a:b0,leftx:a0,");
    // The sign before a field's name is part of the name: "+lefty" fills element 20 and is written
    // back with its plus. A sign before the value and a trailing "~" become flags of the binding,
    // which the writer leaves out.
    GamepadMapping* m = Gamepad_ParseMapping("g,n,leftx:-a0~,dpup:h0.1,+lefty:+a12~,b:b3");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->elements[16].kind, GAMEPAD_BIND_AXIS);
    EXPECT_EQ(m->elements[16].flags, kGamepadBindNegative | kGamepadBindInverted);
    EXPECT_EQ(m->elements[12].kind, GAMEPAD_BIND_HAT);
    // "h0.1" reads as hat 0 with mask 1, the number after the dot.
    EXPECT_EQ(m->elements[12].hatMask, 1);
    EXPECT_EQ(m->elements[20].index, 12);
    EXPECT_EQ(m->elements[20].flags, kGamepadBindPositive | kGamepadBindInverted);
    // Without a platform field: this platform's number (3), written as Windows.
    EXPECT_EQ(m->platform, 3);
    // Fields come out in element order, not in the order of the text: "b:b3" was last in the input
    // and is first here.
    EXPECT_EQ(Gamepad_WriteMapping(*m), "g,n,platform:Windows,b:b3,dpup:h0.1,leftx:a0,+lefty:a12,");
    Gamepad_FreeMapping(m);
}

// Two commas are the least a mapping needs: "one,comma" is rejected, while "g,n," is a valid
// mapping with no bindings. Platform and element names match in either case and are written in
// their fixed spelling, and an unknown platform such as "Plan 9" falls back to this platform's
// number.
TEST_F(GamepadMappingTest, FieldsParseUntilOneLacksAColon) {
    const struct {
        const char* text;
        const char* written;
    } kCases[] = {
        {"no commas", "(none)"},
        {"one,comma", "(none)"},
        {"g,n,", "g,n,platform:Windows,"},
        {"g,n,platform:MAC OS X,a:b1", "g,n,platform:Mac OS X,a:b1,"},
        {"g,n,platform:android,A:b1", "g,n,platform:android,a:b1,"},
        {"g,n,platform:Plan 9,a:b1", "g,n,platform:Windows,a:b1,"},
        // The first field without a colon ends the fields; unknown and empty ones are skipped.
        {"g,n,a:b1,stop,b:b2", "g,n,platform:Windows,a:b1,"},
        {"g,n,paddle1:b9,b:,x:b2", "g,n,platform:Windows,x:b2,"},
        // Unparseable values are skipped.
        {"g,n,a:q1,b:h1,x:h1.,y:b99999,back:b4095", "g,n,platform:Windows,back:b4095,"},
    };
    CaptureConsole console;
    for (const auto& c : kCases) EXPECT_EQ(RoundTrip(c.text), c.written) << c.text;
    // The messages quote the value without its field name. A button number has an upper bound as
    // well: b4095 is kept and b99999 is refused like malformed text.
    EXPECT_TRUE(console.Contains("Unable to parse gamepad mapping value - q1"));
    EXPECT_TRUE(console.Contains("Unable to parse gamepad mapping value - b99999"));
    EXPECT_TRUE(console.Contains("Unable to parse gamepad mapping value - h1."));
}

// Overlong parts are shortened and do not make the parse fail. Both strings must stay longer than
// their bounds, or the comparison with substr would pass without any cut having happened.
TEST_F(GamepadMappingTest, GuidAndNameAreCutAtTheirBounds) {
    const std::string guid(300, 'f'), name(1000, 'n');
    GamepadMapping* m = Gamepad_ParseMapping((guid + "," + name + ",a:b0").c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(m->guid), guid.substr(0, kGamepadMappingGuidMax));
    EXPECT_EQ(std::string(m->name), name.substr(0, kGamepadMappingNameMax));
    Gamepad_FreeMapping(m);
}

TEST_F(GamepadMappingTest, TextAddsMappingLinesOnlyNewestFirst) {
    const std::string text =
        "# a comment\r\n"
        "first,One,platform:Windows,a:b0,\r\n"
        "\r\n"
        "#second,Commented,a:b1,\r\n"
        "broken line\r\n"
        "third,Three,platform:Linux,b:b1,\r\n";
    CaptureConsole console;
    // Two of the six lines count, "first" and "third". The comments and the blank line are passed
    // over silently, and the broken one is reported but does not stop the lines after it.
    EXPECT_EQ(Gamepad_AddMappingsFromText(text.c_str(), int32_t(text.size())), 2);
    EXPECT_EQ(Gamepad_WriteHardwareMappings(),
              "third,Three,platform:linux,b:b1,\nfirst,One,platform:Windows,a:b0,\n");
    // Comparing the whole console text also shows that the carriage return was stripped from the
    // reported line.
    EXPECT_EQ(console.Text(), "Unable to parse mapping string - broken line\n");
    // A null text adds nothing, even with a nonzero length.
    EXPECT_EQ(Gamepad_AddMappingsFromText(nullptr, 10), 0);
    EXPECT_TRUE(Gamepad_HardwareMappings()->inList);

    // Without this the broken line's message would still be in the text compared next.
    console.Clear();
    EXPECT_FALSE(Gamepad_AddHardwareMapping("nothing here"));
    EXPECT_EQ(console.Text(), "Unable to parse mapping string - nothing here\n");
    EXPECT_TRUE(Gamepad_AddHardwareMapping("fourth,Four,x:b2"));
    EXPECT_EQ(std::string(Gamepad_HardwareMappings()->guid), "fourth");
}

TEST_F(GamepadMappingTest, ParseFailuresGoToTheirConsoles) {
    // A line of a text is chatter for the debug console; a script's string is
    // worth the release console.
    CaptureConsole release;
    // Collects what the debug console is given, as CaptureConsole does for the other console.
    struct Quiet : Console {
        std::string text;
        void OutputV(const char* format, va_list args) override {
            char line[1024];
            vsnprintf(line, sizeof line, format, args);
            text += line;
        }
    } debug;
    Console* saved = g_DebugConsole;
    g_DebugConsole = &debug;
    // The text has no line end, so its last line has to be parsed without one.
    Gamepad_AddMappingsFromText("bad", 3);
    Gamepad_AddHardwareMapping("worse");
    // The global points at a local object, so it is put back before the test can end.
    g_DebugConsole = saved;
    EXPECT_EQ(debug.text, "Unable to parse mapping string - bad\n");
    EXPECT_EQ(release.Text(), "Unable to parse mapping string - worse\n");
}

TEST_F(GamepadMappingTest, ASlotsMappingIsReplacedAndDetached) {
    Gamepad_InitDevices();
    GamepadDevice* slot = Gamepad_Get(1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->Mapping(), nullptr);
    // The slot takes over the parsed record, so the test does not free it.
    slot->AttachMapping(Gamepad_ParseMapping("own,Own,a:b0"));
    EXPECT_EQ(std::string(slot->Mapping()->guid), "own");
    // Replacing frees the slot's own record; a hardware record stays in its list.
    ASSERT_TRUE(Gamepad_AddHardwareMapping("hw,Hardware,b:b1"));
    // The slot now shares the list's own record. Whether a record is freed on replacement depends
    // on who owns it: "own" goes here, "hw" must survive the detaching below.
    slot->AttachMapping(Gamepad_HardwareMappings());
    EXPECT_EQ(std::string(slot->Mapping()->guid), "hw");
    slot->AttachMapping(nullptr);
    EXPECT_EQ(slot->Mapping(), nullptr);
    // Reading the list after the detach shows that its record was neither freed nor unlinked.
    EXPECT_EQ(Gamepad_WriteHardwareMappings(), "hw,Hardware,platform:Windows,b:b1,\n");
    // Releasing the slots frees what they own.
    slot->AttachMapping(Gamepad_ParseMapping("again,Again,x:b2"));
}

}  // namespace
