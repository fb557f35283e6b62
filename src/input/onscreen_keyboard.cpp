/*
 * Keeps the on-screen keyboard's status and its own copy of the text. Showing and hiding call the
 * platform's text input and then queue two status events; typing and erasing change the copy and
 * hand the whole of it to the input state. A script's assignment replaces the copy without handing
 * it on.
 */
#include "input/onscreen_keyboard.h"

#include <vector>

#include "core/console.h"
#include "core/text_encoding.h"
#include "data/async_request.h"
#include "data/ds_builtins.h"
#include "input/input_services.h"
#include "input/input_state.h"

namespace {

constexpr int32_t kSystemEvent = 75;

int32_t s_status = KEYBOARD_HIDDEN;
int32_t s_height = 0;
std::vector<uint32_t> s_text;

// The status is stored before the event is queued, so the second of two reports in a row is the
// one that lasts.
void Report(int32_t status) {
    s_status = status;
    const int32_t map = DsMap_CreateEmpty();
    DsMap_AddStringChecked(map, "event_type", "virtual keyboard status");
    DsMap_AddRealChecked(map, "screen_height", s_height);
    DsMap_AddStringChecked(map, "keyboard_status", OSK_StatusName(status));
    LoadSave_QueueAsyncEvent(map, kSystemEvent);
}

// An erased text arrives as length 0, which the receiver takes as empty.
void TextChanged() { IO_SetTextFromKeyboard(s_text.data(), int32_t(s_text.size())); }

}  // namespace

const char* OSK_StatusName(int32_t status) {
    switch (status) {
    case KEYBOARD_HIDING: return "hiding";
    case KEYBOARD_HIDDEN: return "hidden";
    case KEYBOARD_SHOWING: return "showing";
    case KEYBOARD_VISIBLE: return "visible";
    default: return "unknown";
    }
}

void OSK_Show(int32_t, int32_t, int32_t, bool, const uint32_t* text, int32_t length) {
    // Null keeps the text from the last showing; a length of 0 or less empties it.
    if (text) s_text.assign(text, text + (length > 0 ? length : 0));
    if (auto start = Input_Services().startTextInput) start();
    s_height = 0;
    Report(KEYBOARD_SHOWING);
    Report(KEYBOARD_VISIBLE);
}

void OSK_Hide() {
    if (auto stop = Input_Services().stopTextInput) stop();
    s_height = 0;
    Report(KEYBOARD_HIDING);
    Report(KEYBOARD_HIDDEN);
}

bool OSK_IsShown() { return s_status == KEYBOARD_SHOWING || s_status == KEYBOARD_VISIBLE; }
int32_t OSK_Status() { return s_status; }
int32_t OSK_Height() { return s_height; }

bool OSK_TypeText(const char* utf8) {
    if (!OSK_IsShown() || !utf8) return false;
    while (*utf8) s_text.push_back(UTF8_DecodeChar(&utf8));
    TextChanged();
    return true;
}

bool OSK_Backspace() {
    if (!OSK_IsShown()) return false;
    if (!s_text.empty()) s_text.pop_back();
    TextChanged();
    return true;
}

void OSK_SetText(const char* utf8) {
    // Later typing sends the whole copy, so it must match the script's string: after "ab" is
    // assigned, typing "c" sends "abc".
    s_text.clear();
    while (utf8 && *utf8) s_text.push_back(UTF8_DecodeChar(&utf8));
}

void OSK_Reset() {
    s_status = KEYBOARD_HIDDEN;
    s_height = 0;
    s_text.clear();
}
