#include "value/variable_names.h"

#include <atomic>
#include <cstring>

#include "core/growable_array.h"
#include "core/memory_manager.h"
#include "core/string_hash_map.h"
#include "value/shared_string.h"

namespace {

using NameMap = CHashMap_Str<int32_t>;

// A list of owned name texts with a separate count of names in use.
struct NameList {
    cArray<char*> names;
    int32_t count = 0;

    // Stores a copy of name at position count, growing the storage to
    // (length * 3 + 2) / 2 entries when it is full; returns the position.
    int32_t Append(const char* name) {
        if (count >= names.length) names.SetLength((names.length * 3 + 2) / 2);
        names.items[count] = MemoryManager::StrDup(name);
        return count++;
    }

    int32_t IndexOf(const char* name) const {
        int32_t n = count < names.length ? count : names.length;
        for (int32_t i = 0; i < n; ++i)
            if (names.items[i] && strcmp(names.items[i], name) == 0) return i;
        return -1;
    }

    // Frees every name and gives the list room for capacity entries.
    void Reset(int32_t capacity) {
        for (int32_t i = 0; i < names.length; ++i) MemoryManager::Free(names.items[i]);
        names.Destroy();
        count = 0;
        if (capacity > 0) names.SetLength(capacity);
    }
};

NameList s_globalNames;
NameList s_userNames;
NameList s_legacyNames;
NameMap* s_nameMap = nullptr;
uint32_t s_nameMapVersion = 1;  // changes whenever the map does
bool s_oldFormat = false;

BuiltinVariableFindFn s_builtinFind = nullptr;
BuiltinVariableNameFn s_builtinName = nullptr;

cArray<LocalNameEntry> s_localNames;

// The map owns its keys: a key that an insert replaces is freed.
void FreeReplacedKey(NameMap::Slot* slot) { MemoryManager::Free(const_cast<char*>(slot->key)); }

void ForgetRecentRecords();

void DestroyNameMap() {
    ForgetRecentRecords();
    ++s_nameMapVersion;
    if (!s_nameMap) return;
    s_nameMap->ForEach([](const char* key, int32_t) { MemoryManager::Free(const_cast<char*>(key)); });
    delete s_nameMap;
    s_nameMap = nullptr;
}

NameMap& Map() {
    if (!s_nameMap) {
        s_nameMap = new NameMap();
        s_nameMap->SetReplaceHook(FreeReplacedKey);
    }
    return *s_nameMap;
}

// Names are looked up again and again by the same text (the member names of
// a struct literal, the name given to variable_struct_exists): the id last
// found for a text at an address is kept with the map's own copy of the name,
// trusted only while the map is unchanged and the texts are equal.
struct RecentName {
    const char* text;
    const char* key;
    int32_t id;
    uint32_t version;
};
constexpr int32_t kRecentNames = 64;
thread_local RecentName t_recentNames[kRecentNames];

int32_t MapFind(const char* name) {
    if (!s_nameMap) return -1;
    RecentName& recent = t_recentNames[(reinterpret_cast<uintptr_t>(name) >> 3) & (kRecentNames - 1)];
    if (recent.text == name && recent.version == s_nameMapVersion && strcmp(recent.key, name) == 0) return recent.id;
    int32_t* id = s_nameMap->Find(name);
    if (!id) return -1;
    // The value is the slot's first field.
    recent = {name, reinterpret_cast<const NameMap::Slot*>(id)->key, *id, s_nameMapVersion};
    return *id;
}

// The id last found for a string record's text, by the record's address. An
// entry holds a count of its record: while it is kept the address cannot be
// reused by another record, and a record's text never changes. Only short
// names are kept, so the entries pin a bounded amount of memory.
struct RecentRecord {
    SharedString* record;
    int32_t id;
    uint32_t version;
};
constexpr int32_t kRecentRecords = 16;
constexpr int32_t kLongestRecentRecord = 64;
thread_local RecentRecord t_recentRecords[kRecentRecords];

void ForgetRecentRecords() {
    for (RecentRecord& recent : t_recentRecords) {
        if (recent.record) SharedString_Release(recent.record);
        recent = RecentRecord{};
    }
}

int32_t BuiltinIndex(const char* name) { return s_builtinFind ? s_builtinFind(name) : -1; }

// Adds name as user variable n (already stored in the user-name list).
int32_t DefineUser(const char* name, int32_t n) {
    int32_t id = kFirstUserVariableId + n;
    VariableMap_Insert(name, id);
    return id;
}

}  // namespace

