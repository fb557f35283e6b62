/*
 * Connects sockets, cuts received bytes into packets and sends them framed or raw. ConnectWrap
 * finishes a connect on the spot or leaves it to ProcessConnecting, which moves the same attempt
 * through transport, WebSocket upgrade and game handshake over repeated calls. ReceiveStream and
 * ReceiveUDP fill m_ReceiveBuffer, pass it through UnpackWFS and hand packets to Deliver or to the
 * owning server. SendPacket, SendUDP and the server side of SendFramed assemble their output in
 * the shared m_SendScratch, so its contents last only until the next send.
 */
#include "net/socket.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "data/buffer_table.h"
#include "net/network.h"
#include "net/packet_framing.h"
#include "net/reliable_udp.h"
#include "net/server.h"
#include "net/websocket.h"
#include "net/websocket_client.h"
#include "runner/command_line.h"

namespace {
constexpr int32_t kAcceptedReceiveBuffer = 4096;
constexpr int32_t kStreamGrowth = 16384;
constexpr int32_t kDatagramGrowth = 32768;
// Between steps of a synchronous handshake: long enough not to spin, short
// enough that the handshake adds little to a connect on loopback.
constexpr int kHandshakeWaitMs = 5;

// The timeout is in milliseconds and the clock in microseconds. A setting of 4000 gives 4,000,000,
// and the attempt expires once more than that has passed. Widening to 64 bits before the
// multiplication keeps large settings from overflowing an int.
bool TimedOut(int64_t start) {
    return Timing_Time() - start > int64_t{g_network_connect_timeout_ms} * 1000;
}

bool NetworkDebug() { return g_RunnerSwitches.networkDebug; }

// Last step shared by plain and WebSocket connects in ProcessConnecting. With a handshake wanted,
// no result is posted yet: the pending flag makes the handshake stage report it later. Otherwise
// the connect is complete and success is posted here.
void StartHandshakeOrSucceed(qbSocket* s) {
    if (s->m_HandshakeWanted) {
        s->m_ClientHandshakeState = 0;
        s->m_HandshakePending = true;
    } else {
        Network_PostConnectResult(s->m_Id, true);
    }
}
}  // namespace

qbSocket::qbSocket(int32_t kind) : PlatformSocket(kind) { Init(); }

qbSocket::qbSocket(int32_t descriptor, int32_t kind, bool withBuffer) : PlatformSocket(descriptor, kind) {
    if (withBuffer) AllocReceiveBuffer(kAcceptedReceiveBuffer);
    Init();
}

// In states 1 and 2 the peer has finished the upgrade and can read a close frame. In state 4 it
// still expects an HTTP reply, so no frame is sent then.
void qbSocket::LeaveWebSocket() {
    if (m_OwningServer && m_Kind == eSocketType_ws && (m_ServerState == 1 || m_ServerState == 2) &&
        m_Descriptor >= 0)
        CloseWebSocket(kWsCloseNormal);
}

// The order matters: the close frame needs an open descriptor, and the WebSocket client, whose
// stream was created over this socket, is deleted while the socket is still whole.
qbSocket::~qbSocket() {
    LeaveWebSocket();
    FreeBuffers();
    Close();
}

// Zero or a negative size leaves the buffer empty, which ReceiveStream takes as having no buffer.
// The returned pointer goes stale when a receive path later grows the vector.
uint8_t* qbSocket::AllocReceiveBuffer(int32_t size) {
    m_ReceiveBuffer.assign(size > 0 ? size : 0, 0);
    return m_ReceiveBuffer.data();
}

void qbSocket::FreeBuffers() {
    DeleteWebSocketClient();
    delete m_Url;
    m_Url = nullptr;
    // Swapping with a temporary gives the memory back, which clear() would not. The pointers
    // released around it are set to null, so the destructor can run this again after an explicit
    // call.
    std::vector<uint8_t>().swap(m_ReceiveBuffer);
    MemoryManager::Free(m_WebSocketProtocol);
    m_WebSocketProtocol = nullptr;
}

