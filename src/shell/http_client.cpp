// The HTTP client over libcurl's multi interface on one worker thread. The
// library is loaded with the first request (curl_library.h).
#include "shell/http_client.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "data/async_request.h"
#include "shell/curl_library.h"

namespace {
using Clock = std::chrono::steady_clock;

// One request, owned by the worker once it has been queued.
struct Shared;

// Its address must stay the same until Release: libcurl holds raw pointers to it as private data
// and as the user data of both callbacks, and to the bytes of `body`. Moving the unique_ptr
// between lists keeps that address.
struct Transfer {
    Shared* shared = nullptr;
    int32_t id = 0;
    bool reportProgress = false;  // GET only
    std::string url, method, body;
    bool hasBody = false;
    std::vector<std::string> headers;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::string received;
    std::string headerText;  // of the last response (a redirect starts it again)
    bool tooLarge = false;
    // Configure, OnHeader and OnBody set it, and WorkerLoop measures a stall from it. Time spent
    // connecting therefore counts, while bytes sent do not move it.
    Clock::time_point lastActivity;
};

// `bytes` is a difference, not a total: HttpClient_Poll swaps the map out, so the next chunk
// starts a new entry at 0. Chunks of 1000 and 500 between two polls arrive as one report of 1500.
struct Progress {
    int32_t expected = -1;
    int32_t bytes = 0;
};

// Holds its own copies of the texts, because the transfer and its curl handle are released before
// the main thread reads the result.
struct Result {
    int32_t id;
    int32_t status;
    std::string headers, body, finalUrl;
    bool failed;
};

// What the main thread and the worker share, under `lock`.
struct Shared {
    std::mutex lock;
    std::vector<std::unique_ptr<Transfer>> incoming;
    std::map<int32_t, Progress> progress;  // bytes received since the last poll, by id
    std::vector<Result> results;
    bool stop = false;
};

std::mutex g_settingsLock;
HttpClientSettings g_settings;

// Taken before Shared::lock where both are held. The worker does not take this one, which is what
// lets HttpClient_Shutdown join it while holding the lock.
std::mutex g_clientLock;  // starting and stopping
Shared* g_shared = nullptr;
std::thread g_worker;
std::atomic<CURLM*> g_multi{nullptr};
// Set by the first start, before the worker exists; only read after.
const CurlLibrary* s_curl = nullptr;

// Runs on the worker inside multi_perform. Returning less than the n bytes offered makes libcurl
// abort the transfer with a write error.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->lastActivity = Clock::now();
    // The records count bytes in 32 bits.
    if (t->received.size() + n >= size_t(INT32_MAX)) {
        // With 2147483600 bytes received, a chunk of 46 is still taken and one of 47 reaches
        // INT32_MAX and is refused. The flag lets Finish report this reason instead of libcurl's
        // write error.
        t->tooLarge = true;
        return 0;
    }
    t->received.append(data, n);
    if (t->reportProgress && n > 0) {
        curl_off_t length = -1;
        s_curl->easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::lock_guard<std::mutex> lock(t->shared->lock);
        Progress& p = t->shared->progress[t->id];
        // -1 stands for an unknown length: the server announced none, or one that does not fit in
        // 32 bits.
        p.expected = length >= 0 && length <= INT32_MAX ? int32_t(length) : -1;
        p.bytes += int32_t(n);
    }
    return n;
}

// Called by libcurl once per complete header line; the data has no terminating zero, so the line
// is built from its length.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->lastActivity = Clock::now();
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t->headerText.clear();  // a new response: keep only the final one's headers
        return n;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // The blank line that closes the header block is dropped, and every kept line ends in "\r\n"
    // whichever ending it came with.
    if (!line.empty()) t->headerText += line + "\r\n";
    return n;
}

