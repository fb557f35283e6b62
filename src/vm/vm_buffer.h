// Bytecode buffers of code entries.
//
// A CodeEntry (value/code_table.h) is one piece of compiled code. Its
// VMBuffer holds the bytecode together with the pre-resolved handler array
// and the offset map that the interpreter runs from. Code entries over the
// same bytecode (functions declared inside a script share its bytecode) share
// one prepared record through the code cache keyed by the bytecode address.
//
// Bytecode is untrusted input: VMBuffer::Prepare verifies a block before it
// ever runs (see bytecode_verifier.h) and refuses it with a message when it
// is malformed.
#pragma once

#include <cstdint>

#include "value/code_table.h"
#include "value/rvalue.h"

struct VMExecContext;
class ScriptObject;

// An instruction handler: (instruction word, value-stack pointer, pointer to
// the words after the instruction, context) giving the new stack pointer.
using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExecContext* ctx);

// One entry of the handler array: the handler chosen for the instruction,
// its word and its operand decoded, so that the loop runs without
// decoding, and where the threaded loop runs it (vm/threaded_loop.h): the
// body of its handler inside the loop, or the loop's call of the handler.
// The instruction's byte offset follows from where its operands are
// (VM_EntryPc).
struct VMResolved {
    VMHandler handler;          // null in the trailing entry
    const uint32_t* operands;   // the words after the instruction (the trailing entry's: past the code's end)
    uint32_t word;
    // Decoded at preparation: a jump's (b, bt, bf) distance to its target in
    // bytes (signed), else the id bits of the first operand word
    // (VMVarRef_Id: a variable access's id), 0 without one.
    uint32_t operand;
    const void* label;          // set by VM_ThreadEntries
};
static_assert(sizeof(VMResolved) == 32, "one handler entry is 32 bytes");

// The byte offset of an entry's instruction in its block, given the block's
// first entry (the trailing entry's: the block's length). Every entry's
// operands lie 4 bytes past its instruction's start, the first entry's 4
// bytes past the block's.
inline int32_t VM_EntryPc(const VMResolved* entry, const VMResolved* first) {
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(entry->operands) -
                                reinterpret_cast<uintptr_t>(first->operands));
}
// Where the operands of an instruction at byte offset `pc` of `code` are
// (past the end for the trailing entry at the block's length).
inline const uint32_t* VM_OperandsAt(const uint32_t* code, int32_t pc) {
    return reinterpret_cast<const uint32_t*>(reinterpret_cast<uintptr_t>(code) + static_cast<uint32_t>(pc) + 4);
}

struct VMPrepared;

// Where a running code's locals are (vm/interpreter.h).
struct VMLocalsState {
    // A script call's locals object is made when its code first needs it:
    // until then this holds its slot count + 1 (0: none owed), and the
    // locals live in the frame's slot array (see VM_FrameSlots).
    int32_t pending;
    // Local slots 0 .. frameSlots - 1 of the running code while its locals
    // object is owed (0 once it is made, or when there is none).
    uint16_t frameSlots;
    // The locals object is the caller's: the code's end does not free it.
    uint16_t ownedByCaller;
};
static_assert(sizeof(VMLocalsState) == 8, "the locals state is one word");

// How a script call enters a code entry, decided once per entry when it is
// first called after its buffer was prepared (VM_DecideCallShape): the
// interpreter's call paths read it instead of working it out per call.
struct VMCallShape {
    const VMResolved* entry = nullptr;  // the first instruction; null until decided
    int32_t args = 0;                   // the argument count the code declares
    VMLocalsState locals{};             // what a call starts with: the locals object it owes, its frame slots
    int32_t room = 0;                   // stack bytes below the arguments: slots, frame, deepest stack, margin
    bool light = false;                 // a script call may enter it in place (no constructor)
};

class VMBuffer {
public:
    // ownsCode: the bytecode is a copy that belongs to this buffer (code sent
    // by the debugger) and is freed with it; game-data bytecode never is.
    VMBuffer(const uint32_t* code, int32_t length, uint32_t entryOffset, uint32_t locals, uint32_t argsAndFlags,
             bool ownsCode);
    virtual ~VMBuffer();
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;

    // Makes sure the buffer has its handler array and offset map, building
    // and verifying them on first use. False when the bytecode is refused;
    // Error() then says why.
    bool Prepare() { return m_pHandlers || PrepareFirst(); }
    // Drops this buffer's hold on the prepared arrays; the last holder frees
    // them and removes the cache entry.
    void Release();

    // Why Prepare refused the bytecode, e.g. "branch target is not an
    // instruction (offset 12)"; empty when it did not.
    const char* Error() const { return m_error; }