void Variable_SetBuiltinLookup(BuiltinVariableFindFn find, BuiltinVariableNameFn name) {
    ++s_nameMapVersion;  // ids kept by record may have come from the old look-up
    s_builtinFind = find;
    s_builtinName = name;
}

void Variable_SetOldFormat(bool old) { s_oldFormat = old; }

void Variable_InitTables(int32_t globalCount, int32_t userCount, int32_t) {
    s_globalNames.Reset(globalCount);
    s_userNames.Reset(userCount);
    DestroyNameMap();
    Map();
}

bool Variable_TablesExist() { return s_nameMap != nullptr; }

void Variable_FreeTables() {
    s_globalNames.Reset(0);
    s_userNames.Reset(0);
    s_legacyNames.Reset(0);
    DestroyNameMap();
    Code_FreeLocalNames();
}

void VariableMap_Insert(const char* name, int32_t id) {
    ++s_nameMapVersion;
    // The map's room first: a key made for a table then refused would be lost.
    NameMap& map = Map();
    if (!map.MakeRoom()) return;
    if (char* key = MemoryManager::StrDup(name)) map.Insert(key, id);
}

int32_t Variable_FindId(const char* name) { return name ? MapFind(name) : -1; }

int32_t Variable_FindSlot(int32_t, const char* name) { return Variable_FindId(name); }

int32_t Variable_CachedId(VariableIdCache* cache) {
    if (cache->version != s_nameMapVersion) {
        cache->id = Variable_FindId(cache->name);
        cache->version = s_nameMapVersion;
    }
    return cache->id;
}

int32_t Variable_CachedOrAddedId(VariableIdCache* cache) {
    if (cache->version != s_nameMapVersion || cache->id < 0) {
        cache->id = Variable_FindOrAdd(0, cache->name);
        cache->version = s_nameMapVersion;  // after the name's insertion
    }
    return cache->id;
}

int32_t Variable_FindOrAdd(int32_t, const char* name) {
    if (!name) return -1;
    int32_t id = MapFind(name);
    if (id < 0) id = BuiltinIndex(name);
    return id >= 0 ? id : DefineUser(name, s_userNames.Append(name));
}

namespace {
// The look-up by text behind Variable_FindOrAddRecord, kept apart so that
// the found id's path saves no registers.
[[gnu::noinline]] int32_t FindAndKeepRecord(SharedString* record, RecentRecord& recent) {
    const int32_t id = Variable_FindOrAdd(0, record->text);
    if (SharedString_ByteLength(record) > kLongestRecentRecord) return id;
    if (recent.record != record) {
        // Taken before the old entry's record may go; atomic, as another
        // thread may drop one of the record's counts meanwhile.
        std::atomic_ref<int32_t>(record->refCount).fetch_add(1, std::memory_order_relaxed);
        if (recent.record) SharedString_Release(recent.record);
        recent.record = record;
    }
    recent.id = id;
    recent.version = s_nameMapVersion;
    return id;
}
}  // namespace

int32_t Variable_FindOrAddRecord(SharedString* record) {
    if (!SharedString_Text(record)) return -1;
    RecentRecord& recent = t_recentRecords[(reinterpret_cast<uintptr_t>(record) >> 4) & (kRecentRecords - 1)];
    if (recent.record == record && recent.version == s_nameMapVersion) return recent.id;
    return FindAndKeepRecord(record, recent);
}

int32_t Variable_GlobalFind(const char* name) {
    if (!name) return -1;
    int32_t slot = s_globalNames.IndexOf(name);
    return slot >= 0 ? slot : Variable_FindOrAdd(0, name);
}

int32_t Variable_AddName(const char* name) {
    if (!name) return -1;
    int32_t id = BuiltinIndex(name);
    if (id >= 0) return id;
    int32_t n = s_legacyNames.IndexOf(name);
    if (n < 0) {
        if (s_legacyNames.count >= s_legacyNames.names.length) s_legacyNames.names.SetLength(s_legacyNames.count + 1);
        n = s_legacyNames.Append(name);
    }
    return kFirstUserVariableId + n;
}

