// The instruction handlers, the slot table and the choice of a handler for
// one instruction when a block is prepared.
#pragma once

#include <cstdint>

#include "vm/vm_buffer.h"

#define VM_HANDLER(name) uint8_t* name(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExecContext* ctx)

VM_HANDLER(Push);
VM_HANDLER(DoPushI);
VM_HANDLER(DoDup);
VM_HANDLER(DoConv);
VM_HANDLER(DoConv_VarToInt);
VM_HANDLER(DoMul);
VM_HANDLER(DoDiv);
VM_HANDLER(DoRem);
VM_HANDLER(DoMod);
VM_HANDLER(DoAdd);
VM_HANDLER(DoSub);
VM_HANDLER(DoAnd);
VM_HANDLER(DoOr);
VM_HANDLER(DoXor);
VM_HANDLER(DoNeg);
VM_HANDLER(DoNot);
VM_HANDLER(DoShl);
VM_HANDLER(DoShr);
VM_HANDLER(DoCmp);
VM_HANDLER(DoB);
VM_HANDLER(DoBT);
VM_HANDLER(DoBF);
VM_HANDLER(DoCall);
VM_HANDLER(DoCallBuiltin);
VM_HANDLER(DoCallScript);
// DoCallScript, after which the call's site is decided when it can be
// (VMCallSite): the threaded loop's way for a site not decided yet.
[[gnu::noinline]] VM_HANDLER(DoCallScriptDeciding);
// DoCall, deciding first the site of a call of a function value holding a
// script's method for that method's code (VMCallSite), and entering the
// call in place when the site allows it: the threaded loop's way for a
// site not decided for the method it meets.
[[gnu::noinline]] VM_HANDLER(DoCallValueDeciding);
VM_HANDLER(DoRet);
VM_HANDLER(DoExit);
// DoRet of a variable that is all the stack holds, and DoExit over an empty
// stack: chosen by the verifier, they have nothing below to release.
VM_HANDLER(DoRetValue);
VM_HANDLER(DoExitEmpty);
VM_HANDLER(DoPopNull);
VM_HANDLER(DoBreak);
VM_HANDLER(DoPushLocal);
VM_HANDLER(DoPushGlobal);
VM_HANDLER(DoPushBuiltin);
VM_HANDLER(Pop);
VM_HANDLER(DoPopLocal);
VM_HANDLER(DoPushEnv);
VM_HANDLER(DoPopEnv);
// Slots whose instructions this interpreter does not run yet; blocks that
// hold them are refused when prepared, so it is never reached from there.
VM_HANDLER(VM_UnsupportedInstruction);

// The handler of each slot, as the debugging loop calls it.
extern const VMHandler g_VMSlotHandlers[32];

// The pre-resolved handler of one instruction: the slot's handler, or a
// specialised one that behaves exactly like it for that instruction.
VMHandler VM_SelectHandler(uint32_t word);

// The native two-input arithmetic instructions: the type of the result place
// of the pair (left type B, right type A) - a raw type, or VMT_VAR for a
// variable place - or -1 when the pair has no place.
int32_t VM_ArithResultType(uint32_t slot, uint32_t typeB, uint32_t typeA);
// Whether a two-input or unary arithmetic instruction asks for its native form.
bool VM_ArithIsNative(uint32_t word);
// The script-style forms (mode bits 8-11 of the arithmetic instructions and
// of DoCmp, bits 8-9 of DoConv): the type of the entry the instruction
// leaves (VMT_VAR, or VMT_BOOL for a 4-byte truth word), -1 for a word in
// native form.
int32_t VM_ScriptFormResult(uint32_t word);
// Their bodies, called by the slot handlers for such words.
uint8_t* VM_ScriptArith(uint32_t word, uint8_t* sp);
uint8_t* VM_ScriptUnary(uint32_t word, uint8_t* sp);
uint8_t* VM_ScriptCmp(uint32_t word, uint8_t* sp);
uint8_t* VM_ScriptConv(uint32_t word, uint8_t* sp);
// Specialised handlers of native instructions on two raw numbers, or null.
VMHandler VM_SelectArithHandler(uint32_t word);
VMHandler VM_SelectCmpHandler(uint32_t word);
// Fused pairs and triples, chosen for an instruction together with the ones
// after it (the later entries keep their own handlers for jumps to them):
// a push of an int32 immediate and a typed arithmetic instruction on it; a
// typed comparison and the conditional branch on its result; a push, a
// comparison with it and the branch. Null when the words do not fit.
VMHandler VM_SelectImmediateArithHandler(uint32_t pushWord, uint32_t word);
// A push of a real (its words after the push word at pushOperands) and the
// arithmetic instruction after it, whose handler takes a variable and a real
// (NumberVarArith), or null; a remainder by a whole real of 2 to 16 has the
// divisor built in.
VMHandler VM_SelectRealImmediateArithHandler(uint32_t pushWord, const uint32_t* pushOperands, VMHandler arith);
VMHandler VM_SelectCmpBranchHandler(uint32_t cmpWord, uint32_t branchWord);
VMHandler VM_SelectImmediateCmpBranchHandler(uint32_t pushWord, uint32_t cmpWord, uint32_t branchWord);
// 0 when a push's int32 immediate is its low half, 1 when it is its operand
// word, -1 when the word is no such push.
int32_t VM_ImmediateSource(uint32_t pushWord);
// Chooses the fused handlers of a prepared block.
void VM_FuseHandlers(VMResolved* handlers, int32_t count);

