// The texture loading manager: brings back texture pages that are not in the
// game file (external pages "texture_%d.qbtex"), pages of dynamic texture
// groups ("%s/%s_%d%s" or "%s_%d%s": directory, group, file index,
// extension) and pages that were unloaded. Files are looked for in the save
// area before the bundle, through the file layer's confinement: a name that
// leaves both reads nothing.
//
// Requests are small state machines kept in lists, each stepped either to
// completion at once (synchronous loading) or one state per frame by Update
// at the start of the Draw phase (asynchronous loading, the default). File
// reads run on the main thread; decoding runs as image-codec jobs on the
// JobManager's workers, whose callbacks find their request by id under the
// recursive mutex "TextureLoadMutex" and store results atomically. Every
// OpenGL ES call stays on the main thread.
//
// Texture request states (one page):
//   0 new              slot inside the table: remember it, 1; else 11
//   1 locate and read  cancelled 9; the slot has its own object: 7 with
//                      prefetch, else 8; read from the save area (3 when
//                      asynchronous with prefetch, else 5) or start the
//                      bundle read (2, asynchronous) / read it whole (5);
//                      no data: load error -1, 12
//   2 reading          OnFileRead moves it on (3 or 5, 12 without data)
//   3 choose decoder   GIF, PNG, QOI, JPEG: 4 and a decode job (5 when the
//                      job cannot be submitted); anything else 5
//   4 decoding         OnImageDecoded stores the pixels: 6, or 13 for none
//   5 create from file the object is made from the encoded bytes; 7 or 8
//   6 create from pixels  as 5, then the decoded pixels are uploaded; 8
//   7 upload           the object is decoded and uploaded now; 8
//   8 done, 9 cancelled, 11 bad slot, 12 read failed, 13/14 decode failed:
//                      the group's flags are recomputed, then 10
//   10 finished        removed by Update
// Cancelled requests still pass through their finishing state; whatever
// data or pixels they hold is freed on the way. A request that waits on a
// decode keeps its encoded bytes until the job has ended.
//
// Group request states (a whole dynamic group):
//   0 new              a texture request for every listed slot (prefetch
//                      copied); 1; an invalid group 5
//   1 waiting          cancelled 3; failed 6; loaded (and fetched when
//                      prefetching) 2; once no texture request of the group
//                      is left the group cannot load any more: 2 when it
//                      loaded without reaching the GPU, else 6
//   2, 3               4, the step answers true
//   5, 6               4, the step answers false
//   4 finished         removed by Update
//
// Sprite load requests (sprites added at run time) are a third list stepped
// between the two others; that code plugs in through
// SetSpriteRequestUpdater and takes its ids from NextSpriteRequestId.
//
// Thread rules: the lists change only under the mutex; Update holds it for
// each walk. Callbacks whose request is gone free what they were given.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/mutex.h"

struct TextureSlot;

enum TextureRequestState : int32_t {
    kTexReqNew = 0,
    kTexReqLocate = 1,
    kTexReqReading = 2,
    kTexReqChooseDecoder = 3,
    kTexReqDecoding = 4,
    kTexReqCreateFromFile = 5,
    kTexReqCreateFromPixels = 6,
    kTexReqUpload = 7,
    kTexReqDone = 8,
    kTexReqCancelled = 9,
    kTexReqFinished = 10,
    kTexReqBadSlot = 11,
    kTexReqReadFailed = 12,
    kTexReqDecodeFailed = 13,
    kTexReqDecodeFailedOther = 14,
};

enum GroupRequestState : int32_t {
    kGroupReqNew = 0,
    kGroupReqWaiting = 1,
    kGroupReqLoaded = 2,
    kGroupReqCancelled = 3,
    kGroupReqFinished = 4,
    kGroupReqBadGroup = 5,
    kGroupReqFailed = 6,
};

// Decode kinds of a texture request.
enum TextureDecodeKind : int32_t { kDecodeNone = -1, kDecodePNG = 1, kDecodeQOI = 2, kDecodeGIF = 3, kDecodeJPEG = 4, kDecodeASTC = 5 };

struct TextureLoadRequest {
    int32_t id = 0;
    int32_t slot = -1;
    uint8_t prefetch = 0;  // 1: decode in a job and upload before finishing
    std::string fileName;  // the name the page was looked for under
    std::atomic<uint8_t*> data{nullptr};
    std::atomic<int32_t> dataSize{0};
    std::atomic<uint8_t*> pixels{nullptr};
    std::atomic<int32_t> pixelWidth{0}, pixelHeight{0};
    std::atomic<int32_t> decodeKind{kDecodeNone};
    std::atomic<int32_t> state{kTexReqNew};
    uint8_t cancelled = 0;
    TextureSlot* slotRecord = nullptr;
    TextureLoadRequest* next = nullptr;
    TextureLoadRequest* previous = nullptr;
};

struct TextureGroupRequest {
    int32_t id = 0;
    int32_t group = -1;
    uint8_t prefetch = 0;
    int32_t state = kGroupReqNew;
    uint8_t cancelled = 0;
    TextureGroupRequest* next = nullptr;
    TextureGroupRequest* previous = nullptr;
};

class TextureLoadManager {
public:
    TextureLoadManager() = default;
    TextureLoadManager(const TextureLoadManager&) = delete;
    TextureLoadManager& operator=(const TextureLoadManager&) = delete;

