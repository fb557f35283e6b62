// The remote debugger's views of the game's live data, written into the
// link's reply buffer (debug_packets.h encoding): values, locals,
// variables, globals, structs, instances with their built-in fields, the call
// stack, the break and running states, the ds containers and their writes;
// and the link's sub-commands that answer with them (7 instances, 8 structs,
// 11 state, 12 arrays, 13 ds containers, 17 ds writes), plus command 2, the
// game data packet (debugger_game_data.cpp).
//
// Addresses come from the debugger and are never dereferenced as given: a
// struct or array address must be a live object of the collector's table of
// the kind asked for, else the answer is "no such object" (u32 0).
//
// Variable ids below the variable-id limit (100000 + the number of user
// variable names listed by the last game data packet) are sent as ids;
// later ones as -1 and their name.
//
// Main thread only, inside the link's service or while the game is held.
#pragma once

#include <cstdint>

#include "vm/interpreter.h"

class DebugReader;
class DebugReply;
class Instance;
class ScriptObject;
struct RValue;
struct SharedArray;
struct VMExecContext;

// Break-state request flags.
constexpr int32_t kDebugStateInstances = 1 << 0;
constexpr int32_t kDebugStateRenderStates = 1 << 1;
constexpr int32_t kDebugStateGraphicsIds = 1 << 2;
constexpr int32_t kDebugStateGlobals = 1 << 3;
constexpr int32_t kDebugStateLocals = 1 << 4;
constexpr int32_t kDebugStateSelfInstance = 1 << 5;
constexpr int32_t kDebugStateCallStack = 1 << 6;

// Installs sub-commands 7, 8, 11, 12, 13, 17, 10, command 2 and the
// breakpoint-condition evaluator into the link.
void DebuggerDumps_Install();

// ---- the variable-id limit ----
int32_t Debugger_VariableIdLimit();
void Debugger_SetVariableIdLimit(int32_t limit);

// ---- live-object checks ----
// The object at a debugger-given address when it is a live object of the
// collector's table with a kind below maxKind (exclusive); else null.
ScriptObject* Debugger_FindLiveObject(uint64_t address, int32_t maxKind);
// The array record at a debugger-given address when a live array object of
// the collector's table owns it; else null.
SharedArray* Debugger_FindLiveArray(uint64_t address);

// ---- writers ----
void VMDebug_WriteValue(DebugReply& out, const RValue* value);
// A code's locals: its locals object's members, or the slots its frame
// holds (by slot number; slots never assigned are left out).
void VMDebug_WriteLocals(DebugReply& out, const VMLocalsView& locals, bool asked);
void VMDebug_WriteVariables(DebugReply& out, ScriptObject* object, bool asked);
void VMDebug_WriteGlobals(DebugReply& out, bool asked);
void VMDebug_WriteStruct(DebugReply& out, ScriptObject* object);
void VMDebug_WriteInstance(DebugReply& out, Instance* inst);
void VMDebug_WriteCallStack(DebugReply& out, VMExecContext* innermost, bool asked);
void VMDebug_WriteBreakState(DebugReply& out, int32_t flags);
void VMDebug_WriteRunningState(DebugReply& out, int32_t flags);
void VMDebug_WriteDSCounts(DebugReply& out);
void VMDebug_WriteInstanceList(DebugReply& out, bool asked);
void Debug_WriteGraphicsResourceIds(DebugReply& out, bool asked);

// ---- ds containers ----
// Kinds: 0 list, 1 map, 2 stack, 3 queue, 4 priority, 5 grid.
void VMDebug_WriteContainer(DebugReply& out, uint32_t kind, int32_t index, int32_t start);
// 1 when written, 0 when the container or the position does not exist.
uint32_t Debug_SetDSValue(uint32_t kind, int32_t index, int32_t position, int32_t row, const RValue* value);

// ---- the game data packet ----
void Debug_WriteGameData(DebugReply& out, DebugReader& request);
