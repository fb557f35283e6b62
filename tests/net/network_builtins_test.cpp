// The network built-ins against Python peers on 127.0.0.1 (tools/net_peer.py)
// and against each other: connects with the handshake, events and their maps,
// framed and raw traffic, and the built-ins' checks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data/async_request.h"
#include "data/buffer_table.h"
#include "net/network.h"
#include "net/packet_framing.h"
#include "net/socket.h"
#include "net_test_support.h"
#include "runner/command_line.h"
#include "support/hex_text.h"

namespace {


// Asks the system for the port, which is how a test learns the number after binding to port 0. The
// slot must hold a socket with an open descriptor, as neither is checked here.
int LocalPort(int32_t socketId) {
    sockaddr_in6 a{};
    socklen_t length = sizeof a;
    getsockname(g_NetworkSlots[socketId].socket->m_Descriptor, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin6_port);
}

// These lists are compared element by element, so a test fails when the keys come in another order
// as well as when one is missing or extra.
const Keys kConnectResultKeys = {"type", "socket", "id", "succeeded", "ip", "port"};
const Keys kDataKeys = {"type", "id", "size", "buffer", "ip", "port"};

class Network : public NetTest {
protected:
    int32_t NewSocket(int kind = 0) { return static_cast<int32_t>(Call("network_create_socket", {Num(kind)}).real); }
    double Connect(const char* builtin, int32_t id, int port) {
        return Call(builtin, {Num(id), Str("127.0.0.1"), Num(port)}).real;
    }

public:
    // Public because a test body reaches it through a Network pointer: C++ lets a derived class
    // use protected members only through its own type, not through a pointer to the base.
    double SendPacket(int32_t id, int32_t buffer, int32_t size) {
        return Call("network_send_packet", {Num(id), BufferRef(buffer), Num(size)}).real;
    }
};

// The peer sends each framed packet back, so one send checks both directions: the peer's GOT line
// shows what left the engine, and the data event shows what came back.
TEST_F(Network, BlockingConnectShakesHandsAndPacketsComeBackAsDataEvents) {
    PeerProcess peer;
    int port = peer.Start({"framed"});
    ASSERT_GT(port, 0);
    int32_t id = NewSocket();
    EXPECT_EQ(Connect("network_connect", id, port), 0);
    ASSERT_TRUE(peer.WaitFor("CONNECTED"));
    int32_t buffer = MakeBuffer("hello");
    // The result counts the bytes on the wire: a 12-byte header and 5 bytes of payload make 17.
    EXPECT_EQ(Call("network_send_packet", {Num(id), BufferRef(buffer), Num(5)}).real, 17);
    ASSERT_TRUE(peer.WaitFor("GOT " + Hex("hello")));
    std::vector<NetEvent> events = PumpUntil(1);
    ASSERT_EQ(events.size(), 1u) << Console();
    EXPECT_EQ(KeysOf(events[0]), kDataKeys);
    EXPECT_EQ(events[0].Get("type"), "3");
    EXPECT_EQ(events[0].Get("id"), std::to_string(id));
    EXPECT_EQ(events[0].Get("size"), "5");
    EXPECT_EQ(events[0].bytes, "hello");
    EXPECT_EQ(events[0].Get("ip"), "::ffff:127.0.0.1");
    EXPECT_EQ(events[0].Get("port"), std::to_string(port));
    // The event's buffer is gone once the event has run.
    EXPECT_EQ(Buffer_Get(atoi(events[0].Get("buffer").c_str() + 7)), nullptr);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(Network, AsyncConnectPostsOneConnectResultThenData) {
    PeerProcess peer;
    int port = peer.Start({"framed"});
    ASSERT_GT(port, 0);
    int32_t id = NewSocket();
    // The asynchronous form returns the socket id, where the blocking form returns 0 on success;
    // the outcome itself comes later as an event of type 4.
    EXPECT_EQ(Connect("network_connect_async", id, port), id);
    std::vector<NetEvent> events = PumpUntil(1);
    ASSERT_EQ(events.size(), 1u) << Console();
    EXPECT_EQ(KeysOf(events[0]), kConnectResultKeys);
    EXPECT_EQ(events[0].Get("type"), "4");
    EXPECT_EQ(events[0].Get("socket"), std::to_string(id));
    EXPECT_EQ(events[0].Get("succeeded"), "1");
    EXPECT_EQ(events[0].Get("ip"), "::ffff:127.0.0.1");
    EXPECT_EQ(events[0].Get("port"), std::to_string(port));
    int32_t buffer = MakeBuffer("abc");
    EXPECT_EQ(Call("network_send_packet", {Num(id), BufferRef(buffer), Num(3)}).real, 15);
    // The connect result is still in the list, so waiting for the echoed packet means waiting for
    // a total of 2, and the data event is at index 1.
    events = PumpUntil(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].Get("type"), "3");
    EXPECT_EQ(events[1].bytes, "abc");
}

// The event's code calls built-ins of the socket it names (here it sends at
// once on the connection that just succeeded) while the pump posts events
// with "SocketMutex" held: the delivery runs with the request list's and
// the ds containers' locks let go, so the two never take them in opposite orders.
TEST_F(Network, AConnectResultsCodeSendsOnItsSocket) {
    PeerProcess peer;
    int port = peer.Start({"framed"});
    ASSERT_GT(port, 0);
    int32_t id = NewSocket();
    EXPECT_EQ(Connect("network_connect_async", id, port), id);
    // The delivery callback is a plain function pointer, so its lambda can't capture anything and
    // takes its data from statics. They are assigned on every run because a static keeps its old
    // value.
    static Network* s_test;
    static int32_t s_id, s_buffer, s_sent;
    s_test = this;
    s_id = id;
    s_buffer = MakeBuffer("hi");
    // -1 means that nothing was sent yet. A send that fails also leaves -1, so the wait then runs
    // to its bound and the test fails.
    s_sent = -1;
    EXPECT_TRUE(WaitUntil([] {
        Network_Process();
        LoadSave_ProcessRequests([](int32_t, int32_t) { s_sent = int32_t(s_test->SendPacket(s_id, s_buffer, 2)); });
        return s_sent >= 0;
    }));
    EXPECT_EQ(s_sent, 14);
    EXPECT_TRUE(peer.WaitFor("GOT " + Hex("hi")));
}

// Every way the server can break the handshake fails the connect once; the
// same socket then connects to a good server.
TEST_F(Network, BrokenHandshakesFailOnceAndTheSocketConnectsAgain) {
    PeerProcess good;
    int goodPort = good.Start({"framed"});
    ASSERT_GT(goodPort, 0);
    // Each entry holds the extra arguments for one bad peer. The options break either the greeting
    // or the confirmation, and only "silent" leaves the engine without an answer.
    const std::vector<std::vector<std::string>> peers = {
        {"--greeting", "wrong"}, {"--greeting", "bye"},  {"--greeting", "close"},
        {"--confirm", "wrong"},  {"--confirm", "bye"},   {"--greeting", "silent"},
    };
    for (const auto& options : peers) {
        SCOPED_TRACE(options[0] + " " + options[1]);
        PeerProcess bad;
        std::vector<std::string> args{"framed"};
        args.insert(args.end(), options.begin(), options.end());
        int port = bad.Start(args);
        ASSERT_GT(port, 0);
        const bool silent = options[1] == "silent";
        // Parameter 0 is the connect time-out in milliseconds. The silent peer gets a short 300 to
        // keep the test quick; the others get 50000, so that a failure that merely waited for the
        // time-out would be noticed.
        Call("network_set_config", {Num(0), Num(silent ? 300 : 50000)});
        // Drops earlier output, so the log read below belongs to this connect alone.
        Console();

        int32_t sync = NewSocket();
        EXPECT_EQ(Connect("network_connect", sync, port), -1);
        // A server that answers wrongly fails the connect on its answer; only
        // the silent one waits for the time-out.
        const std::string log = Console();
        EXPECT_EQ(log.find("timed out") != std::string::npos, silent) << log;
        // A failed connect closes the descriptor but keeps the slot, which is what lets the same
        // id connect again further down.
        EXPECT_EQ(g_NetworkSlots[sync].socket->m_Descriptor, -1);

        int32_t async = NewSocket();
        // PumpUntil counts the whole list, so events of the previous round must go or the wait
        // would end at once.
        m_events.clear();
        EXPECT_EQ(Connect("network_connect_async", async, port), async);
        std::vector<NetEvent> events = PumpUntil(1);
        ASSERT_EQ(events.size(), 1u) << Console();
        EXPECT_EQ(events[0].Get("type"), "4");
        EXPECT_EQ(events[0].Get("succeeded"), "0");
        // No second result follows.
        for (int i = 0; i < 20; ++i) Network_Process();
        // One event is already there, so the wait is met at once; its pump still delivers whatever
        // the 20 calls above have posted, and a second result would make the size 2.
        EXPECT_EQ(PumpUntil(1).size(), 1u);

        // Undoes the 300 ms of the silent round before the good server is tried.
        Call("network_set_config", {Num(0), Num(50000)});
        EXPECT_EQ(Connect("network_connect", sync, goodPort), 0);
        m_events.clear();
        EXPECT_EQ(Connect("network_connect_async", async, goodPort), async);
        events = PumpUntil(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].Get("succeeded"), "1");
        // Both slots are given back in every round, so the six rounds don't pile up sockets in the
        // table.
        Call("network_destroy", {Num(sync)});
        Call("network_destroy", {Num(async)});
    }
}