    // Marks the loader ready ("Create Error Form"); the mutex lives in static storage.
    void Init();
    bool Initialised() const { return m_initialised; }
    // Drops every request (teardown); decodes still running keep their
    // request until their callback, which frees it.
    void Reset();

    // Once per frame at the start of Draw: texture, sprite, then group requests.
    void Update();
    void UpdateTextureRequests();
    void UpdateGroupRequests();

    // Advance a request: one transition when asynchronous (state 0 also links
    // it into its list), else until it has finished. The texture step answers
    // whether the request reached state 10; the group step as its table says.
    bool StepTextureLoad(TextureLoadRequest* request, bool asynchronous);
    bool StepGroupLoad(TextureGroupRequest* request, bool asynchronous);

    // True when the group is (or is being) loaded; messages for a missing or
    // a default group.
    bool LoadGroup(int32_t group, bool prefetch, bool asynchronous);
    bool UnloadGroup(int32_t group);
    void CancelTextureRequests(int32_t slot, bool alsoGroups);
    void CancelGroupRequests(int32_t group, bool alsoTextures);
    void CancelGroupRequest(TextureGroupRequest* request, bool alsoTextures);

    // What GR_Texture_EnsureLoaded asks (the page loader): a group or a page
    // is loaded unless a prefetching request for it exists already.
    void EnsureGroup(int32_t group, bool synchronous);
    void EnsurePage(int32_t slot, bool synchronous);

    // Whether a live request (neither cancelled nor past its work) exists;
    // the group's is what "Loading" means.
    bool HasGroupRequest(int32_t group, bool prefetchOnly);
    bool HasTextureRequest(int32_t slot, bool prefetchOnly);
    // The texture request with that id, or null (under the mutex).
    TextureLoadRequest* FindTextureRequest(int32_t id);
    int32_t TextureRequestCount() const { return m_textureCount; }
    int32_t GroupRequestCount() const { return m_groupCount; }
    TextureLoadRequest* FirstTextureRequest() const { return m_textureHead; }
    TextureGroupRequest* FirstGroupRequest() const { return m_groupHead; }

    // Callbacks of bundle reads and decode jobs (user data: the request id).
    static void OnFileRead(uint8_t* data, int32_t size, int32_t id);
    static void OnImageDecoded(uint8_t* pixels, int32_t width, int32_t height, int32_t id);

    // Settings (texturegroup_set_mode). Automatic loading lives in the page
    // loader record (GR_Texture_PageLoader().autoLoad).
    bool AutoLoad() const;
    void SetAutoLoad(bool on);
    bool AsynchronousLoading() const { return m_asynchronous; }
    void SetAsynchronousLoading(bool on) { m_asynchronous = on; }
    uint8_t Debug() const { return m_debug; }
    void SetDebug(uint8_t debug) { m_debug = debug; }
    int32_t DefaultSprite() const { return m_defaultSprite; }
    void SetDefaultSprite(int32_t sprite) { m_defaultSprite = sprite; }

    Mutex& GetMutex();
    void Lock() { GetMutex().Lock(); }
    void Unlock() { GetMutex().Unlock(); }

    // The seam of the sprite load requests.
    void SetSpriteRequestUpdater(void (*update)()) { m_updateSpriteRequests = update; }
    int32_t NextSpriteRequestId() { return NextId(&m_spriteIds); }

private:
    static int32_t NextId(int32_t* counter);
    void LinkTexture(TextureLoadRequest* r);
    void UnlinkTexture(TextureLoadRequest* r);
    void LinkGroup(TextureGroupRequest* r);
    void UnlinkGroup(TextureGroupRequest* r);
    TextureLoadRequest* MakeTextureRequest(int32_t slot, bool prefetch);
    static void DeleteTextureRequest(TextureLoadRequest* r);
    void StepTextureOnce(TextureLoadRequest* r, bool asynchronous);
    void LocateAndRead(TextureLoadRequest* r, bool asynchronous);
    void ChooseDecoder(TextureLoadRequest* r);
    bool CreateFromFile(TextureLoadRequest* r);
    void FinishTexture(TextureLoadRequest* r);
    bool StepGroupOnce(TextureGroupRequest* r, bool asynchronous, bool* answered);
    bool GroupHasPendingTextures(int32_t group);

    TextureLoadRequest* m_textureHead = nullptr;
    TextureLoadRequest* m_textureTail = nullptr;
    int32_t m_textureCount = 0;
    TextureGroupRequest* m_groupHead = nullptr;
    TextureGroupRequest* m_groupTail = nullptr;
    int32_t m_groupCount = 0;
    // Requests whose decode was still running when the loader was reset.
    TextureLoadRequest* m_orphans = nullptr;

    uint8_t m_debug = 0;
    bool m_asynchronous = true;
    int32_t m_defaultSprite = -1;
    bool m_initialised = false;
    int32_t m_textureIds = 0, m_groupIds = 0, m_spriteIds = 0;
    void (*m_updateSpriteRequests)() = nullptr;
};

extern TextureLoadManager g_TextureLoadManager;

// Fills the texture table's page loader with this loader (every member but
// the default sprite's slot, which the sprites fill).
void TextureLoadManager_InstallPageLoader();
