/*
 * Loads texture pages and whole dynamic groups by moving small request records from state to
 * state. EnsurePage, EnsureGroup and LoadGroup create a request; a synchronous one is stepped to
 * its end and deleted by its creator, an asynchronous one joins a list in its first step and is
 * then stepped and deleted by Update. A group request spawns one request per listed page, then
 * waits until the group's flags show the outcome. Read and decode callbacks find their request by
 * id under the recursive mutex, so a request has to be in the list before its read or decode
 * starts. Each object made is stored in the page's slot, which tells other requests for that page
 * that nothing is left to load.
 */
#include "graphics/texture_load_manager.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/file_access.h"
#include "graphics/batch_hooks.h"
#include "graphics/embedded_images.h"
#include "graphics/image_codecs.h"
#include "graphics/texture_groups.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "graphics/texture_upload.h"

TextureLoadManager g_TextureLoadManager;

namespace {

// A null slot, an empty slot and a slot showing a borrowed texture all count as not loaded. The
// steps call this again before creating or uploading, because another request may have filled the
// slot in the meantime.
bool OwnObject(const TextureSlot* s) { return s && s->texture && !s->borrowed; }

// Callbacks carry the request's id in the pointer argument, not its address. A callback that
// outlives its request then finds no match instead of following a dangling pointer.
void* IdToUser(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
int32_t UserToId(void* user) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(user)); }

// The page's file: "%s/%s_%d%s" or "%s_%d%s" for a page of a group, else
// "texture_%d.qbtex" with its page number. 260 bytes at most.
std::string PageFileName(const TextureSlot* s) {
    // Example: directory "tex", name "level1", file index 2 and extension ".bin" give
    // "tex/level1_2.bin"; without a directory the result is "level1_2.bin". snprintf cuts a longer
    // name to 259 characters and a terminator.
    char name[260];
    const TextureGroup* g = TextureGroup_Get(s->group);
    const char* extension = g && g->extension ? g->extension : "";
    if (g && g->directory && g->directory[0])
        snprintf(name, sizeof name, "%s/%s_%d%s", g->directory, g->name, s->fileIndex, extension);
    else if (g)
        snprintf(name, sizeof name, "%s_%d%s", g->name, s->fileIndex, extension);
    else
        snprintf(name, sizeof name, "texture_%d.qbtex", s->pageIndex);
    return name;
}

// The exchange leaves null behind, so a buffer is handed to Free once even though a finishing step
// and DeleteTextureRequest both come through here.
void FreeData(TextureLoadRequest* r) {
    MemoryManager::Free(r->data.exchange(nullptr));
    r->dataSize.store(0);
}

void FreePixels(TextureLoadRequest* r) { MemoryManager::Free(r->pixels.exchange(nullptr)); }

// The request lists: doubly linked, with a tail and a count.
template <typename Request>
void LinkAtTail(Request* r, Request** head, Request** tail, int32_t* count) {
    r->next = nullptr;
    r->previous = *tail;
    (*tail ? (*tail)->next : *head) = r;
    *tail = r;
    ++*count;
}

// The request must be in the list given: a missing neighbour is taken to mean that it is the head
// or the tail, and that end pointer is rewritten.
template <typename Request>
void Unlink(Request* r, Request** head, Request** tail, int32_t* count) {
    (r->previous ? r->previous->next : *head) = r->next;
    (r->next ? r->next->previous : *tail) = r->previous;
    // The links are cleared, so a loop that may unlink must save the next pointer beforehand, as
    // the two update walks do.
    r->next = r->previous = nullptr;
    --*count;
}

void OnBundleRead(uint8_t* block, int32_t size, void* user) { TextureLoadManager::OnFileRead(block, size, UserToId(user)); }

void OnDecoded(uint8_t* pixels, int32_t width, int32_t height, void* user) {
    TextureLoadManager::OnImageDecoded(pixels, width, height, UserToId(user));
}

}  // namespace

// ---- lists ----

Mutex& TextureLoadManager::GetMutex() { return WF_STATIC_MUTEX("TextureLoadMutex"); }

