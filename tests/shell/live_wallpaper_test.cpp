// The wallpaper host's client against a loopback host made here, on a clock
// the test drives: the connect, the ping each period, a reconnect a period
// after a refused ping, packets joined and split across reads, and each kind
// of bad input dropping the link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "shell/live_wallpaper.h"
#include "support/capture_console.h"

namespace {

int64_t s_now = 0;
int64_t FakeClock() { return s_now; }

std::string Packet(const std::string& text, int32_t length) {
    const uint32_t n = uint32_t(length);
    std::string p{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    return p + text;
}
std::string Packet(const std::string& text) { return Packet(text, int32_t(text.size())); }

// A one-client loopback host.
class Host {
public:
    Host() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listener, 4);
        socklen_t len = sizeof a;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Host() {
        if (m_client >= 0) close(m_client);
        if (m_listener >= 0) close(m_listener);
    }
    bool Accept() {
        pollfd p{m_listener, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return false;
        m_client = accept(m_listener, nullptr, nullptr);
        return m_client >= 0;
    }
    void Write(const std::string& bytes) { ASSERT_EQ(send(m_client, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    // Reads exactly n bytes (bounded wait).
    std::string Read(size_t n) {
        std::string out;
        while (out.size() < n) {
            pollfd p{m_client, POLLIN, 0};
            if (poll(&p, 1, 20000) != 1) break;
            char buf[256];
            const ssize_t got = recv(m_client, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buf, size_t(got));
        }
        return out;
    }
    // True when the client closed its end (bounded wait).
    bool PeerClosed() {
        pollfd p{m_client, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return false;
        char c;
        return recv(m_client, &c, 1, 0) == 0;
    }
    void CloseListener() {
        close(m_listener);
        m_listener = -1;
    }
    int32_t port = 0;

private:
    int m_listener = -1, m_client = -1;
};

class LiveWallpaper : public ::testing::Test {
protected:
    void SetUp() override { s_now = 0; }
    // Steps the client until the console holds the text (bounded).
    bool StepUntil(WallpaperClient& client, const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            client.Process();
            if (m_console.Contains(text)) return true;
        }
        return false;
    }
    CaptureConsole m_console;
};

TEST_F(LiveWallpaper, PingsEachPeriodAndHandlesPacketsInOrder) {
    Host host;
    WallpaperClient client("127.0.0.1", host.port, FakeClock);
    client.Connect();
    EXPECT_TRUE(m_console.Contains("Connecting to 127.0.0.1:" + std::to_string(host.port) + "...\n"));
    ASSERT_TRUE(host.Accept());
    client.Process();  // before the period: no ping
    s_now = WallpaperClient::kPeriod;
    client.Process();
    EXPECT_EQ(host.Read(20), Packet("{\"type\": \"ping\"}"));
    s_now += WallpaperClient::kPeriod - 1;
    client.Process();
    s_now += 1;
    client.Process();
    EXPECT_EQ(host.Read(20), Packet("{\"type\": \"ping\"}")) << "the second ping a period later";

    // Two packets in one write, the second one's text being the ping itself (ignored).
    host.Write(Packet("{\"type\":\"config_update\",\"value\":{\"a\":1}}") + Packet("{\"type\": \"ping\"}"));
    ASSERT_TRUE(StepUntil(client, "processing message of 16 bytes"));
    const std::string text = m_console.Text();
    EXPECT_LT(text.find("config_update"), text.find("of 16 bytes")) << text;
    // One split across two steps: kept, then handled whole.
    const std::string split = Packet("{\"type\":\"subscription_data\",\"value\":{}}");
    host.Write(split.substr(0, 7));
    ASSERT_TRUE(StepUntil(client, "read 7 bytes"));
    EXPECT_FALSE(m_console.Contains("subscription_data"));
    host.Write(split.substr(7));
    EXPECT_TRUE(StepUntil(client, "subscription_data"));
    EXPECT_TRUE(client.HasSocket());
    EXPECT_FALSE(m_console.Contains("Error"));
}

TEST_F(LiveWallpaper, BadInputDropsTheLink) {
    const struct {
        const char* what;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"negative length", Packet("x", -1), "bad packet length -1"},
        {"oversized length", Packet("x", WallpaperClient::kBufferSize + 1), "bad packet length 65537"},
        {"not JSON", Packet("{junk"), "JSON parse error of packet."},
        {"not an object", Packet("[1,2]"), "Unsupported structure of packet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        WallpaperClient client("127.0.0.1", host.port, FakeClock);
        client.Connect();
        ASSERT_TRUE(host.Accept());
        host.Write(c.bytes);
        ASSERT_TRUE(StepUntil(client, c.line)) << m_console.Text();
        EXPECT_FALSE(client.HasSocket());
        EXPECT_TRUE(host.PeerClosed());
    }
}

TEST_F(LiveWallpaper, AFailedPingReconnectsAPeriodLater) {
    WallpaperClient* client = nullptr;
    {
        Host host;
        client = new WallpaperClient("127.0.0.1", host.port, FakeClock);
        client->Connect();
        ASSERT_TRUE(host.Accept());
    }  // the host goes: its end resets, nothing listens on the port
    // A ping may still be taken by the kernel before the reset is seen; a later one fails and drops the socket.
    for (int i = 0; i < 100 && client->HasSocket(); ++i) {
        s_now += WallpaperClient::kPeriod;
        client->Process();
    }
    EXPECT_FALSE(client->HasSocket());
    EXPECT_TRUE(m_console.Contains("Error sending packet."));
    // The next attempt waits a full period.
    const std::string before = m_console.Text();
    s_now += WallpaperClient::kPeriod - 1;
    client->Process();
    EXPECT_EQ(m_console.Text(), before) << "no attempt before the period has passed";
    s_now += 1;
    client->Process();
    EXPECT_NE(m_console.Text().find("Connecting to", before.size()), std::string::npos);
    delete client;
}

// The reassembly on its own: any split of a valid stream handles the same messages.
TEST_F(LiveWallpaper, FeedKeepsIncompleteBytes) {
    WallpaperClient client("127.0.0.1", 1, FakeClock);
    const std::string stream = Packet("{\"type\":\"a\"}") + Packet("{\"type\":\"b\"}");
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        m_console.Clear();
        EXPECT_TRUE(client.Feed(reinterpret_cast<const uint8_t*>(stream.data()), int32_t(cut)));
        EXPECT_TRUE(client.Feed(reinterpret_cast<const uint8_t*>(stream.data() + cut), int32_t(stream.size() - cut)));
        const std::string text = m_console.Text();
        ASSERT_NE(text.find("\"a\""), std::string::npos) << cut;
        EXPECT_LT(text.find("\"a\""), text.find("\"b\"")) << cut;
    }
    EXPECT_EQ(client.Send("x", 1), -1) << "no socket";
}

}  // namespace
