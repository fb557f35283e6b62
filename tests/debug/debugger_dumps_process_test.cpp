// The debugger's data dumps over the link: the Python client of
// tools/debug_client.py ("dumps" scenario) reads the game data packet of a
// builder-made game (room instances' creation code named by the game's debug
// file), stops it at a breakpoint whose condition it compiled,
// reads the break state, an instance, a struct, an array, the ds containers
// and watches, writes a ds_list value that the game then prints, resumes and
// quits.
#include <gtest/gtest.h>

#include <unistd.h>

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

// An expression record in the plan's JSON form, from assembly whose var: and
// call: operands become the record's variable and function references; the
// last word is the placeholder the exit replaces.
std::string Record(const std::string& program, const std::vector<std::string>& strings = {}) {
    GameBuilder scratch;
    std::vector<GameBuilder::Word> words;
    std::string error;
    if (!GameBuilder_Assemble(&scratch, program + "word 0\n", &words, &error)) ADD_FAILURE() << error;
    std::string code, variables, functions;
    for (size_t i = 0; i < words.size(); ++i) {
        const GameBuilder::Word& w = words[i];
        const std::string at = std::to_string((i - 1) * 4);
        if (w.kind == GameBuilder::Word::kVariable)
            variables += std::string(variables.empty() ? "" : ",") + "[\"" + w.name + "\",[[1," + at + "]]]";
        if (w.kind == GameBuilder::Word::kFunction)
            functions += std::string(functions.empty() ? "" : ",") + "[\"" + w.name + "\",[" + at + "]]";
        const uint32_t value = w.kind == GameBuilder::Word::kFunction ? 0 : w.value;
        code += (i ? "," : "") + std::to_string(value);
    }
    std::string texts;
    for (const std::string& s : strings) texts += (texts.empty() ? "\"" : ",\"") + s + "\"";
    return "{\"words\":[" + code + "],\"variables\":[" + variables + "],\"functions\":[" + functions +
           "],\"strings\":[" + texts + "],\"exits\":[" + std::to_string(words.size() * 4) + "]}";
}

std::string Plan() {
    // A push of the record's string 0 (type 7, operand 0), made a value.
    const std::string debugString = "word 0x40070000 0\nconv.s.v\n";
    return "{\"variables\":[\"arr\",\"g10\",\"g30\",\"lst\",\"map\",\"made_late\",\"que\",\"st\",\"stk\",\"ticks\"],"
           "\"condition\":" +
           Record("push.v var:ticks:0xA0000000 lo=-5\npush.i 3\ncmp.i.v eq\nconv.b.v\n") +
           ",\"watches\":{\"ticks\":" + Record(Global("ticks").code) +
           ",\"error\":" + Record(Call("font_get_size", {Num(7)}).code) +
           ",\"x\":" + Record(SelfVar("x").code) + ",\"string\":" + Record(debugString, {"hello"}) + "}}";
}

