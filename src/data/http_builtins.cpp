// HTTP request built-ins and their three completion routines.
#include "data/http_builtins.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/async_request.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "data/file_access.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/rvalue.h"
#include "value/shared_string.h"

namespace {
constexpr int32_t kHttpEvent = 62;
constexpr size_t kFilePathMax = 1024;

bool IsHttpUrl(const char* url) { return !strncmp(url, "http://", 7) || !strncmp(url, "https://", 8); }

// The received bytes as text (they may hold no terminating zero).
std::string ReceivedText(const HTTP_REQ_CONTEXT* r) {
    return r->m_pData && r->m_Received > 0 ? std::string(reinterpret_cast<const char*>(r->m_pData), size_t(r->m_Received))
                                           : std::string();
}

const char* RecordUrl(const HTTP_REQ_CONTEXT* r) { return r->m_pURL ? r->m_pURL : ""; }

// The "status" entry follows the received bytes and not the HTTP code: a 404 with a body gives 0,
// and a 204 without one gives -1. The code itself is in "http_status".
int32_t TextResult(HTTP_REQ_CONTEXT* r, void*, int32_t* mapIndex) {
    std::string text = ReceivedText(r);
    // Each entry fills either the number or the text, with a null text where the number counts.
    // The count passed to AsyncMap_Create must match the length of this array.
    AsyncMapEntry entries[] = {{"id", double(r->m_Id), nullptr},
                               {"url", 0, RecordUrl(r)},
                               {"result", 0, text.c_str()},
                               {"http_status", double(r->m_HttpStatus), nullptr},
                               {"response_headers", double(r->m_ResponseHeaders), nullptr},
                               {"status", r->m_Received > 0 ? 0.0 : -1.0, nullptr}};
    *mapIndex = AsyncMap_Create(entries, 6);
    return kHttpEvent;
}

// The buffer a request writes its response into; the serial tells a deleted
// buffer from another one made in the same slot.
struct TargetBuffer {
    int32_t index;
    uint64_t serial;
};

// Gives null for an empty slot and for a reused one. If the request began with index 3 and serial
// 41, and a new buffer with serial 42 now sits in slot 3, the response is not written into it.
IBuffer* LiveTarget(const TargetBuffer* t) {
    IBuffer* b = Buffer_Get(t->index);
    return b && b->m_Serial == t->serial ? b : nullptr;
}

// Copies the response into the target and reports the buffer's position afterwards as "result". If
// the target is gone nothing is written and "result" is 0, but the event still goes out with the
// byte counts.
int32_t BufferResult(HTTP_REQ_CONTEXT* r, void* user, int32_t* mapIndex) {
    auto* target = static_cast<TargetBuffer*>(user);
    double position = 0;
    if (IBuffer* b = LiveTarget(target)) {
        if (r->m_Received > 0 && r->m_pData) {
            // The bytes go in at the buffer's current position. A negative return leaves that
            // position alone, otherwise it moves to the returned end, so a later response to the
            // same buffer follows this one.
            int32_t end = IBuffer_CopyMemory(b, r->m_pData, r->m_Received, 0, r->m_Received, b->m_Position,
                                             b->m_Kind == BUFFER_GROW, false, false);
            if (end >= 0) b->m_Position = end;
        }
        position = b->m_Position;
        // Gives back the use that F_HttpRequest took. The test sees the count before the
        // decrement: 1 drops to 0 silently, while 0 drops to -1 and prints the line.
        if (b->m_Users-- < 1) g_DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
    }
    AsyncMapEntry entries[] = {{"id", double(r->m_Id), nullptr},
                               {"url", 0, RecordUrl(r)},
                               {"result", position, nullptr},
                               {"http_status", double(r->m_HttpStatus), nullptr},
                               {"response_headers", double(r->m_ResponseHeaders), nullptr},
                               {"contentLength", double(r->m_Received), nullptr},
                               {"sizeDownloaded", double(r->m_Received), nullptr},
                               {"status", r->m_Received > 0 ? 0.0 : -1.0, nullptr}};
    *mapIndex = AsyncMap_Create(entries, 8);
    return kHttpEvent;
}

void BufferCleanup(HTTP_REQ_CONTEXT* r) {
    // Matches the new in F_HttpRequest. The pointer is cleared so that the record no longer refers
    // to the deleted target.
    delete static_cast<TargetBuffer*>(r->m_pUserContext);
    r->m_pUserContext = nullptr;
}

// The user pointer is the full path that F_HttpGetFile prepared. "status" tells whether the file
// was written and not what the server answered; an empty path skips the write and gives -1.
int32_t FileResult(HTTP_REQ_CONTEXT* r, void* user, int32_t* mapIndex) {
    const char* path = static_cast<const char*>(user);
    bool written = path && path[0] && LoadSave_WriteFile(path, r->m_pData, r->m_Received) != 0;
    AsyncMapEntry entries[] = {{"id", double(r->m_Id), nullptr},
                               {"url", 0, RecordUrl(r)},
                               {"result", 0, path ? path : ""},
                               {"http_status", double(r->m_HttpStatus), nullptr},
                               {"response_headers", double(r->m_ResponseHeaders), nullptr},
                               {"status", written ? 0.0 : -1.0, nullptr}};
    *mapIndex = AsyncMap_Create(entries, 6);
    return kHttpEvent;
}

void FileCleanup(HTTP_REQ_CONTEXT* r) {
    // The path came from MemoryManager::StrDup, so it goes back through MEM_FREE and not delete.
    MEM_FREE(r->m_pUserContext);
    r->m_pUserContext = nullptr;
}

WF_BUILTIN(F_HttpGet) {
    *result = RValue_MakeReal(-1);
    const char* url = Arg_ReadString(args, 0);
    if (!IsHttpUrl(url)) return;
    // The id is read before the request starts, so that the script can match it with the "id"
    // entry of the later event. Starting another request between this line and the call would
    // break that match.
    result->real = g_HttpRequestNextId;
    LoadSave_HttpGet(url, TextResult, nullptr, nullptr);
}

WF_BUILTIN(F_HttpPostString) {
    *result = RValue_MakeReal(-1);
    // The URL is copied so that it does not depend on what the next argument read does with the
    // returned pointer.
    std::string url = Arg_ReadString(args, 0);
    const char* body = Arg_ReadString(args, 1);
    if (!IsHttpUrl(url.c_str())) return;
    result->real = g_HttpRequestNextId;
    LoadSave_HttpPost(url.c_str(), body, TextResult, nullptr, nullptr);
}

WF_BUILTIN(F_HttpGetFile) {
    *result = RValue_MakeReal(-1);
    std::string url = Arg_ReadString(args, 0);
    const char* name = Arg_ReadString(args, 1);
    if (!IsHttpUrl(url.c_str())) return;
    // A name that leaves the save area maps to "": the request runs and its file result fails.
    char full[kLoadSavePathMax];
    LoadSave_MakeSavePath(full, name);
    // A path of 1024 characters passes, while one of 1025 is emptied and ends as a failed file
    // result.
    if (strlen(full) > kFilePathMax) full[0] = 0;
    File_CreateParentDirectories(full);
    result->real = g_HttpRequestNextId;
    // The path is duplicated because the local array is gone before the request finishes.
    // FileCleanup frees the copy.
    LoadSave_HttpGet(url.c_str(), FileResult, FileCleanup, MemoryManager::StrDup(full));
}

// The header text of a ds_map's entries, one "key: value\r\n" line each, and
// what its "Content-Length" and "Cookie" keys say. An entry whose key is not
// an HTTP token or whose value holds CR or LF is left out, with a console line.
std::string HeaderText(int32_t mapIndex, int32_t* contentLength, bool* ownCookie) {
    std::string text;
    // Held until the function returns, so that both walks see the same map entries.
    DsLockGuard lock;
    CDS_Map* map = DsMap_GetByIndex(mapIndex);
    // An unknown map gives no headers and leaves both outputs as the caller set them.
    if (!map) return text;
    // This first walk only settles the length, because the header line written in the second walk
    // needs the final number.
    for (DsMapEntry* e = map->FindFirst(); e; e = map->FindNext(&e->key)) {
        if (RValue_Kind(&e->key) != RVK_STRING) continue;
        std::string key = Arg_ReadString(&e->key, 0);
        if (!strcasecmp(key.c_str(), "Content-Length")) {
            int32_t given = atoi(Arg_ReadString(&e->value, 0));
            // The smaller length wins. With a 500-byte buffer, a header of 200 gives 200 and a
            // header of 900 leaves 500; with no known length (-1) the header's number is taken.
            if (given < *contentLength || *contentLength < 0) *contentLength = given;
        } else if (!strcasecmp(key.c_str(), "Cookie")) {
            *ownCookie = true;
        }
    }
    for (DsMapEntry* e = map->FindFirst(); e; e = map->FindNext(&e->key)) {
        std::string key = Arg_ReadString(&e->key, 0);
        std::string value = Arg_ReadString(&e->value, 0);
        // A name that is not a token (empty, spaced, with a colon or a line
        // break) or a value with a line break would make other header lines.
        const bool tokenName = Http_IsToken(key);
        if (!tokenName || value.find_first_of("\r\n") != std::string::npos) {
            // The key is cut at its first CR or LF, so it cannot spread the message over several
            // console lines.
            g_ReleaseConsole->Output("http_request: header \"%s\" left out: %s\n",
                                     key.substr(0, key.find_first_of("\r\n")).c_str(),
                                     tokenName ? "a line break in its value" : "its name is not an HTTP token");
            continue;
        }
        // Under this exact spelling the settled length replaces the map's own text: "900" over a
        // 500-byte buffer is sent as 500.
        if (RValue_Kind(&e->key) == RVK_STRING && key == "Content-Length")
            text += key + ": " + std::to_string(*contentLength) + "\r\n";
        else
            text += key + ": " + value + "\r\n";
    }
    return text;
}

bool BufferExists(int32_t index) { return Buffer_Get(index) != nullptr; }

// The fourth argument picks the route. Non-empty text is sent as the body, and so are the contents
// of a buffer that holds data; both give a text result. An empty buffer is instead the place the
// response is written to, and without a buffer the request has no body.
WF_BUILTIN(F_HttpRequest) {
    *result = RValue_MakeReal(-1);
    std::string url = Arg_ReadString(args, 0);
    std::string method = Arg_ReadString(args, 1);
    int32_t headerMap = Arg_ReadInt32(args, 2);
    const char* bodyText = nullptr;
    IBuffer* bodyBuffer = nullptr;
    int32_t bufferIndex = -1;
    int32_t contentLength = -1;
    // An empty string does not count as body text and goes on to the buffer reference check.
    if (RValue_Kind(&args[3]) == RVK_STRING && Arg_ReadString(args, 3)[0]) {
        bodyText = Arg_ReadString(args, 3);
    } else {
        bufferIndex = Arg_ReadRefValidated(args, 3, REFID_BUFFER, BufferExists, 1, 1);
        bodyBuffer = Buffer_Get(bufferIndex);
        // -1 stands for no known length, and an empty buffer counts as that too.
        contentLength = bodyBuffer && bodyBuffer->m_UsedSize > 0 ? bodyBuffer->m_UsedSize : -1;
    }
    bool ownCookie = false;
    std::string headers = HeaderText(headerMap, &contentLength, &ownCookie);
    if (!IsHttpUrl(url.c_str())) return;
    result->real = g_HttpRequestNextId;
    const char* headerText = headers.empty() ? nullptr : headers.c_str();
    if (bodyText) {
        LoadSave_HttpRequest(url.c_str(), method.c_str(), headerText, bodyText, TextResult, nullptr, nullptr, -1);
    } else if (!bodyBuffer) {
        LoadSave_HttpRequest(url.c_str(), method.c_str(), headerText, nullptr, TextResult, nullptr, nullptr,
                             contentLength);
    } else if (bodyBuffer->m_UsedSize > 0) {
        // Never more than the buffer holds, whatever the header said.
        int32_t length = contentLength < 0 || contentLength > bodyBuffer->m_UsedSize ? bodyBuffer->m_UsedSize
                                                                                     : contentLength;
        LoadSave_HttpRequest(url.c_str(), method.c_str(), headerText, bodyBuffer->m_pData, TextResult, nullptr,
                             nullptr, length);
    } else {
        // The raised use count lasts while the request runs, until BufferResult lowers it. The
        // serial is recorded now so that LiveTarget can later tell whether the slot still holds
        // this buffer.
        bodyBuffer->m_Users += 1;
        auto* target = new TargetBuffer{bufferIndex, bodyBuffer->m_Serial};
        LoadSave_HttpRequest(url.c_str(), method.c_str(), headerText, nullptr, BufferResult, BufferCleanup, target,
                             -1);
    }
}

// No state is kept for this setting: the getter answers "" and the setter ignores its argument.
WF_BUILTIN(F_HttpGetRequestCrossorigin) {
    RValue_CreateString(result, "");
    result->flags = 0;
}

WF_BUILTIN(F_HttpSetRequestCrossorigin) {}
}  // namespace

void Http_InitFunctions() {
    // The last number is the argument count, which must cover the highest args index the routine
    // reads: http_request reads args[3] and so needs 4.
    Function_Register("http_post_string", F_HttpPostString, 2);
    Function_Register("http_get", F_HttpGet, 1);
    Function_Register("http_get_file", F_HttpGetFile, 2);
    Function_Register("http_request", F_HttpRequest, 4);
    Function_Register("http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0);
    Function_Register("http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1);
}
