/*
 * Keeps dialog requests in a linked list, newest first, and carries each answer from the panel or
 * the responder to the game's asynchronous event. Queue pushes a request and Dialog_ShowNext picks
 * the one at the tail. An answer function gives a text block to Store, which fills the record
 * under the request mutex and marks it complete; then the current id is cleared. The record stays
 * in the dialog queue until its completion function builds the answer map, unlinks it and brings
 * up the next dialog.
 */
#include "shell/dialog_queue.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/memory_manager.h"
#include "core/mutex.h"
#include "shell/display_window.h"
#include "shell/sdl_window.h"
#include "value/runtime_error.h"

DialogRequest* g_DialogQueue = nullptr;
int32_t g_CurrentDialogId = -1;

namespace {
// Null stays null rather than becoming an empty text; the destructor frees the copy.
char* CopyText(const char* text) { return text ? MemoryManager::StrDup(text) : nullptr; }

// The dialog request of that id in the request list, under "HttpMutex"
// (another kind of record with that id is not an answer's to change).
DialogRequest* FindRequest(int32_t id) {
    // This walks m_pNext, the list of all asynchronous requests, not m_pNextDialog, which links
    // the dialogs alone.
    for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r; r = r->m_pNext)
        if (r->m_Id == id) return dynamic_cast<DialogRequest*>(r);
    return nullptr;
}

// Takes the request out of the dialog queue (not there: nothing).
void Unqueue(const DialogRequest* request) {
    // Holds the address of the link rather than the node, so removing the head needs no case of
    // its own.
    for (DialogRequest** link = &g_DialogQueue; *link; link = &(*link)->m_pNextDialog) {
        if (*link == request) {
            *link = request->m_pNextDialog;
            return;
        }
    }
}

// The answer text: the first `length` bytes of the data, ending at a zero.
std::string DataText(const HTTP_REQ_CONTEXT* record, int32_t length) {
    // For answers other than a login the length counts the closing zero: "1" is stored with length
    // 2, and strnlen brings it back to one character.
    if (!record->m_pData || length <= 0) return std::string();
    const char* data = reinterpret_cast<const char*>(record->m_pData);
    return std::string(data, strnlen(data, size_t(length)));
}

// Every completion ends alike: the request leaves the queue and the next
// dialog comes up, also when the request was not queued.
int32_t Finish(HTTP_REQ_CONTEXT* record, const AsyncMapEntry* entries, int32_t count, int32_t* mapIndex) {
    *mapIndex = AsyncMap_Create(entries, count);
    // Unlinking has to come before Dialog_ShowNext: the answered request is the oldest, and would
    // otherwise be shown again. The cast holds because these completion functions are installed by
    // DialogRequest's constructor alone.
    Unqueue(static_cast<DialogRequest*>(record));
    Dialog_ShowNext();
    return kDialogEvent;
}

int32_t CompleteAnswer(HTTP_REQ_CONTEXT* record, void*, int32_t* mapIndex) {
    const std::string text = DataText(record, static_cast<DialogRequest*>(record)->m_DataLength);
    // The entries point into `text`, which therefore has to live until Finish has made the map.
    // The value comes from atof: "12abc" gives 12 and a text without a leading number gives 0.
    const AsyncMapEntry entries[] = {{"id", double(record->m_Id), nullptr},
                                     {"result", 0, text.c_str()},
                                     {"value", atof(text.c_str()), nullptr},
                                     {"status", double(record->m_HttpStatus), nullptr}};
    return Finish(record, entries, 4, mapIndex);
}

int32_t CompleteMessage(HTTP_REQ_CONTEXT* record, void*, int32_t* mapIndex) {
    const AsyncMapEntry entries[] = {{"id", double(record->m_Id), nullptr},
                                     {"status", double(record->m_HttpStatus), nullptr}};
    return Finish(record, entries, 2, mapIndex);
}

int32_t CompleteLogin(HTTP_REQ_CONTEXT* record, void*, int32_t* mapIndex) {
    const int32_t length = static_cast<DialogRequest*>(record)->m_DataLength;
    const std::string user = DataText(record, length);
    // The password follows the user name's end (its "#" became a zero byte).
    std::string password;
    // For "ann" and "pw" the data is "ann", a zero and "pw": length 3 and capacity 7, so the
    // password starts at byte 4 and may take up to 3 bytes. A cancelled login has length 0 and
    // capacity 1, fails this test and gives an empty password.
    if (record->m_pData && length >= 0 && length + 1 < record->m_Capacity) {
        const char* after = reinterpret_cast<const char*>(record->m_pData) + length + 1;
        password.assign(after, strnlen(after, size_t(record->m_Capacity - length - 1)));
    }
    const AsyncMapEntry entries[] = {{"id", double(record->m_Id), nullptr},
                                     {"username", 0, user.c_str()},
                                     {"password", 0, password.c_str()},
                                     {"status", double(record->m_HttpStatus), nullptr}};
    return Finish(record, entries, 4, mapIndex);
}

