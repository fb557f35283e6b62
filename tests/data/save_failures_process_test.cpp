// Every built-in that writes into the save area, run by the runner on a
// builder-made game twice: with a save area that cannot be made (under a
// regular file) each one reports the failure as it says it does (an open
// answers -1 with its console line, a save its console line or its event's
// status 0), and nothing is written; with a usable save area the same script
// writes every file. A stream whose file turns into a folder between its
// opening and its closing reports the write it could not make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

struct Writer {
    std::string code;                     // prints what the script sees
    std::vector<std::string> failedLines;  // printed in this order when the save area cannot be made
    std::string file;                      // the file it writes into a usable save area
    std::string contents;                  // what that file then holds ("" for any contents)
};

// Opens a file with `open`, prints the handle, then writes and closes it
// (under a try: with -1 the write raises).
std::string OpenWriteClose(const Expr& open, const std::string& write, const std::string& close) {
    return SetGlobal("h", open) + Print(Global("h")) + TryPrintingMessage(write + Drop(Call(close, {Global("h")})));
}

std::string TextWrite(const Expr& open) {
    return OpenWriteClose(open, Drop(Call("file_text_write_string", {Global("h"), Str("a")})), "file_text_close");
}

std::string BinaryWrite(const Expr& open) {
    return OpenWriteClose(open,
                          Drop(Call("file_bin_seek", {Global("h"), Call("file_bin_size", {Global("h")})})) +
                              Drop(Call("file_bin_write_byte", {Global("h"), Num(66)})),
                          "file_bin_close");
}

const char kOpenFailed[] = "ERROR!!! :: Failed to open file: ";

std::vector<Writer> Writers() {
    const Expr buffer = Global("buf");
    return {
        {TextWrite(Call("file_text_open_write", {Str("f.txt")})),
         {kOpenFailed + std::string("f.txt"), "-1", "File not opened for writing."}, "f.txt", "a"},
        {TextWrite(Call("file_text_open_write", {Str("new/dir/f.txt")})),
         {kOpenFailed + std::string("new/dir/f.txt"), "-1", "File not opened for writing."}, "new/dir/f.txt", "a"},
        // A bundle file appended to: copied into the save area first.
        {TextWrite(Call("file_text_open_append", {Str("bundled.txt")})),
         {kOpenFailed + std::string("bundled.txt"), "-1", "File not opened for writing."}, "bundled.txt",
         "from the bundle\na"},
        {BinaryWrite(Call("file_bin_open", {Str("b1.bin"), Num(1)})),
         {"Error opening binary file b1.bin", "-1", "File is not opened."}, "b1.bin", "B"},
        // Read and written: the bundle's bytes go on in the save area.
        {BinaryWrite(Call("file_bin_open", {Str("bundled.bin"), Num(2)})),
         {"Error opening binary file bundled.bin", "-1", "File is not opened."}, "bundled.bin", "xyzB"},
        {Print(Call("buffer_save", {buffer, Str("s.bin")})),
         {kOpenFailed + std::string("s.bin for buffer_save()"), "0"}, "s.bin", "hello"},
        {Drop(Call("buffer_save_ext", {buffer, Str("se.bin"), Num(1), Num(3)})),
         {kOpenFailed + std::string("se.bin for buffer_save_ext()")}, "se.bin", "ell"},
        {Drop(Call("ini_open", {Str("i.ini")})) + Drop(Call("ini_write_string", {Str("s"), Str("k"), Str("v")})) +
             Drop(Call("ini_close")),
         {kOpenFailed + std::string("i.ini for ini_close()")}, "i.ini", "[s]\r\nk=\"v\"\r\n"},
        {Drop(Call("ds_map_secure_save", {Call("ds_map_create"), Str("m.dat")})),
         {kOpenFailed + std::string("m.dat for ds_map_secure_save()")}, "m.dat", ""},
        {Drop(Call("game_save", {Str("g.sav")})), {kOpenFailed + std::string("g.sav for game_save()")}, "g.sav", ""},
        // The source is the save area's copy that the append above made.
        {Print(Call("file_copy", {Str("bundled.txt"), Str("c.txt")})),
         {"Unable to open destination file c.txt", "-1"}, "c.txt", "from the bundle\na"},
        // Answered by its event: status 0. Outside a group it goes to the "default" folder.
        {Drop(Call("buffer_save_async", {buffer, Str("sa.bin"), Num(0), Num(-1)})), {}, "default/sa.bin", "hello"},
    };
}

