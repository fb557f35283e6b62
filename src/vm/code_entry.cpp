/*
 * Ties code entries to runnable bytecode: it reads entry headers from the installed CODE chunk,
 * wraps the bytecode in a VMBuffer and prepares that on demand. Code_SetChunk has to succeed
 * before an indexed CodeEntry can find its bytecode, and the file bytes must outlive the entries,
 * which point into them. Buffers over the same address share a reference-counted VMPrepared
 * through the code cache. The chunk, the string table and the list of live entries are
 * process-wide state.
 */
#include "vm/code_entry.h"

#include <cstdio>
#include <cstring>

#include "core/memory_manager.h"
#include "vm/bytecode_verifier.h"
#include "vm/code_cache.h"

// ---- VMBuffer ---------------------------------------------------------------------------------

VMBuffer::VMBuffer(const uint32_t* code, int32_t length, uint32_t entryOffset, uint32_t locals, uint32_t argsAndFlags,
                   bool ownsCode)
    : m_size(length),
      m_numLocals(locals),
      m_argsAndFlags(argsAndFlags),
      m_pBuffer(code),
      m_pHandlers(nullptr),
      m_pOffsetMap(nullptr),
      m_entryOffset(entryOffset),
      m_pPrepared(nullptr),
      m_ownsCode(ownsCode) {
    m_error[0] = 0;
}

VMBuffer::~VMBuffer() {
    // Release comes before the free because it takes the record out of the cache, whose key is the
    // bytecode address; that address could be reused once freed.
    Release();
    if (m_ownsCode) MEM_FREE(const_cast<uint32_t*>(m_pBuffer));
}

bool VMBuffer::Prepare() {
    if (m_pHandlers) return true;
    if (m_error[0]) return false;  // refused once, refused for good
    VMPrepared* p = CodeCache_Find(m_pBuffer);
    bool built = false;
    // The cache knows only the address, so the length has to be compared here before a found
    // record is used.
    if (p && p->length != m_size) {
        snprintf(m_error, sizeof m_error, "the bytecode is shared with a block of another length");
        return false;
    }
    if (!p) {
        p = VMPrepared_Build(m_pBuffer, m_size, m_error, sizeof m_error);
        if (!p) return false;
        built = true;
    }
    // The entry offset belongs to the buffer, not to the shared record, so it is checked even when
    // the record came from the cache.
    if (!VMPrepared_VerifyEntry(p, m_entryOffset, m_error, sizeof m_error)) {
        // A record from the cache still has other holders; only one built in this call may be
        // freed. Insertion waits until the check has passed, so a refusal leaves no cache entry
        // behind.
        if (built) VMPrepared_Free(p);
        return false;
    }
    if (built) CodeCache_Insert(m_pBuffer, p);
    // Each prepared buffer counts once, since the test of m_pHandlers at the top returns before a
    // second increment.
    ++p->refs;
    m_pPrepared = p;
    m_pHandlers = p->handlers;
    m_pOffsetMap = p->offsetMap;
    return true;
}

void VMBuffer::Release() {
    VMPrepared* p = m_pPrepared;
    // Clearing the fields first makes a repeated Release do nothing and lets a later Prepare start
    // afresh.
    m_pPrepared = nullptr;
    m_pHandlers = nullptr;
    m_pOffsetMap = nullptr;
    if (!p || --p->refs > 0) return;
    // The last holder: later bytecode at this address must not find the arrays.
    CodeCache_Remove(p->code);
    VMPrepared_Free(p);
}

// ---- the CODE chunk ---------------------------------------------------------------------------

