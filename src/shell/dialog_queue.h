// The game's dialogs: a message with OK, a yes/no question, a one-line text
// input and a user-name and password form. Every dialog is asynchronous: a
// request record joins the asynchronous request list (data/async_request.h)
// and the dialog queue; only the oldest queued dialog is on screen; when it
// is answered its record completes and the frame's asynchronous delivery
// performs the Dialog event (63) with the answer map, after which the next
// queued dialog is shown.
//
// Answer maps: message {"id", "status" 0}; question and input {"id",
// "result" (the answer text), "value" (atof of it), "status" (1 for OK and
// Yes, 0 for No)}; login {"id", "username", "password", "status" (the user
// name's byte length + 1 for OK with a name, else 0)}.
//
// Who answers: the panels drawn over the game (dialog_panels.h) and, for a
// run without a person, the responder, which answers the dialog on screen at
// the start of each frame with the next line of its file. Without either a
// dialog stays open. The blocking box (Platform_ShowUIMessage) is apart from
// the queue: it completes no request.
//
// Main thread only; the request list's "HttpMutex" is taken to find a
// record by id. A record destroyed before its answer (runner teardown)
// leaves the queue with it.
#pragma once

#include <cstdint>
#include <string>

#include "data/async_request.h"

enum DialogKind : int32_t { kDialogInputQuery = 0, kDialogQuestion = 1, kDialogMessage = 2, kDialogLogin = 3 };

constexpr int32_t kDialogEvent = 63;

class DialogRequest : public HTTP_REQ_CONTEXT {
public:
    DialogRequest(DialogKind kind, const char* first, const char* second, const char* third);
    ~DialogRequest() override;

    DialogRequest* m_pNextDialog = nullptr;  // the next-older request of the queue
    // Own copies, or null: the caption (the default user name for a login),
    // the message, question or prompt (the default password), the default
    // text of an input query.
    char* m_pFirst = nullptr;
    char* m_pSecond = nullptr;
    char* m_pThird = nullptr;
    int32_t m_Kind = kDialogMessage;
    int32_t m_DataLength = 0;  // how much of the data is the answer
};

extern DialogRequest* g_DialogQueue;  // the newest request; the oldest is on screen
extern int32_t g_CurrentDialogId;     // the request on screen, -1 when none

// Each makes a request, queues it (showing it when the queue was empty) and
// gives its id.
int32_t Dialog_MessageAsync(const char* caption, const char* message);
int32_t Dialog_QuestionAsync(const char* caption, const char* question);
int32_t Dialog_InputQueryAsync(const char* caption, const char* prompt, const char* defaultText);
int32_t Dialog_LoginAsync(const char* userName, const char* password);
// Shows the oldest queued request, if any.
void Dialog_ShowNext();
// Completes the request of that id (nothing when it is gone); `text` is a
// memory-manager block that the record takes over (null: an empty text).
void Dialog_Complete(int32_t id, int32_t status, char* text);
// The same for a login: `text` is "user#password"; the user name is its
// first `userLength` bytes.
void Dialog_CompleteLogin(int32_t id, int32_t userLength, char* text);

// The request on screen, or null.
const DialogRequest* Dialog_Current();
// Answers to the dialog on screen; each does nothing when none is, or when
// it is of another kind.
void Dialog_AnswerMessage();
void Dialog_AnswerQuestion(bool yes);
void Dialog_AnswerInput(const char* text);
void Dialog_AnswerLogin(const char* userName, const char* password);
void Dialog_CancelLogin();

// The responder's file: one answer per line in queue order: "ok", "yes",
// "no", "text <answer>", "login <user> <password>" (the password is the rest
// of the line), "cancel". A message takes any line as OK; a question takes
// "yes" as Yes and anything else as No; an input query takes "text ..." as
// its answer and "ok" as its default; a login takes "login ..." as OK, "ok"
// as OK with its defaults and anything else as Cancel. False with the reason
// when the file does not read.
bool DialogResponder_Load(const char* path, std::string* error);
// Start of a frame: answers the dialog on screen with the next line.
void DialogResponder_Step();
void DialogResponder_Reset();

// The blocking message box: SDL's message box titled with the window caption
// when a window is open (it returns when OK is pressed); without a window it
// answers OK at once.
void Platform_ShowUIMessage(const char* text);
