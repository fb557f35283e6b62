// The runner plays a game that reaches the network built-ins: it connects to
// a framed Python peer on 127.0.0.1, sends, and leaves its sockets open for
// the teardown. Events reach no script yet, so what the game receives is seen
// through "-networkdebug" and the connect log lines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "net_test_support.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

std::string Described(int port) {
    std::ifstream in(std::string(WF_FIXTURE_DIR) + "/net/connect_and_send.game");
    std::stringstream text;
    text << in.rdbuf();
    std::string game = text.str();
    for (size_t at; (at = game.find("PORT")) != std::string::npos;) game.replace(at, 4, std::to_string(port));
    return game;
}

// Finds the texts in order; gives the first one missing.
std::string MissingInOrder(const std::string& output, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        size_t found = output.find(t, at);
        if (found == std::string::npos) return t;
        at = found + t.size();
    }
    return "";
}

TEST(NetworkProcess, GameConnectsSendsReceivesAndTearsDownWithOpenSockets) {
    PeerProcess peer;
    const int port = peer.Start({"framed"});
    ASSERT_GT(port, 0);
    const std::string dir = Test_MakeTempDir("net_process");
    const std::string path = RunnerProcess_WriteDescribedGame(dir, "net", Described(port));
    ASSERT_FALSE(path.empty());
    // Frames run unpaced: enough of them for the echo and the second
    // handshake to come back through the pump.
    RunnerProcessResult run =
        RunnerProcess_Run(RunnerProcess_GameArg(path) + " -netloopback -networkdebug -frames 400000");
    EXPECT_EQ(run.status, 0) << run.output;
    // Global code: the blocking connect (0), the packet with its header (17),
    // the asynchronous connect (socket 1), the resolved name, the bound socket (2).
    EXPECT_EQ(MissingInOrder(run.output, {"Socket(0): Handshake completed.\n", "0\n",
                                          "WRI : \n00000000 ::  68 65 6c 6c 6f\t h e l l o\n", "17\n", "1\n",
                                          "127.0.0.1\n", "2\n", "Entering main loop."}),
              "")
        << run.output;
    // Frames: the echoed packet is delivered and the second handshake ends.
    const size_t loop = run.output.find("Entering main loop.");
    const std::string frames = loop == std::string::npos ? "" : run.output.substr(loop);
    EXPECT_NE(frames.find("RCV : \n00000000 ::  68 65 6c 6c 6f\t h e l l o\n"), std::string::npos) << run.output;
    EXPECT_NE(frames.find("Socket(1): Handshake completed.\n"), std::string::npos) << run.output;
    EXPECT_TRUE(peer.WaitFor("GOT 68656c6c6f"));
    int connected = 0;
    for (const std::string& line : peer.Lines()) connected += line == "CONNECTED";
    EXPECT_EQ(connected, 2);
}

}  // namespace