void Configure(Transfer* t, const HttpClientSettings& settings) {
    CURL* e = t->easy;
    s_curl->easy_setopt(e, CURLOPT_URL, t->url.c_str());
    s_curl->easy_setopt(e, CURLOPT_PRIVATE, t);
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    s_curl->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    s_curl->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    s_curl->easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    s_curl->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    s_curl->easy_setopt(e, CURLOPT_MAXREDIRS, long(settings.maxRedirects));
    s_curl->easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    s_curl->easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) {
        // The extra certificates join the system's trust store rather than replace it.
        s_curl->easy_setopt(e, CURLOPT_CAINFO, settings.caFile.c_str());
        s_curl->easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    s_curl->easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(settings.connectTimeoutMs));
    s_curl->easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    s_curl->easy_setopt(e, CURLOPT_WRITEDATA, t);
    s_curl->easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    s_curl->easy_setopt(e, CURLOPT_HEADERDATA, t);
    // Only the request's own headers go out (besides Host and the body's
    // length): libcurl's own Accept, the form Content-Type it gives a posted
    // body and its "Expect: 100-continue" on a large body are cleared unless
    // the request sets that header itself.
    for (const std::string& h : t->headers) t->headerList = s_curl->slist_append(t->headerList, h.c_str());
    for (const char* name : {"Accept", "Content-Type", "Expect"}) {
        const size_t n = strlen(name);
        bool given = false;
        // The colon must follow the name directly: "Accept-Encoding: gzip" has '-' at index 6, so
        // it does not count as "Accept". The comparison ignores case.
        for (const std::string& h : t->headers) given |= h.size() > n && h[n] == ':' && !strncasecmp(h.c_str(), name, n);
        // To libcurl, a name with a colon and no value means that its own header of that name is
        // left out.
        if (!given) t->headerList = s_curl->slist_append(t->headerList, (std::string(name) + ":").c_str());
    }
    // libcurl keeps this pointer without copying the list, so the list is freed only in Release.
    s_curl->easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
    if (t->hasBody) {
        // The explicit size lets the body hold zero bytes or be empty. POSTFIELDS does not copy,
        // so `body` must not change while the transfer runs; it also turns the request into a
        // POST.
        s_curl->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->body.size()));
        s_curl->easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
    }
    // The method is named only where libcurl would choose another: GET without a body and POST
    // with one need nothing, while PUT, POST without a body and GET with one do. HEAD uses NOBODY,
    // since a mere method name would leave libcurl waiting for a body.
    if (t->method == "HEAD") s_curl->easy_setopt(e, CURLOPT_NOBODY, 1L);
    else if (!t->method.empty() && (t->method != "GET" || t->hasBody) && (t->method != "POST" || !t->hasBody))
        s_curl->easy_setopt(e, CURLOPT_CUSTOMREQUEST, t->method.c_str());
    t->lastActivity = Clock::now();
}

// Must run before Release, as it still queries the easy handle. Only a failed transfer takes the
// error path: a complete 404 response has CURLE_OK and hands over its body and status like a 200.
Result Finish(Transfer* t, CURLcode code, const char* reason) {
    Result r{t->id, 0, t->headerText, {}, t->url, code != CURLE_OK};
    long status = 0;
    s_curl->easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    r.status = int32_t(status);
    char* effective = nullptr;
    // A redirect that was refused for its scheme is no final URL.
    if (s_curl->easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective &&
        (!strncmp(effective, "http://", 7) || !strncmp(effective, "https://", 8)))
        r.finalUrl = effective;
    if (!r.failed) {
        r.body = std::move(t->received);
        return r;
    }
    std::string why = t->tooLarge ? "the response body is too large" : reason ? reason : s_curl->easy_strerror(code);
    g_DebugConsole->Output("Download Error : %s\n", why.c_str());
    // The status line can arrive before the transfer breaks, for example when the body stalls
    // halfway, and a 200 would then pass for success.
    if (r.status == 200) {
        g_DebugConsole->Output("http request failed yet has success response code\n");
        r.status = 500;
    }
    // The reason with its terminating zero, as the record's body.
    r.body = why;
    r.body.push_back('\0');
    return r;
}

