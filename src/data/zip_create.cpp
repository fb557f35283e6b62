// Zip objects and the background archive writer.
#include "data/zip_create.h"

#include <zip.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/async_request.h"
#include "data/buffer_async.h"
#include "data/file_access.h"
#include "data/file_builtins.h"
#include "value/arg_readers.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/script_object.h"

namespace {
// Marks an object as a ZipObject. ZipArg relies on it for its downcast, so no other class may use
// this number.
constexpr int32_t kZipObjectKind = 28;

struct ZipEntry {
    std::string archivePath, sourceName;
    int32_t level;
};

// The three built-ins fill and read this object, and ZipSaveRequest::Result reports into it. The
// worker thread never touches it, so its fields need no lock.
class ZipObject : public ScriptObject {
public:
    explicit ZipObject(int32_t level) : ScriptObject(0, kDefaultKindUnset), m_level(level) {
        m_Kind = kZipObjectKind;
        // The collector decides how long the object lives, which is why F_ZipSave adds it to the
        // object container for the length of a save.
        RegisterWithCollector();
        ObjectModel_InitPlainStruct(this);
    }

    int32_t m_level;  // stored only
    int32_t m_asyncId = -1;
    int32_t m_status = 0;
    // Set by F_ZipSave and cleared by Result. While it is set, both adding an entry and starting a
    // second save raise an error.
    bool m_saving = false;
    std::string m_outputName;
    std::vector<ZipEntry> m_entries;
};

// The object kind is checked before the cast, so any other struct, a null object or a plain value
// gives null and the callers raise their own message.
ZipObject* ZipArg(const RValue* v) {
    ScriptObject* obj = RValue_Kind(v) == RVK_STRUCT ? v->obj : nullptr;
    return obj && obj->m_Kind == kZipObjectKind ? static_cast<ZipObject*>(obj) : nullptr;
}

enum class ArchiveResult { kMade, kNotStarted, kNotFinished };

// The whole archive in memory from (name in archive, bytes) pairs. An entry
// that libzip does not take is left out; kNotStarted when the archive
// cannot be opened, kNotFinished when it cannot be written out.
ArchiveResult BuildArchive(const std::vector<std::pair<std::string, std::string>>& files, std::string* out) {
    zip_error_t error;
    zip_error_init(&error);
    // An empty buffer source that libzip writes the archive into, so no temporary file is needed.
    zip_source_t* storage = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!storage) return ArchiveResult::kNotStarted;
    // zip_close drops the archive's reference to the storage. This extra one keeps the finished
    // bytes alive until they have been read back below.
    zip_source_keep(storage);
    zip_t* archive = zip_open_from_source(storage, ZIP_TRUNCATE, nullptr);
    if (!archive) {
        // The failed open took no reference, so both are still held here: the one from creation
        // and the one from zip_source_keep.
        zip_source_free(storage);
        zip_source_free(storage);
        return ArchiveResult::kNotStarted;
    }
    for (const auto& [name, bytes] : files) {
        // The bytes are not copied. libzip reads them during zip_close, so `files` must stay
        // unchanged until then.
        zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        // Once added, the source belongs to the archive; a refused one must be freed here.
        // ZIP_FL_OVERWRITE is not given, so of two entries with the same name the first stays and
        // the second is left out.
        if (data && zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(data);
    }
    // The compressing and writing happens in this call. When it fails the archive is still open,
    // and zip_discard has to release it.
    bool ok = zip_close(archive) == 0;
    if (!ok) zip_discard(archive);
    zip_stat_t st;
    if (ok && zip_source_stat(storage, &st) == 0 && zip_source_open(storage) == 0) {
        out->resize(size_t(st.size));
        // A short read counts as failure, so a cut archive is never returned as made.
        ok = zip_source_read(storage, out->data(), st.size) == zip_int64_t(st.size);
        zip_source_close(storage);
    } else {
        ok = false;
    }
    zip_source_free(storage);
    return ok ? ArchiveResult::kMade : ArchiveResult::kNotFinished;
}

// One save: the request record of the finishing event, the work on a thread.
class ZipSaveRequest : public ThreadedRequest {
public:
    struct Source {
        std::string archivePath, sourceName, fullPath;
    };
    // Runs on the main thread and copies all that the worker needs out of the zip object.
    ZipSaveRequest(ZipObject* zip, std::vector<Source> sources, std::string outputPath)
        : ThreadedRequest(Result), m_zip(zip), m_sources(std::move(sources)), m_outputName(zip->m_outputName),
          m_outputPath(std::move(outputPath)) {}
    // The join has to come before the members go, since Work reads m_sources and both names.
    ~ZipSaveRequest() override { JoinWorker(); }

private:
    void Work() override {
        std::vector<std::pair<std::string, std::string>> files;
        bool failed = false;
        // One unreadable source fails the whole save, but the loop goes on so that every such file
        // is logged. With `failed` set no archive is built and the output file is not written.
        for (const Source& s : m_sources) {
            int32_t size = 0;
            uint8_t* bytes = s.fullPath.empty() ? nullptr : LoadSave_ReadFile(s.fullPath.c_str(), &size);
            if (!bytes) {
                g_DebugConsole->Output("Couldn't load file: %s to add to zip: %s\n", s.sourceName.c_str(),
                                       m_outputName.c_str());
                failed = true;
                continue;
            }
            // The bytes are copied into a string, so the loaded block can be freed at once.
            files.emplace_back(s.archivePath, std::string(reinterpret_cast<char*>(bytes), size_t(size)));
            MEM_FREE(bytes);
        }
        std::string archive;
        if (!failed) {
            const ArchiveResult made = BuildArchive(files, &archive);
            if (made != ArchiveResult::kMade) {
                g_DebugConsole->Output(made == ArchiveResult::kNotStarted ? "Couldn't start creation of zip: %s\n"
                                                                          : "Couldn't finish creation of zip: %s\n",
                                       m_outputName.c_str());
                failed = true;
            }
        }
        if (!failed && (m_outputPath.empty() ||
                        !LoadSave_WriteFile(m_outputPath.c_str(), archive.data(), int32_t(archive.size())))) {
            g_DebugConsole->Output("Couldn't write file: %s\n", m_outputName.c_str());
            failed = true;
        }
        // The worker's only result. Result passes it on to the zip object on the main thread.
        m_failed = failed;
    }

