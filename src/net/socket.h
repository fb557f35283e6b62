// The socket object: every script socket (and, later, a server's sockets and
// the debugger's) is a qbSocket. It adds to the platform layer the client
// connect in its synchronous and asynchronous forms (ConnectWrap and the
// per-frame ProcessConnecting), the stream and datagram receive paths that
// cut the bytes into packets (net/packet_framing.h) and deliver each as a
// Networking data event, and the framed, datagram and raw sends.
//
// Peer bytes are hostile: framed lengths above g_network_max_packet_length are
// malformed, so every buffer here stays bounded by that cap plus one read.
// Kinds 6 and 7 speak WebSocket: as clients through a RawWebSocketClient
// (net/websocket_client.h) made after the TCP connect, and as clients accepted
// by a kind-6 server through the server-side frame parser (net/websocket.h).
#pragma once

#include <cstdint>
#include <vector>

#include "net/platform_socket.h"
#include "net/websocket.h"

class Console;
class qbServer;
class RawWebSocketClient;

class qbSocket : public PlatformSocket {
public:
    explicit qbSocket(int32_t kind);
    // Over an existing descriptor, with a 4,096-byte receive buffer when asked.
    qbSocket(int32_t descriptor, int32_t kind, bool withBuffer);
    ~qbSocket() override;

    uint8_t* AllocReceiveBuffer(int32_t size);
    void FreeBuffers();

    // Finishes a pending connect, WebSocket upgrade or handshake; posts the
    // connect result (type 4) exactly once when the connect ends.
    void ProcessConnecting();
    // 1 when bytes were taken, 0 when none were waiting (for a server's
    // client: the connection ended). The server is the owning server of an
    // accepted client, or null; its client may be deleted inside the call
    // (a failed login or upgrade), after which the result is 1.
    int32_t ReceiveStream(qbServer* server);
    // Client frames of a WebSocket server's client: 1 and a message (valid
    // until the next call), 0 when none is complete, -1 when the connection
    // must end (close received, protocol fault, a limit passed).
    int32_t ParseWebSocketFrames(const uint8_t** cursor, const uint8_t** end, const uint8_t** message,
                                 int32_t* length, bool* text);
    // The WebSocket client over this socket's URL (kinds 6 and 7).
    void StartWebSocketClient();
    void DeleteWebSocketClient();
    // A WebSocket server's client that the game lets go hears a normal close (1000).
    void LeaveWebSocket();
    // Sends a close frame with the code; -1.
    int32_t CloseWebSocket(uint16_t code);
    void AllocPacketBuffer(int32_t size) { m_PacketBuffer.assign(size, 0); }
    void ReceiveUDP();
    // Posts one packet as a data event; data null means the receive buffer.
    void Deliver(int32_t length, const uint8_t* data, const int32_t* messageType);

    // Bytes sent including the 12-byte header, or negative.
    int32_t SendPacket(const void* data, int32_t length);
    // The datagram's size, or SendTo's negative result.
    int32_t SendUDP(const char* host, int32_t port, const void* data, int32_t length, bool framed);
    // WebSocket sends: length on success, -1 on failure (always -1 until the
    // WebSocket client exists).
    int32_t SendFramed(const void* data, int32_t length, bool header, bool text);

    // Server-side state: 0 none, 1 waiting for the reply, 2 connected, 3 closed,
    // 4 waiting for the WebSocket upgrade request.
    int32_t m_ServerState = 0;
    bool m_WebSocketConnecting = false;
    bool m_HandshakeWanted = false;
    bool m_HandshakePending = false;
    bool m_Raw = false;
    // Client handshake: 0 start, 1 waiting for the greeting, 3 waiting for the confirmation.
    int32_t m_ClientHandshakeState = 0;
    int64_t m_HandshakeStartTime = 0;  // microseconds of Timing_Time

    std::vector<uint8_t> m_ReceiveBuffer;  // empty: none
    std::vector<uint8_t> m_SendScratch;
    // At most one incomplete packet between reads (packet_framing.cpp).
    std::vector<uint8_t> m_Partial;
    int32_t m_PartialHeld = 0;
    char* m_WebSocketProtocol = nullptr;  // owned (MemoryManager)
    qbServer* m_OwningServer = nullptr;   // the server that accepted this socket
    std::vector<uint8_t> m_PacketBuffer;  // debugger-link clients

    // A server's WebSocket client: the frame stream and the message being built.
    WebSocketReader m_WsReader;
    bool m_WebSocketClientSide = false;  // frames sent are masked
    WebSocketURL* m_Url = nullptr;              // owned
    RawWebSocketClient* m_WsClient = nullptr;   // owned
};

// 0 connected (or started, with g_network_async_connect), negative on failure.
int32_t ConnectWrap(qbSocket* socket, const char* text, int32_t port, bool handshake);

// Rows of 16 bytes: offset, hex bytes, then letters and digits (others as ".").
void Network_HexDump(Console* console, const uint8_t* data, int32_t length);
