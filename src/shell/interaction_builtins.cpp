/*
 * Gives scripts their dialog functions and connects them to the dialog queue. The asynchronous
 * ones turn their arguments into text, open a dialog and return the queue's number at once, while
 * the blocking ones open a message that names the replacement. File-name requests are answered
 * with an empty string. Dialogs_RunnerPlugin gives the runner both the registration function,
 * which picks a table by the name of the registration point, and the step function that runs as
 * the plugin's frame hook. Dialogs_Install is separate and routes runtime error messages to the
 * platform's message display.
 */
#include "shell/interaction_builtins.h"

#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/debug_events.h"
#include "data/builtin_support.h"
#include "input/input_state.h"
#include "runner/game_header.h"
#include "shell/dialog_queue.h"
#include "shell/display_window.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/string_builder.h"

namespace {

// The text form that a dialog shows of a value (numbers whole or with two
// decimals, strings as they are).
struct DialogText : ValueText {
    explicit DialogText(const RValue& value) : ValueText(value, 16) {}
};

// A blocking form: a message dialog naming the asynchronous form instead.
void PostDeprecated(const char* name, const char* replacement) {
    // The longest pair in use, show_question and its replacement, makes 95 characters; snprintf
    // would cut a longer text to fit.
    char text[256];
    snprintf(text, sizeof text, "'%s' has been deprecated on this platform.\nPlease use '%s' instead.", name,
             replacement);
    Dialog_MessageAsync(Window_GetCaption(), text);
    IO_Clear();
}

// Like the other blocking forms, it neither reads its arguments nor writes `result`, so the script
// gets no answer from the dialog.
WF_BUILTIN(F_ShowMessage) {
    (void)result, (void)args;
    PostDeprecated("show_message", "show_message_async");
}
WF_BUILTIN(F_ShowQuestion) {
    (void)result, (void)args;
    PostDeprecated("show_question", "show_question_async");
}
WF_BUILTIN(F_GetString) {
    (void)result, (void)args;
    PostDeprecated("get_string", "get_string_async");
}
WF_BUILTIN(F_GetInteger) {
    (void)result, (void)args;
    PostDeprecated("get_integer", "get_integer_async");
}

WF_BUILTIN(F_ShowMessageAsync) {
    const DialogText text(args[0]);
    Result_SetReal(result, Dialog_MessageAsync(Window_GetCaption(), text.text()));
    IO_Clear();
}
WF_BUILTIN(F_ShowQuestionAsync) {
    const DialogText text(args[0]);
    Result_SetReal(result, Dialog_QuestionAsync(Window_GetCaption(), text.text()));
    IO_Clear();
}
// get_string_async and get_integer_async: the same input query; the answer
// map carries the text and its number either way.
WF_BUILTIN(F_GetStringAsync) {
    const char* prompt = Arg_ReadString(args, 0);
    // The default may be a number, as with get_integer_async, so it goes through DialogText, while
    // the prompt is read as a string argument.
    const DialogText defaultText(args[1]);
    Result_SetReal(result, Dialog_InputQueryAsync(Window_GetCaption(), prompt, defaultText.text()));
}
WF_BUILTIN(F_GetLoginAsync) {
    const char* user = Arg_ReadString(args, 0);
    const char* password = Arg_ReadString(args, 1);
    Result_SetReal(result, Dialog_LoginAsync(user, password));
}

WF_BUILTIN(F_ShowError) {
    (void)result;
    const char* text = Arg_ReadString(args, 0);
    Arg_ReadBool(args, 1);  // read, with no effect here
    // The text is passed as an argument and not as the format, so a '%' in a script's message is
    // printed as it stands.
    VM_Error("%s", text ? text : "");
    // Reached only when the error was reported rather than thrown.
    if (!g_GameHeader.debuggerDisabled) Debug_AddEventMessage(kDebugEventErrors, "Show error");
}
WF_BUILTIN(F_ShowInfo) {
    (void)result, (void)args;
    g_DebugConsole->Output("show_info(str) not supported\n");
    IO_Clear();
}
WF_BUILTIN(F_LoadInfo) {
    (void)args;
    g_DebugConsole->Output("load_info(str) not supported\n");
    Result_SetReal(result, 0);
}

// The file-name built-ins: the platform's dialogs choose no name, so nothing
// joins the read or write list and the answer is "".
void NoFileName(RValue* result, RValue* args, int32_t count) {
    // `count` must not exceed the argument count in the function's table row, or this would read
    // past the arguments given.
    for (int32_t i = 0; i < count; ++i) Arg_ReadString(args, i);
    IO_Clear();
    Result_SetText(result, "");
}
WF_BUILTIN(F_GetOpenFilename) { NoFileName(result, args, 2); }
WF_BUILTIN(F_GetSaveFilename) { NoFileName(result, args, 2); }
WF_BUILTIN(F_GetOpenFilenameExt) { NoFileName(result, args, 4); }
WF_BUILTIN(F_GetSaveFilenameExt) { NoFileName(result, args, 4); }

struct Entry {
    const char* name;
    BuiltinFn fn;
    // Passed to Function_Register as the argument count. It must cover the highest index the
    // function reads: F_ShowError reads args[1], so its row says 2.
    int32_t args;
};
const Entry kDialogs[] = {
    {"show_message", F_ShowMessage, 1},
    {"show_question", F_ShowQuestion, 1},
    {"show_message_async", F_ShowMessageAsync, 1},
    {"show_question_async", F_ShowQuestionAsync, 1},
    {"show_error", F_ShowError, 2},
    {"show_info", F_ShowInfo, 0},
    {"load_info", F_LoadInfo, 1},
};
const Entry kInputsAndFileNames[] = {
    {"get_integer", F_GetInteger, 2},
    {"get_integer_async", F_GetStringAsync, 2},
    {"get_string", F_GetString, 2},
    {"get_string_async", F_GetStringAsync, 2},
    {"get_login_async", F_GetLoginAsync, 2},
    {"get_open_filename", F_GetOpenFilename, 2},
    {"get_save_filename", F_GetSaveFilename, 2},
    {"get_open_filename_ext", F_GetOpenFilenameExt, 4},
    {"get_save_filename_ext", F_GetSaveFilenameExt, 4},
};

// N comes from the array itself, so a new row in a table is registered without a count to update.
template <size_t N>
void RegisterAll(const Entry (&entries)[N]) {
    for (const Entry& e : entries) Function_Register(e.name, e.fn, e.args);
}

// A point with any other name registers nothing. The input queries and the login are in the second
// table, so they arrive with "shell.file_names" and not with "shell.dialogs".
void Register(const char* point) {
    if (strcmp(point, "shell.dialogs") == 0) RegisterAll(kDialogs);
    else if (strcmp(point, "shell.file_names") == 0) RegisterAll(kInputsAndFileNames);
}
}  // namespace

RunnerPlugin Dialogs_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "dialogs";
    plugin.registerBuiltins = Register;
    plugin.frame = DialogResponder_Step;
    return plugin;
}

void Dialogs_Install() {
    // The current set is read, changed in one member and written back, so that the other services
    // stay as they were. A later call that sets a whole new set would replace this handler.
    RuntimeErrorServices errors = Error_GetServices();
    errors.showMessage = Platform_ShowUIMessage;
    Error_SetServices(errors);
}