void Network_HexDump(Console* console, const uint8_t* data, int32_t length) {
    // One console call a row: the console makes each call a line of its own.
    for (int32_t row = 0; row < length; row += 16) {
        const int32_t count = std::min(16, length - row);
        // A full row needs 12 characters of offset, 48 of hex, a tab, 32 of text and the
        // terminator, 94 in all, which fits the 99 bytes here.
        char text[16 + 16 * 3 + 1 + 16 * 2 + 2];
        int used = snprintf(text, sizeof text, "%08x :: ", row);
        for (int32_t i = 0; i < count; ++i) used += snprintf(text + used, sizeof text - used, " %02x", data[row + i]);
        used += snprintf(text + used, sizeof text - used, "\t");
        for (int32_t i = 0; i < count; ++i) {
            // isalnum is undefined for negative values other than EOF, so the byte is kept
            // unsigned.
            const unsigned char c = data[row + i];
            used += snprintf(text + used, sizeof text - used, " %c", isalnum(c) ? c : '.');
        }
        console->Output("%s\n", text);
    }
}

void qbSocket::DeleteWebSocketClient() {
    delete m_WsClient;
    m_WsClient = nullptr;
    m_WebSocketConnecting = false;
}

// Needs m_Url, which ConnectWrap sets for the WebSocket kinds before it connects. An earlier
// client is deleted first, and the flag is set last because that deletion clears it.
void qbSocket::StartWebSocketClient() {
    DeleteWebSocketClient();
    m_WsClient = new RawWebSocketClient(m_Id, *m_Url, WebSocketStream_Create(this, *m_Url), m_WebSocketProtocol);
    m_WebSocketConnecting = true;
}

namespace {
bool IsWebSocketKind(int32_t kind) { return kind == eSocketType_ws || kind == eSocketType_wss; }

// Fails a connect after the transport came up: no client, no descriptor.
int32_t FailConnect(qbSocket* s) {
    s->DeleteWebSocketClient();
    s->Close();
    return -1;
}
}  // namespace

// Works in order through URL, transport, WebSocket upgrade and game handshake. In asynchronous
// mode it returns 0 once the transport connect has been started, and ProcessConnecting carries on
// from the fields set here.
int32_t ConnectWrap(qbSocket* s, const char* text, int32_t port, bool handshake) {
    const char* host = text;
    if (IsWebSocketKind(s->m_Kind)) {
        auto* url = new WebSocketURL;
        if (!WebSocketURL_Parse(text, s->m_Kind == eSocketType_wss, url)) {
            g_DebugConsole->Output("Unable to parse WebSocket URL '%s'\n", text ? text : "");
            delete url;
            return -1;
        }
        // The old URL is replaced only after the new text has parsed, so a bad address leaves the
        // socket's previous URL in place.
        delete s->m_Url;
        s->m_Url = url;
        if (s->m_Kind == eSocketType_wss && !url->secure) {
            g_DebugConsole->Output("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n",
                                   text);
            url->secure = 1;
            // Port 80 moves to 443 with the upgrade, while another port such as 8080 is kept. A
            // nonzero port argument is applied afterwards and overrides both.
            if (url->port == 80) url->port = 443;
        }
        if (port != 0) url->port = static_cast<uint16_t>(port);
        // This points into the string owned by s->m_Url, so the URL must not be replaced before
        // Connect has used it.
        host = url->host.c_str();
        port = url->port;
    }
    s->m_HandshakeWanted = handshake;
    // One start time covers the transport connect and the WebSocket upgrade, so the second stage
    // gets what is left of the timeout, not a fresh one.
    s->m_ConnectStartTime = Timing_Time();
    int32_t result = s->Connect(host, port);
    if (result != 0) {
        g_DebugConsole->Output("Socket ConnectWrap failed error:%d\n", result);
        // Positive errors become -1 so that callers can test for a negative result. Zero keeps its
        // meaning of success.
        return result > 0 ? -1 : result;
    }
    if (g_network_async_connect) {
        g_DebugConsole->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                               handshake ? 1 : 0, s->m_Id);
        return 0;
    }
    if (IsWebSocketKind(s->m_Kind)) {
        s->StartWebSocketClient();
        g_DebugConsole->Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", s->m_Id,
                               s->m_Url->host.c_str());
        int32_t waited = 0;
        while (waited == 0) {
            if (TimedOut(s->m_ConnectStartTime)) return FailConnect(s);
            // Waiting in short slices lets the loop check the timeout and run the servers in
            // between. Without that, a game connecting to its own server would wait for an answer
            // that nobody is producing.
            waited = s->m_WsClient->WaitConnected(50);
            Network_ProcessServers();
        }
        s->m_WebSocketConnecting = false;
        if (waited != 1) return FailConnect(s);
    }
    if (handshake) {
        s->m_ClientHandshakeState = 0;
        for (;;) {
            // 2 means the handshake is complete and 0 that it failed; other values mean more input
            // is needed, so the loop goes round again.
            int32_t step = ProcessWFSHandshake(s);
            if (step == 2) break;
            if (step == 0) return FailConnect(s);
            // The server may be this game's own: it is polled while the client waits.
            Network_ProcessServers();
            pollfd p{s->m_Descriptor, POLLIN, 0};
            // Wakes early when bytes arrive, so the time given is an upper bound on the pause and
            // not a fixed delay.
            poll(&p, 1, kHandshakeWaitMs);
        }
    }
    g_DebugConsole->Output("Socket(%d): Synchronous connection completed\n", s->m_Descriptor);
    return 0;
}

