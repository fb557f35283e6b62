// The platform socket layer: the only code of the engine that calls the
// operating system's socket interface. PlatformSocket holds the descriptor
// and the fields these calls read and write; the socket object (net/socket.h)
// builds on it. Every descriptor is IPv6 in dual-stack mode, so IPv4 peers
// appear as IPv4-mapped addresses. Nothing here starts a thread or waits
// except a synchronous connect (bounded by the connect time-out) and sends on
// blocking descriptors; reads are issued only after BytesAvailable reported
// data. Log lines go to g_DebugConsole.
//
// Depends on core only (console, memory manager, timing, runtime errors).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <set>

enum SocketKind : int32_t {
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};
// The stream family is kinds 0, 3, 6 and 7; the datagram family 1, 4 and 5.
inline bool SocketKind_IsStream(int32_t kind) { return kind == 0 || kind == 3 || kind == 6 || kind == 7; }
inline bool SocketKind_IsDatagram(int32_t kind) { return kind == 1 || kind == 4 || kind == 5; }

using InterfaceSet = std::set<uint32_t>;

// ---- module settings -------------------------------------------------------------------------

// The connect time-out in milliseconds (connects, the engine handshake).
constexpr int32_t kDefaultConnectTimeoutMs = 50000;
extern int32_t g_network_connect_timeout_ms;
// Connects start without waiting; the per-frame pump finishes them.
extern bool g_network_async_connect;
// The game's "BroadcastEnabled" option.
extern bool g_network_broadcast_enabled;
// Sockets made with a port bind the loopback address instead of the any-address
// (a host switch for tests).
extern bool g_network_bind_loopback;
// The resolver's last code, or the last connect's result.
extern int32_t g_network_last_error;

// The datagram send behind SendTo and SendBroadcast; tests put a recorder in
// its place to see broadcasts without sending them. Null restores sendto.
using SocketSendToFn = ssize_t (*)(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                                   socklen_t toLength);
void PlatformSocket_SetSendTo(SocketSendToFn send);

// ---- the descriptor and its operations ---------------------------------------------------------

class PlatformSocket {
public:
    explicit PlatformSocket(int32_t kind);
    // Over a descriptor that already exists (an accepted connection).
    PlatformSocket(int32_t descriptor, int32_t kind);
    virtual ~PlatformSocket();
    PlatformSocket(const PlatformSocket&) = delete;
    PlatformSocket& operator=(const PlatformSocket&) = delete;

    int32_t Init() { return 0; }
    // 0 when the descriptor exists with all options set; -1 when the kind can't
    // have one or it can't be made; else the failing option call's result.
    int32_t Create();
    int32_t Bind(const sockaddr* address, socklen_t length);
    // Binds the any-address (or loopback, see g_network_bind_loopback) with the port.
    int32_t BindPort(int32_t port);
    // Binds one loopback address with the port: 127.0.0.1 (IPv4-mapped), or
    // ::1 (the descriptor then takes IPv6 only).
    int32_t BindLoopback(int32_t port, bool ipv6);
    int32_t Listen(int32_t backlog);
    int32_t Accept();  // the new descriptor, or -1
    int32_t Receive(void* buffer, int32_t size, int32_t flags);
    // Sender text (a shared area valid until the next call) and port, when asked.
    int32_t ReceiveFrom(void* buffer, int32_t size, int32_t flags, const char** senderText, int32_t* senderPort);
    int32_t BytesAvailable();
    int32_t Send(const void* data, int32_t length);
    // 0 all sent, -3 part sent, -2 send error, -1 host unresolved.
    int32_t SendTo(const char* host, int32_t port, const void* data, int32_t length);
    // 0, or -1 (option failed), -2 (send error), -3 (short send); raises a
    // runtime error when broadcasts are not enabled.
    int32_t SendBroadcast(int32_t port, const void* data, int32_t length);
    int32_t Close();
    // 0 connected or started (asynchronous); -1 failed; -5 timed out; -6 the
    // wait failed; the resolver's positive code when the host is unknown.
    int32_t Connect(const char* host, int32_t port);
    // 1 connected, 0 pending, -1 failed.
    int32_t PollConnect();
    int32_t SetTimeouts(int32_t readMs, int32_t writeMs);
    int32_t ClearLinger();
    int32_t GetPeerName();
    void SetMulticast(bool on);
    void SyncMulticast(const InterfaceSet& desired);

    // A new 28-byte IPv6 address with port 0 (MemoryManager), or null.
    static sockaddr_in6* Resolve(const char* host);
    // A new 64-byte text of the resolved address (MemoryManager), or null.
    static char* ResolveToText(const char* host);

    int32_t m_Descriptor = -1;
    int32_t m_Kind = 0;
    int32_t m_Flags = 0;  // or-ed into every send and receive; 0 here
    socklen_t m_PeerAddressLength = 0;
    sockaddr_storage m_PeerAddress{};
    bool m_DebuggerLink = false;
    bool m_Connecting = false;
    bool m_ReliableUdp = false;
    bool m_Multicast = false;
    bool m_BroadcastEnabled = false;  // SO_BROADCAST is already set
    int64_t m_ConnectStartTime = 0;   // microseconds of Timing_Time
    int32_t m_Id = -1;                // the socket table index
    char m_AddressText[64] = {};
    int32_t m_Port = 0;
    int32_t m_OtherPort = 0;
    int32_t m_ReadTimeout = 120;   // milliseconds
    int32_t m_WriteTimeout = 120;  // milliseconds
    InterfaceSet m_JoinedInterfaces;
};

// 1 and the address's text (IPv4-mapped addresses dotted, link-local ones
// with "%scope"); 0 and an empty text for any other family or a failure.
int32_t Network_AddressToText(const sockaddr* address, char* text, int32_t size);

// The multicast-capable interfaces with an IPv6 address.
InterfaceSet Network_EnumerateInterfaces();
int32_t Network_RefreshInterfaces();
// Refreshes at most every 5 seconds; 1 when it did.
int32_t Network_RefreshInterfacesIfDue();
const InterfaceSet& Network_GetInterfaces();

// 2 when a non-loopback interface is up and holds the default route, else 0.
// Nothing leaves the machine.
int32_t Network_GetStatus();