TEST_F(Network, RawSocketsSendAndReceiveBytesAsTheyAreAndWarnWhenMixed) {
    PeerProcess peer;
    int port = peer.Start({"raw"});
    ASSERT_GT(port, 0);
    int32_t id = NewSocket();
    EXPECT_EQ(Connect("network_connect_raw", id, port), 0);
    int32_t buffer = MakeBuffer("raw bytes");
    Console();
    // A raw send adds no header, so the result is the 9 payload bytes alone. The earlier connect
    // output was dropped, which makes the check for no warning cover this send only.
    EXPECT_EQ(Call("network_send_raw", {Num(id), BufferRef(buffer), Num(9)}).real, 9);
    EXPECT_EQ(Console().find("WARNING"), std::string::npos);
    std::vector<NetEvent> events = PumpUntil(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, "raw bytes");

    // Mixing the calls warns but still sends: 12 header bytes and the first 3 bytes of the buffer,
    // "raw", make 15.
    EXPECT_EQ(Call("network_send_packet", {Num(id), BufferRef(buffer), Num(3)}).real, 15);
    EXPECT_NE(Console().find("WARNING: network_send_packet() called on RAW socket - you appear to be mixing "
                             "raw/non-raw APIs.\n"),
              std::string::npos);
    // The header is four fixed bytes, then 12 and the payload size 3 as little-endian 32-bit
    // numbers. The length 15 is given because the literal has zero bytes inside, where a string
    // built from the pointer alone would end.
    ASSERT_TRUE(peer.WaitFor("GOT " + Hex(std::string("\xde\xc0\xad\xde\x0c\0\0\0\x03\0\0\0raw", 15))));

    PeerProcess framed;
    int framedPort = framed.Start({"framed"});
    int32_t other = NewSocket();
    EXPECT_EQ(Connect("network_connect", other, framedPort), 0);
    // Nothing is sent here: the size is 0, and the warning is still expected.
    Call("network_send_raw", {Num(other), BufferRef(buffer), Num(0)});
    EXPECT_NE(Console().find("WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing "
                             "raw/non-raw APIs.\n"),
              std::string::npos);
}