// Returns the current value, then advances. After 2147483647 the unsigned addition wraps the
// counter to -2147483648; that value is handed out once and the counter restarts at 0, so -1 is
// not reached.
int32_t TextureLoadManager::NextId(int32_t* counter) {
    const int32_t value = *counter;
    *counter = value < -1 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
    return value;
}

// Callers such as Reset and UpdateTextureRequests already hold the mutex; this works because it is
// recursive.
void TextureLoadManager::LinkTexture(TextureLoadRequest* r) {
    MutexLock lock(GetMutex());
    LinkAtTail(r, &m_textureHead, &m_textureTail, &m_textureCount);
}

void TextureLoadManager::UnlinkTexture(TextureLoadRequest* r) {
    MutexLock lock(GetMutex());
    Unlink(r, &m_textureHead, &m_textureTail, &m_textureCount);
}

void TextureLoadManager::LinkGroup(TextureGroupRequest* r) {
    MutexLock lock(GetMutex());
    LinkAtTail(r, &m_groupHead, &m_groupTail, &m_groupCount);
}

void TextureLoadManager::UnlinkGroup(TextureGroupRequest* r) {
    MutexLock lock(GetMutex());
    Unlink(r, &m_groupHead, &m_groupTail, &m_groupCount);
}

// The new request is in state 0 and in no list. Its creator owns it until an asynchronous first
// step links it.
TextureLoadRequest* TextureLoadManager::MakeTextureRequest(int32_t slot, bool prefetch) {
    auto* r = new TextureLoadRequest;
    r->id = NextId(&m_textureIds);
    r->slot = slot;
    r->prefetch = prefetch ? 1 : 0;
    return r;
}

// The buffers are raw pointers inside atomics, which free nothing on destruction, so they must go
// before the record. The request must be unlinked by now.
void TextureLoadManager::DeleteTextureRequest(TextureLoadRequest* r) {
    FreeData(r);
    FreePixels(r);
    delete r;
}

void TextureLoadManager::Init() {
    GetMutex();
    m_initialised = true;
}

void TextureLoadManager::Reset() {
    // Held for the whole teardown, so a decode callback cannot run between a request leaving the
    // list and reaching the orphans, where it would find the request in neither.
    MutexLock lock(GetMutex());
    while (TextureLoadRequest* r = m_textureHead) {
        UnlinkTexture(r);
        if (r->state.load() == kTexReqDecoding) {
            // Its job still reads the encoded bytes: the callback frees it.
            r->next = m_orphans;
            // The orphans form a singly linked list through the next field, which UnlinkTexture
            // has just cleared.
            m_orphans = r;
        } else {
            DeleteTextureRequest(r);
        }
    }
    while (TextureGroupRequest* r = m_groupHead) {
        UnlinkGroup(r);
        delete r;
    }
    // Settings return to their defaults, but the id counters keep running: a request made after a
    // reset must not take the id of an orphan whose callback is still to come.
    m_debug = 0;
    m_asynchronous = true;
    m_defaultSprite = -1;
    SetAutoLoad(true);
    m_initialised = false;
}

bool TextureLoadManager::AutoLoad() const { return GR_Texture_PageLoader().autoLoad; }
void TextureLoadManager::SetAutoLoad(bool on) { GR_Texture_PageLoader().autoLoad = on; }

// Requests that are cancelled or past their work only wait for Update to
// remove them: they load nothing more, so they count for nothing here.
bool TextureLoadManager::HasGroupRequest(int32_t group, bool prefetchOnly) {
    MutexLock lock(GetMutex());
    // The comparison relies on the enum's order: states 0 and 1 are live, 2 and above are
    // outcomes. With prefetchOnly a plain request does not count, since it finishes without
    // waiting for the upload.
    for (TextureGroupRequest* r = m_groupHead; r; r = r->next)
        if (r->group == group && (!prefetchOnly || r->prefetch) && !r->cancelled && r->state <= kGroupReqWaiting)
            return true;
    return false;
}

