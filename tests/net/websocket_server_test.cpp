// WebSocket servers (kind 6) against two real clients on 127.0.0.1: python
// websockets, and a byte-level client of tools/net_peer.py (wsraw) that sends
// what a library would refuse to. The table follows the RFC 6455 test
// categories: framing lengths, fragmentation with pings between, control
// frames, close codes, UTF-8 and limits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/network.h"
#include "net/websocket.h"
#include "net_test_support.h"

namespace {


std::string LineAfter(PeerProcess& peer, const std::string& prefix) {
    for (const std::string& line : peer.Lines())
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "<none>";
}

class WebSocketServer : public NetTest {
protected:
    // The limits are process globals that the frame table lowers, so they go back to 16 MiB (16 <<
    // 20 = 16,777,216 bytes) even when a row's ASSERT ends the test early.
    void TearDown() override {
        g_network_ws_max_frame = 16u << 20;
        g_network_ws_max_message = 16u << 20;
        NetTest::TearDown();
    }
    int port = FreePort();
    // Opens on the current value of port, so a test that wants another port must change the member
    // first. A raw server passes messages through as they are; the other kind runs the engine
    // handshake and packet framing inside them.
    int32_t Open(bool raw) {
        return static_cast<int32_t>(
            Call(raw ? "network_create_server_raw" : "network_create_server", {Num(6), Num(port), Num(8)}).real);
    }
};

TEST_F(WebSocketServer, PythonWebsocketsTradesTextAndBinaryWithARawServer) {
    const int32_t server = Open(true);
    ASSERT_GE(server, 0);
    PeerProcess client;
    client.Start({"wsclient", "ws://127.0.0.1:" + std::to_string(port) + "/game", "--ping", "6b61", "--send",
                  "t:h\xc3\xa9llo,b:00ff", "--hold", "told"});
    std::vector<NetEvent> events = PumpUntil(3);
    ASSERT_EQ(events.size(), 3u) << Console();
    EXPECT_EQ(events[0].Get("type"), "1");
    const int32_t id = std::stoi(events[0].Get("socket"));
    // Text reaches the game as its UTF-8 bytes, so the accented letter counts as two and the
    // message as six.
    EXPECT_EQ(events[1].bytes, "h\xc3\xa9llo");
    EXPECT_EQ(events[1].Get("message_type"), "2");
    EXPECT_EQ(events[2].bytes, std::string("\0\xff", 2));
    EXPECT_EQ(events[2].Get("message_type"), "1");
    EXPECT_EQ(KeysOf(events[2]), (Keys{"type", "id", "size", "buffer", "ip", "port", "message_type"}));
    EXPECT_TRUE(client.WaitFor("PONG"));  // its keep-alive ping came back
    const int32_t text = MakeBuffer("hi"), binary = MakeBuffer("\x01\x02");
    EXPECT_EQ(Call("network_send_raw", {Num(id), BufferRef(text), Num(2), Num(2)}).real, 2);
    EXPECT_EQ(Call("network_send_raw", {Num(id), BufferRef(binary), Num(2), Num(1)}).real, 2);
    // The binary message was sent last, so once it has arrived the text line must already be there
    // and a plain WaitFor is enough for it.
    EXPECT_TRUE(PumpUntilLine(client, "GOT b:0102"));
    EXPECT_TRUE(client.WaitFor("GOT t:hi"));
    // The game lets the client go: it hears a normal close.
    Call("network_destroy", {Num(id)});
    EXPECT_TRUE(client.WaitFor("CLOSE 1000")) << Console();
}

TEST_F(WebSocketServer, AFramedServerRunsTheEngineHandshakeInsideMessages) {
    const int32_t server = Open(false);
    ASSERT_GE(server, 0);
    PeerProcess client;
    // The greeting comes as one binary message; the client sends the reply
    // and then one framed packet, each as a binary message.
    client.Start({"wsclient", "ws://127.0.0.1:" + std::to_string(port), "--send",
                  "b:bebafeca0bb0adde1000000000000000,b:dec0adde0c00000003000000616263", "--hold", "told"});
    EXPECT_TRUE(PumpUntilLine(client, "GOT b:57463a53747564696f2d436f6e6e65637400")) << Console();
    std::vector<NetEvent> events = PumpUntil(2);
    ASSERT_EQ(events.size(), 2u) << Console();
    EXPECT_EQ(events[0].Get("type"), "1");
    // Only "abc" reaches the game; the packet header sent ahead of it in the same message is
    // stripped.
    EXPECT_EQ(events[1].bytes, "abc");
    EXPECT_EQ(events[1].Get("message_type"), "1");
    EXPECT_TRUE(PumpUntilLine(client, "GOT b:adbeafdeebbe0df00c000000"));  // the confirmation
    client.TellToLeave();
    EXPECT_TRUE(PumpUntilLine(client, "CLOSE 1000"));
    // The connect and data events are still in the list, so the disconnect is the third.
    EXPECT_EQ(PumpUntil(3).size(), 3u);
    EXPECT_EQ(m_events[2].Get("type"), "2");
}

struct Row {
    const char* name;
    // Each spec is opcode/flags/payload, separated by commas. Flag f marks the final fragment, u
    // leaves out the mask and r sets a reserved bit; the payload is hex, or a star and a byte
    // count. So "1//61,1/f/62" starts a text message, leaves it open and starts another.
    std::string frames;    // wsraw frame specs
    std::string events;    // data events: "size/message_type" each, then "closed" when the disconnect came
    std::string back;      // hex the client received after the upgrade reply
    bool limits = false;   // frames over 1,000 and messages over 1,500 bytes are too big
};

// Star(126) gives "*126", a payload of 126 bytes.
std::string Star(int n) { return "*" + std::to_string(n); }

TEST_F(WebSocketServer, FramesAfterTheRfcCategories) {
    // Opcode 8 is a close, and 0x03e8 is code 1000. The server answers with the same code in an
    // unmasked frame: 88 (final, close), 02 (length), 03e8.
    const std::string close1000 = "8/f/03e8";
    // In the back column 03ea is 1002, a protocol error, and 03f1 is 1009, too big. In
    // "fragments", 8a0170 is the pong echoing the one-byte ping 70, while the client's own empty
    // pong gets no answer; the text parts add up to 2 + 2 + 2 = 6 bytes. For the message limit,
    // 1,000 + 501 = 1,501 is refused although both frames are within 1,000, and 1,000 + 500 is
    // accepted.
    const Row rows[] = {
        // framing: lengths around the 7-, 16- and 64-bit forms, masked or not
        {"lengths", "2/f/" + Star(125) + ",2/f/" + Star(126) + ",2/f/" + Star(65535) + ",2/f/" + Star(65536) + "," +
                        close1000,
         "125/1 126/1 65535/1 65536/1 closed", "880203e8"},
        {"unmasked", "1/fu/6869," + close1000, "2/2 closed", "880203e8"},
        // fragmentation with control frames between
        {"fragments", "1//6162,9/f/70,0//6364,10/f/,0/f/6566," + close1000, "6/2 closed", "8a0170880203e8"},
        // an empty message carries no packet: nothing is delivered
        {"empty fragments", "2//,0//,0/f/," + close1000, "closed", "880203e8"},
        // control frames and close codes
        {"close without code", "8/f/", "closed", "8800"},
        {"close 1001", "8/f/03e9", "closed", "880203e9"},
        {"long ping", "9/f/" + Star(126), "closed", "880203ea"},
        {"fragmented ping", "9//70", "closed", "880203ea"},
        {"stray continuation", "0/f/6162", "closed", "880203ea"},
        {"message inside a message", "1//61,1/f/62", "closed", "880203ea"},
        {"reserved bit", "1/fr/61", "closed", "880203ea"},
        {"unknown opcode", "3/f/61", "closed", "880203ea"},
        // UTF-8 split across fragments, or invalid: delivered as sent
        {"utf-8 split", "1//c3,0/f/a9," + close1000, "2/2 closed", "880203e8"},
        {"utf-8 invalid", "1/f/ff fe," + close1000, "2/2 closed", "880203e8"},
        // limits (frame 1,000, message 1,500 bytes here)
        {"frame over the limit", "2/f/" + Star(1001), "closed", "880203f1", true},
        {"message over the limit", "2//" + Star(1000) + ",0/f/" + Star(501), "closed", "880203f1", true},
        {"at the limits", "2//" + Star(1000) + ",0/f/" + Star(500) + "," + close1000, "1500/1 closed", "880203e8",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both limits are set on every pass, before the server opens, so a row without limits
        // never inherits those of the row before.
        g_network_ws_max_frame = row.limits ? 1000 : 16u << 20;
        g_network_ws_max_message = row.limits ? 1500 : 16u << 20;
        port = FreePort();  // the last row's port may still be waiting to close
        const int32_t server = Open(true);
        ASSERT_GE(server, 0);
        std::string frames = row.frames;
        // Spaces in a spec are only for reading: "ff fe" is sent as "fffe".
        for (size_t at; (at = frames.find(' ')) != std::string::npos;) frames.erase(at, 1);
        PeerProcess client;
        client.Start({"wsraw", std::to_string(port), "--frames", frames, "--hold", "told"});
        ASSERT_TRUE(PumpUntilLine(client, "LEFT")) << Console();
        // Every row ends in the connection's close: its disconnect is the last event.
        EXPECT_TRUE(PumpUntilTrue([&] { return !m_events.empty() && m_events.back().Get("type") == "2"; }));
        EXPECT_EQ(LineAfter(client, "ACCEPT "), "ok");
        // Turns the events into the table's notation. Connect events are left out, and a
        // disconnect adds "closed", so a row that delivers nothing reads just "closed".
        std::string seen;
        for (const NetEvent& e : m_events) {
            if (e.Get("type") == "3") seen += (seen.empty() ? "" : " ") + e.Get("size") + "/" + e.Get("message_type");
            if (e.Get("type") == "2") seen += seen.empty() ? "closed" : " closed";
        }
        EXPECT_EQ(seen, row.events) << Console();
        EXPECT_EQ(LineAfter(client, "GOT "), row.back);
        Call("network_destroy", {Num(server)});
        // The summary reads the whole list, so events left from this row would show up in the next
        // one.
        m_events.clear();
    }
}

TEST_F(WebSocketServer, UpgradeRequestsAreReadWithoutRegardToCaseAndAcrossReads) {
    const int32_t server = Open(true);
    ASSERT_GE(server, 0);
    // Both clients use the same server in turn, so the second pass also shows that it still
    // accepts after a closed connection.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--request", "lower"}, std::vector<std::string>{"--split", "1"}}) {
        PeerProcess client;
        std::vector<std::string> args{"wsraw", std::to_string(port), "--frames", "8/f/03e8", "--hold", "told"};
        args.insert(args.end(), options.begin(), options.end());
        client.Start(args);
        // LEFT is awaited first so that the status and accept lines are already there to be read.
        ASSERT_TRUE(PumpUntilLine(client, "LEFT")) << Console();
        EXPECT_EQ(LineAfter(client, "STATUS "), "HTTP/1.1 101 Switching Protocols");
        EXPECT_EQ(LineAfter(client, "ACCEPT "), "ok");
    }
}

TEST(WebSocketUpgrade, AcceptValueOfTheRfcExample) {
    // The pair comes from RFC 6455 itself, so the calculation is checked against an outside value.
    EXPECT_EQ(WebSocket_AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketUrl, ParsesSchemesHostsPortsAndPaths) {
    struct Case {
        const char* text;
        bool defaultSecure;
        bool ok;
        int secure, port;
        const char* host;
        const char* path;
    };
    const Case cases[] = {
        {"wss://example.org", false, true, 1, 443, "example.org", "/"},
        {"example.org", false, true, 0, 80, "example.org", "/"},
        {"example.org", true, true, 1, 443, "example.org", "/"},
        {"ws://h:8080", false, true, 0, 8080, "h", "/"},
        {"ws://h:8080/a/b?c", false, true, 0, 8080, "h", "/a/b?c"},
        {"ws:///h/x", false, true, 0, 80, "h", "/x"},
        {"http://h", false, false, 0, 0, "", ""},
        {"ws://h:70000", false, false, 0, 0, "", ""},
        {"ws://h:", false, false, 0, 0, "", ""},
        {"ws://h:80x", false, false, 0, 0, "", ""},
        {"ws://", false, false, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WebSocketURL url;
        ASSERT_EQ(WebSocketURL_Parse(c.text, c.defaultSecure, &url), c.ok);
        // After a refusal the fields of url are not checked, so callers should not rely on them.
        if (!c.ok) continue;
        EXPECT_EQ(url.secure, c.secure);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.path, c.path);
    }
}

TEST(WebSocketFrame, HeaderSizesFollowThePayloadLength) {
    // The lengths sit on both sides of each change of form: two bytes up to 125, two more for a
    // 16-bit length up to 65,535, and eight more for a 64-bit length from 65,536.
    for (auto [length, header] : {std::pair<size_t, size_t>{125, 2}, {126, 4}, {65535, 4}, {65536, 10}}) {
        std::string payload(length, 'x');
        for (bool mask : {false, true}) {
            size_t size = 0;
            // With no output buffer the call returns false but still writes the size needed, which
            // the second call takes as its buffer size. A masked payload of 126 bytes needs 4 +
            // 126 + 4 = 134.
            EXPECT_FALSE(WebSocket_BuildFrame(nullptr, &size, payload.data(), length, mask, true));
            EXPECT_EQ(size, header + length + (mask ? 4 : 0));
            std::vector<uint8_t> out(size);
            ASSERT_TRUE(WebSocket_BuildFrame(out.data(), &size, payload.data(), length, mask, false));
            WebSocketFrameHeader h;
            ASSERT_EQ(WebSocket_ReadHeader(out.data(), out.size(), &h), 1);
            EXPECT_EQ(h.length, length);
            EXPECT_EQ(h.opcode, kWsBinary);
            EXPECT_EQ(h.masked, mask);
            // Unmasking works in place. headerSize already includes the four mask bytes, so the
            // payload starts there whether masked or not.
            if (mask) WebSocket_Unmask(out.data() + h.headerSize, h.length, h.mask);
            EXPECT_EQ(std::string(out.begin() + static_cast<long>(h.headerSize), out.end()), payload);
        }
    }
}

}  // namespace