void Variable_Define(const char* name, int32_t id) {
    if (name) VariableMap_Insert(name, id);
}

int32_t Variable_FindForScope(const char* name, int32_t scopeKind) {
    if (!name) return -1;
    int32_t id = BuiltinIndex(name);
    if (id >= 0) return id;
    switch (scopeKind) {
        case 0: case 1: case 2: case 4: return MapFind(name);
        default: return -1;
    }
}

int32_t Variable_UserNameCount() {
    const NameList& list = s_oldFormat ? s_legacyNames : s_userNames;
    return list.count < list.names.length ? list.count : list.names.length;
}

const char* Variable_GetName(int32_t, int32_t id) {
    if (id < kFirstUserVariableId) return s_builtinName ? s_builtinName(id) : "<unknown built-in variable>";
    int32_t n = id - kFirstUserVariableId;
    const NameList& list = s_oldFormat ? s_legacyNames : s_userNames;
    if (n >= list.count || n >= list.names.length || !list.names.items[n]) return "<unknown variable>";
    return list.names.items[n];
}

// ---------------------------------------------------------------------------
// Local-variable names

namespace {

// Reads little-endian words from a byte range, refusing to run past its end.
struct ByteReader {
    const uint8_t* p;
    uint64_t left;

    bool U32(uint32_t* out) {
        if (left < 4) return false;
        *out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        left -= 4;
        return true;
    }
};

// A copy of the text at a file offset (0: none). False when the offset or the
// text's terminator lies outside the file.
bool CopyFileText(const uint8_t* fileBase, uint64_t fileSize, uint32_t offset, char** out) {
    *out = nullptr;
    if (offset == 0) return true;
    if (offset >= fileSize) return false;
    const void* end = memchr(fileBase + offset, 0, fileSize - offset);
    if (!end) return false;
    *out = MemoryManager::StrDup(reinterpret_cast<const char*>(fileBase + offset));
    return true;
}

void FreeLocalNameEntry(LocalNameEntry& e) {
    for (int32_t i = 0; i < e.localCount; ++i) MemoryManager::Free(e.localNames[i]);
    MemoryManager::Free(e.localNames);
    MemoryManager::Free(e.codeName);
    e = LocalNameEntry{};
}

bool ReadLocalNameEntry(ByteReader& in, const uint8_t* fileBase, uint64_t fileSize, LocalNameEntry* e) {
    uint32_t count, nameOffset;
    if (!in.U32(&count) || !in.U32(&nameOffset)) return false;
    // Each local takes 8 bytes, so the count can be checked before allocating.
    if (count > in.left / 8) return false;
    if (!CopyFileText(fileBase, fileSize, nameOffset, &e->codeName)) return false;
    if (count == 0) return true;
    e->localNames = static_cast<char**>(MEM_ALLOC(sizeof(char*) * count));
    e->localCount = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t slot = 0, localOffset = 0;  // the slot is read past, not kept
        if (!in.U32(&slot) || !in.U32(&localOffset)) return false;
        if (!CopyFileText(fileBase, fileSize, localOffset, &e->localNames[i])) return false;
    }
    return true;
}

}  // namespace

bool Code_LoadLocalNames(const uint8_t* data, uint64_t size, const uint8_t* fileBase, uint64_t fileSize) {
    Code_FreeLocalNames();
    if (!data || !fileBase) return false;
    ByteReader in{data, size};
    uint32_t count;
    // Every entry takes at least 8 bytes.
    if (!in.U32(&count) || count > in.left / 8) return false;
    s_localNames.SetLength(static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadLocalNameEntry(in, fileBase, fileSize, &s_localNames.items[i])) {
            Code_FreeLocalNames();
            return false;
        }
    }
    return true;
}

int32_t Code_LocalNameEntryCount() { return s_localNames.length; }

const LocalNameEntry* Code_GetLocalNameEntry(int32_t index) {
    return index >= 0 && index < s_localNames.length ? &s_localNames.items[index] : nullptr;
}

void Code_FreeLocalNames() {
    for (int32_t i = 0; i < s_localNames.length; ++i) FreeLocalNameEntry(s_localNames.items[i]);
    s_localNames.Destroy();
}
