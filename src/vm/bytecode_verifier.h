// Preparing a block of bytecode for the interpreter: the handler array, the
// offset map, and the verification that makes the block safe to run.
//
// Bytecode arrives from the game data file and from the debugger, so nothing
// in it is trusted. A block is accepted only when
//   - it is a whole number of words and every instruction's operands lie
//     inside it;
//   - every branch lands on the start of an instruction or on the end;
//   - every instruction names a handler that exists, with types and fields
//     that handler accepts;
//   - along every path from an entry point the value stack holds, at each
//     instruction, entries of the classes that instruction reads (4-byte and
//     8-byte raw words, string pointers, 16-byte values), never pops below
//     the frame, and holds the same classes wherever paths meet.
// The verified stack shape of every instruction is kept ("layouts") so that
// the interpreter can release exactly what a stack holds when code ends early
// or an error leaves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "vm/vm_buffer.h"

// Classes of value-stack entries.
enum VMClass : uint8_t {
    VMC_RAW4 = 0,    // int32, bool
    VMC_RAW8 = 1,    // double, int64
    VMC_STRING = 2,  // pointer to a SharedString holding one reference
    VMC_VAR = 3,     // a 16-byte RValue
    VMC_WITH = 4,    // a with-block record: iteration state, saved other, saved self
    // 4-byte words known to hold the instance operands -9 and -10 (pushed as
    // immediates): an access that pops its instance from the stack takes the
    // values they designate from below them. Read as plain 4-byte words.
    VMC_INSTANCE_VALUE = 5,
    VMC_INSTANCE_KEY = 6,
};
constexpr int32_t kVMClassWidth[7] = {4, 8, 8, 16, 24, 4, 4};
// The class an entry is read as (the instance-operand words are 4-byte words).
inline VMClass VM_ReadClass(VMClass c) { return c >= VMC_INSTANCE_VALUE ? VMC_RAW4 : c; }

// The largest value stack one code block may need, in bytes.
constexpr int32_t VM_MAX_BLOCK_STACK = 1 << 20;

// Interned stack shapes: each is a node {class of the top entry, the shape
// below it}; shape 0 is the empty stack. Equal shapes have equal ids.
class VMLayouts {
public:
    struct Node {
        int32_t parent;
        int32_t height;  // bytes
        VMClass cls;
    };
    VMLayouts() { m_nodes.push_back({-1, 0, VMC_RAW4}); }
    // The shape with an entry of class c on top of `layout`; -1 when the
    // table is full.
    int32_t Push(int32_t layout, VMClass c);
    const Node& operator[](int32_t id) const { return m_nodes[static_cast<size_t>(id)]; }
    int32_t Count() const { return static_cast<int32_t>(m_nodes.size()); }

private:
    std::vector<Node> m_nodes;
    std::unordered_map<uint64_t, int32_t> m_index;
};

// The inline cache of one member access (vm/threaded_bodies.h): the stamp
// of the member map the access last found its member in and the member's
// cell there, and where in a map it last found it: the position in the
// object's own map and in the map of a prototype that held it. A position is
// only a guess that the access checks against the map it meets, so any map
// of the same layout takes it. Stamp 0 (no map has it): no cell kept.
struct VMMemberCache {
    uint64_t stamp;
    RValue* cell;
    int32_t own;
    int32_t inherited;
    uint64_t unused;
};

// What a script call of a fixed function number (DoCallScript) keeps in its
// instruction's cache: its callee and how a light call enters it
// (vm/call_frames.h), decided once for the site and good while the code
// epoch (g_VMCodeEpoch) is the one it was decided in. Epoch 0: not decided.
struct VMCallSite {
    uint32_t epoch;
    int32_t room;  // stack bytes a light call needs below its arguments
    CodeEntry* callee;
    const VMResolved* entry;  // the callee's first instruction
    VMLocalsState locals;     // the callee's locals state on entry
};
static_assert(sizeof(VMCallSite) == sizeof(VMMemberCache), "a call site shares its instruction's cache");

struct VMPrepared {
    const uint32_t* code;
    int32_t length;        // bytes
    int32_t count;         // instructions
    VMResolved* handlers;  // count + 1 entries
    int32_t* offsetMap;    // length / 4 + 1 entries
    // Stack shape on entry to each instruction (-1 where no verified path
    // reaches it). For DoRet it is the shape with the returned value on top;
    // entry `count` is the shape of paths that run off the end.
    int32_t* layouts;
    VMLayouts shapes;
    int32_t maxStack;  // bytes, over every verified path
    // Local slots a call of this code keeps in its frame: one past the
    // highest slot an instruction names (up to VM_MAX_FRAME_SLOTS), 0 for
    // code that reads an enclosing scope through its locals object.
    int32_t frameSlots;
    // The slots every frame of this code lays above its record: one past the
    // highest slot an instruction names (0 past VM_MAX_FRAME_SLOTS, when its
    // local accesses take the general handlers). Those past frameSlots, or
    // past the call's own count, hold the elsewhere mark (VM_LayFrameSlots),
    // so that a local access reads its slot without testing its number.
    int32_t slotSpan;
    int32_t refs;      // VMBuffers holding it
    // One cache per instruction (count + 1), made when the verifier first
    // gives an instruction a member access that keeps one (VMMemberCache)
    // or a script call (VMCallSite); null until then. Never moved or freed
    // while the record lives.
    VMMemberCache* memberCaches = nullptr;
    // The address of memberCaches less that of handlers: an entry's cache
    // lies at this plus its entry's address (both are 32 bytes).
    intptr_t memberCacheBias = 0;
};
static_assert(sizeof(VMMemberCache) == sizeof(VMResolved), "a member cache is as large as a prepared entry");

// Decodes a block, checks every instruction and branch, and builds the
// handler array and offset map. Null, with a message in `error`, when the
// block is refused.
VMPrepared* VMPrepared_Build(const uint32_t* code, int32_t length, char* error, size_t errorSize);
// Verifies the paths that start at an entry offset with an empty stack.
// False, with a message, when they break the rules above; the record is then
// unchanged.
bool VMPrepared_VerifyEntry(VMPrepared* p, uint32_t entryOffset, char* error, size_t errorSize);
// The same for a handler entry (a catch or finally position) whose paths
// start with the stack of shape `layout`.
bool VMPrepared_VerifyHandlerEntry(VMPrepared* p, uint32_t offset, int32_t layout, char* error, size_t errorSize);
void VMPrepared_Free(VMPrepared* p);

// Releases every entry of a stack of shape `layout` whose top is at sp
// (strings lose their reference, values are freed), leaving the top `keep`
// entries alone.
void VM_ReleaseStackEntries(const VMPrepared* p, int32_t layout, uint8_t* sp, int32_t keep);
// Releases one entry of class c at p.
void VM_ReleaseStackEntry(VMClass c, uint8_t* p);
