/*
 * Stands between the engine's networking and the tests. Posting an event goes through recording
 * hooks that add each entry both to a real ds map and to an ordered list; delivery later copies
 * that list and the buffer's bytes into the running test's events. Console output and runtime
 * errors gather in file-level globals, which the accessors hand out and empty. SetUp points the
 * engine at these hooks and TearDown detaches them, so pumping belongs between the two.
 */
#include "net_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "data/async_request.h"
#include "data/buffer_table.h"
#include "data/ds_builtins.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "net/network.h"
#include "net/platform_socket.h"
#include "support/error_capture.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"

// ---- events ----------------------------------------------------------------------------------

namespace {
// Entries of each event map in the order they were added, by map index. Creating a map empties its
// list, so a reused index can't show old keys.
std::map<int32_t, std::vector<std::pair<std::string, std::string>>> g_mapKeys;
std::vector<NetEvent>* g_delivered = nullptr;
std::vector<std::string> g_errors;
std::string g_console;

class TestConsole : public Console {
public:
    void OutputV(const char* format, va_list args) override {
        char text[1024];
        // Output of one call is cut to 1023 characters, so a test can't find text past that point.
        vsnprintf(text, sizeof text, format, args);
        g_console += text;
    }
} g_testConsole;
Console *g_savedDebug, *g_savedRelease;

int32_t RecordCreate() {
    int32_t map = Network_DsEventMaps().create();
    g_mapKeys[map].clear();
    return map;
}
void RecordReal(int32_t map, const char* key, int32_t value) {
    Network_DsEventMaps().addReal(map, key, value);
    g_mapKeys[map].emplace_back(key, std::to_string(value));
}
void RecordString(int32_t map, const char* key, const char* text) {
    Network_DsEventMaps().addString(map, key, text);
    g_mapKeys[map].emplace_back(key, text);
}
void RecordBuffer(int32_t map, const char* key, int32_t buffer) {
    Network_DsEventMaps().addBuffer(map, key, buffer);
    g_mapKeys[map].emplace_back(key, "buffer " + std::to_string(buffer));
}
const NetworkEventMaps kRecordingMaps = {RecordCreate, RecordReal, RecordString, RecordBuffer};

void Deliver(int32_t event, int32_t map) {
    EXPECT_EQ(event, kNetworkingEvent);
    EXPECT_EQ(g_AsyncLoad, map);
    NetEvent e;
    e.keys = g_mapKeys[map];
    CDS_Map* real = g_DsMaps.Get(map);
    EXPECT_TRUE(real && real->Size() == static_cast<int32_t>(e.keys.size()));
    const std::string buffer = e.Get("buffer");
    if (!buffer.empty()) {
        // The recorded text for buffer 12 is "buffer 12": skipping the 7 characters of "buffer "
        // leaves the index. The bytes are copied now because the buffer doesn't outlive the event.
        IBuffer* b = Buffer_Get(atoi(buffer.c_str() + 7));
        EXPECT_NE(b, nullptr);
        if (b) e.bytes.assign(reinterpret_cast<const char*>(b->m_pData), b->m_UsedSize);
    }
    g_delivered->push_back(e);
}

void TakeError() {
    std::string text;
    if (Test_TakeLastError(&text)) g_errors.push_back(text);
}
}  // namespace

// A port that neither a TCP nor a UDP socket holds now: tests running in
// parallel take ephemeral ports of both kinds, and a UDP socket bound with
// address reuse would share a port that only looked free to TCP.
int FreePort() {
    // The TCP socket stays open while UDP tries the same number, so the port is free for both at
    // one moment. Binding UDP to the wildcard address also notices a holder on another local
    // address. If 64 tries find nothing, the result is 0.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int tcp = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &length);
        const int udp = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any = a;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool udpFree = bind(udp, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
        close(udp);
        close(tcp);
        if (udpFree) return ntohs(a.sin_port);
    }
    return 0;
}

Keys KeysOf(const NetEvent& e) {
    Keys k;
    for (const auto& [key, value] : e.keys) k.push_back(key);
    return k;
}