TEST_F(Network, DatagramsBetweenTwoEngineSocketsMixFramedAndRaw) {
    // Port 0 lets the system choose a free port, so tests running in parallel don't collide;
    // LocalPort then reads the number.
    int32_t a = static_cast<int32_t>(Call("network_create_socket_ext", {Num(1), Num(0)}).real);
    int32_t b = static_cast<int32_t>(Call("network_create_socket_ext", {Num(1), Num(0)}).real);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const int portA = LocalPort(a), portB = LocalPort(b);
    int32_t framed = MakeBuffer("framed"), raw = MakeBuffer("raw!");
    // The framed send reports 12 + 6 = 18 bytes and the raw one just its 4. The receiver has to
    // tell them apart per datagram, since both arrive on the same socket.
    EXPECT_EQ(Call("network_send_udp", {Num(a), Str("127.0.0.1"), Num(portB), BufferRef(framed), Num(6)}).real, 18);
    EXPECT_EQ(Call("network_send_udp_raw", {Num(a), Str("127.0.0.1"), Num(portB), BufferRef(raw), Num(4)}).real, 4);
    std::vector<NetEvent> events = PumpUntil(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, "framed");
    EXPECT_EQ(events[1].bytes, "raw!");
    for (const NetEvent& e : events) {
        EXPECT_EQ(e.Get("id"), std::to_string(b));
        // Datagram events carry the plain IPv4 text, unlike the data events of a connected TCP
        // socket, which have the "::ffff:" form.
        EXPECT_EQ(e.Get("ip"), "127.0.0.1");
        EXPECT_EQ(e.Get("port"), std::to_string(portA));
    }
}

