// Well-formed games that push the runner's limits: values nested very deep,
// calls with fewer arguments than a built-in reads, huge strings and
// buffers, a throwing exception handler, running out of memory. Each ends
// with a runtime error or a refusal and a message, never a crash or a hang.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

class HostileProcess : public ::testing::Test {
protected:
    void SetUp() override { m_dir = Test_MakeTempDir("hostile_process"); }

    // A game whose global initialisation is the assembler text (one
    // instruction a line; the globals a, b, i and s), with `more`
    // description lines after it.
    static std::string Describe(const std::string& program, const std::string& more = "") {
        std::ostringstream description;
        description << "variables globals=4 instances=0 max_locals=0\n"
                    << "variable a\nvariable b\nvariable i\nvariable s\ncode wfl_GlobalScript_init\n";
        std::istringstream lines(program);
        for (std::string line; std::getline(lines, line);)
            if (line.find_first_not_of(" \t") != std::string::npos) description << "asm " << line << "\n";
        description << "global_init wfl_GlobalScript_init\n" << more;
        return description.str();
    }
    std::string Write(const std::string& name, const std::string& program, const std::string& more = "") {
        return RunnerProcess_WriteDescribedGame(m_dir, name, Describe(program, more));
    }

    // Runs a game whose global initialisation installs the script `handler`
    // (assembler text) as the unhandled-exception handler, then throws "first".
    RunnerProcessResult RunHandled(const std::string& name, const std::string& handler) {
        std::string more = "code wfl_Script_handler args=1\n";
        std::istringstream lines(handler);
        for (std::string line; std::getline(lines, line);) more += "asm " + line + "\n";
        more += "script handler wfl_Script_handler\n";
        return Run(Write(name,
                         "push.i 100000\nconv.i.v\ncall.i call:exception_unhandled_handler 1\npopnull.v\n"
                         "push.s str:first\nconv.s.v\ncall.i call:@@throw@@ 1\npopnull.v\nexit.i",
                         more));
    }

    RunnerProcessResult Run(const std::string& path, const std::string& options = "") {
        return RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 1 " + options);
    }

    std::string m_dir;
};

// global.NAME = <top of stack>; and the instruction that pushes it.
std::string PopGlobal(const std::string& name) { return "pop.v.v -5 var:" + name + ":0xA0000000\n"; }
std::string PushGlobal(const std::string& name) { return "pushglb.v 0 var:" + name + ":0xA0000000\n"; }

// Runs `body` `count` times, counting in global.i.
std::string Repeat(int count, const std::string& body) {
    return "push.i 0\nconv.i.v\n" + PopGlobal("i") + "again:\n" + body + PushGlobal("i") +
           "push.i 1\nadd.i.v\n" + PopGlobal("i") + PushGlobal("i") + "push.i " + std::to_string(count) +
           "\ncmp.i.v lt\nbt again\n";
}

// global.a = [[[ ... ]]] nested `depth` arrays deep.
std::string NestArrays(int depth) {
    return "push.i 0\nconv.i.v\n" + PopGlobal("a") +
           Repeat(depth, PushGlobal("a") + "push.i 1\nconv.i.v\ncall.i call:array_create 2\n" + PopGlobal("a"));
}

// global.a = {a: {a: ... }} nested `depth` structs deep.
std::string NestStructs(int depth) {
    return "push.i 0\nconv.i.v\n" + PopGlobal("a") +
           Repeat(depth, PushGlobal("a") + "push.s str:a\nconv.s.v\ncall.i call:@@NewObject@@ 2\n" + PopGlobal("a"));
}

std::string CallOne(const std::string& function, const std::string& argument) {
    return argument + "call.i call:" + function + " 1\npopnull.v\n";
}

TEST_F(HostileProcess, DeeplyNestedValuesRaiseAnErrorInsteadOfOverflowingTheStack) {
    struct Case {
        const char* name;
        std::string use;
        const char* message;
    } cases[] = {
        {"text", NestArrays(200000) + CallOne("show_debug_message", PushGlobal("a")),
         "string: values nested deeper than 1024 levels"},
        {"struct_text", NestStructs(50000) + CallOne("string", PushGlobal("a")),
         "string: values nested deeper than 1024 levels"},
        {"equality",
         NestArrays(200000) + PushGlobal("a") + "push.i 1\nconv.i.v\ncall.i call:array_create 2\n" + PushGlobal("a") +
             "call.i call:array_equals 2\npopnull.v\n",
         "array_equals: values nested deeper than 1024 levels"},
    };
    for (const Case& c : cases) {
        RunnerProcessResult run = Run(Write(c.name, c.use + "exit.i"));
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.output;
        EXPECT_TRUE(run.Has(c.message)) << c.name << "\n" << run.output;
    }
}

