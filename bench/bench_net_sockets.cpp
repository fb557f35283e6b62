// Framed packets between two engine sockets on loopback TCP beside a plain
// POSIX socket pair doing the same framing by hand: packets per second one
// way, and the round trip of one packet and its echo. The engine side runs
// the whole receive path (available bytes, read, UnpackWFS, a new buffer and
// a queued data event per packet, the events delivered and freed); the
// yardstick reads each 12-byte header and its payload into one reused array.
// Each benchmark reports both rates and engine / yardstick as "ratio".
// WebSocket messages go from an engine ws client socket to the engine's own
// raw kind-6 server (masked client frames, unmasked and cut back into
// messages by the server), beside the same plain socket pair.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/console.h"
#include "data/async_request.h"
#include "net/network.h"
#include "net/packet_framing.h"
#include "net/server.h"
#include "net/socket.h"

namespace {

constexpr int kPayload = 64;
constexpr int kBurst = 20000;
constexpr int kRoundTrips = 2000;

int64_t s_delivered = 0;
int32_t CountCreate() { return -1; }
void CountReal(int32_t, const char* key, int32_t) {
    if (!strcmp(key, "type")) ++s_delivered;
}
void IgnoreString(int32_t, const char*, const char*) {}
void IgnoreBuffer(int32_t, const char*, int32_t) {}
const NetworkEventMaps kCountingMaps = {CountCreate, CountReal, IgnoreString, IgnoreBuffer};

// A connected loopback TCP pair of descriptors.
void LoopbackPair(int* client, int* server) {
    int listener = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof a;
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    *client = socket(AF_INET6, SOCK_STREAM, 0);
    connect(*client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    *server = accept(listener, nullptr, nullptr);
    close(listener);
    int one = 1;
    setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(*server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// ---- the engine pair -------------------------------------------------------------------------

struct EnginePair {
    qbSocket* a;
    qbSocket* b;
    EnginePair() {
        int client, server;
        LoopbackPair(&client, &server);
        a = new qbSocket(client, eSocketType_tcp, false);
        b = new qbSocket(server, eSocketType_tcp, false);
        a->AllocReceiveBuffer(65536);
        b->AllocReceiveBuffer(65536);
        a->Create();
        b->Create();
        // Blocking sends without a time-out: a burst must not lose packets.
        a->SetTimeouts(0, 0);
        b->SetTimeouts(0, 0);
    }
    ~EnginePair() {
        delete a;
        delete b;
    }
    // Receives on s until `count` more packets were delivered.
    static void ReceiveAll(qbSocket* s, int64_t count) {
        const int64_t target = s_delivered + count;
        while (s_delivered < target) {
            if (!s->ReceiveStream(nullptr)) {
                pollfd p{s->m_Descriptor, POLLIN, 0};
                poll(&p, 1, 100);
            }
            LoadSave_ProcessRequests(nullptr);
        }
    }
};

// ---- the yardstick ---------------------------------------------------------------------------

void WriteAll(int fd, const uint8_t* data, size_t n) {
    while (n) {
        ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0) return;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
}

void ReadAll(int fd, uint8_t* data, size_t n) {
    while (n) {
        ssize_t got = recv(fd, data, n, 0);
        if (got <= 0) return;
        data += got;
        n -= static_cast<size_t>(got);
    }
}

void PosixSend(int fd, const uint8_t* payload, uint32_t length) {
    uint8_t packet[12 + kPayload];
    Packet_WriteHeader(packet, length);
    memcpy(packet + 12, payload, length);
    WriteAll(fd, packet, 12 + length);
}

void PosixReceive(int fd, std::vector<uint8_t>* into) {
    uint8_t header[12];
    ReadAll(fd, header, 12);
    uint32_t length;
    memcpy(&length, header + 8, 4);
    into->resize(length);
    ReadAll(fd, into->data(), length);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Seconds for kBurst framed packets from pc to ps, sent by a thread.
double PosixBurst(int pc, int ps, const uint8_t* payload) {
    std::vector<uint8_t> got;
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] {
        for (int i = 0; i < kBurst; ++i) PosixSend(pc, payload, kPayload);
    });
    for (int i = 0; i < kBurst; ++i) PosixReceive(ps, &got);
    sender.join();
    return Seconds(start);
}

void Setup() {
    g_DebugConsole = g_NullConsole;
    Network_SetEventMaps(&kCountingMaps);
}

// ---- benchmarks ------------------------------------------------------------------------------

void BM_FramedPacketsOneWay(benchmark::State& state) {
    Setup();
    EnginePair engine;
    int pc, ps;
    LoopbackPair(&pc, &ps);
    uint8_t payload[kPayload];
    memset(payload, 'p', sizeof payload);
    double engineTime = 0, posixTime = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::thread sender([&] {
            for (int i = 0; i < kBurst; ++i) engine.a->SendPacket(payload, kPayload);
        });
        EnginePair::ReceiveAll(engine.b, kBurst);
        sender.join();
        engineTime += Seconds(start);

        posixTime += PosixBurst(pc, ps, payload);
    }
    const double n = static_cast<double>(state.iterations()) * kBurst;
    state.counters["engine_packets/s"] = n / engineTime;
    state.counters["posix_packets/s"] = n / posixTime;
    state.counters["ratio"] = (n / engineTime) / (n / posixTime);
    close(pc);
    close(ps);
}
BENCHMARK(BM_FramedPacketsOneWay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FramedRoundTrip(benchmark::State& state) {
    Setup();
    EnginePair engine;
    int pc, ps;
    LoopbackPair(&pc, &ps);
    uint8_t payload[kPayload];
    memset(payload, 'r', sizeof payload);
    std::vector<uint8_t> got;
    double engineTime = 0, posixTime = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRoundTrips; ++i) {
            engine.a->SendPacket(payload, kPayload);
            EnginePair::ReceiveAll(engine.b, 1);
            engine.b->SendPacket(payload, kPayload);
            EnginePair::ReceiveAll(engine.a, 1);
        }
        engineTime += Seconds(start);

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRoundTrips; ++i) {
            PosixSend(pc, payload, kPayload);
            PosixReceive(ps, &got);
            PosixSend(ps, got.data(), static_cast<uint32_t>(got.size()));
            PosixReceive(pc, &got);
        }
        posixTime += Seconds(start);
    }
    const double n = static_cast<double>(state.iterations()) * kRoundTrips;
    state.counters["engine_us/rt"] = engineTime / n * 1e6;
    state.counters["posix_us/rt"] = posixTime / n * 1e6;
    // Above 1: the engine's round trip takes that many times the yardstick's.
    state.counters["ratio"] = (engineTime / n) / (posixTime / n);
    close(pc);
    close(ps);
}
BENCHMARK(BM_FramedRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

void BM_WebSocketMessagesOneWay(benchmark::State& state) {
    Setup();
    g_network_bind_loopback = true;
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
    close(probe);
    const int port = ntohs(a.sin_port);
    const int32_t serverSlot = Network_AllocSocket();
    auto* server = new qbServer(true);
    g_NetworkSlots[serverSlot].server = server;
    if (server->Open(eSocketType_ws, port, 4, false) != 0) {
        state.SkipWithError("no server");
        FreeSocket(serverSlot);
        return;
    }
    server->SetId(serverSlot);
    const int32_t clientSlot = Network_AllocSocket();
    auto* client = new qbSocket(eSocketType_ws);
    g_NetworkSlots[clientSlot].socket = client;
    client->m_Id = clientSlot;
    client->AllocReceiveBuffer(65536);
    client->m_Raw = true;
    if (ConnectWrap(client, ("ws://127.0.0.1:" + std::to_string(port)).c_str(), 0, false) != 0) {
        state.SkipWithError("no connection");
        Network_FreeAllSockets();
        return;
    }
    for (int i = 0; i < 100; ++i) server->Process();  // the connect event
    LoadSave_ProcessRequests(nullptr);
    int pc, ps;
    LoopbackPair(&pc, &ps);
    uint8_t payload[kPayload];
    memset(payload, 'w', sizeof payload);
    double engineTime = 0, posixTime = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const int64_t target = s_delivered + kBurst;
        for (int i = 0; i < kBurst; ++i) {
            client->SendFramed(payload, kPayload, false, false);
            if ((i & 63) == 0) server->Process();
        }
        while (s_delivered < target) {
            server->Process();
            LoadSave_ProcessRequests(nullptr);
        }
        engineTime += Seconds(start);

        posixTime += PosixBurst(pc, ps, payload);
    }
    const double n = static_cast<double>(state.iterations()) * kBurst;
    state.counters["engine_messages/s"] = n / engineTime;
    state.counters["posix_packets/s"] = n / posixTime;
    state.counters["ratio"] = (n / engineTime) / (n / posixTime);
    close(pc);
    close(ps);
    Network_FreeAllSockets();
}
BENCHMARK(BM_WebSocketMessagesOneWay)->Unit(benchmark::kMillisecond)->UseRealTime();