// The handle leaves the multi handle before its cleanup, and the header list goes last because the
// easy handle refers to it. The caller drops the Transfer itself afterwards.
void Release(Transfer* t, CURLM* multi) {
    s_curl->multi_remove_handle(multi, t->easy);
    s_curl->easy_cleanup(t->easy);
    s_curl->slist_free_all(t->headerList);
}

void WorkerLoop(Shared* shared, CURLM* multi) {
    std::map<int32_t, std::unique_ptr<Transfer>> active;
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> added;
        {
            std::lock_guard<std::mutex> lock(shared->lock);
            if (shared->stop) break;
            added.swap(shared->incoming);
        }
        // Read again every round: a new stall timeout applies to running transfers too, while the
        // options set by Configure reach only those added from now on.
        const HttpClientSettings settings = HttpClient_Settings();
        for (auto& t : added) {
            t->easy = s_curl->easy_init();
            if (!t->easy) continue;
            Configure(t.get(), settings);
            s_curl->multi_add_handle(multi, t->easy);
            active[t->id] = std::move(t);
        }
        int running = 0;
        // Shared::lock must not be held here, because OnBody takes it from inside this call and
        // std::mutex is not recursive.
        s_curl->multi_perform(multi, &running);
        std::vector<Result> done;
        int queued = 0;
        while (CURLMsg* m = s_curl->multi_info_read(multi, &queued)) {
            if (m->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            s_curl->easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
            if (!t) continue;
            // The result is read from `m` before Release, since removing the handle from the multi
            // handle invalidates the message.
            done.push_back(Finish(t, m->data.result, nullptr));
            Release(t, multi);
            active.erase(t->id);
        }
        // A transfer that heard nothing for too long has stalled.
        const auto now = Clock::now();
        for (auto it = active.begin(); it != active.end();) {
            Transfer* t = it->second.get();
            if (now - t->lastActivity > std::chrono::milliseconds(settings.stallTimeoutMs)) {
                done.push_back(Finish(t, CURLE_OPERATION_TIMEDOUT, "the transfer stalled"));
                Release(t, multi);
                it = active.erase(it);
            } else {
                ++it;
            }
        }
        if (!done.empty()) {
            std::lock_guard<std::mutex> lock(shared->lock);
            for (Result& r : done) shared->results.push_back(std::move(r));
        }
        // Sleeps until a socket is ready, a wakeup comes or 50 ms pass. The limit keeps the stall
        // check running when no data arrives.
        s_curl->multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    // Transfers cut off by a stop leave no result. Their handles must be gone before
    // HttpClient_Shutdown cleans up the multi handle.
    for (auto& [id, t] : active) Release(t.get(), multi);
}

// Starts the worker when it is not running.
Shared* Started() {
    std::lock_guard<std::mutex> lock(g_clientLock);
    if (g_shared) return g_shared;
    std::string error;
    // A failed load leaves s_curl null, so the next request tries again.
    if (!s_curl && !(s_curl = CurlLibrary_Get(&error))) {
        g_ReleaseConsole->Output("HTTP: %s\n", error.c_str());
        return nullptr;
    }
    CURLM* multi = s_curl->multi_init();
    if (!multi) return nullptr;
    g_shared = new Shared;
    g_multi.store(multi);
    g_worker = std::thread(WorkerLoop, g_shared, multi);
    return g_shared;
}

// Uses the shared state after Started has let go of g_clientLock, so requests and
// HttpClient_Shutdown belong on the same thread.
void Queue(std::unique_ptr<Transfer> t) {
    const int32_t id = t->id;
    if (Shared* shared = Started()) {
        t->shared = shared;
        {
            std::lock_guard<std::mutex> lock(shared->lock);
            shared->incoming.push_back(std::move(t));
        }
        // Cuts the worker's poll short, so that the request starts at once rather than up to 50 ms
        // later.
        s_curl->multi_wakeup(g_multi.load());
        return;
    }
    static const char kReason[] = "the HTTP client could not start";
    // Completes the request before the caller returns, with no poll in between. sizeof counts the
    // terminating zero, matching the failure bodies that Finish makes.
    LoadSave_HttpCompleted(kReason, 0, nullptr, id, int32_t(sizeof kReason), nullptr);
}

std::unique_ptr<Transfer> NewTransfer(const char* url, int32_t id) {
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->url = url ? url : "";
    return t;
}

}  // namespace

