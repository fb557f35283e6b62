// The interaction built-ins of the platform shell: the asynchronous dialogs
// (show_message_async, show_question_async, get_string_async,
// get_integer_async, get_login_async) over the dialog queue
// (dialog_queue.h); the blocking forms (show_message, show_question,
// get_string, get_integer), which only post a message naming the
// asynchronous form to use; show_error, which raises its text as a runtime
// error; the show_info and load_info stubs; and the file-name built-ins,
// which answer "" since this platform's file dialogs choose no name.
//
// The plug-in registers them at "shell.dialogs" (show_message to load_info)
// and "shell.file_names" (get_integer to get_save_filename_ext), and
// answers the dialog on screen from the responder at the start of each
// frame. Dialogs_Install puts the blocking message box in the runtime
// errors' services.
#pragma once

#include "runner/runner_plugins.h"

RunnerPlugin Dialogs_RunnerPlugin();
void Dialogs_Install();
