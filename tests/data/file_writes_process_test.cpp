// Files written piece by piece by a game run by the runner executable: a
// text file of thousands of pieces, appended to, and a binary file of
// thousands of bytes, reopened for writing; each read back in the same run
// and found on disk holding exactly the bytes written (the stream's buffer
// grows ahead of its size, which must never reach the file).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

// for (n = 0; n < count; n++) { body }, the counter in the global n.
std::string Repeat(int count, const std::string& body) {
    static int s_label = 0;
    const std::string label = "repeat" + std::to_string(++s_label);
    return SetGlobal("n", Num(0)) + label + ":\n" + body +
           "pushglb.v 0 var:n:0xA0000000\npush.i 1\nadd.i.v\npop.v.v -5 var:n:0xA0000000\n" +
           "pushglb.v 0 var:n:0xA0000000\npush.i " + std::to_string(count) + "\ncmp.i.v lt\nbt " + label + "\n";
}

constexpr int kTextPieces = 6000, kBytes = 70000;

TEST(FileWritesProcess, FilesWrittenPieceByPieceHoldExactlyTheirBytes) {
    const std::string dir = Test_MakeTempDir("file_writes_process");
    const Expr f = Global("handle"), n = Global("n");
    std::string init =
        // Text: every number and a comma, then a line appended on a second opening.
        SetGlobal("handle", Call("file_text_open_write", {Str("t.txt")})) +
        Repeat(kTextPieces, Drop(Call("file_text_write_string", {f, Call("string", {n})})) +
                                Drop(Call("file_text_write_string", {f, Str(",")}))) +
        Drop(Call("file_text_close", {f})) +
        SetGlobal("handle", Call("file_text_open_append", {Str("t.txt")})) +
        Drop(Call("file_text_write_string", {f, Str("end")})) + Drop(Call("file_text_writeln", {f})) +
        Drop(Call("file_text_close", {f})) +
        SetGlobal("handle", Call("file_text_open_read", {Str("t.txt")})) +
        SetGlobal("n", Call("file_text_read_string", {f})) + Print(Call("string_length", {n})) +
        Print(Call("string_copy", {n, {Call("string_length", {n}).code + Num(17).code + "sub.v.v\n"}, Num(18)})) +
        Drop(Call("file_text_readln", {f})) +
        Print(Call("file_text_eof", {f})) + Drop(Call("file_text_close", {f})) +
        // Binary: one byte at a time, then reopened for reading and writing.
        SetGlobal("handle", Call("file_bin_open", {Str("b.bin"), Num(1)})) +
        Repeat(kBytes, Drop(Call("file_bin_write_byte", {f, n}))) + Print(Call("file_bin_size", {f})) +
        Drop(Call("file_bin_close", {f})) +
        SetGlobal("handle", Call("file_bin_open", {Str("b.bin"), Num(2)})) +
        Drop(Call("file_bin_write_byte", {f, Num(255)})) +
        Drop(Call("file_bin_seek", {f, Call("file_bin_size", {f})})) +
        Repeat(3, Drop(Call("file_bin_write_byte", {f, n}))) + Drop(Call("file_bin_close", {f})) +
        SetGlobal("handle", Call("file_bin_open", {Str("b.bin"), Num(0)})) + Print(Call("file_bin_size", {f})) +
        Print(Call("file_bin_read_byte", {f})) + Print(Call("file_bin_read_byte", {f})) +
        Drop(Call("file_bin_seek", {f, Num(kBytes + 2)})) + Print(Call("file_bin_read_byte", {f})) +
        Drop(Call("file_bin_close", {f}));
    const std::string description =
        "header name=\"Writes\" project=\"writes\" id=32 speed=60\n"
        "variables globals=2 instances=0 max_locals=0\nvariable handle\nvariable n\n" +
        Script_Code("code wfl_GlobalScript_init", init + "exit\n") + "global_init wfl_GlobalScript_init\n";
    std::filesystem::create_directories(dir + "/game");
    const std::string game = RunnerProcess_WriteDescribedGame(dir + "/game", "writes", description);
    ASSERT_FALSE(game.empty());
    const std::string save = dir + "/save";
    std::filesystem::create_directories(save);
    Test_ScopedEnv saveEnv("WF_SAVE_AREA", save.c_str());
    const RunnerProcessResult run = RunnerProcess_Run("-frames 2 " + RunnerProcess_GameArg(game));
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);

    std::string text;
    for (int i = 0; i < kTextPieces; ++i) text += std::to_string(i) + ",";
    std::string bytes;
    for (int i = 0; i < kBytes; ++i) bytes += char(uint8_t(i));
    bytes[0] = char(255);
    bytes += std::string("\x00\x01\x02", 3);
    RunnerProcess_ExpectLines(run, {std::to_string(text.size() + 3), "5997,5998,5999,end", "1", std::to_string(kBytes),
                                    std::to_string(kBytes + 3), "255", "1", "2"});
    EXPECT_TRUE(Test_ReadFile(save + "/t.txt") == text + "end\r\n") << Test_ReadFile(save + "/t.txt").substr(0, 100);
    EXPECT_TRUE(Test_ReadFile(save + "/b.bin") == bytes) << Test_ReadFile(save + "/b.bin").size();
}

}  // namespace
