/*
 * Checks the game file's bytecode and writes run-time ids into it in place. Code_CheckChunk comes
 * first: it builds a map of what each word of the CODE chunk is, and the VARI and FUNC loaders use
 * that map to follow chains of occurrences, where an unlinked operand holds the distance to the
 * next place. A patched word is marked, so it cannot be patched twice. The old layout has its own
 * entry forms and also needs its opcodes translated by Code_TranslateOpcodes.
 */
#include "runner/bytecode_linker.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "value/builtin_registry.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/variable_names.h"
#include "vm/bytecode.h"
#include "vm/variable_access.h"

namespace {

// What each 32-bit word of the CODE chunk is.
enum WordState : uint8_t { kOther = 0, kEntryHeader, kBytecode, kPatched };

// The map of the CODE chunk's words: word k stands for file offset
// (s_firstWord + k) * 4.
std::vector<WordState> s_words;
uint64_t s_firstWord = 0;

// The fields read are the name at 0, the length at 4, the relative bytecode offset at 12 and the
// entry offset at 16.
constexpr uint32_t kNewEntrySize = 20;
constexpr uint32_t kOldEntryHeader = 8;


// The name could not be given an id: the load error, and the file is refused.
bool Unresolved(const char* what, const char* name) {
    char text[1200];
    snprintf(text, sizeof text, "Error on load\nUnable to find %s %s\n", what, name ? name : "");
    Error_RaiseRuntime(text, true, true);
    return false;
}

// The state of the word at a file offset; kOther outside the map or when
// the offset is not word-aligned.
WordState& StateAt(int64_t offset) {
    static WordState outside;
    // Cleared on each call, because Mark may have written to it through the reference. Marking
    // outside the map therefore succeeds without effect, so ranges are checked before Mark is
    // called.
    outside = kOther;
    if (offset < 0 || offset % 4 != 0) return outside;
    const uint64_t word = static_cast<uint64_t>(offset) / 4;
    if (word < s_firstWord || word - s_firstWord >= s_words.size()) return outside;
    return s_words[word - s_firstWord];
}

bool IsCode(int64_t offset) {
    const WordState s = StateAt(offset);
    return s == kBytecode || s == kPatched;
}

// Marks [offset, offset + length) as `state`; false when a word is already
// something that may not share it.
bool Mark(uint64_t offset, uint64_t length, WordState state, bool shareable) {
    for (uint64_t at = offset; at < offset + length; at += 4) {
        WordState& s = StateAt(static_cast<int64_t>(at));
        // Sharing lets entries overlap: new-layout entries may cover the same bytecode. A bytecode
        // range reaching a header word fails either way.
        if (s == state && shareable) continue;
        if (s != kOther) return false;
        s = state;
    }
    return true;
}

int32_t SignExtend(uint32_t value, int bits) {
    const uint32_t sign = 1u << (bits - 1);
    value &= (bits == 32 ? ~0u : (1u << bits) - 1);
    // With 28 bits, 0x0FFFFFFC becomes 0x07FFFFFC after the xor and -4 after the subtraction.
    return static_cast<int32_t>((value ^ sign) - sign);
}

// Where a chain writes and how it finds the next place.
struct ChainForm {
    int32_t patchDelta;  // the patched word is at o + patchDelta
    int32_t instructionDelta;  // the instruction word that must be code
    int distanceBits;    // the distance is the old word's low bits, signed
    bool variable;       // keep bits 27-31 and write the id's low 27 bits
    bool assetForm;      // an instruction with low half -11 gets id | 0x6000000
};

// In the variable chains a place is an instruction word, with its operand 4 bytes on.
constexpr ChainForm kVariableNew{4, 0, 28, true, false};
constexpr ChainForm kVariableOld{4, 0, 29, true, false};
// Here the chain points at the operand itself, with the instruction 4 bytes before it.
constexpr ChainForm kFunctionNew{0, -4, 32, false, true};
constexpr ChainForm kFunctionOld{4, 0, 32, false, false};

// Walks one occurrence chain from `first`, `count` places long.
bool PatchChain(const ChainForm& form, const char* name, int64_t first, int64_t count, int32_t id) {
    int64_t o = first;
    for (int64_t n = 0; n < count; ++n) {
        const int64_t patch = o + form.patchDelta;
        // A place must be bytecode not yet patched, so a chain that loops back or crosses another
        // is refused; this also bounds a huge count, as each step uses up a word.
        if (!IsCode(o + form.instructionDelta) || StateAt(patch) != kBytecode) {
            GameFile_Refuse("occurrence %lld of \"%s\" at %lld is not an unlinked place in the code", static_cast<long long>(n),
                   name ? name : "", static_cast<long long>(o));
            return false;
        }
        uint8_t* word = g_GameFileBase + patch;
        // Read before the store below, which overwrites the distance to the next place.
        const uint32_t old = LoadU32(word);
        uint32_t value = static_cast<uint32_t>(id);
        if (form.variable) {
            // Old 0xA0000010 with id 5 becomes 0xA0000005, and the next place is 16 bytes on.
            value = (old & 0xF8000000u) | (value & 0x07FFFFFFu);
        } else if (form.assetForm) {
            const uint32_t instruction = LoadU32(g_GameFileBase + o + form.instructionDelta);
            // Id 5 is then stored as 0x06000005.
            if (static_cast<int16_t>(instruction & 0xFFFF) == -11) value |= 0x6000000u;
        }
        StoreU32(word, value);
        StateAt(patch) = kPatched;
        // Counted from o, not from the patched word. The distance found at the last place is not
        // followed, so its value does not matter.
        o += SignExtend(old, form.distanceBits);
    }
    return true;
}

}  // namespace

