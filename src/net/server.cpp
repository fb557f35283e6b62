/*
 * Runs a listening socket and its client table without blocking. Open puts the listener in entry
 * 0; each Process call then polls, accepting at most one stream connection and reading the clients
 * that have data, or reading the one datagram socket. A stream client's m_ServerState decides what
 * its bytes mean: 1 awaits the handshake reply, 4 the WebSocket upgrade, 2 is connected, and 3
 * marks a lost connection. Clients can be deleted while their own bytes are handled, so callers
 * must heed return values and recheck the table before touching a client again.
 */
#include "net/server.h"

#include <poll.h>

#include <cstring>

#include "core/console.h"
#include "net/network.h"
#include "net/packet_framing.h"
#include "net/socket.h"
#include "net/websocket.h"

namespace {
constexpr int32_t kDatagramScratch = 65536;
constexpr int32_t kPacketBufferSize = 131072;
constexpr int32_t kBacklog = 5;

// Null until a debugger registers, so each call tests both this pointer and the member it uses.
const NetDebuggerService* s_debugger = nullptr;
}  // namespace

void Network_SetDebuggerService(const NetDebuggerService* service) { s_debugger = service; }

// The table gets its full size here and never grows, so entry numbers stay valid for the server's
// lifetime.
qbServer::qbServer(bool raw) : m_Raw(raw), m_Entries(kMaxServerEntries, nullptr) { Network_RefreshInterfacesOnce(); }

// Deletes the listener only; clients still in the table are not freed here.
qbServer::~qbServer() { delete m_Listener; }

int32_t qbServer::Open(int32_t kind, int32_t port, int32_t maxClients, bool debuggerLink, Bind bind) {
    m_Kind = kind;
    m_MaxClients = maxClients;
    if (kind > 7 || kind < 0 || kind == eSocketType_bluetooth) return -1;
    // The old listener goes before the new one is made, so reopening on the same port doesn't
    // collide with it. If a later step fails, m_Listener stays null and Process does nothing.
    delete m_Listener;
    m_Listener = nullptr;
    auto* listener = new qbSocket(kind);
    listener->m_DebuggerLink = debuggerLink;
    if (listener->Create() != 0 || listener->m_Descriptor < 0) {
        g_DebugConsole->Output("Error: Can't open main server socket\n");
        delete listener;
        return -1;
    }
    const int32_t bound = bind == kBindDefault ? listener->BindPort(port)
                                               : listener->BindLoopback(port, bind == kBindLoopbackIPv6);
    if (bound != 0) {
        g_DebugConsole->Output("cannot bind port ");
        delete listener;
        // A positive failure code becomes -1, so callers can rely on every failure being negative.
        return bound < 0 ? bound : -1;
    }
    if (SocketKind_IsStream(kind)) {
        if (int32_t listening = listener->Listen(kBacklog); listening != 0) {
            g_DebugConsole->Output("cannot listen on selected port");
            delete listener;
            return listening < 0 ? listening : -1;
        }
    } else {
        // A datagram server reads through its listening socket's receive path.
        listener->AllocReceiveBuffer(kDatagramScratch);
    }
    m_Listener = listener;
    m_Listener->m_Port = port;
    m_Port = port;
    std::fill(m_Entries.begin(), m_Entries.end(), nullptr);
    // Entry 0 belongs to the listener, which is why the client searches below start at 1.
    m_Entries[0] = m_Listener;
    return 0;
}

void qbServer::SetId(int32_t id) {
    m_Id = id;
    // Open doesn't pass the id on, so call this after it; a listener opened later would keep its
    // default id.
    if (m_Listener) m_Listener->m_Id = id;
}

void qbServer::Process() {
    if (!m_Listener) return;
    if (SocketKind_IsStream(m_Kind)) ProcessStream();
    else ProcessDatagram();
}

void qbServer::ProcessDatagram() {
    pollfd p{m_Listener->m_Descriptor, POLLIN, 0};
    // The zero time-out makes this a pure check, so ReceiveUDP is called only when something is
    // waiting, and once per call.
    if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return;
    m_Listener->ReceiveUDP();
}