// Reading an empty datagram gives a length of 0, which on a stream would mean that the peer
// closed. Here the socket must go on to the next datagram.
TEST_F(Network, AnEmptyDatagramDoesNotStallTheSocket) {
    int32_t id = static_cast<int32_t>(Call("network_create_socket_ext", {Num(1), Num(0)}).real);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(LocalPort(id)));
    // A plain system socket sends both datagrams before the first pump, so the empty one is queued
    // ahead of "after".
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sendto(sender, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    sendto(sender, "after", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(sender);
    std::vector<NetEvent> events = PumpUntil(1);
    // The empty datagram posts no event of its own, so the only event is the one for "after".
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, "after");
}

TEST_F(Network, FramedDatagramsReachAPythonPeerAsTheTableSays) {
    PeerProcess peer;
    int port = peer.Start({"udp"});
    ASSERT_GT(port, 0);
    int32_t id = NewSocket(1);
    int32_t buffer = MakeBuffer("hi");
    EXPECT_EQ(Call("network_send_udp", {Num(id), Str("127.0.0.1"), Num(port), BufferRef(buffer), Num(2)}).real, 14);
    // The 14 bytes in hex: the fixed bytes dec0adde, then 0c000000 for 12, 02000000 for the
    // payload size 2, and 6869 for "hi".
    ASSERT_TRUE(peer.WaitFor("GOT dec0adde0c000000020000006869"));
    std::vector<NetEvent> events = PumpUntil(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, "hi");
    EXPECT_EQ(events[0].Get("port"), std::to_string(port));
}

TEST_F(Network, ConnectFailuresReturnAtOnceWithoutEvents) {
    // A port nobody listens on.
    const int closedPort = FreePort();

    int32_t id = NewSocket();
    EXPECT_EQ(Connect("network_connect", id, closedPort), -1);
    EXPECT_EQ(g_NetworkSlots[id].socket->m_Descriptor, -1);
    const std::string unresolvable = std::string(64, 'x') + ".invalid";
    // The name fails to resolve inside the call, so even the asynchronous connect reports -1
    // directly and no connect result follows.
    EXPECT_EQ(Call("network_connect_async", {Num(id), Str(unresolvable.c_str()), Num(80)}).real, -1);
    for (int i = 0; i < 5; ++i) Network_Process();
    // With a count of 0 the wait has nothing to wait for; it just returns the list, which must
    // still be empty after both failures.
    EXPECT_TRUE(PumpUntil(0).empty());
}

