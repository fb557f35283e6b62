// The request list, its records, the HTTP callbacks and posted events.
#include "data/async_request.h"

#include "data/ds_tables.h"
#include "data/ds_value.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/buffer_table.h"

HTTP_REQ_CONTEXT* g_HttpRequestList = nullptr;
// A linked record at or before the end of the list (null: unknown), so that
// appending does not walk the whole list: a burst of posted events would
// otherwise cost the square of its length.
static HTTP_REQ_CONTEXT* s_requestTail = nullptr;
int32_t g_HttpRequestNextId = 0;
int32_t g_AsyncLoad = -1;
HttpPlatform g_HttpPlatform;

namespace {
// Event maps are ds_maps (tests may put their own service in place).
AsyncMapService DsMapService() {
    AsyncMapService service;
    service.create = [] { return DsMap_CreateWithEntries(0); };
    service.destroy = DsMap_DestroyByIndex;
    service.addText = [](int32_t index, const char* key, const char* value) { DsMap_AddString(index, key, value); };
    service.addNumber = [](int32_t index, const char* key, double value) { DsMap_AddReal(index, key, value); };
    service.lock = Ds_Lock;
    service.unlock = Ds_Unlock;
    service.identity = [](int32_t index) {
        const uint32_t id = Ds_IdentityAt(DS_MARK_MAP, index);
        return id == DS_IDENTITY_NONE ? 0u : id;
    };
    return service;
}

AsyncMapService g_maps = DsMapService();

// "DsMutex" for the span of a scope, when the ds containers provide it.
struct DsLock {
    DsLock() {
        if (g_maps.lock) g_maps.lock();
    }
    ~DsLock() {
        if (g_maps.unlock) g_maps.unlock();
    }
};

char* CopyText(const char* text) { return text ? MemoryManager::StrDup(text) : nullptr; }
}  // namespace

void AsyncRequest_SetMapService(const AsyncMapService& service) { g_maps = service; }
void AsyncRequest_ResetMapService() { g_maps = DsMapService(); }
const AsyncMapService& AsyncRequest_MapService() { return g_maps; }

int32_t AsyncMap_Create(const AsyncMapEntry* entries, int32_t count) {
    if (!g_maps.create) return -1;
    DsLock lock;
    int32_t index = g_maps.create();
    for (int32_t i = 0; i < count && index >= 0; ++i) {
        if (entries[i].text) {
            if (g_maps.addText) g_maps.addText(index, entries[i].key, entries[i].text);
        } else if (g_maps.addNumber) {
            g_maps.addNumber(index, entries[i].key, entries[i].number);
        }
    }
    return index;
}

void AsyncMap_Destroy(int32_t index) {
    if (index < 0 || !g_maps.destroy) return;
    DsLock lock;
    g_maps.destroy(index);
}

Mutex& LoadSave_RequestMutex() {
    static Mutex* mutex = new Mutex("HttpMutex");
    return *mutex;
}

void LoadSave_UnlockRequests() { LoadSave_RequestMutex().Unlock(); }

// ---------------------------------------------------------------------------
// Records

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url, int32_t bufferSize, AsyncCompletionFn completion,
                                   AsyncCleanupFn cleanup, void* userContext, bool append) {
    MutexLock requests(LoadSave_RequestMutex());
    DsLock maps;
    // What may run out of memory comes first, and goes again when it does
    // (no destructor runs for a record left unmade): the record joins the
    // list only once it is whole.
    struct Unmade {
        HTTP_REQ_CONTEXT* record;
        ~Unmade() {
            if (!record) return;
            MEM_FREE(record->m_pData);
            MEM_FREE(record->m_pURL);
        }
    } unmade{this};
    if (bufferSize > 0) {
        m_pData = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(bufferSize)));
        if (m_pData) memset(m_pData, 0xFF, size_t(bufferSize));
    }
    m_Capacity = m_pData ? bufferSize : 0;
    m_pURL = CopyText(url);
    m_ResponseHeaders = g_maps.create ? g_maps.create() : -1;
    unmade.record = nullptr;
    if (append && g_HttpRequestList) {
        HTTP_REQ_CONTEXT* tail = s_requestTail ? s_requestTail : g_HttpRequestList;
        while (tail->m_pNext) tail = tail->m_pNext;
        tail->m_pNext = this;
        s_requestTail = this;
    } else {
        if (!g_HttpRequestList) s_requestTail = this;
        m_pNext = g_HttpRequestList;
        g_HttpRequestList = this;
    }
    m_pfnCompletion = completion;
    m_pfnCleanup = cleanup;
    m_pUserContext = userContext;
    m_Id = g_HttpRequestNextId++;
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
    MutexLock requests(LoadSave_RequestMutex());
    if (s_requestTail == this) s_requestTail = nullptr;
    MEM_FREE(m_pData);
    MEM_FREE(m_pURL);
    m_pData = nullptr;
    m_pURL = nullptr;
    if (m_ResponseHeaders != -1) AsyncMap_Destroy(m_ResponseHeaders);
}

