/*
 * Wraps one IPv6 socket descriptor that also carries IPv4 through mapped addresses, and keeps a
 * process-wide list of multicast interfaces. Create opens the descriptor and sets its options,
 * Bind and Listen or Connect put it to use, and Close or the destructor gives it up. Host names go
 * through Resolve, which hands its caller an allocated address to free. Network_RefreshInterfaces
 * replaces the shared interface list that SendBroadcast and SetMulticast read; a socket's own
 * group memberships follow only when SyncMulticast runs.
 */
#include "net/platform_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "value/runtime_error.h"

// In milliseconds. It limits the wait in Connect and, separately, each awaited message of the
// packet handshake.
int32_t g_network_connect_timeout_ms = kDefaultConnectTimeoutMs;
// When set, Connect returns 0 while the attempt is still running, and the outcome has to be
// fetched with PollConnect.
bool g_network_async_connect = false;
bool g_network_broadcast_enabled = false;
bool g_network_bind_loopback = false;
// Holds values of two kinds: getaddrinfo codes from Resolve and the result codes of a blocking
// Connect. Constructing any PlatformSocket resets it.
int32_t g_network_last_error = 0;

namespace {
// SendTo and SendBroadcast go through this pointer; Send on a connected socket does not.
SocketSendToFn s_sendTo = ::sendto;
InterfaceSet s_interfaces;
int64_t s_nextInterfaceRefresh = 0;  // seconds since the epoch
constexpr int64_t kInterfaceRefreshSeconds = 5;
// The size of sockaddr_storage on Linux, which fits any address the kernel returns.
constexpr socklen_t kAddressArea = 128;
// One buffer for the whole process: the next ReceiveFrom that asks for the sender overwrites it,
// so copy the text to keep it.
char s_senderText[256];

// Linux has no per-descriptor SIGPIPE switch: every send carries MSG_NOSIGNAL.
constexpr int kSendFlags = MSG_NOSIGNAL;

// The size passed to the kernel is that of T, so the argument must have exactly the type the
// option expects. The literals 0 and 1 give an int.
template <typename T>
int SetOption(int fd, int level, int name, const T& value) {
    return setsockopt(fd, level, name, &value, sizeof value);
}

// The port in host byte order, or 0 for an address that is neither IPv4 nor IPv6.
int32_t PortOf(const sockaddr* address) {
    if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    return 0;
}

// Builds ::ffff:a.b.c.d with port 0, the form in which an IPv6 socket reaches IPv4.
// INADDR_LOOPBACK, 0x7F000001, puts 7F 00 00 01 into the last four bytes.
sockaddr_in6 MappedIPv4(uint32_t hostOrder) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr.s6_addr[10] = 0xFF;
    a.sin6_addr.s6_addr[11] = 0xFF;
    uint32_t net = htonl(hostOrder);
    memcpy(&a.sin6_addr.s6_addr[12], &net, 4);
    return a;
}

bool IsMapped(const in6_addr& a) {
    for (int i = 0; i < 10; ++i)
        if (a.s6_addr[i]) return false;
    return a.s6_addr[10] == 0xFF && a.s6_addr[11] == 0xFF;
}

void LogResolveFailure(const char* host, int code) {
    g_DebugConsole->Output("getaddrinfo(%s) - failed with error %d (%s)\n", host, code, gai_strerror(code));
}

// The millisecond value in the form the socket options take.
timeval ToTimeval(int32_t ms) {
    // Zero means no time-out to the kernel, so a negative value makes the socket wait without
    // limit. 1500 ms becomes 1 s and 500000 µs.
    if (ms < 0) ms = 0;
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// getifaddrs lists an interface once per address, so the loop stops at the first entry that
// qualifies. A failed listing counts as not up.
bool InterfaceIsUp(const std::string& name) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool up = false;
    for (ifaddrs* i = list; i && !up; i = i->ifa_next)
        up = i->ifa_name && name == i->ifa_name && (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING) &&
             !(i->ifa_flags & IFF_LOOPBACK);
    freeifaddrs(list);
    return up;
}
}  // namespace

