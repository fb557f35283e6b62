// The frame profiler on a driven clock: the call tree, its growth, the
// overhead it subtracts, pausing, the debugger's block and the text report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/profiler.h"
#include "data/buffer.h"
#include "debug/profiler_report.h"
#include "runner/command_line.h"
#include "support/capture_console.h"
#include "support/test_env.h"
#include "value/builtin_registry.h"

namespace {

int64_t s_profilerNow = 0;
int64_t s_step = 0;  // added after every reading
int64_t ProfilerFakeClock() {
    const int64_t t = s_profilerNow;
    s_profilerNow += s_step;
    return t;
}

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_profilerNow = 1000;
        s_step = 0;
        Profiler_SetClock(ProfilerFakeClock);
        Profiler_SetReportWriter(Profiler_WriteReport);
        Profiler_SetPathMapper(nullptr);
    }
    void TearDown() override {
        g_Profiler.Shutdown();
        Profiler_SetClock(nullptr);
        Profiler_SetPathMapper(nullptr);
    }
    static const ProfilerNode& Node(int32_t i) { return g_Profiler.Nodes()[i]; }
};

// The block the debugger reads, as u32 words.
std::vector<uint32_t> Block() {
    IBuffer buffer(64, BUFFER_GROW, 1);
    Profiler_WriteToBuffer(g_Profiler, &buffer);
    std::vector<uint32_t> words(size_t(buffer.m_Position) / 4);
    memcpy(words.data(), buffer.m_pData, words.size() * 4);
    return words;
}

std::string FrameCountLine(int32_t frames) {
    char line[64];
    snprintf(line, sizeof line, "%-30s %d\n", "Frame Count:", frames);
    return line;
}

float AsFloat(uint32_t w) {
    float f;
    memcpy(&f, &w, 4);
    return f;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ProfilerTest, MarkersBuildATreeByPlaceAndTheReportAggregatesByMarker) {
    const std::string dir = Test_MakeTempDir("profiler_tree");
    g_Profiler.Init((dir + "/report.txt").c_str(), 0);
    g_Profiler.StartFrame();
    ASSERT_TRUE(g_ProfilerActive);
    g_Profiler.Push(6, 4);
    s_profilerNow += 100;
    g_Profiler.Push(0, 7);
    s_profilerNow += 30;
    g_Profiler.Pop();
    s_profilerNow += 20;
    g_Profiler.Pop();
    g_Profiler.Push(0, 7);
    s_profilerNow += 6;
    g_Profiler.Pop();
    g_Profiler.EndFrame();

    ASSERT_EQ(g_Profiler.NodeCount(), 4);
    EXPECT_EQ(Node(0).key, 0u);
    EXPECT_EQ(Node(1).key, Profiler_Key(6, 4));
    EXPECT_EQ(Node(1).calls, 1u);
    EXPECT_EQ(Node(1).time, 150u);
    EXPECT_EQ(Node(2).key, Profiler_Key(0, 7));  // under (6, 4)
    EXPECT_EQ(Node(1).firstChild, 2);
    EXPECT_EQ(Node(2).time, 30u);
    EXPECT_EQ(Node(3).key, Profiler_Key(0, 7));  // under the root, beside (6, 4)
    EXPECT_EQ(Node(0).firstChild, 1);
    EXPECT_EQ(Node(1).nextSibling, 3);
    EXPECT_EQ(Node(3).calls, 1u);

    g_Profiler.Dump();
    const std::string report = ReadFile(dir + "/report.txt");
    // Built-in 7 is named from the built-in table, or "<?>" past it.
    const BuiltinFunction* seven = Function_Get(7);
    const std::string name = seven ? seven->name : "<?>";
    char line[256];
    snprintf(line, sizeof line, "%-50s %-12.3f %-12.3f %.3f", name.c_str(), 0.036, 0.018, 2.0);
    EXPECT_NE(report.find(line), std::string::npos) << report;
    snprintf(line, sizeof line, "%-50s %-12.3f %-12.3f %.3f", "[HandleStep]", 0.150, 0.150, 1.0);
    EXPECT_NE(report.find(line), std::string::npos) << report;
    // Largest time first.
    EXPECT_LT(report.find("[HandleStep]"), report.find(name + " ")) << report;
    EXPECT_NE(report.find(FrameCountLine(1)), std::string::npos) << report;
    EXPECT_NE(report.find("(iOS)\n\n"), std::string::npos) << report;
}

