// The platform's built-ins and their place in the registration: the
// platform group ("Quib..") runs 29 rows in a fixed order, and this module
// enters the rows the shell owns at the group's plug-in points (the input
// layer enters the virtual keys, device mouse and input-playback rows, the
// video player its row at "video.builtins"):
//   "shell.platform_services"  notification and achievement stubs, cloud
//                              saving, url_open and its forms, clickable
//                              stubs, shop_leave_rating, get_timer, the OS
//                              queries, code_is_compiled
//   "shell.dpi"                display_get_dpi_x / _y (the GUI size follows
//                              at "shell.gui_size")
//   "shell.keypad"             achievement_login_status, Quib_IsKeypadOpen
//   "shell.device_state"       tilt and keypad, os_is_paused
//   "shell.hashes_and_os"      base64 and the digests, network state, power
//                              saving and orientation locks, analytics, the
//                              live-tile stubs, wfl_release_mode
//   "shell.extension_stubs"    the extension stubs, the console-service
//                              stubs, the ads and sync stubs
//   "shell.console_stubs"      the next console stubs
//   "shell.switch_stubs"       the handheld's stubs
//   "shell.clipboard"          (miscellaneous group) the clipboard names
//
// The pause event: the host signals one when the window loses the focus;
// once per frame, right after the input update, it becomes the paused flag
// for exactly that frame, which os_is_paused reads.
// Main thread only.
#pragma once

#include <cstdint>

class HTTP_REQ_CONTEXT;
struct RunnerPlugin;

// The plug-in: the built-ins above at their points and the pause event's
// frame step; added right after the input's, so that its frame step follows
// the input update.
RunnerPlugin Platform_RunnerPlugin();

// Sets the pause request.
void Platform_SignalPauseEvent();
// The frame's step: a request becomes the paused flag (and is cleared);
// without one a set flag is cleared.
void PauseEvent_Update();
bool PauseEvent_IsPaused();
void PauseEvent_Reset();

// url_open's work on one text: a name without a scheme (or with a drive
// letter) is looked for in the save area, then the bundle, and opened as a
// file URL; "file:" and "javascript:" given by the script and schemes
// other than http, https and mailto raise "Requested URI protocol is not
// supported."; a name found nowhere raises the missing-protocol error.
void UrlOpen_Text(const char* text);

// The completion routine of a finished cloud request: its received bytes
// hold the description in their first n bytes (n is the record's user
// context) and the answer after them; gives event 67 and a map of "id",
// "errorString", "resultString", "status" and "description".
int32_t CloudFuncAsync(HTTP_REQ_CONTEXT* record, void* userContext, int32_t* mapIndex);
