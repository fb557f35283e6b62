// Zip extraction with libzip: the entry-name guard, the caps, the synchronous
// and the background extraction.
#include "data/zip_archive.h"

#include <zip.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/async_request.h"
#include "data/buffer_async.h"
#include "data/file_access.h"
#include "data/file_builtins.h"
#include "platform/platform_paths.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"

namespace {
// Guards g_limits. Zip_SetLimits and Zip_GetLimits copy the whole struct under it, so an
// extraction on a worker thread never sees one cap from an old setting and another from a new one.
std::mutex g_limitsLock;
ZipLimits g_limits;

// EntryTarget cuts a longer path to this length before it checks it, so the text that is checked
// is also the text that is written to.
constexpr size_t kFullPathMax = 1022;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// An entry name is safe when it is relative (no leading separator, no drive
// such as "C:"), and none of its parts, split at either separator, is "..".
bool IsSafeEntryName(const std::string& name) {
    if (name.empty() || IsSeparator(name[0])) return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    size_t start = 0;
    // The bound is <= so that an empty last part still gets its turn: "a/" gives "a", then "" with
    // start at 2, and ends with start at 3. For "a/../b" the second part is ".." and the name is
    // refused.
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        if (part.find(':') != std::string::npos) return false;  // a drive or stream name inside
        start = end + 1;
    }
    return true;
}

std::string Slashed(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Where one entry goes, or "" when it must be skipped (the message is printed).
std::string EntryTarget(const char* destination, const char* name) {
    // A null name becomes an empty one here only so that the message below has a path to print;
    // the !name test still rejects it.
    std::string full = std::string(destination) + "/" + (name ? name : "");
    if (full.size() > kFullPathMax) full.resize(kFullPathMax);
    if (!name || !Zip_IsSafeEntryPath(destination, full.c_str())) {
        g_DebugConsole->Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", full.c_str());
        return "";
    }
    return Slashed(full);
}

// Reads at most `size` bytes of the entry; -1 when the read failed.
int64_t ReadEntry(zip_file_t* file, uint8_t* block, int64_t size) {
    // zip_fread may give fewer bytes than asked, so the loop goes on until `size` bytes are in or
    // the data ends. An entry that ends early is not an error: the shorter count is returned and
    // the caller writes that many bytes.
    int64_t got = 0;
    while (got < size) {
        zip_int64_t n = zip_fread(file, block + got, zip_uint64_t(size - got));
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    if (got < size) printf("read underflow detected\n");
    return got;
}

// Extracts every entry of an open archive; gives the entry count.
int32_t ExtractAll(zip_t* archive, const char* destination, int32_t slotCount, int32_t slotSize, char** slots,
                   bool* failed) {
    // One copy serves the whole run, so a Zip_SetLimits call during an extraction applies to the
    // next one.
    const ZipLimits limits = Zip_GetLimits();
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) count = 0;
    std::string dest = Slashed(destination);
    int64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_UNCHANGED);
        std::string target = EntryTarget(dest.c_str(), name);
        // An unsafe name leaves *failed as it was, unlike the skips below.
        if (target.empty()) continue;
        // The index is that of the archive, so entries skipped for their name use up the cap too.
        // The loop goes on past the cap so that each further entry is logged.
        if (i >= limits.maxEntries) {
            g_DebugConsole->Output("UNZIP: entry %s skipped: more than %d entries\n", name, limits.maxEntries);
            *failed = true;
            continue;
        }
        // Slots follow the archive's index and are not packed: when entry 1 is skipped above,
        // slots[1] stays untouched and entry 2 still goes to slots[2].
        if (i < slotCount && slots && slotSize > 0) snprintf(slots[i], size_t(slotSize), "%s", target.c_str());
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            g_DebugConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
            *failed = true;
            continue;
        }
        // Size 0 is what folder entries have. Nothing is written for them and *failed stays as it
        // was.
        if (st.size == 0) continue;
        // The first test comes before the sum, so the size is already bounded when it is cast to a
        // signed type. With the default caps, 900 MiB written and an entry of 200 MiB gives 1100
        // over 1024, so it is skipped, while a later one of 100 MiB still fits. The INT32_MAX test
        // is there because LoadSave_WriteFile gets a 32-bit size.
        if (st.size > zip_uint64_t(limits.maxEntryBytes) || total + int64_t(st.size) > limits.maxTotalBytes ||
            st.size > zip_uint64_t(INT32_MAX)) {
            g_DebugConsole->Output("UNZIP: entry %s skipped: its size %llu is over the limit\n", name,
                                   static_cast<unsigned long long>(st.size));
            *failed = true;
            continue;
        }
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!file) {
            g_DebugConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
            *failed = true;
            continue;
        }
        auto* block = static_cast<uint8_t*>(MEM_ALLOC_RAW(st.size));
        // A failed allocation gives -1 as a failed read does, so both end in the one failure
        // branch below.
        int64_t got = block ? ReadEntry(file, block, int64_t(st.size)) : -1;
        zip_fclose(file);
        // Only what was read counts toward the total, never what an entry claims.
        if (got >= 0) total += got;
        if (got < 0 || !LoadSave_WriteFile(target.c_str(), block, int32_t(got))) {
            g_DebugConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
            *failed = true;
        }
        MEM_FREE(block);
    }
    return int32_t(count);
}