TEST_F(ProfilerTest, NodeTableAndMarkerStackGrow) {
    g_Profiler.Init(nullptr, 0);
    g_Profiler.SetEnabled(true);
    g_Profiler.StartFrame();
    EXPECT_EQ(g_Profiler.NodeCapacity(), 128);
    // 126 siblings under the root: 127 nodes with the root.
    for (int32_t id = 0; id < 126; ++id) {
        g_Profiler.Push(1, id);
        g_Profiler.Pop();
    }
    ASSERT_EQ(g_Profiler.NodeCount(), 127);
    EXPECT_EQ(g_Profiler.NodeCapacity(), 128);
    g_Profiler.Push(1, 999);
    EXPECT_EQ(g_Profiler.NodeCapacity(), 256);
    EXPECT_EQ(g_Profiler.NodeCount(), 128);
    g_Profiler.Pop();

    EXPECT_EQ(g_Profiler.MarkerCapacity(), 10);
    for (int32_t depth = 0; depth < 10; ++depth) g_Profiler.Push(6, depth);
    EXPECT_EQ(g_Profiler.MarkerCapacity(), 10);
    g_Profiler.Push(6, 10);
    EXPECT_EQ(g_Profiler.MarkerCapacity(), 20);
    EXPECT_EQ(g_Profiler.MarkerCount(), 11);
    for (int32_t depth = 0; depth < 11; ++depth) g_Profiler.Pop();
    EXPECT_EQ(g_Profiler.CurrentNode(), 0);
    g_Profiler.Pop();  // nothing open: ignored
    EXPECT_EQ(g_Profiler.MarkerCount(), 0);
}

TEST_F(ProfilerTest, ThePushCostIsLeftOutOfEveryMeasurement) {
    g_Profiler.Init(nullptr, 0);
    g_Profiler.SetEnabled(true);
    g_Profiler.StartFrame();
    // Every clock reading takes 10 microseconds: a push reads twice, so 10 of
    // its time is its own; the outer marker's time leaves out the inner push.
    s_step = 10;
    g_Profiler.Push(6, 1);   // reads t0 = T, t1 = T + 10: overhead 10
    g_Profiler.Push(6, 2);   // overhead 20
    g_Profiler.Pop();        // inner: one reading since its push
    g_Profiler.Pop();
    s_step = 0;
    EXPECT_EQ(g_Profiler.Overhead(), 20);
    EXPECT_EQ(Node(2).time, 10u);
    // The outer marker: its push ended at T + 10, its pop read T + 50, less
    // the 10 the inner push took.
    EXPECT_EQ(Node(1).time, 30u);
    g_Profiler.EndFrame();
    g_Profiler.StartFrame();
    EXPECT_EQ(g_ProfilerOverhead, 20);  // published for the frame loop's pacing
    EXPECT_EQ(g_Profiler.Overhead(), 0);
}

TEST_F(ProfilerTest, TheDebuggersBlockAndItsReset) {
    g_Profiler.Init(nullptr, 0);
    EXPECT_EQ(Block(), std::vector<uint32_t>{0});  // no frames yet
    g_Profiler.SetEnabled(true);
    g_Profiler.StartFrame();
    s_profilerNow += 2000;
    EXPECT_EQ(Block(), std::vector<uint32_t>{0});  // in a frame: nothing, no reset
    g_Profiler.EndFrame();
    // Frames with only the root: the header values, count 1 and the flag.
    std::vector<uint32_t> block = Block();
    ASSERT_EQ(block.size(), 6u);
    EXPECT_EQ(block[0], 1u);
    EXPECT_FLOAT_EQ(AsFloat(block[1]), 2.0f);
    EXPECT_EQ(block[4], 1u);
    EXPECT_EQ(block[5], 0u);
    EXPECT_EQ(Block(), std::vector<uint32_t>{0});  // reset by the read

    s_profilerNow += 500;
    g_Profiler.StartFrame();  // 2500 since the last frame start
    g_Profiler.PushFrameMarker();
    g_Profiler.Push(1, 3);
    s_profilerNow += 300;
    g_Profiler.Pop();
    g_Profiler.PopFrame();
    g_Profiler.EndFrame();
    block = Block();
    ASSERT_EQ(block.size(), 5u + 3 * 5 + 1);
    EXPECT_FLOAT_EQ(AsFloat(block[2]), 0.3f);  // step ms
    EXPECT_FLOAT_EQ(AsFloat(block[3]), 2.5f);  // interval ms: 2000 + 500
    EXPECT_EQ(block[4], 3u);
    // Node 1 the frame marker (600021), node 2 the code under it (100003).
    EXPECT_EQ(block[5 + 5], 600000u + kProfDoAStep);
    EXPECT_EQ(block[5 + 5 + 1], 1u);
    EXPECT_EQ(block[5 + 10], 100003u);
    EXPECT_EQ(block[5 + 10 + 2], 300u);
    EXPECT_EQ(block[5 + 5 + 3], 2u);  // first child
    EXPECT_EQ(block.back(), 0u);
}

