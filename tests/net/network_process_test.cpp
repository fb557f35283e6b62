// The runner plays a game that reaches the network built-ins: it connects to
// a framed Python peer on 127.0.0.1, sends, and leaves its sockets open for
// the teardown. What the game receives is seen through "-networkdebug" and
// the connect log lines; an object counting the Networking events ends the
// game once the last one it waits for has come.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "net_test_support.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// The fixture's text with each word replaced by its value.
std::string Described(const char* fixture, const std::vector<std::pair<std::string, int>>& values) {
    std::ifstream in(std::string(WF_FIXTURE_DIR) + "/net/" + fixture);
    std::stringstream text;
    text << in.rdbuf();
    std::string game = text.str();
    for (const auto& [word, value] : values)
        for (size_t at; (at = game.find(word)) != std::string::npos;)
            game.replace(at, word.size(), std::to_string(value));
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
    // The game ends after the echo's data event and the second connect's result.
    const std::string path = RunnerProcess_WriteDescribedGame(
        dir, "net", Described("connect_and_send.game", {{"PORT", port}}) + RunnerProcess_AsyncPrinter({68}, 2));
    ASSERT_FALSE(path.empty());
    RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(path) + " -netloopback -networkdebug");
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

// A game opens a WebSocket server: a python websockets client connects,
// sends a text and a binary message and leaves; the game also connects out
// by wss to a TLS echo server trusting a test CA (WF_HTTP_CA_FILE). The
// server's log lines and the -networkdebug dumps show the traffic.
TEST(NetworkProcess, GameServesAWebSocketClientAndConnectsOutByWss) {
    const std::string dir = Test_MakeTempDir("net_servers");
    std::ofstream(dir + "/ext.cnf") << "subjectAltName=DNS:localhost\n";
    const std::string certificates =
        "cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj '/CN=Wrenforge Test CA' 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf 2>/dev/null";
    ASSERT_EQ(system(certificates.c_str()), 0);
    PeerProcess tls;
    const int tlsPort = tls.Start({"wsserver", "--cert", dir + "/server.pem", "--key", dir + "/server.key"});
    ASSERT_GT(tlsPort, 0);
    const int port = FreePort();
    PeerProcess client;
    // It tries to connect for as long as the runner may take to start; its
    // quiet half second after the sends is only its cue to leave.
    client.Start({"wsclient", "ws://127.0.0.1:" + std::to_string(port) + "/", "--retry",
                  std::to_string(kRunBound.count()), "--send", "t:hello,b:0102", "--hold", "0.5"});
    // The game ends after five Networking events: the client's connect, its
    // two messages and its disconnect, and the echo of the wss socket's text.
    const std::string path = RunnerProcess_WriteDescribedGame(
        dir, "servers",
        Described("servers.game", {{"TLSPORT", tlsPort}, {"PORT", port}}) + RunnerProcess_AsyncPrinter({68}, 5));
    ASSERT_FALSE(path.empty());
    setenv("WF_HTTP_CA_FILE", (dir + "/ca.pem").c_str(), 1);
    RunnerProcessResult run = RunnerProcess_RunUntilEnd(RunnerProcess_GameArg(path) + " -netloopback -networkdebug");
    unsetenv("WF_HTTP_CA_FILE");
    EXPECT_EQ(run.status, 0) << run.output;
    // Global code: the server's slot (0), the wss connect (0), the text sent (5).
    EXPECT_EQ(MissingInOrder(run.output, {"0\n", "Synchronous connection completed\n", "0\n", "5\n",
                                          "Entering main loop."}),
              "")
        << run.output;
    // The client connects while the wss connect waits or in the frames (the
    // servers are polled in both), sends, closes and leaves: connect (1),
    // data (3) twice, the close and the disconnect (2).
    EXPECT_EQ(MissingInOrder(run.output, {"Client(2) Connected: ",
                                          "Socket(2): WebSocket handshake completed",
                                          "RCV : \n00000000 ::  68 65 6c 6c 6f\t h e l l o\n",
                                          "RCV : \n00000000 ::  01 02\t . .\n",
                                          "Socket(2): Connection closed, error code 1000.\n",
                                          "Client(2) Disconnected: "}),
              "")
        << run.output;
    EXPECT_TRUE(tls.WaitFor("GOT t:hello"));
    EXPECT_TRUE(client.WaitFor("CLOSE 1000"));
}

}  // namespace