TEST_F(Network, ResolveGivesLoopbackTextAndEmptyForUnknownNames) {
    EXPECT_EQ(Text(Call("network_resolve", {Str("localhost")})), "127.0.0.1");
    EXPECT_EQ(Text(Call("network_resolve", {Str("127.0.0.1")})), "127.0.0.1");
    EXPECT_EQ(Text(Call("network_resolve", {Str("::1")})), "::1");
    // A label over 63 characters is refused before any query is made.
    const std::string unresolvable = std::string(64, 'x') + ".invalid";
    EXPECT_EQ(Text(Call("network_resolve", {Str(unresolvable.c_str())})), "");
}

TEST_F(Network, TableLimitsAndScriptMistakes) {
    std::vector<int32_t> ids;
    // Fills the table completely. The last id being kMaxSockets - 1 shows that ids are slot
    // indices starting at 0, and the next create must fail with an error.
    for (int i = 0; i < kMaxSockets; ++i) ids.push_back(NewSocket());
    EXPECT_EQ(ids.back(), kMaxSockets - 1);
    EXPECT_EQ(NewSocket(), -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot allocate any more sockets"});
    // Slot 17 is now the only free one, so the next create has to find it in the middle of the
    // table.
    Call("network_destroy", {Num(17)});
    EXPECT_EQ(NewSocket(), 17);
    // A bad id is reported on the console only. A runtime error would stay in the list and break
    // the first case below, which expects exactly one.
    Call("network_destroy", {Num(64)});
    EXPECT_NE(Console().find("FreeSocket: Specified socket 64 invalid\n"), std::string::npos);
    // The table is still full, and the cases need a socket of their own.
    Network_FreeAllSockets();

    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        const char* error;
    };
    int32_t tcp = NewSocket();
    int32_t buffer = MakeBuffer("x");
    // In the send cases the fourth argument is the options value: 1 asks for binary, 2 for text, 3
    // for both at once, and 4 is outside the known values. The first two are refused here because
    // the socket isn't a WebSocket.
    const Case cases[] = {
        {"network_create_socket", {Num(2)}, "Error: Bluetooth not yet implemented"},
        {"network_send_raw", {Num(tcp), BufferRef(buffer), Num(1), Num(3)},
         "network_send_raw() - Invalid combined use of network_send_binary and network_send_text"},
        {"network_send_raw", {Num(tcp), BufferRef(buffer), Num(1), Num(4)}, "network_send_raw() - Invalid 'options' parameter"},
        {"network_send_raw", {Num(tcp), BufferRef(buffer), Num(1), Num(2)},
         "network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket"},
        {"network_send_raw", {Num(tcp), BufferRef(buffer), Num(1), Num(1)},
         "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket"},
        {"network_set_config", {Num(99)}, "network_set_config : unknown parameter"},
        {"network_connect", {Num(tcp), Str("127.0.0.1")}, "Illegal argument count"},
        {"network_connect", {Num(-1), Str("127.0.0.1"), Num(1)}, "Illegal socket index"},
        {"network_connect_raw", {Num(-1), Str("127.0.0.1"), Num(1)}, "Illegal socket index"},
        {"network_send_broadcast", {Num(tcp), Num(1), BufferRef(999), Num(1)}, "Illegal Buffer ID"},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args = c.args;
        Call(c.builtin, args);
        EXPECT_EQ(Errors(), std::vector<std::string>{c.error}) << c.builtin;
    }
    EXPECT_EQ(Call("network_set_config", {Num(99)}).real, -1);
    // Drops the error of the call above, so the last check speaks only of the calls on slot 40.
    Errors();
    // Sockets that are not there: nothing happens.
    EXPECT_EQ(Call("network_send_packet", {Num(40), BufferRef(buffer), Num(1)}).real, -1);
    EXPECT_EQ(Call("network_set_timeout", {Num(40), Num(1), Num(1)}).real, 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(Network, BindingAPortInUseFailsAndFreesTheSlot) {
    int32_t first = static_cast<int32_t>(Call("network_create_socket_ext", {Num(1), Num(0)}).real);
    const int port = LocalPort(first);
    // The port is taken by the first socket, so the create fails as a whole and returns -1 instead
    // of a socket without a port.
    EXPECT_EQ(Call("network_create_socket_ext", {Num(1), Num(port)}).real, -1);
    // The table starts empty, so the failed create would have used the slot right after the first;
    // it must not stay marked as in use.
    EXPECT_FALSE(g_NetworkSlots[first + 1].inUse);
    EXPECT_NE(Console().find("Can't bind port " + std::to_string(port)), std::string::npos);
}

TEST_F(Network, SendSizesAreClampedToTheBuffer) {
    PeerProcess peer;
    int port = peer.Start({"framed"});
    int32_t id = NewSocket();
    ASSERT_EQ(Connect("network_connect", id, port), 0);
    int32_t buffer = MakeBuffer("four");
    // 1 << 30 is 1073741824, far beyond the 4 bytes held. The send goes on with 4, and with the
    // header the result is 16.
    EXPECT_EQ(Call("network_send_packet", {Num(id), BufferRef(buffer), Num(1 << 30)}).real, 16);
    EXPECT_NE(Console().find("network_send_packet: size 1073741824 clamped to the buffer's 4 bytes\n"),
              std::string::npos);
    EXPECT_TRUE(peer.WaitFor("GOT " + Hex("four")));
}

TEST_F(Network, NetworkDebugDumpsEverySentAndDeliveredPacket) {
    PeerProcess peer;
    int port = peer.Start({"framed"});
    int32_t id = NewSocket();
    ASSERT_EQ(Connect("network_connect", id, port), 0);
    // Turned on after the connect, so the handshake isn't dumped. The switch is global and has to
    // be turned off again for later tests.
    g_RunnerSwitches.networkDebug = true;
    int32_t buffer = MakeBuffer("0123456789abcdefXY");
    Console();
    Call("network_send_packet", {Num(id), BufferRef(buffer), Num(18)});
    ASSERT_EQ(PumpUntil(1).size(), 1u);
    g_RunnerSwitches.networkDebug = false;
    // A row holds 16 bytes, so the 18 bytes need two: the second starts at offset 16, written
    // 00000010 in hex, and has only 58 and 59, "X" and "Y". The same rows are expected for the
    // send (WRI) and for the echo (RCV).
    const std::string rows =
        "00000000 ::  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66\t 0 1 2 3 4 5 6 7 8 9 a b c d e f\n"
        "00000010 ::  58 59\t X Y\n";
    const std::string console = Console();
    EXPECT_NE(console.find("WRI : " + rows), std::string::npos) << console;
    EXPECT_NE(console.find("RCV : " + rows), std::string::npos) << console;
}

// ---- broadcast through the send seam ---------------------------------------------------------

struct SentDatagram {
    std::string bytes;
    std::string address;
    int port;
};
// Global because the send hook is a plain function with no place for a context; a test clears it
// before recording.
std::vector<SentDatagram> g_sent;

// Takes the place of the system's sendto, so nothing leaves the machine. It reads the destination
// as IPv6, which holds only while the engine passes that form. Returning the full length reports
// complete success to the caller.
ssize_t RecordSend(int, const void* data, size_t length, int, const sockaddr* to, socklen_t) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(to);
    char text[64];
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    g_sent.push_back({std::string(static_cast<const char*>(data), length), text, ntohs(a->sin6_port)});
    return static_cast<ssize_t>(length);
}

TEST_F(Network, BroadcastNeedsTheGameOptionAndSendsOneDatagram) {
    g_sent.clear();
    PlatformSocket_SetSendTo(RecordSend);
    int32_t id = NewSocket(1);
    int32_t buffer = MakeBuffer("ping");
    // Set explicitly because the option is a global. While it is off the send must fail before it
    // reaches the hook, which the empty list proves.
    g_network_broadcast_enabled = false;
    EXPECT_EQ(Call("network_send_broadcast", {Num(id), Num(6510), BufferRef(buffer), Num(4)}).real, -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Attempted to send broadcast packet, but broadcast networking is "
                                                 "not enabled in game options"});
    EXPECT_TRUE(g_sent.empty());
    g_network_broadcast_enabled = true;
    EXPECT_EQ(Call("network_send_broadcast", {Num(id), Num(6510), BufferRef(buffer), Num(4)}).real, 4);
    g_network_broadcast_enabled = false;
    // The hook and the option are put back before the ASSERT, because a failed ASSERT leaves the
    // test and later tests would keep the recorder.
    PlatformSocket_SetSendTo(nullptr);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].bytes, "ping");
    // The socket is an IPv6 one, so the IPv4 broadcast address appears in its mapped form.
    EXPECT_EQ(g_sent[0].address, "::ffff:255.255.255.255");
    EXPECT_EQ(g_sent[0].port, 6510);
    // With multicast on, one more copy goes to the all-nodes group through
    // every multicast interface.
    Call("network_set_config", {Num(6), Num(id)});
    g_sent.clear();
    PlatformSocket_SetSendTo(RecordSend);
    g_network_broadcast_enabled = true;
    // The result stays 4 although several copies go out: it isn't the sum over the multicast
    // sends.
    EXPECT_EQ(Call("network_send_broadcast", {Num(id), Num(6511), BufferRef(buffer), Num(4)}).real, 4);
    g_network_broadcast_enabled = false;
    PlatformSocket_SetSendTo(nullptr);
    // Entry 0 is the broadcast itself and one entry follows for each interface, so with 2
    // interfaces 3 datagrams are expected. With none, the loop below has nothing to check.
    ASSERT_EQ(g_sent.size(), 1 + Network_GetInterfaces().size());
    for (size_t i = 1; i < g_sent.size(); ++i) EXPECT_EQ(g_sent[i].address, "ff02::1");
    // Only datagram sockets broadcast.
    int32_t tcp = NewSocket(0);
    Call("network_send_broadcast", {Num(tcp), Num(6510), BufferRef(buffer), Num(4)});
    EXPECT_NE(Console().find("network_send_broadcast - can only send broadcast on UDP sockets\n"), std::string::npos);
}

