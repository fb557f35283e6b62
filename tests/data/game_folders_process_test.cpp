// The runner's temporary and caches folders (temp_directory, cache_directory)
// used by a game run by the runner executable: text files, buffers and INI
// files written, read, listed and deleted in both, while ".." out of them, a
// link leading out, a sibling folder sharing their name as a prefix and any
// other absolute path stay refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Joins the two strings in the running game, since the folder's path is known only there. The
// folder is pushed first and so ends up on the left.
Expr FolderFile(const Expr& folder, const std::string& name) { return {folder.code + Str(name).code + "add.v.v\n"}; }

// Writes, reads, lists and deletes three files in `folder` (a text ending in "/").
std::string FolderRound(const Expr& folder) {
    auto at = [&](const char* name) { return FolderFile(folder, name); };
    // Both are reads of globals made when the game runs, so the script must store a handle or
    // buffer before using them. Play declares the two variables.
    const Expr f = Global("handle"), b = Global("buf");
    // The order matters: each file is closed or saved before it is read back, so the text comes
    // from disk, and the listing runs while all three files exist.
    std::string code =
        SetGlobal("handle", Call("file_text_open_write", {at("t.txt")})) +
        Drop(Call("file_text_write_string", {f, Str("text line")})) + Drop(Call("file_text_close", {f})) +
        SetGlobal("handle", Call("file_text_open_read", {at("t.txt")})) +
        Print(Call("file_text_read_string", {f})) + Drop(Call("file_text_close", {f})) +
        SetGlobal("buf", Call("buffer_create", {Num(16), Num(1), Num(1)})) +
        Drop(Call("buffer_write", {b, Num(11), Str("buffer bytes")})) + Drop(Call("buffer_save", {b, at("b.bin")})) +
        SetGlobal("buf", Call("buffer_load", {at("b.bin")})) + Print(Call("buffer_read", {b, Num(11)})) +
        Drop(Call("ini_open", {at("c.ini")})) + Drop(Call("ini_write_string", {Str("s"), Str("k"), Str("ini value")})) +
        Drop(Call("ini_close")) + Drop(Call("ini_open", {at("c.ini")})) +
        Print(Call("ini_read_string", {Str("s"), Str("k"), Str("none")})) + Drop(Call("ini_close")) +
        Print(Call("file_exists", {at("t.txt")})) + Print(Call("file_find_first", {at("*"), Num(0)}));
    // file_find_first has already given one name, so the third call runs past the last of the
    // three files and prints an empty line.
    for (int i = 0; i < 3; ++i) code += Print(Call("file_find_next"));
    code += Drop(Call("file_find_close"));
    // Each delete prints 1, and the file_exists after the loop prints 0 for the file just removed.
    for (const char* name : {"t.txt", "b.bin", "c.ini"}) code += Print(Call("file_delete", {at(name)}));
    return code + Print(Call("file_exists", {at("t.txt")})) + Print(Call("file_find_first", {at("*"), Num(0)})) +
           Drop(Call("file_find_close"));
}

// Must follow the order of the prints in FolderRound. The listing is expected by name, b, c, t,
// although t.txt is written first; the empty string is the end of that listing.
const std::vector<std::string> kRoundLines = {"text line", "buffer bytes", "ini value", "1", "b.bin", "c.ini",
                                              "t.txt",     "",             "1",         "1", "1",     "0"};

// What must stay refused inside and beside `folder`: each prints -1 or 0.
std::string FolderEscapes(const Expr& folder) {
    // The folder's name without its "/", and a file beside it sharing the name as a prefix.
    const Expr bare = Call("string_delete", {folder, Call("string_length", {folder}), Num(1)});
    // Positions in the game's strings count from 1, so deleting one character at the string's
    // length removes the final "/". For the caches folder this gives ".../cache/probex.txt", which
    // begins with the folder's name yet lies beside it; a plain prefix comparison would let it
    // through. The two opens print -1 and the search prints an empty line.
    return Print(Call("file_text_open_write", {FolderFile(folder, "../up.txt")})) +
           Print(Call("file_text_open_write", {FolderFile(bare, "x.txt")})) +
           Print(Call("file_find_first", {FolderFile(folder, "../*"), Num(0)})) + Drop(Call("file_find_close"));
}

