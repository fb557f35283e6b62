/*
 * Lets an external debugger control and inspect the running game over loopback sockets.
 * Debug_Install hooks the link into the runner, network, virtual machine and error services;
 * DbgServer_Start then opens the server, and Debug_UpdateNetwork services it. A packet goes
 * through ProcessDebugPacket, which admits one debugger, to DebugLink_Execute, whose handlers
 * write into one shared reply buffer that is sent before the next packet is handled. The link's
 * state is in s_link, but stopping and stepping work through g_DebuggerPaused and g_VMStep. While
 * the game is stopped, Debug_WaitWhileStopped services the sockets itself, since the resuming
 * command has to arrive there.
 */
#include "debug/debug_link.h"
#include "debug/debug_overlay.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "core/console.h"
#include "core/debug_events.h"
#include "core/memory_manager.h"
#include "core/profiler.h"
#include "core/timing.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "debug/debug_packets.h"
#include "debug/debugger_dumps.h"
#include "debug/profiler_report.h"
#include "draw/surfaces.h"
#include "graphics/batch_hooks.h"
#include "graphics/graphics_backend.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/vertex_batch.h"
#include "net/network.h"
#include "net/packet_framing.h"
#include "net/server.h"
#include "net/socket.h"
#include "platform/platform_settings.h"
#include "runner/frame_loop.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "runner/runner_plugins.h"
#include "runner/runner_startup.h"
#include "value/runtime_error.h"
#include "value/var_map.h"
#include "vm/breakpoints.h"
#include "vm/builtin_variables_services.h"
#include "vm/interpreter.h"
#include "vm/script_prepare.h"
#include "world/room_switch.h"

namespace {

// A starting size only: the buffer is made with BUFFER_GROW.
constexpr int32_t kReplyBufferSize = 131072;
// Size of the text block in Debug_WriteOutputText. StatusPoll also subtracts it from the game's
// memory figure, so the two must stay in step.
constexpr uint32_t kOutputCapacity = 32768;
constexpr int64_t kPingInterval = 500000;
constexpr int64_t kWaitPollMicroseconds = 2000;  // the hold loops sleep this long between services
constexpr char kPingText[8] = {'W', 'F', 'S', ':', 'P', 'i', 'n', 'g'};
// Command numbers run from 0 to 21. Both handler tables have this size, and each index is checked
// against it before use.
constexpr int32_t kCommandCount = 22;

// The debug server: a listening server on each loopback address (the IPv6
// one when the host has ::1).
struct DbgServer {
    qbServer* v4 = nullptr;
    qbServer* v6 = nullptr;

    bool Open(int32_t port);
    void Process() {
        if (v4) v4->Process();
        if (v6) v6->Process();
    }
    ~DbgServer();
};

// DebugLink_Reset replaces this whole struct, so a new field that owns something must be released
// or carried over there.
struct LinkState {
    DebugLinkSettings settings;
    DbgServer* server = nullptr;
    int32_t port = 0;
    qbSocket* client = nullptr;  // the authenticated debugger
    bool connected = false;
    // Set when the server starts. Cleared by Quit, or by the first Debug_UpdateNetwork that finds
    // the game not paused.
    bool waiting = false;
    bool quitRequested = false;
    // Set by a complete Breakpoints command, even one with no entries. Debug_WaitForDebugger holds
    // start-up until then.
    bool breakpointsReceived = false;
    int64_t lastServiceTime = 0;
    std::string pendingText;
    bool hasPendingText = false;
    std::vector<float> frameRates;  // reserved for 128 at first use
    bool recording = false;
    int32_t pingSocket = -1;
    bool pingActive = false;
    // Far enough in the past for the first ping to go out at once. Half of INT64_MIN is used
    // because subtracting the full value from the current time would overflow.
    int64_t lastPing = INT64_MIN / 2;
    uint64_t peak = 0;
    IBuffer* reply = nullptr;
    // The condition bytes of each breakpoint, kept as words for the virtual machine.
    std::map<const uint32_t*, std::vector<uint32_t>> conditions;
};
LinkState s_link;
DebugCommandFn s_commands[kCommandCount] = {};
DebugCommandFn s_subCommands[kCommandCount] = {};
DebugConditionFn s_evaluateCondition = nullptr;

// The one buffer all replies share, made at first use. A reply has to be sent before the next
// command begins, since that overwrites it.
IBuffer* Reply() {
    if (!s_link.reply) s_link.reply = new IBuffer(kReplyBufferSize, BUFFER_GROW, 1);
    return s_link.reply;
}

// Copies the bytes because a field inside a packet need not be aligned for a 32-bit read.
uint32_t LoadU32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// ---- the server ----

bool DbgServer::Open(int32_t port) {
    // Starting at port 6000 this tries 6000, 6001 and so on, kDebugPortTries ports in all. The
    // IPv4 server decides whether a port is taken; a failed IPv6 one on the same port is dropped
    // and the link runs with IPv4 alone.
    for (int32_t p = port; p < port + kDebugPortTries; ++p) {
        g_ReleaseConsole->Output("Creating Debugger server port:%d\n", p);
        auto* ipv4 = new qbServer(false);
        if (ipv4->Open(eSocketType_tcp, p, 1, true, qbServer::kBindLoopbackIPv4) != 0) {
            delete ipv4;
            continue;
        }
        v4 = ipv4;
        v6 = new qbServer(false);
        if (v6->Open(eSocketType_tcp, p, 1, true, qbServer::kBindLoopbackIPv6) != 0) {
            delete v6;
            v6 = nullptr;
        }
        s_link.port = p;
        g_ReleaseConsole->Output("[DbgServer]%d\n", p);
        return true;
    }
    return false;
}

DbgServer::~DbgServer() {
    for (qbServer* server : {v4, v6}) {
        if (!server) continue;
        for (qbSocket* client : server->Clients()) {
            server->RemoveClient(client);
            client->Close();
            delete client;
        }
        delete server;
    }
}

// The server's destructor also closes and deletes its client sockets, so s_link.client would
// dangle if it were not cleared here.
void DestroyServer() {
    delete s_link.server;
    s_link.server = nullptr;
    s_link.client = nullptr;
    g_VMDebuggerAttached = false;
}

// ---- sending ----

void SendReply(qbSocket* client, const DebugReply& out) {
    if (!client) return;
    // Send may take only part of the data, so the loop moves on by what was sent. When a send
    // fails the rest of the reply is dropped; there is no retry.
    const uint8_t* data = out.Data();
    int64_t left = out.Position();
    while (left > 0) {
        const int32_t sent = client->Send(data, static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX)));
        if (sent <= 0) {
            g_DebugConsole->Output("Debugger link: send failed with %lld bytes left\n", static_cast<long long>(left));
            return;
        }
        data += sent;
        left -= sent;
    }
}