namespace {

struct CodeChunk {
    const uint8_t* file = nullptr;
    uint64_t fileSize = 0;
    const uint8_t* body = nullptr;  // after the count
    int32_t count = 0;
    int32_t version = 0;
} s_chunk;

const char* const* s_strings = nullptr;
int32_t s_stringCount = 0;

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint16_t ReadU16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// Subtracting instead of adding avoids wrap-around: in a file of 100 bytes, offset 90 with size 20
// fails because 20 > 10.
bool InFile(uint64_t offset, uint64_t size) { return offset <= s_chunk.fileSize && size <= s_chunk.fileSize - offset; }

// A zero-terminated text that starts inside the file and ends inside it.
const char* FileText(uint32_t offset) {
    if (offset == 0 || offset >= s_chunk.fileSize) return nullptr;
    const void* end = memchr(s_chunk.file + offset, 0, s_chunk.fileSize - offset);
    return end ? reinterpret_cast<const char*>(s_chunk.file + offset) : nullptr;
}

int32_t s_liveCodeEntries = 0;
CodeEntry* s_firstCodeEntry = nullptr;

}  // namespace

bool Code_SetChunk(const uint8_t* fileBase, uint64_t fileSize, const uint8_t* chunk, uint64_t chunkSize,
                   int32_t bytecodeVersion) {
    // The old chunk goes first, so a refused one leaves none installed.
    Code_ClearChunk();
    if (!fileBase || !chunk || chunk < fileBase || chunkSize > fileSize ||
        static_cast<uint64_t>(chunk - fileBase) > fileSize - chunkSize || chunkSize < 4)
        return false;
    uint32_t count = ReadU32(chunk);
    // The count word takes 4 bytes: a chunk of 12 bytes can hold at most 2 offsets.
    // Code_ReadChunkEntry relies on this when it indexes the table.
    if (count > (chunkSize - 4) / 4) return false;
    s_chunk = {fileBase, fileSize, chunk + 4, static_cast<int32_t>(count), bytecodeVersion};
    return true;
}

void Code_ClearChunk() { s_chunk = CodeChunk{}; }
int32_t Code_ChunkCount() { return s_chunk.count; }

bool Code_ReadChunkEntry(int32_t index, CodeChunkEntry* out) {
    if (index < 0 || index >= s_chunk.count) return false;
    uint32_t at = ReadU32(s_chunk.body + 4 * static_cast<size_t>(index));
    bool modern = s_chunk.version >= 15;
    uint32_t headerSize = modern ? 20 : 8;
    if (!InFile(at, headerSize)) return false;
    const uint8_t* e = s_chunk.file + at;
    CodeChunkEntry r{};
    uint32_t nameOffset = ReadU32(e);
    r.name = FileText(nameOffset);
    // Offset 0 means no name and is accepted; any other offset must lead to a terminated text, or
    // the whole entry is refused.
    if (nameOffset != 0 && !r.name) return false;
    uint32_t length = ReadU32(e + 4);
    if (length > INT32_MAX || (length & 3) != 0) return false;
    r.length = static_cast<int32_t>(length);
    int64_t codeAt = at + headerSize;
    if (modern) {
        r.locals = ReadU16(e + 8);
        uint16_t argsAndFlags = ReadU16(e + 10);
        // The low 13 bits are the arguments and the top 3 the flags: 0x2003 gives 3 arguments and
        // flags 1.
        r.argCount = argsAndFlags & 0x1FFF;
        r.flags = static_cast<uint16_t>(argsAndFlags >> 13);
        int32_t rel;
        memcpy(&rel, e + 12, 4);
        // The offset counts from its own field, 12 bytes into the entry, and may be negative: an
        // entry at 100 with -40 has its code at 72.
        codeAt = static_cast<int64_t>(at) + 12 + rel;
        r.entryOffset = ReadU32(e + 16);
    }
    // The sign is tested before the cast, which would turn a negative position into a huge one.
    if (codeAt < 0 || (codeAt & 3) != 0 || !InFile(static_cast<uint64_t>(codeAt), length)) return false;
    r.bytecode = reinterpret_cast<const uint32_t*>(s_chunk.file + codeAt);
    *out = r;
    return true;
}