    int32_t m_size;                 // byte length of the bytecode
    uint32_t m_numLocals;
    uint32_t m_argsAndFlags;
    const uint32_t* m_pBuffer;      // the bytecode words
    const VMResolved* m_pHandlers;  // instruction count + 1 entries, or null
    const int32_t* m_pOffsetMap;    // (m_size / 4) + 1 entries, or null
    uint32_t m_entryOffset;
    VMPrepared* m_pPrepared;
    VMCallShape m_call;             // reset whenever the prepared arrays go
    bool m_ownsCode;
    char m_error[96];

private:
    // Prepare's work on first use.
    bool PrepareFirst();
};

// The code epoch: it moves on whenever a code entry, a buffer's prepared
// arrays or the script table go or change, so that what was decided about a
// callee (VMCallSite) holds only within the epoch it was decided in. Never 0.
extern uint32_t g_VMCodeEpoch;
inline void VM_CodeChanged() {
    if (++g_VMCodeEpoch == 0) g_VMCodeEpoch = 1;
}

// CODE chunk entries of the game data file. The chunk is a u32 count and that
// many u32 file offsets of entries; an entry (bytecode version 15 and later):
// u32 name offset, u32 bytecode length, u16 locals, u16 arguments (13 bits)
// and flags (3 bits), s32 bytecode offset relative to that field, u32 entry
// offset; older versions have only the name and the length, with the
// bytecode directly after them.
struct CodeChunkEntry {
    const char* name;  // null for none
    const uint32_t* bytecode;
    int32_t length;
    uint16_t locals;
    uint16_t argCount;  // 13 bits
    uint16_t flags;     // 3 bits
    uint32_t entryOffset;
};

// Installs the CODE chunk (body bytes inside the whole file). Every offset is
// checked against the file; false (and no chunk) when the chunk is malformed.
bool Code_SetChunk(const uint8_t* fileBase, uint64_t fileSize, const uint8_t* chunk, uint64_t chunkSize,
                   int32_t bytecodeVersion);
void Code_ClearChunk();
int32_t Code_ChunkCount();
// Reads entry i of the installed chunk; false when there is none or it is
// malformed (fields pointing outside the file, bytecode not word-aligned).
bool Code_ReadChunkEntry(int32_t index, CodeChunkEntry* out);

// The strings of the game data's string table that Push of a string operand
// copies. The texts must outlive every execution.
void Code_SetStringTable(const char* const* texts, int32_t count);
int32_t Code_StringCount();
// The table Code_SetStringTable installed (null for none).
const char* const* Code_StringTable();
const char* Code_GetString(int32_t index);  // null outside the table
// A string value's record for constant index, one count added for the
// caller: the same record for every push of a constant (an empty string
// outside the table).
SharedString* Code_StringRecord(int32_t index);

// The virtual machine's side of code entries: filling an entry from the
// CODE chunk, releasing what it owns, and running it (see Code_Execute).
// VM_Init installs them, with the interpreter's services to the runtime-error
// path.
void VM_Init();

// Runs an entry as Code_Execute runs it when it is bytecode of the installed
// virtual machine (no locals object, the running call's arguments, the
// result dropped), without Code_Execute's two indirect calls; false, with
// nothing done, for any other entry (the caller takes Code_Execute). For
// code run again and again from native code: event code.
bool VM_ExecuteDroppingResult(CodeEntry* entry, ScriptObject* self, ScriptObject* other);

// Gives an entry bytecode directly (code sent by the debugger, tools and
// tests), replacing any it had. ownsCode as for VMBuffer.
void CodeEntry_SetBytecode(CodeEntry* entry, const char* name, const uint32_t* code, int32_t length,
                           uint32_t entryOffset, int32_t locals, int32_t argCount, uint32_t flags, bool ownsCode);

// Number of live code entries.
int32_t CodeEntry_LiveCount();
// Calls fn for every live code entry.
void CodeEntry_ForEachLive(void (*fn)(const CodeEntry* entry));
// The first live code entry (the rest follow through nextLive), or null.
CodeEntry* CodeEntry_FirstLive();

// Where code entries made from the CODE chunk find their debug information
// (the ".qbdebug" file that the runner loads beside the game): the line
// record of a code index ({u32 word count, then the words}, whole inside its
// file) and its source text. Either may be null, and either may answer null.
struct CodeDebugInfoSource {
    const uint8_t* (*lineRecord)(int32_t codeIndex);
    const char* (*sourceText)(int32_t codeIndex);
};
void Code_SetDebugInfoSource(const CodeDebugInfoSource& source);