ThreadedRequest::ThreadedRequest(AsyncCompletionFn completion)
    : HTTP_REQ_CONTEXT(nullptr, 0, completion, nullptr, nullptr, true) {
    m_pfnProcess = Process;
}

ThreadedRequest::~ThreadedRequest() { JoinWorker(); }

void ThreadedRequest::JoinWorker() {
    if (m_worker.joinable()) m_worker.join();
}

void ThreadedRequest::Process(HTTP_REQ_CONTEXT* record) {
    auto* r = static_cast<ThreadedRequest*>(record);
    if (r->m_State == eRequest_Complete) return;
    if (!r->m_worker.joinable() && !r->m_done.load(std::memory_order_acquire)) {
        r->m_worker = std::thread([r] {
            r->Work();
            r->m_done.store(true, std::memory_order_release);
        });
        return;
    }
    if (!r->m_done.load(std::memory_order_acquire)) return;
    r->m_worker.join();
    r->m_State = eRequest_Complete;
}

// ---------------------------------------------------------------------------
// HTTP

namespace {
void StartOrFail(HTTP_REQ_CONTEXT* record, bool started) {
    if (started) return;
    static const char kReason[] = "no HTTP client on this platform";
    LoadSave_HttpCompleted(kReason, 500, nullptr, record->m_Id, int32_t(sizeof kReason), nullptr);
}
}  // namespace

bool Http_IsToken(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && (c == 0 || !strchr("!#$%&'*+-.^_`|~", c))) return false;
    }
    return true;
}

void LoadSave_HttpGet(const char* url, AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* user) {
    auto* record = new HTTP_REQ_CONTEXT(url, 131072, completion, cleanup, user, false);
    if (g_HttpPlatform.get) g_HttpPlatform.get(url, record->m_Id);
    StartOrFail(record, g_HttpPlatform.get != nullptr);
}

void LoadSave_HttpPost(const char* url, const char* body, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                       void* user) {
    auto* record = new HTTP_REQ_CONTEXT(url, 131072, completion, cleanup, user, false);
    if (g_HttpPlatform.post) g_HttpPlatform.post(url, body, record->m_Id);
    StartOrFail(record, g_HttpPlatform.post != nullptr);
}

void LoadSave_HttpRequest(const char* url, const char* method, const char* headers, const void* body,
                          AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* user, int32_t bodyLength) {
    auto* record = new HTTP_REQ_CONTEXT(url, 131072, completion, cleanup, user, false);
    // A method that is not a token would rewrite the request line: nothing is
    // sent and the request fails as one that reached no server. No method (or
    // an empty one) leaves the choice to the client.
    if (method && *method && !Http_IsToken(method)) {
        static const char kReason[] = "the request method is not an HTTP token";
        g_ReleaseConsole->Output("http_request: %s: nothing sent\n", kReason);
        LoadSave_HttpCompleted(kReason, 0, nullptr, record->m_Id, int32_t(sizeof kReason), nullptr);
        return;
    }
    if (g_HttpPlatform.request) g_HttpPlatform.request(url, method, headers, body, record->m_Id, bodyLength);
    StartOrFail(record, g_HttpPlatform.request != nullptr);
}

void LoadSave_HttpReceivedBytes(int32_t id, int32_t expectedLength, int32_t byteCount) {
    MutexLock requests(LoadSave_RequestMutex());
    for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r; r = r->m_pNext) {
        if (r->m_Id != id) continue;
        r->m_State = eRequest_Receiving;
        r->m_Received += byteCount;
        r->m_ContentLength = expectedLength;
        return;
    }
}

void LoadSave_HttpCompleted(const void* body, int32_t status, const char* headers, int32_t id, int32_t bodyLength,
                            const char* finalUrl) {
    MutexLock requests(LoadSave_RequestMutex());
    for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r; r = r->m_pNext) {
        if (r->m_Id != id) continue;
        r->m_State = eRequest_Complete;
        r->m_HttpStatus = status;
        LoadSave_ParseResponseHeaders(r, headers);
        if (finalUrl) {
            MEM_FREE(r->m_pURL);
            r->m_pURL = CopyText(finalUrl);
        }
        if (body && bodyLength >= 0) {
            if (r->m_Capacity < bodyLength || !r->m_pData) {
                MEM_FREE(r->m_pData);
                r->m_pData = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(bodyLength) + 1));
            }
            if (r->m_pData) memcpy(r->m_pData, body, size_t(bodyLength));
            r->m_Capacity = bodyLength;
            r->m_Received = bodyLength;
        }
    }
}