TEST(PlatformMulticast, TurningItOffLeavesEveryGroupOnUdpAndOnlyFlagsOtherKinds) {
    PlatformSocket udp(eSocketType_udp);
    ASSERT_EQ(udp.Create(), 0);
    udp.SyncMulticast({1, 0x7FFFFFF0u});  // loopback, and an index no interface has
    // The index that can't be joined is left out of the set, so the set lists real memberships and
    // not what was asked for.
    EXPECT_EQ(udp.m_JoinedInterfaces, InterfaceSet{1});
    udp.SetMulticast(false);
    EXPECT_FALSE(udp.m_Multicast);
    EXPECT_TRUE(udp.m_JoinedInterfaces.empty());

    PlatformSocket tcp(eSocketType_tcp);
    ASSERT_EQ(tcp.Create(), 0);
    // Refreshed first, so that the empty set below comes from the socket's kind and not from an
    // interface list that was never filled.
    Network_RefreshInterfaces();
    tcp.SetMulticast(true);
    EXPECT_TRUE(tcp.m_Multicast);
    EXPECT_TRUE(tcp.m_JoinedInterfaces.empty());
}

TEST(PlatformSocketListen, AcceptedPeerIsNamedInTheMappedForm) {
    g_network_bind_loopback = true;
    PlatformSocket listener(eSocketType_tcp);
    ASSERT_EQ(listener.Create(), 0);
    ASSERT_EQ(listener.BindPort(0), 0);
    ASSERT_EQ(listener.Listen(4), 0);
    sockaddr_in6 a{};
    socklen_t length = sizeof a;
    getsockname(listener.m_Descriptor, reinterpret_cast<sockaddr*>(&a), &length);
    PlatformSocket client(eSocketType_tcp);
    ASSERT_EQ(client.Connect("127.0.0.1", ntohs(a.sin6_port)), 0);
    EXPECT_STREQ(client.m_AddressText, "::ffff:127.0.0.1");
    // Accept returns a bare descriptor, which this constructor wraps. The address text and port
    // are filled in only by the GetPeerName call that follows.
    PlatformSocket accepted(listener.Accept(), eSocketType_tcp);
    ASSERT_GE(accepted.m_Descriptor, 0);
    ASSERT_EQ(accepted.GetPeerName(), 0);
    EXPECT_STREQ(accepted.m_AddressText, "::ffff:127.0.0.1");
    // The port the accepted side sees as its peer must be the client's own local port, which the
    // system chose while connecting.
    getsockname(client.m_Descriptor, reinterpret_cast<sockaddr*>(&a), &length);
    EXPECT_EQ(accepted.m_OtherPort, ntohs(a.sin6_port));
    // A closed socket has no descriptor and can't be closed twice.
    EXPECT_EQ(client.Close(), 0);
    EXPECT_EQ(client.m_Descriptor, -1);
    EXPECT_EQ(client.Close(), -1);
}

