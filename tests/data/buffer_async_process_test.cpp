// Asynchronous buffer saves and loads in a game run by the runner: the files
// of every request are written or read in the frame's next asynchronous pass,
// which delivers the Save-Load event (72) of each at once; a request made
// while an event is delivered waits for the next frame's pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string Code(const std::string& name, const std::string& body) { return Script_Code("code " + name, body + "exit\n"); }

Expr Joined(const std::string& text, const Expr& value) {
    return {Str(text).code + Call("string", {value}).code + "add.v.v\n"};
}

// body when the two values are equal; labels unique per call.
std::string When(const Expr& a, const Expr& b, const std::string& body) {
    static int s_label = 0;
    const std::string label = "when" + std::to_string(++s_label);
    return a.code + b.code + "cmp.v.v eq\nbf " + label + "\n" + body + label + ":\n";
}

std::string Remember(const std::string& name, const Expr& value) {
    return SetGlobal(name, value) + Print(Joined(name + " ", Global(name)));
}

Expr Save(const std::string& file) { return Call("buffer_save_async", {Global("b"), Str(file), Num(0), Num(-1)}); }

class BufferAsyncProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("buffer_async_process");
        m_save = Test_MakeTempDir("buffer_async_process_save");
        setenv("WF_SAVE_AREA", m_save.c_str(), 1);
    }
    void TearDown() override { unsetenv("WF_SAVE_AREA"); }
    std::string SaveFile(const std::string& name) {
        std::ifstream in(m_save + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return in ? text.str() : "<missing>";
    }
    std::string m_dir, m_save;
};

// obj_c counts frames in Begin Step and prints the count in End Step. In the
// first Step it queues a single save, two save groups and a load group of two
// files; in the first Draw one more save. Its Save-Load event names the
// request it got by the global that holds its id, and the delivery of the
// single save queues another ("chain").
TEST_F(BufferAsyncProcess, EachRequestIsDoneAndDeliveredInTheNextAsynchronousPass) {
    std::filesystem::create_directories(m_save + "/lg");
    std::ofstream(m_save + "/lg/x.bin", std::ios::binary) << "hello";
    std::ofstream(m_save + "/lg/y.bin", std::ios::binary) << "world!";
    const Expr k = Global("k");
    const std::string firstStep =
        SetGlobal("b", Call("buffer_base64_decode", {Str("YWJj")})) +  // "abc"
        SetGlobal("l1", Call("buffer_create", {Num(1), Num(1), Num(1)})) +
        SetGlobal("l2", Call("buffer_create", {Num(1), Num(1), Num(1)})) + Remember("one", Save("one.sav")) +
        Drop(Call("buffer_async_group_begin", {Str("g1")})) + Drop(Save("a.sav")) + Drop(Save("b.sav")) +
        Remember("g1", Call("buffer_async_group_end")) + Drop(Call("buffer_async_group_begin", {Str("g2")})) +
        Drop(Save("c.sav")) + Remember("g2", Call("buffer_async_group_end")) +
        Drop(Call("buffer_async_group_begin", {Str("lg")})) +
        Drop(Call("buffer_load_async", {Global("l1"), Str("x.bin"), Num(0), Num(-1)})) +
        Drop(Call("buffer_load_async", {Global("l2"), Str("y.bin"), Num(0), Num(-1)})) +
        Remember("lg", Call("buffer_async_group_end"));
    const Expr id = Call("ds_map_find_value", {Builtin("async_load"), Str("id")});
    const Expr status = Call("ds_map_find_value", {Builtin("async_load"), Str("status")});
    auto loaded = [](const std::string& buffer) {
        return Print(Call("buffer_base64_encode",
                          {Global(buffer), Num(0), Call("buffer_get_size", {Global(buffer)})}));
    };
    std::string delivered, none;
    for (const char* name : {"one", "g1", "g2", "lg", "chain", "drawn"}) {
        delivered += When(id, Global(name), Print(Joined(std::string("async ") + name + " status ", status)));
        none += SetGlobal(name, Num(-1));
    }
    delivered += When(id, Global("one"), Remember("chain", Save("chain.sav"))) +
                 When(id, Global("lg"), loaded("l1") + loaded("l2"));
    const std::string game =
        "header rooms=0\nobject obj_c\n" + Code("c_create", SetGlobal("k", Num(0)) + none) +
        Code("c_begin", SetGlobal("k", {k.code + Num(1).code + "add.v.v\n"}) + Print(Joined("frame ", k))) +
        Code("c_step", When(k, Num(1), firstStep)) + Code("c_draw", When(k, Num(1), Remember("drawn", Save("drawn.sav")))) +
        Code("c_async", delivered) + Code("c_end_step", Print(Joined("end step ", k))) +
        "event obj_c create 0 c_create\nevent obj_c step 1 c_begin\nevent obj_c step 0 c_step\n"
        "event obj_c draw 0 c_draw\nevent obj_c other 72 c_async\nevent obj_c step 2 c_end_step\n"
        "room rm\ninstance rm obj_c 0 0 100001\n";
    const std::string path = RunnerProcess_WriteDescribedGame(m_dir, "saves", game);
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 3");
    EXPECT_EQ(run.status, 0) << run.output;
    // The list holds the newest request first; the Draw's save and the one
    // queued while "one" was delivered come in the second frame.
    RunnerProcess_ExpectLines(
        run, {"frame 1", "async lg status 1", "aGVsbG8=", "d29ybGQh", "async g2 status 1", "async g1 status 1",
              "async one status 1", "end step 1", "frame 2", "async drawn status 1", "async chain status 1",
              "end step 2", "frame 3", "end step 3"});
    EXPECT_FALSE(run.Has("status 0")) << run.output;
    for (const char* name : {"async one", "async chain", "async drawn"})
        EXPECT_EQ(run.output.find(name), run.output.rfind(name)) << name << " delivered once\n" << run.output;
    for (const char* file : {"default/one.sav", "g1/a.sav", "g1/b.sav", "g2/c.sav", "default/chain.sav",
                             "default/drawn.sav"})
        EXPECT_EQ(SaveFile(file), "abc") << file;
}