bool TextureLoadManager::HasTextureRequest(int32_t slot, bool prefetchOnly) {
    MutexLock lock(GetMutex());
    // States 0 to 7 still have work to do and 8 to 14 are outcomes, so a new working state must be
    // numbered below kTexReqDone to count here.
    for (TextureLoadRequest* r = m_textureHead; r; r = r->next)
        if (r->slot == slot && (!prefetchOnly || r->prefetch) && !r->cancelled && r->state.load() <= kTexReqUpload)
            return true;
    return false;
}

// The pointer stays valid only while the caller holds the mutex, because Update deletes finished
// requests under it. Both callbacks therefore lock before they search.
TextureLoadRequest* TextureLoadManager::FindTextureRequest(int32_t id) {
    MutexLock lock(GetMutex());
    for (TextureLoadRequest* r = m_textureHead; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// ---- callbacks ----

void TextureLoadManager::OnFileRead(uint8_t* data, int32_t size, int32_t id) {
    TextureLoadManager& m = g_TextureLoadManager;
    // This function owns data from here on: it is freed when the request is gone or the read is
    // empty, otherwise the request takes it.
    MutexLock lock(m.GetMutex());
    TextureLoadRequest* r = m.FindTextureRequest(id);
    if (!r) {
        MemoryManager::Free(data);
        return;
    }
    if (!data || size <= 0) {
        MemoryManager::Free(data);
        // The slot's load error is not set here; FinishTexture sets it when it sees state 12.
        r->state.store(kTexReqReadFailed);
        return;
    }
    r->data.store(data);
    r->dataSize.store(size);
    // The state is stored last, so a step that sees it finds the bytes and size in place. Without
    // prefetch no decode job is used and the request goes straight to state 5.
    r->state.store(r->prefetch ? kTexReqChooseDecoder : kTexReqCreateFromFile);
}

void TextureLoadManager::OnImageDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t id) {
    TextureLoadManager& m = g_TextureLoadManager;
    MutexLock lock(m.GetMutex());
    TextureLoadRequest* r = m.FindTextureRequest(id);
    if (!r) {
        // A request dropped by Reset while its decode ran ends here.
        for (TextureLoadRequest** at = &m.m_orphans; *at; at = &(*at)->next) {
            if ((*at)->id != id) continue;
            TextureLoadRequest* orphan = *at;
            *at = orphan->next;
            DeleteTextureRequest(orphan);
            // The loop must stop here: the link may now be null, and advancing would follow it.
            break;
        }
        MemoryManager::Free(pixels);
        return;
    }
    if (!pixels) {
        // The slot's load error stays as it was, so a waiting group does not see a failed page; it
        // ends once none of its texture requests are left. The encoded bytes are freed by
        // FinishTexture.
        r->state.store(kTexReqDecodeFailed);
        return;
    }
    r->pixels.store(pixels);
    r->pixelWidth.store(width);
    r->pixelHeight.store(height);
    // Stored after the pixels and their size, which state 6 reads.
    r->state.store(kTexReqCreateFromPixels);
}

// ---- texture requests ----

namespace {
// A whole file read into the request: its next state, or 12 (and the
// slot's load error) when it gave nothing.
void TakeRead(TextureLoadRequest* r, uint8_t* data, int32_t size, int32_t next) {
    if (!data || size <= 0) {
        MemoryManager::Free(data);
        r->slotRecord->loadError = -1;
        r->state.store(kTexReqReadFailed);
        return;
    }
    r->data.store(data);
    r->dataSize.store(size);
    r->state.store(next);
}
}  // namespace

void TextureLoadManager::LocateAndRead(TextureLoadRequest* r, bool asynchronous) {
    r->fileName = PageFileName(r->slotRecord);
    const char* name = r->fileName.c_str();
    int32_t size = 0;
    // The save area comes first, so a file there takes the place of a bundled file of the same
    // name. It is read whole even when asynchronous, which skips state 2.
    if (LoadSave_SaveFileExists(name)) {
        uint8_t* data = LoadSave_ReadSaveFile(name, &size);
        TakeRead(r, data, size, asynchronous && r->prefetch ? kTexReqChooseDecoder : kTexReqCreateFromFile);
    } else if (asynchronous) {
        // The callback runs before the read returns on this platform.
        r->state.store(kTexReqReading);
        // The zeros passed on failure are never used: null data makes TakeRead set the load error
        // and state 12.
        if (!LoadSave_ReadBundleFileWithCallback(name, OnBundleRead, IdToUser(r->id))) TakeRead(r, nullptr, 0, 0);
    } else {
        uint8_t* data = LoadSave_ReadBundleFile(name, &size);
        TakeRead(r, data, size, kTexReqCreateFromFile);
    }
}

void TextureLoadManager::ChooseDecoder(TextureLoadRequest* r) {
    const uint8_t* data = r->data.load();
    const int32_t size = r->dataSize.load();
    uint32_t word = 0;
    // Data shorter than 4 bytes leaves the word at 0, which matches no test below and leads to
    // state 5. The constants are in little-endian order: a GIF starting with bytes 47 49 46 38
    // reads as 0x38464947.
    if (size >= 4) memcpy(&word, data, 4);
    bool (*job)(const uint8_t*, int32_t, ImageDecodeCallback, void*, int32_t, bool) = nullptr;
    int32_t kind = kDecodeNone;
    if (word == 0x38464947u) {
        kind = kDecodeGIF, job = ReadGIF_Job;
    } else if (word == 0x474E5089u) {
        kind = kDecodePNG, job = ReadPNG_Job;
    } else if (word == 0x716F6966u || word == 0x716F7A32u) {
        kind = kDecodeQOI, job = ReadQOIF_Job;
    } else if (size >= 3 && (word & 0xFFFFFFu) == 0xFFD8FFu) {
        // Just three bytes are compared, because the fourth differs between JPEG files.
        kind = kDecodeJPEG, job = ReadJPEG_Job;
    } else if (word == 0x5CA1AB13u) {
        // The kind is recorded but no job is set, so ASTC data takes the same way to state 5 as
        // unrecognised data.
        kind = kDecodeASTC;
    }
    r->decodeKind.store(kind);
    if (!job) {
        r->state.store(kTexReqCreateFromFile);
        return;
    }
    // State 4 before the job exists: its callback may run at once.
    r->state.store(kTexReqDecoding);
    // The job reads the request's buffer in place, so nothing may free that buffer while the state
    // is 4. If the job is refused, state 5 makes the object from the same bytes.
    if (!job(data, size, OnDecoded, IdToUser(r->id), -1, true)) r->state.store(kTexReqCreateFromFile);
}

// States 5 and 6: the object from the encoded bytes; false when there were none.
bool TextureLoadManager::CreateFromFile(TextureLoadRequest* r) {
    TextureSlot* s = r->slotRecord;
    const int32_t size = r->dataSize.load();
    // The request gives up its bytes here, so a later FreeData finds null. This function frees
    // them itself only when it fails.
    uint8_t* data = r->data.exchange(nullptr);
    r->dataSize.store(0);
    if (!data || size <= 0) {
        MemoryManager::Free(data);
        s->loadError = -1;
        r->state.store(kTexReqReadFailed);
        return false;
    }
    if (g_TextureDebugLevel >= 1)
        g_DebugConsole->Output("Loaded texture - %s - %d(%08x)\n", r->fileName.c_str(), size, static_cast<uint32_t>(size));
    TextureObject* t = Graphics::CreateTextureFromData(data, size, nullptr, kFormatRGBA8, 0);
    // Must come before the slot's sizes are filled in, since they are copied from the object.
    Graphics::ReadTextureHeader(t);
    t->slot = r->slot;
    s->width = s->textureWidth = t->width;
    s->height = s->textureHeight = t->height;
    // The size of one texel in texture coordinates: a width of 256 gives 0.00390625. A width of 0
    // gives 1 instead of a division by zero.
    s->texelWidth = t->width > 0 ? 1.0f / float(t->width) : 1.0f;
    s->texelHeight = t->height > 0 ? 1.0f / float(t->height) : 1.0f;
    // With a texture set and borrowed cleared, OwnObject becomes true and other requests for this
    // slot skip their load.
    s->texture = t;
    s->borrowed = 0;
    return true;
}

void TextureLoadManager::FinishTexture(TextureLoadRequest* r) {
    FreeData(r);
    FreePixels(r);
    TextureSlot* s = r->slotRecord;
    // Covers reads that failed in OnFileRead, which stores just the state. The slot is null for a
    // request that ended as a bad slot.
    if (s && r->state.load() == kTexReqReadFailed) s->loadError = -1;
    if (s) TextureGroup_UpdateStatus(s->group);
    // Stored last: until now GroupHasPendingTextures still counts this request, so the group's
    // flags are up to date before it stops counting.
    r->state.store(kTexReqFinished);
}

void TextureLoadManager::StepTextureOnce(TextureLoadRequest* r, bool asynchronous) {
    TextureSlot* s = r->slotRecord;
    // A prefetching request passes through the upload state; a plain one ends once the object
    // exists and leaves its upload for later.
    const int32_t doneOrUpload = r->prefetch ? kTexReqUpload : kTexReqDone;
    switch (r->state.load()) {
    case kTexReqNew:
        r->slotRecord = GR_Texture_GetEntry(r->slot);
        r->state.store(r->slotRecord ? kTexReqLocate : kTexReqBadSlot);
        // Linked even when the slot is bad, so that Update finishes and deletes the request. The
        // link also has to exist before the next step starts a read, whose callback searches the
        // list.
        if (asynchronous) LinkTexture(r);
        break;
    case kTexReqLocate:
        if (r->cancelled) r->state.store(kTexReqCancelled);
        else if (!s) r->state.store(kTexReqBadSlot);
        else if (OwnObject(s)) r->state.store(doneOrUpload);
        else LocateAndRead(r, asynchronous);
        break;
    case kTexReqChooseDecoder:
        if (r->cancelled) {
            FreeData(r);
            r->state.store(kTexReqCancelled);
        } else if (OwnObject(s)) {
            FreeData(r);
            r->state.store(doneOrUpload);
        } else if (!r->data.load() || r->dataSize.load() <= 0) {
            if (s) s->loadError = -1;
            r->state.store(kTexReqReadFailed);
        } else {
            ChooseDecoder(r);
        }
        break;
    case kTexReqCreateFromFile:
        if (r->cancelled) {
            FreeData(r);
            r->state.store(kTexReqCancelled);
        } else if (!s) {
            r->state.store(kTexReqBadSlot);
        } else if (OwnObject(s)) {
            FreeData(r);
            r->state.store(doneOrUpload);
        } else if (CreateFromFile(r)) {
            r->state.store(doneOrUpload);
        }
        // When CreateFromFile fails it has already stored state 12, so no branch handles it here;
        // the next step finishes the request.
        break;
    case kTexReqCreateFromPixels:
        if (r->cancelled) {
            FreeData(r);
            FreePixels(r);
            r->state.store(kTexReqCancelled);
        } else if (!s) {
            r->state.store(kTexReqBadSlot);
        } else if (OwnObject(s)) {
            FreeData(r);
            FreePixels(r);
            // Goes straight to done even with prefetch, unlike state 5: this state uploads the
            // decoded pixels itself, so state 7 is not needed.
            r->state.store(kTexReqDone);
        } else if (CreateFromFile(r)) {
            if (uint8_t* pixels = r->pixels.exchange(nullptr)) {
                // The object had to be made from the encoded bytes first; the worker's pixels are
                // then uploaded into it. They still belong to the request afterwards and are freed
                // here.
                Graphics::RestoreTextureWithData(s->texture, pixels, r->pixelWidth.load(), r->pixelHeight.load());
                MemoryManager::Free(pixels);
            }
            r->state.store(kTexReqDone);
        }
        break;
    case kTexReqUpload:
        if (r->cancelled) {
            r->state.store(kTexReqCancelled);
        } else {
            // Tested again because the slot may have been emptied since the previous step, a frame
            // ago when asynchronous. The request then finishes without an upload.
            if (OwnObject(s)) Graphics::RestoreTexture(s->texture);
            r->state.store(kTexReqDone);
        }
        break;
    case kTexReqDone:
    case kTexReqCancelled:
    case kTexReqBadSlot:
    case kTexReqReadFailed:
    case kTexReqDecodeFailed:
    case kTexReqDecodeFailedOther:
        // Success, cancellation and failure all end here, so the buffers are released and the
        // group's flags recomputed whatever the outcome.
        FinishTexture(r);
        break;
    default:  // 2 and 4 wait for their callback; 10 is finished
        break;
    }
}

bool TextureLoadManager::StepTextureLoad(TextureLoadRequest* r, bool asynchronous) {
    if (asynchronous) {
        StepTextureOnce(r, true);
        return r->state.load() == kTexReqFinished;
    }
    // A synchronous prefetch of a readable page runs through states 0, 1, 5, 7, 8 and 10 in this
    // loop, with no decode job.
    for (;;) {
        const int32_t state = r->state.load();
        if (state == kTexReqFinished) return true;
        // Nothing but a callback moves these on: stepping cannot finish them.
        if (state == kTexReqReading || state == kTexReqDecoding) return false;
        StepTextureOnce(r, false);
    }
}

// ---- group requests ----

bool TextureLoadManager::GroupHasPendingTextures(int32_t group) {
    const TextureGroup* g = TextureGroup_Get(group);
    if (!g) return false;
    MutexLock lock(GetMutex());
    for (TextureLoadRequest* r = m_textureHead; r; r = r->next) {
        if (r->state.load() == kTexReqFinished) continue;
        // Matching goes by slot, so a request made by EnsurePage for one of the group's pages
        // counts too, as does a cancelled one that has not finished yet.
        for (int32_t slot : g->textures)
            if (slot == r->slot) return true;
    }
    return false;
}

// One transition; *answered when the step gave the request's answer (the
// return value), which ends a synchronous loop.
bool TextureLoadManager::StepGroupOnce(TextureGroupRequest* r, bool asynchronous, bool* answered) {
    *answered = false;
    TextureGroup* g = TextureGroup_Get(r->group);
    switch (r->state) {
    case kGroupReqNew:
        if (g) {
            for (int32_t slot : g->textures) {
                // List entries outside the texture table get no request. GR_Texture_Count is the
                // upper bound, so the last valid slot is the count minus 1.
                if (slot < 0 || slot >= GR_Texture_Count()) continue;
                TextureLoadRequest* t = MakeTextureRequest(slot, r->prefetch);
                if (asynchronous) {
                    // This first step links the request, which from then on belongs to the texture
                    // list; do not delete it here.
                    StepTextureLoad(t, true);
                } else {
                    // Synchronous steps never start a decode job: nothing else holds the request.
                    StepTextureLoad(t, false);
                    DeleteTextureRequest(t);
                }
            }
            r->state = kGroupReqWaiting;
        } else {
            r->state = kGroupReqBadGroup;
        }
        if (asynchronous) {
            // The state was set before linking, and a bad group is linked as well, so that Update
            // disposes of it. The answer true means the request was taken on, not that the group
            // is loaded.
            LinkGroup(r);
            *answered = true;
            return true;
        }
        return false;
    case kGroupReqWaiting:
        if (!g) {
            r->state = kGroupReqBadGroup;
        } else if (r->cancelled) {
            r->state = kGroupReqCancelled;
        } else {
            // Recomputed before the flags are read, so the decision rests on the pages as they are
            // now.
            TextureGroup_UpdateStatus(r->group);
            // Tested first: one failed page ends the group request at once, even while requests
            // for other pages are still running.
            if (g->failed) {
                r->state = kGroupReqFailed;
            } else if (g->loaded && (!r->prefetch || g->fetched)) {
                r->state = kGroupReqLoaded;
            } else if (!asynchronous || !GroupHasPendingTextures(r->group)) {
                // Nothing left that could load the group: a page outside the
                // table, a decode that gave nothing, or a synchronous step.
                r->state = g->loaded ? kGroupReqLoaded : kGroupReqFailed;
            }
        }
        return false;
    case kGroupReqLoaded:
    case kGroupReqCancelled:
        r->state = kGroupReqFinished;
        *answered = true;
        return true;
    case kGroupReqBadGroup:
    case kGroupReqFailed:
        r->state = kGroupReqFinished;
        *answered = true;
        return false;
    default:
        *answered = true;
        return false;
    }
}

bool TextureLoadManager::StepGroupLoad(TextureGroupRequest* r, bool asynchronous) {
    bool answered = false;
    if (asynchronous) return StepGroupOnce(r, true, &answered);
    // This ends because a synchronous step never stays in the waiting state. A good load takes
    // three rounds: 0 to 1, 1 to 2, then 2 to 4 with the answer true.
    for (;;) {
        const bool result = StepGroupOnce(r, false, &answered);
        if (answered) return result;
    }
}

bool TextureLoadManager::LoadGroup(int32_t group, bool prefetch, bool asynchronous) {
    TextureGroup* g = TextureGroup_Get(group);
    if (!g) {
        g_DebugConsole->Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->loadType == kTextureGroupDefault) {
        g_DebugConsole->Output(
            "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"%s\" is of "
            "type Default\n",
            g->name);
        return true;
    }
    // With prefetch, being loaded is not enough: the textures must be on the GPU as well,
    // otherwise a request is still made.
    if (g->loaded && (!prefetch || g->fetched)) return true;
    if (HasGroupRequest(group, prefetch)) return false;
    auto* r = new TextureGroupRequest;
    r->id = NextId(&m_groupIds);
    r->group = group;
    r->prefetch = prefetch ? 1 : 0;
    const bool result = StepGroupLoad(r, asynchronous);
    if (asynchronous) return result;
    // A synchronous request was never linked, so it is deleted here. The answer comes from the
    // group's flags, not from the step: a prefetch that loaded the pages without reaching the GPU
    // steps to true but returns false.
    delete r;
    return g->loaded && (!prefetch || g->fetched);
}

bool TextureLoadManager::UnloadGroup(int32_t group) {
    TextureGroup* g = TextureGroup_Get(group);
    if (!g) {
        g_DebugConsole->Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->loadType == kTextureGroupDefault) {
        g_DebugConsole->Output("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                               g->name);
        return false;
    }
    // Must come before the pages are freed, or requests under way would load them again.
    // Cancelling sets a flag that each working step checks first; Update removes the requests
    // later.
    CancelGroupRequests(group, true);
    // Queued drawing may still use the group's textures.
    GR_Batch_Flush();
    for (int32_t slot : g->textures) {
        if (!GR_Texture_GetEntry(slot)) continue;
        GR_Texture_Free(slot);
        g->loaded = 0;
    }
    // Recomputed after the last page is freed, so that fetched and failed also match the emptied
    // slots.
    TextureGroup_UpdateStatus(group);
    return true;
}

void TextureLoadManager::CancelTextureRequests(int32_t slot, bool alsoGroups) {
    MutexLock lock(GetMutex());
    for (TextureLoadRequest* r = m_textureHead; r; r = r->next)
        if (r->slot == slot) r->cancelled = 1;
    const TextureSlot* s = GR_Texture_GetEntry(slot);
    // A slot outside the table or without a valid group has no group request to cancel.
    if (!alsoGroups || !s || !TextureGroup_Get(s->group)) return;
    for (TextureGroupRequest* r = m_groupHead; r; r = r->next)
        if (r->group == s->group) r->cancelled = 1;
}

void TextureLoadManager::CancelGroupRequests(int32_t group, bool alsoTextures) {
    MutexLock lock(GetMutex());
    // Walking on without saving the next pointer works because cancelling sets flags and unlinks
    // nothing.
    for (TextureGroupRequest* r = m_groupHead; r; r = r->next)
        if (r->group == group) CancelGroupRequest(r, alsoTextures);
}

void TextureLoadManager::CancelGroupRequest(TextureGroupRequest* request, bool alsoTextures) {
    MutexLock lock(GetMutex());
    request->cancelled = 1;
    const TextureGroup* g = TextureGroup_Get(request->group);
    if (!alsoTextures || !g) return;
    // Cancels each texture request for the group's slots, including those that EnsurePage made
    // rather than this group request.
    for (TextureLoadRequest* r = m_textureHead; r; r = r->next)
        for (int32_t slot : g->textures)
            if (slot == r->slot) r->cancelled = 1;
}

// ---- what drawing asks ----

void TextureLoadManager::EnsureGroup(int32_t group, bool synchronous) {
    // A plain request does not stop a prefetching one from being made. Pages that the first one
    // has loaded by then are not read again, because state 1 finds their object.
    if (HasGroupRequest(group, true)) return;
    auto* r = new TextureGroupRequest;
    r->id = NextId(&m_groupIds);
    r->group = group;
    r->prefetch = 1;
    // A caller's demand for synchronous loading overrides the setting; the setting matters only
    // when the caller leaves the choice open.
    const bool asynchronous = !synchronous && m_asynchronous;
    StepGroupLoad(r, asynchronous);
    if (!asynchronous) delete r;
}

void TextureLoadManager::EnsurePage(int32_t slot, bool synchronous) {
    // A live prefetching request is left to finish by itself, even when the caller asks for
    // synchronous loading.
    if (HasTextureRequest(slot, true)) return;
    TextureLoadRequest* r = MakeTextureRequest(slot, true);
    const bool asynchronous = !synchronous && m_asynchronous;
    StepTextureLoad(r, asynchronous);
    // Nothing else refers to a synchronous request. An asynchronous one is in the list now and is
    // deleted by UpdateTextureRequests.
    if (!asynchronous) DeleteTextureRequest(r);
}

// ---- the frame ----

void TextureLoadManager::UpdateTextureRequests() {
    // A bundle read inside a step runs its callback on this thread, which locks the mutex again,
    // so it has to be recursive.
    MutexLock lock(GetMutex());
    for (TextureLoadRequest* r = m_textureHead; r;) {
        // Saved before the step, because the request may be deleted below.
        TextureLoadRequest* next = r->next;
        // A linked request has already left state 0, so stepping it here cannot link it a second
        // time.
        StepTextureLoad(r, true);
        if (r->state.load() == kTexReqFinished) {
            UnlinkTexture(r);
            DeleteTextureRequest(r);
        }
        r = next;
    }
}

void TextureLoadManager::UpdateGroupRequests() {
    MutexLock lock(GetMutex());
    for (TextureGroupRequest* r = m_groupHead; r;) {
        TextureGroupRequest* next = r->next;
        StepGroupLoad(r, true);
        if (r->state == kGroupReqFinished) {
            UnlinkGroup(r);
            delete r;
        }
        r = next;
    }
}

// Textures go first so that a group request sees this frame's finished pages instead of waiting
// another frame. The sprite updater is optional and null until it is set.
void TextureLoadManager::Update() {
    UpdateTextureRequests();
    if (m_updateSpriteRequests) m_updateSpriteRequests();
    UpdateGroupRequests();
}

// ---- the page loader ----

void TextureLoadManager_InstallPageLoader() {
    TexturePageLoader& l = GR_Texture_PageLoader();
    l.isDynamicGroup = TextureGroup_IsDynamic;
    // An index outside the table reports not loaded.
    l.groupLoaded = [](int32_t group) {
        const TextureGroup* g = TextureGroup_Get(group);
        return g && g->loaded != 0;
    };
    l.loadGroup = [](int32_t group, bool synchronous) { g_TextureLoadManager.EnsureGroup(group, synchronous); };
    l.loadPage = [](int32_t slot, bool synchronous) { g_TextureLoadManager.EnsurePage(slot, synchronous); };
    // Clears just the loaded flag; fetched and failed keep their values until the next
    // recomputation. LoadGroup tests loaded first, so it no longer takes the group as present.
    l.groupUnloaded = [](int32_t group) {
        if (TextureGroup* g = TextureGroup_Get(group)) g->loaded = 0;
    };
    l.fallbackSlot = EmbeddedImage_FallbackSlot;
}
