#include "skeleton/skeleton_async_load.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "data/file_access.h"
#include "draw/sprite_async_load.h"
#include "graphics/image_codecs.h"
#include "skeleton/skeleton_file_loading.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/spine_atlas.h"

namespace {

std::atomic<int32_t> s_liveLoads{0};

// What one file of the load brought: encoded bytes, and pixels when a
// worker decoded them.
struct LoadedFile {
    std::atomic<uint8_t*> data{nullptr};
    std::atomic<int32_t> size{0};
    std::atomic<uint8_t*> pixels{nullptr};
    std::atomic<int32_t> width{0}, height{0};
    ~LoadedFile() {
        MemoryManager::Free(data.exchange(nullptr));
        MemoryManager::Free(pixels.exchange(nullptr));
    }
};

struct SkeletonLoad {
    int32_t id = -1;
    SkeletonSpriteData* record = nullptr;  // owned until handed over
    std::string directory;
    std::atomic<int32_t> pending{0};       // reads (texts, then page images) not yet called back
    std::atomic<int64_t> waitingSince{0};  // when the current reads started
    LoadedFile atlas, json;
    // Pages recorded by the atlas read (on the parse job); read on the main
    // thread once state 2 is stored.
    std::mutex pagesLock;
    std::vector<SpineAtlasPage*> pages;
    std::vector<std::string> paths;
    std::atomic<int32_t> pageCount{0};
    // One per recorded page, made before any page read starts.
    std::unique_ptr<LoadedFile[]> images;
    int32_t imageCount = 0;
    bool decodeOnWorkers = false;
    std::atomic<bool> dropped{false};

    SkeletonLoad() { s_liveLoads.fetch_add(1); }
    ~SkeletonLoad() {
        // Whatever the request never took: its record (no page textures yet).
        SkeletonSpriteData_Dispose(record);
        s_liveLoads.fetch_sub(1);
    }
    SkeletonLoad(const SkeletonLoad&) = delete;
    SkeletonLoad& operator=(const SkeletonLoad&) = delete;
};

using LoadRef = std::shared_ptr<SkeletonLoad>;

// The user data of a read or decode: it keeps the load (and the bytes a
// decode reads) alive until its callback has run.
struct FileKey {
    LoadRef load;
    int32_t file;  // kAtlasFile, kJsonFile or a page number
};
constexpr int32_t kAtlasFile = -1, kJsonFile = -2;

std::mutex s_lock;
std::unordered_map<int32_t, LoadRef> s_loads;
bool s_mainThreadJobs = false;
std::atomic<int64_t> s_timeout{30'000'000};
std::atomic<int64_t (*)()> s_clock{Timing_Time};
std::atomic<SkeletonBundleReader> s_bundleReader{LoadSave_ReadBundleFileWithCallback};

LoadRef Find(int32_t id) {
    std::lock_guard<std::mutex> lock(s_lock);
    auto it = s_loads.find(id);
    return it == s_loads.end() ? nullptr : it->second;
}

void* IdArgument(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
int32_t ArgumentId(void* argument) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(argument)); }

bool Submit(JobFunction job, int32_t id, const int32_t* dependencies = nullptr, int32_t dependencyCount = 0) {
    return g_JobManager &&
           g_JobManager->SubmitJob(job, nullptr, IdArgument(id), -1, dependencies, dependencyCount, s_mainThreadJobs) >=
               0;
}

LoadedFile* FileOf(SkeletonLoad* load, int32_t file) {
    if (file == kAtlasFile) return &load->atlas;
    if (file == kJsonFile) return &load->json;
    return file >= 0 && file < load->imageCount ? &load->images[size_t(file)] : nullptr;
}

// Every read's callback: the bytes are kept when present (freed when the
// request is gone) and one fewer read is pending.
void OnFileRead(uint8_t* bytes, int32_t size, void* user) {
    const std::unique_ptr<FileKey> key(static_cast<FileKey*>(user));
    LoadedFile* file = key->load->dropped.load() ? nullptr : FileOf(key->load.get(), key->file);
    if (file && bytes && size > 0) {
        MemoryManager::Free(file->data.exchange(bytes));
        file->size.store(size);
    } else {
        MemoryManager::Free(bytes);
    }
    key->load->pending.fetch_sub(1);
}

