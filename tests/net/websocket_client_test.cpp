// WebSocket client sockets (kinds 6 and 7) against python websockets on
// 127.0.0.1, plain and over TLS with a certificate authority made for the
// test; refused upgrades and certificates; the engine handshake over a
// WebSocket to the game's own server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "net/network.h"
#include "net/socket.h"
#include "net/websocket_client.h"
#include "net_test_support.h"
#include "support/test_env.h"

namespace {

// A CA and a server certificate it signed for "localhost" only, made with
// openssl in a fresh directory.
struct TestCertificates {
    // The paths are set even when openssl fails; only made tells whether the whole run succeeded,
    // so tests assert it first.
    std::string dir, ca, cert, key;
    bool made = false;
    TestCertificates() {
        dir = Test_MakeTempDir("ws_tls");
        ca = dir + "/ca.pem";
        cert = dir + "/server.pem";
        key = dir + "/server.key";
        std::ofstream(dir + "/ext.cnf") << "subjectAltName=DNS:localhost\n";
        // The commands are joined with &&, so the first failure stops the chain and gives a
        // nonzero status. The order matters: the authority and the request must both exist before
        // the last command can sign.
        const std::string run =
            "cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
            "-subj '/CN=Wrenforge Test CA' 2>/dev/null && "
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile ext.cnf 2>/dev/null";
        made = system(run.c_str()) == 0;
    }
};

// Built on the first call and then shared, so the keys are generated once per process.
const TestCertificates& Certificates() {
    static TestCertificates certificates;
    return certificates;
}

class WebSocketClient : public NetTest {
protected:
    // Both settings are process globals and would otherwise carry over into the next test.
    void TearDown() override {
        NetTest::TearDown();
        g_network_tls_ca_file.clear();
        g_network_async_connect = false;
    }
    int32_t NewSocket(int kind) { return static_cast<int32_t>(Call("network_create_socket", {Num(kind)}).real); }
    // The size is passed separately, so zero bytes inside the data do not cut it short. Option 2
    // sends a text message and 1 a binary one; the result is the byte count, or -1 once the
    // connection has closed.
    double SendRaw(int32_t id, const std::string& bytes, int options) {
        return Call("network_send_raw", {Num(id), BufferRef(MakeBuffer(bytes)), Num(bytes.size()), Num(options)})
            .real;
    }
    // Echo of one text and one binary message through the socket.
    void ExpectEcho(int32_t id, PeerProcess& server) {
        EXPECT_EQ(SendRaw(id, "hello", 2), 5);
        // The explicit length is needed because the data starts with a zero byte; without it the
        // string would be empty.
        EXPECT_EQ(SendRaw(id, std::string("\0\x01", 2), 1), 2);
        // PumpUntil returns all events gathered so far, not just new ones, so the indexes below
        // hold only if the list was empty when this helper began.
        std::vector<NetEvent> events = PumpUntil(2);
        ASSERT_EQ(events.size(), 2u) << Console();
        EXPECT_EQ(events[0].bytes, "hello");
        EXPECT_EQ(events[0].Get("message_type"), "2");
        EXPECT_EQ(events[1].bytes, std::string("\0\x01", 2));
        EXPECT_EQ(events[1].Get("message_type"), "1");
        EXPECT_TRUE(server.WaitFor("GOT t:hello"));
    }
};

TEST_F(WebSocketClient, WsConnectsToPythonWebsocketsAndTradesMessages) {
    PeerProcess server;
    const int port = server.Start({"wsserver"});
    ASSERT_GT(port, 0);
    const int32_t id = NewSocket(6);
    EXPECT_EQ(Call("network_connect_raw", {Num(id), Str("ws://127.0.0.1/chat"), Num(port)}).real, 0) << Console();
    ExpectEcho(id, server);
    // A large message crosses many reads both ways.
    const std::string big(200000, 'z');
    EXPECT_EQ(SendRaw(id, big, 1), 200000);
    // The two echoes from ExpectEcho are still in the list, so the large message is the third.
    std::vector<NetEvent> events = PumpUntil(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].bytes, big);
    Call("network_destroy", {Num(id)});
}

TEST_F(WebSocketClient, WssTrustsTheTestAuthorityByTheSetting) {
    ASSERT_TRUE(Certificates().made);
    g_network_tls_ca_file = Certificates().ca;
    PeerProcess server;
    const int port = server.Start({"wsserver", "--cert", Certificates().cert, "--key", Certificates().key});
    ASSERT_GT(port, 0);
    // Kind 7 upgrades a ws URL to TLS; the port argument replaces the URL's.
    const int32_t id = NewSocket(7);
    EXPECT_EQ(Call("network_connect_raw", {Num(id), Str("ws://localhost"), Num(port)}).real, 0) << Console();
    EXPECT_NE(Console().find("is insecure - upgrading to wss://"), std::string::npos);
    ExpectEcho(id, server);
    // Asynchronously: one connect result.
    const int32_t other = NewSocket(6);
    // The earlier echoes would satisfy PumpUntil(1) at once, so they are dropped first.
    m_events.clear();
    // This call returns the socket's id, where the blocking one returns 0; the outcome follows in
    // a type 4 event. Port 0 leaves the port written in the URL in force.
    EXPECT_EQ(Call("network_connect_raw_async",
                   {Num(other), Str(("wss://localhost:" + std::to_string(port) + "/").c_str()), Num(0)})
                  .real,
              other);
    std::vector<NetEvent> events = PumpUntil(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Get("type"), "4");
    EXPECT_EQ(events[0].Get("succeeded"), "1") << Console();
}