// A save whose copy of the data finds no memory (the memory manager's limit
// stands for a system out of memory: a 48 MiB buffer fits under 64 MiB, its
// copy does not) raises the error, which the script catches, alone and in a
// group; the entry made for it goes with the error, and the saves after it
// work. The leak checker of the sanitizer build sees the end of the game.
TEST_F(BufferAsyncProcess, ASaveWhoseCopyFindsNoMemoryRaisesTheErrorAndLeavesNothing) {
    constexpr int kBig = 48 << 20;
    const std::string body =
        SetGlobal("b", Call("buffer_create", {Num(kBig), Num(0), Num(1)})) +
        Drop(Call("buffer_set_used_size", {Global("b"), Num(kBig)})) + TryPrintingMessage(Drop(Save("big.sav"))) + Drop(Call("buffer_async_group_begin", {Str("grp")})) +
        TryPrintingMessage(Drop(Save("big.sav"))) + Drop(Call("buffer_delete", {Global("b")})) +
        SetGlobal("b", Call("buffer_base64_decode", {Str("YWJj")})) + Drop(Save("small.sav")) +
        Print(Joined("group ", Call("buffer_async_group_end"))) + Print(Joined("alone ", Save("alone.sav")));
    const Expr id = Call("ds_map_find_value", {Builtin("async_load"), Str("id")});
    const std::string game = "header rooms=0\nobject obj_a\n" + Code("a_create", body) +
                             Code("a_async", Print(Joined("delivered ", id)) + When(id, Num(1), Drop(Call("game_end")))) +
                             "event obj_a create 0 a_create\nevent obj_a other 72 a_async\n"
                             "room rm\ninstance rm obj_a 0 0 100001\n";
    const std::string path = RunnerProcess_WriteDescribedGame(m_dir, "no_memory", game);
    Test_ScopedEnv cap("WF_MEMORY_LIMIT_MB", "64");
    RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(path));
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string refused = "Memory allocation failed: Attempting to allocate " + std::to_string(kBig) + " bytes";
    const size_t first = run.output.find(refused);
    EXPECT_NE(first, std::string::npos) << run.output;
    EXPECT_NE(run.output.find(refused, first + 1), std::string::npos) << "refused in the group too\n" << run.output;
    RunnerProcess_ExpectLines(run, {"group 0", "alone 1", "delivered 1"});
    EXPECT_FALSE(run.Has("Sanitizer")) << run.output;
    EXPECT_EQ(SaveFile("grp/small.sav"), "abc");
    EXPECT_EQ(SaveFile("default/alone.sav"), "abc");
    EXPECT_EQ(SaveFile("grp/big.sav"), "<missing>");
}

}  // namespace
