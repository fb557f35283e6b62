// The zip built-ins reached by a game run by the runner executable: an
// archive in the game's bundle extracted into its save area at once and in
// the background, and a hostile archive that writes nothing outside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/runner_process.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// A game whose global initialisation prints zip_unzip(archive, "out") and
// zip_unzip_async(archive, "later").
std::string UnzipGame(const std::string& archive) {
    // Arguments are pushed last to first, so the folder goes on the stack before the archive. Each
    // result stays there as the argument of show_debug_message, which puts the count and then the
    // request id on lines of their own for the tests to find.
    return "header name=\"Zip\" id=7 speed=60 rooms=0\n" + RunnerProcess_AsyncPrinter({72}, 1) +
           "code wfl_GlobalScript_init\n"
           "asm push.s str:\"out\"\nasm conv.s.v\n"
           "asm push.s str:\"" + archive + "\"\nasm conv.s.v\n"
           "asm call.i call:zip_unzip 2\n"
           "asm call.i call:show_debug_message 1\nasm popnull.v\n"
           "asm push.s str:\"later\"\nasm conv.s.v\n"
           "asm push.s str:\"" + archive + "\"\nasm conv.s.v\n"
           "asm call.i call:zip_unzip_async 2\n"
           "asm call.i call:show_debug_message 1\nasm popnull.v\n"
           "asm exit.i\n"
           "global_init wfl_GlobalScript_init\n";
}

// Sets up one temporary folder for the game and one for its save area. The archives are made in
// the game folder, so the scripts can open them by bare name.
class ZipProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_game = Test_MakeTempDir("zip_game");
        m_save = Test_MakeTempDir("zip_save");
        std::string command = "python3 '" WF_SOURCE_DIR "/tools/make_zip_fixtures.py' '" + m_game + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        // The runner is a separate process and learns its save area from the environment, so this
        // must be set before a test starts it.
        setenv("WF_SAVE_AREA", m_save.c_str(), 1);
    }
    // The variable belongs to the whole test process and would otherwise redirect runners started
    // by later tests.
    void TearDown() override { unsetenv("WF_SAVE_AREA"); }
    std::string m_game, m_save;
};

TEST_F(ZipProcess, ExtractsAtOnceAndInTheBackground) {
    std::string path = RunnerProcess_WriteDescribedGame(m_game, "game", UnzipGame("normal.zip"));
    RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(path) + " -debugoutput x");
    EXPECT_EQ(run.status, 0) << run.output;
    // The newlines on both sides make this match a whole line, so 14 or 40 can't pass for 4.
    EXPECT_TRUE(run.Has("\n4\n")) << run.output;
    // The id the call gave comes back in the one Save-Load event.
    size_t at = run.output.find("\n4\n");
    ASSERT_NE(at, std::string::npos);
    // Skips the three characters "\n4\n" and takes the text up to the next newline. For "\n4\n0\n"
    // that is "0", and the event is then expected to print it as "0.0".
    std::string id = run.output.substr(at + 3, run.output.find('\n', at + 3) - at - 3);
    EXPECT_TRUE(run.Has("async event 72 {\"id\":" + id + ".0,\"status\":0.0}")) << run.output;
    for (const char* folder : {"/out/", "/later/"}) {
        EXPECT_TRUE(fs::is_regular_file(m_save + folder + "docs/readme.txt")) << folder;
        // Checks the exact size of 2304 bytes in both folders, so a file cut short in either the
        // direct or the background extraction is noticed.
        EXPECT_EQ(fs::file_size(m_save + folder + "top.bin"), 256u * 9) << folder;
    }
}

TEST_F(ZipProcess, HostileArchiveStaysInItsFolder) {
    std::string path = RunnerProcess_WriteDescribedGame(m_game, "game", UnzipGame("evil.zip"));
    RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(path) + " -debugoutput x");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n11\n")) << run.output;
    EXPECT_TRUE(run.Has("UNZIP: Suspicious zip entry file will be ignored: " + m_save + "/out/../a")) << run.output;
    int files = 0;
    for (auto& e : fs::recursive_directory_iterator(m_save)) {
        // Asks about the entry itself without following it. A link to a folder would then be
        // counted and checked by name below instead of being passed over as a folder.
        if (fs::is_directory(e.symlink_status())) continue;
        std::string rel = e.path().lexically_relative(m_save).string();
        EXPECT_TRUE(rel == "out/ok.txt" || rel == "out/link" || rel == "later/ok.txt" || rel == "later/link") << rel;
        ++files;
    }
    // Two files from each of the two extractions. The names alone would also be accepted if one of
    // the extractions had written nothing.
    EXPECT_EQ(files, 4);
    // Checks only that an event arrives and leaves its status open.
    EXPECT_TRUE(run.Has("async event 72 {")) << run.output;
}