// Passing null restores the system's sendto.
void PlatformSocket_SetSendTo(SocketSendToFn send) { s_sendTo = send ? send : ::sendto; }

PlatformSocket::PlatformSocket(int32_t kind) : m_Kind(kind) { g_network_last_error = 0; }

// Takes ownership of an open descriptor, such as one returned by Accept: the destructor closes it.
// Create can still be called to apply the options, as it opens a descriptor only when there is
// none.
PlatformSocket::PlatformSocket(int32_t descriptor, int32_t kind) : m_Descriptor(descriptor), m_Kind(kind) {
    g_network_last_error = 0;
}

PlatformSocket::~PlatformSocket() { Close(); }

// Returns 0, or the first failing result. When an option fails the descriptor stays open and
// belongs to the object until Close.
int32_t PlatformSocket::Create() {
    if (m_Kind != 0 && m_Kind != 1 && m_Kind != 6 && m_Kind != 7) return -1;
    if (m_Descriptor < 0) {
        const bool datagram = m_Kind == eSocketType_udp;
        // SOCK_CLOEXEC keeps the descriptor from leaking into programs started with exec.
        m_Descriptor = socket(AF_INET6, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC,
                              datagram ? IPPROTO_UDP : 0);
        if (m_Descriptor < 0) {
            g_DebugConsole->Output("Error: Can't create socket\n");
            return -1;
        }
    }
    int result = 0;
    if (m_Kind != eSocketType_udp) {
        // Turns off Nagle's algorithm, so small messages leave at once instead of waiting for
        // earlier ones to be acknowledged.
        if ((result = SetOption(m_Descriptor, IPPROTO_TCP, TCP_NODELAY, 1)) != 0) return result;
        // Debugger-link sockets close abortively, script sockets normally.
        linger l{m_DebuggerLink ? 1 : 0, 0};
        // Linger switched on with zero seconds makes close discard unsent data and reset the
        // connection.
        if ((result = SetOption(m_Descriptor, SOL_SOCKET, SO_LINGER, l)) != 0) return result;
    }
    // Lets the socket carry mapped IPv4 addresses, on which BindPort, Resolve and SendBroadcast
    // rely. It has to be set before bind.
    if ((result = SetOption(m_Descriptor, IPPROTO_IPV6, IPV6_V6ONLY, 0)) != 0) return result;
    // The descriptor stays blocking: reads follow BytesAvailable, and only
    // Connect switches to non-blocking mode for its duration.
    return SetTimeouts(m_ReadTimeout, m_WriteTimeout);
}

int32_t PlatformSocket::SetTimeouts(int32_t readMs, int32_t writeMs) {
    // The values are stored first, so a call made before Create still takes effect: Create passes
    // them in again once the descriptor exists.
    m_ReadTimeout = readMs;
    m_WriteTimeout = writeMs;
    int result = SetOption(m_Descriptor, SOL_SOCKET, SO_RCVTIMEO, ToTimeval(readMs));
    if (result == 0) result = SetOption(m_Descriptor, SOL_SOCKET, SO_SNDTIMEO, ToTimeval(writeMs));
    return result;
}

// Undoes the abortive close that Create sets for debugger-link sockets, so that data still queued
// is delivered after close.
int32_t PlatformSocket::ClearLinger() {
    linger l{0, 0};
    return SetOption(m_Descriptor, SOL_SOCKET, SO_LINGER, l);
}

int32_t PlatformSocket::Bind(const sockaddr* address, socklen_t length) {
    int result = bind(m_Descriptor, address, length);
    if (result < 0)
        g_DebugConsole->Output("Error: Socket %d Can't bind port %d -- %d\n", m_Descriptor, PortOf(address), errno);
    return result;
}