void qbServer::ProcessStream() {
    // Network_ProcessServers already holds this mutex when it gets here, so the mutex must be
    // recursive.
    MutexLock lock(Network_SocketMutex());
    // One pollfd per watched entry, remembering which entry and socket it was.
    std::vector<pollfd> polled;
    std::vector<std::pair<int32_t, qbSocket*>> owners;
    for (int32_t i = 0; i < kMaxServerEntries; ++i) {
        qbSocket* s = m_Entries[i];
        // AddEntry applies the same descriptor limit to clients, so this mainly concerns the
        // listener.
        if (!s || s->m_Descriptor < 0 || s->m_Descriptor >= kMaxServerEntries) continue;
        polled.push_back(pollfd{s->m_Descriptor, POLLIN, 0});
        owners.emplace_back(i, s);
    }
    if (polled.empty() || poll(polled.data(), polled.size(), 0) <= 0) return;
    for (size_t k = 0; k < polled.size(); ++k) {
        // poll reports POLLHUP and POLLERR without being asked. They count as readable so that the
        // read fails and the client is removed.
        if (!(polled[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        auto [entry, socket] = owners[k];
        // An earlier client's data may have changed the table.
        if (m_Entries[entry] != socket) continue;
        if (socket == m_Listener) {
            Accept();
            continue;
        }
        if (socket->ReceiveStream(this) == 1) continue;
        // ReceiveStream may already have dropped and deleted the client. Comparing the pointer
        // with the table shows this without dereferencing it.
        if (m_Entries[entry] == socket) Disconnected(entry, socket);
    }
}

void qbServer::Disconnected(int32_t entry, qbSocket* client) {
    g_DebugConsole->Output("Client(%d) Disconnected: %s\n", client->m_Id, client->m_AddressText);
    // Copied first because the event is posted after the client has been freed.
    const int32_t keptState = client->m_ServerState, port = client->m_Port, otherPort = client->m_OtherPort;
    char address[sizeof client->m_AddressText];
    memcpy(address, client->m_AddressText, sizeof address);
    // Must come before the close and delete, while the debugger can still use the pointer.
    if (client->m_DebuggerLink && s_debugger && s_debugger->clientGone) s_debugger->clientGone(client);
    --m_ClientCount;
    m_Entries[entry] = nullptr;
    client->Close();
    client->m_ServerState = 3;
    // Debugger clients hold no socket-table slot, so they are deleted directly and scripts get no
    // event.
    if (client->m_DebuggerLink) {
        delete client;
        return;
    }
    const int32_t slot = Network_FreeSocketObject(client);
    // A client still in state 1 never had a connect event, so it gets no disconnect event either.
    if (keptState >= 2) Network_PostConnectEvent(m_Id, slot, port, otherPort, address, false);
}

int32_t qbServer::AddEntry(qbSocket* socket) {
    // ProcessStream would skip such a descriptor, so the client could never be read.
    if (socket->m_Descriptor < 0 || socket->m_Descriptor >= kMaxServerEntries) return -1;
    for (int32_t i = 0; i < kMaxServerEntries; ++i) {
        if (!m_Entries[i]) {
            m_Entries[i] = socket;
            return i;
        }
    }
    return -1;
}

// For clients not yet counted, tabled or given a slot: it deletes the object and has nothing else
// to undo.
void qbServer::Refuse(qbSocket* client) {
    client->GetPeerName();
    g_DebugConsole->Output("Client Refused: %s\n", client->m_AddressText);
    if (client->Send(kHandshakeRefusal, 6) < 6) g_DebugConsole->Output("send error");
    client->Close();
    delete client;
}

void qbServer::Accept() {
    const int32_t descriptor = m_Listener->Accept();
    if (descriptor < 0) return;
    auto* client = new qbSocket(descriptor, m_Kind, true);
    client->m_OwningServer = this;
    client->m_Raw = m_Raw;
    if (m_ClientCount >= m_MaxClients) return Refuse(client);
    int32_t slot = -1;
    if (m_Listener->m_DebuggerLink) {
        client->m_DebuggerLink = true;
    } else {
        // The client limit is checked before this, so a refused client never takes a slot.
        slot = Network_AllocSocket();
        if (slot < 0) return Refuse(client);
        g_NetworkSlots[slot].serverOwned = true;
        g_NetworkSlots[slot].socket = client;
    }
    // Counted before AddEntry, so the failure branch has to take it back.
    ++m_ClientCount;
    client->m_Id = slot;
    if (AddEntry(client) < 0) {
        // Past the descriptors poll may watch here: it could never be read.
        g_DebugConsole->Output("Client Refused: descriptor %d can't be watched\n", descriptor);
        --m_ClientCount;
        // A client with a slot is released through it; a debugger client has slot -1 and is
        // deleted directly.
        if (slot >= 0) FreeSocket(slot);
        else delete client;
        return;
    }
    client->GetPeerName();
    g_DebugConsole->Output("Client(%d) Connected: %s\n", slot, client->m_AddressText);
    client->m_Port = m_Port;
    // Raw clients have no handshake, and a WebSocket client must send its upgrade request first,
    // so neither is greeted.
    if (!m_Raw && m_Kind != eSocketType_ws) {
        client->m_ServerState = 1;
        if (client->Send(kHandshakeGreeting, sizeof kHandshakeGreeting) < static_cast<int32_t>(sizeof kHandshakeGreeting)) {
            g_DebugConsole->Output("send error");
            Drop(client);
            return;
        }
    }
    if (client->m_DebuggerLink) client->AllocPacketBuffer(kPacketBufferSize);
    if (m_Kind == eSocketType_ws) {
        client->m_ServerState = 4;
    } else if (m_Raw) {
        client->m_ServerState = 2;
        // With no handshake to wait for, a raw client counts as connected at once.
        Network_PostConnectEvent(m_Id, slot, client->m_Port, client->m_OtherPort, client->m_AddressText, true);
    }
}

// The client is deleted on return, so callers must leave without using it. The debugger is told
// first, while the pointer is still valid.
void qbServer::Drop(qbSocket* client) {
    if (client->m_DebuggerLink && s_debugger && s_debugger->clientGone) s_debugger->clientGone(client);
    RemoveClient(client);
    if (client->m_DebuggerLink || Network_FreeSocketObject(client) < 0) delete client;
}

bool qbServer::ProcessClientData(qbSocket* client, const uint8_t* bytes, int32_t length, const int32_t* messageType) {
    const bool datagram = SocketKind_IsDatagram(m_Kind);
    if (!datagram && client->m_ServerState == 1) {
        // All three words must match, and a reply split over two calls fails, since nothing is
        // collected here.
        if (length >= 12 && Packet_ReadU32(bytes) == kHandshakeReply[0] && Packet_ReadU32(bytes + 4) == kHandshakeReply[1] &&
            Packet_ReadU32(bytes + 8) == kHandshakeReply[2]) {
            uint8_t wire[12];
            for (int i = 0; i < 3; ++i) Packet_WriteU32(wire + 4 * i, kHandshakeConfirmation[i]);
            if (m_Kind == eSocketType_ws) client->SendFramed(wire, sizeof wire, false, false);
            else client->Send(wire, sizeof wire);
            // Set before the callback or event, so the client already counts as connected when
            // they see it.
            client->m_ServerState = 2;
            if (client->m_DebuggerLink) {
                if (s_debugger && s_debugger->clientConnected) s_debugger->clientConnected(client);
            } else {
                Network_PostConnectEvent(m_Id, client->m_Id, client->m_Port, client->m_OtherPort,
                                         client->m_AddressText, true);
            }
            return true;
        }
        g_DebugConsole->Output("ERROR: login failed\n");
        Drop(client);
        return false;
    }
    if (!datagram && client->m_ServerState == 4) return WebSocketUpgrade(client, bytes, length);
    if (datagram || client->m_ServerState == 2) {
        if (client->m_DebuggerLink && length >= 8 && Packet_ReadU32(bytes) == kDebugPacketMagic &&
            Packet_ReadU32(bytes + 4) == kDebugPacketHeaderSize) {
            // With no packet handler the packet is swallowed and the client stays; only a handler
            // returning false gets it dropped.
            if (!s_debugger || !s_debugger->packet || s_debugger->packet(client, bytes, length)) return true;
            g_DebugConsole->Output("Client(%d) Refused: %s\n", client->m_Id, client->m_AddressText);
            client->Close();
            Drop(client);
            return false;
        }
        // A debugger's connection carries debugger packets only: nothing
        // it sends reaches the game's scripts.
        if (client->m_DebuggerLink) return true;
        client->Deliver(length, bytes, messageType);
    }
    return true;
}

// Only clears the entry and lowers the count; closing and freeing are the caller's job. A second
// call finds nothing and leaves the count alone.
bool qbServer::RemoveClient(qbSocket* socket) {
    for (int32_t i = 1; i < kMaxServerEntries; ++i) {
        if (m_Entries[i] == socket) {
            m_Entries[i] = nullptr;
            --m_ClientCount;
            return true;
        }
    }
    return false;
}

bool qbServer::HasClient(const qbSocket* socket) const {
    for (int32_t i = 1; i < kMaxServerEntries; ++i)
        if (m_Entries[i] == socket) return true;
    return false;
}

// The list is a copy, so removing clients while walking it doesn't disturb the loop, but its
// pointers go stale once a client is deleted.
std::vector<qbSocket*> qbServer::Clients() const {
    std::vector<qbSocket*> clients;
    for (int32_t i = 1; i < kMaxServerEntries; ++i)
        if (m_Entries[i]) clients.push_back(m_Entries[i]);
    return clients;
}

void Network_ProcessServers() {
    // Held over the whole walk so that slots can't change between the test and the Process call.
    MutexLock lock(Network_SocketMutex());
    for (int32_t i = 0; i < kMaxSockets; ++i)
        if (g_NetworkSlots[i].inUse && g_NetworkSlots[i].server) g_NetworkSlots[i].server->Process();
}
