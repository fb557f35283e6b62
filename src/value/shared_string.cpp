// Reference-counted string records and the per-frame scratch arena.
#include "value/shared_string.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "core/mutex.h"
#include "value/rvalue.h"

// ---- string records -------------------------------------------------------------

namespace {
SharedString* NewRecord(const char* text, int32_t length) {
    auto* s = static_cast<SharedString*>(MEM_ALLOC(sizeof(SharedString)));
    s->text = text;
    s->refCount = 1;
    s->length = length;
    return s;
}

// A record of its own copy of the text, in the record's block.
SharedString* NewCopiedRecord(const char* text, size_t length) {
    SharedString* s = SharedString_NewInline(length);
    memcpy(SharedString_InlineText(s), text, length);
    return s;
}

void ReleaseHeld(RValue* v) {
    if (RValue_HoldsRef(v)) RValue_Free(v);
    *v = g_undefinedRV;
}
}  // namespace

SharedString* SharedString_NewInline(size_t length) {
    return SharedString_PlaceInline(MEM_ALLOC_RAW(sizeof(SharedString) + length + 1), length);
}

SharedString* SharedString_PlaceInline(void* block, size_t length) {
    auto* s = static_cast<SharedString*>(block);
    char* text = SharedString_InlineText(s);
    text[length] = 0;
    s->text = text;
    s->refCount = 1;
    s->length = static_cast<int32_t>(length);
    return s;
}

void Text_FillRepeated(char* out, const char* unit, size_t length, size_t count) {
    const size_t total = length * count;
    if (total == 0) return;
    memcpy(out, unit, length);
    for (size_t done = length; done < total;) {
        const size_t step = done < total - done ? done : total - done;
        memcpy(out + done, out, step);
        done += step;
    }
}

void RValue_CreateString(RValue* v, const char* text) {
    if (text) {
        size_t length = strlen(text);
        v->str = NewCopiedRecord(text, length);
    } else {
        v->str = NewRecord(nullptr, 0);
    }
    v->kind = RVK_STRING;
}

void RValue_SetString(RValue* v, const char* text) {
    ReleaseHeld(v);
    RValue_CreateString(v, text);
}

void RefString_CreateConst(RValue* v, const char* text) {
    int32_t length = text ? static_cast<int32_t>(strlen(text)) | SHARED_STRING_NOT_OWNED : 0;
    v->str = NewRecord(text, length);
    v->kind = RVK_STRING;
}

void RValue_SetStringRecord(RValue* v, const SharedString* record) {
    // Made before v lets go of what it holds: record may be v's own.
    SharedString* made;
    if (!record || !record->text) made = NewRecord(nullptr, 0);
    else if (!SharedString_OwnsText(record)) made = NewRecord(record->text, record->length & ~SHARED_STRING_HELD_BY_CODE);
    else {
        int32_t length = SharedString_ByteLength(record);
        made = NewCopiedRecord(record->text, static_cast<size_t>(length));
    }
    ReleaseHeld(v);
    v->kind = RVK_STRING;
    v->str = made;
}

static_assert(SHARED_STRING_MAX_BYTES < SHARED_STRING_HELD_BY_CODE, "a byte length leaves the code's mark clear");

namespace {
// The thread that marked the code's records last (the script thread), known
// by the address of its own copy of this marker. Only that thread changes
// the count of a record held by the code: another thread's release of one
// is noted here and applied by it, so the count needs no locked instruction.
thread_local char t_threadMarker;

// The code's mark, read without the mutex while the table's reset may take it
// off on the script thread: the mark's word is read and changed atomically.
bool HeldByCode(const SharedString* s) {
    return (__atomic_load_n(&s->length, __ATOMIC_RELAXED) & SHARED_STRING_HELD_BY_CODE) != 0;
}
std::atomic<const char*> s_codeThread{nullptr};

struct DeferredReleases {
    Mutex mutex{"SharedStringMutex"};
    std::vector<SharedString*> records;  // a record once for each release
};
std::atomic<bool> s_anyDeferred{false};

DeferredReleases& Deferred() {
    static auto* deferred = new DeferredReleases;  // never destroyed: strings are released during static destruction
    return *deferred;
}

// Applies the other threads' releases (on the code's thread, or with none
// of them running). Called with the mutex held.
void ApplyDeferredLocked(DeferredReleases& d) {
    for (SharedString* record : d.records) --record->refCount;
    d.records.clear();
    s_anyDeferred.store(false, std::memory_order_relaxed);
}

[[gnu::noinline]] void ApplyDeferred() {
    DeferredReleases& d = Deferred();
    MutexLock lock(d.mutex);
    ApplyDeferredLocked(d);
}

// Notes a release on a thread other than the code's; false when the table
// let the record go meanwhile (it is an ordinary record now).
[[gnu::noinline]] bool NoteDeferred(SharedString* s) {
    DeferredReleases& d = Deferred();
    MutexLock lock(d.mutex);
    if (!HeldByCode(s)) return false;
    d.records.push_back(s);
    s_anyDeferred.store(true, std::memory_order_relaxed);
    return true;
}

[[gnu::noinline]] void ReleaseCounted(SharedString* s);
}  // namespace

void SharedString_HoldByCode(SharedString* s) {
    __atomic_fetch_or(&s->length, SHARED_STRING_HELD_BY_CODE, __ATOMIC_RELAXED);
    s_codeThread.store(&t_threadMarker, std::memory_order_relaxed);
}