void HttpClient_SetSettings(const HttpClientSettings& settings) {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_settings = settings;
}

HttpClientSettings HttpClient_Settings() {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    return g_settings;
}

// Only fills the function table; neither libcurl nor the worker is started here.
void HttpClient_Install() {
    g_HttpPlatform.get = HttpClient_Get;
    g_HttpPlatform.post = HttpClient_Post;
    g_HttpPlatform.request = HttpClient_Request;
    g_HttpPlatform.poll = HttpClient_Poll;
}

void HttpClient_Get(const char* url, int32_t id) {
    auto t = NewTransfer(url, id);
    t->reportProgress = true;
    Queue(std::move(t));
}

void HttpClient_Post(const char* url, const char* body, int32_t id) {
    auto t = NewTransfer(url, id);
    t->method = "POST";
    t->body = body ? body : "";
    t->hasBody = true;
    // Given explicitly because Configure removes libcurl's own form Content-Type when the request
    // has none.
    t->headers.push_back("Content-Type: application/x-www-form-urlencoded");
    Queue(std::move(t));
}

void HttpClient_Request(const char* url, const char* method, const char* headers, const void* body, int32_t id,
                        int32_t bodyLength) {
    auto t = NewTransfer(url, id);
    t->method = method ? method : "GET";
    if (body) {
        const char* bytes = static_cast<const char*>(body);
        // A negative length means a zero-terminated body. A body that is not null but has length 0
        // still counts as a body.
        t->body.assign(bytes, bodyLength < 0 ? strlen(bytes) : size_t(bodyLength));
        t->hasBody = true;
    }
    // Lines of "name: value"; a line that does not split into exactly two parts is left out.
    Http_ForEachHeaderLine(headers ? headers : "", [&](const std::string& name, const std::string& value) {
        // A line that does not split into exactly two parts is left out; the
        // length sent is always the body's own, which libcurl writes.
        if (value.find(": ") != std::string::npos || !strcasecmp(name.c_str(), "Content-Length")) return;
        // A value of "12:30" gets here, while "12: 30" is left out because it holds the separator
        // again.
        t->headers.push_back(name + ": " + value);
    });
    Queue(std::move(t));
}

void HttpClient_Poll() {
    std::map<int32_t, Progress> progress;
    std::vector<Result> results;
    {
        std::lock_guard<std::mutex> lock(g_clientLock);
        if (!g_shared) return;
        std::lock_guard<std::mutex> shared(g_shared->lock);
        // Both are taken under one lock and the records are called after both locks are released,
        // so a callback that starts a new request can take g_clientLock.
        progress.swap(g_shared->progress);
        results.swap(g_shared->results);
    }
    // Progress goes first, so that a transfer's last bytes are counted before its completion.
    for (const auto& [id, p] : progress) LoadSave_HttpReceivedBytes(id, p.expected, p.bytes);
    for (const Result& r : results)
        LoadSave_HttpCompleted(r.body.data(), r.status, r.headers.c_str(), r.id, int32_t(r.body.size()),
                               r.finalUrl.c_str());
}

void HttpClient_Shutdown() {
    std::lock_guard<std::mutex> lock(g_clientLock);
    if (!g_shared) return;
    {
        std::lock_guard<std::mutex> shared(g_shared->lock);
        // The order matters from here: set the flag, wake the worker, join it, and only then free
        // the multi handle and the shared state it was using. Results not yet polled go with it.
        g_shared->stop = true;
    }
    CURLM* multi = g_multi.load();
    s_curl->multi_wakeup(multi);
    g_worker.join();
    s_curl->multi_cleanup(multi);
    g_multi.store(nullptr);
    delete g_shared;
    g_shared = nullptr;
}
