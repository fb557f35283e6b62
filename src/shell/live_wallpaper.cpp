/*
 * Keeps a client connected to a local wallpaper host and runs its length-prefixed JSON exchange
 * from the frame loop. LiveWallpaper_Install hooks start, stop and a per-step call into the
 * runner's services; each step reaches WallpaperClient::Process, which reconnects and pings when
 * due, then passes received bytes to Feed. Feed cuts them into packets for
 * LiveWallpaper_HandleMessage, and a refusal there travels back as false until Process drops the
 * socket. The script functions and variables do not touch the client.
 */
#include "shell/live_wallpaper.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/console.h"
#include "data/json_builtins.h"
#include "net/network.h"
#include "net/platform_socket.h"
#include "net/socket.h"
#include "runner/command_line.h"
#include "runner/frame_loop.h"
#include "runner/runner_plugins.h"
#include "value/builtin_registry.h"
#include "value/rvalue.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_services.h"
#include "world/update_phase.h"

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr int32_t kPort = 38183;
constexpr const char* kNotSupported = "LiveWallpaper is not supported on the current platform!\n";

// Owned here: made by LiveWallpaper_Start, deleted by LiveWallpaper_Stop, and null outside that
// span.
WallpaperClient* s_client = nullptr;

// Joins the bytes one at a time, so neither alignment nor the machine's byte order matters: 10 00
// 00 00 in hex gives 16. A top byte of 80 or more gives a negative length, which Feed refuses.
int32_t ReadLength(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

WallpaperClient::WallpaperClient(const char* host, int32_t port, int64_t (*clock)())
    : m_host(host), m_port(port), m_clock(clock) {}

WallpaperClient::~WallpaperClient() { Drop(); }

// The pending bytes go with the socket; half a packet from the old connection would otherwise be
// read as the start of the new stream. m_lastAttempt is left alone, so dropping does not bring the
// next attempt forward.
void WallpaperClient::Drop() {
    delete m_socket;
    m_socket = nullptr;
    m_pending.clear();
}

// Does nothing while a socket exists. The new socket reaches m_socket only after Connect reports
// no error, and each failing path deletes it, so m_socket never holds one that failed here.
void WallpaperClient::Connect() {
    if (m_socket) return;
    Network_RefreshInterfacesOnce();
    auto* socket = new qbSocket(eSocketType_tcp);
    const int32_t init = socket->Init();
    if (init < 0) {
        g_DebugConsole->Output("Error initializing socket. Error code: %i!\n", init);
        delete socket;
        return;
    }
    socket->AllocReceiveBuffer(kBufferSize);
    socket->Create();
    g_DebugConsole->Output("Connecting to %s:%i...\n", m_host, m_port);
    // The asynchronous switch is global, so its value is put back straight after the call to leave
    // other connections as they were configured.
    const bool async = g_network_async_connect;
    g_network_async_connect = true;
    const int32_t result = socket->Connect(m_host, m_port);
    g_network_async_connect = async;
    if (result < 0) {
        g_DebugConsole->Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", m_host, m_port,
                               result, errno);
        delete socket;
        return;
    }
    m_socket = socket;
}

int32_t WallpaperClient::Send(const char* text, int32_t length) {
    if (!m_socket) return -1;
    if (length < 0 || length > kMaxText) {
        g_DebugConsole->Output("Packet of %i bytes is too large to send!\n", length);
        return -1;
    }
    // Length and text are joined in one buffer and leave in a single send: the 16-byte ping goes
    // out as 20 bytes.
    std::vector<uint8_t> staging(size_t(length) + 4);
    const uint32_t n = uint32_t(length);
    const uint8_t prefix[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    memcpy(staging.data(), prefix, 4);
    if (length > 0) memcpy(staging.data() + 4, text, size_t(length));
    const int32_t sent = m_socket->Send(staging.data(), length + 4);
    if (sent < 0) g_DebugConsole->Output("Error sending packet. Error code: %i!\n", sent);
    return sent;
}

// Packets may arrive split or joined, so bytes gather in m_pending and only whole packets are
// taken. If 10 bytes of a 20-byte packet arrive, the length reads 16 but only 6 text bytes are
// there, so all 10 stay; the next 10 complete it. After a true return fewer than 4 + kBufferSize
// bytes remain, which bounds the buffer.
bool WallpaperClient::Feed(const uint8_t* data, int32_t length) {
    if (length > 0) m_pending.insert(m_pending.end(), data, data + length);
    size_t at = 0;
    bool ok = true;
    while (m_pending.size() - at >= 4) {
        const int32_t size = ReadLength(m_pending.data() + at);
        // Checked before waiting for the text, so a bad length ends the link at once, and a
        // negative one never reaches the conversion to size_t.
        if (size < 0 || size > kBufferSize) {
            g_DebugConsole->Output("NetworkManager::Process, bad packet length %i, dropping the connection.\n", size);
            ok = false;
            break;
        }
        if (m_pending.size() - at - 4 < size_t(size)) break;
        const std::string text(reinterpret_cast<const char*>(m_pending.data() + at + 4), size_t(size));
        g_DebugConsole->Output("NetworkManager::Process, processing message of %i bytes: %s.\n", size, text.c_str());
        at += 4 + size_t(size);
        if (!LiveWallpaper_HandleMessage(text.c_str(), size)) {
            ok = false;
            break;
        }
    }
    // Packets before the bad one have already been handled; the rest is discarded.
    if (!ok) {
        m_pending.clear();
        return false;
    }
    // Erased once for all handled packets, rather than moving the remaining bytes down after each.
    m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(at));
    return true;
}

