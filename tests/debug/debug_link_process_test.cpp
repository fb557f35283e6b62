// The runner with the remote debugger link and with "-profiledump": the
// Python client of tools/debug_client.py starts the runner, drives it over
// 127.0.0.1 (token, alive checks, breakpoints, stop, steps, resume, status
// polls, quit) and prints a transcript; the game tells where it stopped
// through the console text that the link forwards, and the refreshes it is
// held in log that they presented nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "debug_info_file.h"
#include "support/game_builder.h"
#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// Each line of a code: its assembly and its source text.
struct Line {
    std::string asmText;
    std::string source;
};

// The assembly with make_game's names (variables, calls, strings) as plain
// numbers: the same instructions, the same size.
std::string Numbered(const std::string& program) {
    std::string out;
    for (size_t at = 0; at < program.size();) {
        const size_t next = program.find_first_of(" \n", at);
        const size_t end = next == std::string::npos ? program.size() : next;
        std::string word = program.substr(at, end - at);
        if (word.rfind("var:", 0) == 0 || word.rfind("call:", 0) == 0 || word.rfind("str:", 0) == 0)
            word = word[0] == 's' ? "#0" : "0";
        out += word;
        if (end < program.size()) out += program[end];
        at = end + 1;
    }
    return out;
}

// A code entry made of lines, and where each line's bytecode starts.
struct LinedCode {
    std::string name;
    std::vector<Line> lines;
    std::string Description() const {
        std::string body;
        for (const Line& l : lines) body += l.asmText;
        return Script_Code("code " + name, body);
    }
    std::vector<uint32_t> LineOffsets() const {
        std::vector<uint32_t> offsets;
        std::string before;
        for (const Line& l : lines) {
            offsets.push_back(static_cast<uint32_t>(RunnerProcess_Words(Numbered(before)).size() * 4));
            before += l.asmText;
        }
        return offsets;
    }
    std::string Source() const {
        std::string text;
        for (const Line& l : lines) text += l.source + "\n";
        return text;
    }
};

// The debug-information file: per code index a line table (one pair per
// line: its bytecode offset and the position of its source line) and the
// source text.
std::vector<uint8_t> DebugFile(const std::vector<std::pair<int32_t, const LinedCode*>>& codes, int32_t codeCount) {
    std::vector<uint8_t> f;
    DebugInfoFile_Put(f, 0x4D524F46);  // "FORM"
    DebugInfoFile_Put(f, 0);
    // DBGI: n record numbers, m record offsets.
    DebugInfoFile_Put(f, 0x49474244);
    const size_t dbgiSize = f.size();
    DebugInfoFile_Put(f, 0);
    DebugInfoFile_Put(f, static_cast<uint32_t>(codeCount));
    const size_t numbers = f.size();
    for (int32_t i = 0; i < codeCount; ++i) DebugInfoFile_Put(f, 0xFFFFFFFF);
    DebugInfoFile_Put(f, static_cast<uint32_t>(codes.size()));
    const size_t offsets = f.size();
    for (size_t k = 0; k < codes.size(); ++k) DebugInfoFile_Put(f, 0);
    DebugInfoFile_Patch(f, dbgiSize, static_cast<uint32_t>(f.size() - dbgiSize - 4));
    // SCPT: per code index a source record, 0 for none.
    DebugInfoFile_Put(f, 0x54504353);
    const size_t scptSize = f.size();
    DebugInfoFile_Put(f, 0);
    DebugInfoFile_Put(f, static_cast<uint32_t>(codeCount));
    const size_t sources = f.size();
    for (int32_t i = 0; i < codeCount; ++i) DebugInfoFile_Put(f, 0);
    DebugInfoFile_Patch(f, scptSize, static_cast<uint32_t>(f.size() - scptSize - 4));
    // The records and texts, in a chunk of their own.
    DebugInfoFile_Put(f, 0x41544144);  // "DATA"
    const size_t dataSize = f.size();
    DebugInfoFile_Put(f, 0);
    for (size_t k = 0; k < codes.size(); ++k) {
        const auto [index, code] = codes[k];
        DebugInfoFile_Patch(f, numbers + 4 * static_cast<size_t>(index), static_cast<uint32_t>(k));
        DebugInfoFile_Patch(f, offsets + 4 * k, static_cast<uint32_t>(f.size()));
        const std::vector<uint32_t> at = code->LineOffsets();
        DebugInfoFile_Put(f, static_cast<uint32_t>(2 * at.size()));
        uint32_t position = 0;
        for (size_t l = 0; l < at.size(); ++l) {
            DebugInfoFile_Put(f, at[l]);
            DebugInfoFile_Put(f, position);
            position += static_cast<uint32_t>(code->lines[l].source.size() + 1);
        }
        DebugInfoFile_Patch(f, sources + 4 * static_cast<size_t>(index), static_cast<uint32_t>(f.size()));
        DebugInfoFile_Put(f, static_cast<uint32_t>(f.size() + 4));
        const std::string text = code->Source();
        f.insert(f.end(), text.begin(), text.end());
        f.push_back(0);
        while (f.size() % 4) f.push_back(0);
    }
    DebugInfoFile_Patch(f, dataSize, static_cast<uint32_t>(f.size() - dataSize - 4));
    DebugInfoFile_Patch(f, 4, static_cast<uint32_t>(f.size() - 8));
    return f;
}

