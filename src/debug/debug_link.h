// The remote debugger link: the debug server (DbgServer), its requests and
// replies, the stop and step state, the per-frame service and the ping that
// lets the IDE find the game.
//
// Off unless the host turns it on (DebugLink_Configure, the runner's
// "-debuggerlink" switch). Then, at start-up ("Start debug server2", after
// "VM Init", unless the game data file disables the debugger), the server
// listens on the loopback addresses only, 127.0.0.1 and ::1, on the header's
// port (6502 by default) or one of the next four. A client runs the engine's
// connection handshake (net/server.h). Without a token the first client to
// finish it is the debugger and speaks the packets below from its first one.
// With a token set, its first packet after the handshake must be command
// kDebugCommandToken carrying the token as a debugger string, else the link
// closes it; the token is compared in constant time and never logged. One
// debugger at a time.
//
// Request packets: u32 magic 0xBE11C0DE, u32 header size 44, u32 total size,
// u32 command, 28 bytes of argument area; fields are read in order from
// offset 16 and go on past 44. Replies: u32 magic, u32 total size, payload.
// A request shorter than its fields gets no answer and one console line.
// Commands built here:
//   1, 16, 18   one sub-command: {magic, size, u32 command, answer}
//   3, 4        stop, resume (no reply)
//   6           step: u32 mode (no reply)
//   9           breakpoints: u32 n, per entry u64 address, u32 set flag,
//               u32 condition length L and L bytes (no reply); an address
//               that is not an instruction word of loaded code is refused
//   14          restart (no reply)
//   15          alive check: {magic, 16, 15, 0xFFFFFFFF}
//   19          batch: s32 count, per entry s32 sub-command and its fields;
//               {magic, size, 19, u32 count, per entry u32 sub-command and its answer}
//   20          quit: the server goes once the debugger has disconnected
//   21          the ".qbdebug" file: {magic, size, its bytes} or {magic, 12, 0}
// and sub-commands 1 (status poll), 15 (marker u32 0xFFFFFFFF), 16 (buffer
// page) and 18 (pixels of surfaces and texture slots).
//
// Seams for the data dumps and the debug overlay:
//   - DebugLink_SetCommand (command 2, the game data packet) and
//     DebugLink_SetSubCommand (7, 8, 10, 11, 12, 13, 17) install their
//     handlers; a sub-command with a handler is also a single-sub-command
//     command (1, 7, 8, 10, 11, 12, 13, 16, 17, 18). Until then they answer as
//     unknown commands.
//   - DebugLink_SetConditionEvaluator: a breakpoint's condition bytes (an
//     expression record) are kept with the breakpoint; without an evaluator a
//     condition counts as an evaluation error, which stops.
//   - Debug_WritePendingText, Debug_WriteOutputText: the break state's texts.
//   - Debug_GetMemoryStats: the memory view and the start-up report.
// Everything runs on the main thread: the per-frame service, the waits and
// all request handling.
#pragma once

#include <cstdint>
#include <string>

class DebugReader;
class DebugReply;
class IBuffer;
class qbSocket;
struct VMExecContext;

// Our command number for the token packet (outside the protocol's 1-21),
// asked for only when a token is set:
// request {magic, 44, total, 100, string token}; reply {magic, 16, 100, 1}.
constexpr uint32_t kDebugCommandToken = 100;
constexpr int32_t kDebugDefaultPort = 6502;
constexpr int32_t kDebugPortTries = 5;
constexpr int32_t kDebugFrameRateSamples = 128;

// The host's switch and the token (from WF_DEBUGGER_TOKEN or the file named
// by "-debuggertokenfile"). An empty token asks for none.
struct DebugLinkSettings {
    bool enabled = false;
    std::string token;
};
void DebugLink_Configure(const DebugLinkSettings& settings);

// Installs the link's services (runner, net, vm, error path) and the
// profiler's report writer; the shell calls it once at process entry.
void Debug_Install();

// ---- start-up and the frame ----
// "Start debug server2": opens the server once per process.
void DbgServer_Start(uint32_t port);
// The server exists (listening or connected).
bool DbgServer_Exists();
int32_t DbgServer_Port();
// Script_Prepare's hold: while the link waits for its debugger, services it
// until the debugger has sent its breakpoints.
void Debug_WaitForDebugger();
// Run_Start: a link still waiting starts the game stopped.
void Debug_MainLoopEntered();
void Debug_UpdateNetwork();
void Debug_ServicePending();

// ---- state ----
bool Debug_IsConnected();
void Debug_SetConnected(bool connected);
bool Debug_IsStopped();
void Debug_SetStopped(bool stopped);
void Debug_ClearBreakpoints();
// Holds the game while stopped, answering requests: 1 when a step was
// requested, 0 when resumed.
int32_t Debug_WaitWhileStopped();
// A runtime error with a connected debugger: the text becomes the pending
// text and the game waits; false when no debugger is connected.
bool Debug_TakeError(const char* text);

// ---- requests ----
// One request of the connected client (the packet whole, header included).
// False refuses the client (the server then drops it).
bool ProcessDebugPacket(qbSocket* client, const uint8_t* packet, int32_t length);
// Executes one request of the authenticated debugger into the reply buffer
// (DebugLink_ReplyBuffer); true when there is an answer to send.
bool DebugLink_Execute(const uint8_t* packet, int32_t length);
// One sub-command's answer; false when it is not known here.
bool Debug_ReadCommand(int32_t subCommand, DebugReply& reply, DebugReader& request);
using DebugCommandFn = void (*)(DebugReply& reply, DebugReader& request);
void DebugLink_SetCommand(int32_t command, DebugCommandFn handler);
void DebugLink_SetSubCommand(int32_t subCommand, DebugCommandFn handler);
// (condition bytes, length, context, out result) -> false on an evaluation error.
using DebugConditionFn = bool (*)(const uint8_t* bytes, uint32_t length, VMExecContext* ctx, double* result);
void DebugLink_SetConditionEvaluator(DebugConditionFn evaluate);

void Debug_WriteOutputText(DebugReply& reply);
void Debug_WritePendingText(DebugReply& reply);
// Bytes in use (the allocator's, less the memory manager's free pools and the
// value-cell pool), pooled bytes (those two) and the peak in use.
void Debug_GetMemoryStats(uint64_t* inUse, uint64_t* pooled, uint64_t* peak);

// ---- the ping ----
void DebuggerCreateIPSocket();
void DebuggerDestroyIPSocket();
void PingIP();

// Returns its argument: the start-up step "Debug Init Remote Interface".
int32_t Debug_Nop(int32_t value);

// Tests: the link as at process start (the server, if any, destroyed).
void DebugLink_Reset();
// The reply buffer (tests read what a request answered).
IBuffer* DebugLink_ReplyBuffer();
// The frame-rate samples held now.
int32_t DebugLink_FrameRateCount();
