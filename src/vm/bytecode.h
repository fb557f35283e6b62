// The instruction format of compiled script code: one little-endian 32-bit
// word per instruction, optionally followed by operand words.
//
//   bits 0-15   a field whose use depends on the handler (instance operand,
//               argument count, immediate, comparison kind in bits 8-11, ...)
//   bits 0-22   for branches: signed offset in words from the branch itself
//   bits 16-19  type A: the operand's type, or the type of the top stack entry
//   bits 20-23  type B: the type of the second value
//   bits 24-28  handler slot 0-31
//   bit 30      operand words follow (the operand size of type A)
//
// Opcode byte 0xFF is an extended instruction whose signed low half selects
// a sub-operation.
#pragma once

#include <cstdint>

enum VMType : uint32_t {
    VMT_DOUBLE = 0,
    VMT_FLOAT = 1,
    VMT_INT32 = 2,
    VMT_INT64 = 3,
    VMT_BOOL = 4,
    VMT_VAR = 5,
    VMT_STRING = 6,
    VMT_DEBUG_STRING = 7,  // string of code sent by the debugger
    VMT_DELETE = 8,        // the delete form of Pop
    VMT_UNSET = 9,         // the unset value as Pop's source
    VMT_EXTENDED = 15,     // immediate in the low half, or a special form
};

// The instruction slots, in the order of vm/instruction_slots.def.
enum VMSlot : uint32_t {
#define VM_SLOT(name, mnemonic, handler) VMS_##name,
#include "vm/instruction_slots.def"
#undef VM_SLOT
    VMS_COUNT
};
static_assert(VMS_COUNT == 32, "the slot is five bits of the instruction word");

constexpr uint32_t VM_OPERAND_BIT = 0x40000000u;
constexpr uint32_t VM_EXTENDED_OPCODE = 0xFFu;
// The break words: written over instructions at breakpoints, and substituted
// by the debugging loop for a stepping stop.
constexpr uint32_t VM_BREAK_WORD = 0xFFFF0000u;
constexpr uint32_t VM_STEP_BREAK_WORD = 0xFF0F0000u;

inline uint32_t VMInsn_Slot(uint32_t w) { return (w >> 24) & 0x1F; }
inline uint32_t VMInsn_Opcode(uint32_t w) { return w >> 24; }
inline uint32_t VMInsn_TypeA(uint32_t w) { return (w >> 16) & 0xF; }
inline uint32_t VMInsn_TypeB(uint32_t w) { return (w >> 20) & 0xF; }
inline bool VMInsn_HasOperand(uint32_t w) { return (w & VM_OPERAND_BIT) != 0; }
inline bool VMInsn_IsExtended(uint32_t w) { return VMInsn_Opcode(w) == VM_EXTENDED_OPCODE; }
inline int32_t VMInsn_Low16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
inline uint32_t VMInsn_Mode(uint32_t w) { return (w >> 8) & 0xF; }
// Signed 23-bit branch offset in words.
inline int32_t VMInsn_BranchOffset(uint32_t w) { return static_cast<int32_t>(w << 9) >> 9; }

// Operand bytes that follow an instruction of type t when bit 30 is set, as
// the handlers see them: 8 for double and int64, 4 for float, int32, bool,
// variable reference, string and debugger-string indices, 0 otherwise.
inline int32_t VM_DecodeOperandSize(uint32_t t) {
    static constexpr int8_t kSizes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    return kSizes[t & 0xF];
}
// The operand size for types 0-6, 0 for every other type.
inline int32_t VM_OperandSize(uint32_t t) { return t <= VMT_STRING ? VM_DecodeOperandSize(t) : 0; }
// Bytes an instruction takes in the bytecode, operands included.
inline int32_t VMInsn_Size(uint32_t w) { return 4 + (VMInsn_HasOperand(w) ? VM_DecodeOperandSize(VMInsn_TypeA(w)) : 0); }

// Bytes a value of type t occupies on the value stack (0 for types without a
// stack form).
inline int32_t VM_StackWidth(uint32_t t) {
    static constexpr int8_t kWidths[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    return kWidths[t & 0xF];
}