TEST_F(HostileProcess, ABuiltinCalledWithFewerArgumentsReadsTheMissingOnesAsUndefined) {
    // string_byte_at reads two arguments; the call passes none, then one.
    RunnerProcessResult none = Run(Write("none", "call.i call:string_byte_at 0\npopnull.v\nexit.i"));
    EXPECT_EQ(none.status, 1) << none.output;
    EXPECT_TRUE(none.Has("string_byte_at argument 2 incorrect type (undefined)")) << none.output;
    EXPECT_FALSE(none.Has("(unknown)")) << none.output;

    RunnerProcessResult one =
        Run(Write("one", "push.s str:abc\nconv.s.v\ncall.i call:string_byte_at 1\npopnull.v\nexit.i"));
    EXPECT_EQ(one.status, 1) << one.output;
    EXPECT_TRUE(one.Has("string_byte_at argument 2 incorrect type (undefined)")) << one.output;

    // More arguments than a built-in reads are not refused.
    RunnerProcessResult more = Run(Write(
        "more", "push.i 5\nconv.i.v\npush.s str:hello\nconv.s.v\ncall.i call:string_length 2\npopnull.v\nexit.i"));
    EXPECT_EQ(more.status, 0) << more.output;
}

TEST_F(HostileProcess, JoiningStringsStopsAtTheStringCap) {
    // s = "x"; repeat 31 { s = s + s }: the join past 256 MiB is refused.
    RunnerProcessResult run = Run(Write("doubling", "push.s str:x\nconv.s.v\n" + PopGlobal("s") +
                                                         Repeat(31, PushGlobal("s") + PushGlobal("s") + "add.v.v\n" +
                                                                        PopGlobal("s")) +
                                                         CallOne("string_length", PushGlobal("s")) + "exit.i"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.Has("a string of 536870912 bytes is too long")) << run.output;
}

TEST_F(HostileProcess, DecompressingALargeOutputGrowsItGeometrically) {
    // 64 MiB of zeros compress to about 64 KiB; growing the output by a
    // fixed step of twice that copied gigabytes.
    std::string program = "push.i 1\nconv.i.v\npush.i 0\nconv.i.v\npush.i 67108864\nconv.i.v\n"
                          "call.i call:buffer_create 3\n" + PopGlobal("a") +
                          "push.i 67108864\nconv.i.v\npush.i 0\nconv.i.v\npush.i 1\nconv.i.v\npush.i 0\nconv.i.v\n" +
                          PushGlobal("a") + "call.i call:buffer_fill 5\npopnull.v\n" +
                          "push.i 67108864\nconv.i.v\npush.i 0\nconv.i.v\n" + PushGlobal("a") +
                          "call.i call:buffer_compress 3\n" + PopGlobal("b") +
                          PushGlobal("b") + "call.i call:buffer_decompress 1\n" + PopGlobal("s") +
                          PushGlobal("s") + "call.i call:buffer_get_size 1\ncall.i call:show_debug_message 1\n"
                          "popnull.v\nexit.i";
    RunnerProcessResult run = Run(Write("inflate", program));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n67108864\n")) << run.output;
}

TEST_F(HostileProcess, TheGameFileIsOpenedByTheNameItWasGiven) {
    std::string upper = Write("Other", CallOne("show_debug_message", "push.s str:Other\nconv.s.v\n") + "exit.i");
    RunnerProcessResult named = Run(upper);
    EXPECT_EQ(named.status, 0) << named.output;
    EXPECT_TRUE(named.Has("\nOther\n")) << named.output;

    // Game.ios is absent: game.ios beside it is not played instead.
    Write("game", CallOne("show_debug_message", "push.s str:lower\nconv.s.v\n") + "exit.i");
    RunnerProcessResult absent = Run(m_dir + "/Game.ios");
    EXPECT_EQ(absent.status, 1) << absent.output;
    EXPECT_TRUE(absent.Has("Unable to find game!!")) << absent.output;
    EXPECT_FALSE(absent.Has("\nlower\n")) << absent.output;
}

TEST_F(HostileProcess, UnhandledExceptionHandlers) {
    // A handler that throws too: the first exception is reported.
    RunnerProcessResult throwing = RunHandled("throwing", "push.s str:second\nconv.s.v\ncall.i call:@@throw@@ 1\n"
                                                          "popnull.v\nexit.i");
    EXPECT_EQ(throwing.status, 1) << throwing.output;
    EXPECT_TRUE(throwing.Has("ERROR!!! :: ")) << throwing.output;
    EXPECT_TRUE(throwing.Has("Unable to find a handler for exception first")) << throwing.output;

    // A handler's result is the exit status; the process ends from inside the
    // global initialisation with the game's scripts loaded, and leaks nothing.
    RunnerProcessResult returning = RunHandled("returning", "push.i 3\nconv.i.v\nret.v");
    EXPECT_EQ(returning.status, 3) << returning.output;
    EXPECT_FALSE(returning.Has("LeakSanitizer")) << returning.output;
}

TEST_F(HostileProcess, ACallThatNoFunctionEntryLinksIsRefused) {
    // The FUNC entry of show_debug_message claims no occurrences: its call
    // keeps the chain distance in place of a function number.
    GameBuilder game;
    std::string error;
    ASSERT_TRUE(GameBuilder_ParseText(
        Describe(CallOne("show_debug_message", "push.s str:hi\nconv.s.v\n") + "exit.i"), &game, &error))
        << error;
    std::vector<uint8_t> bytes = game.Build();
    const size_t func = game.layout.chunkOffsets.at("FUNC");
    ASSERT_EQ(GameBytes_U32(bytes, func + 8), 1u);
    GameBytes_SetU32(&bytes, func + 16, 0);
    std::string path = m_dir + "/unlinked.ios";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    RunnerProcessResult run = Run(path);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.Has("names no function of the FUNC chunk")) << run.output;
    EXPECT_FALSE(run.Has("\nhi\n")) << run.output;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
RunnerProcessResult RunWithAddressSpace(const std::string& path, rlim_t bytes) {
    return RunnerProcess_RunWithAddressSpace(RunnerProcess_GameArg(path) + " -frames 1", bytes);
}
#endif

TEST_F(HostileProcess, RunningOutOfMemoryIsReportedNotAborted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The limit applies to this process too while the runner starts, and the
    // sanitizers' shadow memory does not fit in it.
    GTEST_SKIP() << "the sanitizer's own address space does not fit a limit";
#else
    // Arrays made while the game loads: none is collected before the first
    // frame, so the heap runs out inside the loop, where the report itself
    // needs memory. Under the 4 GiB limit that containers and sandboxes often
    // set the collector's table reserves, with its mark bitmap, a quarter of
    // the limit at most (it took the largest span granted, 3.3 GB, and the
    // mark bitmap, reserved at the first collection, found no room: FATAL
    // and an abort).
    struct Case {
        int arrays;
        rlim_t kib;
    };
    for (const Case& c : {Case{20000000, 1300000}, Case{100000000, 4194304}}) {
        std::string path = Write(
            "arrays" + std::to_string(c.kib),
            Repeat(c.arrays, "push.i 1\nconv.i.v\ncall.i call:array_create 1\n" + PopGlobal("a")) + "exit.i");
        RunnerProcessResult run = RunWithAddressSpace(path, c.kib << 10);
        const std::string tail = run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0);
        EXPECT_EQ(run.status, 1) << c.kib << "\n" << tail;
        EXPECT_TRUE(run.Has("Memory allocation failed")) << c.kib << "\n" << tail;
        EXPECT_FALSE(run.Has("terminate called")) << c.kib << "\n" << tail;
        EXPECT_FALSE(run.Has("FATAL")) << c.kib << "\n" << tail;
    }

    // 2*10^6 arrays load; the heap runs out in a collection of the first
    // frame or at the game's end, depending on the limit, where the report
    // of the error needs more of it.
    std::string fewer =
        Write("fewer", Repeat(2000000, "push.i 1\nconv.i.v\ncall.i call:array_create 1\n" + PopGlobal("a")) +
                           "exit.i");
    for (rlim_t kib : {880000, 910000, 940000}) {
        RunnerProcessResult limited = RunWithAddressSpace(fewer, kib << 10);
        const std::string end = limited.output.substr(limited.output.size() > 2000 ? limited.output.size() - 2000 : 0);
        EXPECT_FALSE(limited.Has("terminate called")) << kib << "\n" << end;
        if (limited.status != 0) {
            EXPECT_EQ(limited.status, 1) << kib << "\n" << end;
            EXPECT_TRUE(limited.Has("Memory allocation failed")) << kib << "\n" << end;
        }
    }
#endif
}

}  // namespace
