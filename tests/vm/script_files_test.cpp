// Interpreter cases kept as files: every tests/scripts/<area>/<case>.asm is
// assembled and run once with no self or other. Its comment lines say what
// must come out:
//   ; expect: TEXT    the value the program leaves, in its printed form
//   ; error: TEXT     the runtime error the program raises contains TEXT
// A new case is a new file; nothing here changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "value/string_builder.h"
#include "vm_fixture.h"

namespace {

struct ScriptCase {
    std::string name;  // area/case
    std::string text;
    std::vector<std::string> expected;  // "expect" or "error", then the text
};

std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    const size_t last = s.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

std::vector<ScriptCase> LoadCases() {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(WF_SOURCE_DIR) / "tests" / "scripts";
    std::vector<ScriptCase> cases;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".asm") continue;
        ScriptCase c;
        c.name = fs::relative(entry.path(), root).replace_extension().generic_string();
        std::ifstream in(entry.path());
        std::stringstream all;
        all << in.rdbuf();
        c.text = all.str();
        std::istringstream lines(c.text);
        for (std::string line; std::getline(lines, line);) {
            const std::string t = Trim(line);
            for (const char* key : {"expect", "error"}) {
                const std::string prefix = std::string("; ") + key + ":";
                if (t.rfind(prefix, 0) == 0) {
                    c.expected.push_back(key);
                    c.expected.push_back(Trim(t.substr(prefix.size())));
                }
            }
        }
        cases.push_back(c);
    }
    std::sort(cases.begin(), cases.end(), [](const ScriptCase& a, const ScriptCase& b) { return a.name < b.name; });
    return cases;
}

class ScriptFiles : public VMTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptFiles, LeaveWhatTheirCommentsSay) {
    const ScriptCase& c = GetParam();
    ASSERT_EQ(c.expected.size(), 2u) << c.name << ": one \"; expect:\" or \"; error:\" line";
    if (c.expected[0] == "error") {
        EXPECT_NE(RunError(c.text).find(c.expected[1]), std::string::npos) << RunError(c.text);
        return;
    }
    RValue result = Run(c.text);
    const std::string printed = ValueText(result, 64).text();
    RValue_Free(&result);
    EXPECT_EQ(printed, c.expected[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptFiles, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) {
                             std::string name = info.param.name;
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !isalnum(ch); }, '_');
                             return name;
                         });

}  // namespace
