// The http_* built-ins reached by a game run by the runner executable against
// a peer on 127.0.0.1: the HTTP event maps of text, buffer and file results,
// the Content-Length rule of http_request, a POST, a refused scheme.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "http_peer.h"
#include "print_call.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

class HttpProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_peer.StartHttp());
        m_game = Test_MakeTempDir("http_game");
        m_save = Test_MakeTempDir("http_save");
        setenv("WF_SAVE_AREA", m_save.c_str(), 1);
    }
    void TearDown() override { unsetenv("WF_SAVE_AREA"); }
    // The game ends once `requests` requests have completed.
    RunnerProcessResult Run(const std::string& calls, int requests) {
        std::string description = "header name=\"Http\" id=8 speed=60 rooms=0\n" +
                                  RunnerProcess_AsyncPrinter({62}, requests) +
                                  "code wfl_GlobalScript_init\n" + calls +
                                  "asm exit.i\nglobal_init wfl_GlobalScript_init\n";
        std::string path = RunnerProcess_WriteDescribedGame(m_game, "game", description);
        return RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(path) + " -debugoutput x");
    }
    TestPeer m_peer;
    std::string m_game, m_save;
};

TEST_F(HttpProcess, RequestsEndInHttpEventsWithTheirResults) {
    const std::string text = m_peer.Url("/text"), echo = m_peer.Url("/echo");
    RunnerProcessResult run = Run(PrintCall("http_get", {"ftp://127.0.0.1/x"}) +        // -1
                                  PrintCall("http_get", {"HTTP://127.0.0.1/x"}) +       // -1
                                  PrintCall("ds_map_create", {}) +                      // map 0
                                  PrintCall("ds_map_add", {"#0", "Content-Length", "#4"}) +
                                  PrintCall("ds_map_add", {"#0", "X-Extra", "yes"}) +
                                  PrintCall("buffer_create", {"#16", "#1", "#1"}) +     // buffer 0
                                  PrintCall("buffer_write", {"#0", "#13", "abcdefghij"}) +
                                  PrintCall("buffer_create", {"#0", "#1", "#1"}) +      // buffer 1
                                  PrintCall("http_get", {text}) +                       // 0
                                  PrintCall("http_request", {echo, "PUT", "#0", "#0"}) +  // 1
                                  PrintCall("http_request", {text, "GET", "#-1", "#1"}) +  // 2
                                  PrintCall("http_get_file", {text, "dl/t.txt"}) +        // 3
                                  PrintCall("http_post_string", {echo, "k=v"}) +          // 4
                                  PrintCall("http_get", {m_peer.Url("/missing")}),        // 5
                                  6);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n-1\n-1\nref ds_map 0\n")) << run.output;
    EXPECT_TRUE(run.Has("ref buffer 1\n0\n1\n2\n3\n4\n5\n")) << run.output;
    // The completion event of a request (its map's keys come in the map's own order).
    auto event = [&](int id) {
        std::istringstream lines(run.output);
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("async event 62 {", 0) == 0 && line.find("\"id\":" + std::to_string(id) + ".0,") != std::string::npos &&
                line.find("\"status\":1.0") == std::string::npos)
                return line;
        return std::string();
    };
    // Text result.
    for (const char* part : {"\"result\":\"hello text\"", "\"http_status\":200.0", "\"status\":0.0"})
        EXPECT_NE(event(0).find(part), std::string::npos) << part << "\n" << event(0);
    // The body sent is cut to the Content-Length given, which the header line repeats.
    EXPECT_NE(event(1).find("\\\"body\\\": \\\"abcd\\\""), std::string::npos) << event(1);
    EXPECT_NE(event(1).find("[\\\"Content-Length\\\", \\\"4\\\"]"), std::string::npos) << event(1);
    EXPECT_NE(event(1).find("[\\\"X-Extra\\\", \\\"yes\\\"]"), std::string::npos) << event(1);
    // Buffer result: the position after the copy, and the sizes.
    EXPECT_NE(event(2).find("\"result\":10.0"), std::string::npos) << event(2);
    for (const char* part : {"\"contentLength\":10.0", "\"sizeDownloaded\":10.0", "\"status\":0.0"})
        EXPECT_NE(event(2).find(part), std::string::npos) << part << "\n" << event(2);
    // File result.
    EXPECT_NE(event(3).find("\"result\":\"\\/tmp\\/"), std::string::npos) << event(3);
    std::ifstream file(m_save + "/dl/t.txt");
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str(), "hello text");
    // POST's form.
    EXPECT_NE(event(4).find("application\\/x-www-form-urlencoded"), std::string::npos) << event(4);
    EXPECT_NE(event(4).find("\\\"body\\\": \\\"k=v\\\""), std::string::npos) << event(4);
    // A 404 keeps its body.
    for (const char* part : {"\"result\":\"not here\"", "\"http_status\":404.0"})
        EXPECT_NE(event(5).find(part), std::string::npos) << part << "\n" << event(5);
}

// The game ends while its requests are still in flight: the runner stops the
// client and releases the records cleanly (the sanitizers would say otherwise).
TEST_F(HttpProcess, EndingWithRequestsInFlightIsClean) {
    std::string calls = PrintCall("http_get", {m_peer.Url("/stall")}) + PrintCall("http_get", {m_peer.Url("/half")});
    std::string description = "header name=\"Http\" id=8 speed=60 rooms=0\n" + RunnerProcess_AsyncPrinter({62}) +
                                  "code wfl_GlobalScript_init\n" + calls +
                              "asm exit.i\nglobal_init wfl_GlobalScript_init\n";
    std::string path = RunnerProcess_WriteDescribedGame(m_game, "late", description);
    RunnerProcessResult run = RunnerProcess_Run(RunnerProcess_GameArg(path) + " -frames 3000");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.Has("\n0\n1\n")) << run.output;
    EXPECT_FALSE(run.Has("Sanitizer")) << run.output;
}

}  // namespace
