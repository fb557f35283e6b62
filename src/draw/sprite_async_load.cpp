/*
 * Reserves a sprite index at once and fills the sprite later, when its image has been read or
 * fetched and decoded. Sprite_AddExt links a request into a list; read, fetch and decode callbacks
 * find it again by id and move its state, and UpdateRequests steps the list until FinishAsyncLoad
 * has built the sprite and the request is removed. The list, the orphaned bytes and the pending
 * events are shared between threads and guarded by the texture loader's mutex. Cropping on the
 * worker and queuing of events are kept outside the lock taken here.
 */
#include "draw/sprite_async_load.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/mutex.h"
#include "data/async_request.h"
#include "data/file_access.h"
#include "draw/sprite_runtime.h"
#include "draw/sprite_table.h"
#include "draw/vector_sprite.h"
#include "graphics/image_codecs.h"
#include "graphics/texture_load_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/texture_upload.h"

namespace {

// One load in flight. It owns the encoded bytes in data and the decoded ones in pixels, both
// allocated by MemoryManager, until Delete frees them or FinishAsyncLoad takes the pixels out.
struct SpriteLoadRequest {
    int32_t id = 0;
    int32_t spriteIndex = -1;
    int32_t frames = 1;
    int32_t ox = 0, oy = 0;
    uint8_t prefetch = 0;
    std::string fileName;
    std::atomic<int32_t> httpStatus{200};
    std::atomic<uint8_t*> data{nullptr};
    std::atomic<int32_t> dataSize{0};
    std::atomic<uint8_t*> pixels{nullptr};
    std::atomic<int32_t> width{0}, height{0};
    std::vector<TexturePageEntry> entries;  // written under the mutex
    float box[4] = {0, 0, 0, 0};            // left, top, right, bottom
    std::atomic<int32_t> state{0};
    std::atomic<bool> decoding{false};  // a job reads `data`
    uint8_t cancelled = 0, removed = 0, succeeded = 0;
    uint8_t skeleton = 0;  // a ".json" description: its states are stepped by the skeleton side
    SpriteLoadRequest* next = nullptr;
    SpriteLoadRequest* previous = nullptr;
};

// A doubly linked list in order of creation; head, tail and count change together in Link and
// Unlink, with the loader's mutex held.
SpriteLoadRequest* s_head = nullptr;
SpriteLoadRequest* s_tail = nullptr;
int32_t s_count = 0;
// Encoded bytes of requests dropped while their job still reads them, by
// request id: the job's callback frees them.
std::unordered_map<int32_t, uint8_t*> s_orphanData;

Mutex& LoaderMutex() { return g_TextureLoadManager.GetMutex(); }

// Callbacks carry the request's id instead of its pointer, because the request may be deleted
// before they run; a failed Find then tells them so.
void* IdToUser(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
int32_t UserToId(void* user) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(user)); }

