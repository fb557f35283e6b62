/*
 * Turns raw bytecode into something the interpreter can run, and fills code entries from the game
 * data. Code_SetChunk checks and installs the chunk; ConstructEntry then reads one record through
 * Code_ReadChunkEntry, wraps its bytecode in a VMBuffer and links the entry into the live list.
 * Handler arrays come later, on a buffer's first Prepare, and are counted so that buffers over the
 * same bytecode share them. VM_Init has to run first, since it installs the callbacks that
 * construct, destroy and execute entries. The chunk, string table, debug source and live list are
 * file-wide state with no locking here.
 */
#include "vm/vm_buffer.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/memory_manager.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"
#include "vm/bytecode_verifier.h"
#include "vm/code_cache.h"
#include "vm/debug_info.h"
#include "vm/exceptions.h"
#include "vm/gc_roots.h"
#include "vm/handler_support.h"
#include "vm/interpreter.h"

uint32_t g_VMCodeEpoch = 1;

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
    // An empty text is the mark for "not refused", which PrepareFirst tests, so the first byte has
    // to be cleared here.
    m_error[0] = 0;
}

// Release comes before the free because the cache is keyed by the bytecode address: once the
// memory is returned, a new block could get the same address and find the old record.
VMBuffer::~VMBuffer() {
    Release();
    if (m_ownsCode) MEM_FREE(const_cast<uint32_t*>(m_pBuffer));
}

// Looks for a record of the same bytecode in the cache and builds one only on a miss. The entry
// offset is verified in both cases, since a shared record may have been checked for a different
// entry point. The members are set last, so a failed attempt leaves the buffer unprepared.
bool VMBuffer::PrepareFirst() {
    if (m_error[0]) return false;  // refused once, refused for good
    VMPrepared* p = CodeCache_Find(m_pBuffer);
    bool built = false;
    // The cache key is the address alone, so a record of another length would bring an offset map
    // that does not fit m_size.
    if (p && p->length != m_size) {
        snprintf(m_error, sizeof m_error, "the bytecode is shared with a block of another length");
        return false;
    }
    if (!p) {
        p = VMPrepared_Build(m_pBuffer, m_size, m_error, sizeof m_error);
        if (!p) return false;
        built = true;
    }
    try {
        if (!VMPrepared_VerifyEntry(p, m_entryOffset, m_error, sizeof m_error)) {
            if (built) VMPrepared_Free(p);
            return false;
        }
        // Inserted only after the entry check, so a record that is freed on refusal was never
        // reachable through the cache.
        if (built) CodeCache_Insert(m_pBuffer, p);
    } catch (...) {
        // Refused memory: a record made here is no one's yet.
        if (built) VMPrepared_Free(p);
        throw;
    }
    // Counted after the last step that can throw or refuse; Release takes this count back.
    ++p->refs;
    m_pPrepared = p;
    m_pHandlers = p->handlers;
    m_pOffsetMap = p->offsetMap;
    return true;
}

void VMBuffer::Release() {
    VMPrepared* p = m_pPrepared;
    m_pPrepared = nullptr;
    m_pHandlers = nullptr;
    m_pOffsetMap = nullptr;
    // The call shape points into the handler array, so it must go together with it.
    m_call = {};
    // Moves the epoch even when nothing was prepared, so call sites drop what they decided about
    // this buffer.
    VM_CodeChanged();
    if (!p || --p->refs > 0) return;
    // The last holder: later bytecode at this address must not find the arrays.
    CodeCache_Remove(p->code);
    VMPrepared_Free(p);
}

// ---- the CODE chunk ---------------------------------------------------------------------------

namespace {

// Borrowed pointers into the caller's file image: nothing is copied, so the image must stay in
// place while the chunk is installed and while entries made from it live.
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

// Subtracting instead of adding keeps huge values from wrapping. With a file of 100 bytes, offset
// 96 and size 8 fail because 8 > 4.
bool InFile(uint64_t offset, uint64_t size) { return offset <= s_chunk.fileSize && size <= s_chunk.fileSize - offset; }

// A zero-terminated text that starts inside the file and ends inside it.
const char* FileText(uint32_t offset) {
    if (offset == 0 || offset >= s_chunk.fileSize) return nullptr;
    const void* end = memchr(s_chunk.file + offset, 0, s_chunk.fileSize - offset);
    return end ? reinterpret_cast<const char*>(s_chunk.file + offset) : nullptr;
}

}  // namespace