TEST_F(WebSocketClient, RefusedConnectsFailWithOneConnectResult) {
    ASSERT_TRUE(Certificates().made);
    struct Case {
        const char* name;
        std::vector<std::string> server;
        const char* host;
        bool trustCa;
        const char* log;
    };
    // The first two rows use the same certificate and fail for opposite reasons: a trusted
    // authority with the wrong name, then the right name with an untrusted authority. The last two
    // use plain ws, so there it is the upgrade reply that fails.
    const std::vector<Case> cases = {
        {"wrong host name", {"--cert", Certificates().cert, "--key", Certificates().key}, "wss://127.0.0.1", true,
         "Certificate trusted, but ID check failed"},
        {"unknown authority", {"--cert", Certificates().cert, "--key", Certificates().key}, "wss://localhost", false,
         "Certificate not trusted"},
        {"403 with a body", {"--reply", "403"}, "ws://127.0.0.1", false, "): go away\n"},
        {"wrong accept", {"--reply", "badaccept"}, "ws://127.0.0.1", false, "wrong 'Sec-WebSocket-Accept'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned on every pass, so the authority trusted in the first row does not reach the
        // second.
        g_network_tls_ca_file = c.trustCa ? Certificates().ca : "";
        std::vector<std::string> args{"wsserver"};
        args.insert(args.end(), c.server.begin(), c.server.end());
        PeerProcess server;
        const int port = server.Start(args);
        ASSERT_GT(port, 0);
        const int32_t id = NewSocket(6);
        Call("network_connect_raw_async", {Num(id), Str(c.host), Num(port)});
        std::vector<NetEvent> events = PumpUntil(1);
        PumpFrames(20);  // no second result follows
        // The count is made on m_events because events was taken before the extra frames and could
        // not show a late second result.
        ASSERT_EQ(m_events.size(), 1u);
        EXPECT_EQ(events[0].Get("type"), "4");
        EXPECT_EQ(events[0].Get("succeeded"), "0");
        const std::string log = Console();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        if (std::string(c.name) == "403 with a body") {
            EXPECT_NE(log.find("HTTP/1.1 403 Forbidden\n"), std::string::npos) << log;
            EXPECT_NE(log.find("): not here\n"), std::string::npos) << log;
        }
        Call("network_destroy", {Num(id)});
        m_events.clear();
    }
    // Connections that failed during the TLS handshake must have released their streams too.
    EXPECT_EQ(WebSocket_LiveTlsStreams(), 0);
}

TEST_F(WebSocketClient, TheEngineHandshakeRunsOverAWebSocketToTheGamesOwnServer) {
    const int port = FreePort();
    const int32_t server = static_cast<int32_t>(Call("network_create_server", {Num(6), Num(port), Num(4)}).real);
    ASSERT_GE(server, 0);
    const int32_t id = NewSocket(6);
    EXPECT_EQ(Call("network_connect", {Num(id), Str("ws://127.0.0.1"), Num(port)}).real, 0) << Console();
    EXPECT_EQ(Call("network_send_packet", {Num(id), BufferRef(MakeBuffer("both ends")), Num(9)}).real, 9);
    // Both ends run in this process and share one event list: the server's connect event comes
    // first, then the packet it received.
    std::vector<NetEvent> events = PumpUntil(2);
    ASSERT_EQ(events.size(), 2u) << Console();
    EXPECT_EQ(events[0].Get("type"), "1");
    EXPECT_EQ(events[1].bytes, "both ends");
    // The connect event carries the id of the server's end, which is needed to send the other way.
    const int32_t accepted = std::stoi(events[0].Get("socket"));
    EXPECT_EQ(Call("network_send_packet", {Num(accepted), BufferRef(MakeBuffer("back")), Num(4)}).real, 4);
    events = PumpUntil(3);
    ASSERT_EQ(events.size(), 3u) << Console();
    EXPECT_EQ(events[2].bytes, "back");
    // The id proves that the reply arrived on the client's socket and not on the server's end.
    EXPECT_EQ(events[2].Get("id"), std::to_string(id));
}

TEST_F(WebSocketClient, TheServersPingIsAnsweredAndItsCloseEndsTheConnection) {
    PeerProcess server;
    const int port = server.Start({"wsserver", "--reply", "echo-ping-close"});
    ASSERT_GT(port, 0);
    const int32_t id = NewSocket(6);
    ASSERT_EQ(Call("network_connect_raw", {Num(id), Str("ws://127.0.0.1/"), Num(port)}).real, 0) << Console();
    EXPECT_EQ(SendRaw(id, "hi", 2), 2);
    ASSERT_EQ(PumpUntil(1).size(), 1u);
    EXPECT_EQ(m_events[0].bytes, "hi");
    // The pong echoes the ping's payload; the close is answered with a close.
    EXPECT_TRUE(PumpUntilLine(server, "PONG"));
    EXPECT_TRUE(PumpUntilLine(server, "CLOSE 1000"));
    const std::string log = Console();
    EXPECT_NE(log.find("WebSocket connection closed, error code 1000.\n"), std::string::npos) << log;
    // Sending after the close fails.
    EXPECT_EQ(SendRaw(id, "late", 2), -1);
}

TEST_F(WebSocketClient, AMalformedUrlFailsBeforeAnyTraffic) {
    const int32_t id = NewSocket(6);
    // No server is started; the http scheme alone makes the call return -1.
    EXPECT_EQ(Call("network_connect_raw", {Num(id), Str("http://127.0.0.1"), Num(80)}).real, -1);
    EXPECT_NE(Console().find("Unable to parse WebSocket URL 'http://127.0.0.1'\n"), std::string::npos);
}

}  // namespace