// Reads a file of the load: the save area now, else the bundle through its
// callback read; neither lowers the pending count at once.
void Read(const LoadRef& load, const std::string& path, int32_t file) {
    auto* key = new FileKey{load, file};
    if (LoadSave_SaveFileExists(path.c_str())) {
        int32_t size = 0;
        uint8_t* bytes = LoadSave_ReadSaveFile(path.c_str(), &size);
        return OnFileRead(bytes, size, key);
    }
    if (LoadSave_BundleFileExists(path.c_str()) && s_bundleReader.load()(path.c_str(), OnFileRead, key)) return;
    OnFileRead(nullptr, 0, key);
}

// A job waiting for its load's reads: true when they are all in. Otherwise
// it yields and submits itself again, or ends the request in state 13 past
// the time-out (or when it cannot be submitted again).
bool ReadsDone(const LoadRef& load, JobFunction self) {
    if (load->pending.load() <= 0) return true;
    if (s_clock.load()() - load->waitingSince.load() > s_timeout.load()) {
        SpriteAsyncLoad_SetState(load->id, 13);
        return false;
    }
    std::this_thread::yield();
    if (!Submit(self, load->id)) SpriteAsyncLoad_SetState(load->id, 13);
    return false;
}

void ParseJob(void* argument) {
    const LoadRef load = Find(ArgumentId(argument));
    if (!load || !ReadsDone(load, ParseJob)) return;
    uint8_t* atlasText = load->atlas.data.exchange(nullptr);
    uint8_t* jsonText = load->json.data.exchange(nullptr);
    int32_t state = 13;
    if (atlasText && jsonText) {
        // The load as the atlas's renderer object: its pages are only recorded.
        SkeletonSpriteData* record = load->record;
        record->atlas = SpineAtlas_Create(reinterpret_cast<const char*>(atlasText), load->atlas.size.load(),
                                          load->directory.c_str(), load.get());
        if (SkeletonSpriteData_ReadJson(record, reinterpret_cast<const char*>(jsonText), load->json.size.load()))
            state = 2;
    }
    MemoryManager::Free(atlasText);
    MemoryManager::Free(jsonText);
    SpriteAsyncLoad_SetState(load->id, state);  // last: the main thread reads the record after it
}

void WaitImagesJob(void* argument) {
    const LoadRef load = Find(ArgumentId(argument));
    if (!load || !ReadsDone(load, WaitImagesJob)) return;
    SpriteAsyncLoad_SetState(load->id, load->decodeOnWorkers ? 4 : 6);
}

void OnImageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* user) {
    const std::unique_ptr<FileKey> key(static_cast<FileKey*>(user));
    LoadedFile* file = key->load->dropped.load() ? nullptr : FileOf(key->load.get(), key->file);
    if (!file || !pixels || width < 1 || height < 1) return MemoryManager::Free(pixels);
    MemoryManager::Free(file->pixels.exchange(pixels));
    file->width.store(width);
    file->height.store(height);
}

void DecodesDoneJob(void* argument) { SpriteAsyncLoad_SetState(ArgumentId(argument), 6); }

using DecodeJob = bool (*)(const uint8_t*, int32_t, ImageDecodeCallback, void*, int32_t, bool);

DecodeJob DecoderFor(const uint8_t* data, int32_t size) {
    uint32_t word = 0;
    if (size >= 4) memcpy(&word, data, 4);
    if (word == 0x38464947u) return ReadGIF_Job;
    if (word == 0x474E5089u) return ReadPNG_Job;
    if (word == 0x716F6966u || word == 0x716F7A32u) return ReadQOIF_Job;
    if (size >= 3 && (word & 0xFFFFFFu) == 0xFFD8FFu) return ReadJPEG_Job;
    return nullptr;  // other files are made into textures as they are
}

}  // namespace

void SkeletonAsyncLoad_Start(SkeletonSpriteData* record, const std::string& directory, const std::string& baseName,
                             int32_t requestId) {
    auto load = std::make_shared<SkeletonLoad>();
    load->id = requestId;
    load->record = record;
    load->directory = directory;
    load->pending.store(2);
    load->waitingSince.store(s_clock.load()());
    {
        std::lock_guard<std::mutex> lock(s_lock);
        s_loads[requestId] = load;
    }
    Read(load, directory + baseName + ".atlas", kAtlasFile);
    Read(load, directory + baseName + ".json", kJsonFile);
    if (!Submit(ParseJob, requestId)) SpriteAsyncLoad_SetState(requestId, 13);
}

