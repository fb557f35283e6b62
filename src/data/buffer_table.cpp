// The buffer table and the two buffer classes it makes.
#include "data/buffer_table.h"

#include <atomic>
#include <cstring>
#include <set>
#include <vector>

#include "core/memory_manager.h"
#include "data/buffer_value.h"
#include "value/runtime_error.h"

// Null until the first call of Buffer_AllocMutex, which creates it.
Mutex* g_pBufferMutex = nullptr;

namespace {
// An atomic pointer to an array of atomic slots: growth can swap the whole array while each slot
// is still read and written on its own.
std::atomic<std::atomic<IBuffer*>*> g_table{nullptr};
// Published after g_table, so a reader that sees a length also sees an array at least that long.
std::atomic<int32_t> g_length{0};
// Arrays replaced by growth: kept so that a lookup on another thread never
// reads freed memory.
std::vector<std::atomic<IBuffer*>*>& RetiredArrays() {
    static auto* retired = new std::vector<std::atomic<IBuffer*>*>;
    return *retired;
}

// Checks no range: callers compare the index with g_length first.
std::atomic<IBuffer*>& Slot(int32_t index) { return g_table.load(std::memory_order_acquire)[index]; }

// Under "Buffer_Alloc": the slots below g_handedOut have held a buffer; those
// of them freed since are in FreeSlots, so that the lowest free slot is found
// without scanning the buffers that live (a game making thousands of buffers
// scanned all it had made for each new one). Every slot from g_handedOut on is
// free.
int32_t g_handedOut = 0;
std::set<int32_t>& FreeSlots() {
    static auto* slots = new std::set<int32_t>;
    return *slots;
}

// Under "Buffer_Alloc": the lowest free slot, growing the table when none is.
int32_t TakeFreeSlot() {
    std::set<int32_t>& freed = FreeSlots();
    if (!freed.empty()) {
        // The set is ordered, so its first element is the lowest. Freed indexes all lie below
        // g_handedOut, so any of them comes before a fresh slot.
        const int32_t index = *freed.begin();
        freed.erase(freed.begin());
        return index;
    }
    int32_t length = g_length.load(std::memory_order_relaxed);
    if (g_handedOut < length) return g_handedOut++;
    std::atomic<IBuffer*>* table = g_table.load(std::memory_order_relaxed);
    // With 32 buffers alive and none freed, the next one grows the table to 64 and gets index 32.
    int32_t grown = length == 0 ? 32 : length * 2;
    auto* fresh = new std::atomic<IBuffer*>[size_t(grown)];
    // Old entries are copied and the rest set to null before the array is published, so no reader
    // meets an unset slot.
    for (int32_t i = 0; i < grown; ++i) fresh[i].store(i < length ? table[i].load() : nullptr);
    // The array must be stored before the length. The other way round, a lookup could accept index
    // 40 and read it from the old array of 32.
    g_table.store(fresh, std::memory_order_release);
    g_length.store(grown, std::memory_order_release);
    if (table) RetiredArrays().push_back(table);
    return g_handedOut++;
}
}  // namespace

Mutex& Buffer_AllocMutex() {
    // The initialiser runs once, even when threads race to it, and makes both mutexes. Neither is
    // ever deleted.
    static Mutex* mutex = [] {
        g_pBufferMutex = new Mutex("g_pBufferMutex");
        return new Mutex("Buffer_Alloc");
    }();
    return *mutex;
}

Buffer_Standard::~Buffer_Standard() { ReleaseMemory(); }
Buffer_Fast::~Buffer_Fast() { ReleaseMemory(); }

// Keeps only the low eight bits of the converted integer: 300 is stored as 44. A wrong type gives
// -4 and a full buffer -2, both without moving the position.
int Buffer_Fast::Write(int32_t type, const RValue* value) {
    if (type != BUFFER_U8) return -4;
    if (m_Position >= m_Size) return -2;
    // The used size only rises here, so rewriting earlier bytes leaves it alone.
    if (m_Position >= m_UsedSize) m_UsedSize = m_Position + 1;
    m_pData[m_Position++] = uint8_t(Buffer_ValueToInt32(value));
    return 0;
}

int Buffer_Fast::Read(int32_t type, RValue* out) {
    *out = RValue_MakeReal(0.0);
    if (type != BUFFER_U8) return -4;
    // The limit is the full size, not the used size. On failure the caller still gets the real
    // zero set above.
    if (m_Position < 0 || m_Position >= m_Size) return -2;
    out->real = m_pData[m_Position++];
    return 0;
}

