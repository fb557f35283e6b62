// The client side of a WebSocket connection on a socket of kind 6 (ws) or 7
// (wss). After the socket's TCP connect it sends the upgrade request, checks
// the reply (status 101, the Upgrade and Connection tokens and the
// Sec-WebSocket-Accept value of its random key), then frames outgoing
// messages (always masked, keys from the system's random source) and takes
// incoming frames apart into messages with the same rules and limits as the
// server (net/websocket.h).
//
// The transport is plain (the socket's descriptor) or TLS: OpenSSL over a
// memory BIO pair, so the descriptor stays under the engine's polling. TLS
// 1.2 or later with the library's default ciphers; the peer's chain is
// checked against the system's trust store plus g_network_tls_ca_file, the
// host name is sent for SNI and checked without partial wildcards, and a
// failed check fails the connect. The TLS handshake is bounded by the connect
// time-out.
//
// Limits (settings): the reply's header block (g_network_ws_max_reply_header),
// the logged body of a refused upgrade (g_network_ws_max_error_body) and the
// unsent queue (g_network_ws_max_unsent; past it the connection ends, 1009).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/websocket.h"

class qbSocket;

extern std::string g_network_tls_ca_file;  // a PEM file of extra trusted certificates ("" none)
extern uint32_t g_network_ws_max_reply_header;
extern uint32_t g_network_ws_max_error_body;
extern uint64_t g_network_ws_max_unsent;

// The transport: 0 in progress, 1 ready, 2 failed for Handshake; Read and
// Write give bytes or a negative result.
class WebSocketStream {
public:
    virtual ~WebSocketStream() = default;
    virtual int32_t Handshake() = 0;
    virtual int32_t Read(uint8_t* buffer, int32_t size) = 0;
    virtual bool HasData() = 0;
    virtual int32_t Write(const uint8_t* data, int32_t length) = 0;
};

// A plain or TLS stream over the socket (not owned).
WebSocketStream* WebSocketStream_Create(qbSocket* socket, const WebSocketURL& url);
// Live TLS streams (the shared context lives while there is one).
int32_t WebSocket_LiveTlsStreams();

class RawWebSocketClient {
public:
    RawWebSocketClient(int32_t socketId, const WebSocketURL& url, WebSocketStream* stream, const char* protocol);
    ~RawWebSocketClient();
    RawWebSocketClient(const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator=(const RawWebSocketClient&) = delete;

    // 0 in progress, 1 connected, 2 failed.
    int32_t Process();
    // As Process, waiting up to the time-out (negative: none); 0 when it passed.
    int32_t WaitConnected(int32_t timeoutMs);
    // False when the connection ended (the unsent queue passed its limit).
    bool SendMessage(const void* data, int32_t length, bool text);
    // 1 with a message (valid until the next call), 0 without.
    int32_t ReceiveMessage(const uint8_t** data, int32_t* length, bool* text);
    bool IsClosed() const { return m_Closed; }

private:
    int32_t ReadReply();
    void Flush();
    void End(uint16_t code);

    int32_t m_SocketId;
    WebSocketURL m_Url;
    WebSocketStream* m_Stream;  // owned
    std::string m_Protocol;
    std::string m_Key;
    bool m_TransportReady = false, m_RequestSent = false, m_HandshakeCompleted = false, m_Closed = false;
    std::vector<uint8_t> m_Reply;
    WebSocketReader m_Reader;
    std::string m_Send;
};