void Code_SetStringTable(const char* const* texts, int32_t count) {
    s_strings = texts;
    // A null table forces the count to 0, so Code_GetString never indexes it.
    s_stringCount = texts ? count : 0;
}
int32_t Code_StringCount() { return s_stringCount; }
const char* Code_GetString(int32_t index) { return index >= 0 && index < s_stringCount ? s_strings[index] : nullptr; }

// ---- CodeEntry --------------------------------------------------------------------------------

CodeEntry::CodeEntry(int32_t codeIndex, bool kindFlag)
    : m_kind(kindFlag ? CODE_KIND_VM_FLAGGED : CODE_KIND_VM),
      m_pSource(nullptr),
      m_pVM(nullptr),
      m_lineTable{nullptr, 0},
      m_pLineSource(nullptr),
      m_pName(nullptr),
      m_index(codeIndex & 0x7FFFFFFF),
      m_pNative(nullptr),
      m_entryOffset(0),
      m_numLocals(0),
      m_numArgs(0),
      m_flags(static_cast<uint32_t>(codeIndex) & CODE_FLAG_CONSTRUCTOR),
      m_pStatic(nullptr),
      m_pNext(nullptr) {
    m_value.i64 = 0;
    m_value.flags = 0;
    m_value.kind = RVK_UNSET;
    CodeChunkEntry e;
    if (Code_ReadChunkEntry(m_index, &e)) {
        m_pName = e.name;
        m_entryOffset = e.entryOffset;
        m_numLocals = e.locals;
        m_numArgs = e.argCount;
        // Or-ing keeps the constructor bit that the initializer took from the code index:
        // 0x80000005 is index 5 with that bit set.
        m_flags |= e.flags;
        // Arguments and flags are packed again as in the file. The final false leaves the bytecode
        // with the file data.
        m_pVM = new VMBuffer(e.bytecode, e.length, e.entryOffset, e.locals,
                             static_cast<uint32_t>(e.argCount) | (static_cast<uint32_t>(e.flags) << 13), false);
    } else {
        m_pSource = "";
    }
    Link();
}

// Only three flag bits fit into the buffer's packed word, while m_flags keeps the full value, the
// constructor bit included. The name pointer is stored, not copied, so its text must outlive the
// entry.
CodeEntry::CodeEntry(const char* name, const uint32_t* code, int32_t length, uint32_t entryOffset, int32_t locals,
                     int32_t argCount, uint32_t flags, bool ownsCode)
    : m_kind(CODE_KIND_VM),
      m_pSource(nullptr),
      m_pVM(new VMBuffer(code, length, entryOffset, static_cast<uint32_t>(locals),
                         (static_cast<uint32_t>(argCount) & 0x1FFF) | ((flags & 7) << 13), ownsCode)),
      m_lineTable{nullptr, 0},
      m_pLineSource(nullptr),
      m_pName(name),
      m_index(0),
      m_pNative(nullptr),
      m_entryOffset(entryOffset),
      m_numLocals(locals),
      m_numArgs(argCount & 0x1FFF),
      m_flags(flags),
      m_pStatic(nullptr),
      m_pNext(nullptr) {
    m_value.i64 = 0;
    m_value.flags = 0;
    m_value.kind = RVK_UNSET;
    Link();
}

CodeEntry::~CodeEntry() {
    // Walking the links themselves rather than the entries lets the head and inner entries be
    // unlinked by the same assignment.
    for (CodeEntry** p = &s_firstCodeEntry; *p; p = &(*p)->m_pNext) {
        if (*p == this) {
            *p = m_pNext;
            break;
        }
    }
    --s_liveCodeEntries;
    delete m_pVM;
    if (RValue_HoldsRef(&m_value)) RValue_Free(&m_value);
}

void CodeEntry::Link() {
    m_pNext = s_firstCodeEntry;
    s_firstCodeEntry = this;
    ++s_liveCodeEntries;
}

void CodeEntry::SetDebugInfo(const char* source, DebugLineTable lineTable) {
    m_pSource = source;
    m_pLineSource = source;
    m_lineTable = lineTable;
}

int32_t CodeEntry_LiveCount() { return s_liveCodeEntries; }