void LoadSave_ParseResponseHeaders(HTTP_REQ_CONTEXT* record, const char* headers) {
    if (!headers || record->m_ResponseHeaders < 0 || !g_maps.addText) return;
    DsLock lock;
    Http_ForEachHeaderLine(headers, [&](const std::string& name, const std::string& value) {
        g_maps.addText(record->m_ResponseHeaders, name.c_str(), value.c_str());
    });
}

// ---------------------------------------------------------------------------
// Posted events

HTTP_REQ_CONTEXT* LoadSave_QueueAsyncEventWithBuffer(int32_t mapIndex, int32_t bufferIndex, int32_t eventNumber) {
    // The payload goes again when the record's block is refused.
    auto payload = std::make_unique<AsyncEventPayload>(AsyncEventPayload{mapIndex, eventNumber, bufferIndex});
    MutexLock requests(LoadSave_RequestMutex());
    auto* record = new HTTP_REQ_CONTEXT(nullptr, 0, LoadSave_AsyncEventResult, LoadSave_AsyncEventCleanup,
                                        payload.get(), true);
    payload.release();
    record->m_State = eRequest_Complete;
    return record;
}

HTTP_REQ_CONTEXT* LoadSave_QueueAsyncEvent(int32_t mapIndex, int32_t eventNumber) {
    return LoadSave_QueueAsyncEventWithBuffer(mapIndex, -1, eventNumber);
}

int32_t LoadSave_AsyncEventResult(HTTP_REQ_CONTEXT*, void* payload, int32_t* mapIndex) {
    auto* p = static_cast<AsyncEventPayload*>(payload);
    *mapIndex = p->mapIndex;
    return p->eventNumber;
}

void LoadSave_AsyncEventCleanup(HTTP_REQ_CONTEXT* record) {
    auto* p = static_cast<AsyncEventPayload*>(record->m_pUserContext);
    if (!p) return;
    AsyncMap_Destroy(p->mapIndex);
    if (p->bufferIndex >= 0) Buffer_Free(p->bufferIndex);
    delete p;
    record->m_pUserContext = nullptr;
}

// ---------------------------------------------------------------------------
// The walk

namespace {
// The identity of the map at an index; with no identity service the index is all there is.
uint32_t MapIdentity(int32_t index) {
    if (index < 0) return 0;
    return g_maps.identity ? g_maps.identity(index) : static_cast<uint32_t>(index) + 1;
}

// Runs an event's code with "HttpMutex" and "DsMutex" let go (once each, as
// the walk took them): the code may call built-ins that take locks of their
// own ("SocketMutex", the audio's), which other code holds while it posts an
// event. Taken again in their order afterwards, also when the code throws.
void DeliverUnlocked(AsyncDeliverFn deliver, int32_t event, int32_t mapIndex) {
    if (g_maps.unlock) g_maps.unlock();
    LoadSave_RequestMutex().Unlock();
    struct Relock {
        ~Relock() {
            LoadSave_RequestMutex().Lock();
            if (g_maps.lock) g_maps.lock();
        }
    } relock;
    deliver(event, mapIndex);
}

// The records taken off the list whose completion is being delivered,
// linked through m_pNext (the innermost walk's first). Their event code may
// end the game: a fatal error tears it down and ends the process from
// inside the walk, and LoadSave_ClearRequests frees these with the rest.
HTTP_REQ_CONTEXT* s_delivering = nullptr;

void Destroy(HTTP_REQ_CONTEXT* record) {
    if (!record) return;
    if (record->m_pfnCleanup) record->m_pfnCleanup(record);
    delete record;
}

// Holds a record taken off the list through its delivery, and frees it
// when the delivery unwinds (an exception through the event code).
class DeliveryHold {
public:
    explicit DeliveryHold(HTTP_REQ_CONTEXT* record) : m_record(record) {
        record->m_pNext = s_delivering;
        s_delivering = record;
    }
    ~DeliveryHold() {
        if (HTTP_REQ_CONTEXT* record = Take()) Destroy(record);
    }
    DeliveryHold(const DeliveryHold&) = delete;
    DeliveryHold& operator=(const DeliveryHold&) = delete;