// The three stages are tested in sequence and fall through, so one call can finish the transport
// connect, start the WebSocket client and step it at once. A stage that is still pending returns
// and is resumed by its flag on the next call. Each flag is cleared when its stage ends, which
// keeps the result from being posted twice.
void qbSocket::ProcessConnecting() {
    if (m_Connecting) {
        int32_t polled = PollConnect();
        if (polled == 0 && TimedOut(m_ConnectStartTime)) {
            g_DebugConsole->Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_Id,
                                   static_cast<long long>(m_ConnectStartTime), static_cast<long long>(Timing_Time()));
            m_Connecting = false;
            Close();
            Network_PostConnectResult(m_Id, false);
            return;
        }
        // PollConnect gives a negative value for a failed connect, 0 while it is pending and a
        // positive one when the transport is up.
        if (polled < 0) {
            m_Connecting = false;
            Close();
            Network_PostConnectResult(m_Id, false);
            return;
        }
        if (polled == 0) return;
        m_Connecting = false;
        if (IsWebSocketKind(m_Kind)) StartWebSocketClient();
        else StartHandshakeOrSucceed(this);
    }
    if (m_WebSocketConnecting && m_WsClient) {
        const int32_t step = m_WsClient->Process();
        // 0 is still upgrading, 2 is failed, and other values count as connected. The time is
        // measured from the start of the transport connect.
        if (step == 0 && TimedOut(m_ConnectStartTime)) {
            g_DebugConsole->Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_Id,
                                   static_cast<long long>(m_ConnectStartTime), static_cast<long long>(Timing_Time()));
            DeleteWebSocketClient();
            Network_PostConnectResult(m_Id, false);
            return;
        }
        if (step == 2) {
            DeleteWebSocketClient();
            Network_PostConnectResult(m_Id, false);
            return;
        }
        if (step == 0) return;
        m_WebSocketConnecting = false;
        StartHandshakeOrSucceed(this);
    }
    if (m_HandshakePending) {
        int32_t step = ProcessWFSHandshake(this);
        if (step == 2) {
            m_HandshakePending = false;
            Network_PostConnectResult(m_Id, true);
        } else if (step == 0) {
            m_HandshakePending = false;
            FailConnect(this);
            Network_PostConnectResult(m_Id, false);
        }
    }
}