    // Main thread, in the frame's walk: the save is over.
    static int32_t Result(HTTP_REQ_CONTEXT* record, void*, int32_t* mapIndex) {
        auto* r = static_cast<ZipSaveRequest*>(record);
        // F_ZipSave set the status to 0, so only a failure has to be stored.
        if (r->m_failed) r->m_zip->m_status = -1;
        AsyncMapEntry entries[] = {{"id", double(r->m_zip->m_asyncId), nullptr},
                                   {"status", double(r->m_zip->m_status), nullptr}};
        *mapIndex = AsyncMap_Create(entries, 2);
        // Both lines stay in this order: after the removal nothing here keeps the object alive, so
        // it must not be touched any more.
        r->m_zip->m_saving = false;
        ObjectContainer_Remove(r->m_zip);
        return 72;
    }

    ZipObject* m_zip;
    std::vector<Source> m_sources;
    std::string m_outputName, m_outputPath;  // the worker reads these, never the object
    bool m_failed = false;
};
}  // namespace

void F_ZipCreate(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    int32_t level = argc > 0 ? Arg_ReadInt32(args, 0) : 0;
    // A level of 12 is logged and becomes 0, the same value as with no argument.
    if (level < 0 || level > 9) {
        g_DebugConsole->Output("zip_create() - compression level must be between 0 and 9 but specified value was %d - "
                               "reverting to default\n",
                               level);
        level = 0;
    }
    result->obj = new ZipObject(level);
    result->flags = 0;
    result->kind = RVK_STRUCT;
}

void F_ZipAddFile(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = RValue_MakeReal(-1);
    if (argc < 3) return VM_Error("zip_add_file() - wrong number of arguments passed to function");
    ZipObject* zip = ZipArg(&args[0]);
    if (!zip) return VM_Error("zip_add_file() - first argument should be zip file object");
    if (RValue_Kind(&args[1]) != RVK_STRING)
        return VM_Error("zip_add_file() - second argument should be path to destination location in zip file");
    if (RValue_Kind(&args[2]) != RVK_STRING)
        return VM_Error("zip_add_file() - third argument should be path to source file");
    int32_t level = argc > 3 ? Arg_ReadInt32(args, 3) : zip->m_level;
    if (zip->m_saving)
        return VM_Error("zip_add_file() - can't add new file as specified zip file is currently being saved");
    // Only the names are stored. Whether the source file exists shows when the save's worker reads
    // it.
    zip->m_entries.push_back({Arg_ReadString(args, 1), Arg_ReadString(args, 2), level});
    result->real = 0;
}

void F_ZipSave(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    *result = RValue_MakeReal(-1);
    if (Buffer_InAsyncGroup())
        return VM_Error("zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    if (argc != 2) return VM_Error("zip_save() - wrong number of arguments passed to function");
    ZipObject* zip = ZipArg(&args[0]);
    if (!zip) return VM_Error("zip_save() - first argument should be zip file object");
    if (RValue_Kind(&args[1]) != RVK_STRING) return VM_Error("zip_save() - second argument should be output path");
    if (zip->m_saving)
        return VM_Error("zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
    // Saving an empty zip object gives -1 with no error raised and no event to follow.
    if (zip->m_entries.empty()) return;
    zip->m_outputName = Arg_ReadString(args, 1);
    // Each save reports its own outcome.
    zip->m_status = 0;
    std::vector<ZipSaveRequest::Source> sources;
    // The paths are resolved here on the main thread, so the worker gets full paths and later
    // changes to the entries cannot reach it.
    for (const ZipEntry& e : zip->m_entries)
        sources.push_back({e.archivePath, e.sourceName, File_ReadPath(e.sourceName.c_str())});
    char output[kLoadSavePathMax];
    LoadSave_MakeSavePath(output, zip->m_outputName.c_str());
    // The object is marked and held before the request exists, as the request keeps a bare pointer
    // to it.
    zip->m_saving = true;
    ObjectContainer_Add(zip);
    auto* request = new ZipSaveRequest(zip, std::move(sources), output);
    // Known only once the request is built. Result reads it on the main thread, so it is set by
    // then.
    zip->m_asyncId = request->m_Id;
    result->real = request->m_Id;
}