    // The record, now the caller's to free; null when a teardown run by
    // its event code has freed it already.
    HTTP_REQ_CONTEXT* Take() {
        HTTP_REQ_CONTEXT* record = m_record;
        m_record = nullptr;
        for (HTTP_REQ_CONTEXT** at = &s_delivering; record && *at; at = &(*at)->m_pNext) {
            if (*at == record) {
                *at = record->m_pNext;
                record->m_pNext = nullptr;
                return record;
            }
        }
        return nullptr;
    }
    bool Held() const {
        for (const HTTP_REQ_CONTEXT* at = s_delivering; at; at = at->m_pNext)
            if (at == m_record) return true;
        return false;
    }

private:
    HTTP_REQ_CONTEXT* m_record;
};

void Unlink(HTTP_REQ_CONTEXT* record) {
    if (record == s_requestTail) s_requestTail = nullptr;
    for (HTTP_REQ_CONTEXT** at = &g_HttpRequestList; *at; at = &(*at)->m_pNext) {
        if (*at == record) {
            *at = record->m_pNext;
            record->m_pNext = nullptr;
            return;
        }
    }
}
}  // namespace

void LoadSave_ProcessRequests(AsyncDeliverFn deliver) {
    MutexLock requests(LoadSave_RequestMutex());
    DsLock maps;
    // The walk starts again from the head after each delivery; records already
    // seen in this walk are passed over, so each runs once per frame. Only the
    // records there when the walk began take part: while an event's code runs
    // the locks are let go and other threads may go on posting, and a stream
    // of posts must not keep the frame in this walk. Later ones wait a frame.
    std::unordered_set<HTTP_REQ_CONTEXT*> present, seen;
    for (HTTP_REQ_CONTEXT* p = g_HttpRequestList; p; p = p->m_pNext) present.insert(p);
    HTTP_REQ_CONTEXT* r = g_HttpRequestList;
    while (r) {
        HTTP_REQ_CONTEXT* next = r->m_pNext;
        if (!r->m_bActive || seen.count(r) || !present.count(r)) {
            r = next;
            continue;
        }
        seen.insert(r);
        if (r->m_pfnProcess) r->m_pfnProcess(r);
        if (r->m_State == eRequest_Complete) {
            Unlink(r);
            DeliveryHold hold(r);
            g_AsyncLoad = -1;
            if (r->m_pfnCompletion) {
                int32_t index = -1;
                int32_t event = r->m_pfnCompletion(r, r->m_pUserContext, &index);
                g_AsyncLoad = index;
                const uint32_t own = MapIdentity(index);
                if (event >= 60 && deliver) DeliverUnlocked(deliver, event, index);
                if (!hold.Held()) {
                    // The event code's teardown freed the record and its map.
                    g_AsyncLoad = -1;
                    r = g_HttpRequestList;
                    continue;
                }
                // Only the event's own map goes: the event code may have
                // destroyed it and made another at the same index.
                const bool stillOwn = MapIdentity(index) == own;
                if (r->m_pfnCleanup == LoadSave_AsyncEventCleanup) {
                    // A posted event's clean-up releases its own map.
                    auto* payload = static_cast<AsyncEventPayload*>(r->m_pUserContext);
                    if (!stillOwn && payload) payload->mapIndex = -1;
                } else if (index >= 0 && stillOwn) {
                    AsyncMap_Destroy(index);
                }
            }
            g_AsyncLoad = -1;
            Destroy(hold.Take());
            // Delivered code may have changed the list: start again from the head.
            r = g_HttpRequestList;
            continue;
        }
        if (r->m_State == eRequest_Receiving && r->m_pfnCompletion) {
            AsyncMapEntry entries[] = {{"id", double(r->m_Id), nullptr},
                                       {"url", 0, r->m_pURL ? r->m_pURL : ""},
                                       {"status", 1, nullptr},
                                       {"contentLength", double(r->m_ContentLength), nullptr},
                                       {"sizeDownloaded", double(r->m_Received), nullptr}};
            int32_t index = AsyncMap_Create(entries, 5);
            g_AsyncLoad = index;
            const uint32_t own = MapIdentity(index);
            if (deliver) DeliverUnlocked(deliver, 62, index);
            g_AsyncLoad = -1;
            if (MapIdentity(index) == own) AsyncMap_Destroy(index);
        }
        r = next;
    }
}

void LoadSave_ClearRequests() {
    MutexLock requests(LoadSave_RequestMutex());
    s_requestTail = nullptr;
    for (HTTP_REQ_CONTEXT** list : {&g_HttpRequestList, &s_delivering}) {
        while (HTTP_REQ_CONTEXT* r = *list) {
            *list = r->m_pNext;
            Destroy(r);
        }
    }
}