// Has three routes: a WebSocket client takes whole messages from m_WsClient, a WebSocket server's
// client goes through the frame parser, and the rest is a plain packet stream.
int32_t qbSocket::ReceiveStream(qbServer* server) {
    if (IsWebSocketKind(m_Kind) && !server) {
        if (!m_WsClient) return 0;
        const uint8_t* message = nullptr;
        int32_t length = 0;
        bool text = false;
        const int32_t first = m_WsClient->ReceiveMessage(&message, &length, &text);
        for (int32_t got = first; got == 1; got = m_WsClient->ReceiveMessage(&message, &length, &text)) {
            const int32_t type = text ? 2 : 1;
            const uint8_t* at = message;
            const uint8_t* stop = message + length;
            const uint8_t* packet = nullptr;
            int32_t packetLength = 0;
            if (UnpackWFS(this, &at, &stop, &packet, &packetLength)) Deliver(packetLength, packet, &type);
            else g_DebugConsole->Output("Got a WebSocket message, but UnpackWFS() didn't like it, dropping!\n");
        }
        // After the closing handshake (or a fault) the connection ends here
        // too: the server waits for it.
        if (m_WsClient->IsClosed() && m_Descriptor >= 0) Close();
        // The loop ends on a value other than 1, so the first result is returned instead: it tells
        // the caller whether this call took any message.
        return first;
    }
    if (m_ReceiveBuffer.empty()) return 0;
    const int32_t first = BytesAvailable();
    if (first <= 0) return 0;
    int32_t total = 0;
    for (;;) {
        const int32_t waiting = BytesAvailable();
        if (waiting <= 0) break;
        int32_t room = static_cast<int32_t>(m_ReceiveBuffer.size()) - total;
        if (waiting > room) {
            // With 4,096 bytes of buffer and 10,000 waiting, the shortfall is 5,904 and the new
            // size 26,384. The data may move, so the write position is recomputed from data() for
            // each read.
            m_ReceiveBuffer.resize(m_ReceiveBuffer.size() + (waiting - room) + kStreamGrowth);
            room = static_cast<int32_t>(m_ReceiveBuffer.size()) - total;
        }
        const int32_t got = Receive(m_ReceiveBuffer.data() + total, std::min(room, first), 0);
        if (got <= 0) break;
        total += got;
        // Once a read returns the amount that was waiting at the start, the call stops. A peer
        // that keeps sending therefore cannot hold the loop here.
        if (got == first) break;
    }
    if (total == 0) return 0;
    const uint8_t* cursor = m_ReceiveBuffer.data();
    const uint8_t* end = cursor + total;
    const uint8_t* packet = nullptr;
    int32_t length = 0;
    if (server && server->m_Kind == eSocketType_ws) {
        const uint8_t* message = nullptr;
        bool text = false;
        for (;;) {
            // The first pass moves all the bytes into the reader and sets the cursor to the end.
            // Later passes add nothing and draw further frames from what the reader holds.
            const int32_t got = ParseWebSocketFrames(&cursor, &end, &message, &length, &text);
            if (got < 0) return 0;
            if (got == 0) return 1;
            if (m_ServerState == 4) {
                // A false result means this socket may already be deleted, so the code returns
                // without touching a member. On success the state has left 4, and the next pass
                // reads frames.
                if (!server->ProcessClientData(this, message, length, nullptr)) return 1;
                continue;
            }
            const int32_t type = text ? 2 : 1;
            const uint8_t* at = message;
            const uint8_t* stop = message + length;
            bool any = false;
            while (UnpackWFS(this, &at, &stop, &packet, &length)) {
                any = true;
                if (!server->ProcessClientData(this, packet, length, &type)) return 1;
            }
            // A message may carry just part of a packet. UnpackWFS then yields nothing but
            // m_PartialHeld is nonzero, and that is no reason for a complaint.
            if (!any && m_PartialHeld == 0)
                g_DebugConsole->Output("Got a WebSocket message, but UnpackWFS() didn't like it, dropping!\n");
        }
    }
    while (UnpackWFS(this, &cursor, &end, &packet, &length)) {
        if (!server) Deliver(length, packet, nullptr);
        else if (!server->ProcessClientData(this, packet, length, nullptr)) return 1;
    }
    return 1;
}

void qbSocket::ReceiveUDP() {
    for (;;) {
        int32_t waiting = BytesAvailable();
        if (waiting == 0) {
            // FIONREAD says 0 both for an empty queue and for an empty
            // datagram at its head; an empty datagram is taken off so that it
            // cannot stall the socket.
            pollfd p{m_Descriptor, POLLIN, 0};
            if (m_Descriptor < 0 || poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) break;
            uint8_t none;
            // A zero-length read removes the empty datagram. MSG_DONTWAIT keeps the call from
            // blocking if the queue turns out to be empty after all.
            if (ReceiveFrom(&none, 0, MSG_DONTWAIT, nullptr, nullptr) < 0) break;
            continue;
        }
        if (waiting > static_cast<int32_t>(m_ReceiveBuffer.size()))
            m_ReceiveBuffer.resize(static_cast<size_t>(waiting) + kDatagramGrowth);
        const char* sender = nullptr;
        int32_t senderPort = 0;
        int32_t got = ReceiveFrom(m_ReceiveBuffer.data(), static_cast<int32_t>(m_ReceiveBuffer.size()), 0, &sender,
                                  &senderPort);
        if (got < 1) break;
        snprintf(m_AddressText, sizeof m_AddressText, "%s", sender ? sender : "");
        m_Port = senderPort;
        if (m_ReliableUdp) {
            const int32_t start = RELY_Receive(m_Id, m_ReceiveBuffer.data(), got, m_AddressText, m_Port);
            // The start value is the offset of the payload: 100 bytes received with a start of 12
            // deliver 88. A negative value means there is nothing to deliver from this datagram.
            if (start >= 0) Deliver(got - start, m_ReceiveBuffer.data() + start, nullptr);
            continue;
        }
        const uint8_t* cursor = m_ReceiveBuffer.data();
        const uint8_t* end = cursor + got;
        const uint8_t* packet = nullptr;
        int32_t length = 0;
        if (UnpackWFS(this, &cursor, &end, &packet, &length)) Deliver(length, packet, nullptr);
        else g_DebugConsole->Output("Got a UDP packet, but UnpackWFS() didn't like it, dropping!\n");
    }
}

