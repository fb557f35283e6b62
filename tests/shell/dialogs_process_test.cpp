// The dialogs and the other interaction built-ins reached by a game run by
// the runner executable: every kind of dialog answered from a responder
// file, in queue order, with its Dialog event map; the blocking forms'
// messages; a responder that runs out leaving dialogs open (and released at
// teardown); show_error caught by a script; the stubs and file names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/graphics_device.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

class DialogsProcess : public ::testing::Test {
protected:
    void SetUp() override { m_folder = Test_MakeTempDir("dialogs_game"); }

    // A game whose global initialisation runs `init`, with a printer of the
    // Dialog events, run for `frames` frames with the responder's lines.
    RunnerProcessResult Run(const std::string& init, const std::vector<std::string>& responses, int frames = 30) {
        const std::string description = "header name=\"Dialogs\" display=\"Dialog Game\" id=65 speed=60\n" +
                                        RunnerProcess_AsyncPrinter({63}) +
                                        Script_Code("code wfl_GlobalScript_init", init + "exit.i\n") +
                                        "global_init wfl_GlobalScript_init\n";
        const std::string game = RunnerProcess_WriteDescribedGame(m_folder, "game", description);
        std::string arguments = RunnerProcess_GameArg(game) + " -frames " + std::to_string(frames);
        if (!responses.empty()) {
            const std::string file = m_folder + "/responses.txt";
            std::ofstream out(file);
            for (const std::string& line : responses) out << line << "\n";
            arguments += " -dialogresponses '" + file + "'";
        }
        return RunnerProcess_Run(arguments);
    }

    // The Dialog event lines in the order they came.
    static std::vector<std::string> Events(const RunnerProcessResult& run) {
        std::vector<std::string> events;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("async event 63 {", 0) == 0) events.push_back(line);
        return events;
    }

    static void ExpectParts(const std::string& event, const std::vector<std::string>& parts) {
        for (const std::string& part : parts) EXPECT_NE(event.find(part), std::string::npos) << part << "\n" << event;
    }

    std::string m_folder;
};

TEST_F(DialogsProcess, EveryKindIsAnsweredInQueueOrderWithItsMap) {
    const std::string init =
        Print(Call("show_message_async", {Str("first")})) + Print(Call("show_message_async", {Num(2.5)})) +
        Print(Call("show_question_async", {Str("Yes?")})) + Print(Call("show_question_async", {Str("No?")})) +
        Print(Call("get_integer_async", {Str("How many?"), Num(5)})) +
        Print(Call("get_string_async", {Str("Name?"), Str("def")})) +
        Print(Call("get_login_async", {Str("ab"), Str("pw")})) +
        Print(Call("get_login_async", {Str(""), Str("")})) + Print(Call("get_login_async", {Str("x"), Str("y")})) +
        Print(Call("get_string_async", {Str("Keep?"), Str("kept")})) +
        Print(Call("get_open_filename", {Str("*.txt"), Str("a.txt")})) +
        Print(Call("get_save_filename", {Str("*.txt"), Str("a.txt")})) +
        Print(Call("get_open_filename_ext", {Str("*.txt"), Str("a.txt"), Str("/tmp"), Str("Open")})) +
        Print(Call("get_save_filename_ext", {Str("*.txt"), Str("a.txt"), Str("/tmp"), Str("Save")})) +
        Print(Str("asked"));
    const RunnerProcessResult run = Run(init, {"ok", "ok", "yes", "no", "text 12abc", "text hello world",
                                               "login ab p#ss word", "login  secret", "cancel", "ok"});
    EXPECT_EQ(run.status, 0) << run.output;
    // Each call gives its own id; the file-name built-ins give "".
    RunnerProcess_ExpectLines(run, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "", "", "", "", "asked"});
    const std::vector<std::string> events = Events(run);
    ASSERT_EQ(events.size(), 10u) << run.output;
    ExpectParts(events[0], {"\"id\":0.0", "\"status\":0.0"});
    ExpectParts(events[1], {"\"id\":1.0", "\"status\":0.0"});
    ExpectParts(events[2], {"\"id\":2.0", "\"status\":1.0", "\"result\":\"1\"", "\"value\":1.0"});
    ExpectParts(events[3], {"\"id\":3.0", "\"status\":0.0", "\"result\":\"0\"", "\"value\":0.0"});
    ExpectParts(events[4], {"\"id\":4.0", "\"status\":1.0", "\"result\":\"12abc\"", "\"value\":12.0"});
    ExpectParts(events[5], {"\"id\":5.0", "\"result\":\"hello world\"", "\"value\":0.0"});
    // A two-byte user name: status 3; "#" may stand in the password.
    ExpectParts(events[6], {"\"id\":6.0", "\"status\":3.0", "\"username\":\"ab\"", "\"password\":\"p#ss word\""});
    ExpectParts(events[7], {"\"id\":7.0", "\"status\":0.0", "\"username\":\"\"", "\"password\":\"secret\""});
    ExpectParts(events[8], {"\"id\":8.0", "\"status\":0.0", "\"username\":\"\"", "\"password\":\"\""});
    // "ok" to an input query keeps its default text.
    ExpectParts(events[9], {"\"id\":9.0", "\"result\":\"kept\""});
    // The password is in the map, and nowhere else in the output.
    EXPECT_EQ(run.output.find("p#ss word"), run.output.rfind("p#ss word")) << run.output;
}