// An archive over bytes that stay the caller's until it is discarded; null when they are no archive.
zip_t* OpenFromMemory(const uint8_t* bytes, int64_t size) {
    zip_error_t error;
    zip_error_init(&error);
    // The third argument, 0, tells libzip not to free the bytes. They must stay valid until the
    // archive is discarded, because entries are read from them on demand.
    zip_source_t* source = zip_source_buffer_create(bytes, zip_uint64_t(size), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    // A successful open hands the source over to the archive; after a failed one it is still ours
    // to free.
    if (!archive && source) zip_source_free(source);
    return archive;
}

// The destination must be a folder of the save area itself.
bool DestinationInSaveArea(const char* destination) {
    // Null and empty are ruled out first, since Slashed builds a std::string and that must not be
    // given null.
    return destination && destination[0] &&
           Platform_ConfinePath(Platform_SaveArea(), Slashed(destination), nullptr, nullptr);
}
}  // namespace

void Zip_SetLimits(const ZipLimits& limits) {
    std::lock_guard<std::mutex> lock(g_limitsLock);
    g_limits = limits;
}

ZipLimits Zip_GetLimits() {
    std::lock_guard<std::mutex> lock(g_limitsLock);
    return g_limits;
}

// With base "/save/out" and full "/save/out/a.txt" the separator is at index 9 and "a.txt" is
// checked as the entry name. "/save/output/a" fails because index 9 holds "p". A path that ends at
// the separator has no entry name and fails too.
bool Zip_IsSafeEntryPath(const char* base, const char* full) {
    size_t baseLength = strlen(base), fullLength = strlen(full);
    if (fullLength <= baseLength + 1 || !IsSeparator(full[baseLength])) return false;
    // Letter case is ignored. The casts matter because tolower is undefined for negative char
    // values.
    for (size_t i = 0; i < baseLength; ++i)
        if (tolower(static_cast<unsigned char>(base[i])) != tolower(static_cast<unsigned char>(full[i])))
            return false;
    if (!IsSafeEntryName(full + baseLength + 1)) return false;
    // The place the path resolves to, links already on disk followed, lies under the base.
    return Platform_ConfinePath(Slashed(base), Slashed(full), nullptr, nullptr);
}

int32_t Zip_Unzip(const char* archivePath, const char* destination, int32_t slotCount, int32_t slotSize,
                  char** slots) {
    int error = 0;
    zip_t* archive = archivePath && archivePath[0] ? zip_open(archivePath, ZIP_RDONLY, &error) : nullptr;
    // The archive may be open when the destination is refused, so this branch has to discard it.
    if (!archive || !DestinationInSaveArea(destination)) {
        g_DebugConsole->Output("Unable to open %s for decompression\n", archivePath ? archivePath : "");
        if (archive) zip_discard(archive);
        return 0;
    }
    // ExtractAll needs a flag to set, but this form reports only the entry count.
    bool failed = false;
    int32_t count = ExtractAll(archive, destination, slotCount, slotSize, slots, &failed);
    zip_discard(archive);
    return count;
}