// The caller holds the mutex, and must keep it for as long as it uses the returned pointer, since
// an update may delete the request.
SpriteLoadRequest* Find(int32_t id) {
    for (SpriteLoadRequest* r = s_head; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

void Link(SpriteLoadRequest* r) {
    r->previous = s_tail;
    r->next = nullptr;
    (s_tail ? s_tail->next : s_head) = r;
    s_tail = r;
    ++s_count;
}

// A request without a previous one is the head and one without a next is the tail, so in those
// cases the list's own ends are moved instead of a neighbour's link.
void Unlink(SpriteLoadRequest* r) {
    (r->previous ? r->previous->next : s_head) = r->next;
    (r->next ? r->next->previous : s_tail) = r->previous;
    r->next = r->previous = nullptr;
    --s_count;
}

// Frees the request; bytes a running job still reads wait for its callback.
void Delete(SpriteLoadRequest* r) {
    if (r->skeleton && Sprite_GetSkeletonServices().dropLoad) Sprite_GetSkeletonServices().dropLoad(r->id);
    // The request is already unlinked here, so a job that ends later finds no request and takes
    // its bytes from s_orphanData. Freeing them now would pull them from under the decoder.
    uint8_t* data = r->data.exchange(nullptr);
    if (r->decoding.load() && data) s_orphanData[r->id] = data;
    else MemoryManager::Free(data);
    MemoryManager::Free(r->pixels.exchange(nullptr));
    delete r;
}

// Queues the Image Loaded event of one request.
void PostEvent(const char* fileName, double spriteIndex, double httpStatus, int32_t status) {
    AsyncMapEntry entries[] = {{"filename", 0, fileName},
                               {"id", spriteIndex, nullptr},
                               {"http_status", httpStatus, nullptr},
                               {"status", double(status), nullptr}};
    LoadSave_QueueAsyncEvent(AsyncMap_Create(entries, 4), 60);
}

// The events the steps decide on wait here (under the loader's mutex) and
// are queued once it is released: making an event's map takes "DsMutex",
// which the HTTP side holds while it calls back into the loader.
struct PendingEvent {
    std::string fileName;
    double spriteIndex;
    double httpStatus;
    int32_t status;
};
std::vector<PendingEvent> s_pendingEvents;

// Copies what the event needs, because the request may be gone by the time the event is queued.
// The mutex must be held.
void Post(const SpriteLoadRequest* r, int32_t status) {
    s_pendingEvents.push_back({r->fileName, double(r->spriteIndex), double(r->httpStatus.load()), status});
}

// For failures found before a request exists: the event goes out directly, with -1 as the sprite
// and 0 as the HTTP status.
void PostMissing(const char* name, int32_t status) { PostEvent(name, -1, 0, status); }

// Page entries of the strip, computed on the worker without the mutex.
void CropFrames(const uint32_t* px, int32_t w, int32_t h, int32_t n, std::vector<TexturePageEntry>* out,
                float box[4]) {
    // Integer division: a strip 100 wide with 3 frames gives frames of 33, and the last column
    // belongs to none of them.
    const int32_t fw = w / n;
    float left = float(INT_MAX), top = float(INT_MAX), right = float(INT_MIN), bottom = float(INT_MIN);
    for (int32_t k = 0; k < n; ++k) {
        int32_t minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;
        for (int32_t y = 0; y < h; ++y) {
            const uint32_t* row = px + size_t(y) * size_t(w);
            for (int32_t x = k * fw; x < (k + 1) * fw; ++x) {
                // Alpha is the top byte of the pixel; even an alpha of 1 counts as visible.
                if ((row[x] >> 24) == 0) continue;
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
        TexturePageEntry e{};
        // The extremes still hold their starting values when no pixel was visible, which leaves
        // the minimum above the maximum.
        if (minX > maxX) {
            // Nothing visible: a 1 x 1 entry at the frame's corner, outside the box.
            e.sourceX = int16_t(k * fw);
            e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = 1;
        } else {
            // Source coordinates are in the strip, target coordinates in the frame. With frames 32
            // wide, frame 1 visible at x 40..50 gets sourceX 40, sourceWidth 11 and targetX 8, and
            // widens the box to 8..18; the box's right and bottom are inclusive.
            e.sourceX = int16_t(minX), e.sourceY = int16_t(minY);
            e.sourceWidth = e.targetWidth = int16_t(maxX - minX + 1);
            e.sourceHeight = e.targetHeight = int16_t(maxY - minY + 1);
            e.targetX = int16_t(minX - k * fw), e.targetY = int16_t(minY);
            left = std::min(left, float(minX - k * fw)), right = std::max(right, float(maxX - k * fw));
            top = std::min(top, float(minY)), bottom = std::max(bottom, float(maxY));
        }
        e.boundWidth = int16_t(fw), e.boundHeight = int16_t(h);
        // No texture exists yet; FinishAsyncLoad puts the slot into its copies of the entries.
        e.page = -1;
        out->push_back(e);
    }
    // Reached when no frame had a visible pixel; the starting values must not become the sprite's
    // box.
    if (left > right) left = top = right = bottom = 0;
    box[0] = left, box[1] = top, box[2] = right, box[3] = bottom;
}

// Runs when a decode job ends and owns the pixels from here on. It locks twice, with the slow
// cropping in between, so the request has to be looked up again the second time: it may have been
// deleted meanwhile.
void OnDecoded(uint8_t* pixels, int32_t width, int32_t height, void* user) {
    const int32_t id = UserToId(user);
    int32_t n = 1;
    {
        MutexLock lock(LoaderMutex());
        SpriteLoadRequest* r = Find(id);
        if (!r) {
            // The request was dropped during the decode; the job has finished with the encoded
            // bytes, so they can go now.
            auto orphan = s_orphanData.find(id);
            if (orphan != s_orphanData.end()) MemoryManager::Free(orphan->second), s_orphanData.erase(orphan);
            MemoryManager::Free(pixels);
            return;
        }
        // A failed decode leaves the encoded bytes with the request, and Delete frees them with
        // it.
        if (!pixels || width < 1 || height < 1) {
            MemoryManager::Free(pixels);
            r->decoding.store(false);
            r->state.store(14);
            return;
        }
        // Keeps a frame at least one pixel wide: 8 frames asked of an image 4 wide become 4.
        n = std::clamp(r->frames, 1, width);
    }
    std::vector<TexturePageEntry> entries;
    float box[4];
    CropFrames(reinterpret_cast<const uint32_t*>(pixels), width, height, n, &entries, box);
    MutexLock lock(LoaderMutex());
    SpriteLoadRequest* r = Find(id);
    if (!r) {
        auto orphan = s_orphanData.find(id);
        if (orphan != s_orphanData.end()) MemoryManager::Free(orphan->second), s_orphanData.erase(orphan);
        MemoryManager::Free(pixels);
        return;
    }
    r->entries = std::move(entries);
    std::copy(box, box + 4, r->box);
    // The clamped count replaces the requested one, so that FinishAsyncLoad divides the width by
    // the same number the entries were cut with.
    r->frames = n;
    r->width.store(width);
    r->height.store(height);
    // Only a prefetch request uploads from the pixels; otherwise the encoded bytes are all that
    // the texture needs.
    if (r->prefetch) r->pixels.store(pixels);
    else MemoryManager::Free(pixels);
    // From here Delete may free the encoded bytes itself. The state is stored last, once the
    // results it announces are in place.
    r->decoding.store(false);
    r->state.store(6);
}

// Starts the decode job of the request's bytes (under the mutex).
void Decode(SpriteLoadRequest* r) {
    const uint8_t* data = r->data.load();
    const int32_t size = r->dataSize.load();
    // Stays 0 for input shorter than four bytes, which matches no format and ends in state 14.
    uint32_t word = 0;
    if (size >= 4) memcpy(&word, data, 4);
    bool (*job)(const uint8_t*, int32_t, ImageDecodeCallback, void*, int32_t, bool) = nullptr;
    const char* what = nullptr;
    // The first bytes choose the decoder, not the file name. They are compared as a little-endian
    // word, so a file beginning with the letters GIF8 reads as 0x38464947.
    if (word == 0x716F6966u || word == 0x716F7A32u) job = ReadQOIF_Job, what = "QIOF";
    else if (word == 0x38464947u) job = ReadGIF_Job, what = "GIF";
    else if (word == 0x474E5089u) job = ReadPNG_Job, what = "PNG";
    else if (size >= 3 && (word & 0xFFFFFFu) == 0xFFD8FFu) job = ReadJPEG_Job, what = "JPEG";
    if (!job) {
        r->state.store(14);
        return;
    }
    // Set before the job is started, so the bytes already count as in use when a worker begins to
    // read them.
    r->decoding.store(true);
    if (!job(data, size, OnDecoded, IdToUser(r->id), -1, false)) {
        r->decoding.store(false);
        g_DebugConsole->Output("sprite_add_ext() - couldn't decompress %s\n", what);
        r->state.store(14);
    }
}

// Takes ownership of the bytes. Null or empty input means a failed read, and Sprite_AddExt also
// calls it that way when a read cannot be started.
void OnFileRead(uint8_t* bytes, int32_t length, void* user) {
    MutexLock lock(LoaderMutex());
    SpriteLoadRequest* r = Find(UserToId(user));
    if (!r) {
        MemoryManager::Free(bytes);
        return;
    }
    // A state above 1 means the request has moved on while the read was running, so late bytes are
    // dropped and its state is left alone.
    if (!bytes || length <= 0 || r->state.load() > 1) {
        MemoryManager::Free(bytes);
        if (r->state.load() <= 1) r->state.store(13);
        return;
    }
    r->data.store(bytes);
    r->dataSize.store(length);
    Decode(r);
}

int32_t OnUrlDone(HTTP_REQ_CONTEXT* http, void* user, int32_t* mapIndex) {
    *mapIndex = -1;
    MutexLock lock(LoaderMutex());
    SpriteLoadRequest* r = Find(*static_cast<int32_t*>(user));
    if (!r) return -1;
    r->httpStatus.store(http->m_HttpStatus);
    // The sprite was deleted during the fetch, so the decode is skipped and the request ends with
    // status -2.
    if (r->removed) {
        r->state.store(8);
    } else if (http->m_HttpStatus == 200 && http->m_Received > 0 && http->m_pData && Sprite_Data(r->spriteIndex)) {
        // The HTTP context keeps its own buffer, so the request needs a copy that can outlive it
        // and that MemoryManager can free.
        auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(http->m_Received), __FILE__, __LINE__, false));
        memcpy(copy, http->m_pData, size_t(http->m_Received));
        r->data.store(copy);
        r->dataSize.store(http->m_Received);
        Decode(r);
    } else {
        r->state.store(13);
    }
    return -1;
}

// Frees the id that Sprite_AddExt allocated for the fetch and clears the pointer, so the context
// does not keep a dangling one.
void OnUrlCleanup(HTTP_REQ_CONTEXT* http) {
    delete static_cast<int32_t*>(http->m_pUserContext);
    http->m_pUserContext = nullptr;
}

// Builds the sprite from a decoded request (main thread).
bool FinishAsyncLoad(SpriteLoadRequest* r) {
    CSprite* s = Sprite_Data(r->spriteIndex);
    if (r->skeleton) {
        const SpriteSkeletonServices& skeleton = Sprite_GetSkeletonServices();
        SkeletonSpriteData* data = skeleton.finishLoad ? skeleton.finishLoad(r->id) : nullptr;
        // A rejected record is disposed of here; an accepted one passes to the sprite through
        // Sprite_TakeSkeleton.
        if (!s || !skeleton.isValid || !skeleton.isValid(data)) {
            if (skeleton.dispose) skeleton.dispose(data);
            return false;
        }
        Sprite_TakeSkeleton(s, data, r->ox, r->oy);
        Sprite_MarkInstancesDirty(r->spriteIndex);
        return true;
    }
    uint8_t* data = r->data.load();
    const int32_t size = r->dataSize.load();
    const int32_t w = r->width.load(), h = r->height.load();
    if (!s || !data || size <= 0 || r->frames < 1 || w < 1 || h < 1) return false;
    // The sprite is filled in place, because the script has held its index since Sprite_AddExt
    // returned.
    s->Clear();
    s->transparent = false;
    s->smooth = false;
    s->frameCount = r->frames;
    s->width = w / r->frames;
    s->height = h;
    s->bboxMode = 0;
    s->preload = true;
    s->collisionKind = 0;
    s->originX = r->ox;
    s->originY = r->oy;
    const int32_t slot = GR_Texture_CreateFromFileData(data, size);
    if (slot < 0) return false;
    s->textures.push_back(slot);
    // The pointer is taken out of the request, so Delete will not free the same pixels again.
    if (uint8_t* pixels = r->pixels.exchange(nullptr)) {
        if (TextureSlot* t = GR_Texture_GetEntry(slot))
            if (t->texture) Graphics::RestoreTextureWithData(t->texture, pixels, w, h);
        MemoryManager::Free(pixels);
    }
    for (const TexturePageEntry& e : r->entries) {
        // The sprite gets its own heap copies, since the request's entries die with it;
        // ownsPageEntries records that they belong to the sprite.
        auto* own = new TexturePageEntry(e);
        own->page = int16_t(slot);
        s->pageEntries.push_back(own);
    }
    s->ownsPageEntries = true;
    s->ComputeBoundingRadius();
    s->bboxLeft = r->box[0], s->bboxTop = r->box[1], s->bboxRight = r->box[2], s->bboxBottom = r->box[3];
    Sprite_MarkInstancesDirty(r->spriteIndex);
    return true;
}

// The skeleton side's steps: 2 reads the page images, 4 starts their
// decoding (under the mutex).
void StepSkeleton(SpriteLoadRequest* r, int32_t state) {
    const SpriteSkeletonServices& skeleton = Sprite_GetSkeletonServices();
    // Cancelled is tested before removed, because state 9 ends without an event while state 8
    // posts one.
    if (r->cancelled) return r->state.store(9);
    if (r->removed) return r->state.store(8);
    if (!r->skeleton) return;
    // A service that is not installed counts as a failure of its step: 12 for the pages, 14 for
    // the decoding.
    if (state == 2) r->state.store(skeleton.readPages ? skeleton.readPages(r->id, r->prefetch != 0) : 12);
    else r->state.store(skeleton.decodePages ? skeleton.decodePages(r->id) : 14);
}

// One transition (under the mutex).
void Step(SpriteLoadRequest* r) {
    // One step per request and update, so a decoded image is built in one update, its event is
    // posted in the next and the request goes in the one after.
    const int32_t state = r->state.load();
    switch (state) {
        case 0: r->state.store(1); return;
        case 6:
            if (r->cancelled) r->state.store(9);
            else if (r->removed) r->state.store(8);
            else if (!Sprite_Data(r->spriteIndex)) r->state.store(12);
            else r->state.store(FinishAsyncLoad(r) ? 7 : 15);
            return;
        case 7:
            Post(r, 0);
            r->succeeded = 1;
            r->state.store(11);
            return;
        case 8:
            Post(r, -2);
            r->state.store(11);
            return;
        case 9:
        case 10: r->state.store(11); return;
        case 2:
        case 4: return StepSkeleton(r, state);
        case 12:
        case 13:
        case 14:
        case 15:
            // State 12 gives -3, 13 gives -4, 14 gives -5 and 15 gives -6.
            Post(r, -3 - (state - 12));
            r->state.store(10);
            return;
        default: return;  // 1: waiting on its callbacks
    }
}

void UpdateRequests() {
    std::vector<PendingEvent> events;
    {
        MutexLock lock(LoaderMutex());
        for (SpriteLoadRequest* r = s_head; r;) {
            // Read before the request may be deleted below.
            SpriteLoadRequest* next = r->next;
            if (r->state.load() == 11) {
                Unlink(r);
                Delete(r);
            } else {
                Step(r);
            }
            r = next;
        }
        // Takes the whole batch and leaves the shared list empty, so the events can be queued
        // after the lock is gone.
        events.swap(s_pendingEvents);
    }
    for (const PendingEvent& e : events) PostEvent(e.fileName.c_str(), e.spriteIndex, e.httpStatus, e.status);
}

// Called when a sprite is deleted. It only marks the requests, since a fetch or decode may still
// refer to them; the next step that looks at the flag ends them.
void RemoveRequests(int32_t index) {
    MutexLock lock(LoaderMutex());
    for (SpriteLoadRequest* r = s_head; r; r = r->next)
        if (r->spriteIndex == index) r->removed = 1;
}

SpriteLoadRequest* NewRequest(const char* name, int32_t index, int32_t frames, int32_t ox, int32_t oy, bool prefetch) {
    auto* r = new SpriteLoadRequest();
    r->id = g_TextureLoadManager.NextSpriteRequestId();
    r->spriteIndex = index;
    r->frames = std::clamp(frames, 1, kSpriteMaxFrames);
    r->ox = ox, r->oy = oy;
    r->prefetch = prefetch ? 1 : 0;
    r->fileName = name;
    MutexLock lock(LoaderMutex());
    Link(r);
    // The request must be waiting before a read or fetch starts, as it is the callbacks that move
    // it out of state 1.
    Step(r);  // 0 -> 1
    return r;
}

}  // namespace

int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t ox, int32_t oy, bool prefetch) {
    if (!name) return -1;
    if (Sprite_IsUrl(name)) {
        // The index is reserved before the request is made, because the callbacks and the final
        // step look the sprite up by it.
        const int32_t index = Sprite_TableGrow();
        SpriteLoadRequest* r = NewRequest(name, index, frames, ox, oy, prefetch);
        // The fetch gets a heap copy of the id, which OnUrlCleanup deletes.
        LoadSave_HttpGet(name, OnUrlDone, OnUrlCleanup, new int32_t(r->id));
        Sprite_TableInsertName(index);
        return index;
    }
    const bool inSave = LoadSave_SaveFileExists(name);
    if (!inSave && !LoadSave_BundleFileExists(name)) {
        PostMissing(name, -3);
        return -1;
    }
    const int32_t index = Sprite_TableGrow();
    if (Sprite_IsVectorFileName(name)) {
        // Vector files load at once.
        if (!Sprite_LoadVectorFile(Sprite_Data(index), name, ox, oy)) {
            PostMissing(name, -4);
            // Gives back the slot taken above, so a failed load leaves no empty sprite behind.
            Sprite_TableShrink();
            return -1;
        }
        Sprite_TableInsertName(index);
        return index;
    }
    SpriteLoadRequest* request = NewRequest(name, index, frames, ox, oy, prefetch);
    const int32_t id = request->id;
    const SpriteSkeletonServices& skeleton = Sprite_GetSkeletonServices();
    if (Sprite_IsSkeletonFileName(name) && skeleton.loadFile) {
        // The description and its atlas load through the request's jobs,
        // which own the record until the request finishes.
        {
            MutexLock lock(LoaderMutex());
            // Set before the load starts, because states 2 and 4 do nothing for a request without
            // this flag.
            request->skeleton = 1;
        }
        skeleton.loadFile(name, id);
    } else if (inSave) {
        int32_t size = 0;
        uint8_t* bytes = LoadSave_ReadSaveFile(name, &size);
        // A save file is read right here, then follows the same way as bytes that arrive by
        // callback.
        OnFileRead(bytes, size, IdToUser(id));
    } else if (!LoadSave_ReadBundleFileWithCallback(name, OnFileRead, IdToUser(id))) {
        // The index is still returned; the failure shows as an Image Loaded event with status -4
        // from a later update.
        OnFileRead(nullptr, 0, IdToUser(id));
    }
    Sprite_TableInsertName(index);
    return index;
}

// Switching off unhooks the updater and the delete hook first and then empties the list, with no
// events for the dropped requests.
void SpriteAsyncLoad_Install(bool on) {
    g_TextureLoadManager.SetSpriteRequestUpdater(on ? UpdateRequests : nullptr);
    Sprite_SetDeleteHook(on ? RemoveRequests : nullptr);
    if (on) return;
    MutexLock lock(LoaderMutex());
    while (SpriteLoadRequest* r = s_head) {
        Unlink(r);
        Delete(r);
    }
}

bool SpriteAsyncLoad_SetState(int32_t id, int32_t state) {
    MutexLock lock(LoaderMutex());
    SpriteLoadRequest* r = Find(id);
    if (!r) return false;
    r->state.store(state);
    return true;
}

int32_t SpriteAsyncLoad_StateOf(int32_t spriteIndex) {
    MutexLock lock(LoaderMutex());
    for (SpriteLoadRequest* r = s_head; r; r = r->next)
        if (r->spriteIndex == spriteIndex) return r->state.load();
    return -1;
}

int32_t SpriteAsyncLoad_RequestCount() {
    MutexLock lock(LoaderMutex());
    return s_count;
}
