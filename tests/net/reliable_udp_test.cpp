// Reliable UDP between engine sockets through a lossy Python relay, against
// Python's zlib CRC, and the bounds on its records.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/hashes.h"
#include "net/network.h"
#include "net/reliable_udp.h"
#include "net/socket.h"
#include "net_test_support.h"

namespace {

class ReliableUdp : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        RELY_Reset();
    }
    void TearDown() override {
        g_network_rely_max_peers = 4096;
        NetTest::TearDown();
        RELY_Reset();
    }
    // A bound, reliable UDP socket and its port.
    int32_t NewReliable(int* port) {
        *port = FreePort();
        const int32_t id = static_cast<int32_t>(Call("network_create_socket_ext", {Num(1), Num(*port)}).real);
        Call("network_set_config", {Num(2), Num(id)});
        return id;
    }
};

TEST_F(ReliableUdp, EachDatagramArrivesOnceThroughALossyRelay) {
    int portA = 0, portB = 0;
    const int32_t a = NewReliable(&portA), b = NewReliable(&portB);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    PeerProcess relay;
    const int relayPort =
        relay.Start({"relay", std::to_string(portB), "--seed", "7", "--drop", "0.25", "--dup", "0.2", "--reorder",
                     "0.2"});
    ASSERT_GT(relayPort, 0);
    constexpr int kCount = 30;
    for (int i = 0; i < kCount; ++i) {
        const std::string payload = "datagram " + std::to_string(i);
        EXPECT_EQ(Call("network_send_udp", {Num(a), Str("127.0.0.1"), Num(relayPort),
                                            BufferRef(MakeBuffer(payload)), Num(payload.size())})
                      .real,
                  static_cast<double>(payload.size()));
    }
    // Lost datagrams come again after 3 seconds, one a frame; a datagram the
    // relay drops several times takes several rounds, so the wait is generous
    // (it ends as soon as all have arrived).
    std::vector<NetEvent> events = PumpUntil(kCount, 3 * kWaitBound);
    std::multiset<std::string> got;
    for (const NetEvent& e : events) got.insert(e.bytes);
    EXPECT_EQ(got.size(), static_cast<size_t>(kCount)) << Console();
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(got.count("datagram " + std::to_string(i)), 1u) << i;
    bool dropped = false;
    for (const std::string& line : relay.Lines()) dropped |= line.rfind("DROP", 0) == 0;
    EXPECT_TRUE(dropped);
    // Nothing more arrives: the resends of what B already had are duplicates.
    PumpFrames(100);
    EXPECT_EQ(m_events.size(), static_cast<size_t>(kCount));
    (void)b;
}

TEST_F(ReliableUdp, CrcMatchesZlibAndBadOrRepeatedDatagramsAreDropped) {
    int port = 0;
    const int32_t id = NewReliable(&port);
    PeerProcess peer;
    peer.Start({"relysend", std::to_string(port), "--payloads", "6f6e65,74776f", "--flip", "1", "--plain", "7a",
                "--hold", "told"});
    ASSERT_TRUE(PumpUntilLine(peer, "ACK ok 1,2"));
    PumpUntil(3);
    std::vector<std::string> bytes;
    for (const NetEvent& e : m_events) bytes.push_back(e.bytes);
    // "one" once (its copy with a flipped bit and its duplicate dropped), "two",
    // and the plain datagram from offset 8.
    EXPECT_EQ(bytes, (std::vector<std::string>{"one", "two", "z"})) << Console();
    const std::string log = Console();
    EXPECT_NE(log.find("RELY: crc on incoming packet from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("Already received packet 1 from 127.0.0.1:"), std::string::npos);
    bool acknowledged = false;
    for (const std::string& line : peer.Lines()) acknowledged |= line == "ACK ok 1,2";
    EXPECT_TRUE(acknowledged);
    (void)id;
}

TEST_F(ReliableUdp, AFullRingIsAcknowledgedAtOnce) {
    for (uint32_t n = 1; n <= 253; ++n) {
        const std::vector<uint8_t> d = RELY_Build(1, n, nullptr, 0);
        EXPECT_EQ(RELY_Receive(60, d.data(), static_cast<int32_t>(d.size()), "127.0.0.1", 9), 12);
    }
    EXPECT_EQ(RELY_PendingResends(), 0);
    const std::vector<uint8_t> last = RELY_Build(1, 254, nullptr, 0);
    RELY_Receive(60, last.data(), static_cast<int32_t>(last.size()), "127.0.0.1", 9);
    EXPECT_EQ(RELY_PendingResends(), 1);  // the list, queued until acknowledged itself
}

TEST_F(ReliableUdp, RecordsStayBounded) {
    g_network_rely_max_peers = 1000;
    const std::vector<uint8_t> d = RELY_Build(1, 1, reinterpret_cast<const uint8_t*>("x"), 1);
    for (int port = 1; port <= 10000; ++port)
        RELY_Receive(61, d.data(), static_cast<int32_t>(d.size()), "127.0.0.1", port);
    EXPECT_EQ(RELY_PeerCount(), 1000);
    // The newest peers stay: the 10,000th is still known (a repeat is a duplicate).
    EXPECT_EQ(RELY_Receive(61, d.data(), static_cast<int32_t>(d.size()), "127.0.0.1", 10000), -1);
    // Malformed datagrams.
    const uint8_t shortOne[6] = {};
    EXPECT_EQ(RELY_Receive(61, shortOne, sizeof shortOne, "127.0.0.1", 1), -1);
    std::vector<uint8_t> unknown = RELY_Build(7, 1, nullptr, 0);
    EXPECT_EQ(RELY_Receive(61, unknown.data(), static_cast<int32_t>(unknown.size()), "127.0.0.1", 1), -1);
    EXPECT_NE(Console().find("(unknown type).  discarding!"), std::string::npos);
    // A freed socket's records go with it.
    int port = 0;
    const int32_t id = NewReliable(&port);
    Call("network_send_udp", {Num(id), Str("127.0.0.1"), Num(FreePort()), BufferRef(MakeBuffer("gone")), Num(4)});
    EXPECT_EQ(RELY_PendingResends(), 1);
    Call("network_destroy", {Num(id)});
    EXPECT_EQ(RELY_PendingResends(), 0);
}

TEST(ReliableUdpFormat, HeaderAndCrcAsTheWireSays) {
    const std::vector<uint8_t> d = RELY_Build(1, 0x01020304, reinterpret_cast<const uint8_t*>("ab"), 2);
    ASSERT_EQ(d.size(), 14u);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 4, d.end()),
              (std::vector<uint8_t>{1, 0, 0, 0, 4, 3, 2, 1, 'a', 'b'}));
    const uint32_t crc = d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
    EXPECT_EQ(crc, CRC32_Compute(d.data() + 4, 10));
}

}  // namespace