// Question and input query share CompleteAnswer, since both report their answer as a text and a
// number.
AsyncCompletionFn CompletionOf(DialogKind kind) {
    switch (kind) {
    case kDialogMessage: return CompleteMessage;
    case kDialogLogin: return CompleteLogin;
    default: return CompleteAnswer;
    }
}

int32_t Queue(DialogKind kind, const char* first, const char* second, const char* third) {
    if (void (*before)() = Error_GetServices().beforeDialog) before();
    auto* request = new DialogRequest(kind, first, second, third);
    // Taken before the push. A queue that is not empty may hold a request that is answered but not
    // yet delivered; its completion shows the next dialog, so nothing is done about it here.
    const bool wasEmpty = g_DialogQueue == nullptr;
    request->m_pNextDialog = g_DialogQueue;
    g_DialogQueue = request;
    if (wasEmpty) Dialog_ShowNext();
    return request->m_Id;
}

// Sets the record's answer: state complete, the status, the text as its
// data; the data length is the text's length + 1 unless given.
void Store(int32_t id, int32_t status, char* text, int32_t dataLength, bool login) {
    // Held from the search to the last write, so the record can't be changed by another holder of
    // the mutex in between.
    MutexLock requests(LoadSave_RequestMutex());
    DialogRequest* record = FindRequest(id);
    // The block belongs to this function from the call on, so it is freed when no record is there
    // to take it.
    if (!record) {
        MemoryManager::Free(text);
        return;
    }
    if (!text) text = MemoryManager::StrDup("");
    const int32_t size = text ? int32_t(strlen(text)) + 1 : 1;
    // A user name longer than the text would read past it.
    dataLength = std::clamp(dataLength, 0, size - 1);
    // Frees any earlier data before the new block takes its place, so completing a record again
    // does not leak.
    MemoryManager::Free(record->m_pData);
    record->m_pData = reinterpret_cast<uint8_t*>(text);
    record->m_Capacity = size;
    record->m_DataLength = login ? dataLength : size;
    record->m_HttpStatus = status;
    // Turns the "#" after the name into the name's end. "ann#pw" with length 3 gets a zero at byte
    // 3 and status 4. An empty name skips this: the status stays 0, and the password is still read
    // from byte 1.
    if (login && dataLength > 0 && text && dataLength < size) {
        text[dataLength] = 0;
        record->m_HttpStatus = dataLength + 1;
    }
    // Set last, so that a record marked complete already carries its data, length and status.
    record->m_State = eRequest_Complete;
}

const DialogRequest* CurrentOfKind(DialogKind kind) {
    const DialogRequest* current = Dialog_Current();
    return current && current->m_Kind == kind ? current : nullptr;
}
}  // namespace

DialogRequest::DialogRequest(DialogKind kind, const char* first, const char* second, const char* third)
    : HTTP_REQ_CONTEXT(nullptr, 0, CompletionOf(kind), nullptr, nullptr, false),
      m_pFirst(CopyText(first)),
      m_pSecond(CopyText(second)),
      m_pThird(CopyText(third)),
      m_Kind(kind) {}

DialogRequest::~DialogRequest() {
    // A delivered request has left the queue already, and this does nothing; one destroyed
    // unanswered would leave a dangling pointer in the queue without it.
    Unqueue(this);
    if (g_CurrentDialogId == m_Id) g_CurrentDialogId = -1;
    MemoryManager::Free(m_pFirst);
    MemoryManager::Free(m_pSecond);
    MemoryManager::Free(m_pThird);
}

int32_t Dialog_MessageAsync(const char* caption, const char* message) {
    return Queue(kDialogMessage, caption, message, nullptr);
}
int32_t Dialog_QuestionAsync(const char* caption, const char* question) {
    return Queue(kDialogQuestion, caption, question, nullptr);
}
int32_t Dialog_InputQueryAsync(const char* caption, const char* prompt, const char* defaultText) {
    return Queue(kDialogInputQuery, caption, prompt, defaultText);
}
int32_t Dialog_LoginAsync(const char* userName, const char* password) {
    return Queue(kDialogLogin, userName, password, nullptr);
}

void Dialog_ShowNext() {
    // New requests go in at the head, so the oldest is at the tail: A, B and C queued in turn are
    // linked C, B, A, and A is shown. With an empty queue the current id stays as it is.
    DialogRequest* oldest = g_DialogQueue;
    if (!oldest) return;
    while (oldest->m_pNextDialog) oldest = oldest->m_pNextDialog;
    g_CurrentDialogId = oldest->m_Id;
}

const DialogRequest* Dialog_Current() {
    if (g_CurrentDialogId < 0) return nullptr;
    // Searches the queue instead of keeping a pointer, so an id whose request has gone gives null.
    for (const DialogRequest* r = g_DialogQueue; r; r = r->m_pNextDialog)
        if (r->m_Id == g_CurrentDialogId) return r;
    return nullptr;
}

