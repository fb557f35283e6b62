// The socket server: one listening socket on a port and the clients it
// accepted. Script servers (network_create_server*) and the remote debugger's
// server are both qbServer objects. A stream server accepts clients up to its
// maximum, gives each a socket-table slot (script servers), runs the server
// side of the connection handshake or the WebSocket upgrade, reads its
// clients each frame and posts the connect (1), disconnect (2) and data (3)
// events. A datagram server reads the datagrams of its one socket.
//
// Polled, never waited on: Process runs once a frame from the pump, with
// poll() and a zero time-out over at most kMaxServerEntries descriptors (the
// listening socket included). Clients over the maximum, or arriving while the
// table is full, are sent "WF:BYE" and closed. A client whose greeting could
// not be sent, whose reply or upgrade request was wrong, is dropped at once and
// frees its slot; no event is posted for it.
//
// The debugger sits above this layer: it reaches its clients' packets and
// their connects and disconnects through NetDebuggerService, and decides
// which client it talks to (it may refuse one: the server then drops it).
#pragma once

#include <cstdint>
#include <vector>

class qbSocket;

constexpr int32_t kMaxServerEntries = 1024;
constexpr int32_t kMaxServerClients = 1014;

// What a debugger-link server calls in the debugger. Any member may be null.
// Each names its client: two servers (one per loopback address) may each
// hold one.
struct NetDebuggerService {
    // The client completed the connection handshake.
    void (*clientConnected)(qbSocket* client);
    // The client is gone (it closed, failed, or was refused); called before
    // the socket is deleted.
    void (*clientGone)(qbSocket* client);
    // A debugger packet (magic 0xBE11C0DE, header size 44) from a client
    // that completed the handshake; false refuses the client, which the
    // server then closes and drops.
    bool (*packet)(qbSocket* client, const uint8_t* bytes, int32_t length);
};
// Null clears it.
void Network_SetDebuggerService(const NetDebuggerService* service);

class qbServer {
public:
    explicit qbServer(bool raw);
    ~qbServer();
    qbServer(const qbServer&) = delete;
    qbServer& operator=(const qbServer&) = delete;

    // Where a server listens: the any-address (or loopback with
    // g_network_bind_loopback), or one loopback address only.
    enum Bind { kBindDefault, kBindLoopbackIPv4, kBindLoopbackIPv6 };
    // 0, or negative (the failing call's result, -1 for a kind that can't listen).
    int32_t Open(int32_t kind, int32_t port, int32_t maxClients, bool debuggerLink, Bind bind = kBindDefault);
    void SetId(int32_t id);
    void Process();
    void ProcessStream();
    void ProcessDatagram();
    // False when the client was dropped (and deleted) while handling the bytes.
    bool ProcessClientData(qbSocket* client, const uint8_t* bytes, int32_t length, const int32_t* messageType);
    // The server side of the WebSocket opening handshake (net/websocket.h);
    // false when the client was dropped.
    bool WebSocketUpgrade(qbSocket* client, const uint8_t* bytes, int32_t length);
    // True when the socket was in the client table (now removed).
    bool RemoveClient(qbSocket* socket);
    bool HasClient(const qbSocket* socket) const;
    // The clients in table order (the listening socket excluded).
    std::vector<qbSocket*> Clients() const;

    qbSocket* m_Listener = nullptr;  // owned
    int32_t m_Id = -1;
    bool m_Raw = false;
    int32_t m_Kind = 0;
    int32_t m_Port = 0;
    int32_t m_MaxClients = kMaxServerClients;
    int32_t m_ClientCount = 0;

private:
    void Accept();
    void Refuse(qbSocket* client);
    void Disconnected(int32_t entry, qbSocket* client);
    // Drops a client whose handshake failed: out of the table, slot freed.
    void Drop(qbSocket* client);
    int32_t AddEntry(qbSocket* socket);

    std::vector<qbSocket*> m_Entries;  // kMaxServerEntries; null: empty
    std::vector<uint8_t> m_Scratch;
};

// Polls every script server (a synchronous connect runs it while it waits, so
// a game can connect to its own server).
void Network_ProcessServers();
