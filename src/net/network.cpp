// The socket table, the networking events and the per-frame pump.
#include "net/network.h"

#include "core/console.h"
#include "data/async_request.h"
#include "data/ds_builtins.h"
#include "data/ds_tables.h"
#include "net/reliable_udp.h"
#include "net/server.h"
#include "net/socket.h"
#include "value/rvalue.h"

// Keeps the table of sockets and servers, turns their activity into Networking events and reads
// them once a frame. A slot is claimed by Network_AllocSocket, which leaves its pointers null for
// the caller to fill, and given up by FreeSocket, which deletes what the slot owns. The posting
// functions build a map through s_eventMaps and queue it. Network_Process walks the slots in use,
// handing servers their own work and reading plain sockets directly. The socket mutex has to be
// recursive, since Network_FreeSocketObject calls FreeSocket while holding it.
NetworkSlot g_NetworkSlots[kMaxSockets];

namespace {
// Stores the index as a typed buffer reference instead of a plain number, in the signature that
// NetworkEventMaps::addBuffer needs.
void AddBufferToDsMap(int32_t map, const char* key, int32_t bufferIndex) {
    RValue ref = RValue_MakeRef(REFID_BUFFER, bufferIndex);
    DsMap_AddValueChecked(map, key, &ref);
}

// The entries are positional and must keep the order of the struct: create, addReal, addString,
// addBuffer.
const NetworkEventMaps kDsEventMaps = {DsMap_CreateEmpty, DsMap_AddRealChecked, DsMap_AddStringChecked,
                                       AddBufferToDsMap};
const NetworkEventMaps* s_eventMaps = &kDsEventMaps;

// The slot's socket, or its server's listening socket.
qbSocket* SocketAt(int32_t id) {
    if (id < 0 || id >= kMaxSockets || !g_NetworkSlots[id].inUse) return nullptr;
    const NetworkSlot& slot = g_NetworkSlots[id];
    // The slot's own socket wins over a listener. A server that has no listener yet gives null,
    // which the event functions turn into an empty "ip" and port 0.
    return slot.socket ? slot.socket : slot.server ? slot.server->m_Listener : nullptr;
}

bool s_interfacesInitialised = false;
}  // namespace

void Network_RefreshInterfacesOnce() {
    if (s_interfacesInitialised) return;
    Network_RefreshInterfaces();
    s_interfacesInitialised = true;
}

void Network_ForgetInterfaces() { s_interfacesInitialised = false; }

Mutex& Network_SocketMutex() { return WF_STATIC_MUTEX("SocketMutex"); }
void Network_LockSockets() { Network_SocketMutex().Lock(); }
void Network_UnlockSockets() { Network_SocketMutex().Unlock(); }

// Only the pointer is kept, so a table passed in must outlive every event posted through it.
void Network_SetEventMaps(const NetworkEventMaps* maps) { s_eventMaps = maps ? maps : &kDsEventMaps; }
const NetworkEventMaps& Network_DsEventMaps() { return kDsEventMaps; }

int32_t Network_AllocSocket() {
    MutexLock lock(Network_SocketMutex());
    for (int32_t i = 0; i < kMaxSockets; ++i) {
        NetworkSlot& slot = g_NetworkSlots[i];
        if (slot.inUse) continue;
        // Resets serverOwned and both pointers, so nothing from the slot's last use reaches the
        // new owner. The caller must still store a socket or server; until then the pump passes
        // over the slot.
        slot = NetworkSlot{};
        slot.inUse = true;
        return i;
    }
    return -1;
}

// Deletes whatever the slot owns, socket or server, and empties it. Freeing an already empty slot
// does nothing beyond RELY_ForgetSocket, so a repeated call on the same id is harmless.
void FreeSocket(int32_t id) {
    if (id < 0 || id >= kMaxSockets) {
        g_DebugConsole->Output("FreeSocket: Specified socket %d invalid\n", id);
        return;
    }
    MutexLock lock(Network_SocketMutex());
    NetworkSlot& slot = g_NetworkSlots[id];
    RELY_ForgetSocket(id);
    if (slot.inUse) {
        slot.inUse = false;
        slot.serverOwned = false;
    }
    if (qbServer* server = slot.server) {
        // Each client leaves the server's list and any server-owned slot before it is deleted. A
        // slot left pointing at it would delete it a second time when that slot was freed.
        for (qbSocket* client : server->Clients()) {
            server->RemoveClient(client);
            for (int32_t other = 0; other < kMaxSockets; ++other) {
                if (!g_NetworkSlots[other].serverOwned || g_NetworkSlots[other].socket != client) continue;
                RELY_ForgetSocket(other);
                g_NetworkSlots[other] = NetworkSlot{};
            }
            delete client;
        }
        delete server;
    }
    if (qbSocket* socket = slot.socket) {
        // The socket may be an accepted client of some server, so every server drops it before the
        // delete below.
        for (NetworkSlot& other : g_NetworkSlots)
            if (other.server) other.server->RemoveClient(socket);
        // WebSocket leaving comes before Close, while the socket is still open.
        socket->LeaveWebSocket();
        socket->Close();
        socket->m_ServerState = 3;
        delete socket;
    }
    slot.socket = nullptr;
    slot.server = nullptr;
}