TEST(PlatformSocketKinds, OnlyTcpUdpAndWebSocketKindsGetADescriptor) {
    for (int32_t kind = 0; kind < 9; ++kind) {
        PlatformSocket s(kind);
        // The accepted kinds are 0, 1, 6 and 7. The others in the range must fail and leave the
        // descriptor negative.
        const bool made = kind == 0 || kind == 1 || kind == 6 || kind == 7;
        EXPECT_EQ(s.Create(), made ? 0 : -1) << kind;
        EXPECT_EQ(s.m_Descriptor >= 0, made) << kind;
    }
}

// ---- addresses -------------------------------------------------------------------------------

TEST(NetworkAddressText, EachFamilyHasItsForm) {
    struct Case {
        const char* address;
        uint32_t scope;
        const char* text;
    } cases[] = {
        {"::ffff:127.0.0.1", 0, "127.0.0.1"},
        {"::1", 0, "::1"},
        {"fe80::1", 3, "fe80::1%3"},
        {"2001:db8::5", 7, "2001:db8::5"},
    };
    // The scope is appended only to the link-local address: fe80::1 with scope 3 gives
    // "fe80::1%3", while 2001:db8::5 drops its scope 7. A mapped address loses its prefix.
    for (const Case& c : cases) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, c.address, &a.sin6_addr);
        a.sin6_scope_id = c.scope;
        char text[64];
        EXPECT_EQ(Network_AddressToText(reinterpret_cast<sockaddr*>(&a), text, sizeof text), 1);
        EXPECT_STREQ(text, c.text);
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
    // The old content shows that the call replaces the text instead of appending to it.
    char text[64] = "junk";
    EXPECT_EQ(Network_AddressToText(reinterpret_cast<sockaddr*>(&v4), text, sizeof text), 1);
    EXPECT_STREQ(text, "10.1.2.3");
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_EQ(Network_AddressToText(&other, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

TEST(NetworkStatus, IsTwoOrZero) {
    // Which of the two values comes back may depend on the machine's network, so the test accepts
    // both and refuses everything else, 1 included.
    const int32_t status = Network_GetStatus();
    EXPECT_TRUE(status == 0 || status == 2) << status;
}

}  // namespace