void Dialog_Complete(int32_t id, int32_t status, char* text) { Store(id, status, text, 0, false); }

void Dialog_CompleteLogin(int32_t id, int32_t userLength, char* text) { Store(id, userLength, text, userLength, true); }

void Dialog_AnswerMessage() {
    if (!CurrentOfKind(kDialogMessage)) return;
    Dialog_Complete(g_CurrentDialogId, 0, MemoryManager::StrDup("OK"));
    // Clearing the id takes the panel off at once, although the record waits for delivery; a
    // second press then finds no current dialog and does nothing. The other answers end the same
    // way.
    g_CurrentDialogId = -1;
}

void Dialog_AnswerQuestion(bool yes) {
    if (!CurrentOfKind(kDialogQuestion)) return;
    Dialog_Complete(g_CurrentDialogId, yes ? 1 : 0, MemoryManager::StrDup(yes ? "1" : "0"));
    g_CurrentDialogId = -1;
}

void Dialog_AnswerInput(const char* text) {
    if (!CurrentOfKind(kDialogInputQuery)) return;
    Dialog_Complete(g_CurrentDialogId, 1, MemoryManager::StrDup(text ? text : ""));
    g_CurrentDialogId = -1;
}

void Dialog_AnswerLogin(const char* userName, const char* password) {
    if (!CurrentOfKind(kDialogLogin)) return;
    const std::string joined = std::string(userName ? userName : "") + "#" + (password ? password : "");
    // The name's byte length goes along with the joined text, so a "#" inside the name does not
    // split it in the wrong place.
    Dialog_CompleteLogin(g_CurrentDialogId, int32_t(strlen(userName ? userName : "")),
                         MemoryManager::StrDup(joined.c_str()));
    g_CurrentDialogId = -1;
}

void Dialog_CancelLogin() {
    if (!CurrentOfKind(kDialogLogin)) return;
    // An empty text with length 0 gives status 0 and two empty names in the map.
    Dialog_CompleteLogin(g_CurrentDialogId, 0, MemoryManager::StrDup(""));
    g_CurrentDialogId = -1;
}

// ---- the responder ----------------------------------------------------------------

namespace {
struct Responder {
    std::vector<std::string> lines;
    size_t next = 0;
};
Responder s_responder;

// Searching backwards from position 0 can match there alone, so the rest of the line is not
// scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

bool DialogResponder_Load(const char* path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read it";
        return false;
    }
    // Filled apart and moved in whole, which also starts again at the first line; a file that does
    // not open leaves the loaded answers as they were.
    Responder responder;
    std::string line;
    while (std::getline(in, line)) {
        // The file is read as binary, so the '\r' of Windows line ends has to be removed or
        // "yes\r" would not count as "yes". Blank lines are kept and use up a turn.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        responder.lines.push_back(line);
    }
    s_responder = std::move(responder);
    return true;
}

void DialogResponder_Reset() { s_responder = Responder{}; }

void DialogResponder_Step() {
    const DialogRequest* current = Dialog_Current();
    if (!current || s_responder.next >= s_responder.lines.size()) return;
    // One line is used per call while a dialog is up, whatever its kind; frames without a dialog
    // use none. Once the lines run out the dialog stays open.
    const std::string& line = s_responder.lines[s_responder.next++];
    switch (current->m_Kind) {
    case kDialogMessage: Dialog_AnswerMessage(); break;
    case kDialogQuestion: Dialog_AnswerQuestion(line == "yes"); break;
    case kDialogInputQuery:
        if (StartsWith(line, "text ")) Dialog_AnswerInput(line.c_str() + 5);
        else if (line == "text") Dialog_AnswerInput("");
        else Dialog_AnswerInput(current->m_pThird ? current->m_pThird : "");
        break;
    case kDialogLogin:
        if (StartsWith(line, "login ")) {
            const std::string rest = line.substr(6);
            const size_t space = rest.find(' ');
            // "login bob my pass" gives the user "bob" and the password "my pass". Without a space
            // the position is npos, so substr takes all of the rest as the name and the password
            // stays empty.
            const std::string user = rest.substr(0, space);
            const std::string password = space == std::string::npos ? std::string() : rest.substr(space + 1);
            Dialog_AnswerLogin(user.c_str(), password.c_str());
        } else if (line == "ok") {
            Dialog_AnswerLogin(current->m_pFirst, current->m_pSecond);
        } else {
            Dialog_CancelLogin();
        }
        break;
    default: break;
    }
}

// ---- the blocking box -------------------------------------------------------------

void Platform_ShowUIMessage(const char* text) {
    // Returns without a box when no window is open, so a headless run does not wait for a press.
    if (!SdlWindow_IsOpen()) return;
    const char* caption = Window_GetCaption();
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption ? caption : "", text ? text : "",
                             SDL_GL_GetCurrentWindow());
}
