// Links the compiled code of the game file: the VARI and FUNC chunks give,
// per name, a chain of the places in the bytecode that use it, and each place
// receives the runtime id of its variable or function. Bytecode of the old
// layout (header format version 14 or below) has its opcodes renumbered.
//
// Everything is patched in place in the file block. The CODE chunk is checked
// first (Code_CheckChunk): its entries and their bytecode must lie inside the
// chunk without overlapping each other's headers, and the linker keeps a map
// of the bytecode words. Every chain step must land on an instruction whose
// patched word is bytecode not yet patched, so a chain that leaves the code,
// loops or meets another chain refuses the file.
#pragma once

#include <cstdint>

// Checks the CODE chunk against the layout of g_GameFileTables.newLayout and
// keeps its count and entry list in g_GameFileTables.
bool Code_CheckChunk(uint8_t* body, uint32_t size, uint8_t* base);

// VARI (header pass). A body below 32 bytes empties the variable tables and
// links nothing. False refuses the file.
bool VARI_Load(uint8_t* body, uint32_t size, uint8_t* base);
bool VARI_LinkOld(uint8_t* body, uint32_t size, uint8_t* base);
// FUNC (full pass), with the local-variable names after its function list.
bool FUNC_Load(uint8_t* body, uint32_t size, uint8_t* base);
bool FUNC_LinkOld(uint8_t* body, uint32_t size, uint8_t* base);
// CODE (full pass): the old layout's opcodes in the current numbering.
bool Code_TranslateOpcodes(uint8_t* body, uint8_t* base);

// The old opcode's new number (0 to 31).
uint32_t Code_TranslateOpcode(uint32_t oldOpcode);
// Bytes of the operand of an instruction of this operand type.
uint32_t Code_OperandSize(uint32_t type);

// Forgets the code map (new file, teardown).
void Linker_Reset();