int32_t Zip_UnzipMemory(const uint8_t* bytes, int64_t size, const char* destination, bool* failed) {
    bool dummy = false;
    if (!failed) failed = &dummy;
    zip_t* archive = OpenFromMemory(bytes, size);
    if (!archive || !DestinationInSaveArea(destination)) {
        if (archive) zip_discard(archive);
        *failed = true;
        return archive ? 0 : -1;
    }
    int32_t count = ExtractAll(archive, destination, 0, 0, nullptr, failed);
    zip_discard(archive);
    return count;
}

// ---------------------------------------------------------------------------
// Background extraction: a request record whose work, on a thread of its own,
// writes every file before the record completes.

namespace {
// The worker runs Work, which leaves its outcome in m_status; Result then turns that into the
// event's map. The paths are copied into strings because the caller's pointers need not outlive
// the call.
class ZipExtractRequest : public ThreadedRequest {
public:
    ZipExtractRequest(const char* archive, const char* destination)
        : ThreadedRequest(Result), m_archive(archive), m_destination(destination) {}
    // Joins here and not in a base destructor: Work uses this class's strings, which are destroyed
    // as soon as this body ends.
    ~ZipExtractRequest() override { JoinWorker(); }

private:
    void Work() override {
        int32_t size = 0;
        uint8_t* bytes = LoadSave_ReadFile(m_archive.c_str(), &size);
        bool failed = false;
        if (!bytes) {
            g_DebugConsole->Output("Couldn't load zip file: %s\n", m_archive.c_str());
            failed = true;
        } else {
            // Only a negative result, bytes that are no archive, is logged here. Zip_UnzipMemory
            // has set `failed` itself in every failing case.
            if (Zip_UnzipMemory(bytes, size, m_destination.c_str(), &failed) < 0)
                g_DebugConsole->Output("Unable to open %s for decompression\n", m_archive.c_str());
            MEM_FREE(bytes);
        }
        m_status = failed ? -1 : 0;
    }

    static int32_t Result(HTTP_REQ_CONTEXT* record, void*, int32_t* mapIndex) {
        auto* r = static_cast<ZipExtractRequest*>(record);
        // The id is the one Zip_UnzipAsync returned, so a script can match the event to its call.
        AsyncMapEntry entries[] = {{"id", double(r->m_Id), nullptr}, {"status", double(r->m_status), nullptr}};
        *mapIndex = AsyncMap_Create(entries, 2);
        return 72;
    }

    std::string m_archive, m_destination;
    int32_t m_status = 0;
};
}  // namespace

int32_t Zip_UnzipAsync(const char* archivePath, const char* destination) {
    if (Buffer_InAsyncGroup()) {
        VM_Error("zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return -1;
    }
    auto* request = new ZipExtractRequest(archivePath ? archivePath : "", destination ? destination : "");
    return request->m_Id;
}

// ---------------------------------------------------------------------------
// Built-ins

namespace {
std::string SavePath(const char* name) {
    char full[kLoadSavePathMax];
    LoadSave_MakeSavePath(full, name);
    return full;
}
}  // namespace

// The archive is looked up as a file to read, while the destination is made into a save area path,
// so output goes to the save area. The result is set to 0 before the arguments are read, so it is
// defined if reading them raises an error.
void F_ZipUnzip(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeReal(0);
    std::string archive = File_ReadPath(Arg_ReadString(args, 0));
    std::string destination = SavePath(Arg_ReadString(args, 1));
    result->real = Zip_Unzip(archive.c_str(), destination.c_str());
}

void F_ZipUnzipAsync(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeReal(-1);
    std::string archive = File_ReadPath(Arg_ReadString(args, 0));
    std::string destination = SavePath(Arg_ReadString(args, 1));
    result->real = Zip_UnzipAsync(archive.c_str(), destination.c_str());
}