void Network_FreeAllSockets() {
    // Order does not matter: with a server in slot 0 and its clients in slots 1 and 2, freeing 0
    // clears the other two, and the later calls find them empty.
    for (int32_t i = 0; i < kMaxSockets; ++i) FreeSocket(i);
}

int32_t Network_FreeSocketObject(qbSocket* socket) {
    MutexLock lock(Network_SocketMutex());
    for (int32_t i = 0; i < kMaxSockets; ++i) {
        if (g_NetworkSlots[i].socket == socket) {
            FreeSocket(i);
            return i;
        }
    }
    return -1;
}

// ---- events ----------------------------------------------------------------------------------
//
// An event's map is filled under "DsMutex", which is let go before the event
// is queued: queueing takes "HttpMutex", and the frame's walk of the request
// list (and any thread posting an event) takes "HttpMutex" before "DsMutex".

void Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort,
                               const char* address, bool connected) {
    MutexLock lock(Network_SocketMutex());
    int32_t map;
    {
        DsLockGuard maps;
        map = s_eventMaps->create();
        s_eventMaps->addReal(map, "type", connected ? 1 : 2);
        s_eventMaps->addReal(map, "id", serverId);
        s_eventMaps->addReal(map, "socket", clientId);
        s_eventMaps->addReal(map, "port", port);
        s_eventMaps->addReal(map, "other_port", otherPort);
        s_eventMaps->addString(map, "ip", address ? address : "");
    }
    LoadSave_QueueAsyncEvent(map, kNetworkingEvent);
}

void Network_PostConnectResult(int32_t socketId, bool succeeded) {
    MutexLock lock(Network_SocketMutex());
    // Looked up under the socket mutex because the address and port are read from the socket
    // below; the slot may be empty by now.
    const qbSocket* socket = SocketAt(socketId);
    int32_t map;
    {
        DsLockGuard maps;
        map = s_eventMaps->create();
        s_eventMaps->addReal(map, "type", 4);
        s_eventMaps->addReal(map, "socket", socketId);
        // "id" repeats the socket here, whereas in connect and disconnect events it names the
        // server.
        s_eventMaps->addReal(map, "id", socketId);
        s_eventMaps->addReal(map, "succeeded", succeeded ? 1 : 0);
        s_eventMaps->addString(map, "ip", socket ? socket->m_AddressText : "");
        s_eventMaps->addReal(map, "port", socket ? socket->m_Port : 0);
    }
    LoadSave_QueueAsyncEvent(map, kNetworkingEvent);
}

void Network_PostDataEvent(int32_t socketId, int32_t bufferIndex, int32_t size, const int32_t* messageType) {
    MutexLock lock(Network_SocketMutex());
    const qbSocket* socket = SocketAt(socketId);
    int32_t map;
    {
        DsLockGuard maps;
        map = s_eventMaps->create();
        s_eventMaps->addReal(map, "type", 3);
        s_eventMaps->addReal(map, "id", socketId);
        s_eventMaps->addReal(map, "size", size);
        s_eventMaps->addBuffer(map, "buffer", bufferIndex);
        s_eventMaps->addString(map, "ip", socket ? socket->m_AddressText : "");
        s_eventMaps->addReal(map, "port", socket ? socket->m_Port : 0);
        // The key is left out altogether when the caller passes null, so a script can tell "no
        // type" from type 0.
        if (messageType) s_eventMaps->addReal(map, "message_type", *messageType);
    }
    LoadSave_QueueAsyncEventWithBuffer(map, bufferIndex, kNetworkingEvent);
}

// ---- the pump --------------------------------------------------------------------------------

void Network_Process() {
    // The answer is kept for the whole walk, so every multicast socket and listener is
    // synchronised in the same frame as the refresh.
    const bool refreshed = Network_RefreshInterfacesIfDue() != 0;
    MutexLock lock(Network_SocketMutex());
    for (int32_t i = 0; i < kMaxSockets; ++i) {
        if (!g_NetworkSlots[i].inUse) continue;
        if (qbServer* server = g_NetworkSlots[i].server) {
            if (refreshed && server->m_Listener && server->m_Listener->m_Multicast)
                server->m_Listener->SyncMulticast(Network_GetInterfaces());
            // The server handles its accepted clients itself; their own slots are marked
            // serverOwned and are not read below.
            server->Process();
            continue;
        }
        qbSocket* socket = g_NetworkSlots[i].socket;
        if (!socket) continue;
        if (refreshed && socket->m_Multicast) socket->SyncMulticast(Network_GetInterfaces());
        // Runs before the flags below are tested, so they show the state it leaves behind. A
        // socket still connecting or shaking hands is not read this frame.
        socket->ProcessConnecting();
        // The connect may have posted an event that freed nothing; the slot
        // still holds the same socket here (only built-ins free slots).
        if (socket->m_ReceiveBuffer.empty() || g_NetworkSlots[i].serverOwned || socket->m_Connecting ||
            socket->m_WebSocketConnecting || socket->m_HandshakePending)
            continue;
        if (SocketKind_IsStream(socket->m_Kind)) socket->ReceiveStream(nullptr);
        else socket->ReceiveUDP();
    }
    // Runs after the sockets have been read and still under the socket mutex.
    RELY_Process();
}
