// Debugger expressions: watches (sub-command 10) and breakpoint conditions,
// compiled by the debugger into this engine's bytecode and bound here by
// name before they run.
//
// An expression record: u32 id (watches only), string text, u32 code length
// L and L bytes of code, u32 variable-reference count (per reference: string
// name, u32 occurrence count, per occurrence u32 scope kind and u32 offset),
// u32 function-reference count (per reference: string name, u32 occurrence
// count, per occurrence u32 offset), u32 string count and the strings, u32
// exit count and the exits' u32 offsets. Offsets are byte offsets into the
// code.
//
// Binding: a variable occurrence puts the variable's id into the low 27 bits
// of the word at offset + 4; a function occurrence puts the function's id
// into the word at offset + 4; an exit puts kDebugExitWord into the word at
// offset - 4, which ends the expression with the value on top of the stack
// as its result; a push of a debugger string (type 7, operand k) pushes the
// record's k-th string. Every offset must be word aligned and inside the
// code (an exit at least 4 bytes in), the code a whole number of words and
// inside the packet: anything else refuses the record. The bound code is
// checked by the bytecode verifier before it runs.
//
// Running: on a temporary context whose self and other are those of the
// innermost running script (else a hidden watch instance), with its locals
// (else a new locals object). Runtime errors are silent: the answer is then
// the string "Unable to evaluate", and a condition stops at its breakpoint.
// The step request and the breakpoints' state are left as they were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DebugReader;
class DebugReply;
struct RValue;
struct VMExecContext;

// The exit word: this instruction set's return of the value on top (ret.v).
constexpr uint32_t kDebugExitWord = 0x1C050000u;
constexpr const char* kUnableToEvaluate = "Unable to evaluate";

struct BoundExpression {
    std::string text;
    std::vector<uint32_t> code;
    std::vector<std::string> strings;
};

// Reads and binds one record (without its id). False when the record does
// not fit the packet or names a place outside its code.
bool Debug_BindExpression(DebugReader& in, BoundExpression* out);
// Runs bound code in the current script context (ctx: the context to take
// self, other and locals from; null for the innermost running script).
// out receives the result, or "Unable to evaluate"; false on an error.
bool Debug_EvaluateCode(const BoundExpression& expression, VMExecContext* ctx, RValue* out);
// Sub-command 10.
void Debug_EvaluateWatches(DebugReply& reply, DebugReader& request);
// A breakpoint's condition bytes: false on an error (the breakpoint stops).
bool Debug_EvaluateCondition(const uint8_t* bytes, uint32_t length, VMExecContext* ctx, double* result);

void DebuggerExpressions_Install();