// The step event counts frames; at frame 2 it makes a global by name (after
// the client read the game data), calls scr_outer (which calls scr_inner
// with 2) every frame, prints ds_list element 0 at frame 4 and, from frame
// 5, ends the game once the debugger wrote "end" into ds_list element 1 (or
// at frame 900, when no debugger came).
std::string Description(int port) {
    std::string listAdd;
    std::vector<Expr> values{Global("lst")};
    for (int i = 0; i < 60; ++i) values.push_back(Num(i));
    const auto ticks = [](const char* op, int n) {
        return Global("ticks").code + "push.i " + std::to_string(n) + "\ncmp.i.v " + op + "\n";
    };
    const std::string init =
        SetGlobal("ticks", Num(0)) + SetGlobal("lst", Call("ds_list_create")) + Drop(Call("ds_list_add", values)) +
        SetGlobal("map", Call("ds_map_create")) + Drop(Call("ds_map_add", {Global("map"), Str("k"), Str("v")})) +
        SetGlobal("stk", Call("ds_stack_create")) + Drop(Call("ds_stack_push", {Global("stk"), Str("a")})) +
        Drop(Call("ds_stack_push", {Global("stk"), Str("b")})) +
        Drop(Call("ds_stack_push", {Global("stk"), Str("c")})) + SetGlobal("que", Call("ds_queue_create")) +
        Drop(Call("ds_queue_enqueue", {Global("que"), Num(1)})) +
        Drop(Call("ds_queue_enqueue", {Global("que"), Num(2)})) +
        SetGlobal("g10", Call("ds_grid_create", {Num(10), Num(10)})) +
        SetGlobal("g30", Call("ds_grid_create", {Num(30), Num(30)})) +
        Drop(Call("ds_grid_set", {Global("g10"), Num(3), Num(4), Str("cell")})) +
        SetGlobal("st", Call("@@NewObject@@", {Str("a"), Num(1), Str("b"), Str("hi")})) +
        SetGlobal("arr", Call("@@NewWFLArray@@", {Num(1), Str("two"), Num(3)})) + "exit\n";
    const std::string step =
        Global("ticks").code + "push.i 1\nadd.i.v\npop.v.v -5 var:ticks:0xA0000000\n" + ticks("eq", 2) +
        "bf one\n" + Drop(Call("variable_global_set", {Str("made_late"), Num(7)})) + "one:\n" +
        Drop(Call("scr_outer")) + ticks("eq", 4) + "bf two\n" +
        Print(Call("ds_list_find_value", {Global("lst"), Num(0)})) + "two:\n" + ticks("ge", 5) + "bf three\n" +
        Call("ds_list_find_value", {Global("lst"), Num(1)}).code + Str("end").code + "cmp.v.v eq\nbf three\n" +
        Drop(Call("game_end")) + "three:\n" + ticks("lt", 900) + "bt done\n" + Drop(Call("game_end")) +
        "done:\nexit\n";
    return "header name=\"Dumped\" debugger_disabled=0 port=" + std::to_string(port) +
           "\nvariables globals=0 instances=0 max_locals=0\n" +
           Script_Code("code inner", Print(Str("in")) + "exit\n") + "script scr_inner inner\n" +
           Script_Code("code outer", Drop(Call("scr_inner", {Num(2)})) + "exit\n") + "script scr_outer outer\n" +
           Script_Code("code init", init) + "global_init init\n" + Script_Code("code ctl_step", step) +
           "object obj_ctl\nevent obj_ctl step 0 ctl_step\nroom rm_main speed=60\n" +
           // Room instances with creation code, named in order by the debug
           // file: an instance without code or of no object takes no name.
           Script_Code("code ic_main", "exit\n") + Script_Code("code ic_a", "exit\n") +
           Script_Code("code ic_b", "exit\n") + Script_Code("code ic_c", "exit\n") +
           Script_Code("code ic_d", "exit\n") + Script_Code("code ic_e", "exit\n") +
           "instance rm_main obj_ctl 32 48 100001 code=ic_main\nroom rm_two\n"
           "instance rm_two obj_ctl 0 0 100002 code=ic_a\ninstance rm_two obj_ctl 0 0 100003\n"
           "instance rm_two -1 0 0 100004 code=ic_b\ninstance rm_two obj_ctl 0 0 100005 code=ic_c\n"
           "instance rm_two obj_ctl 0 0 100006 code=ic_d\ninstance rm_two obj_ctl 0 0 100007 code=ic_e\n";
}

// A debug-information file of one INST table: per entry an offset to a record
// whose first word is the offset of a name; an empty name makes entry 0 (no
// record).
std::vector<uint8_t> InstanceNames(const std::vector<std::string>& names) {
    std::vector<uint8_t> f;
    DebugInfoFile_Put(f, 0x4D524F46);  // "FORM"
    DebugInfoFile_Put(f, 0);
    DebugInfoFile_Put(f, 0x54534E49);  // "INST"
    DebugInfoFile_Put(f, static_cast<uint32_t>(4 + 4 * names.size()));
    DebugInfoFile_Put(f, static_cast<uint32_t>(names.size()));
    const size_t table = f.size();
    for (size_t i = 0; i < names.size(); ++i) DebugInfoFile_Put(f, 0);
    DebugInfoFile_Put(f, 0x41544144);  // "DATA"
    const size_t dataSize = f.size();
    DebugInfoFile_Put(f, 0);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) continue;
        DebugInfoFile_Patch(f, table + 4 * i, static_cast<uint32_t>(f.size()));
        DebugInfoFile_Put(f, static_cast<uint32_t>(f.size() + 4));
        f.insert(f.end(), names[i].begin(), names[i].end());
        f.push_back(0);
        while (f.size() % 4) f.push_back(0);
    }
    DebugInfoFile_Patch(f, dataSize, static_cast<uint32_t>(f.size() - dataSize - 4));
    DebugInfoFile_Patch(f, 4, static_cast<uint32_t>(f.size() - 8));
    return f;
}

