// A small assembler for tests: readable text in, the exact instruction words
// of the interpreter out, with the code entry around them.
//
// One instruction a line; `;` starts a comment; a line `name:` defines a label
// (the byte offset of the next instruction). A mnemonic is named after its
// handler and carries its types as letters after dots, type A first:
//
//   push.d 1.5         Push with an operand: .d double (8 bytes), .i int32,
//   push.l 1234567     .l int64 (8 bytes), .b bool
//   push.s "text"      a string operand: the text's index in the string table
//   push.s #3          ... or the index itself
//   push.e -4          type 15: the immediate is the low half (no operand)
//   pushi 7            DoPushI (type A e unless given: pushi.i 7)
//   pushi @catch       ... pushing a label's byte offset (a try's catch place)
//   dup.v 0            DoDup: duplicates n + 1 entries of the type
//   dup.i swap 2 1     DoDup's swap form: the top 2 units go below the next 1
//   popnull.v          DoPopNull
//   conv.i.v           DoConv from type A to type B
//   add.i.v            two-input instructions: type A is the right input (on
//                      top of the stack), type B the left; likewise sub mul div
//                      rem mod and or xor shl shr
//   neg.d  not.b       one-input instructions: type A
//   cmp.i.v lt         DoCmp with its kind: lt le eq ne ge gt (1-6), jslt jsgt
//                      jsle jsge in jseq jsne seq sne (7-15) or a number
//   b top  bt l  bf l  branches to a label, or `b +3` / `b -2` in words
//   ret.v  ret.e       DoRet
//   exit               DoExit
//   break -11          the extended instruction 0xFF with its signed sub-operation
//   word 0x12345678    a raw word
//
//   call.i 12 2        DoCall of function number 12 with 2 arguments
//   call.v 2           DoCall of the function value on top (self below it)
//   pushenv done      DoPushEnv (its target int32 on the stack) to its DoPopEnv;
//   pushenv struct l  the struct form (the target a value)
//   popenv body       DoPopEnv back to the body; popenv break leaves the block
//
// The other handlers (pushloc pushglb pushbltn pop) take
// a number for their low half. Type letters: d f i l b v s, t (7, debugger
// string), x (8), u (9), e (15), or a decimal type number. Modifiers after the
// operands: mode=N sets bits 8-11, lo=N ORs N into the low 16 bits, operand
// and nooperand set and clear bit 30 (set by default where an operand is
// written).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "value/rvalue.h"
#include "vm/vm_buffer.h"

struct AsmProgram {
    std::vector<uint32_t> words;
    std::map<std::string, int32_t> labels;  // byte offsets
};

// Assembles text; throws std::runtime_error("line N: ...") on a mistake.
// Strings named by push.s join the test string table, which stays installed
// as the game's string table.
AsmProgram Asm_Assemble(const std::string& text);
// Installs the test string table again (after a test installed its own).
void Asm_InstallStringTable();

struct AsmCodeOptions {
    const char* name = "test_code";
    const char* entryLabel = nullptr;  // entry offset: this label's, else 0
    int32_t argCount = 0;
    uint32_t flags = 0;
    int32_t locals = 0;  // the code's local count
};

// A code entry over a copy of an assembled program.
std::unique_ptr<CodeEntry> Asm_MakeCode(const AsmProgram& program, const AsmCodeOptions& options = {});
std::unique_ptr<CodeEntry> Asm_MakeCode(const std::string& text, const AsmCodeOptions& options = {});

// Runs a program once with no self or other and returns what it left
// (undefined when it left nothing). The caller releases the value.
RValue Asm_Run(const std::string& text, const AsmCodeOptions& options = {});

// A script of a test script table: its code assembled from text, or a code
// entry without bytecode when the text is empty.
struct AsmScript {
    const char* name;
    std::string text;
    int32_t argCount = 0;
    uint32_t flags = 0;
};
// Makes the game's script table these scripts (index order, function numbers
// from 100000), read from an SCPT chunk over a small file of names and
// entries kept in *file; the constructor flag also marks the entry's code
// index. False when the chunk is refused.
bool Asm_LoadScripts(const std::vector<AsmScript>& scripts, std::vector<uint8_t>* file);