int32_t PlatformSocket::BindPort(int32_t port) {
    sockaddr_in6 a = g_network_bind_loopback ? MappedIPv4(INADDR_LOOPBACK) : sockaddr_in6{};
    a.sin6_family = AF_INET6;
    if (!g_network_bind_loopback) a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    return Bind(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int32_t PlatformSocket::BindLoopback(int32_t port, bool ipv6) {
    sockaddr_in6 a = ipv6 ? sockaddr_in6{} : MappedIPv4(INADDR_LOOPBACK);
    a.sin6_family = AF_INET6;
    if (ipv6) {
        a.sin6_addr = in6addr_loopback;
        // Restricts the socket to IPv6, which leaves the same port free for a separate IPv4
        // loopback socket. Linux refuses this change once the socket is bound.
        if (int result = SetOption(m_Descriptor, IPPROTO_IPV6, IPV6_V6ONLY, 1); result != 0) return result;
    }
    a.sin6_port = htons(static_cast<uint16_t>(port));
    return Bind(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int32_t PlatformSocket::Listen(int32_t backlog) {
    int result = listen(m_Descriptor, backlog);
    if (result < 0) g_DebugConsole->Output("Error: Can't listen to socket\n");
    return result;
}

int32_t PlatformSocket::Accept() {
    // accept4 reads this as the room available and overwrites it with the actual length, so it
    // must be set again before each call.
    m_PeerAddressLength = kAddressArea;
    int fd = accept4(m_Descriptor, reinterpret_cast<sockaddr*>(&m_PeerAddress), &m_PeerAddressLength, SOCK_CLOEXEC);
    if (fd < 0) {
        g_DebugConsole->Output("Socket(%d): connection from client failed: %s\n", m_Descriptor, strerror(errno));
        return -1;
    }
    // The new descriptor belongs to the caller; this object goes on listening with its own.
    return fd;
}

int32_t PlatformSocket::Receive(void* buffer, int32_t size, int32_t flags) {
    // A negative size would turn into a huge unsigned count, so it is raised to 0. On a stream, 0
    // for a non-empty buffer means the peer closed and -1 leaves the reason in errno.
    return static_cast<int32_t>(recv(m_Descriptor, buffer, size > 0 ? size : 0, flags | m_Flags));
}

int32_t PlatformSocket::ReceiveFrom(void* buffer, int32_t size, int32_t flags, const char** senderText,
                                    int32_t* senderPort) {
    sockaddr_storage from{};
    socklen_t fromLength = kAddressArea;
    int32_t n = static_cast<int32_t>(recvfrom(m_Descriptor, buffer, size > 0 ? size : 0, flags | m_Flags,
                                              reinterpret_cast<sockaddr*>(&from), &fromLength));
    // On failure the sender outputs stay as the caller left them.
    if (n < 0) return n;
    const sockaddr* sender = reinterpret_cast<const sockaddr*>(&from);
    if (senderText) {
        Network_AddressToText(sender, s_senderText, sizeof s_senderText);
        *senderText = s_senderText;
    }
    if (senderPort) *senderPort = PortOf(sender);
    return n;
}

// Returns 0 also for a missing descriptor or a failed query, and a closed stream with nothing
// queued looks the same. Callers that must notice a close need another check.
int32_t PlatformSocket::BytesAvailable() {
    int available = 0;
    if (m_Descriptor < 0 || ioctl(m_Descriptor, FIONREAD, &available) != 0) return 0;
    return available;
}

int32_t PlatformSocket::Send(const void* data, int32_t length) {
    // Writing to a closed connection returns -1 with EPIPE instead of raising a signal that would
    // end the process. The count may be smaller than length.
    return static_cast<int32_t>(send(m_Descriptor, data, length > 0 ? length : 0, m_Flags | kSendFlags));
}

// Returns 0 when everything was sent, -1 when the host did not resolve, -2 when sending failed and
// -3 when it came up short. The name is looked up on each call, which may block.
int32_t PlatformSocket::SendTo(const char* host, int32_t port, const void* data, int32_t length) {
    sockaddr_in6* to = Resolve(host);
    if (!to) return -1;
    to->sin6_port = htons(static_cast<uint16_t>(port));
    ssize_t sent = s_sendTo(m_Descriptor, data, length, kSendFlags, reinterpret_cast<sockaddr*>(to), sizeof *to);
    MemoryManager::Free(to);
    if (sent < 0) {
        g_DebugConsole->Output("Error sending UDP packet: %s\n", strerror(errno));
        return -2;
    }
    return sent < length ? -3 : 0;
}

// Sends to the IPv4 broadcast address and, with multicast on, to the all-nodes group of each known
// interface. The result is the last failure seen: a broadcast that fails (-2) followed by a short
// multicast send gives -3, and later successes do not clear it.
int32_t PlatformSocket::SendBroadcast(int32_t port, const void* data, int32_t length) {
    if (!g_network_broadcast_enabled) {
        VM_Error("Attempted to send broadcast packet, but broadcast networking is not enabled in game options");
        return -1;
    }
    int32_t result = 0;
    // SO_BROADCAST is set on first use and remembered, which saves a system call on later sends.
    bool optionSet = m_BroadcastEnabled;
    if (!optionSet) {
        if (SetOption(m_Descriptor, SOL_SOCKET, SO_BROADCAST, 1) != 0) {
            g_DebugConsole->Output("Error setting SO_BROADCAST option: %s\n", strerror(errno));
            result = -1;
        } else {
            m_BroadcastEnabled = optionSet = true;
        }
    }
    if (optionSet) {
        sockaddr_in6 to = MappedIPv4(INADDR_BROADCAST);
        to.sin6_port = htons(static_cast<uint16_t>(port));
        ssize_t sent = s_sendTo(m_Descriptor, data, length, kSendFlags, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (sent < 0) {
            g_DebugConsole->Output("Error sending broadcast message to 255.255.255.255:%d: %s\n", port, strerror(errno));
            result = -2;
        } else if (sent < length) {
            result = -3;
        }
    }
    // Runs even when the broadcast part failed, so IPv6 neighbours can still be reached.
    if (m_Multicast) {
        for (uint32_t index : s_interfaces) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            inet_pton(AF_INET6, "ff02::1", &to.sin6_addr);
            to.sin6_port = htons(static_cast<uint16_t>(port));
            // ff02::1 exists on every link, so the scope has to name the interface the packet
            // leaves by.
            to.sin6_scope_id = index;
            ssize_t sent =
                s_sendTo(m_Descriptor, data, length, kSendFlags, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (sent < 0) {
                g_DebugConsole->Output("Error sending multicast message to [FF02::1%%%u]:%d: %s\n", index, port,
                                       strerror(errno));
                result = -2;
            } else if (sent < length) {
                result = -3;
            }
        }
    }
    return result;
}

// Returns -1 when there is nothing to close, so the destructor may follow an explicit Close.
int32_t PlatformSocket::Close() {
    if (m_Descriptor < 0) return -1;
    shutdown(m_Descriptor, SHUT_RDWR);
    int result = close(m_Descriptor);
    // The system may give the number to another file at once; clearing it keeps later calls from
    // touching that file.
    m_Descriptor = -1;
    return result;
}

// Returns an address block that the caller must release with MemoryManager::Free, or null with the
// code in g_network_last_error. The first IPv6 answer wins; otherwise the first IPv4 answer is
// returned in mapped form. The port is 0 for the caller to fill in.
sockaddr_in6* PlatformSocket::Resolve(const char* host) {
    auto* result = static_cast<sockaddr_in6*>(MemoryManager::Alloc(sizeof(sockaddr_in6), __FILE__, __LINE__, true));
    // This family remains only if the answers hold neither IPv4 nor IPv6; Connect tests for it
    // before it formats the address.
    result->sin6_family = AF_INET;
    if (!host) host = "";
    // The literal avoids a lookup that might return ::1, which would be preferred below and would
    // miss a server bound to 127.0.0.1.
    if (!strcmp(host, "localhost")) host = "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* answers = nullptr;
    int code = getaddrinfo(host, nullptr, &hints, &answers);
    if (code == EAI_NONAME || code == EAI_ADDRFAMILY) {
        // A machine whose only interface is loopback configures no address
        // family in AI_ADDRCONFIG's eyes: numeric addresses still resolve.
        hints.ai_flags = AI_NUMERICHOST;
        // If the retry fails as well, code still holds the first error, and that is the one
        // reported.
        if (getaddrinfo(host, nullptr, &hints, &answers) == 0) code = 0;
    }
    g_network_last_error = code;
    if (code != 0) {
        LogResolveFailure(host, code);
        MemoryManager::Free(result);
        return nullptr;
    }
    const addrinfo* v6 = nullptr;
    const addrinfo* v4 = nullptr;
    for (const addrinfo* a = answers; a; a = a->ai_next) {
        if (a->ai_family == AF_INET6 && !v6) v6 = a;
        if (a->ai_family == AF_INET && !v4) v4 = a;
    }
    if (v6) {
        memcpy(result, v6->ai_addr, sizeof *result);
        result->sin6_port = 0;
    } else if (v4) {
        uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(v4->ai_addr)->sin_addr.s_addr);
        char text[64];
        snprintf(text, sizeof text, "0000:0000:0000:0000:0000:FFFF:%04x:%04x", ip >> 16, ip & 0xFFFF);
        addrinfo mappedHints{};
        mappedHints.ai_family = AF_INET6;
        mappedHints.ai_flags = AI_NUMERICHOST;
        addrinfo* mapped = nullptr;
        code = getaddrinfo(text, nullptr, &mappedHints, &mapped);
        g_network_last_error = code;
        if (code != 0) {
            LogResolveFailure(text, code);
            freeaddrinfo(answers);
            MemoryManager::Free(result);
            return nullptr;
        }
        memcpy(result, mapped->ai_addr, sizeof *result);
        result->sin6_port = 0;
        freeaddrinfo(mapped);
    }
    freeaddrinfo(answers);
    return result;
}

// The caller frees the text with MemoryManager::Free; null means the host did not resolve or could
// not be formatted.
char* PlatformSocket::ResolveToText(const char* host) {
    sockaddr_in6* address = Resolve(host);
    if (!address) return nullptr;
    // 64 bytes are enough: at most 45 characters of address, 11 for "%" and a ten-digit scope, and
    // the terminator make 57.
    auto* text = static_cast<char*>(MemoryManager::Alloc(64, __FILE__, __LINE__, true));
    int32_t ok = Network_AddressToText(reinterpret_cast<sockaddr*>(address), text, 64);
    MemoryManager::Free(address);
    if (!ok) {
        MemoryManager::Free(text);
        return nullptr;
    }
    return text;
}

// Returns 0 on success or when an asynchronous attempt has begun, -1 when connecting failed, -5 on
// time-out and -6 when poll failed. An unresolved host gives the getaddrinfo code instead. A
// failed attempt closes the descriptor, and the next Connect creates a new one.
int32_t PlatformSocket::Connect(const char* host, int32_t port) {
    m_Port = port;
    sockaddr_in6* address = Resolve(host);
    if (!address) return g_network_last_error;
    address->sin6_port = htons(static_cast<uint16_t>(port));
    if (address->sin6_family == AF_INET6) inet_ntop(AF_INET6, &address->sin6_addr, m_AddressText, sizeof m_AddressText);
    else m_AddressText[0] = '\0';
    printf("Client address is %s\n", m_AddressText);
    if (m_Descriptor < 0) Create();
    int32_t result = 0;
    // Kept so that a blocking connect can put the original mode back after success.
    const int statusFlags = m_Descriptor >= 0 ? fcntl(m_Descriptor, F_GETFL, 0) : 0;
    if (m_Descriptor >= 0) fcntl(m_Descriptor, F_SETFL, statusFlags | O_NONBLOCK);
    // In non-blocking mode EINPROGRESS is the normal answer and means the attempt goes on in the
    // background.
    if (connect(m_Descriptor, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 && errno != EINPROGRESS) {
        g_DebugConsole->Output("Socket(%d): Connection to %s failed: %s\n", m_Id, host, strerror(errno));
        Close();
        MemoryManager::Free(address);
        return -1;
    }
    if (g_network_async_connect) {
        m_Connecting = true;
        m_ConnectStartTime = Timing_Time();
        MemoryManager::Free(address);
        return 0;
    }
    // poll, not select: select overruns past descriptor 1023.
    pollfd p{m_Descriptor, POLLOUT, 0};
    // A negative time-out would make poll wait forever, so it is raised to 0.
    int ready = poll(&p, 1, g_network_connect_timeout_ms > 0 ? g_network_connect_timeout_ms : 0);
    if (ready == 0) {
        g_DebugConsole->Output("Socket timeout connecting\n");
        Close();
        result = -5;
    } else if (ready < 0) {
        g_DebugConsole->Output("Socket error selecting %d\n", errno);
        Close();
        result = -6;
    } else {
        int error = 0;
        socklen_t length = sizeof error;
        // A socket becomes writable when the attempt fails too; only SO_ERROR tells the two apart.
        getsockopt(m_Descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            g_DebugConsole->Output("Socket(%d): Connection to %s failed: %s\n", m_Id, host, strerror(error));
            Close();
            result = -1;
        } else {
            fcntl(m_Descriptor, F_SETFL, statusFlags);
        }
    }
    g_network_last_error = result;
    MemoryManager::Free(address);
    return result;
}

// Returns 1 when connected, -1 when the attempt failed, and 0 while it runs or when there is no
// descriptor. Reading SO_ERROR clears it, so act on the first -1. The descriptor is left open for
// the caller to close.
int32_t PlatformSocket::PollConnect() {
    pollfd p{m_Descriptor, POLLOUT, 0};
    if (m_Descriptor < 0 || poll(&p, 1, 0) != 1) return 0;
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(m_Descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error == 0) return 1;
    g_DebugConsole->Output("Socket(%d): Connection failed: %s\n", m_Id, strerror(error));
    return -1;
}

int32_t PlatformSocket::GetPeerName() {
    sockaddr_storage peer{};
    socklen_t length = kAddressArea;
    int result = getpeername(m_Descriptor, reinterpret_cast<sockaddr*>(&peer), &length);
    if (result != 0) return result;
    // NI_NUMERICHOST asks for the address as digits, so no name server is queried.
    getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, m_AddressText, sizeof m_AddressText, nullptr, 0,
                NI_NUMERICHOST);
    if (peer.ss_family == AF_INET6 || peer.ss_family == AF_INET)
        m_OtherPort = PortOf(reinterpret_cast<sockaddr*>(&peer));
    return 0;
}

// The flag is stored for any kind of socket, but only UDP sockets join groups. Switching off
// passes an empty set, which leaves every group joined so far.
void PlatformSocket::SetMulticast(bool on) {
    m_Multicast = on;
    if (m_Kind == eSocketType_udp) SyncMulticast(on ? s_interfaces : InterfaceSet{});
}

// Brings the memberships in line with desired by working on the differences only. With {2, 3}
// joined and {3, 4} desired it leaves 2, keeps 3 and joins 4.
void PlatformSocket::SyncMulticast(const InterfaceSet& desired) {
    ipv6_mreq request{};
    inet_pton(AF_INET6, "ff02::1", &request.ipv6mr_multiaddr);
    for (auto it = m_JoinedInterfaces.begin(); it != m_JoinedInterfaces.end();) {
        if (desired.count(*it)) {
            ++it;
            continue;
        }
        request.ipv6mr_interface = *it;
        if (SetOption(m_Descriptor, IPPROTO_IPV6, IPV6_LEAVE_GROUP, request) != 0)
            g_DebugConsole->Output("[Socket %d] Failed to leave multicast group FF02::1%%%u: %s\n", m_Id, *it,
                                   strerror(errno));
        // Erased even when leaving failed, so an interface that has vanished is not tried again on
        // each call. erase returns the next valid iterator.
        it = m_JoinedInterfaces.erase(it);
    }
    for (uint32_t index : desired) {
        if (m_JoinedInterfaces.count(index)) continue;
        request.ipv6mr_interface = index;
        if (SetOption(m_Descriptor, IPPROTO_IPV6, IPV6_JOIN_GROUP, request) != 0) {
            g_DebugConsole->Output("[Socket %d] Failed to join multicast group FF02::1%%%u: %s\n", m_Id, index,
                                   strerror(errno));
            // The index is not recorded, so the next call tries to join again.
            continue;
        }
        m_JoinedInterfaces.insert(index);
    }
}

int32_t Network_AddressToText(const sockaddr* address, char* text, int32_t size) {
    if (size <= 0) return 0;
    text[0] = '\0';
    if (address->sa_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IsMapped(a6->sin6_addr)) {
            if (!inet_ntop(AF_INET, &a6->sin6_addr.s6_addr[12], text, size)) return text[0] = '\0', 0;
            return 1;
        }
        if (!inet_ntop(AF_INET6, &a6->sin6_addr, text, size)) return text[0] = '\0', 0;
        const uint8_t* b = a6->sin6_addr.s6_addr;
        // Matches the link-local range fe80::/10, where the top two bits of the second byte are
        // 10: BF passes and C0 does not. Such an address is ambiguous without its interface, so
        // the scope number is appended.
        if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) {
            size_t used = strlen(text);
            snprintf(text + used, size - used, "%%%u", a6->sin6_scope_id);
        }
        return 1;
    }
    if (address->sa_family == AF_INET) {
        if (!inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, size))
            return text[0] = '\0', 0;
        return 1;
    }
    return 0;
}

InterfaceSet Network_EnumerateInterfaces() {
    InterfaceSet set;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        g_DebugConsole->Output("getifaddrs: %s\n", strerror(errno));
        return set;
    }
    // The system's list goes also when a place in the set is refused.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> held(list, freeifaddrs);
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!(i->ifa_flags & IFF_MULTICAST) || !i->ifa_addr || i->ifa_addr->sa_family != AF_INET6) continue;
        // An index of 0 means the interface disappeared after the listing. Several IPv6 addresses
        // on one interface add the same index, which the set holds once.
        if (unsigned index = if_nametoindex(i->ifa_name)) set.insert(index);
    }
    return set;
}

