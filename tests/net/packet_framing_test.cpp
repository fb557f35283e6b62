// Cutting received bytes into packets, and the client side of the handshake
// over a local socket pair.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "net/packet_framing.h"
#include "net/server.h"
#include "net/socket.h"
#include "support/capture_console.h"
#include "support/wait_until.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The low byte goes first whatever the host's own order, so 12 is stored as 0c 00 00 00.
void PutU32(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A frame is three 32-bit words (magic, header size, payload length) and then the payload. The
// length leaves the header out: "alpha" announces 5 and takes 12 + 5 = 17 bytes.
Bytes Framed(const std::string& payload) {
    Bytes b;
    PutU32(&b, kPacketMagic);
    PutU32(&b, kPacketHeaderSize);
    PutU32(&b, static_cast<uint32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Unlike in Framed, the third word counts the whole packet, header included. The filler starts
// after the 12 bytes already written, so its first letter is 'a' + 12, an 'm'.
Bytes DebugPacket(uint32_t total) {
    Bytes b;
    PutU32(&b, kDebugPacketMagic);
    PutU32(&b, kDebugPacketHeaderSize);
    PutU32(&b, total);
    while (b.size() < total) b.push_back(static_cast<uint8_t>('a' + b.size() % 26));
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Only the upper bound is clamped, so an end of 99 or 999 means "to the end". The start must lie
// within the bytes.
Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + std::min(to, b.size())); }

// Each read given to UnpackWFS in turn, as the receive paths do; gives the
// packets in order, each as a string, with "|" after the packets of each read.
std::string Feed(qbSocket* s, const std::vector<Bytes>& reads) {
    std::string out;
    for (const Bytes& read : reads) {
        // The pointers start over for each read, so a packet that spans two reads can be completed
        // only from what the socket itself has kept.
        const uint8_t* cursor = read.data();
        const uint8_t* end = cursor + read.size();
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        // Ends the loop after 99 packets from one read, so an UnpackWFS that stops advancing fails
        // the comparison instead of hanging the test.
        int guard = 0;
        while (UnpackWFS(s, &cursor, &end, &packet, &length) && ++guard < 100)
            out += "[" + std::string(reinterpret_cast<const char*>(packet), length) + "]";
        // The bar is written even when a read gave nothing: "|[alpha]|" means the first read
        // yielded no packet and the second completed it.
        out += "|";
    }
    return out;
}

TEST(UnpackWFS, StreamReadsGiveEveryPacketOnceInOrder) {
    const Bytes a = Framed("alpha"), b = Framed("bb"), c = Framed("");
    const Bytes three = Cat({a, b, Framed("c")});
    struct Case {
        const char* name;
        std::vector<Bytes> reads;
        std::string expected;
    } cases[] = {
        {"header, then payload", {Slice(a, 0, 12), Slice(a, 12, 99)}, "|[alpha]|"},
        {"split inside the header", {Slice(a, 0, 5), Slice(a, 5, 99)}, "|[alpha]|"},
        {"three in one read", {three}, "[alpha][bb][c]|"},
        {"two and a half, then the rest", {Slice(three, 0, a.size() + b.size() + 7), Slice(three, a.size() + b.size() + 7, 999)},
         "[alpha][bb]|[c]|"},
        {"empty payload", {c}, "[]|"},
        {"one byte a read", {}, ""},
    };
    // Filled in here because the number of reads depends on the frame: 17 bytes make 17 reads, of
    // which the first 16 give a bare bar and the last the packet.
    for (size_t i = 0; i < a.size(); ++i) cases[5].reads.push_back(Slice(a, i, i + 1));
    cases[5].expected = std::string(a.size() - 1, '|') + "[alpha]|";
    for (const Case& c : cases) {
        // A new socket for each case, so no partial bytes pass from one to the next.
        qbSocket s(eSocketType_tcp);
        EXPECT_EQ(Feed(&s, c.reads), c.expected) << c.name;
        // Once the last packet is out, no byte may stay behind to be taken for the start of the
        // next header.
        EXPECT_EQ(s.m_PartialHeld, 0) << c.name;
    }
}

TEST(UnpackWFS, MalformedStreamDataIsDroppedWithAWarningAndNothingKept) {
    CaptureConsole console;
    Bytes huge;
    PutU32(&huge, kPacketMagic);
    PutU32(&huge, kPacketHeaderSize);
    // One past the limit, the smallest length that has to be refused.
    PutU32(&huge, g_network_max_packet_length + 1);
    Bytes shortDebug = DebugPacket(44);
    // Byte 8 is the low byte of the total. The other three are zero for 44, so the total now reads
    // 20.
    shortDebug[8] = 20;  // a total below the debugger header
    struct Case {
        const char* name;
        Bytes bad;
    } cases[] = {
        {"unknown magic", Bytes(20, 'x')},
        {"header size not 12", [] { Bytes b = Framed("abc"); b[4] = 13; return b; }()},
        {"length over the cap", huge},
        {"debugger total below its header", shortDebug},
    };
    for (const Case& c : cases) {
        qbSocket s(eSocketType_tcp);
        // The warning names the socket by this id.
        s.m_Id = 5;
        // Without this, the warning of an earlier case would satisfy the check of a later one.
        console.Clear();
        // The next read is examined afresh.
        EXPECT_EQ(Feed(&s, {c.bad, Framed("ok")}), "|[ok]|") << c.name;
        EXPECT_TRUE(console.Contains("WARNING: Discarding malformed data on socket 5 - are you mixing raw/non-raw network APIs?\n"))
            << c.name;
    }
}

TEST(UnpackWFS, AnnouncedLengthsNeverGrowThePartialBufferPastTheCap) {
    qbSocket s(eSocketType_tcp);
    Bytes atCap;
    PutU32(&atCap, kPacketMagic);
    PutU32(&atCap, kPacketHeaderSize);
    // A length near the top of the 32-bit range, which is -16 when read as signed. A size check
    // done in signed arithmetic would let it through.
    PutU32(&atCap, 0xFFFFFFF0u);
    atCap.resize(64, 'z');
    EXPECT_EQ(Feed(&s, {atCap}), "|");
    EXPECT_EQ(s.m_PartialHeld, 0);
    // The buffer may be no larger than the 64 bytes that really came, whatever the header
    // announces.
    EXPECT_LE(s.m_Partial.size(), 64u);
}

// The 50 bytes are cut at 30, inside the 44-byte debugger header. The packet comes out with its
// header, where an ordinary frame is stripped to its payload.
TEST(UnpackWFS, DebuggerPacketOnAScriptSocketIsDataWithItsHeader) {
    qbSocket s(eSocketType_tcp);
    Bytes d = DebugPacket(50);
    std::string expected = "[" + std::string(d.begin(), d.end()) + "]";
    EXPECT_EQ(Feed(&s, {Slice(d, 0, 30), Slice(d, 30, 99)}), "|" + expected + "|");
}

// A datagram is complete in itself. The one cut at 14 bytes announces 5 payload bytes but carries
// 2, so it is delivered whole, header included, rather than held for more. All cases share one
// socket, which would expose bytes kept from an earlier datagram.
TEST(UnpackWFS, DatagramsGiveExactlyOnePacketFramedOrNot) {
    qbSocket s(eSocketType_udp);
    const Bytes framed = Framed("hello");
    struct Case {
        Bytes datagram;
        std::string expected;
    } cases[] = {
        {framed, "[hello]|"},
        {Bytes{'r', 'a', 'w'}, "[raw]|"},
        {Slice(framed, 0, 14), "[" + std::string(framed.begin(), framed.begin() + 14) + "]|"},
        {Bytes(20, 'x'), "[" + std::string(20, 'x') + "]|"},
    };
    for (const Case& c : cases) EXPECT_EQ(Feed(&s, {c.datagram}), c.expected);
}

TEST(UnpackWFS, RawStreamsPassEveryReadThrough) {
    qbSocket s(eSocketType_tcp);
    // With this set, even a well-formed frame is passed on with its 12 header bytes.
    s.m_Raw = true;
    const Bytes x = Framed("x");
    EXPECT_EQ(Feed(&s, {x, Bytes{'y'}}), "[" + std::string(x.begin(), x.end()) + "]|[y]|");
}

TEST(UnpackWFS, ServerSideReplyIsSixteenBytes) {
    qbSocket s(eSocketType_tcp);
    qbServer server(false);
    s.m_OwningServer = &server;
    // In this state the socket expects the client's handshake reply, which is taken by its size
    // and not by a magic: 9 + 7 bytes give one packet of 16.
    s.m_ServerState = 1;
    Bytes reply(20, 'r');
    EXPECT_EQ(Feed(&s, {Slice(reply, 0, 9), Slice(reply, 9, 16)}), "|[" + std::string(16, 'r') + "]|");
}

// ---- the client handshake --------------------------------------------------------------------

class Handshake : public ::testing::Test {
protected:
    // The socket under test owns one end of a connected pair and the test plays the server on the
    // other, so no port or listener is needed.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        m_socket = new qbSocket(fds[0], eSocketType_tcp, false);
        m_socket->m_HandshakeWanted = true;
        m_peer = fds[1];
        m_savedTimeout = g_network_connect_timeout_ms;
    }
    void TearDown() override {
        delete m_socket;
        // A test that closes the peer itself sets m_peer to -1, which keeps the descriptor from
        // being closed twice.
        if (m_peer >= 0) close(m_peer);
        // The time-out is a global, so a test's short value would otherwise carry over into later
        // tests.
        g_network_connect_timeout_ms = m_savedTimeout;
    }
    // A failed ASSERT in here leaves only this helper; the test goes on and its own checks must
    // catch the rest.
    void PeerSends(const void* data, size_t n) { ASSERT_EQ(write(m_peer, data, n), static_cast<ssize_t>(n)); }
    Bytes PeerReads() {
        Bytes got(64);
        pollfd p{m_peer, POLLIN, 0};
        // Waits a second at most and then gives no bytes, so a reply that never comes shows as a
        // mismatch and not as a hang.
        if (poll(&p, 1, 1000) != 1) return {};
        ssize_t n = read(m_peer, got.data(), got.size());
        got.resize(n > 0 ? n : 0);
        return got;
    }
    void SendConfirmation() {
        Bytes c;
        for (uint32_t v : kHandshakeConfirmation) PutU32(&c, v);
        PeerSends(c.data(), c.size());
    }
    // The tests rely on three results: 0 for failed, 1 for still under way, 2 for complete.
    int32_t Step() { return ProcessWFSHandshake(m_socket); }

    qbSocket* m_socket = nullptr;
    int m_peer = -1;
    int32_t m_savedTimeout = 0;
};

TEST_F(Handshake, GreetingInTwoReadsOfNineThenConfirmationCompletes) {
    EXPECT_EQ(Step(), 1);  // started
    PeerSends(kHandshakeGreeting, 9);
    EXPECT_EQ(Step(), 1);
    // Half of the 18 greeting bytes must leave the state as it was, with those nine kept for the
    // next step.
    EXPECT_EQ(m_socket->m_ClientHandshakeState, 1);
    PeerSends(kHandshakeGreeting + 9, 9);
    EXPECT_EQ(Step(), 1);
    // The same step that completes the greeting also sends the reply, which is read from the
    // peer's end below.
    EXPECT_EQ(m_socket->m_ClientHandshakeState, 3);
    Bytes expected;
    for (uint32_t v : kHandshakeReply) PutU32(&expected, v);
    EXPECT_EQ(PeerReads(), expected);
    SendConfirmation();
    EXPECT_EQ(Step(), 2);
}

TEST_F(Handshake, WrongGreetingFailsStepOne) {
    CaptureConsole console;
    EXPECT_EQ(Step(), 1);
    uint8_t wrong[18];
    memcpy(wrong, kHandshakeGreeting, 18);
    // Only the last of the 18 bytes differs, so comparing a mere prefix would not notice it.
    wrong[17] = '!';
    PeerSends(wrong, 18);
    EXPECT_EQ(Step(), 0);
    EXPECT_TRUE(console.Contains("Socket(-1): Handshake step 1 failed (format mismatch).\n"));
}

TEST_F(Handshake, RefusalFailsWithoutWaitingForTheTimeOut) {
    EXPECT_EQ(Step(), 1);
    // The refusal's 6 bytes are fewer than the greeting's 18, so it has to be recognized before a
    // full greeting's worth has arrived.
    PeerSends(kHandshakeRefusal, 6);
    EXPECT_EQ(Step(), 0);
}

TEST_F(Handshake, RefusalAfterTheGreetingFailsStepTwo) {
    EXPECT_EQ(Step(), 1);
    PeerSends(kHandshakeGreeting, 18);
    EXPECT_EQ(Step(), 1);
    // Here the refusal stands where the confirmation is expected, and that step must know it as
    // well.
    PeerSends(kHandshakeRefusal, 6);
    EXPECT_EQ(Step(), 0);
}

TEST_F(Handshake, ClosedStreamFailsAtOnce) {
    EXPECT_EQ(Step(), 1);
    // Five bytes are held when the stream ends. The other 13 can no longer come, so the step must
    // fail rather than keep waiting.
    PeerSends(kHandshakeGreeting, 5);
    close(m_peer);
    m_peer = -1;
    EXPECT_EQ(Step(), 0);
}

TEST_F(Handshake, WrongConfirmationFailsStepTwo) {
    CaptureConsole console;
    EXPECT_EQ(Step(), 1);
    PeerSends(kHandshakeGreeting, 18);
    EXPECT_EQ(Step(), 1);
    Bytes c;
    PutU32(&c, kHandshakeConfirmation[0]);
    PutU32(&c, kHandshakeConfirmation[1]);
    // The two signature words are right and only the size is wrong. The log prints the signatures
    // as signed numbers, hence the negative values.
    PutU32(&c, 13);
    PeerSends(c.data(), c.size());
    EXPECT_EQ(Step(), 0);
    EXPECT_TRUE(console.Contains("ProcessWFSHandshakeData2 failed SIG1 -558907731 SIG2 -267534613 Size 13\n"));
}

TEST_F(Handshake, SilentServerFailsAfterTheConnectTimeOut) {
    g_network_connect_timeout_ms = 30;
    EXPECT_EQ(Step(), 1);
    // Starts as "under way", so if the wait gives up, the check on the result fails too.
    int32_t result = 1;
    EXPECT_TRUE(WaitUntil([&] { return (result = Step()) != 1; }));
    EXPECT_EQ(result, 0);
}

TEST_F(Handshake, NotWantedCompletesAtOnce) {
    // Without a handshake the very first step reports completion, though the peer has sent
    // nothing.
    m_socket->m_HandshakeWanted = false;
    EXPECT_EQ(Step(), 2);
}

}  // namespace
