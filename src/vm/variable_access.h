// Variable access by the instructions: the variable reference word, the
// instance operands, the checks that decide which forms a block may hold,
// the with-block record, and the interpreter state these handlers keep.
#pragma once

#include <cstdint>

#include "value/rvalue.h"
#include "vm/bytecode.h"

class Instance;
class ScriptObject;
struct CodeEntry;
struct VMExecContext;

// ---- the variable reference word --------------------------------------------------

constexpr uint32_t VMREF_ID_MASK = 0x7FFFFFF;        // bits 0-26: variable id or local slot
constexpr uint32_t VMREF_FOR_WRITE = 1u << 28;       // Push: element chain of a write; Pop: not deletable
constexpr uint32_t VMREF_INSTANCE_IN_WORD = 1u << 29;  // the instance is the instruction's low half
constexpr uint32_t VMREF_INSTANCE_ID = 1u << 30;     // ... plus 100000: an instance id
constexpr uint32_t VMREF_NO_INDEX = 1u << 31;

// Instance operands.
constexpr int32_t VM_INSTANCE_SELF = -1;
constexpr int32_t VM_INSTANCE_OTHER = -2;
constexpr int32_t VM_INSTANCE_ALL = -3;
constexpr int32_t VM_INSTANCE_NOONE = -4;
constexpr int32_t VM_INSTANCE_GLOBAL = -5;
constexpr int32_t VM_INSTANCE_BUILTIN = -6;
constexpr int32_t VM_INSTANCE_LOCAL = -7;
constexpr int32_t VM_INSTANCE_LOCAL_OR_SELF = -8;
constexpr int32_t VM_INSTANCE_STACK_VALUE = -9;
constexpr int32_t VM_INSTANCE_STACK_KEY = -10;
constexpr int32_t VM_INSTANCE_ARGUMENT_SCOPE = -13;
constexpr int32_t VM_INSTANCE_NEVER_SET = -14;
constexpr int32_t VM_INSTANCE_ARGUMENTS = -15;
constexpr int32_t VM_INSTANCE_STATICS = -16;

// The reserved member that marks a function's static struct as initialised.
constexpr int32_t VM_STATICS_INITIALISED_ID = 99999;

inline int32_t VMVarRef_Id(uint32_t ref) { return static_cast<int32_t>(ref & VMREF_ID_MASK); }
// Whether the instruction pops an array index: Pop when bit 31 is clear,
// Push also when bits 31 and 28 are both set (the grow form).
inline bool VMVarRef_PopsIndex(uint32_t ref, bool isPush) {
    if (!(ref & VMREF_NO_INDEX)) return true;
    return isPush && (ref & VMREF_FOR_WRITE);
}
// The instance operand that the instruction word carries (bit 29 set).
inline int32_t VMVarRef_Instance(uint32_t ref, uint32_t word) {
    return VMInsn_Low16(word) + ((ref & VMREF_INSTANCE_ID) ? 100000 : 0);
}

// ---- instruction forms --------------------------------------------------------------

constexpr uint32_t VM_WITH_STRUCT_BIT = 1u << 23;  // DoPushEnv: the target is a struct value
constexpr uint32_t VM_POP_ENV_BREAK = 0xF0;        // DoPopEnv bits 16-23: leave the block

// DoPushEnv, and DoPopEnv other than its break form: they carry a branch offset.
inline bool VM_IsWithBranch(uint32_t w) {
    if (VMInsn_IsExtended(w)) return false;
    uint32_t slot = VMInsn_Slot(w);
    return slot == VMS_PUSH_ENV || (slot == VMS_POP_ENV && ((w >> 16) & 0xFF) != VM_POP_ENV_BREAK);
}
// The rotate form of Pop (type A 15): the width of type B, and the bytes
// dropped afterwards.
inline int32_t VM_RotateWidth(uint32_t w) { return VM_StackWidth(VMInsn_TypeB(w)) * (VMInsn_TypeB(w) <= VMT_STRING); }
inline int32_t VM_RotateDrop(uint32_t w) { return static_cast<int8_t>((w >> 8) & 0xFF) * 4; }

// Why a Push of a variable, DoPushLocal, DoPushGlobal, DoPushBuiltin, Pop,
// DoPushEnv or DoPopEnv is refused as it stands, or null.
const char* VM_CheckVariableForm(uint32_t w, const uint32_t* operands, bool hasOperand);
// The same for the array, static and reference sub-operations (-1 to -11).
const char* VM_CheckBreakForm(uint32_t w);

// ---- handlers --------------------------------------------------------------------------

uint8_t* VM_PushVariable(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExecContext* ctx);
uint8_t* VM_BreakVariable(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExecContext* ctx);
// Releases what a with-block record on the stack holds (its instance array).
void VM_FreeWithRecord(uint8_t* record);
// Visits the objects a with-block record keeps: the saved self and other and
// the instances still to run (for the collector's walk over the stacks).
void VM_VisitWithRecord(const uint8_t* record, void (*visit)(ScriptObject* obj, void* context), void* context);

// ---- state ---------------------------------------------------------------------------------

// "VMBadRefsIgnore" / "VMBadRefsCrash": reads through -9 of undefined or
// unset targets give undefined and writes to non-objects are ignored.
extern bool g_VMBadRefsIgnored;
// The object that owns the array an element reference points into, and its save slot.
extern ScriptObject* g_VMElementOwner;
extern ScriptObject* g_VMElementOwnerSave;
// Slots of the locals object made for an execution that is given none: the
// largest local count of any code in the game.
extern int32_t g_VMMaxLocals;
// Sets it; the code epoch moves on, since the sites of function-value
// calls decided their locals with it (vm/call_frames.h).
void VM_SetMaxLocals(int32_t count);

// The instance with that id, or null (a negative id gives null).
Instance* Instance_FindById(int32_t id);
// A code entry's static struct, made on first use (class name the code's name)
// and shared with the script record of the same code index.
ScriptObject* VM_StaticStruct(CodeEntry* entry);