void WallpaperClient::Process() {
    const int64_t now = m_clock();
    if (now - m_lastAttempt >= kPeriod) {
        // Recorded before the attempt, so a failed connect or ping also waits a full period
        // instead of being repeated every step.
        m_lastAttempt = now;
        Connect();
        if (m_socket && Send(kPing, int32_t(sizeof kPing - 1)) < 0) {
            Drop();
            return;
        }
    }
    if (!m_socket || m_socket->BytesAvailable() < 1) return;
    std::vector<uint8_t> buffer(size_t(kBufferSize) + 1);
    for (;;) {
        const int32_t count = m_socket->Receive(buffer.data(), kBufferSize, 0);
        g_DebugConsole->Output("NetworkManager::Process, read %i bytes.\n", count);
        // Nothing left, or a failed read, ends the step but keeps the socket; in this function it
        // is dropped by a failed ping or by a refusal from Feed.
        if (count <= 0) return;
        if (!Feed(buffer.data(), count)) {
            Drop();
            return;
        }
    }
}

// The parser gets no length, so the text must end with a zero byte; Feed provides that through its
// string copy.
bool LiveWallpaper_HandleMessage(const char* text, int32_t length) {
    (void)length;
    RValue value{};
    if (!Json_ParseString(&value, text)) {
        g_DebugConsole->Output("JSON parse error of packet.\n");
        RValue_Free(&value);
        return false;
    }
    // The answer is taken before the value is freed, since the object pointer must not be examined
    // afterwards.
    const bool object = RValue_Kind(&value) == RVK_STRUCT && value.obj;
    RValue_Free(&value);
    if (!object) {
        g_DebugConsole->Output("Unsupported structure of packet.\n");
        return false;
    }
    // "config_update", "config_reset", "connected" and "subscription_data"
    // work on the configuration and subscription holders and the stored
    // texts, which nothing makes on this platform: each message changes
    // nothing, performs no event and sends nothing.
    return true;
}

WallpaperClient* NetworkManager_Get() { return s_client; }

// A second call keeps the existing client. A failed first connect is not reported to the caller;
// Process tries again when its period is due.
void LiveWallpaper_Start() {
    if (s_client) return;
    s_client = new WallpaperClient(kHost, kPort, Run_Now);
    s_client->Connect();
}

void LiveWallpaper_Stop() {
    delete s_client;
    s_client = nullptr;
}

namespace {

// The hook is installed whether or not a client was started, hence the null test.
void ProcessStep() {
    if (s_client && g_RunnerSwitches.liveWallpaper) s_client->Process();
}

WF_BUILTIN(F_WallpaperNotSupported) { g_ReleaseConsole->Output("%s", kNotSupported); }

// Reads as undefined: left unset, the read would be a script error.
bool GetNotSupported(ScriptObject*, int32_t, RValue* out) {
    g_ReleaseConsole->Output("%s", kNotSupported);
    *out = RValue_MakeUndefined();
    return true;
}

void RegisterVariables() {
    Variable_BuiltIn_Add("wallpaper_config", GetNotSupported, nullptr);
    Variable_BuiltIn_Add("wallpaper_subscription_data", GetNotSupported, nullptr);
}

void Register(const char* point) {
    if (strcmp(point, "shell.wallpaper") != 0) return;
    Function_Register("wallpaper_set_config", F_WallpaperNotSupported, 1);
    Function_Register("wallpaper_set_subscriptions", F_WallpaperNotSupported, 1);
}
}  // namespace

RunnerPlugin LiveWallpaper_RunnerPlugin() {
    RunnerPlugin p{};
    p.name = "live_wallpaper";
    p.registerBuiltins = Register;
    return p;
}

// Each service table is copied, changed in its wallpaper entries and stored back, so entries set
// by other modules survive.
void LiveWallpaper_Install() {
    RunnerServices services = Runner_GetServices();
    services.network.startWallpaper = LiveWallpaper_Start;
    services.network.stopWallpaper = LiveWallpaper_Stop;
    Runner_SetServices(services);
    UpdateServices update = Run_GetUpdateServices();
    update.wallpaperProcess = ProcessStep;
    Run_SetUpdateServices(update);
    VariableRunnerServices variables = g_VarRunner;
    variables.registerWallpaperVariables = RegisterVariables;
    Variables_SetRunnerServices(variables);
}
