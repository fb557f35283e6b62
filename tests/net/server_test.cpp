// Script servers against Python clients on 127.0.0.1 (tools/net_peer.py):
// the framed and raw handshakes, the connect and disconnect events and their
// maps, a full server's refusal, datagram servers, and an engine socket
// connecting to the engine's own server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/network.h"
#include "net/reliable_udp.h"
#include "net/server.h"
#include "net/socket.h"
#include "net_test_support.h"

namespace {


// Connect and disconnect events carry this same set of keys, so one constant checks both.
const Keys kConnectKeys = {"type", "id", "socket", "port", "other_port", "ip"};

class Server : public NetTest {
protected:
    // gtest builds a new fixture object for each test, so each test asks for a port of its own.
    const int kPort = FreePort();  // the servers listen on loopback (g_network_bind_loopback)
    // Kind 0 gives a stream server and kind 1 a datagram server. The result is the server's slot,
    // or -1 when it could not be made.
    int32_t NewServer(const char* builtin, int kind, int port, int maximum) {
        return static_cast<int32_t>(Call(builtin, {Num(kind), Num(port), Num(maximum)}).real);
    }
    // The "ip" and "other_port" the client printed as its own.
    static bool HasLine(PeerProcess& peer, const std::string& text) {
        // Compares whole lines with what the peer has printed so far and does not wait. Callers
        // first wait for a later line such as "EOF", or call this again from a polling loop.
        for (const std::string& line : peer.Lines())
            if (line == text) return true;
        return false;
    }
};

TEST_F(Server, FramedServerPostsConnectAfterTheReplyThenDataThenDisconnect) {
    const int32_t server = NewServer("network_create_server", 0, kPort, 4);
    ASSERT_GE(server, 0);
    PeerProcess client;
    client.Start({"tcpclient", std::to_string(kPort), "--handshake", "ok", "--send", "68656c6c6f,21"});
    // The server runs inside the pumped frames, so the handshake advances only while this wait
    // pumps them.
    ASSERT_TRUE(PumpUntilLine(client, "CONFIRMED"));
    std::vector<NetEvent> events = PumpUntil(4);
    ASSERT_EQ(events.size(), 4u) << Console();
    EXPECT_EQ(KeysOf(events[0]), kConnectKeys);
    EXPECT_EQ(events[0].Get("type"), "1");
    EXPECT_EQ(events[0].Get("id"), std::to_string(server));
    // In a connect event "id" is the server and "socket" the new client's slot. The data events
    // that follow carry the client's slot as their "id".
    const std::string client_id = events[0].Get("socket");
    EXPECT_NE(client_id, std::to_string(server));
    EXPECT_EQ(events[0].Get("port"), std::to_string(kPort));
    EXPECT_NE(events[0].Get("other_port"), "0");
    EXPECT_NE(events[0].Get("ip").find("127.0.0.1"), std::string::npos);
    // Each framed packet is one data event on the client's slot, with the
    // client's address and the server's port.
    EXPECT_EQ(events[1].Get("type"), "3");
    EXPECT_EQ(events[1].Get("id"), client_id);
    EXPECT_EQ(events[1].bytes, "hello");
    EXPECT_EQ(events[1].Get("port"), std::to_string(kPort));
    EXPECT_EQ(events[2].bytes, "!");
    // The client leaves: the disconnect carries the same keys and frees the slot.
    EXPECT_EQ(KeysOf(events[3]), kConnectKeys);
    EXPECT_EQ(events[3].Get("type"), "2");
    EXPECT_EQ(events[3].Get("socket"), client_id);
    // The same remote port as at the connect shows that the client's address is still known when
    // the disconnect is posted.
    EXPECT_EQ(events[3].Get("other_port"), events[0].Get("other_port"));
    EXPECT_FALSE(g_NetworkSlots[std::stoi(client_id)].inUse);
    // The count must fall along with the freed slot, or departed clients would go on using up the
    // server's maximum.
    EXPECT_EQ(g_NetworkSlots[server].server->m_ClientCount, 0);
}

TEST_F(Server, TheGameSendsToItsClientsFramedOrRaw) {
    for (const char* builtin : {"network_create_server", "network_create_server_raw"}) {
        SCOPED_TRACE(builtin);
        const bool raw = std::string(builtin).find("raw") != std::string::npos;
        const int port = FreePort();
        const int32_t server = NewServer(builtin, 0, port, 4);
        ASSERT_GE(server, 0);
        PeerProcess client;
        // The client holds until told, so it is still connected when the server is destroyed below
        // and can report the end of its stream.
        client.Start({"tcpclient", std::to_string(port), "--handshake", raw ? "none" : "ok", "--hold", "told"});
        std::vector<NetEvent> events = PumpUntil(1);
        ASSERT_EQ(events.size(), 1u) << Console();
        const int32_t id = std::stoi(events[0].Get("socket"));
        const int32_t buffer = MakeBuffer("pong");
        // The framed send counts its header: 12 + 4 = 16. The raw one returns just the 4 bytes of
        // "pong".
        EXPECT_EQ(Call(raw ? "network_send_raw" : "network_send_packet", {Num(id), BufferRef(buffer), Num(4)}).real,
                  raw ? 4 : 16);
        // Framed: header (magic, 12, length) then the payload.
        EXPECT_TRUE(client.WaitFor(raw ? "GOT 706f6e67" : "GOT dec0adde0c00000004000000706f6e67")) << Console();
        // A reliable-UDP peer recorded under the client's slot.
        RELY_Reset();
        // The record is planted by calling RELY_Receive directly with the client's slot number; no
        // datagram crosses the network.
        const std::vector<uint8_t> datagram = RELY_Build(1, 1, reinterpret_cast<const uint8_t*>("x"), 1);
        RELY_Receive(id, datagram.data(), static_cast<int32_t>(datagram.size()), "127.0.0.1", 9);
        EXPECT_EQ(RELY_PeerCount(), 1);
        Call("network_destroy", {Num(server)});
        // Destroying the server closes its clients and frees their slots, and
        // forgets their reliable-UDP records with them.
        EXPECT_FALSE(g_NetworkSlots[id].inUse);
        EXPECT_EQ(RELY_PeerCount(), 0);
        EXPECT_TRUE(client.WaitFor("EOF"));
        // PumpUntil counts the events gathered so far, so one left from the framed round would end
        // the raw round's wait too early.
        m_events.clear();
    }
}

TEST_F(Server, RawServerPostsConnectAtAcceptAndPassesBytesThrough) {
    const int32_t server = NewServer("network_create_server_raw", 0, kPort, 4);
    ASSERT_GE(server, 0);
    PeerProcess client;
    // These four bytes are the packet magic. A framed server would take them for the start of a
    // header, while the raw one must hand them on untouched.
    client.Start({"tcpclient", std::to_string(kPort), "--send", "dec0adde"});
    std::vector<NetEvent> events = PumpUntil(3);
    ASSERT_EQ(events.size(), 3u) << Console();
    EXPECT_EQ(events[0].Get("type"), "1");
    EXPECT_EQ(events[1].bytes, std::string("\xde\xc0\xad\xde", 4));
    EXPECT_EQ(events[2].Get("type"), "2");
    // A raw server sends no greeting either: the connect is posted without any exchange.
    EXPECT_FALSE(HasLine(client, "GREETING"));
}

TEST_F(Server, AWrongReplyOrAnEarlyLeavePostsNothingAndFreesTheSlot) {
    const int32_t server = NewServer("network_create_server", 0, kPort, 4);
    ASSERT_GE(server, 0);
    // One client answers the greeting wrongly and the other goes away during the handshake.
    // Neither got as far as a connect event, so no disconnect may be posted for them.
    for (const char* shake : {"bad", "leave"}) {
        SCOPED_TRACE(shake);
        PeerProcess client;
        client.Start({"tcpclient", std::to_string(kPort), "--handshake", shake});
        ASSERT_TRUE(PumpUntilLine(client, "LEFT"));
        // The close reaches the server: it frees every slot but its own.
        const auto onlyTheServer = [&] {
            for (int32_t i = 0; i < kMaxSockets; ++i)
                if (i != server && g_NetworkSlots[i].inUse) return false;
            return true;
        };
        // The client can print "LEFT" before the server has noticed the close, so frames are
        // pumped until the slot is free.
        EXPECT_TRUE(PumpUntilTrue(onlyTheServer));
        EXPECT_TRUE(m_events.empty());
        EXPECT_EQ(g_NetworkSlots[server].server->m_ClientCount, 0);
    }
    // The log gathers both rounds, so this asks that at least one of them reported the failed
    // login.
    EXPECT_NE(Console().find("ERROR: login failed\n"), std::string::npos);
}

TEST_F(Server, AFullServerSaysByeUntilAClientLeaves) {
    const int32_t server = NewServer("network_create_server_raw", 0, kPort, 1);
    // With a maximum of one, the first client alone fills the server.
    ASSERT_GE(server, 0);
    PeerProcess first;
    first.Start({"tcpclient", std::to_string(kPort), "--hold", "told"});
    ASSERT_EQ(PumpUntil(1).size(), 1u);
    PeerProcess second;
    second.Start({"tcpclient", std::to_string(kPort)});
    ASSERT_TRUE(PumpUntilLine(second, "EOF"));
    EXPECT_TRUE(HasLine(second, "GOT 57463a425945"));  // "WF:BYE"
    EXPECT_NE(Console().find("Client Refused: "), std::string::npos);
    first.TellToLeave();
    // The wait counts from the start of the test, so 2 means the first connect and its disconnect.
    // The third client must not start before that, or it would find the server still full and be
    // refused.
    ASSERT_EQ(PumpUntil(2).size(), 2u);
    EXPECT_EQ(m_events[1].Get("type"), "2");
    PeerProcess third;
    third.Start({"tcpclient", std::to_string(kPort)});
    ASSERT_EQ(PumpUntil(3).size(), 3u);
    EXPECT_EQ(m_events[2].Get("type"), "1");
}

TEST_F(Server, DatagramServersDeliverFramedPayloadsAndOtherDatagramsWhole) {
    const int32_t server = NewServer("network_create_server", 1, kPort, 4);
    ASSERT_GE(server, 0);
    PeerProcess client;
    // A framed packet, raw bytes, and bytes that only begin like a header.
    client.Start({"udpclient", std::to_string(kPort), "--framed", "1", "--send", "6869"});
    PeerProcess rawClient;  // stays for the reply
    // The second datagram is a header announcing 0xff = 255 payload bytes with none behind it, so
    // it cannot be unwrapped and arrives as its 12 bytes.
    rawClient.Start({"udpclient", std::to_string(kPort), "--send", "6869,dec0adde0c000000ff000000", "--hold", "told"});
    std::vector<NetEvent> events = PumpUntil(3);
    ASSERT_EQ(events.size(), 3u) << Console();
    std::vector<std::string> bytes;
    for (const NetEvent& e : events) {
        EXPECT_EQ(e.Get("id"), std::to_string(server));
        EXPECT_EQ(e.Get("type"), "3");
        bytes.push_back(e.bytes);
    }
    // Two separate processes send, so the order of arrival is not fixed. Sorting compares bytes as
    // unsigned, which puts "hi" (0x68) before the datagram that starts with 0xde.
    std::sort(bytes.begin(), bytes.end());
    EXPECT_EQ(bytes, (std::vector<std::string>{"hi", "hi", std::string("\xde\xc0\xad\xde\x0c\0\0\0\xff\0\0\0", 12)}));
    // The sender's port comes with each datagram; replies go out through the server.
    std::string from;
    for (const std::string& line : rawClient.Lines())
        if (line.rfind("FROM ", 0) == 0) from = line.substr(5);
    bool seen = false;
    // For a datagram server "port" is the sender's, where a stream client's data event carries the
    // server's own port.
    for (const NetEvent& e : events) seen |= e.Get("port") == from;
    EXPECT_TRUE(seen);
    const int32_t buffer = MakeBuffer("ok");
    // The datagram goes out through the server's slot to the port the client reported, and the raw
    // form adds no header: 2 bytes sent.
    EXPECT_EQ(Call("network_send_udp_raw", {Num(server), Str("127.0.0.1"), Num(std::stoi(from)), BufferRef(buffer),
                                            Num(2)})
                  .real,
              2);
    EXPECT_TRUE(rawClient.WaitFor("GOT 6f6b"));
}

TEST_F(Server, ABlockingConnectReachesTheGamesOwnServer) {
    const int32_t server = NewServer("network_create_server", 0, kPort, 4);
    ASSERT_GE(server, 0);
    const int32_t socket = static_cast<int32_t>(Call("network_create_socket", {Num(0)}).real);
    // Both ends live in this one thread. The connect can finish its handshake only because the
    // server is also polled while the call waits.
    EXPECT_EQ(Call("network_connect", {Num(socket), Str("127.0.0.1"), Num(kPort)}).real, 0) << Console();
    const int32_t buffer = MakeBuffer("engine");
    // 12 header bytes and the 6 of "engine" make 18.
    EXPECT_EQ(Call("network_send_packet", {Num(socket), BufferRef(buffer), Num(6)}).real, 18);
    std::vector<NetEvent> events = PumpUntil(2);
    ASSERT_EQ(events.size(), 2u) << Console();
    EXPECT_EQ(events[0].Get("type"), "1");
    EXPECT_EQ(events[1].Get("type"), "3");
    EXPECT_EQ(events[1].bytes, "engine");
    // The data belongs to the slot the server gave the accepted client, not to the socket that
    // connected.
    EXPECT_EQ(events[1].Get("id"), events[0].Get("socket"));
}

TEST_F(Server, ServerBuiltInsCheckTheirArguments) {
    struct Case {
        int kind, maximum;
        const char* error;
    };
    const Case cases[] = {
        {0, 1015, "Maximum number of clients for server must be less than 1014 on this platform"},
        {0, 0, "Maximum number of clients for server cannot be less than 1"},
        {2, 4, "Error: Bluetooth not yet implemented"},
        {7, 4, "Error: WSS not yet implemented"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NewServer("network_create_server", c.kind, kPort, c.maximum), -1);
        // Comparing the entire list checks that a refused call reports its one error and nothing
        // besides.
        EXPECT_EQ(Errors(), std::vector<std::string>{c.error});
    }
    // 1014 is the largest maximum accepted, one below the first refused case. This server stays
    // open for the checks that follow.
    const int32_t server = NewServer("network_create_server", 0, kPort, 1014);
    EXPECT_GE(server, 0);
    // A second server on the same port fails and leaves no slot taken.
    EXPECT_EQ(NewServer("network_create_server", 0, kPort, 4), -1);
    EXPECT_FALSE(g_NetworkSlots[server + 1].inUse);
    // Option 2, which the reliable UDP tests set on datagram sockets, is among those that a server
    // answers with an error.
    for (int option : {2, 3, 5}) {
        Call("network_set_config", {Num(option), Num(server), Str("proto")});
        EXPECT_EQ(Errors().size(), 1u) << option;
    }
    // A full table.
    for (int32_t i = 0; i < kMaxSockets - 1; ++i) Call("network_create_socket", {Num(1)});
    // A different port, so that the full table and not a port already in use is what makes this
    // fail.
    EXPECT_EQ(NewServer("network_create_server", 0, kPort + 1, 4), -1);
    EXPECT_EQ(Errors().back(), "Cannot allocate anymore sockets");
}

}  // namespace

