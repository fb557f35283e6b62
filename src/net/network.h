// The socket table and the network built-ins. Scripts name sockets by their
// index in one table of 64 slots; "SocketMutex" (recursive, always taken
// before "DsMutex") guards the table and every socket; an event's map is
// filled under "DsMutex" and let go before the event is queued under
// "HttpMutex" (taken before "DsMutex" everywhere else). Results reach scripts
// as the asynchronous Networking event (68) with a ds_map whose "type" is
// 3 (data: "type", "id", "size", "buffer", "ip", "port") or 4 (connect
// result: "type", "socket", "id", "succeeded", "ip", "port"); a data event's
// buffer is freed once the event has run. The frame runs Network_Process
// once a frame; the runner's release runs Network_FreeAllSockets.
//
// Script servers (net/server.h) sit in slots of their own and add the events
// 1 (a client connected: "type", "id" the server, "socket" the client,
// "port" the server's port, "other_port" the client's, "ip") and 2 (it left,
// the same keys); their accepted clients take server-owned slots that the
// server, not the pump, reads.
#pragma once

#include "runner/runner_plugins.h"

#include <cstdint>

#include "core/mutex.h"

class qbSocket;
class qbServer;
struct RValue;
class ScriptObject;

constexpr int32_t kMaxSockets = 64;
constexpr int32_t kNetworkingEvent = 68;

struct NetworkSlot {
    bool inUse = false;
    bool serverOwned = false;
    qbSocket* socket = nullptr;  // owned
    qbServer* server = nullptr;  // owned
};
extern NetworkSlot g_NetworkSlots[kMaxSockets];

Mutex& Network_SocketMutex();
void Network_LockSockets();
void Network_UnlockSockets();

// Clears the table and registers the built-ins.
void Network_InitFunctions();
// The networking built-ins, entered at the Networking group's point "net.networking".
RunnerPlugin Net_RunnerPlugin();
void Network_FreeAllSockets();
// The lowest free slot, now in use and empty; -1 when all 64 are in use.
int32_t Network_AllocSocket();
void FreeSocket(int32_t id);
// The index of the slot that held it (now freed), or -1.
int32_t Network_FreeSocketObject(qbSocket* socket);

// The maps of the events: ds_maps unless a test puts a recorder in place
// (null restores the ds_map service).
struct NetworkEventMaps {
    int32_t (*create)();
    void (*addReal)(int32_t map, const char* key, int32_t value);
    void (*addString)(int32_t map, const char* key, const char* text);
    void (*addBuffer)(int32_t map, const char* key, int32_t bufferIndex);  // a buffer reference
};
void Network_SetEventMaps(const NetworkEventMaps* maps);
const NetworkEventMaps& Network_DsEventMaps();

void Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort,
                               const char* address, bool connected);
void Network_PostConnectResult(int32_t socketId, bool succeeded);
void Network_PostDataEvent(int32_t socketId, int32_t bufferIndex, int32_t size, const int32_t* messageType);

// The per-frame pump: finishes connects, reads every socket, refreshes the
// multicast interfaces when due.
void Network_Process();
// Fills the interface list once, the first time a built-in or a server needs it.
void Network_RefreshInterfacesOnce();
void Network_ForgetInterfaces();

// The built-ins.
void F_NetworkCreateSocket(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