// zip_save of two files: one Save-Load event with the id zip_save gave, and
// an archive that Python lists in order with equal bytes.
TEST_F(ZipProcess, SavesAnArchiveOfTwoFiles) {
    // One source is in the save area and the other in the game folder, so the save has to find
    // files in both places.
    std::ofstream(m_save + "/a.txt") << "first file";
    fs::create_directories(m_game);
    {
        std::ofstream b(m_game + "/b.bin", std::ios::binary);
        // Because 7 is odd, the low byte of i * 7 takes all 256 values before it repeats. Zeros
        // and line ends are among them, so any text conversion on the way would change the digest.
        for (int i = 0; i < 3000; ++i) b.put(char(i * 7));
    }
    auto push = [](const std::string& text) { return "asm push.s str:\"" + text + "\"\nasm conv.s.v\n"; };
    // Pushes the global that holds the zip object. 65531 is -5 as an unsigned 16-bit number, the
    // same scope that the pop after zip_create names.
    const std::string z = "asm push.v var:z:0xA0000000 lo=65531\n";
    // With arguments pushed last to first, the source goes on first, then the name inside the
    // archive, then the zip object. Both results of zip_add_file are discarded, while that of
    // zip_save is printed so the test can read its id.
    std::string description =
        "header name=\"Zip\" id=7 speed=60 rooms=0\n" + RunnerProcess_AsyncPrinter({72}, 1) + "variables globals=1 instances=2 max_locals=0\n"
        "code wfl_GlobalScript_init\nasm call.i call:zip_create 0\nasm pop.v.v -5 var:z:0xA0000000\n" +
        push("a.txt") + push("first.txt") + z + "asm call.i call:zip_add_file 3\nasm popnull.v\n" +
        push("b.bin") + push("dir/second.bin") + z + "asm call.i call:zip_add_file 3\nasm popnull.v\n" +
        push("made/out.zip") + z + "asm call.i call:zip_save 2\n" +
        "asm call.i call:show_debug_message 1\nasm popnull.v\nasm exit.i\nglobal_init wfl_GlobalScript_init\n";
    std::string path = RunnerProcess_WriteDescribedGame(m_game, "game", description);
    RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(path) + " -debugoutput x");
    EXPECT_EQ(run.status, 0) << run.output;
    size_t at = run.output.find("Script_Prepare() \n");
    ASSERT_NE(at, std::string::npos) << run.output;
    // The marker is 18 characters long with its space and newline, so the id starts at at + 18 and
    // runs to the end of that line.
    std::string id = run.output.substr(at + 18, run.output.find('\n', at + 18) - at - 18);
    EXPECT_TRUE(run.Has("async event 72 {\"id\":" + id + ".0,\"status\":0.0}")) << id << "\n" << run.output;
    std::string list = m_game + "/list.txt";
    // Python writes one line per entry with name and digest, in the archive's own order. The
    // digests of the two source files are appended only if that succeeds, which gives four lines
    // in all.
    std::string command = "python3 -c \"import zipfile,hashlib,sys; z=zipfile.ZipFile(sys.argv[1]); "
                          "[print(i.filename, hashlib.sha256(z.read(i)).hexdigest()) for i in z.infolist()]\" '" +
                          m_save + "/made/out.zip' > '" + list + "' && sha256sum '" + m_save + "/a.txt' '" + m_game +
                          "/b.bin' >> '" + list + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    std::ifstream in(list);
    std::string name[4], digest[4];
    for (int i = 0; i < 4; ++i) in >> name[i] >> digest[i];
    EXPECT_EQ(name[0], "first.txt");
    EXPECT_EQ(name[1], "dir/second.bin");
    EXPECT_EQ(digest[0], name[2]);  // sha256sum prints the digest first
    EXPECT_EQ(digest[1], name[3]);
}

// Saves that fail say why on the console and end in a Save-Load event of
// status -1: a source file that is not there, and an output name that is
// taken by a folder.
TEST_F(ZipProcess, FailedSavesSayWhyAndReportMinusOne) {
    std::ofstream(m_save + "/a.txt") << "first file";
    // A folder already has the output's name, so the archive can't be written there.
    fs::create_directories(m_save + "/taken.zip");
    auto push = [](const std::string& text) { return "asm push.s str:\"" + text + "\"\nasm conv.s.v\n"; };
    const std::string z = "asm push.v var:z:0xA0000000 lo=65531\n";
    // Gives the script for one complete save and stores a new zip object in the same global each
    // time. Two of them in a row therefore queue two independent saves.
    auto save = [&](const std::string& source, const std::string& output) {
        return "asm call.i call:zip_create 0\nasm pop.v.v -5 var:z:0xA0000000\n" + push(source) + push("in.txt") + z +
               "asm call.i call:zip_add_file 3\nasm popnull.v\n" + push(output) + z + "asm call.i call:zip_save 2\n" +
               "asm call.i call:show_debug_message 1\nasm popnull.v\n";
    };
    // The printer gets 2 here, matching the two events that the saves should produce.
    const std::string description = "header name=\"Zip\" id=7 speed=60 rooms=0\n" + RunnerProcess_AsyncPrinter({72}, 2) +
                                    "variables globals=1 instances=2 max_locals=0\ncode wfl_GlobalScript_init\n" +
                                    save("missing.txt", "out.zip") + save("a.txt", "taken.zip") +
                                    "asm exit.i\nglobal_init wfl_GlobalScript_init\n";
    const std::string path = RunnerProcess_WriteDescribedGame(m_game, "game", description);
    const RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(path) + " -debugoutput x");
    // A failed save doesn't make the game itself fail, so the exit status stays 0.
    EXPECT_EQ(run.status, 0) << run.output;
    // The message names the output, which the script gives only to zip_save. A missing source is
    // thus reported by the save and not when the file is added.
    EXPECT_TRUE(run.Has("Couldn't load file: missing.txt to add to zip: out.zip\n")) << run.output;
    EXPECT_TRUE(run.Has("Couldn't write file: taken.zip\n")) << run.output;
    size_t events = 0;
    // Counts occurrences by searching on from one character past the last match, and stops at
    // npos.
    for (size_t at = run.output.find(",\"status\":-1.0}"); at != std::string::npos;
         at = run.output.find(",\"status\":-1.0}", at + 1))
        ++events;
    EXPECT_EQ(events, 2u) << run.output;
    // A save that lacks its source must leave no archive behind, not even an empty one.
    EXPECT_FALSE(fs::exists(m_save + "/out.zip"));
}

}  // namespace