namespace {

// The debugger's server: one client at a time, no table slot, its packets
// and its connect and disconnect handed to the debugger's service record.
struct DebuggerRecord {
    // Holds only connects and disconnects, in the order they came. Packets leave no entry here;
    // the latest one is kept in the field below.
    std::vector<std::string> calls;
    std::string packet;
} g_debugger;

// The callbacks capture nothing, so they reach the test through the global record.
const NetDebuggerService kDebuggerService = {
    [](qbSocket*) { g_debugger.calls.push_back("connected"); },
    [](qbSocket*) { g_debugger.calls.push_back("gone"); },
    [](qbSocket*, const uint8_t* bytes, int32_t length) {
        // Copied with its length, since the packet contains zero bytes and is compared only after
        // the callback has returned.
        g_debugger.packet.assign(reinterpret_cast<const char*>(bytes), length);
        return true;
    },
};

TEST_F(Server, TheDebuggersServerHandsItsClientToTheDebugger) {
    // The record is global, so it is emptied before use.
    g_debugger = {};
    Network_SetDebuggerService(&kDebuggerService);
    // Made directly and not through a built-in, so it has no table slot and the pumped frames do
    // not drive it. Each wait below has to call Process itself.
    qbServer server(false);
    ASSERT_EQ(server.Open(0, kPort, 1, true), 0);
    // A debugger packet: magic, header size 44, total size 48, then 4 bytes.
    std::string packet = std::string("\xde\xc0\x11\xbe", 4) + std::string("\x2c\0\0\0", 4) +
                         std::string("\x30\0\0\0", 4) + std::string(32, '\0') + "ping";
    std::string hex;
    // The unsigned type matters: as a signed char 0xde would be widened to a negative number and
    // print as ffffffde. The 48 bytes become 96 digits.
    for (unsigned char c : packet) {
        char two[3];
        snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    PeerProcess debugger;
    debugger.Start({"tcpclient", std::to_string(kPort), "--handshake", "ok", "--sendraw", hex, "--hold", "told"});
    EXPECT_TRUE(WaitUntil([&] {
        server.Process();
        return HasLine(debugger, "CONFIRMED");
    }));
    PeerProcess second;
    second.Start({"tcpclient", std::to_string(kPort)});
    EXPECT_TRUE(WaitUntil([&] {
        server.Process();
        return HasLine(second, "EOF");
    }));
    EXPECT_TRUE(HasLine(second, "GOT 57463a425945"));  // refused while one is connected
    // The first client had to stay until here, because the second is refused only while the one
    // place is taken.
    debugger.TellToLeave();
    EXPECT_TRUE(WaitUntil([&] {
        server.Process();
        return g_debugger.calls.size() >= 2;
    }));
    EXPECT_EQ(g_debugger.calls, (std::vector<std::string>{"connected", "gone"}));
    // The debugger receives the whole 48 bytes, header included, not just the "ping" at the end.
    EXPECT_EQ(g_debugger.packet, packet);
    // Nothing of this exchange may reach the game as a Networking event.
    EXPECT_TRUE(m_events.empty());
    // The service pointer is global too, so it is withdrawn before later tests run their own
    // servers.
    Network_SetDebuggerService(nullptr);
}

}  // namespace
