// Asynchronous request records: every piece of work whose result reaches
// scripts as an asynchronous event travels in one HTTP_REQ_CONTEXT, linked
// into one request list that the frame walks (LoadSave_ProcessRequests).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "core/mutex.h"

class HTTP_REQ_CONTEXT;

using AsyncCompletionFn = int32_t (*)(HTTP_REQ_CONTEXT* record, void* userContext, int32_t* mapIndex);
using AsyncCleanupFn = void (*)(HTTP_REQ_CONTEXT* record);
using AsyncProcessFn = void (*)(HTTP_REQ_CONTEXT* record);

enum AsyncRequestState : int32_t { eRequest_Started = 1, eRequest_Receiving = 3, eRequest_Complete = 7 };

class HTTP_REQ_CONTEXT {
public:
    HTTP_REQ_CONTEXT(const char* url, int32_t bufferSize, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                     void* userContext, bool append);
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

    HTTP_REQ_CONTEXT* m_pNext = nullptr;
    uint8_t* m_pData = nullptr;
    void* m_pUserContext = nullptr;
    char* m_pURL = nullptr;
    AsyncCompletionFn m_pfnCompletion = nullptr;
    AsyncCleanupFn m_pfnCleanup = nullptr;
    AsyncProcessFn m_pfnProcess = nullptr;
    bool m_bActive = true;
    int32_t m_State = eRequest_Started;
    int32_t m_Id = 0;
    int32_t m_HttpStatus = 200;
    int32_t m_ResponseHeaders = -1;
    uint32_t m_DerivedFlag = 0;
    int32_t m_Capacity = 0;
    int32_t m_Received = 0;
    int32_t m_ContentLength = -1;
};

// A record whose work runs once on a thread of its own: the first walk of
// the list starts Work, the first walk after it has ended completes the
// record. Derived destructors call JoinWorker first.
class ThreadedRequest : public HTTP_REQ_CONTEXT {
public:
    explicit ThreadedRequest(AsyncCompletionFn completion);
    ~ThreadedRequest() override;

protected:
    virtual void Work() = 0;  // worker thread
    void JoinWorker();

private:
    static void Process(HTTP_REQ_CONTEXT* record);
    std::thread m_worker;
    std::atomic<bool> m_done{false};
};

// The ds_map services the records need: the ds containers provide them
// (ds_maps by default; AsyncRequest_SetMapService puts another in place, and
// without one no map is made: index -1).
struct AsyncMapService {
    int32_t (*create)() = nullptr;  // an empty map's index
    void (*destroy)(int32_t index) = nullptr;  // a map already gone is left alone
    // Adds a pair when the key is absent (an existing key keeps its first value).
    void (*addText)(int32_t index, const char* key, const char* value) = nullptr;
    void (*addNumber)(int32_t index, const char* key, double value) = nullptr;
    void (*lock)() = nullptr;  // "DsMutex"
    void (*unlock)() = nullptr;
    // Which map stands at an index now (0: none), so that a map destroyed and
    // made again at the same index is told apart; null: indices only.
    uint32_t (*identity)(int32_t index) = nullptr;
};
void AsyncRequest_SetMapService(const AsyncMapService& service);
// Back to the ds_map service that the engine uses.
void AsyncRequest_ResetMapService();
const AsyncMapService& AsyncRequest_MapService();

// One entry of a map made for an event: a text when `text` is set, else the number.
struct AsyncMapEntry {
    const char* key;
    double number;
    const char* text;
};
int32_t AsyncMap_Create(const AsyncMapEntry* entries, int32_t count);
void AsyncMap_Destroy(int32_t index);

extern HTTP_REQ_CONTEXT* g_HttpRequestList;
extern int32_t g_HttpRequestNextId;
extern int32_t g_AsyncLoad;  // the map index behind `async_load`, -1 outside delivery
Mutex& LoadSave_RequestMutex();  // "HttpMutex"
void LoadSave_UnlockRequests();

// The platform's HTTP client, installed by the platform shell at process
// start; without one a request completes at once with a failure (status 500
// and the reason as its body). The client calls LoadSave_HttpReceivedBytes and
// LoadSave_HttpCompleted only from `poll`, on the main thread, once a frame.
struct HttpPlatform {
    void (*get)(const char* url, int32_t id) = nullptr;
    void (*post)(const char* url, const char* body, int32_t id) = nullptr;
    void (*request)(const char* url, const char* method, const char* headers, const void* body, int32_t id,
                    int32_t bodyLength) = nullptr;
    void (*poll)() = nullptr;
};
extern HttpPlatform g_HttpPlatform;

void LoadSave_HttpGet(const char* url, AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* user);
void LoadSave_HttpPost(const char* url, const char* body, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                       void* user);
void LoadSave_HttpRequest(const char* url, const char* method, const char* headers, const void* body,
                          AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* user, int32_t bodyLength);
void LoadSave_HttpReceivedBytes(int32_t id, int32_t expectedLength, int32_t byteCount);
void LoadSave_HttpCompleted(const void* body, int32_t status, const char* headers, int32_t id, int32_t bodyLength,
                            const char* finalUrl);
void LoadSave_ParseResponseHeaders(HTTP_REQ_CONTEXT* record, const char* headers);
// An HTTP token (a method or a header name): one or more of the letters,
// digits and !#$%&'*+-.^_`|~. Anything else would change the request's lines.
bool Http_IsToken(const std::string& text);
// Calls f(name, value) for each line of header text that holds ": " (split at
// the first one); lines end at CR or LF, empty lines vanish.
template <class F>
void Http_ForEachHeaderLine(const std::string& text, F f) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t sep = line.find(": ");
        if (sep != std::string::npos) f(line.substr(0, sep), line.substr(sep + 2));
    }
}

struct AsyncEventPayload {
    int32_t mapIndex;
    int32_t eventNumber;
    int32_t bufferIndex;
};
// Posts an event that is already complete (any thread).
HTTP_REQ_CONTEXT* LoadSave_QueueAsyncEvent(int32_t mapIndex, int32_t eventNumber);
HTTP_REQ_CONTEXT* LoadSave_QueueAsyncEventWithBuffer(int32_t mapIndex, int32_t bufferIndex, int32_t eventNumber);
int32_t LoadSave_AsyncEventResult(HTTP_REQ_CONTEXT* record, void* payload, int32_t* mapIndex);
void LoadSave_AsyncEventCleanup(HTTP_REQ_CONTEXT* record);

// One walk of the request list (the frame's asynchronous phase): per-frame
// routines, progress events, completions. `deliver` performs the asynchronous
// Other event of that number while g_AsyncLoad names the map; it runs with
// "HttpMutex" and "DsMutex" let go (records posted meanwhile by other threads
// join this walk), so event code may call built-ins that take their own locks.
using AsyncDeliverFn = void (*)(int32_t eventNumber, int32_t mapIndex);
void LoadSave_ProcessRequests(AsyncDeliverFn deliver);
// Removes and destroys every record (runner teardown).
void LoadSave_ClearRequests();