// A missing key gives the same empty text as an empty value; compare KeysOf to tell them apart.
std::string NetEvent::Get(const std::string& key) const {
    for (const auto& [k, v] : keys)
        if (k == key) return v;
    return "";
}

void NetTest::SetUp() {
    // The registry outlives a test, so only the first test in the process registers the built-ins.
    if (Function_Count() == 0) {
        Ds_InitFunctions();
        Network_InitFunctions();
    }
    g_ShowErrorWindow = false;
    g_NoDialogs = true;
    g_savedDebug = g_DebugConsole;
    g_savedRelease = g_ReleaseConsole;
    g_DebugConsole = g_ReleaseConsole = &g_testConsole;
    g_console.clear();
    g_errors.clear();
    g_network_bind_loopback = true;
    g_network_connect_timeout_ms = kDefaultConnectTimeoutMs;
    Network_SetEventMaps(&kRecordingMaps);
    g_delivered = &m_events;
}

void NetTest::TearDown() {
    Network_FreeAllSockets();
    LoadSave_ClearRequests();
    Network_SetEventMaps(nullptr);
    Buffer_FreeAll();
    Ds_FreeAllMaps();
    // Takes an error left by the clean-up out of the capture, so the next test doesn't report it
    // as its own; SetUp clears the list it lands in.
    TakeError();
    for (RValue* v : m_held) {
        RValue_Free(v);
        delete v;
    }
    m_held.clear();
    g_DebugConsole = g_savedDebug;
    g_ReleaseConsole = g_savedRelease;
    g_delivered = nullptr;
}

RValue& NetTest::Call(const char* name, std::vector<RValue> args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Lookup(name, &id)) << name;
    const char* found = nullptr;
    BuiltinFn fn = nullptr;
    int32_t count = 0;
    Function_GetInfo(id, &found, &fn, &count);
    // Each result has its own heap object, so the returned reference stays valid when m_held
    // grows.
    auto* result = new RValue(g_undefinedRV);
    m_held.push_back(result);
    if (fn) fn(result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    TakeError();
    return *result;
}

RValue NetTest::Str(const char* text) {
    auto* v = new RValue(g_undefinedRV);
    RValue_SetString(v, text);
    m_held.push_back(v);
    return *v;
}

int32_t NetTest::MakeBuffer(const std::string& bytes) {
    int32_t index = Buffer_Create(static_cast<int32_t>(bytes.size()), 0, 1);
    memcpy(Buffer_Get(index)->m_pData, bytes.data(), bytes.size());
    return index;
}

std::string NetTest::Text(const RValue& v) {
    if (RValue_Kind(&v) != RVK_STRING) return "<not a string>";
    const char* t = SharedString_Text(v.str);
    return t ? t : "";
}

std::vector<std::string> NetTest::Errors() {
    std::vector<std::string> e = std::move(g_errors);
    g_errors.clear();
    return e;
}

std::string NetTest::Console() {
    std::string c = std::move(g_console);
    g_console.clear();
    return c;
}

namespace {
void PumpOnce() {
    // Processing first lets an event posted in this frame be delivered in the same frame.
    Network_Process();
    LoadSave_ProcessRequests(Deliver);
}
}  // namespace

std::vector<NetEvent> NetTest::PumpUntil(size_t count, std::chrono::seconds bound) {
    // The count covers everything in m_events, not only new arrivals: with one event there
    // already, a count of 2 waits for one more. When the bound passes, the shorter list is
    // returned, so callers check its size.
    WaitUntil(
        [&] {
            PumpOnce();
            return m_events.size() >= count;
        },
        bound);
    return m_events;
}

bool NetTest::PumpUntilTrue(const std::function<bool()>& condition) {
    return WaitUntil([&] {
        PumpOnce();
        return condition();
    });
}

bool NetTest::PumpUntilLine(PeerProcess& peer, const std::string& text) {
    return PumpUntilTrue([&] {
        for (const std::string& line : peer.Lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    });
}

void NetTest::PumpFrames(int count) {
    for (int i = 0; i < count; ++i) {
        PumpOnce();
        usleep(2000);
    }
}
