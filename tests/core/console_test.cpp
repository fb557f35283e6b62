/*
 * Checks where console text ends up. The platform consoles send formatted text to stderr, to an
 * optional hook and, while forwarding is on, to a buffer that a debugger drains; the memory
 * console gathers it in a growing string and the null console drops it. The fixture works on
 * global state: SetUp installs the hook and starts a stderr capture, the test ends that capture
 * through Logged(), and TearDown resets the globals and drains the buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"

namespace {

// Global because the hook is a plain function pointer and has no way to carry a test's own list.
std::vector<std::string> g_hooked;
void RecordHook(const char* text) { g_hooked.push_back(text); }

// Installs the recording hook and captures stderr for one test.
class PlatformConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_hooked.clear();
        g_ConsoleOutputHook = RecordHook;
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        g_ConsoleOutputHook = nullptr;
        g_DebuggerForward = false;
        char sink[40000];
        // Takes until nothing is left, so text forwarded in one test cannot show up in the next.
        while (Debug_TakeOutputText(sink, sizeof sink)) {}
    }
    // Ends the capture begun in SetUp. Each test has to call it once, even when it ignores the
    // text, because gtest allows one stderr capture at a time.
    static std::string Logged() { return testing::internal::GetCapturedStderr(); }
};

TEST_F(PlatformConsoleTest, DropsOneTrailingNewlineForTheLogOnly) {
    g_DebugConsole->Output("x\n");
    g_ReleaseConsole->Output("%s=%d\n\n", "y", 7);
    g_DebugConsole->Output("no newline");
    // The log strips one newline and adds its own, so "y=7\n\n" keeps both while "no newline"
    // gains one.
    EXPECT_EQ(Logged(), "x\ny=7\n\nno newline\n");
    EXPECT_EQ(g_hooked, (std::vector<std::string>{"x\n", "y=7\n\n", "no newline"}));
}

TEST_F(PlatformConsoleTest, LongTextIsCutAt1023Characters) {
    std::string long_text(2000, 'a');
    g_DebugConsole->Output("%s", long_text.c_str());
    EXPECT_EQ(Logged(), std::string(1023, 'a') + "\n");
    ASSERT_EQ(g_hooked.size(), 1u);
    EXPECT_EQ(g_hooked[0], std::string(1023, 'a'));
}

TEST_F(PlatformConsoleTest, DebuggerBufferTakesTextWithNewlineWhileForwarding) {
    g_DebugConsole->Output("before\n");
    g_DebuggerForward = true;
    g_DebugConsole->Output("line %d\n", 1);
    g_DebugConsole->Output("line %d\n", 2);
    Logged();
    char taken[64];
    // Two lines of 7 characters; "before" was output while forwarding was off and is absent.
    EXPECT_EQ(Debug_TakeOutputText(taken, sizeof taken), 14u);
    EXPECT_STREQ(taken, "line 1\nline 2\n");
    EXPECT_EQ(Debug_TakeOutputText(taken, sizeof taken), 0u);
}

TEST_F(PlatformConsoleTest, DebuggerBufferDropsTextThatWouldOverflow) {
    Logged();
    std::string chunk(1000, 'b');
    for (int i = 0; i < 32; ++i) Debug_AppendOutputText(chunk.c_str());   // 32,000 bytes
    Debug_AppendOutputText(std::string(767, 'c').c_str());                // 32,767: dropped
    Debug_AppendOutputText(std::string(766, 'd').c_str());                // 32,766: kept
    Debug_AppendOutputText("e");                                           // dropped
    std::vector<char> taken(40000);
    // A small destination gets the front; the rest waits.
    EXPECT_EQ(Debug_TakeOutputText(taken.data(), 1001), 1000u);
    // 32,766 bytes were kept and 1,000 are gone, which leaves 31,766.
    EXPECT_EQ(Debug_TakeOutputText(taken.data(), taken.size()), 31766u);
    std::string rest(taken.data());
    EXPECT_EQ(rest.find('c'), std::string::npos);
    EXPECT_EQ(rest.find('e'), std::string::npos);
    EXPECT_EQ(rest.substr(rest.size() - 766), std::string(766, 'd'));
}

TEST(MemoryConsole, AppendsGrowsAndClears) {
    VM_MemoryConsole console;
    EXPECT_TRUE(console.IsEnabled());
    EXPECT_EQ(console.m_capacity, 102400u);
    EXPECT_STREQ(console.m_text, "");
    console.Output("%s (line %d)", "script_a", 3);
    console.Output("\n");
    EXPECT_STREQ(console.m_text, "script_a (line 3)\n");

    // Pieces of 10,000 bytes: growth keeps everything written so far.
    std::string piece(10000, 'z');
    for (int i = 0; i < 15; ++i) console.Output("%s", piece.c_str());
    // The first line is 18 characters long, and the total passes the initial capacity of 102,400.
    EXPECT_EQ(strlen(console.m_text), 18u + 150000u);
    EXPECT_GT(console.m_capacity, 18u + 150000u + 1);

    // One output is formatted in 16 KB at most.
    console.m_text[0] = 0;
    console.Output("%s", std::string(20000, 'q').c_str());
    EXPECT_EQ(strlen(console.m_text), 16383u);
}

TEST(NullConsole, SwallowsOutput) {
    testing::internal::CaptureStderr();
    g_NullConsole->Output("nothing %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