void SharedString_ReleaseFromCode(SharedString* s) {
    {
        // The mark comes off under the mutex: a release on another thread
        // reads it again under it, so none is noted after the last one is
        // applied.
        DeferredReleases& d = Deferred();
        MutexLock lock(d.mutex);
        ApplyDeferredLocked(d);
        __atomic_fetch_and(&s->length, ~SHARED_STRING_HELD_BY_CODE, __ATOMIC_RELAXED);
    }
    SharedString_Release(s);
}

void SharedString_Release(SharedString* s) {
    if (HeldByCode(s)) {
        // Never freed here: the table's count keeps it until the table's reset.
        if (s_codeThread.load(std::memory_order_relaxed) == &t_threadMarker) {
            --s->refCount;
            if (s_anyDeferred.load(std::memory_order_relaxed)) ApplyDeferred();
            return;
        }
        if (NoteDeferred(s)) return;
    }
    ReleaseCounted(s);
}

namespace {
void ReleaseCounted(SharedString* s) {
    // Counts are raised only on the script thread, but any thread may drop
    // one: the decrement is one atomic step, and only the thread that takes
    // the count to zero frees the record (acquire-release, so every other
    // thread's use of the text happens before the free). A count of one is
    // the caller's own: no other holder is left to raise or drop it, so the
    // record goes without the locked step (most strings, made and dropped
    // once).
    std::atomic_ref<int32_t> count(s->refCount);
    if (count.load(std::memory_order_acquire) != 1 && count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    count.store(0, std::memory_order_relaxed);
    // Text in the record's own block goes with it.
    if (SharedString_OwnsText(s) && s->text != SharedString_InlineText(s)) MEM_FREE(const_cast<char*>(s->text));
    s->text = nullptr;
    s->length = 0;
    MEM_FREE(s);
}
}  // namespace

bool SharedString_ReleaseIfSole(SharedString* s) {
    // A count of one is the caller's: nobody else can raise it meanwhile.
    // A record the code holds always has the table's count besides.
    if (HeldByCode(s) || std::atomic_ref<int32_t>(s->refCount).load(std::memory_order_acquire) != 1) return false;
    ReleaseCounted(s);
    return true;
}

void SharedString_Unref(SharedString* s) { SharedString_Release(s); }

void Code_Free(void* p) { MemoryManager::Free(p); }

// ---- nursery ----------------------------------------------------------------------

namespace {
struct OverflowChunk {
    OverflowChunk* next;
    // the chunk's bytes follow
};

struct Nursery {
    uint8_t* mainChunk = nullptr;
    int32_t mainSize = 0;
    int32_t grownSize = 0;
    uint8_t* next = nullptr;
    int32_t remaining = 0;
    uint8_t* last = nullptr;
    OverflowChunk* overflow = nullptr;
};

Nursery g_nursery;

Mutex& NurseryMutex() {
    static Mutex* mutex = new Mutex("NurseryMutex");
    return *mutex;
}
}  // namespace

uint8_t* Nursery_Alloc(int32_t n) {
    if (n < 0) return nullptr;
    MutexLock lock(NurseryMutex());
    Nursery& a = g_nursery;
    if (a.remaining < n) {
        int64_t grown = static_cast<int64_t>(a.grownSize) * 3 / 2;
        int64_t size = grown >= n ? grown : static_cast<int64_t>(n) * 3 / 2;
        if (size > INT32_MAX) size = INT32_MAX;
        a.grownSize = static_cast<int32_t>(size);
        auto* chunk = static_cast<OverflowChunk*>(MEM_ALLOC(sizeof(OverflowChunk) + static_cast<uint64_t>(size)));
        chunk->next = a.overflow;
        a.overflow = chunk;
        a.next = reinterpret_cast<uint8_t*>(chunk + 1);
        a.remaining = static_cast<int32_t>(size);
    }
    uint8_t* p = a.next;
    a.last = p;
    a.next += n;
    a.remaining -= n;
    return p;
}

RValue* Nursery_AllocValue() {
    uint8_t* raw = Nursery_Alloc(static_cast<int32_t>(sizeof(RValue) + alignof(RValue) - 1));
    if (!raw) return nullptr;
    auto address = (reinterpret_cast<uintptr_t>(raw) + alignof(RValue) - 1) & ~uintptr_t(alignof(RValue) - 1);
    return reinterpret_cast<RValue*>(address);
}

void Nursery_ReleaseLast(void* p) {
    MutexLock lock(NurseryMutex());
    Nursery& a = g_nursery;
    if (!p || p != a.last) return;
    a.remaining += static_cast<int32_t>(a.next - a.last);
    a.next = a.last;
    a.last = nullptr;
}

void Nursery_Reset() {
    MutexLock lock(NurseryMutex());
    Nursery& a = g_nursery;
    while (a.overflow) {
        OverflowChunk* next = a.overflow->next;
        MEM_FREE(a.overflow);
        a.overflow = next;
    }
    if (a.grownSize != a.mainSize) {
        a.mainChunk = static_cast<uint8_t*>(MEM_REALLOC(a.mainChunk, static_cast<uint64_t>(a.grownSize)));
        a.mainSize = a.grownSize;
    }
    a.next = a.mainChunk;
    a.remaining = a.mainSize;
    a.last = nullptr;
}