Line L(const std::string& asmText, const std::string& source) { return {asmText, source}; }

// scr_inner prints i1 and i2 on two lines; scr_outer calls it and prints o2;
// the step event calls scr_outer in the first frame only, counts frames and
// ends the game once the instance was created twice (a restart) or after
// 900 frames (15 s). Global code makes buffer 0 of 2,500 bytes.
struct DebugGame {
    LinedCode inner{"inner", {L(Print(Str("i1")), "show_debug_message(\"i1\")"),
                              L(Print(Str("i2")), "show_debug_message(\"i2\")"), L("exit\n", "exit")}};
    LinedCode outer{"outer", {L(Drop(Call("scr_inner")), "scr_inner()"),
                              L(Print(Str("o2")), "show_debug_message(\"o2\")"), L("exit\n", "exit")}};
    LinedCode step{"ctl_step",
                   {L("pushglb.v 0 var:ticks:0xA0000000\npush.i 0\ncmp.i.v eq\nbf skip\n" + Drop(Call("scr_outer")) +
                          "skip:\n",
                      "if (ticks == 0) scr_outer()"),
                    L("pushglb.v 0 var:ticks:0xA0000000\npush.i 1\nadd.i.v\npop.v.v -5 var:ticks:0xA0000000\n",
                      "ticks += 1"),
                    L("pushglb.v 0 var:ticks:0xA0000000\npush.i LIMIT\ncmp.i.v ge\nbt end\n"
                      "pushglb.v 0 var:creates:0xA0000000\npush.i 2\ncmp.i.v lt\nbt run\nend:\n" +
                          Drop(Call("game_end")) + "run:\nexit\n",
                      "if (ticks >= LIMIT || creates >= 2) game_end()")}};

    std::string Description() const {
        return "header name=\"Debugged\" debugger_disabled=0 port=PORT\n"
               "variables globals=0 instances=0 max_locals=0\n" +
               inner.Description() + "script scr_inner inner\n" + outer.Description() +
               "script scr_outer outer\n" +
               Script_Code("code init", "push.i 0\nconv.i.v\npop.v.v -5 var:ticks:0xA0000000\n"
                                        "push.i 0\nconv.i.v\npop.v.v -5 var:creates:0xA0000000\n" +
                                            Drop(Call("buffer_create", {Num(2500), Num(0), Num(1)})) + "exit\n") +
               "global_init init\n" + step.Description() +
               Script_Code("code ctl_create", "pushglb.v 0 var:creates:0xA0000000\npush.i 1\nadd.i.v\n"
                                              "pop.v.v -5 var:creates:0xA0000000\nexit\n") +
               "object obj_ctl\nevent obj_ctl create 0 ctl_create\nevent obj_ctl step 0 ctl_step\n"
               "room rm_main speed=60\ninstance rm_main obj_ctl 0 0 100001\n";
    }
};

// A port range of our own per run: the server tries the header's port and four more.
int TestPort() { return 30000 + static_cast<int>(getpid() % 5000) * 5; }

class DebugLinkProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("debug_link_process"); }
    // Writes the game (and its debug file when asked); the builder's layout.
    bool Write(const std::string& description, bool debugFile) {
        std::string error;
        if (!GameBuilder_ParseText(description, &m_game, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        m_path = m_dir + "/debugged.ios";
        if (!m_game.WriteFiles(m_path)) return false;
        if (debugFile) {
            const std::vector<uint8_t> file = DebugFile(
                {{m_game.CodeIndex("inner"), &m_debug.inner},
                 {m_game.CodeIndex("outer"), &m_debug.outer},
                 {m_game.CodeIndex("ctl_step"), &m_debug.step}},
                static_cast<int32_t>(m_game.codes.size()));
            std::ofstream(m_dir + "/debugged.qbdebug", std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
            m_debugSize = file.size();
        }
        return true;
    }
    std::string Description(int port, int limit) const {
        std::string text = m_debug.Description();
        text.replace(text.find("PORT"), 4, std::to_string(port));
        for (size_t at; (at = text.find("LIMIT")) != std::string::npos;) text.replace(at, 5, std::to_string(limit));
        return text;
    }
    uint32_t At(const std::string& code, size_t line = 0) const {
        const LinedCode* c = code == "inner" ? &m_debug.inner : code == "outer" ? &m_debug.outer : &m_debug.step;
        return m_game.layout.codeOffsets.at(code) + c->LineOffsets()[line];
    }

    std::string m_dir, m_path;
    DebugGame m_debug;
    GameBuilder m_game;
    size_t m_debugSize = 0;
};

TEST_F(DebugLinkProcess, TheClientHoldsStopsStepsResumesAndQuits) {
    const int port = TestPort();
    ASSERT_TRUE(Write(Description(port, 900), true));
    const std::string offsets =
        "inner=" + std::to_string(At("inner")) + ",step_line2=" + std::to_string(At("ctl_step", 1));
    const std::string transcript = RunnerProcess_RunTool(
        "debug_client.py", "drive --token 's3cret-token' --offsets " + offsets + " --qbdebug-size " +
                               std::to_string(m_debugSize) + " -- '" + RunnerProcess_Path() +
                               "' -nowindow -debugoutput verbose -debuggerlink " +
                               RunnerProcess_GameArg(m_path));
    RunnerProcessResult run;
    run.output = "\n" + transcript + "\n";
    RunnerProcess_ExpectLines(
        run, {"RUNNER| Start debug server2", "RUNNER| Creating Debugger server port:" + std::to_string(port),
              "RUNNER| [DbgServer]" + std::to_string(port), "RUNNER| Waiting for debugger to connect...",
              "RUNNER| Debugger link: refused a client without the right token",
              "RUNNER| Debugger link: refused a client without the right token", "RUNNER| Debugger connected",
              "RUNNER| Got Debugger quit command", "RUNNER| Debugger disconnected", "RUNNER| Killing debug server",
              "EXIT 0"});
    RunnerProcess_ExpectLines(
        run, {"CLIENT waiting yes", "CLIENT intruder dropped", "CLIENT wrong token dropped", "CLIENT token be11c0de 10 64 1",
              "CLIENT alive be11c0de 10 f ffffffff", "CLIENT batch be11c0de 20 13 2 f ffffffff f ffffffff",
              "CLIENT qbdebug " + std::to_string(8 + m_debugSize) + " same",
              // Stopped at scr_inner's first line, then before each next line.
              "CLIENT breakpoint stopped 1 output []", "CLIENT step 1 stopped 1 output ['i1']",
              "CLIENT step 2 stopped 1 output ['i2']", "CLIENT step 0 stopped 1 output []",
              "CLIENT resumed stopped 0 output ['o2']", "CLIENT rates yes",
              "CLIENT profile frames yes frame marker yes code yes", "CLIENT echo 7",
              "CLIENT buffer index=0 size=2500 kind=0 offset=2048 length=452 bytes 452",
              // The application surface (room size) and a surface that does not exist.
              "CLIENT pixels 0:0:640x480:1228800 none", "CLIENT stop stopped 1", "CLIENT resume stopped 0",
              "CLIENT restart event yes", "CLIENT quit sent"});
    EXPECT_EQ(transcript.find("CLIENT ERROR"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("ERROR!!!"), std::string::npos) << transcript;
    // Refreshes while the debugger held the game presented no frame.
    EXPECT_NE(transcript.find("RUNNER| Process state called with no flip so not presenting\n"), std::string::npos)
        << transcript;
    // The misaligned breakpoint was refused, the token never printed.
    EXPECT_NE(transcript.find("RUNNER| Debugger link: breakpoint 0x"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("s3cret-token", transcript.find("RUNNER|")), std::string::npos) << transcript;
}

// A quit from any state of the link lets the game go on to its own end (20
// frames here) while the client stays connected: before any breakpoint list
// (start-up waits for one), after a resume without one, at a breakpoint, and
// right after a step from there.
TEST_F(DebugLinkProcess, AQuitFromAnyStateOfTheLinkLetsTheGameEnd) {
    const int port = TestPort();
    ASSERT_TRUE(Write(Description(port, 20), true));  // with the lines a step goes by
    for (const char* state : {"waiting", "resumed", "stopped", "stepping"}) {
        SCOPED_TRACE(state);
        const std::string transcript = RunnerProcess_RunTool(
            "debug_client.py", std::string("drive --scenario quit-") + state +
                                   " --token tok --offsets inner=" + std::to_string(At("inner")) + " -- '" +
                                   RunnerProcess_Path() + "' -nowindow -debugoutput verbose -debuggerlink " +
                                   RunnerProcess_GameArg(m_path));
        RunnerProcessResult run;
        run.output = "\n" + transcript + "\n";
        RunnerProcess_ExpectLines(run, {std::string("CLIENT quit sent ") + state, "CLIENT gone",
                                        "RUNNER| Got Debugger quit command", "EXIT 0"});
        EXPECT_EQ(transcript.find("CLIENT ERROR"), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find("runner killed"), std::string::npos) << transcript;
    }
}

// A script error while a debugger is connected holds the game (the status
// poll says stopped) until the debugger resumes; then the error ends it. The
// same with a token set and without one: then the debugger speaks the plain
// protocol, connected once the handshake is done and answered from its first
// packet.
TEST_F(DebugLinkProcess, ARuntimeErrorHoldsTheGameUntilAResumeWithATokenOrWithout) {
    const int port = TestPort();
    const std::string description =
        "header name=\"Failing\" debugger_disabled=0 port=" + std::to_string(port) +
        "\nvariables globals=0 instances=0 max_locals=0\n" +
        Script_Code("code ctl_step", Drop(Call("font_get_size", {Num(7)})) + "exit\n") +
        "object obj_ctl\nevent obj_ctl step 0 ctl_step\nroom rm_main\ninstance rm_main obj_ctl 0 0 100001\n";
    ASSERT_TRUE(Write(description, false));
    for (const std::string token : {"--token 's3cret-token' ", ""}) {
        SCOPED_TRACE(token);
        const std::string transcript = RunnerProcess_RunTool(
            "debug_client.py", "drive " + token + "--scenario error -- '" + RunnerProcess_Path() +
                                   "' -nopacing -nowindow -debuggerlink " + RunnerProcess_GameArg(m_path));
        RunnerProcessResult run;
        run.output = "\n" + transcript + "\n";
        // The error, once resumed, ends the game as it would without a debugger.
        RunnerProcess_ExpectLines(run, {"CLIENT error stopped 1", "CLIENT still stopped 1", "CLIENT resumed",
                                        "RUNNER| Debugger connected", "EXIT 1"});
        EXPECT_TRUE(run.Has("RUNNER| ERROR!!! :: ")) << transcript;
        EXPECT_FALSE(run.Has("token")) << transcript;
        EXPECT_EQ(transcript.find("CLIENT ERROR"), std::string::npos) << transcript;
    }
}

// The producers of the debugger's events in a running game: the first frame
// makes and frees a surface, saves and loads; the second goes to rm_b. A
// restart from the client brings the game back to rm_main, where it ends.
TEST_F(DebugLinkProcess, SavesLoadsSurfacesAndRoomSwitchesShowUpInAStatusPoll) {
    const int port = TestPort();
    // Leaves ticks <op> n on the stack.
    const auto ticks = [](const char* op, int n) {
        return Global("ticks").code + "push.i " + std::to_string(n) + "\ncmp.i.v " + op + "\n";
    };
    const std::string step =
        "pushglb.v 0 var:ticks:0xA0000000\npush.i 1\nadd.i.v\npop.v.v -5 var:ticks:0xA0000000\n" +
        ticks("eq", 1) + "bf second\n" + Drop(Call("surface_free", {Call("surface_create", {Num(8), Num(8)})})) +
        Drop(Call("game_save", {Str("e.sav")})) + Drop(Call("game_load", {Str("e.sav")})) + "second:\n" +
        ticks("eq", 2) + "bf last\n" + Drop(Call("room_goto", {Num(1)})) + "last:\n" +
        // Back in rm_main after the second frame: the restart came; 3,600 frames bound a lost client.
        ticks("ge", 3) + "bf run\n" + Builtin("room").code + "push.i 0\ncmp.i.v eq\nbt end\nrun:\n" +
        ticks("lt", 3600) + "bt done\nend:\n" + Drop(Call("game_end")) + "done:\nexit\n";
    const std::string description =
        "header name=\"Events\" debugger_disabled=0 port=" + std::to_string(port) +
        "\nvariables globals=0 instances=0 max_locals=0\n" +
        Script_Code("code init", "push.i 0\nconv.i.v\npop.v.v -5 var:ticks:0xA0000000\nexit\n") +
        "global_init init\n" + Script_Code("code ctl_step", step) +
        "object obj_ctl\nevent obj_ctl step 0 ctl_step\nroom rm_main speed=60\nroom rm_b speed=60\n"
        "instance rm_main obj_ctl 0 0 100001\ninstance rm_b obj_ctl 0 0 100002\n";
    ASSERT_TRUE(Write(description, false));
    setenv("WF_SAVE_AREA", (m_dir + "/save").c_str(), 1);
    const std::string transcript = RunnerProcess_RunTool(
        "debug_client.py", "drive --token 's3cret-token' --scenario events -- '" + RunnerProcess_Path() +
                               "' -nowindow -debuggerlink " + RunnerProcess_GameArg(m_path));
    unsetenv("WF_SAVE_AREA");
    RunnerProcessResult run;
    run.output = "\n" + transcript + "\n";
    RunnerProcess_ExpectLines(run, {"CLIENT event 4 Create 8x8 surface (id 0)", "CLIENT event 4 Free surface (id 0)",
                                    "CLIENT event 2 Save game", "CLIENT event 2 Load game",
                                    "CLIENT event 2 Room switch from rm_main to rm_b", "EXIT 0"});
    EXPECT_EQ(transcript.find("CLIENT ERROR"), std::string::npos) << transcript;
}

TEST_F(DebugLinkProcess, ProfileDumpNamesScriptsAndFrameMarkersAndNothingListensWithoutTheSwitch) {
    const int port = TestPort();
    // A short game: the step event ends it after 30 frames.
    ASSERT_TRUE(Write(Description(port, 30), false));
    const std::string report = m_dir + "/profile.txt";
    setenv("WF_DEBUGGER_TOKEN", "s3cret-token", 1);
    const RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(m_path) + " -profiledump '" + report + "' 0");
    unsetenv("WF_DEBUGGER_TOKEN");
    EXPECT_EQ(run.status, 0) << run.output;
    // Without -debuggerlink no server is made.
    RunnerProcess_ExpectLines(run, {"Start debug server2", "[DbgServer]Failed", "Dumping profile data to " + report});
    EXPECT_FALSE(run.Has("Creating Debugger server port")) << run.output;
    std::ifstream in(report);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(m_path + " (iOS)\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Frame Count:"), std::string::npos) << text;
    EXPECT_NE(text.find("CALL                                               MS/FRAME"), std::string::npos) << text;
    for (const char* name : {"[DoAStep]", "[HandleStep]", "ctl_step", "inner", "outer", "show_debug_message"})
        EXPECT_NE(text.find(std::string("\n") + name + " "), std::string::npos) << name << "\n" << text;
}

}  // namespace