TEST(DebuggerDumpsProcess, TheClientReadsTheGameAndItsDataAtAConditionalBreakpointAndWritesAList) {
    const std::string dir = Test_MakeTempDir("debugger_dumps_process");
    const int port = 35000 + static_cast<int>(getpid() % 5000) * 5;
    const std::string path = RunnerProcess_WriteDescribedGame(dir, "dumped", Description(port));
    ASSERT_FALSE(path.empty());
    // Four names: the fifth instance with code finds none; the third's entry has no record.
    const std::vector<uint8_t> names = InstanceNames({"inst_main", "inst_a", "", "inst_d"});
    std::ofstream(dir + "/dumped.qbdebug", std::ios::binary)
        .write(reinterpret_cast<const char*>(names.data()), static_cast<std::streamsize>(names.size()));
    const std::string plan = dir + "/plan.json";
    std::ofstream(plan) << Plan();
    const std::string transcript = RunnerProcess_RunTool(
        "debug_client.py", "drive --token 's3cret-token' --scenario dumps --plan '" + plan + "' -- '" +
                               RunnerProcess_Path() + "' -nowindow -debuggerlink " + RunnerProcess_GameArg(path));
    RunnerProcessResult run;
    run.output = "\n" + transcript + "\n";
    RunnerProcess_ExpectLines(
        run,
        {"CLIENT state while waiting stopped 0 instances 0", "CLIENT game data version 18 platform 3 tag 5645525f",
         "CLIENT code ctl_step ic_a ic_b ic_c ic_d ic_e ic_main inner outer",
         "CLIENT script scr_inner code inner length 28",
         "CLIENT object 0 obj_ctl parent -1 3/0:ctl_step",
         "CLIENT room rm_main code no instances 1 0:ic_main:inst_main",
         "CLIENT room rm_two code no instances 4 0:ic_a:inst_a 0:ic_c:<null> 0:ic_d:inst_d 0:ic_e:<null>",
         "CLIENT variables arr g10 g30 lst map que st stk ticks", "CLIENT variable ids ok",
         "CLIENT functions True True", "CLIENT stopped 1",
         // Three calls deep: the step event, scr_outer, scr_inner.
         "CLIENT break at scr_inner position 0 self instance 100001 other instance 100001",
         "CLIENT break args 2 locals 0", "CLIENT break instance 100001 32.0 48.0",
         "CLIENT global ticks 3", "CLIENT global made late 7", "CLIENT ds counts list 1 stack 1 queue 1 priority 0 grid 2",
         "CLIENT instance list 100001:0", "CLIENT watches 3 'Unable to evaluate' 32 'hello'",
         "CLIENT bad watch 'Unable to evaluate'",
         "CLIENT instance 100001 0 32.0 48.0 path -1 1.0 timeline -1 -1.0 phy 0 alarm0 -1 visible 1 missing None",
         "CLIENT struct a=1 b='hi' toString=method forged None null None", "CLIENT array 1 'two' 3 forged 0",
         "CLIENT list 60:0 60:50 60:5 60:0 none first 0 at55 55", "CLIENT map 'k'='v'", "CLIENT stack 3 'b' 'a'",
         "CLIENT queue 2 1 2", "CLIENT grids 10x10:10 100 30x30:0 0 col3 1 'cell'", "CLIENT writes 1 0 1 0",
         "CLIENT resumed printed", "CLIENT running state 0 globals True", "CLIENT watch while running 0",
         "CLIENT quit sent", "RUNNER| written", "RUNNER| Got Debugger quit command", "EXIT 0"});
    EXPECT_EQ(transcript.find("CLIENT ERROR"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("ERROR!!!"), std::string::npos) << transcript;
}

}  // namespace