TEST_F(ProfilerTest, PausingStopsAtOnceAndResumesAtTheNextFrame) {
    g_Profiler.Init(nullptr, 0);
    g_Profiler.SetEnabled(true);
    g_Profiler.StartFrame();
    g_Profiler.Push(6, 4);
    g_Profiler.SetPaused(true);
    EXPECT_FALSE(g_ProfilerActive);
    g_Profiler.EndFrame();
    EXPECT_EQ(g_Profiler.FrameCount(), 0);
    g_Profiler.SetPaused(false);
    EXPECT_FALSE(g_ProfilerActive);  // not before the next frame
    g_Profiler.StartFrame();
    EXPECT_TRUE(g_ProfilerActive);
    EXPECT_EQ(g_Profiler.MarkerCount(), 0);  // the marker left open is gone
    g_Profiler.EndFrame();
    EXPECT_EQ(g_Profiler.FrameCount(), 1);
    g_Profiler.SetEnabled(false);
    g_Profiler.StartFrame();
    EXPECT_FALSE(g_ProfilerActive);
}

TEST_F(ProfilerTest, ReportsAreWrittenEveryIntervalToTheirPath) {
    CaptureConsole console;
    const std::string dir = Test_MakeTempDir("profiler_interval");
    const std::string path = dir + "/interval.txt";
    g_Profiler.Init(path.c_str(), 10);
    auto frame = [](int64_t at) {
        s_profilerNow = at;
        g_Profiler.StartFrame();
        g_Profiler.EndFrame();
    };
    frame(1000000);  // sets the time of the last report: nothing written
    frame(11000000);  // exactly 10 s later: not more than 10 s
    EXPECT_FALSE(console.Contains("Dumping profile data"));
    frame(11000001);
    EXPECT_TRUE(console.Contains("Dumping profile data to " + path + "\n"));
    EXPECT_NE(ReadFile(path).find(FrameCountLine(3)), std::string::npos);
    console.Clear();
    frame(20000000);
    EXPECT_FALSE(console.Contains("Dumping"));
    frame(21000002);
    EXPECT_TRUE(console.Contains("Dumping"));
    // Reports do not reset the totals.
    EXPECT_NE(ReadFile(path).find(FrameCountLine(5)), std::string::npos);

    // A path that cannot be opened is reported and profiling goes on.
    g_Profiler.Init((dir + "/missing/folder/x.txt").c_str(), 0);
    console.Clear();
    g_Profiler.DumpIfEnabled();
    EXPECT_TRUE(console.Contains("...FAILED to open file\n"));
}

TEST_F(ProfilerTest, APathWithoutAFolderIsMapped) {
    Profiler_SetPathMapper([](const char* path, char* out, int32_t size) { snprintf(out, size_t(size), "/save/%s", path); });
    g_Profiler.Init("profile.txt", 0);
    EXPECT_STREQ(g_Profiler.DumpPath(), "/save/profile.txt");
    EXPECT_TRUE(g_Profiler.Enabled());
    g_Profiler.Init("/tmp/elsewhere/profile.txt", 0);
    EXPECT_STREQ(g_Profiler.DumpPath(), "/tmp/elsewhere/profile.txt");
    g_Profiler.Init(nullptr, 0);
    EXPECT_FALSE(g_Profiler.Enabled());
    EXPECT_EQ(g_Profiler.DumpPath(), nullptr);
}

TEST(ProfilerNames, PhasesAndPlatforms) {
    EXPECT_STREQ(Profiler_PhaseName(kProfDoAStep), "DoAStep");
    EXPECT_STREQ(Profiler_PhaseName(26), "End_Frame");
    EXPECT_EQ(Profiler_PhaseName(27), nullptr);
    EXPECT_STREQ(Profiler_PlatformName(3), "iOS");
    EXPECT_STREQ(Profiler_PlatformName(18), "Windows UWP");
    EXPECT_STREQ(Profiler_PlatformName(19), "?");
}

}  // namespace
