// Code entries and their bytecode buffers.
//
// A CodeEntry is one piece of compiled code (a script, a function declared in
// a script, an event's code, a time-line moment, a room's creation code). Its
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

#include "core/rvalue.h"

struct VMExecContext;
class ScriptObject;

// An instruction handler: (instruction word, value-stack pointer, pointer to
// the words after the instruction, context) giving the new stack pointer.
using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExecContext* ctx);

// One entry of the handler array: the handler chosen for the instruction,
// its word and its byte offset, so that the loop runs without decoding.
struct VMResolved {
    VMHandler handler;          // null in the trailing entry
    const uint32_t* operands;   // the words after the instruction
    uint32_t word;
    uint32_t pc;
};
static_assert(sizeof(VMResolved) == 24, "one handler entry is 24 bytes");

struct VMPrepared;

// A debug line table: a count of 32-bit words followed by pairs {bytecode
// offset, source position}, sorted by offset. `words` points at the count.
struct DebugLineTable {
    const uint32_t* words;
    uint32_t available;  // words readable from `words` on, the count included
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
    bool Prepare();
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
    bool m_ownsCode;
    char m_error[96];
};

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
const char* Code_GetString(int32_t index);  // null outside the table

// Code flag bits of CodeEntry::m_flags.
constexpr uint32_t CODE_FLAG_ARGUMENTS_OBJECT = 0x1;  // the code uses an arguments object
constexpr uint32_t CODE_FLAG_LOCALS_SURVIVE = 0x2;    // a locals object handed to a call survives it
constexpr uint32_t CODE_FLAG_NO_LOCALS = 0x4;         // calls get no locals object
constexpr uint32_t CODE_FLAG_CONSTRUCTOR = 0x80000000u;

enum CodeKind : int32_t {
    CODE_KIND_VM = 1,
    CODE_KIND_VM_FLAGGED = 2,
    CODE_KIND_CONSTANT = 3,  // m_value is the result of running it
};

class CodeEntry {
public:
    // The entry of a code index in the installed CODE chunk (bit 31 of the
    // index marks a constructor). An index without a chunk entry gives an
    // entry with no name, no bytecode and an empty source text.
    CodeEntry(int32_t codeIndex, bool kindFlag);
    // An entry over bytecode given directly (code sent by the debugger,
    // tools and tests). ownsCode as for VMBuffer.
    CodeEntry(const char* name, const uint32_t* code, int32_t length, uint32_t entryOffset, int32_t locals,
              int32_t argCount, uint32_t flags, bool ownsCode);
    virtual ~CodeEntry();
    CodeEntry(const CodeEntry&) = delete;
    CodeEntry& operator=(const CodeEntry&) = delete;

    bool IsConstructor() const { return (m_flags & CODE_FLAG_CONSTRUCTOR) != 0; }
    void SetDebugInfo(const char* source, DebugLineTable lineTable);

    int32_t m_kind;
    const char* m_pSource;        // debug source text, or null
    RValue m_value;               // constant value (kind 3); unset until set
    VMBuffer* m_pVM;              // owned; null when there is no bytecode
    DebugLineTable m_lineTable;   // words null without a debug file
    const char* m_pLineSource;    // source text used for line lookups
    const char* m_pName;          // null for none
    int32_t m_index;              // code index, 31 bits
    void* m_pNative;              // compiled-in function (never set here)
    uint32_t m_entryOffset;
    int32_t m_numLocals;
    int32_t m_numArgs;
    uint32_t m_flags;             // code flags in bits 0-2, constructor in bit 31
    ScriptObject* m_pStatic;      // static struct, made on first use
    CodeEntry* m_pNext;           // live list

private:
    void Link();
};

// Number of live code entries.
int32_t CodeEntry_LiveCount();
