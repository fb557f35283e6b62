/*
 * Drives the error functions down the two paths an error can take. Before the variable tables are
 * initialised, an error is composed into a text and reported to the console, a window or a
 * debugger; afterwards it is thrown as a QBWFLException. The tests set the event, the script state
 * and the global flags, run an error, and read back what capture() recorded. A reported fatal
 * error sets g_GameEnding, which silences later errors, so a test that needs a second full report
 * clears it first.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/error_capture.h"
#include "value/runtime_error.h"
#include "value/variable_names.h"

namespace {

// The separator line that opens the text given to the window and to the debugger. The console text
// does not have it.
const std::string kRule = "\r\n" + std::string(43, '_') + "\r\n";

class RuntimeError : public ErrorTest {
protected:
    // A running Step event of obj_player, two frames deep.
    void RunningPlayerStep() {
        capture().event.type = 3;
        capture().event.objectIndex = 3;
        ErrorScriptState& s = capture().script;
        s.hasContext = true;
        s.hasCode = true;
        // The number at the end of the name becomes the "action number 2" of the header.
        s.name = "wfl_Object_obj_player_Step_2";
        s.line = 7;
        s.sourceLine = "x = y.z;";
        // One entry of each kind, since each prints differently: the context's code with its line,
        // a frame with code with line and source, and a frame without code as a bare name.
        s.stack = {{ErrorStackEntry::kContextCode, "wfl_Object_obj_player_Step_2", 7, ""},
                   {ErrorStackEntry::kFrameWithCode, "wfl_Script_helper", 3, "return a.b;"},
                   {ErrorStackEntry::kFrameWithoutCode, "wfl_Script_native", 0, ""}};
        capture().hasScript = true;
    }

    // Returns the exception by value so that a test can look at all its fields. If nothing is
    // thrown, the test is marked as failed and an empty exception comes back.
    QBWFLException Raise(const char* message) {
        try {
            VM_Error("%s", message);
        } catch (const QBWFLException& e) {
            return e;
        }
        ADD_FAILURE() << "no exception";
        return {};
    }
};

}  // namespace

TEST_F(RuntimeError, BeforeTheGameIsLoadedTheErrorIsReportedDirectly) {
    VM_Error("bad value %d", 5);
    const std::string text = "ERROR in\naction number 1\nof event 0/0\nfor object <undefined>:\n\n\nbad value 5\n";
    EXPECT_EQ(LastError(), text);
    ASSERT_EQ(capture().console.size(), 1u);
    EXPECT_EQ(capture().console[0], "ERROR!!! :: " + text + "\n");
    ASSERT_EQ(capture().windows.size(), 1u);
    // The window text gets CRLF line ends, and the three line feeds before the message shrink to
    // two line ends.
    EXPECT_EQ(capture().windows[0],
              kRule + "ERROR in\r\naction number 1\r\nof event 0/0\r\nfor object <undefined>:\r\n\r\nbad value 5\r\n");
    EXPECT_EQ(capture().dialogs, 2);  // the report's and the window's
    EXPECT_EQ(capture().inputClears, 1);
    EXPECT_EQ(capture().fatalHooks, 1);
    EXPECT_TRUE(g_ErrorSeen);
    EXPECT_TRUE(g_GameEnding);
    EXPECT_EQ(capture().aborts, 1);

    // Once the game is ending nothing changes, not even the last error.
    VM_Error("second");
    EXPECT_EQ(LastError(), text);
    EXPECT_EQ(capture().console.size(), 1u);
    EXPECT_EQ(capture().windows.size(), 1u);
}

TEST_F(RuntimeError, NoErrorsAndHeadlessSkipTheWindowOnly) {
    g_ShowErrorWindow = false;
    VM_Error("quiet");
    EXPECT_TRUE(capture().windows.empty());
    EXPECT_EQ(capture().dialogs, 1);
    EXPECT_EQ(capture().console.size(), 1u);
    EXPECT_EQ(capture().aborts, 1);

    g_GameEnding = false;
    g_ShowErrorWindow = true;
    g_NoDialogs = true;
    VM_Error("headless");
    EXPECT_TRUE(capture().windows.empty());
    // Still the 1 from the first report: with g_NoDialogs set, neither the report nor the window
    // counts another dialog.
    EXPECT_EQ(capture().dialogs, 1);
    EXPECT_EQ(LastError().find("headless") != std::string::npos, true);
    EXPECT_TRUE(g_GameEnding);
}

TEST_F(RuntimeError, ADebuggerTakesTheWindowAndTheGameStillEnds) {
    capture().debuggerConnected = true;
    VM_Error("caught by the debugger");
    EXPECT_TRUE(capture().windows.empty());
    ASSERT_EQ(capture().debuggerTexts.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the separator.
    EXPECT_EQ(capture().debuggerTexts[0].rfind(kRule, 0), 0u);
    EXPECT_TRUE(g_GameEnding);

    // A report that is not fatal goes on when the debugger took it...
    g_GameEnding = false;
    capture().aborts = 0;
    // The second argument says whether the error is fatal.
    Error_Report("soft", false);
    EXPECT_FALSE(g_GameEnding);
    EXPECT_EQ(LastError(), "soft");
    EXPECT_EQ(capture().aborts, 0);
    // ...unless every error is fatal.
    g_ErrorsFatal = true;
    Error_Report("soft", false);
    EXPECT_TRUE(g_GameEnding);
    EXPECT_EQ(capture().aborts, 1);
}

TEST_F(RuntimeError, WindowLayoutOfLineEndsAndTabs) {
    g_NoDialogs = false;
    struct Case { const char* text; std::string shown; };
    // The cases pin down how line ends are paired. Two line-end characters in a row, in any mix,
    // count as one line end, so "\n\n\n" is a pair and a single and gives two. A tab after one
    // character becomes seven spaces.
    for (const Case& c : {Case{"one\r\ntwo\r\nthree", "one\r\ntwo\r\nthree"},
                          Case{"a\tb", "a       b"},
                          Case{"x\n\ny\n\rz\r\rw", "x\r\ny\r\nz\r\nw"},
                          Case{"x\n\n\ny", "x\r\n\r\ny"},
                          Case{"", ""}}) {
        capture().windows.clear();
        EXPECT_TRUE(Error_ShowWindow(c.text, false));
        ASSERT_EQ(capture().windows.size(), 1u);
        EXPECT_EQ(capture().windows[0], kRule + c.shown) << c.text;
    }
}

TEST_F(RuntimeError, AfterTheGameIsLoadedAnErrorIsAnException) {
    // Initialising the tables is what counts as the game being loaded, so from here on errors are
    // thrown.
    Variable_InitTables(0, 0, 0);
    RunningPlayerStep();
    QBWFLException e = Raise("boom");
    EXPECT_EQ(e.message, "boom");
    EXPECT_EQ(e.longMessage,
              "ERROR in\naction number 2\nof event 3/0\nfor object obj_player:\n\n\nboom\n"
              " at wfl_Object_obj_player_Step_2 (line 7) - x = y.z;\n");
    EXPECT_EQ(e.script, "wfl_Object_obj_player_Step_2");
    EXPECT_EQ(e.line, 7);
    EXPECT_EQ(e.stacktrace, (std::vector<std::string>{"wfl_Object_obj_player_Step_2 (line 7)",
                                                      "wfl_Script_helper (line 3) - return a.b;",
                                                      "wfl_Script_native"}));
    // Nothing was reported.
    EXPECT_TRUE(capture().console.empty());
    EXPECT_FALSE(g_GameEnding);
    EXPECT_EQ(g_LastError, nullptr);

    // An object's code further out on the stack names the action.
    capture().script.stack.push_back({ErrorStackEntry::kFrameWithCode, "wfl_Object_obj_boss_Alarm_14", 1, "f();"});
    EXPECT_NE(Raise("boom").longMessage.find("action number 14\n"), std::string::npos);

    // Without a running context: no " at" line, script "unknown".
    capture().hasScript = false;
    // The stack is still filled in, but without a running context it is ignored, and the action
    // number falls back to 1.
    e = Raise("plain");
    EXPECT_EQ(e.longMessage, "ERROR in\naction number 1\nof event 3/0\nfor object obj_player:\n\n\nplain\n");
    EXPECT_EQ(e.script, "unknown");
    EXPECT_TRUE(e.stacktrace.empty());

    // A context without code object.
    capture().hasScript = true;
    // Without a code object the closing line has neither a line number nor the leading space.
    capture().script.hasCode = false;
    capture().script.name = "native_callback";
    capture().script.stack.clear();
    EXPECT_EQ(Raise("x").longMessage,
              "ERROR in\naction number 1\nof event 3/0\nfor object obj_player:\n\n\nx\nat native_callback\n");
}

TEST_F(RuntimeError, HeadersOfTimeLinesShadersAndRoomCode) {
    struct Case { int32_t type; int32_t number; int32_t object; int32_t room; bool fragment; std::string text; };
    // The event type picks the header. For type 100000 the number is the time step and the object
    // field is the time line's index, where 9 matches no time line and prints <undefined>.
    for (const Case& c : {
             Case{100000, 30, 1, -1, false, "ERROR in\naction number 1\nat time step30\nof time line tl_intro:\n\n\nmsg\n"},
             Case{100000, 30, 9, -1, false, "ERROR in\naction number 1\nat time step30\nof time line <undefined>:\n\n\nmsg\n"},
             Case{-1, 0, 0, 0, false, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_blur\n\n\nmsg\n\n"},
             Case{-1, 0, 0, 0, true, "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_blur\n\n\nmsg\n\n"},
             Case{-2, 0, 0, 0, false, "FATAL ERROR in Room Creation Code for room rm_start\n\n\nmsg\n\n"},
             Case{-2, 0, 0, 5, false, "FATAL ERROR in Room Creation Code for room <undefined>\n\n\nmsg\n\n"}}) {
        // The previous case ended the game, and without this reset the next error would be
        // dropped.
        g_GameEnding = false;
        capture().event = CurrentEvent{c.type, c.number, 0, c.object, c.room, false};
        capture().shaderName = "sh_blur";
        capture().shaderFragment = c.fragment;
        VM_Error("msg");
        EXPECT_EQ(LastError(), c.text);
    }
}

TEST_F(RuntimeError, TextIsNeverReadAsAFormat) {
    // The text holds live format marks. If it were passed on as a format, %s and %n would reach
    // for arguments that do not exist.
    VM_ErrorText("100%s done %n");
    EXPECT_NE(LastError().find("\n100%s done %n\n"), std::string::npos);
}

TEST_F(RuntimeError, LongMessagesAreCutAt1023Characters) {
    Variable_InitTables(0, 0, 0);
    std::string big(5000, 'q');
    // The cut applies to the message after formatting and is silent: 5000 characters go in and the
    // first 1023 come out.
    EXPECT_EQ(ThrownMessage([&] { VM_Error("%s", big.c_str()); }), std::string(1023, 'q'));
}

TEST_F(RuntimeError, NoteOnlyModeOnlyNotes) {
    g_ErrorNoteOnly = true;
    VM_Error("noted");
    EXPECT_TRUE(g_ErrorOccurred);
    EXPECT_TRUE(capture().console.empty());
    EXPECT_FALSE(g_ErrorSeen);

    g_ErrorOccurred = false;
    // Just an address to pass as the context. The test checks that the context is ended through
    // the hook and that no exit happens.
    int fakeContext;
    VM_FatalError(reinterpret_cast<VMExecContext*>(&fakeContext), "fault %d", 1);
    EXPECT_TRUE(g_ErrorOccurred);
    EXPECT_EQ(capture().endedContexts, 1);
    EXPECT_TRUE(capture().exits.empty());

    // A direct report while only noting prints nothing but is still kept.
    Error_Report("kept", true);
    EXPECT_TRUE(capture().console.empty());
    EXPECT_EQ(LastError(), "kept");
}

TEST_F(RuntimeError, FatalErrorReportsThenExitsWithMinusOne) {
    // With no context and note-only mode off, the error is first reported and then the program
    // exits.
    VM_FatalError(nullptr, "bad opcode %d", 99);
    EXPECT_TRUE(g_ErrorOccurred);
    EXPECT_NE(LastError().find("bad opcode 99"), std::string::npos);
    EXPECT_EQ(capture().exits, (std::vector<int>{-1}));
}