// With the map gone, StateAt gives kOther everywhere and PatchChain refuses its first place, so
// linking needs Code_CheckChunk to run first.
void Linker_Reset() {
    s_words.clear();
    s_words.shrink_to_fit();
    s_firstWord = 0;
}

uint32_t Code_OperandSize(uint32_t type) {
    switch (type) {
        case 0:
        case 3:
            return 8;
        case 1:
        case 2:
        case 4:
        case 5:
        case 6:
            return 4;
        default:
            return 0;
    }
}

// Old 3 gives 7, 16 gives 0x14 and 23 gives 0x16. The six opcodes 17 to 22 share 0x15, and
// Code_TranslateOpcodes records which one it was in bits 8 to 15.
uint32_t Code_TranslateOpcode(uint32_t old) {
    if (old == 0) return 0x00;
    if (old <= 16) return old + 4;
    if (old <= 22) return 0x15;
    if (old <= 30) return old - 1;
    return 0x1F;
}

// ---- CODE ------------------------------------------------------------------------------------

bool Code_CheckChunk(uint8_t* body, uint32_t size, uint8_t* base) {
    Linker_Reset();
    GameFileTables& t = g_GameFileTables;
    const uint64_t start = static_cast<uint64_t>(body - base);
    const uint64_t end = start + size;
    s_firstWord = start / 4;
    // Both ends are widened to whole words: start 100 and size 42 give words 25 to 35, 11 in all.
    s_words.assign((end + 3) / 4 - s_firstWord, kOther);

    DataReader in(body, size);
    uint32_t count = 0;
    if (!in.Count("CODE", &count)) return false;
    const uint32_t headerSize = t.newLayout ? kNewEntrySize : kOldEntryHeader;
    // Entry headers first, so that no bytecode range may cover one.
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = in.U32(4 + uint64_t{i} * 4);
        // Tested left to right, so a header is marked only once its range is known to lie in the
        // chunk. Sharing is on, so two table slots may name the same entry.
        if (entry % 4 != 0 || entry < start || entry + headerSize > end || !Mark(entry, headerSize, kEntryHeader, true)) {
            GameFile_Refuse("code entry %u at %llu is not inside the CODE chunk", i, static_cast<unsigned long long>(entry));
            return false;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = in.U32(4 + uint64_t{i} * 4);
        const uint8_t* e = base + entry;
        bool ok = true;
        GameFile_Text(LoadU32(e), &ok);
        const uint32_t length = LoadU32(e + 4);
        int64_t code = static_cast<int64_t>(entry) + kOldEntryHeader;
        uint32_t entryOffset = 0;
        if (t.newLayout) {
            int32_t relative;
            memcpy(&relative, e + 12, 4);
            // Relative to the field's own position: entry 1000 with -200 gives 1000 + 12 - 200 =
            // 812.
            code = static_cast<int64_t>(entry) + 12 + relative;
            entryOffset = LoadU32(e + 16);
        }
        const bool inside = code >= static_cast<int64_t>(start) && static_cast<uint64_t>(code) + length <= end;
        // The range test precedes Mark, as above; old-layout ranges may not overlap, since sharing
        // is off there.
        if (!ok || !inside || code % 4 != 0 || length % 4 != 0 || entryOffset % 4 != 0 || entryOffset > length ||
            !Mark(static_cast<uint64_t>(code), length, kBytecode, t.newLayout)) {
            GameFile_Refuse("code entry %u: its name or bytecode does not fit the CODE chunk", i);
            return false;
        }
    }
    // Set once the entries have passed, so later passes read headers and bytecode without
    // repeating these checks.
    t.codeCount = count;
    t.codeOffsets = body + 4;
    return true;
}