void Buffer_Fast::Peek(int32_t offset, int32_t type, RValue* out) {
    *out = RValue_MakeReal(0.0);
    if (offset >= 0 && offset < m_Size && type == BUFFER_U8) out->real = m_pData[offset];
}

void Buffer_Fast::Poke(int32_t offset, int32_t type, const RValue* value) {
    if (offset < 0 || offset >= m_Size || type != BUFFER_U8) return;
    // A poke past the used part extends it: offset 9 with 3 bytes used makes 10.
    if (m_UsedSize <= offset) m_UsedSize = offset + 1;
    m_pData[offset] = uint8_t(Buffer_ValueToInt32(value));
}

IBuffer* Buffer_NewStandard(int32_t size, int32_t kind, int32_t alignment) {
    if (kind == BUFFER_FAST) return new Buffer_Fast(size, kind, alignment);
    return new Buffer_Standard(size, kind, alignment);
}

// Takes no lock. Gives null for an index out of range and for an empty slot. The table keeps
// ownership of the object.
IBuffer* Buffer_Get(int32_t index) {
    if (index < 0 || index >= g_length.load(std::memory_order_acquire)) return nullptr;
    return Slot(index).load(std::memory_order_acquire);
}

int32_t Buffer_TableLength() { return g_length.load(std::memory_order_acquire); }

// The table owns the buffer from here on, and Buffer_Free deletes it. One lock spans reserving and
// filling the slot.
int32_t Buffer_Adopt(IBuffer* buffer) {
    MutexLock lock(Buffer_AllocMutex());
    int32_t index = TakeFreeSlot();
    Slot(index).store(buffer, std::memory_order_release);
    return index;
}

int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment) {
    // Refused before anything is allocated, so a bad kind uses up no slot.
    if (kind < BUFFER_FIXED || kind > BUFFER_VBUFFER) {
        VM_Error("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
                 "buffer_vbuffer");
        return -1;
    }
    return Buffer_Adopt(Buffer_NewStandard(size, kind, alignment));
}

int32_t Buffer_CreateFromMemory(void* memory, int32_t size, bool owns, int32_t kind, int32_t alignment) {
    IBuffer* buffer;
    if (kind == BUFFER_FAST) {
        buffer = new Buffer_Fast(size, kind, alignment);
        buffer->WriteArray(BUFFER_U8, static_cast<const uint8_t*>(memory), size);
    } else {
        buffer = new Buffer_Standard(0, kind, alignment);
        buffer->InitFromMemory(memory, size, kind, alignment, owns);
    }
    // The whole buffer counts as written, since its content came from the given memory.
    buffer->m_UsedSize = buffer->m_Size;
    return Buffer_Adopt(buffer);
}

void Buffer_Free(int32_t index) {
    MutexLock lock(Buffer_AllocMutex());
    if (index < 0 || index >= g_length.load()) return;
    // The slot is emptied before the delete, so new lookups no longer find the buffer. A second
    // free of the index gets null and stops.
    IBuffer* buffer = Slot(index).exchange(nullptr);
    if (!buffer) return;
    FreeSlots().insert(index);
    delete buffer;
}

void Buffer_FreeAll() {
    MutexLock lock(Buffer_AllocMutex());
    int32_t length = g_length.load();
    for (int32_t i = 0; i < length; ++i) delete Slot(i).exchange(nullptr);
    // This must go together with the reset of g_handedOut: an index left in the set would be
    // handed out twice. The array keeps its length, and the next buffer gets index 0.
    FreeSlots().clear();
    g_handedOut = 0;
}

// Counts without the lock, so other threads may change the table meanwhile. With buffers at 0, 2
// and 5 it returns 3 and lastUsed is 5; with none, lastUsed is -1.
int32_t Buffer_DebugCount(int32_t* lastUsed, int32_t* tableLength) {
    int32_t length = Buffer_TableLength(), count = 0, last = -1;
    for (int32_t i = 0; i < length; ++i) {
        if (Buffer_Get(i)) {
            ++count;
            last = i;
        }
    }
    if (lastUsed) *lastUsed = last;
    if (tableLength) *tableLength = length;
    return count;
}

int32_t Buffer_WriteBytesByIndex(int32_t index, const uint8_t* bytes, int32_t length) {
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        VM_Error("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->WriteArray(BUFFER_U8, bytes, length);
}

int32_t Buffer_WriteValueByIndex(int32_t index, int32_t type, const RValue* value) {
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        VM_Error("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->Write(type, value);
}