// The handler of a verified Push or Pop of a variable that pops no index
// and names a local slot, an argument or a member of self or other in its
// word, or a member of a struct value under a -9 word (`stackValue`: the
// verified stack holds one there): one that reads or writes the cell directly,
// falling back to the general handler for anything but a plain value.
// `current` otherwise.
VMHandler VM_SelectVariableHandler(uint32_t word, const uint32_t* operands, bool stackValue, VMHandler current);
// Whether a handler VM_SelectVariableHandler chooses reads its local's frame
// slot without testing the slot's number (see VMPrepared::slotSpan).
bool VM_ReadsFrameSlot(VMHandler handler);
// Whether a handler VM_SelectVariableHandler chooses keeps a member cache
// (VMPrepared::memberCaches) for its instruction.
bool VM_KeepsMemberCache(VMHandler handler);

// `pushi -9; push.v member` or `pushi -9; pop.v.v member` over a struct
// value (entries whose variable handlers were chosen) run as one entry from
// `in` (`remaining` entries from there on), or null.
VMHandler VM_SelectStructMemberHandler(const VMResolved* in, int32_t remaining);
// `push.v local; pushi -9; push.v member` or `... pop.v.v member`, or the
// same with the -9 in the member access's word (entries whose variable
// handlers were chosen) run as one entry from `in` (`remaining` entries
// from there on), or null.
VMHandler VM_SelectLocalMemberHandler(const VMResolved* in, int32_t remaining);
// The two halves of a compound assignment to a local struct's member,
// `push.v local; dup.v 0; [pushi -9;] push.v member` and `dup.v swap 1 1;
// [pushi -9;] pop.v.v member` (entries whose handlers were chosen), each run
// as one entry from `in` (`remaining` entries from there on), or null.
VMHandler VM_SelectMemberUpdateHandler(const VMResolved* in, int32_t remaining);
// `push.v local; conv.v.i` (entries whose handlers were chosen) run as one
// entry from `in` (`remaining` entries from there on), or null.
VMHandler VM_SelectLocalIndexHandler(const VMResolved* in, int32_t remaining);
// `pushi k; push.v argument[]` (entries whose handlers were chosen) run as
// one entry from `in` (`remaining` entries from there on), or null.
VMHandler VM_SelectArgumentAtHandler(const VMResolved* in, int32_t remaining);

// `push.v local; dup.v; pushi -9; push.v member; call.v n`, or the same
// with the local pushed twice (entries whose handlers were chosen), run as
// one entry from `in` (`remaining` entries from there on), or null.
VMHandler VM_SelectMethodCallHandler(const VMResolved* in, int32_t remaining);

// The direct reads of a local slot and of an argument (VM_SelectVariableHandler's
// choices for them), for the fused runs that fall back to them.
VM_HANDLER(VM_PushLocalSlot);
VM_HANDLER(VM_PushArgumentSlot);
// Runs of a direct local or argument push x with what follows it, as one
// entry from `in` (`remaining` entries from there on), or null:
// `push.v x; push.d K; op.d.v` or `push.v x; push.v y; op.v.v` for an
// addition, subtraction or multiplication (with a `pop.v.v` of x's local
// slot after the real form: stored there), and the same pushes before a
// comparison fused with its branch. The entries after the first keep their
// handlers, for jumps to them.
VMHandler VM_SelectCellRunHandler(const VMResolved* in, int32_t remaining);
// Their parts: the run's handler for the handler chosen for the arithmetic
// instruction (or the fused comparison and branch), the sources of x and y
// (VMCellSource; y -1 for the real of a push.d) and, for arithmetic, the store.
VMHandler VM_SelectCellArithRun(VMHandler arith, int32_t sourceX, int32_t sourceY, bool store);
VMHandler VM_SelectCellCmpBranchRun(VMHandler cmpBranch, int32_t sourceX, int32_t sourceY);

// The swap form of DoDup over `top` entries moved below `below` entries, all
// `width` bytes wide (as the verified stack shape shows), or null.
VMHandler VM_SelectSwapHandler(int32_t width, int32_t top, int32_t below);