// Works in place and must run once per load: a second pass would take 7, made from 3, for an old
// opcode and turn it into 11.
bool Code_TranslateOpcodes(uint8_t* body, uint8_t* base) {
    const GameFileTables& t = g_GameFileTables;
    // The new layout needs no translation. Otherwise the offsets must be those Code_CheckChunk
    // took from this same body, unless there are no entries.
    if (t.newLayout || t.codeOffsets != body + 4) return t.newLayout || t.codeCount == 0;
    for (uint32_t i = 0; i < t.codeCount; ++i) {
        uint8_t* entry = base + LoadU32(t.codeOffsets + uint64_t{i} * 4);
        const uint32_t length = LoadU32(entry + 4);
        uint8_t* code = entry + kOldEntryHeader;
        // length is a multiple of 4 by Code_CheckChunk and so are the steps, so the word read lies
        // inside the range.
        for (uint64_t at = 0; at < length;) {
            const uint32_t w = LoadU32(code + at);
            const uint32_t opcode = Code_TranslateOpcode((w >> 24) & 0x1F);
            uint32_t translated = (w & ~0x1F000000u) | (opcode << 24);
            if (opcode == 0x15) translated = (translated & ~0xFF00u) | ((((w >> 24) - 0x10) & 0xFF) << 8);
            StoreU32(code + at, translated);
            at += 4;
            // The operand's size comes from type A, as the interpreter reads it.
            if (w & 0x40000000u) at += Code_OperandSize((w >> 16) & 0xF);
            if (at > length) {
                GameFile_Refuse("code entry %u: an operand runs past the end of its bytecode", i);
                return false;
            }
        }
    }
    return true;
}

// ---- VARI -------------------------------------------------------------------------------------

bool VARI_Load(uint8_t* body, uint32_t size, uint8_t* base) {
    GameFileTables& t = g_GameFileTables;
    // 32 is the 12-byte header plus one 20-byte entry; below that the tables are still set up,
    // empty.
    if (size < 32) {
        Variable_InitTables(0, 0, 0);
        return true;
    }
    if (!t.newLayout) return VARI_LinkOld(body, size, base);

    DataReader in(body, size);
    const uint32_t globals = in.U32(0);
    const uint32_t instancesRaw = in.U32(4);
    const uint32_t maxLocals = in.U32(8);
    const uint32_t instances = instancesRaw ? instancesRaw : 2;
    // Both counts name variables among the entries; locals are 16-bit counts.
    const uint32_t capacity = (size - 12) / 20;
    // The 2 lets the default instance count through: a 32-byte body has capacity 1, and a raw
    // count of 0 becomes 2.
    if (globals > capacity || instances > std::max<uint32_t>(capacity, 2) || maxLocals > 0xFFFF) {
        GameFile_Refuse("VARI counts %u, %u, %u do not fit its %u entries", globals, instances, maxLocals, capacity);
        return false;
    }
    t.variGlobalCount = globals;
    t.variInstanceCount = instances;
    t.variMaxLocals = maxLocals;
    VM_SetMaxLocals(static_cast<int32_t>(maxLocals));
    g_InstanceVariableCount = static_cast<int32_t>(instances);
    // The middle argument is the entry count: a body of 12 + 20n bytes gives n, so 72 gives 79 /
    // 20 = 3.
    Variable_InitTables(static_cast<int32_t>(globals), static_cast<int32_t>((uint64_t{size} + 7) / 20),
                        static_cast<int32_t>(maxLocals));

    for (uint64_t at = 12; at + 20 <= size; at += 20) {
        const uint32_t nameOffset = in.U32(at);
        // A zero name offset ends the list, whatever follows.
        if (nameOffset == 0) break;
        bool ok = true;
        const char* name = GameFile_Text(nameOffset, &ok);
        if (!ok) {
            GameFile_Refuse("VARI name at %u outside the file", nameOffset);
            return false;
        }
        const int32_t id = Variable_GlobalFind(name);
        if (id < 0) return Unresolved("variable", name);
        if (!PatchChain(kVariableNew, name, in.U32(at + 16), in.U32(at + 12), id)) return false;
    }
    return true;
}