void SkeletonAsyncLoad_RecordPage(SpineAtlasPage* page, const char* path) {
    auto* load = static_cast<SkeletonLoad*>(page->atlas->renderHandle);
    std::lock_guard<std::mutex> lock(load->pagesLock);
    load->pages.push_back(page);
    load->paths.emplace_back(path ? path : "");
    load->pageCount.fetch_add(1);
}

int32_t SkeletonAsyncLoad_ReadPages(int32_t requestId, bool decodeOnWorkers) {
    const LoadRef load = Find(requestId);
    const int32_t count = load ? load->pageCount.load() : 0;
    if (count <= 0 || load->images) return 12;
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(load->pagesLock);
        paths = load->paths;
    }
    load->decodeOnWorkers = decodeOnWorkers;
    load->images = std::make_unique<LoadedFile[]>(size_t(count));
    load->imageCount = count;
    load->pending.store(count);
    load->waitingSince.store(s_clock.load()());
    for (int32_t i = 0; i < count; ++i) Read(load, paths[size_t(i)], i);
    return Submit(WaitImagesJob, requestId) ? 3 : 13;
}

int32_t SkeletonAsyncLoad_DecodePages(int32_t requestId) {
    const LoadRef load = Find(requestId);
    if (!load || !g_JobManager) return 14;
    const int32_t token = g_JobManager->CreateTaskToken();
    for (int32_t i = 0; i < load->imageCount; ++i) {
        const uint8_t* data = load->images[size_t(i)].data.load();
        const int32_t size = load->images[size_t(i)].size.load();
        const DecodeJob decode = data && size > 0 ? DecoderFor(data, size) : nullptr;
        if (!decode) continue;
        auto* key = new FileKey{load, i};
        if (!decode(data, size, OnImageDecoded, key, token, false)) delete key;
    }
    g_JobManager->ReleaseTaskToken(token);
    return Submit(DecodesDoneJob, requestId, &token, 1) ? 5 : 14;
}

SkeletonSpriteData* SkeletonAsyncLoad_Finish(int32_t requestId) {
    const LoadRef load = Find(requestId);
    SkeletonSpriteData* record = load ? load->record : nullptr;
    if (!record || !record->atlas || record->atlas->renderHandle != load.get()) return nullptr;
    std::vector<SpineAtlasPage*> pages;
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(load->pagesLock);
        pages = load->pages;
        paths = load->paths;
    }
    for (int32_t i = 0; i < load->imageCount && size_t(i) < pages.size(); ++i) {
        LoadedFile& file = load->images[size_t(i)];
        if (const uint8_t* pixels = file.pixels.load())
            SkeletonPage_CreateFromPixels(pages[size_t(i)], pixels, file.width.load(), file.height.load());
        else
            SkeletonPage_CreateFromFileBytes(pages[size_t(i)], file.data.load(), file.size.load(),
                                             paths[size_t(i)].c_str());
    }
    record->atlas->renderHandle = nullptr;  // the load no longer owns the atlas
    load->record = nullptr;
    return record;
}

void SkeletonAsyncLoad_Drop(int32_t requestId) {
    LoadRef load;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        auto it = s_loads.find(requestId);
        if (it == s_loads.end()) return;
        load = std::move(it->second);
        s_loads.erase(it);
    }
    load->dropped.store(true);
}

void SkeletonAsyncLoad_SetMainThreadJobs(bool mainThread) { s_mainThreadJobs = mainThread; }
void SkeletonAsyncLoad_SetTimeout(int64_t microseconds) { s_timeout.store(microseconds); }
void SkeletonAsyncLoad_SetClock(int64_t (*clock)()) { s_clock.store(clock ? clock : Timing_Time); }
void SkeletonAsyncLoad_SetBundleReader(SkeletonBundleReader reader) {
    s_bundleReader.store(reader ? reader : LoadSave_ReadBundleFileWithCallback);
}
int32_t SkeletonAsyncLoad_LiveCount() { return s_liveLoads.load(); }
