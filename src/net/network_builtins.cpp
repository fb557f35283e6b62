// The network built-ins. Script mistakes raise runtime errors; transport
// failures are negative results and log lines (net/network.h).
#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/buffer_table.h"
#include "net/network.h"
#include "net/reliable_udp.h"
#include "net/server.h"
#include "net/socket.h"
#include "runner/game_header.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_string.h"

namespace {
// Implements the script-facing networking functions on top of the slot table and registers them by
// name. A typical built-in sets a failure result first, takes the socket mutex, resolves the
// socket id and buffer arguments, and overwrites the result only once the transport call has
// answered; an early return therefore reports failure. Small helpers share the work: CreateServer
// and CreateSocket fill slots, Connect switches the global asynchronous setting for one call, and
// SendUdp serves both UDP sends. Network_InitFunctions clears what an earlier game left before
// registering, and Net_RunnerPlugin exposes it to the runner.
constexpr int32_t kScriptReceiveBuffer = 65536;
// These are bits: binary and text together make 3, which network_send_raw refuses.
constexpr int32_t kSendBinary = 1, kSendText = 2;

void SetReal(RValue* result, double value) { *result = RValue_MakeReal(value); }

// Gives null for an id out of range, a free slot or a server's slot, so callers need no range
// check of their own.
qbSocket* SlotSocket(int32_t id) {
    if (id < 0 || id >= kMaxSockets || !g_NetworkSlots[id].inUse) return nullptr;
    return g_NetworkSlots[id].socket;
}

// The slot's socket, or its server's listening socket.
qbSocket* SlotSocketOrListener(int32_t id) {
    if (qbSocket* socket = SlotSocket(id)) return socket;
    // SlotSocket's null does not say why it failed, so range and use are tested again before the
    // server pointer is read.
    if (id < 0 || id >= kMaxSockets || !g_NetworkSlots[id].inUse || !g_NetworkSlots[id].server) return nullptr;
    return g_NetworkSlots[id].server->m_Listener;
}

bool IsServer(int32_t id) { return id >= 0 && id < kMaxSockets && g_NetworkSlots[id].inUse && g_NetworkSlots[id].server; }

// Shared by the raw and non-raw built-ins, which differ only in the flag handed to qbServer. The
// result is the server's slot id, or -1.
void CreateServer(RValue* result, RValue* args, bool raw) {
    SetReal(result, -1);
    Network_RefreshInterfacesOnce();
    const int32_t kind = Arg_ReadInt32(args, 0), port = Arg_ReadInt32(args, 1), maximum = Arg_ReadInt32(args, 2);
    // Accepted values run from 1 to kMaxServerClients inclusive; both limits are tested before a
    // slot is claimed, so a bad count costs nothing.
    if (maximum > kMaxServerClients)
        return VM_Error("Maximum number of clients for server must be less than %d on this platform",
                        kMaxServerClients);
    if (maximum < 1) return VM_Error("Maximum number of clients for server cannot be less than 1");
    if (kind == eSocketType_bluetooth) return VM_Error("Error: Bluetooth not yet implemented");
    if (kind == eSocketType_wss) return VM_Error("Error: WSS not yet implemented");
    // Held from the allocation to SetId, so Network_Process, which takes the same mutex, cannot
    // run a server that is only half set up.
    MutexLock lock(Network_SocketMutex());
    const int32_t id = Network_AllocSocket();
    if (id < 0) return VM_Error("Cannot allocate anymore sockets");
    auto* server = new qbServer(raw);
    // From here the slot owns the server, which is why a failed Open needs only FreeSocket to
    // delete it and release the slot.
    g_NetworkSlots[id].server = server;
    if (server->Open(kind, port, maximum, false) != 0) {
        FreeSocket(id);
        return;
    }
    server->SetId(id);
    SetReal(result, id);
}

void F_NetworkCreateServer(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CreateServer(result, args, false);
}

void F_NetworkCreateServerRaw(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CreateServer(result, args, true);
}

// The buffer of a buffer argument, or null.
IBuffer* BufferArgument(RValue* args, int32_t position) {
    // The casts keep just the low 32 bits of the reference as the buffer index.
    return Buffer_Get(static_cast<int32_t>(static_cast<uint32_t>(Arg_ReadRef(args, position, REFID_BUFFER, 0))));
}

// The size argument, kept within the buffer's bytes.
int32_t ClampedSize(const char* name, const IBuffer* buffer, int32_t size) {
    // A negative size becomes 0 silently, while a size that is too large is cut and logged: 100
    // asked of a 64-byte buffer gives 64. This keeps the sends from reading past the buffer's
    // data.
    if (size < 0) size = 0;
    if (size > buffer->m_Size) {
        g_DebugConsole->Output("%s: size %d clamped to the buffer's %d bytes\n", name, size, buffer->m_Size);
        size = buffer->m_Size;
    }
    return size;
}

// A new script socket in a slot; -1 (and the slot left free) when none is free.
int32_t CreateSocket(int32_t kind) {
    // Refused before a slot is taken, so there is nothing to release.
    if (kind == eSocketType_bluetooth) {
        VM_Error("Error: Bluetooth not yet implemented");
        return -1;
    }
    int32_t id = Network_AllocSocket();
    if (id < 0) {
        VM_Error("Cannot allocate any more sockets");
        return -1;
    }
    auto* socket = new qbSocket(kind);
    // The slot now owns the socket; on a later failure the caller must use FreeSocket, not delete
    // it directly.
    g_NetworkSlots[id].socket = socket;
    socket->m_Id = id;
    // Network_Process skips a socket whose receive buffer is empty, so without this the script
    // would get no data from it.
    socket->AllocReceiveBuffer(kScriptReceiveBuffer);
    return id;
}

// Logs when the style of a send differs from the style the stream was connected with, and does not
// stop the send. Example: network_send_packet passes rawWanted false, so on a TCP socket with
// m_Raw true the log says "RAW". Datagram sockets are never reported.
bool WarnMixing(const qbSocket* socket, bool rawWanted, const char* name) {
    if (!SocketKind_IsStream(socket->m_Kind) || socket->m_Raw == rawWanted) return false;
    g_DebugConsole->Output("WARNING: %s() called on %s socket - you appear to be mixing raw/non-raw APIs.\n", name,
                           rawWanted ? "NON-RAW" : "RAW");
    return true;
}

// Reads socket, host and port from the first three arguments. The caller must hold the socket
// mutex, since the socket and the global setting are both used here.
int32_t Connect(RValue* args, bool handshake, bool async) {
    qbSocket* socket = SlotSocket(Arg_ReadInt32(args, 0));
    if (!socket) return -1;
    const char* host = Arg_ReadString(args, 1);
    const int32_t port = Arg_ReadInt32(args, 2);
    const bool saved = g_network_async_connect;
    // Only forces the setting on. With async false the value chosen through network_set_config
    // option 1 still applies, so a plain network_connect may also be asynchronous.
    if (async) g_network_async_connect = true;
    // Remembered for WarnMixing, which compares it with the kind of send used later.
    socket->m_Raw = !handshake;
    int32_t result = ConnectWrap(socket, host, port, handshake);
    // Put back whatever the result, so one asynchronous call does not change later connects.
    g_network_async_connect = saved;
    return result;
}

void F_NetworkCreateSocketExt(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SetReal(result, -1);
    Network_RefreshInterfacesOnce();
    const int32_t kind = Arg_ReadInt32(args, 0), port = Arg_ReadInt32(args, 1);
    int32_t id = CreateSocket(kind);
    if (id < 0) return;
    qbSocket* socket = g_NetworkSlots[id].socket;
    socket->Create();
    // Kind 3 is not bound, so its port argument has no effect here. For other kinds a failed bind
    // frees the slot and leaves the result at -1.
    if (kind != 3 && socket->BindPort(port) < 0) {
        FreeSocket(id);
        return;
    }
    SetReal(result, id);
}

void F_NetworkConnect(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SetReal(result, 0);
    Network_RefreshInterfacesOnce();
    // The count is checked before any argument is read.
    if (argc != 3) return VM_Error("Illegal argument count");
    if (Arg_ReadInt32(args, 0) < 0) return VM_Error("Illegal socket index");
    MutexLock lock(Network_SocketMutex());
    if (!SlotSocket(Arg_ReadInt32(args, 0))) return SetReal(result, -1);
    // Passes on the connect's own result, unlike the asynchronous form, which returns the socket
    // id.
    SetReal(result, Connect(args, true, false));
}

void F_NetworkConnectAsync(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SetReal(result, -1);
    Network_RefreshInterfacesOnce();
    if (argc != 3) return VM_Error("Illegal argument count");
    const int32_t id = Arg_ReadInt32(args, 0);
    if (id < 0) return VM_Error("Illegal socket index");
    MutexLock lock(Network_SocketMutex());
    // Success gives the id back: for socket 5 the script gets 5, which it can match with "id" in
    // the later connect event. An empty slot makes Connect return -1, so the result stays -1.
    if (Connect(args, true, true) >= 0) SetReal(result, id);
}

void F_NetworkConnectRaw(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SetReal(result, -1);
    Network_RefreshInterfacesOnce();
    const int32_t id = Arg_ReadInt32(args, 0);
    if (id < 0) return VM_Error("Illegal socket index");
    MutexLock lock(Network_SocketMutex());
    qbSocket* socket = SlotSocket(id);
    if (!socket) return;
    // WebSocket kinds go through ConnectWrap without the handshake. Other kinds connect directly
    // on the socket, so m_Raw has to be set by hand below.
    if (socket->m_Kind == eSocketType_ws || socket->m_Kind == eSocketType_wss)
        return SetReal(result, Connect(args, false, false));
    socket->m_Raw = true;
    SetReal(result, socket->Connect(Arg_ReadString(args, 1), Arg_ReadInt32(args, 2)));
}

void F_NetworkConnectRawAsync(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SetReal(result, -1);
    Network_RefreshInterfacesOnce();
    const int32_t id = Arg_ReadInt32(args, 0);
    if (id < 0) return VM_Error("Illegal socket index");
    MutexLock lock(Network_SocketMutex());
    // Every kind takes the ConnectWrap path here, because that is where the temporary asynchronous
    // setting applies. As above, the id is returned instead of the connect's result.
    if (Connect(args, false, true) >= 0) SetReal(result, id);
}

void F_NetworkSendPacket(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SetReal(result, -1);
    MutexLock lock(Network_SocketMutex());
    qbSocket* socket = SlotSocket(Arg_ReadInt32(args, 0));
    IBuffer* buffer = BufferArgument(args, 1);
    // An unknown socket or buffer ends quietly with -1; no script error is raised.
    if (!socket || !buffer) return;
    const int32_t size = ClampedSize("network_send_packet", buffer, Arg_ReadInt32(args, 2));
    WarnMixing(socket, false, "network_send_packet");
    // WebSocket kinds use SendFramed, with the third argument true here and false in
    // network_send_raw.
    if (socket->m_Kind == eSocketType_ws || socket->m_Kind == eSocketType_wss)
        return SetReal(result, socket->SendFramed(buffer->m_pData, size, true, false));
    SetReal(result, socket->SendPacket(buffer->m_pData, size));
}

void F_NetworkSendRaw(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SetReal(result, -1);
    MutexLock lock(Network_SocketMutex());
    // A call without a fourth argument behaves as options 0.
    const int32_t options = argc >= 4 ? Arg_ReadInt32(args, 3) : 0;
    // Tests the two bits, not the whole value, so 7 is reported here as a combined use as well as
    // 3. A value such as 4 passes this test and is stopped by the range test below; 0, 1 and 2
    // remain.
    if ((options & (kSendBinary | kSendText)) == (kSendBinary | kSendText))
        return VM_Error("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
    if (options > 3 || options < 0) return VM_Error("network_send_raw() - Invalid 'options' parameter");
    qbSocket* socket = SlotSocket(Arg_ReadInt32(args, 0));
    IBuffer* buffer = BufferArgument(args, 1);
    if (!socket || !buffer) return;
    const int32_t size = ClampedSize("network_send_raw", buffer, Arg_ReadInt32(args, 2));
    WarnMixing(socket, true, "network_send_raw");
    if (socket->m_Kind == eSocketType_ws || socket->m_Kind == eSocketType_wss)
        return SetReal(result, socket->SendFramed(buffer->m_pData, size, false, options == kSendText));
    // Both options choose a WebSocket message type, so any other socket gets past these two checks
    // only with options 0.
    if (options == kSendText)
        return VM_Error("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    if (options == kSendBinary)
        return VM_Error("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    SetReal(result, socket->Send(buffer->m_pData, size));
}

// Arguments are socket, host, port, buffer, size. A server's id is accepted too and sends from its
// listening socket.
void SendUdp(RValue* result, RValue* args, bool framed, const char* name) {
    SetReal(result, -1);
    MutexLock lock(Network_SocketMutex());
    qbSocket* socket = SlotSocketOrListener(Arg_ReadInt32(args, 0));
    IBuffer* buffer = BufferArgument(args, 3);
    if (!socket || !buffer) return;
    const char* host = Arg_ReadString(args, 1);
    const int32_t port = Arg_ReadInt32(args, 2);
    const int32_t size = ClampedSize(name, buffer, Arg_ReadInt32(args, 4));
    // Only the framed call uses reliable delivery; network_send_udp_raw goes straight to SendUDP
    // even when the socket has m_ReliableUdp set. RELY_Send is given the slot id, the same key
    // FreeSocket passes to RELY_ForgetSocket.
    if (framed && socket->m_ReliableUdp)
        return SetReal(result, RELY_Send(Arg_ReadInt32(args, 0), host, port, buffer->m_pData, size));
    SetReal(result, socket->SendUDP(host, port, buffer->m_pData, size, framed));
}

void F_NetworkSendUdp(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SendUdp(result, args, true, "network_send_udp");
}

void F_NetworkSendUdpRaw(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SendUdp(result, args, false, "network_send_udp_raw");
}

void F_NetworkSendBroadcast(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SetReal(result, -1);
    Network_RefreshInterfacesOnce();
    MutexLock lock(Network_SocketMutex());
    IBuffer* buffer = BufferArgument(args, 2);
    // A bad buffer is a script error here, while a bad or stream socket is only logged and returns
    // -1.
    if (!buffer) return VM_Error("Illegal Buffer ID");
    const int32_t id = Arg_ReadInt32(args, 0);
    qbSocket* socket = SlotSocketOrListener(id);
    if (!socket) {
        g_DebugConsole->Output("network_send_broadcast - invalid socket ID specified (%d)\n", id);
        return;
    }
    if (SocketKind_IsStream(socket->m_Kind)) {
        g_DebugConsole->Output("network_send_broadcast - can only send broadcast on UDP sockets\n");
        return;
    }
    const int32_t size = ClampedSize("network_send_broadcast", buffer, Arg_ReadInt32(args, 3));
    int32_t sent = socket->SendBroadcast(Arg_ReadInt32(args, 1), buffer->m_pData, size);
    // A negative result passes through as it is. Any other is replaced by the clamped size, so 100
    // bytes asked of a 64-byte buffer reports 64.
    SetReal(result, sent < 0 ? sent : size);
}

// Touches no slot, so the socket mutex is not taken and a slow lookup does not hold up the pump.
// The text is released only after the result string has been set from it, and a failed lookup
// gives "".
void F_NetworkResolve(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Network_RefreshInterfacesOnce();
    char* text = PlatformSocket::ResolveToText(Arg_ReadString(args, 0));
    RValue_SetString(result, text ? text : "");
    MemoryManager::Free(text);
}

void F_NetworkDestroy(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // FreeSocket checks the range and takes the mutex itself. Given a server's id it also deletes
    // the server's clients.
    FreeSocket(Arg_ReadInt32(args, 0));
}

void F_NetworkSetTimeout(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SetReal(result, 0);
    MutexLock lock(Network_SocketMutex());
    qbSocket* socket = SlotSocketOrListener(Arg_ReadInt32(args, 0));
    if (!socket) return;
    SetReal(result, socket->SetTimeouts(Arg_ReadInt32(args, 1), Arg_ReadInt32(args, 2)));
}

// The meaning of the second argument depends on the option: for 0 and 1 it is a value for a global
// setting, for 2 to 7 a socket id. The result is 0 unless the option is unknown (-1) or option 4
// reports its own.
void F_NetworkSetConfig(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    SetReal(result, 0);
    if (argc < 1) return VM_Error("Illegal argument count");
    MutexLock lock(Network_SocketMutex());
    const int32_t option = Arg_ReadInt32(args, 0);
    if (option < 0 || option > 7) {
        SetReal(result, -1);
        return VM_Error("network_set_config : unknown parameter");
    }
    // Option 5 carries the protocol text as a third argument; the others need just the option and
    // one value.
    const int32_t needed = option == 5 ? 3 : 2;
    if (argc < needed) return VM_Error("Illegal argument count");
    if (option == 0) {
        g_network_connect_timeout_ms = Arg_ReadInt32(args, 1);
        return;
    }
    if (option == 1) {
        g_network_async_connect = Arg_ReadBool(args, 1);
        return;
    }
    const int32_t id = Arg_ReadInt32(args, 1);
    // Must come before the lookup below, which would accept a server's listener. Options 4, 6 and
    // 7 are allowed on a server and act on that listener.
    if (IsServer(id)) {
        if (option == 2) return VM_Error("unable to enable reliable UDP on a server it must be a socket");
        if (option == 3) return VM_Error("unable to disable reliable UDP on a server it must be a socket");
        if (option == 5) return VM_Error("unable to set WS Protocol on a server it must be a socket");
    }
    qbSocket* socket = SlotSocketOrListener(id);
    if (!socket) return;
    switch (option) {
        // SendUdp reads this flag on each framed send, so a change takes effect with the next one.
        case 2: socket->m_ReliableUdp = true; break;
        case 3: socket->m_ReliableUdp = false; break;
        case 4: SetReal(result, socket->ClearLinger()); break;
        case 5:
            // The socket owns its protocol text, so the old copy is released and a fresh duplicate
            // stored; the script's string need not stay alive.
            MemoryManager::Free(socket->m_WebSocketProtocol);
            socket->m_WebSocketProtocol = MemoryManager::StrDup(Arg_ReadString(args, 2));
            break;
        // Sockets in multicast mode are synchronised again by Network_Process whenever the
        // interface list is refreshed.
        case 6: socket->SetMulticast(true); break;
        case 7: socket->SetMulticast(false); break;
    }
}

// One row of the registration table; args goes to Function_Register unchanged. network_set_config
// is entered with -1 and checks its own argument count.
struct Entry {
    const char* name;
    BuiltinFn fn;
    int32_t args;
};
// Registration order.
constexpr Entry kBuiltins[] = {
    {"network_create_socket", F_NetworkCreateSocket, 1},
    {"network_create_socket_ext", F_NetworkCreateSocketExt, 2},
    {"network_create_server", F_NetworkCreateServer, 3},
    {"network_create_server_raw", F_NetworkCreateServerRaw, 3},
    {"network_connect", F_NetworkConnect, 3},
    {"network_connect_raw", F_NetworkConnectRaw, 3},
    {"network_connect_async", F_NetworkConnectAsync, 3},
    {"network_connect_raw_async", F_NetworkConnectRawAsync, 3},
    {"network_send_packet", F_NetworkSendPacket, 3},
    {"network_send_raw", F_NetworkSendRaw, 3},
    {"network_send_broadcast", F_NetworkSendBroadcast, 4},
    {"network_send_udp", F_NetworkSendUdp, 5},
    {"network_send_udp_raw", F_NetworkSendUdpRaw, 5},
    {"network_resolve", F_NetworkResolve, 1},
    {"network_destroy", F_NetworkDestroy, 1},
    {"network_set_timeout", F_NetworkSetTimeout, 3},
    {"network_set_config", F_NetworkSetConfig, -1},
};
}  // namespace

void F_NetworkCreateSocket(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    SetReal(result, -1);
    Network_RefreshInterfacesOnce();
    // Covers creation as well as allocation, so the pump cannot meet the slot before its socket is
    // ready.
    MutexLock lock(Network_SocketMutex());
    const int32_t kind = Arg_ReadInt32(args, 0);
    int32_t id = CreateSocket(kind);
    if (id < 0) return;
    // Only datagram kinds are created at once; for the others this built-in leaves creation undone
    // and just returns the id.
    if (SocketKind_IsDatagram(kind)) g_NetworkSlots[id].socket->Create();
    SetReal(result, id);
}

void Network_InitFunctions() {
    // Sockets a previous game left behind are closed, not forgotten.
    Network_FreeAllSockets();
    // Makes the next built-in that needs the interface list fill it again instead of keeping the
    // previous game's.
    Network_ForgetInterfaces();
    // Comes after the sockets are freed, because FreeSocket still calls into the reliable layer
    // for each slot.
    RELY_Reset();
    g_network_broadcast_enabled = g_OptionsFile.broadcastEnabled;
    for (const Entry& e : kBuiltins) Function_Register(e.name, e.fn, e.args);
}

namespace {
// Called with the name of a registration point; any point other than the networking one is
// ignored.
void RegisterNetworkBuiltins(const char* point) {
    if (strcmp(point, "net.networking") == 0) Network_InitFunctions();
}
}  // namespace

RunnerPlugin Net_RunnerPlugin() {
    // Value-initialised, so the hooks not set below stay empty.
    RunnerPlugin plugin{};
    plugin.name = "net";
    plugin.registerBuiltins = RegisterNetworkBuiltins;
    return plugin;
}
