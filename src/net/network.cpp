// The socket table, the networking events and the per-frame pump.
#include "net/network.h"

#include "core/console.h"
#include "data/async_request.h"
#include "data/ds_builtins.h"
#include "data/ds_tables.h"
#include "net/socket.h"
#include "value/rvalue.h"

NetworkSlot g_NetworkSlots[kMaxSockets];

namespace {
void AddBufferToDsMap(int32_t map, const char* key, int32_t bufferIndex) {
    RValue ref = RValue_MakeRef(REFID_BUFFER, bufferIndex);
    DsMap_AddValueChecked(map, key, &ref);
}

const NetworkEventMaps kDsEventMaps = {DsMap_CreateEmpty, DsMap_AddRealChecked, DsMap_AddStringChecked,
                                       AddBufferToDsMap};
const NetworkEventMaps* s_eventMaps = &kDsEventMaps;

qbSocket* SocketAt(int32_t id) {
    return id >= 0 && id < kMaxSockets && g_NetworkSlots[id].inUse ? g_NetworkSlots[id].socket : nullptr;
}
}  // namespace

Mutex& Network_SocketMutex() { return WF_STATIC_MUTEX("SocketMutex"); }
void Network_LockSockets() { Network_SocketMutex().Lock(); }
void Network_UnlockSockets() { Network_SocketMutex().Unlock(); }

void Network_SetEventMaps(const NetworkEventMaps* maps) { s_eventMaps = maps ? maps : &kDsEventMaps; }
const NetworkEventMaps& Network_DsEventMaps() { return kDsEventMaps; }

int32_t Network_AllocSocket() {
    MutexLock lock(Network_SocketMutex());
    for (int32_t i = 0; i < kMaxSockets; ++i) {
        NetworkSlot& slot = g_NetworkSlots[i];
        if (slot.inUse) continue;
        slot = NetworkSlot{};
        slot.inUse = true;
        return i;
    }
    return -1;
}

void FreeSocket(int32_t id) {
    if (id < 0 || id >= kMaxSockets) {
        g_DebugConsole->Output("FreeSocket: Specified socket %d invalid\n", id);
        return;
    }
    MutexLock lock(Network_SocketMutex());
    NetworkSlot& slot = g_NetworkSlots[id];
    if (slot.inUse) {
        slot.inUse = false;
        slot.serverOwned = false;
    }
    if (qbSocket* socket = slot.socket) {
        socket->Close();
        socket->m_ServerState = 3;
        delete socket;
    }
    slot.socket = nullptr;
}

void Network_FreeAllSockets() {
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

void Network_PostConnectResult(int32_t socketId, bool succeeded) {
    MutexLock lock(Network_SocketMutex());
    DsLockGuard maps;
    const qbSocket* socket = SocketAt(socketId);
    int32_t map = s_eventMaps->create();
    s_eventMaps->addReal(map, "type", 4);
    s_eventMaps->addReal(map, "socket", socketId);
    s_eventMaps->addReal(map, "id", socketId);
    s_eventMaps->addReal(map, "succeeded", succeeded ? 1 : 0);
    s_eventMaps->addString(map, "ip", socket ? socket->m_AddressText : "");
    s_eventMaps->addReal(map, "port", socket ? socket->m_Port : 0);
    LoadSave_QueueAsyncEvent(map, kNetworkingEvent);
}

void Network_PostDataEvent(int32_t socketId, int32_t bufferIndex, int32_t size, const int32_t* messageType) {
    MutexLock lock(Network_SocketMutex());
    DsLockGuard maps;
    const qbSocket* socket = SocketAt(socketId);
    int32_t map = s_eventMaps->create();
    s_eventMaps->addReal(map, "type", 3);
    s_eventMaps->addReal(map, "id", socketId);
    s_eventMaps->addReal(map, "size", size);
    s_eventMaps->addBuffer(map, "buffer", bufferIndex);
    s_eventMaps->addString(map, "ip", socket ? socket->m_AddressText : "");
    s_eventMaps->addReal(map, "port", socket ? socket->m_Port : 0);
    if (messageType) s_eventMaps->addReal(map, "message_type", *messageType);
    LoadSave_QueueAsyncEventWithBuffer(map, bufferIndex, kNetworkingEvent);
}

// ---- the pump --------------------------------------------------------------------------------

void Network_Process() {
    const bool refreshed = Network_RefreshInterfacesIfDue() != 0;
    MutexLock lock(Network_SocketMutex());
    for (int32_t i = 0; i < kMaxSockets; ++i) {
        if (!g_NetworkSlots[i].inUse) continue;
        qbSocket* socket = g_NetworkSlots[i].socket;
        if (!socket) continue;
        if (refreshed && socket->m_Multicast) socket->SyncMulticast(Network_GetInterfaces());
        socket->ProcessConnecting();
        // The connect may have posted an event that freed nothing; the slot
        // still holds the same socket here (only built-ins free slots).
        if (socket->m_ReceiveBuffer.empty() || g_NetworkSlots[i].serverOwned || socket->m_Connecting ||
            socket->m_WebSocketConnecting || socket->m_HandshakePending)
            continue;
        if (SocketKind_IsStream(socket->m_Kind)) socket->ReceiveStream(nullptr);
        else socket->ReceiveUDP();
    }
}