// Copies the packet into a new buffer, so the receive buffer can be reused as soon as this
// returns. If no buffer can be had, the packet is dropped and no event is posted.
void qbSocket::Deliver(int32_t length, const uint8_t* data, const int32_t* messageType) {
    if (!data) data = m_ReceiveBuffer.data();
    if (NetworkDebug()) {
        g_DebugConsole->Output("RCV : ");
        Network_HexDump(g_DebugConsole, data, length);
    }
    int32_t index = Buffer_Create(length, 0, 1);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) return;
    if (length > 0) memcpy(buffer->m_pData, data, std::min(length, buffer->m_Size));
    buffer->m_UsedSize = std::min(length, buffer->m_Size);
    Network_PostDataEvent(m_Id, index, length, messageType);
}

// Header and payload are joined so that they leave in a single Send: 100 bytes of data become 112.
// A negative length counts as 0 and sends a bare header.
int32_t qbSocket::SendPacket(const void* data, int32_t length) {
    if (length < 0) length = 0;
    if (NetworkDebug()) {
        g_DebugConsole->Output("WRI : ");
        Network_HexDump(g_DebugConsole, static_cast<const uint8_t*>(data), length);
    }
    const size_t total = static_cast<size_t>(length) + kPacketHeaderSize;
    // The scratch buffer grows but is not shrunk, so its size can exceed the packet. Sends must
    // pass the computed total, not the vector's size.
    if (m_SendScratch.size() < total) m_SendScratch.resize(total);
    Packet_WriteHeader(m_SendScratch.data(), static_cast<uint32_t>(length));
    if (length) memcpy(m_SendScratch.data() + kPacketHeaderSize, data, length);
    return Send(m_SendScratch.data(), static_cast<int32_t>(total));
}

// Without framing the header size is 0 and the payload starts at the front of the scratch buffer.
// A successful send reports the size that was assembled.
int32_t qbSocket::SendUDP(const char* host, int32_t port, const void* data, int32_t length, bool framed) {
    if (length < 0) length = 0;
    const size_t header = framed ? kPacketHeaderSize : 0;
    const size_t total = static_cast<size_t>(length) + header;
    if (m_SendScratch.size() < total) m_SendScratch.resize(total);
    if (framed) Packet_WriteHeader(m_SendScratch.data(), static_cast<uint32_t>(length));
    if (length) memcpy(m_SendScratch.data() + header, data, length);
    int32_t result = SendTo(host, port, m_SendScratch.data(), static_cast<int32_t>(total));
    return result < 0 ? result : static_cast<int32_t>(total);
}

// An accepted client builds its own unmasked frame, while a connecting socket passes the payload
// to m_WsClient. On success both return the caller's length without header or frame bytes.
int32_t qbSocket::SendFramed(const void* data, int32_t length, bool header, bool text) {
    if (!m_OwningServer && !m_WsClient) return -1;
    if (length < 0) length = 0;
    // The packet gets its own storage because m_SendScratch is the destination of the frame built
    // from it below.
    std::vector<uint8_t> packet;
    if (header) {
        packet.resize(kPacketHeaderSize + static_cast<size_t>(length));
        Packet_WriteHeader(packet.data(), static_cast<uint32_t>(length));
        if (length) memcpy(packet.data() + kPacketHeaderSize, data, length);
        data = packet.data();
    }
    const size_t payload = header ? packet.size() : static_cast<size_t>(length);
    if (!m_OwningServer) return m_WsClient->SendMessage(data, static_cast<int32_t>(payload), text) ? length : -1;
    size_t size = m_SendScratch.size();
    // A scratch buffer that is too small makes the first call fail and store the needed size, so
    // the second call fits. A 100-byte payload with its packet header is 112 bytes and needs a
    // 114-byte frame.
    if (!WebSocket_BuildFrame(m_SendScratch.data(), &size, data, payload, false, text)) {
        m_SendScratch.resize(size);
        WebSocket_BuildFrame(m_SendScratch.data(), &size, data, payload, false, text);
    }
    return Send(m_SendScratch.data(), static_cast<int32_t>(size)) == static_cast<int32_t>(size) ? length : -1;
}