bool VARI_LinkOld(uint8_t* body, uint32_t size, uint8_t*) {
    DataReader in(body, size);
    // No header here: 12-byte entries run from the start, and a shorter rest is ignored.
    for (uint64_t at = 0; at + 12 <= size; at += 12) {
        bool ok = true;
        const char* name = GameFile_Text(in.U32(at), &ok);
        if (!ok) {
            GameFile_Refuse("VARI name outside the file");
            return false;
        }
        const int32_t id = Variable_AddName(name);
        if (id < 0) return Unresolved("variable", name);
        if (!PatchChain(kVariableOld, name, in.I32(at + 8), in.I32(at + 4), id)) return false;
    }
    return true;
}

// ---- FUNC -------------------------------------------------------------------------------------

namespace {
// One function entry of 12 bytes at `at`: resolve the name, walk its chain.
bool LinkFunction(DataReader& in, uint64_t at, const ChainForm& form) {
    bool ok = true;
    const char* name = GameFile_Text(in.U32(at), &ok);
    if (!ok) {
        GameFile_Refuse("FUNC name outside the file");
        return false;
    }
    int32_t id = -1;
    if (!Function_Lookup(name, &id) || id < 0) return Unresolved("function", name);
    return PatchChain(form, name, in.U32(at + 8), in.U32(at + 4), id);
}

// Every call of a function by number was reached by a FUNC chain: a call
// operand left unlinked still holds its chain distance, which would run as
// whatever function has that number.
bool CheckCallsLinked() {
    const GameFileTables& t = g_GameFileTables;
    for (uint32_t i = 0; i < t.codeCount; ++i) {
        const uint64_t entry = LoadU32(t.codeOffsets + uint64_t{i} * 4);
        const uint8_t* e = g_GameFileBase + entry;
        const uint32_t length = LoadU32(e + 4);
        int32_t relative;
        memcpy(&relative, e + 12, 4);
        const int64_t code = static_cast<int64_t>(entry) + 12 + relative;
        for (int64_t at = 0; at + 4 <= length;) {
            const uint32_t w = LoadU32(g_GameFileBase + code + at);
            if (!VMInsn_IsExtended(w) && VMInsn_Slot(w) == VMS_CALL && VMInsn_TypeA(w) == VMT_INT32 &&
                VMInsn_HasOperand(w) && StateAt(code + at + 4) != kPatched) {
                GameFile_Refuse("code entry %u: the call at %lld names no function of the FUNC chunk", i,
                                static_cast<long long>(code + at));
                return false;
            }
            // Steps over the operand too, so that its bits are not read as an instruction.
            at += VMInsn_Size(w);
        }
    }
    return true;
}
}  // namespace

bool FUNC_Load(uint8_t* body, uint32_t size, uint8_t* base) {
    if (!g_GameFileTables.newLayout) return FUNC_LinkOld(body, size, base);
    DataReader in(body, size);
    uint32_t count = 0;
    if (!in.Count("FUNC", &count, 12)) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!LinkFunction(in, 4 + uint64_t{i} * 12, kFunctionNew)) return false;
    // Must follow the loop above, which marks the linked operands as patched.
    if (!CheckCallsLinked()) return false;

    const uint64_t tail = 4 + uint64_t{count} * 12;
    // Nothing behind the entries means no local names, so any held from before are dropped.
    if (tail == size) {
        Code_FreeLocalNames();
        return true;
    }
    if (!Code_LoadLocalNames(body + tail, size - tail, base, g_GameFileSize)) {
        GameFile_Refuse("FUNC local-variable names do not fit");
        return false;
    }
    return true;
}

bool FUNC_LinkOld(uint8_t* body, uint32_t size, uint8_t*) {
    DataReader in(body, size);
    for (uint64_t at = 0; at + 12 <= size; at += 12)
        if (!LinkFunction(in, at, kFunctionOld)) return false;
    return true;
}