bool Code_SetChunk(const uint8_t* fileBase, uint64_t fileSize, const uint8_t* chunk, uint64_t chunkSize,
                   int32_t bytecodeVersion) {
    Code_ClearChunk();
    // The order matters: chunkSize is known to fit in fileSize before it is subtracted from it,
    // and the last test guarantees the four bytes of the count.
    if (!fileBase || !chunk || chunk < fileBase || chunkSize > fileSize ||
        static_cast<uint64_t>(chunk - fileBase) > fileSize - chunkSize || chunkSize < 4)
        return false;
    uint32_t count = ReadU32(chunk);
    // Bounds the offset table, so later reads by index stay inside the chunk: a chunk of 12 bytes
    // has room for at most 2 entries.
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
    if (nameOffset != 0 && !r.name) return false;
    uint32_t length = ReadU32(e + 4);
    // The length must fit a signed 32-bit value and be whole 4-byte words.
    if (length > INT32_MAX || (length & 3) != 0) return false;
    r.length = static_cast<int32_t>(length);
    int64_t codeAt = at + headerSize;
    if (modern) {
        r.locals = ReadU16(e + 8);
        uint16_t argsAndFlags = ReadU16(e + 10);
        // The low 13 bits are the argument count and the top 3 the flags: 0x2003 gives 3 arguments
        // and flags 1.
        r.argCount = argsAndFlags & 0x1FFF;
        r.flags = static_cast<uint16_t>(argsAndFlags >> 13);
        int32_t rel;
        memcpy(&rel, e + 12, 4);
        // The distance counts from its own field, 12 bytes into the record: a record at 100 with
        // distance 8 has its code at 120, right after the header. It is signed, so code may also
        // lie before the record.
        codeAt = static_cast<int64_t>(at) + 12 + rel;
        r.entryOffset = ReadU32(e + 16);
    }
    // The sign is tested before the cast, as a negative offset would turn into a huge unsigned
    // one.
    if (codeAt < 0 || (codeAt & 3) != 0 || !InFile(static_cast<uint64_t>(codeAt), length)) return false;
    r.bytecode = reinterpret_cast<const uint32_t*>(s_chunk.file + codeAt);
    *out = r;
    return true;
}

namespace {
// One string record per constant, made on its first push and shared by every
// value pushed from it; the table holds one count of each, and marks each as
// held by the code, so that a release never frees it and the script thread's
// releases take no locked instruction.
SharedString** s_stringRecords = nullptr;

// Walks s_stringCount slots, so it must run while the count still belongs to the table being
// replaced; Code_SetStringTable calls it first for that reason.
void ReleaseStringRecords() {
    for (int32_t i = 0; i < s_stringCount && s_stringRecords; ++i)
        if (s_stringRecords[i]) SharedString_ReleaseFromCode(s_stringRecords[i]);
    MEM_FREE(s_stringRecords);
    s_stringRecords = nullptr;
}
}  // namespace

void Code_SetStringTable(const char* const* texts, int32_t count) {
    ReleaseStringRecords();
    s_strings = texts;
    s_stringCount = texts ? count : 0;
}

SharedString* Code_StringRecord(int32_t index) {
    if (index < 0 || index >= s_stringCount) return VM_NewString(nullptr);
    // A null slot means "not made yet" below, so this array has to start out zeroed.
    if (!s_stringRecords)
        s_stringRecords = static_cast<SharedString**>(MEM_ALLOC(sizeof(SharedString*) * static_cast<size_t>(s_stringCount)));
    SharedString*& record = s_stringRecords[index];
    if (!record) {
        record = VM_NewString(s_strings[index]);
        SharedString_HoldByCode(record);
    }
    // This count is the caller's, on top of the one the table keeps.
    SharedString_AddRef(record);
    return record;
}
int32_t Code_StringCount() { return s_stringCount; }
const char* const* Code_StringTable() { return s_strings; }
const char* Code_GetString(int32_t index) { return index >= 0 && index < s_stringCount ? s_strings[index] : nullptr; }

// ---- code entries ---------------------------------------------------------------------------