// ---- the token ----

// Equal texts, in a time that depends on the expected token's length only.
bool SameToken(const std::string& given, const std::string& expected) {
    // A wrong length is only noted, with no early return, and missing characters compare as 0. For
    // "abc" against "abcd" the difference starts at 1 and stays nonzero. An empty expected token
    // matches nothing, not even an empty one.
    uint8_t difference = given.size() == expected.size() ? 0 : 1;
    for (size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<uint8_t>(expected[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0 && !expected.empty();
}

bool TokenPacketAccepted(const uint8_t* packet, int32_t length) {
    // The length is tested first because the command word at offset 12 is read straight from the
    // packet.
    if (length < static_cast<int32_t>(kDebugFieldsStart) || LoadU32(packet + 12) != kDebugCommandToken) return false;
    DebugReader in(packet, static_cast<uint64_t>(length));
    const std::string token = in.String();
    return !in.Failed() && SameToken(token, s_link.settings.token);
}

// ---- the services the server calls ----

// The client the link talks to from now on: the ping stops, the game is told.
void Adopt(qbSocket* client) {
    s_link.client = client;
    DebuggerDestroyIPSocket();
    Debug_SetConnected(true);
}

// Without a token the first client to finish the handshake is the debugger;
// with one, it must first send the token packet.
void ClientConnected(qbSocket* client) {
    g_DebugConsole->Output("Debugger link: client %s completed the handshake\n", client->m_AddressText);
    // When a token is set the client stays a stranger until ProcessDebugPacket has accepted its
    // token packet.
    if (s_link.settings.token.empty() && !s_link.client) Adopt(client);
}

// Nothing holds the game any more: no breakpoint or step stops it again, and
// a stopped game goes on.
void ReleaseGame() {
    Debug_ClearBreakpoints();
    // A mode of -1 means that no step is asked for; Debug_WaitWhileStopped takes any mode from 0
    // up as a request.
    g_VMStep.mode = -1;
    g_VMStep.breakPending = false;
    Debug_SetStopped(false);
}

void ClientGone(qbSocket* client) {
    // Clients that were never adopted may come and go without any effect on the game.
    if (client != s_link.client) return;
    s_link.client = nullptr;
    ReleaseGame();
    Debug_SetConnected(false);
}

// After a quit nothing will drive the game: whatever held it (the wait for
// the debugger at start-up, a stop, a breakpoint) lets it go on, as when the
// debugger leaves; the link goes once the client has left.
void Quit() {
    // Ends Debug_WaitForDebugger, and makes Debug_UpdateNetwork take the server down once the
    // debugger has disconnected. The server cannot be deleted here, since this runs while a packet
    // of one of its clients is being handled.
    s_link.quitRequested = true;
    g_ReleaseConsole->Output("Got Debugger quit command\n");
    s_link.waiting = false;
    ReleaseGame();
}

bool HeldBreakpoint(const uint32_t* address) {
    for (int32_t i = 0; i < VM_BREAKPOINT_SLOTS; ++i)
        if (VM_GetBreakpoint(i)->address == address) return true;
    return false;
}

bool EvaluateCondition(const uint32_t* code, uint32_t length, VMExecContext* ctx, double* result) {
    if (!s_evaluateCondition) return false;  // counts as an evaluation error: the breakpoint stops
    return s_evaluateCondition(reinterpret_cast<const uint8_t*>(code), length, ctx, result);
}

void WaitInDebugger(VMExecContext*) {
    // Without a server nobody could resume the game, so the breakpoint does not hold it.
    if (s_link.server) Debug_WaitWhileStopped();
}

// ---- commands ----

void Step(DebugReader& in) {
    const uint32_t mode = in.U32();
    if (in.Failed()) return;
    const VMExecContext* ctx = g_pCurrentExec;
    if (ctx && ctx->pCode && ctx->pHandlers) {
        g_VMStep.line = VM_LineAt(ctx, VM_ContextCurrentPc(ctx));
        g_VMStep.source = VM_ContextSource(ctx);
        g_VMStep.depth = g_VMCallDepthTotal;
    } else {
        g_VMStep.line = -1;
        g_VMStep.source = nullptr;
        g_VMStep.depth = 0;
    }
    // The flag is cleared directly, since Debug_SetStopped would wipe the line and source just
    // recorded. Together with the mode set below this ends the loop in Debug_WaitWhileStopped.
    g_DebuggerPaused = false;
    g_VMStep.mode = static_cast<int32_t>(mode);
}

// `condition` points into the packet, so it is good only while that packet is being handled.
struct BreakpointEntry {
    uint64_t address;
    uint32_t set;
    const uint8_t* condition;
    uint32_t conditionLength;
};

// Works in two passes: all entries are read first, then applied. A packet that turns out too short
// therefore changes no breakpoint.
void Breakpoints(DebugReader& in) {
    const uint32_t n = in.U32();
    std::vector<BreakpointEntry> entries;
    // The count comes from the packet. The Failed test ends the loop as soon as the bytes run out,
    // however large the count is.
    for (uint32_t i = 0; i < n && !in.Failed(); ++i) {
        BreakpointEntry e{};
        e.address = in.U64();
        e.set = in.U32();
        e.conditionLength = in.U32();
        e.condition = in.Bytes(e.conditionLength);
        entries.push_back(e);
    }
    if (in.Failed()) return;
    s_link.breakpointsReceived = true;
    for (const BreakpointEntry& e : entries) {
        if (e.set == 0) {
            const auto* address = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(e.address));
            // The received address is only compared with those in the table, never read through,
            // so an unknown one is ignored.
            if (!HeldBreakpoint(address)) continue;
            VM_RemoveBreakpoint(address);
            s_link.conditions.erase(address);
            continue;
        }
        if (e.set != 1) continue;
        // Only the address of an instruction word in loaded code is accepted; any other is logged
        // and skipped, and the remaining entries still apply.
        uint32_t* word = VM_FindInstructionWord(e.address);
        if (!word) {
            g_DebugConsole->Output("Debugger link: breakpoint 0x%llx refused: not an instruction of loaded code\n",
                                   static_cast<unsigned long long>(e.address));
            continue;
        }
        if (HeldBreakpoint(word)) continue;  // the address keeps its old entry
        const uint32_t* condition = nullptr;
        if (e.conditionLength > 0) {
            // The condition is copied because the packet does not last, and rounded up to whole
            // words: 10 bytes need (10 + 3) / 4 = 3 words, the last two bytes staying 0. Entries
            // of a std::map do not move when others are added, so the pointer handed to the
            // virtual machine stays valid until the entry is erased.
            std::vector<uint32_t>& kept = s_link.conditions[word];
            kept.assign((e.conditionLength + 3) / 4, 0);
            memcpy(kept.data(), e.condition, e.conditionLength);
            condition = kept.data();
        }
        if (!VM_AddBreakpoint(word, e.conditionLength, condition)) {
            // With no breakpoint in the table nothing would refer to the stored condition, so it
            // goes too.
            s_link.conditions.erase(word);
            g_DebugConsole->Output("Debugger link: breakpoint 0x%llx refused: the table is full\n",
                                   static_cast<unsigned long long>(e.address));
        }
    }
}

void Restart() {
    // Marks the breakpoints as held back over the restart. Debug_ServicePending clears the mark
    // and sets them again.
    g_VMBreakpointsHeld = true;
    VM_ClearBreakpoints();
    Game_RequestRestart();
    // A stopped game would never get to the requested restart, so it is let go.
    if (g_DebuggerPaused) Debug_SetStopped(false);
}

void SendDebugInformation(DebugReply& out) {
    // This answer starts with the block itself, without the command number that the other answers
    // begin with. When there is no block a single 0 is sent.
    if (const uint8_t* block = DebugInfo_Block(); block && DebugInfo_Size() > 0) out.Bytes(block, DebugInfo_Size());
    else out.U32(0);
    g_DebugConsole->Output("Debug_SendQBDebug: packet size %d\n", static_cast<int32_t>(out.Position()));
}

// ---- sub-commands ----

void StatusPoll(DebugReply& out, DebugReader& in) {
    const uint32_t echo = in.U32();
    const int32_t flags = in.S32();
    if (in.Failed()) return;
    out.U32(g_DebuggerPaused ? 1 : 0);
    out.U32(echo);
    out.U32(static_cast<uint32_t>(s_link.frameRates.size()));
    for (float rate : s_link.frameRates) out.F32(rate);
    // Each sample is sent once. Emptying the list also makes room for Debug_UpdateNetwork, which
    // stops collecting when it is full.
    s_link.frameRates.clear();
    out.S32(Run_FramesLastSecond());
    uint64_t inUse = 0, pooled = 0, peak = 0;
    Debug_GetMemoryStats(&inUse, &pooled, &peak);
    // The debugger's own buffers are not the game's memory.
    uint64_t own = static_cast<uint64_t>(Reply()->m_Size) + kOutputCapacity;
    if (s_link.client) own += s_link.client->m_ReceiveBuffer.size();
    // Held at 0, because an unsigned subtraction below zero would wrap to a huge number.
    out.U32(static_cast<uint32_t>(inUse > own ? inUse - own : 0));
    out.U64(pooled);
    const int32_t events = Debug_EventCount();
    out.U16(static_cast<uint16_t>(events));
    for (int32_t i = 0; i < events; ++i) {
        out.U16(static_cast<uint16_t>(Debug_Events()[i].category));
        out.String(Debug_Events()[i].text);
    }
    // Events are dropped once they are in the reply, so the next poll carries only new ones.
    Debug_ClearEvents();
    Debug_WriteOutputText(out);
    // Bit 0 of the flags turns the profiler on and bit 1 turns the debugger's pacing off: 0 means
    // profiler off and pacing on, 3 the reverse of both. Each poll sets both anew.
    g_Profiler.SetEnabled((flags & 1) != 0);
    Run_PacingSettings().debuggerPacing = (flags & 2) == 0;
    Profiler_WriteToBuffer(g_Profiler, out.Buffer());
}

void Marker(DebugReply& out, DebugReader&) { out.U32(0xFFFFFFFF); }

void BufferPage(DebugReply& out, DebugReader& in) {
    const int32_t n = in.S32();
    if (in.Failed()) return;
    out.U32(static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t index = in.S32();
        const uint32_t page = in.U32();
        // Leaves a half-written reply behind. DebugLink_Execute sees the failed reader and does
        // not send it.
        if (in.Failed()) return;
        out.U32(static_cast<uint32_t>(index));
        const IBuffer* buffer = Buffer_Get(index);
        // The reply buffer is refused as a source because writing to it may make it grow, which
        // could move the very bytes being copied.
        if (!buffer || buffer == out.Buffer()) {
            out.U32(0xFFFFFFFF);
            continue;
        }
        const int64_t size = std::max(buffer->m_Size, 0);
        int64_t offset = int64_t{page} * 1024;
        // A page past the end becomes the last page. For 2500 bytes and page 5 the offset 5120 is
        // too far, so it becomes 2499 / 1024 * 1024 = 2048 and the length 452. An empty buffer
        // gives offset 0 and length 0.
        if (offset >= size) offset = size > 0 ? (size - 1) / 1024 * 1024 : 0;
        const int64_t length = std::max<int64_t>(0, std::min<int64_t>(1024, size - offset));
        out.U32(static_cast<uint32_t>(size));
        out.U32(static_cast<uint32_t>(buffer->m_Kind));
        out.U32(static_cast<uint32_t>(buffer->m_Alignment));
        out.U32(static_cast<uint32_t>(buffer->m_Position));
        out.U32(static_cast<uint32_t>(offset));
        out.U32(static_cast<uint32_t>(length));
        if (length > 0 && buffer->m_pData) out.Bytes(buffer->m_pData + offset, static_cast<uint32_t>(length));
    }
}

// The pixels of a surface (texture flag 0) or a texture slot, as a block the
// caller frees; null when there are none to give.
uint8_t* ReadPixels(uint32_t id, bool texture, int32_t* slot, int32_t* surface, int32_t* width, int32_t* height) {
    const auto index = static_cast<int32_t>(id);
    if (texture) {
        TextureObject* object = GR_Texture_GetObject(index);
        // Pixels counts 4 bytes for each pixel, so formats other than kFormatRGBA8 are turned away
        // here and for surfaces below.
        if (!object || object->format != kFormatRGBA8 || object->width <= 0 || object->height <= 0) return nullptr;
        *slot = index;
        *surface = -1;
        *width = object->width;
        *height = object->height;
        return GR_Texture_ReadPixels(object, 0, 0, object->width, object->height);
    }
    const SurfaceRecord* record = GR_Surface_Get(index);
    if (!record || !g_Graphics.ready) return nullptr;
    TextureObject* object = GR_Texture_GetObject(record->texture);
    if (!object || object->format != kFormatRGBA8 || record->width <= 0 || record->height <= 0) return nullptr;
    // Drawing still waiting in the batch has to reach the surface before its pixels are read, or
    // the picture would lack the latest draws.
    GR_Batch_Flush();
    *slot = record->texture;
    *surface = index;
    *width = record->width;
    *height = record->height;
    return GR_Surface_ReadPixels(object, 0, 0, record->width, record->height);
}

void Pixels(DebugReply& out, DebugReader& in) {
    const int32_t n = in.S32();
    if (in.Failed()) return;
    out.U32(static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t id = in.U32();
        const uint32_t textureFlag = in.U32();
        if (in.Failed()) return;
        int32_t slot = -1, surface = -1, width = 0, height = 0;
        uint8_t* pixels = ReadPixels(id, textureFlag != 0, &slot, &surface, &width, &height);
        // Computed in 64 bits: 1920 x 1080 gives 8294400, while 32768 x 32768 gives 4294967296,
        // which no longer fits 32 bits and is refused below. A refused or missing picture is a
        // single -1 in the reply, and the loop goes on with the next.
        const uint64_t bytes = uint64_t(uint32_t(width)) * uint32_t(height) * 4;
        if (!pixels || bytes > INT32_MAX) {
            MemoryManager::Free(pixels);
            out.S32(-1);
            continue;
        }
        out.S32(slot);
        out.S32(surface);
        out.U32(static_cast<uint32_t>(width));
        out.U32(static_cast<uint32_t>(height));
        out.U32(static_cast<uint32_t>(bytes));
        out.Bytes(pixels, static_cast<uint32_t>(bytes));
        MemoryManager::Free(pixels);
    }
}

// The four built-in numbers are answered before the table is looked at, so a handler registered
// for 1, 15, 16 or 18 is never reached.
DebugCommandFn BuiltSubCommand(int32_t sub) {
    switch (sub) {
        case 1: return StatusPoll;
        case 15: return Marker;
        case 16: return BufferPage;
        case 18: return Pixels;
        default: return sub >= 0 && sub < kCommandCount ? s_subCommands[sub] : nullptr;
    }
}

// The commands answered through one sub-command.
bool IsSubCommandCommand(uint32_t command) {
    switch (command) {
        case 1: case 7: case 8: case 10: case 11: case 12: case 13: case 16: case 17: case 18:
            // A listed command with no handler registered counts as no sub-command, and so ends up
            // in the unknown-command message of DebugLink_Execute.
            return BuiltSubCommand(static_cast<int32_t>(command)) != nullptr;
        default:
            return false;
    }
}

}  // namespace

// Runs one packet. True means that a finished reply lies in the shared buffer and is the caller's
// to send; false means there is nothing to send, either because the command has no answer or
// because the packet was bad.
bool DebugLink_Execute(const uint8_t* packet, int32_t length) {
    if (!packet || length < static_cast<int32_t>(kDebugFieldsStart)) {
        g_DebugConsole->Output("ProcessDebugPacket: a packet of %d bytes has no command\n", length);
        return false;
    }
    const uint32_t command = LoadU32(packet + 12);
    DebugReader in(packet, static_cast<uint64_t>(length));
    DebugReply out(Reply());
    out.Begin();
    bool answer = false;
    if (IsSubCommandCommand(command)) {
        // The command number goes in front of what the handler writes, so the debugger can tell
        // which answer it got.
        out.U32(command);
        Debug_ReadCommand(static_cast<int32_t>(command), out, in);
        answer = true;
    } else {
        switch (command) {
            case 3: Debug_SetStopped(true); break;
            case 4: Debug_SetStopped(false); break;
            case 6: Step(in); break;
            case 9: Breakpoints(in); break;
            case 14: Restart(); break;
            case 15:
                out.U32(15);
                out.U32(0xFFFFFFFF);
                answer = true;
                break;
            // Several sub-commands in one packet with one joint answer. For the sub-commands 1 and
            // 15 the reply holds 19, 2, 1, the status fields, 15 and the marker. The loop stops at
            // the first read past the end, and the whole reply is then withheld.
            case 19: {
                const int32_t count = in.S32();
                if (in.Failed()) break;
                out.U32(19);
                out.U32(static_cast<uint32_t>(count));
                for (int32_t i = 0; i < count && !in.Failed(); ++i) {
                    const int32_t sub = in.S32();
                    if (in.Failed()) break;
                    out.U32(static_cast<uint32_t>(sub));
                    Debug_ReadCommand(sub, out, in);
                }
                answer = true;
                break;
            }
            case 20: Quit(); break;
            case 21:
                SendDebugInformation(out);
                answer = true;
                break;
            default:
                if (command == 2 && s_commands[2]) {
                    out.U32(2);
                    s_commands[2](out, in);
                    answer = true;
                } else {
                    g_ReleaseConsole->Output("ProcessDebugPacket called with unknown command %d\n",
                                             static_cast<int32_t>(command));
                }
                break;
        }
    }
    // Checked after the command has run, as only then is it known whether all its fields were
    // there. Step and Breakpoints make the same test themselves before they change anything; for
    // the answering commands this keeps a partial reply from being sent.
    if (in.Failed()) {
        g_ReleaseConsole->Output("ProcessDebugPacket: command %d is shorter than its fields\n",
                                 static_cast<int32_t>(command));
        return false;
    }
    if (answer) out.Finish();
    return answer;
}

// ---- configuration and installation ------------------------------------------------------------

void DebugLink_Configure(const DebugLinkSettings& settings) { s_link.settings = settings; }

void Debug_Install() {
    // Both service structs are fetched, changed and set again, so entries installed by others are
    // kept.
    RunnerServices runner = Runner_GetServices();
    runner.debug.startServer = DbgServer_Start;
    runner.debug.mainLoopEntered = Debug_MainLoopEntered;
    runner.debug.updateNetwork = Debug_UpdateNetwork;
    runner.debug.servicePending = Debug_ServicePending;
    Runner_SetServices(runner);
    // Static because its address is handed out and has to stay valid after this function returns.
    static const NetDebuggerService kNet = {ClientConnected, ClientGone, ProcessDebugPacket};
    Network_SetDebuggerService(&kNet);
    VM_SetBreakpointServices({WaitInDebugger, EvaluateCondition});
    RuntimeErrorServices errors = Error_GetServices();
    errors.debuggerTakeError = Debug_TakeError;
    Error_SetServices(errors);
    Script_SetDebuggerWait(Debug_WaitForDebugger);
    Profiler_SetReportWriter(Profiler_WriteReport);
    DebugOverlay_Install();
    DebuggerDumps_Install();
}

// Numbers outside the table are ignored without a message. Null takes a handler out again.
void DebugLink_SetCommand(int32_t command, DebugCommandFn handler) {
    if (command >= 0 && command < kCommandCount) s_commands[command] = handler;
}

void DebugLink_SetSubCommand(int32_t subCommand, DebugCommandFn handler) {
    if (subCommand >= 0 && subCommand < kCommandCount) s_subCommands[subCommand] = handler;
}

void DebugLink_SetConditionEvaluator(DebugConditionFn evaluate) { s_evaluateCondition = evaluate; }

// ---- start-up and the frame --------------------------------------------------------------------

void DbgServer_Start(uint32_t port) {
    if (s_link.server) return;
    g_ReleaseConsole->Output("Start debug server2\n");
    if (!s_link.settings.enabled) {
        g_ReleaseConsole->Output("The debugger link is off (start the runner with -debuggerlink)\n");
        g_ReleaseConsole->Output("[DbgServer]Failed\n");
        return;
    }
    s_link.server = new DbgServer;
    // Ports from 1 to 65535 are taken as given; 0 and anything larger are replaced by the default
    // port.
    if (!s_link.server->Open(port > 0 && port < 65536 ? static_cast<int32_t>(port) : kDebugDefaultPort)) {
        g_ReleaseConsole->Output("[DbgServer]Failed\n");
        delete s_link.server;
        s_link.server = nullptr;
        return;
    }
    g_DebuggerForward = false;
    DebuggerCreateIPSocket();
    // From here on Debug_WaitForDebugger or Debug_MainLoopEntered holds the game for the debugger.
    s_link.waiting = true;
    Platform_SetIdleTimer(false);
    g_VMDebuggerAttached = true;
}

bool DbgServer_Exists() { return s_link.server != nullptr; }
int32_t DbgServer_Port() { return s_link.port; }

void Debug_WaitForDebugger() {
    if (!s_link.server || !s_link.waiting) return;
    g_ReleaseConsole->Output("Waiting for debugger to connect...\n");
    // While the game is not paused the waiting flag falls at the first Debug_UpdateNetwork, so it
    // is the missing breakpoint list that keeps this loop going. Code that runs next can then
    // already hit a breakpoint. The server is tested on each round, since Debug_UpdateNetwork may
    // destroy it.
    while (s_link.server && !s_link.quitRequested && (s_link.waiting || !s_link.breakpointsReceived)) {
        Debug_UpdateNetwork();
        Timing_Sleep(kWaitPollMicroseconds);
    }
}

void Debug_MainLoopEntered() {
    if (!s_link.server || !s_link.waiting) return;
    // Pausing the game also keeps the waiting flag up, because Debug_UpdateNetwork clears it only
    // when the game is not paused.
    Debug_SetStopped(true);
    g_ReleaseConsole->Output("...Waiting for debugger to connect...\n");
}

void Debug_UpdateNetwork() {
    if (!s_link.server) return;
    s_link.lastServiceTime = Timing_Time();
    // Breakpoints are out of the code while packets are handled, since a packet may change the
    // table, and are set again right after.
    VM_ClearBreakpoints();
    s_link.server->Process();
    VM_SetBreakpoints();
    if (s_link.waiting && !g_DebuggerPaused) s_link.waiting = false;
    if (s_link.pingActive) PingIP();
    if (!g_DebuggerPaused) {
        if (!s_link.recording) {
            s_link.frameRates.reserve(kDebugFrameRateSamples);
            s_link.recording = true;
        }
        // A full list takes no more samples until a status poll has emptied it, so without a
        // debugger it cannot grow on.
        if (s_link.frameRates.size() < size_t(kDebugFrameRateSamples))
            s_link.frameRates.push_back(static_cast<float>(g_GameInfo.fpsReal));
    }
    // The second half of Quit. It waits until the debugger has disconnected and runs after Process
    // has returned, because it deletes the server and its sockets.
    if (!s_link.connected && s_link.quitRequested) {
        g_ReleaseConsole->Output("Killing debug server\n");
        s_link.quitRequested = false;
        DebuggerDestroyIPSocket();
        DestroyServer();
    }
}

void Debug_ServicePending() {
    if (!s_link.server || !g_VMBreakpointsHeld) return;
    g_VMBreakpointsHeld = false;
    VM_SetBreakpoints();
}

// ---- state -------------------------------------------------------------------------------------

bool Debug_IsConnected() { return s_link.connected; }

void Debug_SetConnected(bool connected) {
    s_link.connected = connected;
    g_ReleaseConsole->Output(connected ? "Debugger connected\n" : "Debugger disconnected\n");
    // The console's text goes to the debugger while one is connected.
    g_DebuggerForward = connected;
    // Takes back what the debugger's status polls may have switched, so the game runs on with its
    // own pacing and without the profiler's cost.
    if (!connected) {
        Run_PacingSettings().debuggerPacing = true;
        g_Profiler.SetEnabled(false);
    }
}

bool Debug_IsStopped() { return g_DebuggerPaused; }

void Debug_SetStopped(bool stopped) {
    g_Profiler.SetPaused(stopped);
    g_DebuggerPaused = stopped;
    // The start of an earlier step no longer applies after a stop or a resume. The step mode is
    // left as it is.
    g_VMStep.line = -1;
    g_VMStep.source = nullptr;
}

// The breakpoints leave the code before the table is emptied, and the conditions go last because
// table entries point at them.
void Debug_ClearBreakpoints() {
    VM_ClearBreakpoints();
    VM_ResetBreakpoints();
    s_link.conditions.clear();
}

// Holds the game in place while messages and the debugger's packets are still served. Gives 1 when
// a step request ended the stop, and 0 when the game was resumed or the server is gone.
int32_t Debug_WaitWhileStopped() {
    g_VMStep.breakPending = false;
    g_DebuggerPaused = true;
    // Requests may change the table while the game is held: the words stay off.
    VM_ClearBreakpoints();
    int32_t result = 0;
    for (;;) {
        s_link.lastServiceTime = Timing_Time();
        Runner_ProcessMessages(0);
        if (s_link.server) s_link.server->Process();
        // Tested before the paused flag because Step clears that flag as well; the other way round
        // a step would be reported as a plain resume.
        if (g_VMStep.mode >= 0) {
            result = 1;
            break;
        }
        if (!g_DebuggerPaused || !s_link.server) break;
        Timing_Sleep(kWaitPollMicroseconds);
    }
    // Without its server nothing could resume the game.
    if (!s_link.server) g_DebuggerPaused = false;
    VM_SetBreakpoints();
    return result;
}

// Gives false when no debugger is connected, so the error is left to the caller. Otherwise the
// game is held, and the debugger can fetch the text through Debug_WritePendingText meanwhile.
bool Debug_TakeError(const char* text) {
    if (!s_link.server || !s_link.connected) return false;
    s_link.pendingText = text ? text : "";
    s_link.hasPendingText = true;
    // A step mode left from before would end the hold on its first round.
    g_VMStep.mode = -1;
    Debug_WaitWhileStopped();
    s_link.pendingText.clear();
    s_link.hasPendingText = false;
    return true;
}

// ---- requests ----------------------------------------------------------------------------------

bool ProcessDebugPacket(qbSocket* client, const uint8_t* packet, int32_t length) {
    // A client that is not the debugger gets past this block only by being adopted; until then
    // none of its commands is run. False tells the network code that the client was refused.
    if (client != s_link.client) {
        if (s_link.client) {
            g_ReleaseConsole->Output("Debugger link: refused a second debugger\n");
            return false;
        }
        if (s_link.settings.token.empty()) {
            // A client that connected while another was held, now that it has gone.
            Adopt(client);
            if (DebugLink_Execute(packet, length)) SendReply(client, DebugReply(Reply()));
            return true;
        }
        if (!TokenPacketAccepted(packet, length)) {
            g_ReleaseConsole->Output("Debugger link: refused a client without the right token\n");
            return false;
        }
        Adopt(client);
        // The token packet is not run as a command. It is answered with its own number and a 1.
        DebugReply out(Reply());
        out.Begin();
        out.U32(kDebugCommandToken);
        out.U32(1);
        out.Finish();
        SendReply(client, out);
        return true;
    }
    // The new DebugReply only wraps the shared buffer that DebugLink_Execute has just filled.
    // Begin must not be called on it, as that starts a new reply.
    if (DebugLink_Execute(packet, length)) SendReply(client, DebugReply(Reply()));
    return true;
}

bool Debug_ReadCommand(int32_t subCommand, DebugReply& reply, DebugReader& request) {
    DebugCommandFn handler = BuiltSubCommand(subCommand);
    if (!handler) {
        g_DebugConsole->Output("Debug_ReadCommand: unknown command %d\n", subCommand);
        return false;
    }
    handler(reply, request);
    return true;
}

void Debug_WriteOutputText(DebugReply& reply) {
    // Static to keep 32 KiB off the stack.
    static char text[kOutputCapacity];
    Debug_TakeOutputText(text, sizeof text);
    reply.String(text);
}

// Hands the error text over once; a second request during the same stop gets an empty string.
void Debug_WritePendingText(DebugReply& reply) {
    reply.String(s_link.hasPendingText ? s_link.pendingText.c_str() : "");
    s_link.pendingText.clear();
    s_link.hasPendingText = false;
}

void Debug_GetMemoryStats(uint64_t* inUse, uint64_t* pooled, uint64_t* peak) {
    // The allocator gives back what it can before it is asked.
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    // uordblks counts heap blocks in use and hblkhd the blocks mapped on their own, so large
    // allocations are included.
    const uint64_t allocated = info.uordblks + info.hblkhd;
    const int64_t values = RValuePool_GetMemoryUsage();
    // Pool memory counts as allocated for malloc, so it is taken off the game's share: 50 MB
    // allocated with 8 MB in the pools is reported as 42 in use. A negative usage counts as 0, as
    // the cast would turn it into a huge number.
    const uint64_t pools = MemoryManager::GetFreePooledBytes() + static_cast<uint64_t>(std::max<int64_t>(values, 0));
    // The peak is the highest value seen at these calls, so a rise and fall between two of them
    // goes unnoticed.
    s_link.peak = std::max(s_link.peak, allocated);
    *inUse = allocated > pools ? allocated - pools : 0;
    *pooled = pools;
    *peak = s_link.peak;
}

// ---- the ping ----------------------------------------------------------------------------------

void DebuggerCreateIPSocket() {
    // Without an address to ping no socket is made, and pingActive stays false.
    const char* host = g_OptionsFile.debugAddress;
    if (!host || !*host) return;
    g_ReleaseConsole->Output("DebuggerCreateIPSocket\n");
    RValue result = RValue_MakeReal(-1);
    RValue kind = RValue_MakeReal(eSocketType_udp);
    // The socket is made through the script built-in, which may raise a runtime error. It is
    // caught so that a failure costs only the ping and not the server start that called this.
    try {
        F_NetworkCreateSocket(&result, nullptr, nullptr, 1, &kind);
    } catch (const QBWFLException&) {
        result = RValue_MakeReal(-1);
    }
    s_link.pingSocket = RValue_Kind(&result) == RVK_NUMBER ? static_cast<int32_t>(result.real) : -1;
    s_link.pingActive = s_link.pingSocket >= 0;
}

void DebuggerDestroyIPSocket() {
    // Makes repeated calls harmless: Adopt, the shutdown in Debug_UpdateNetwork and
    // DebugLink_Reset all call this without asking whether a ping is running.
    if (s_link.pingSocket < 0) return;
    g_ReleaseConsole->Output("DebuggerDestroyIPSocket %d\n", s_link.pingSocket);
    FreeSocket(s_link.pingSocket);
    s_link.pingSocket = -1;
    s_link.pingActive = false;
}

void PingIP() {
    const int64_t now = Timing_Time();
    if (now - s_link.lastPing < kPingInterval) return;
    // The lock covers both the look at the slot and the send, so the socket cannot be taken out of
    // its slot in between by code that holds the same lock.
    Network_LockSockets();
    s_link.lastPing = now;
    const char* host = g_OptionsFile.debugAddress ? g_OptionsFile.debugAddress : "";
    const int32_t port = g_OptionsFile.debugPort;
    g_ReleaseConsole->Output("PingIP %s Port:%d\n", host, port);
    const int32_t id = s_link.pingSocket;
    if (id >= 0 && id < kMaxSockets && g_NetworkSlots[id].inUse && g_NetworkSlots[id].socket) {
        // The ping text is an array of 8 characters without a closing zero, so sizeof is exactly
        // what is sent.
        const int32_t sent = g_NetworkSlots[id].socket->SendUDP(host, port, kPingText, sizeof kPingText, false);
        g_DebugConsole->Output("---sent= %d\n", sent);
    }
    Network_UnlockSockets();
}

int32_t Debug_Nop(int32_t value) { return value; }

// ---- tests -------------------------------------------------------------------------------------

void DebugLink_Reset() {
    // The ping socket and the server are released first, because the assignment below overwrites
    // the only references to them. The settings and the reply buffer are carried over; the handler
    // tables and the condition evaluator are not part of s_link and stay as they are.
    DebuggerDestroyIPSocket();
    DestroyServer();
    const DebugLinkSettings settings = s_link.settings;
    IBuffer* reply = s_link.reply;
    s_link = LinkState{};
    s_link.settings = settings;
    s_link.reply = reply;
    g_DebuggerPaused = false;
    g_DebuggerForward = false;
    g_VMStep = VMStepRequest{};
    g_VMBreakpointsHeld = false;
    Run_PacingSettings().debuggerPacing = true;
}

IBuffer* DebugLink_ReplyBuffer() { return Reply(); }
int32_t DebugLink_FrameRateCount() { return static_cast<int32_t>(s_link.frameRates.size()); }