// Gives each test its own folder tree and runs a described game in it, so whatever a game leaves
// behind can be checked on disk after it ends.
class GameFoldersProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("game_folders");
        // "/cache/probe" is the caches folder the game will report, named after its project. It is
        // made ahead of the run so that the link can be placed in it.
        for (const char* sub : {"/game", "/save", "/tmp", "/cache/probe", "/outside"}) fs::create_directories(m_dir + sub);
        // A link in the caches folder that leads out of it.
        fs::create_directory_symlink(m_dir + "/outside", m_dir + "/cache/probe/out");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a game starts. It must really exist: otherwise a game failing to find it would prove
        // nothing.
        std::ofstream(m_dir + "/outside/present.txt") << "outside\n";
    }

    // The description declares the two globals that the script pieces above use; a script needing
    // another one must have it added here along with the count.
    RunnerProcessResult Play(const std::string& init) {
        const std::string description =
            "header name=\"Probe\" project=\"probe\" id=31 speed=60\n"
            "variables globals=2 instances=0 max_locals=0\nvariable handle\nvariable buf\n" +
            Script_Code("code wfl_GlobalScript_init", init + "exit\n") + "global_init wfl_GlobalScript_init\n";
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir + "/game", "probe", description);
        const std::string save = m_dir + "/save", temp = m_dir + "/tmp", cache = m_dir + "/cache";
        // These keep the runner's folders inside the test's own tree. They have to stay alive
        // until the run returns, because the runner takes its folders from the environment.
        Test_ScopedEnv saveEnv("WF_SAVE_AREA", save.c_str()), tempEnv("TMPDIR", temp.c_str()),
            cacheEnv("XDG_CACHE_HOME", cache.c_str());
        return RunnerProcess_Run("-frames 2 " + RunnerProcess_GameArg(path));
    }

    std::string m_dir;
};

TEST_F(GameFoldersProcess, FilesLiveInTheTemporaryAndCachesFolders) {
    const Expr temp = Builtin("temp_directory"), cache = Builtin("cache_directory");
    RunnerProcessResult run = Play(Print(Str("temp:")) + Print(temp) + FolderRound(temp) + Print(Str("cache:")) +
                                   Print(cache) + FolderRound(cache));
    EXPECT_EQ(run.status, 0) << run.output;
    // The line with the temporary folder's path is not listed, as only its beginning is known; it
    // is checked separately below. The "temp:" and "cache:" markers keep the two rounds apart.
    std::vector<std::string> lines = {"temp:"};
    lines.insert(lines.end(), kRoundLines.begin(), kRoundLines.end());
    lines.push_back("cache:");
    lines.push_back(m_dir + "/cache/probe/");
    lines.insert(lines.end(), kRoundLines.begin(), kRoundLines.end());
    RunnerProcess_ExpectLines(run, lines);
    EXPECT_TRUE(run.Has("\ntemp:\n" + m_dir + "/tmp/Wrenforge.")) << run.output;
    // Ordinary use of both folders must not log a refusal, even where the results come out right.
    EXPECT_FALSE(run.Has("File access refused")) << run.output;
    // Everything was deleted again; the link is all the caches folder holds.
    std::vector<std::string> left;
    // Lists names without entering the link, so what is in the outside folder doesn't count here.
    for (const auto& e : fs::directory_iterator(m_dir + "/cache/probe")) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"out"});
}

TEST_F(GameFoldersProcess, EscapesAndOtherAbsolutePathsStayRefused) {
    const Expr temp = Builtin("temp_directory"), cache = Builtin("cache_directory");
    // Keeps the final slash because file names are added straight to it.
    const std::string outside = m_dir + "/outside/";
    RunnerProcessResult run = Play(
        FolderEscapes(temp) + FolderEscapes(cache) +
        Print(Call("file_text_open_write", {FolderFile(cache, "out/linked.txt")})) +
        Print(Call("file_exists", {Str(outside + "present.txt")})) +
        Print(Call("file_text_open_read", {Str(outside + "present.txt")})) +
        Print(Call("file_text_open_write", {Str(outside + "new.txt")})) +
        Drop(Call("buffer_save", {Call("buffer_create", {Num(4), Num(1), Num(1)}), Str(outside + "new.bin")})) +
        Drop(Call("ini_open", {Str(outside + "new.ini")})) +
        Drop(Call("ini_write_string", {Str("s"), Str("k"), Str("v")})) + Drop(Call("ini_close")) +
        Print(Str("done")));
    // Refusals are ordinary results for the game: it carries on to "done" and ends with status 0.
    EXPECT_EQ(run.status, 0) << run.output;
    // Three lines for each folder from FolderEscapes, then -1 for the open through the link, 0 and
    // -1 for the existing outside file, and -1 for the new one. The buffer and INI calls print
    // nothing, so the folder check below covers them.
    RunnerProcess_ExpectLines(run, {"-1", "-1", "", "-1", "-1", "", "-1", "0", "-1", "-1", "done"});
    EXPECT_TRUE(run.Has("File access refused: " + outside + "new.txt (absolute path outside")) << run.output;
    // Nothing was written outside, nor beside the temporary folder.
    std::vector<std::string> outsideFiles, besideTemp;
    for (const auto& e : fs::directory_iterator(m_dir + "/outside")) outsideFiles.push_back(e.path().filename());
    EXPECT_EQ(outsideFiles, std::vector<std::string>{"present.txt"});
    // Holds only if the runner removes its own temporary folder on exit; a file that got out
    // through "../up.txt" would also be found here.
    EXPECT_TRUE(fs::is_empty(m_dir + "/tmp")) << "nothing beside the removed temporary folder";
    EXPECT_FALSE(fs::exists(m_dir + "/cache/up.txt"));
    EXPECT_FALSE(fs::exists(m_dir + "/cache/probex.txt"));
}

}  // namespace