TEST_F(DialogsProcess, TheBlockingFormsPostTheirMessageAsADialog) {
    const std::string init = Print(Call("show_message", {Str("a")})) + Print(Call("show_question", {Str("b")})) +
                             Print(Call("get_string", {Str("c"), Str("d")})) +
                             Print(Call("get_integer", {Str("e"), Num(1)}));
    const RunnerProcessResult run = Run(init, {"ok", "ok", "ok", "ok"});
    EXPECT_EQ(run.status, 0) << run.output;
    // No result: each prints undefined.
    RunnerProcess_ExpectLines(run, {"undefined", "undefined", "undefined", "undefined"});
    const std::vector<std::string> events = Events(run);
    ASSERT_EQ(events.size(), 4u) << run.output;
    for (size_t i = 0; i < events.size(); ++i)
        ExpectParts(events[i], {"\"id\":" + std::to_string(i) + ".0", "\"status\":0.0"});
}

TEST_F(DialogsProcess, DialogsLeftOpenStayQueuedAndAreReleasedAtTheEnd) {
    const std::string init = Print(Call("show_message_async", {Str("one")})) +
                             Print(Call("show_question_async", {Str("two")})) +
                             Print(Call("get_login_async", {Str("u"), Str("p")}));
    // One answer for three dialogs; without a responder none is answered.
    const RunnerProcessResult shorter = Run(init, {"ok"});
    EXPECT_EQ(shorter.status, 0) << shorter.output;
    ASSERT_EQ(Events(shorter).size(), 1u) << shorter.output;
    ExpectParts(Events(shorter)[0], {"\"id\":0.0"});
    const RunnerProcessResult none = Run(init, {});
    EXPECT_EQ(none.status, 0) << none.output;
    EXPECT_TRUE(Events(none).empty()) << none.output;
}

TEST_F(DialogsProcess, ShowErrorRaisesItsTextAndTheStubsSayTheyAreNotSupported) {
    const std::string init = TryPrintingMessage(Drop(Call("show_error", {Str("Broken here"), Num(0)}))) +
                             Drop(Call("show_info")) + Print(Call("load_info", {Str("file.txt")})) +
                             Print(Str("after"));
    const RunnerProcessResult run = Run(init, {}, 2);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("Broken here")) << run.output;
    RunnerProcess_ExpectLines(run, {"show_info(str) not supported", "load_info(str) not supported", "0", "after"});
}

TEST_F(DialogsProcess, AResponderFileThatDoesNotReadIsBadUsage) {
    const RunnerProcessResult run = RunnerProcess_Run("-dialogresponses '" + m_folder + "/missing.txt'");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_TRUE(run.Has("Cannot use the dialog responses")) << run.output;
}

}  // namespace

namespace {
// Each kind of dialog as a panel over the game's first frame (a 256 x 192
// room of one colour), compared with its golden picture.
TEST(DialogPanelsProcess, EachKindIsDrawnOverTheGameFrame) {
    const std::string folder = Test_MakeTempDir("dialog_panels");
    const struct {
        const char* golden;
        std::string init;
    } cases[] = {
        {"shell/dialog_message", Drop(Call("show_message_async", {Str("Hello there")}))},
        {"shell/dialog_question", Drop(Call("show_question_async", {Str("Carry on?")}))},
        {"shell/dialog_input", Drop(Call("get_integer_async", {Str("How many?"), Num(42)}))},
        {"shell/dialog_login", Drop(Call("get_login_async", {Str("ab"), Str("secret")}))},
    };
    for (const auto& c : cases) {
        const std::string description =
            "header name=\"Panels\" display=\"Panel Game\" id=66 width=256 height=192 speed=60\n"
            "room rm_panels width=256 height=192 colour=0x604020 show_colour=1\n" +
            Script_Code("code wfl_GlobalScript_init", c.init + "exit.i\n") + "global_init wfl_GlobalScript_init\n";
        const std::string game = RunnerProcess_WriteDescribedGame(folder, "game", description);
        const std::string shot = folder + "/shot.png";
        const RunnerProcessResult run =
            RunnerProcess_Run(RunnerProcess_GameArg(game) + " -windowsize 256x192 -frames 2 -screenshot '" + shot + "'");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(TestGraphics_CompareGoldenFile(c.golden, shot), "") << c.golden;
    }
}
}  // namespace
