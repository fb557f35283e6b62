// The on-screen keyboard: shown and hidden by the keyboard_virtual_*
// built-ins through the platform's text input. Each change of state posts
// the asynchronous System event "virtual keyboard status" (showing then
// visible, hiding then hidden) with the covered height (0 on a desktop).
// While it is shown, typed text is its text, handed whole to
// keyboard_string through the text-view path (IO_SetTextFromKeyboard), so
// every character arrives there once.
#pragma once

#include <cstdint>

enum KeyboardStatus : int32_t { KEYBOARD_HIDING = 0, KEYBOARD_HIDDEN = 1, KEYBOARD_SHOWING = 2, KEYBOARD_VISIBLE = 3 };

// The initial text (UTF-32), when given, replaces the text before showing.
void OSK_Show(int32_t keyboardType, int32_t returnKey, int32_t capitalisation, bool predictive,
              const uint32_t* text, int32_t length);
void OSK_Hide();
bool OSK_IsShown();  // showing or visible
int32_t OSK_Status();
int32_t OSK_Height();
const char* OSK_StatusName(int32_t status);
// Typed text (UTF-8) and a backspace while shown; false when the keyboard is
// hidden (the key events carry the text then).
bool OSK_TypeText(const char* utf8);
bool OSK_Backspace();
// A script's assignment to keyboard_string: the keyboard's text becomes it
// without coming back as typed text.
void OSK_SetText(const char* utf8);
// Back to hidden with no text, without events.
void OSK_Reset();
