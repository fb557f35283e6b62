// The high-score built-ins through the runner's real start-up and teardown:
// a game fills the table, the file it leaves in the save area is read by an
// independent Python reader (tools/read_hiscore.py), the next run loads it,
// and hand-made files (an entry without a name, lying lengths) load without
// reading past their bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/runner_process.h"
#include "support/script_asm.h"
#include "support/test_env.h"

namespace {

std::string HighScoreDescribe(const std::string& init) {
    return "header name=\"Scores\"\n" + Script_Code("code wfl_GlobalScript_init", init + "exit\n") +
           "global_init wfl_GlobalScript_init\n";
}

std::string PrintPlaces(int last) {
    std::string code;
    for (int place = 1; place <= last; ++place)
        code += Print(Call("highscore_name", {Num(place)})) + Print(Call("highscore_value", {Num(place)}));
    return code;
}

std::string Add(const std::string& name, int score) {
    return Drop(Call("highscore_add", {Str(name), Num(score)}));
}

class HighScoreProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = Test_MakeTempDir("high_score_process");
        m_save = m_dir + "/save";
        setenv("WF_SAVE_AREA", m_save.c_str(), 1);
    }
    void TearDown() override { unsetenv("WF_SAVE_AREA"); }
    RunnerProcessResult Play(const std::string& name, const std::string& init) {
        const std::string path = RunnerProcess_WriteDescribedGame(m_dir, name, HighScoreDescribe(init));
        if (path.empty()) return {};
        return RunnerProcess_Run("-frames 1 " + RunnerProcess_GameArg(path));
    }
    // What the Python reader makes of the file, one entry a line.
    std::string PythonReads() const {
        const std::string command = "/usr/bin/python3 '" + std::string(WF_SOURCE_DIR) + "/tools/read_hiscore.py' '" +
                                    m_save + "/hiscore.dat' 2>&1";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char chunk[1024];
            for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
            pclose(pipe);
        }
        return out;
    }
    void WriteFile(const std::vector<uint8_t>& bytes) const {
        std::ofstream(m_save + "/hiscore.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string m_dir, m_save;
};

const char kNobodies[] = "0 <nobody>\n0 <nobody>\n0 <nobody>\n0 <nobody>\n0 <nobody>\n0 <nobody>\n";

TEST_F(HighScoreProcess, TheTableIsSavedReadByPythonAndLoadedAgain) {
    const RunnerProcessResult first =
        Play("fill", Add("zero", 0) + Add("ann", 100) + Add("bobby", 50) + Add("cyrilbob", 100) + Add("dee", 75) +
                         PrintPlaces(5));
    EXPECT_EQ(first.status, 0) << first.output;
    RunnerProcess_ExpectLines(first, {"ann", "100", "cyrilbob", "100", "dee", "75", "bobby", "50", "<nobody>", "0"});
    const std::string expected = std::string("100 ann\n100 cyrilbob\n75 dee\n50 bobby\n") + kNobodies;
    EXPECT_EQ(PythonReads(), expected);

    // Loaded at start; a clear is not a change, so the file stays.
    const RunnerProcessResult second = Play("load", PrintPlaces(2) + Drop(Call("highscore_clear")) + PrintPlaces(1));
    EXPECT_EQ(second.status, 0) << second.output;
    RunnerProcess_ExpectLines(second, {"ann", "100", "cyrilbob", "100", "<nobody>", "0"});
    EXPECT_EQ(PythonReads(), expected);
}

std::vector<uint8_t> U32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// "HISC", the stored length, then entries given as bytes.
std::vector<uint8_t> File(uint32_t storedLength, const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> out{'H', 'I', 'S', 'C'};
    for (uint8_t b : U32(storedLength)) out.push_back(b);
    for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

TEST_F(HighScoreProcess, HandMadeFilesLoadOnlyWhatTheirBytesHold) {
    const std::vector<uint8_t> noName = []() {
        std::vector<uint8_t> e = U32(0);
        for (uint8_t b : U32(42)) e.push_back(b);
        return e;
    }();
    const std::vector<uint8_t> named{2, 0, 0, 0, 'x', 'y', 0xF0, 0xF0, 7, 0, 0, 0};
    const std::vector<uint8_t> lying{200, 0, 0, 0, 'z'};  // a name running past the file
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<std::string> lines;  // places 1 and 2
    };
    const Case cases[] = {
        {File(8 + 8 + 12, {noName, named}), {"", "42", "xy", "7"}},
        {File(8 + 8 + 5, {noName, lying}), {"", "42", "<nobody>", "0"}},
        {File(8 + 8 + 6, {noName, named}), {"", "42", "<nobody>", "0"}},  // the stored length cuts the second
        {File(1000, {noName, named}), {"<nobody>", "0", "<nobody>", "0"}},  // a length past the file
        {File(3, {}), {"<nobody>", "0", "<nobody>", "0"}},
    };
    std::filesystem::create_directories(m_save);
    for (const Case& c : cases) {
        WriteFile(c.bytes);
        const RunnerProcessResult run = Play("hand", PrintPlaces(2));
        EXPECT_EQ(run.status, 0) << run.output;
        RunnerProcess_ExpectLines(run, c.lines);
        EXPECT_FALSE(run.Has("AddressSanitizer"));
    }
}

}  // namespace