namespace {

int32_t s_liveCodeEntries = 0;
CodeEntry* s_firstCodeEntry = nullptr;

void Link(CodeEntry* e) {
    e->nextLive = s_firstCodeEntry;
    s_firstCodeEntry = e;
    ++s_liveCodeEntries;
}

// Walks the links themselves rather than the entries, so removing the first entry needs no special
// case. An entry that is not in the list leaves the count alone.
void Unlink(CodeEntry* e) {
    for (CodeEntry** p = &s_firstCodeEntry; *p; p = &(*p)->nextLive) {
        if (*p == e) {
            *p = e->nextLive;
            --s_liveCodeEntries;
            return;
        }
    }
}

CodeDebugInfoSource s_debugInfo{};

// The line table of a code index: a copy of its record's words (the record
// may lie anywhere in the debug file, aligned or not).
VMBuffer* LineTableOf(int32_t codeIndex) {
    const uint8_t* record = s_debugInfo.lineRecord ? s_debugInfo.lineRecord(codeIndex) : nullptr;
    if (!record) return nullptr;
    uint32_t words;
    memcpy(&words, record, 4);
    // The extra word is the count itself: 3 words make 16 bytes. The sum is done in 64 bits, so a
    // count of 0xFFFFFFFF cannot wrap to zero.
    const uint64_t bytes = (uint64_t{words} + 1) * 4;
    if (bytes > INT32_MAX) return nullptr;
    auto* copy = static_cast<uint32_t*>(MEM_ALLOC_RAW(bytes));
    memcpy(copy, record, bytes);
    // The buffer owns the copy and frees it when DestructEntry deletes the line table.
    return new VMBuffer(copy, static_cast<int32_t>(bytes), 0, 0, 0, true);
}

// An entry whose record cannot be read gets an empty source text and no new buffer, but is linked
// all the same, so that DestructEntry can unlink it like the others.
void ConstructEntry(CodeEntry* e, int32_t, bool) {
    CodeChunkEntry c;
    if (Code_ReadChunkEntry(e->codeIndex, &c)) {
        if (s_debugInfo.sourceText) e->sourceText = s_debugInfo.sourceText(e->codeIndex);
        e->lineSourceText = e->sourceText;
        e->lineTable = LineTableOf(e->codeIndex);
        e->name = c.name;
        e->entryOffset = c.entryOffset;
        e->localsCount = c.locals;
        e->argumentCount = c.argCount;
        e->flags |= c.flags;
        // Packs arguments and flags back into the layout of the chunk's field. The bytecode stays
        // part of the file image, hence no ownership.
        e->buffer = new VMBuffer(c.bytecode, c.length, c.entryOffset, c.locals,
                                 static_cast<uint32_t>(c.argCount) | (static_cast<uint32_t>(c.flags) << 13), false);
    } else {
        e->sourceText = "";
    }
    Link(e);
}

void DestructEntry(CodeEntry* e) {
    VM_CodeChanged();
    Unlink(e);
    delete e->buffer;
    e->buffer = nullptr;
    delete e->lineTable;
    e->lineTable = nullptr;
}

bool HasInstructions(const CodeEntry* e) { return e->buffer && e->buffer->m_size > 0; }

void ExecuteEntry(CodeEntry* e, ScriptObject* self, ScriptObject* other, RValue* result, int32_t) {
    VM_ExecScript(e, self, other, result, nullptr, g_ArgCount, g_pArgs);
}

}  // namespace

bool VM_ExecuteDroppingResult(CodeEntry* entry, ScriptObject* self, ScriptObject* other) {
    // The comparison with ExecuteEntry makes sure the direct path is taken only while this
    // machine's own execute service is installed.
    if ((entry->kind != CODE_KIND_VM && entry->kind != CODE_KIND_VM_FLAGGED) || entry->nativeFunction ||
        Code_GetServices().execute != ExecuteEntry)
        return false;
    // Cleared even for an entry without instructions, which counts as run and returns true.
    g_ErrorOccurred = false;
    if (HasInstructions(entry)) VM_ExecScript(entry, self, other, nullptr, nullptr, g_ArgCount, g_pArgs);
    return true;
}

void VM_Init() {
    Code_SetServices({ConstructEntry, DestructEntry, HasInstructions, ExecuteEntry});
    // Starts from the services already set, so the fields not assigned here keep their values.
    RuntimeErrorServices errors = Error_GetServices();
    errors.endContext = VM_EndContext;
    errors.describeScript = VM_DescribeScript;
    Error_SetServices(errors);
    VM_InitExceptions();
    VM_RegisterGCRoots();
}

// The old buffer is deleted first, so code must not point into bytecode which that buffer owned.
// Deleting it also moves the code epoch. The packed word takes only the low 3 flag bits, while
// entry->flags keeps the whole value.
void CodeEntry_SetBytecode(CodeEntry* entry, const char* name, const uint32_t* code, int32_t length,
                           uint32_t entryOffset, int32_t locals, int32_t argCount, uint32_t flags, bool ownsCode) {
    delete entry->buffer;
    entry->buffer = new VMBuffer(code, length, entryOffset, static_cast<uint32_t>(locals),
                                 (static_cast<uint32_t>(argCount) & 0x1FFF) | ((flags & 7) << 13), ownsCode);
    entry->name = name;
    entry->entryOffset = entryOffset;
    entry->localsCount = locals;
    entry->argumentCount = argCount & 0x1FFF;
    entry->flags = flags;
}

int32_t CodeEntry_LiveCount() { return s_liveCodeEntries; }

void CodeEntry_ForEachLive(void (*fn)(const CodeEntry* entry)) {
    // nextLive is read after fn returns, so fn must not destroy the entry it is given.
    for (const CodeEntry* e = s_firstCodeEntry; e; e = e->nextLive) fn(e);
}

CodeEntry* CodeEntry_FirstLive() { return s_firstCodeEntry; }

// Read when an entry is constructed, so entries that already exist keep the debug information they
// have.
void Code_SetDebugInfoSource(const CodeDebugInfoSource& source) { s_debugInfo = source; }