// A failed listing also replaces the old one, leaving the set empty. Sockets that have already
// joined groups are not touched.
int32_t Network_RefreshInterfaces() {
    s_interfaces = Network_EnumerateInterfaces();
    return 0;
}

// Returns 1 when the list was replaced, which is the moment for sockets to call SyncMulticast. The
// first call refreshes, since the due time starts at 0; after a refresh at second 1000, calls
// return 0 until 1005.
int32_t Network_RefreshInterfacesIfDue() {
    int64_t now = time(nullptr);
    if (now < s_nextInterfaceRefresh) return 0;
    Network_RefreshInterfaces();
    s_nextInterfaceRefresh = now + kInterfaceRefreshSeconds;
    return 1;
}

// The reference shows the live list, so its contents change with the next refresh.
const InterfaceSet& Network_GetInterfaces() { return s_interfaces; }

// Returns 2 when a default route exists for IPv4 or IPv6, and 0 otherwise. It sends nothing, so a
// 2 does not prove that a remote host can be reached.
int32_t Network_GetStatus() {
    // The kernel's routing tables: a default route (destination 0, prefix 0)
    // through an interface that is up.
    std::ifstream v4("/proc/net/route");
    std::string line;
    std::getline(v4, line);  // column titles
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, metric, mask;
        // The fields are split by position, so the names must follow the kernel's column order
        // even where a value is not used.
        fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask;
        if (destination == "00000000" && mask == "00000000" && name != "lo" && InterfaceIsUp(name)) return 2;
    }
    std::ifstream v6("/proc/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags, name;
        fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refs >> use >> flags >> name;
        // This table has no title line and writes its numbers in hexadecimal without colons, so
        // the unspecified address is 32 zeros.
        if (destination == std::string(32, '0') && prefix == "00" && name != "lo" && InterfaceIsUp(name)) return 2;
    }
    return 0;
}