// The status of the save event (72) the run printed; "" without one.
std::string SaveEventStatus(const RunnerProcessResult& run) {
    const size_t event = run.output.find("async event 72 {");
    const size_t status = event == std::string::npos ? event : run.output.find("\"status\":", event);
    const size_t end = status == std::string::npos ? status : run.output.find_first_of(",}", status);
    return end == std::string::npos ? "" : run.output.substr(status + 9, end - status - 9);
}

class SaveFailuresProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("save_failures_process");
        std::filesystem::create_directories(m_dir + "/game");
        std::ofstream(m_dir + "/game/bundled.txt", std::ios::binary) << "from the bundle\n";
        std::ofstream(m_dir + "/game/bundled.bin", std::ios::binary) << "xyz";
        std::string body = SetGlobal("buf", Call("buffer_create", {Num(5), Num(0), Num(1)})) +
                           Drop(Call("buffer_write", {Global("buf"), Num(13), Str("hello")}));
        for (const Writer& w : Writers()) body += Print(Str("case")) + w.code;
        // The file of an open stream becomes a folder (a second stream's
        // path goes through it) before the first is closed.
        body += Print(Str("folder")) + SetGlobal("h", Call("file_text_open_write", {Str("d/f.txt")})) +
                SetGlobal("h2", Call("file_text_open_write", {Str("d/f.txt/x")})) +
                TryPrintingMessage(Drop(Call("file_text_write_string", {Global("h"), Str("lost")})) +
                                   Drop(Call("file_text_close", {Global("h")}))) +
                Print(Str("done"));
        const std::string description =
            "header name=\"Saves\" project=\"saves\" id=33 speed=60\n"
            "variables globals=0 instances=0 max_locals=0\n" +
            Script_Code("code w_create", body + "exit\n") + "object obj_w\nevent obj_w create 0 w_create\n" +
            RunnerProcess_AsyncPrinter({72}) + "instance rm_async obj_w 0 0 100002\n";
        m_game = RunnerProcess_WriteDescribedGame(m_dir + "/game", "saves", description);
        ASSERT_FALSE(m_game.empty());
    }
    RunnerProcessResult Run(const std::string& saveArea) {
        Test_ScopedEnv saveEnv("WF_SAVE_AREA", saveArea.c_str());
        return RunnerProcess_Run("-frames 4 " + RunnerProcess_GameArg(m_game));
    }
    std::string m_dir, m_game;
};

TEST_F(SaveFailuresProcess, EveryWriterReportsASaveAreaItCannotMake) {
    const std::string blocker = m_dir + "/blocker";
    std::ofstream(blocker) << "a regular file";
    const RunnerProcessResult run = Run(blocker + "/sub");
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> lines;
    for (const Writer& w : Writers()) {
        lines.push_back("case");
        // Console lines may come before the script's own (one stream) or not
        // (two): each is checked on its own, the script's lines in order.
        for (const std::string& line : w.failedLines) {
            if (line.rfind("ERROR!!!", 0) == 0 || line.rfind("Error opening", 0) == 0 ||
                line.rfind("Unable to", 0) == 0)
                EXPECT_TRUE(run.Has(line + "\n")) << line << "\n" << run.output;
            else
                lines.push_back(line);
        }
    }
    lines.push_back("folder");
    lines.push_back("done");
    RunnerProcess_ExpectLines(run, lines);
    EXPECT_EQ(SaveEventStatus(run), "0.0") << run.output;
    EXPECT_EQ(Test_ReadFile(blocker), "a regular file");
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/game/f.txt"));
}

TEST_F(SaveFailuresProcess, WithAUsableSaveAreaEveryWriterWritesItsFile) {
    const std::string save = m_dir + "/save";
    std::filesystem::create_directories(save);
    const RunnerProcessResult run = Run(save);
    EXPECT_EQ(run.status, 0) << run.output;
    RunnerProcess_ExpectLines(run, {"folder", "done"});
    EXPECT_EQ(SaveEventStatus(run), "1.0") << run.output;
    for (const Writer& w : Writers()) {
        EXPECT_TRUE(std::filesystem::is_regular_file(save + "/" + w.file)) << w.file << "\n" << run.output;
        if (!w.contents.empty()) {
            EXPECT_EQ(Test_ReadFile(save + "/" + w.file), w.contents) << w.file;
        }
    }
    // The one failure: the stream whose file became a folder.
    EXPECT_TRUE(run.Has("/d/f.txt for file_text_close()\n")) << run.output;
    EXPECT_EQ(run.output.find(std::string(kOpenFailed) + "f.txt"), std::string::npos) << run.output;
}

}  // namespace
