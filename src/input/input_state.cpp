/*
 * Folds what the platform gathered since the last frame into per-frame key, button and wheel
 * flags. IO_Update clears the one-frame flags, then either takes a frame from the input file or
 * runs ReadDevices, where the double-click rule may rewrite button words before DrainKeyQueue
 * turns queued key events and word changes into down, pressed and released. Key events wait in a
 * linked list whose spent nodes IO_QueueKeyEvent reuses. Typed text is edited in a working copy
 * and published once per drain. IO_Init has to run first, because a zeroed key map would turn key
 * codes into 0.
 */
#include "input/input_state.h"

#include <cstring>

#include "core/text_encoding.h"
#include "core/timing.h"
#include "input/gamepad.h"
#include "input/input_file.h"
#include "input/input_recorder.h"
#include "input/input_services.h"
#include "input/virtual_keys.h"

InputState g_InputState;
InputPlatformWords g_InputPlatform;

namespace {

InputServices s_services{};

// The key queue: a singly linked list; consumed nodes are kept for reuse.
struct KeyEvent {
    KeyEvent* next;
    int32_t kind;
    int32_t code;
    uint32_t character;
    int32_t flags;
};
// Head and tail are null together when the queue is empty; Append relies on this to decide whether
// a node becomes the head.
KeyEvent* s_head = nullptr;
KeyEvent* s_tail = nullptr;
KeyEvent* s_free = nullptr;

// The node's next pointer is cut here, so a caller walking a list must read it beforehand, as
// DrainKeyQueue does.
void Append(KeyEvent* e) {
    e->next = nullptr;
    if (s_tail) s_tail->next = e; else s_head = e;
    s_tail = e;
}
void Recycle(KeyEvent* e) {
    e->next = s_free;
    s_free = e;
}
void FreeList(KeyEvent* e) {
    while (e) {
        KeyEvent* next = e->next;
        delete e;
        e = next;
    }
}

bool ValidKey(int32_t k) { return k >= 0 && k < kInputKeys; }
bool ValidDevice(int32_t d) { return d >= 0 && d < kInputDevices; }
bool ValidButton(int32_t b) { return b >= 1 && b <= kInputButtons; }
// Buttons count from 1: button 5 of device 1 is 1 * 5 + 5 - 1 = 9, and device 2 starts at 10. Both
// arguments must already be valid.
int32_t ButtonIndex(int32_t b, int32_t d) { return d * kInputButtons + b - 1; }

int64_t Now() { return s_services.clock ? s_services.clock() : Timing_Time(); }

// ---- keys held, for keyboard_key --------------------------------------------------------------

void Unhold(uint8_t key) {
    InputState& s = g_InputState;
    // Closes the gap so that the remaining keys keep their order. A key is in the list at most
    // once, so the first match ends the search.
    for (int32_t i = 0; i < s.heldCount; ++i) {
        if (s.heldOrder[i] != key) continue;
        memmove(&s.heldOrder[i], &s.heldOrder[i + 1], size_t(s.heldCount - i - 1));
        --s.heldCount;
        return;
    }
}
void Hold(uint8_t key) {
    // Removing the key first moves a repeated key to the newest place and keeps duplicates out.
    // With codes 1 to 255 the list stays within heldOrder.
    Unhold(key);
    g_InputState.heldOrder[g_InputState.heldCount++] = key;
}
// Walks back from the newest key. The keyDown test is needed because IO_ClearKey clears the flags
// but leaves the key in the list. With 65 and then 66 held, releasing 66 gives 65; with none left
// the result is 0.
int32_t MostRecentHeld() {
    const InputState& s = g_InputState;
    for (int32_t i = s.heldCount - 1; i >= 0; --i)
        if (s.keyDown[s.heldOrder[i]]) return s.heldOrder[i];
    return 0;
}

// ---- the live read -------------------------------------------------------------------------

void DoubleClickRule() {
    InputState& s = g_InputState;
    if (!s.doubleClickEnabled) return;
    for (int32_t d = 0; d < kInputDevices; ++d) {
        const int32_t w = g_InputPlatform.buttons[d];
        const int32_t old = s.doubleClickSnapshot[d];
        s.doubleClickSnapshot[d] = w;
        // A tap counts in the frame where button 1 goes down in a word marked as a touch; a button
        // held over from the last frame is skipped.
        if (!((w & kTouchBeganBit) && (w & 1) && !(old & 1))) continue;
        const int64_t t = Now();
        // A tap outside the time window starts a new one. A tap inside it leaves lastTapTime
        // alone: with the default 300000 microseconds, taps at 0, 100000 and 200000 make the
        // second and third double taps, and one at 300000 starts afresh. So does a tap after the
        // clock has gone backwards.
        if (t < s.lastTapTime[d] || t >= s.lastTapTime[d] + s.doubleClickTime) {
            s.lastTapTime[d] = t;
        } else {
            // Button 1 is swapped for button 2 in the platform word itself, so the drain later in
            // this frame reports a press of button 2 instead of button 1.
            uint32_t word = uint32_t(w) & ~(1u | 2u | kDoubleClickBit);
            g_InputPlatform.buttons[d] = int32_t(word | 2u | kDoubleClickBit);
        }
    }
}

void EditText(const KeyEvent& e) {
    InputState& s = g_InputState;
    // Keeps room for one more character and the terminator: a text of 1023 characters is cut down
    // to its last one before the edit. A text of 1024, which the setters allow, is cut the same
    // way.
    if (s.workingLength >= kKeyboardStringMax - 1) {
        s.working[0] = s.workingLength > 0 ? s.working[s.workingLength - 1] : 0;
        s.workingLength = s.working[0] ? 1 : 0;
    }
    // Either the character 8 or the key code 8 erases, which does nothing on an empty text. Other
    // characters below 32 leave the text alone yet still become lastChar, so a key without a
    // character sets it to 0.
    if (e.character == 8 || e.code == 8) {
        if (s.workingLength > 0) --s.workingLength;
    } else if (e.character >= 32) {
        s.working[s.workingLength++] = e.character;
    }
    s.working[s.workingLength] = 0;
    s.lastChar = e.character;
}

// Derives a side-neutral key from its two sides, replacing what events gave it. A release needs
// one side released and neither down: with 160 and 161 held, letting go of 160 leaves 16 down and
// reports no release.
void Modifier(int32_t key, int32_t left, int32_t right) {
    InputState& s = g_InputState;
    s.keyDown[key] = s.keyDown[left] || s.keyDown[right];
    s.keyPressed[key] = s.keyPressed[left] || s.keyPressed[right];
    s.keyReleased[key] = !s.keyDown[key] && (s.keyReleased[left] || s.keyReleased[right]);
}

void DrainKeyQueue() {
    InputState& s = g_InputState;
    memset(s.seen, 0, sizeof s.seen);
    s.otherPressed = s.otherReleased = s.otherDown = 0;
    // Takes the whole queue and leaves an empty one, so that events put back by Append below wait
    // for the next frame instead of being met again in this loop.
    KeyEvent* e = s_head;
    s_head = s_tail = nullptr;
    while (e) {
        KeyEvent* next = e->next;
        const int32_t overlayKey = IO_OverlayKeyFor(e->code);
        // A key down that carries a character goes to the overlay as text; other events go as key
        // changes if the code has an overlay key.
        if (e->kind == KEY_EVENT_DOWN && e->character != 0) {
            if (s_services.overlayCharacter) s_services.overlayCharacter(e->character, overlayKey);
        } else if (overlayKey != 0 && s_services.overlayKey) {
            s_services.overlayKey(overlayKey, e->kind == KEY_EVENT_DOWN);
        }
        // A captured event goes straight to the free list and changes neither the game's key flags
        // nor its text.
        if (IO_OverlayCapturesKeyboard()) {
            Recycle(e);
            e = next;
            continue;
        }
        if (e->code >= 1 && e->code < kInputKeys) {
            // Each key changes once per frame. A down and an up of key 65 between two updates give
            // pressed in this frame and released in the next; handled together, they would leave
            // the key reading up with both flags set. Later events of that key wait as well, so
            // their order holds.
            if (s.seen[e->code]) {
                Append(e);  // the same key twice in one frame: the second waits for the next
                e = next;
                continue;
            }
            if (e->kind == KEY_EVENT_UP) {
                // An up for a key that already reads up, for example after IO_ClearKey, reports no
                // release.
                if (s.keyDown[e->code]) s.keyReleased[e->code] = 1;
                s.keyDown[e->code] = 0;
                Unhold(uint8_t(e->code));
                if (s.currentKey == e->code) s.currentKey = MostRecentHeld();
            } else {
                // A repeated down of a held key is no new press, but it makes the key current
                // again and still edits the text below.
                if (!s.keyDown[e->code]) s.keyPressed[e->code] = 1;
                s.lastKey = e->code;
                s.keyDown[e->code] = 1;
                Hold(uint8_t(e->code));
                s.currentKey = e->code;
            }
            s.seen[e->code] = 1;
        } else if (e->kind == KEY_EVENT_DOWN) {
            // Code 0, as in a text-only event, and codes of 256 and above land here. They have no
            // flag of their own, but their text is still handled below.
            s.otherPressed = s.otherDown = 1;
        } else {
            s.otherReleased = 1;
        }
        if (e->kind == KEY_EVENT_DOWN) {
            if (e->flags & kKeyEventTextDelivered) s.lastChar = e->character;
            else EditText(*e);
        }
        Recycle(e);
        e = next;
    }
    Modifier(16, 160, 161);
    Modifier(17, 162, 163);
    Modifier(18, 164, 165);
    // Edits made since the last drain become visible to queries here.
    memcpy(s.keyboardString, s.working, sizeof s.keyboardString);

    for (int32_t d = 0; d < kInputDevices; ++d) {
        const int32_t w = g_InputPlatform.buttons[d], p = s.previousWord[d];
        for (int32_t b = 1; b <= kInputButtons; ++b) {
            const int32_t bit = 1 << (b - 1);
            const int32_t i = ButtonIndex(b, d);
            // A difference from the last drain's word sets the one-frame flags, while buttonDown
            // follows the bit itself. When several buttons go down together the highest becomes
            // current: 2 and 3 give 3. Releasing the current button gives 0 even if another is
            // still held.
            const bool changed = ((w ^ p) & bit) != 0;
            if (w & bit) {
                s.buttonDown[i] = 1;
                if (changed) {
                    s.buttonPressed[i] = 1;
                    s.currentButton[d] = s.lastButton[d] = b;
                }
            } else {
                s.buttonDown[i] = 0;
                if (changed) {
                    s.buttonReleased[i] = 1;
                    if (s.currentButton[d] == b) s.currentButton[d] = 0;
                }
            }
        }
        s.previousWord[d] = w;
    }
    // The sign of the sum counts, not its size: scrolls of 0.5 and 2.0 in one frame give a single
    // wheel-up, and opposite amounts can cancel out.
    if (g_InputPlatform.wheelAccumulator > 0) s.wheelUp[0] = 1;
    if (g_InputPlatform.wheelAccumulator < 0) s.wheelDown[0] = 1;
    g_InputPlatform.wheelAccumulator = 0;
}

// The order matters: the double-click rule rewrites button words that the drain reads, key events
// queued before the drain count in this same frame, and the recorder comes last because it works
// on the finished flags.
void ReadDevices() {
    DoubleClickRule();
    VirtualKeys_Update();
    DrainKeyQueue();
    Gamepad_Update();
    Recorder_Frame();
}

}  // namespace

void Input_SetServices(const InputServices& services) { s_services = services; }
const InputServices& Input_Services() { return s_services; }

// ---- lifecycle ------------------------------------------------------------------------------

void IO_Init(const InputFileOptions& options) {
    g_InputState = InputState{};
    g_InputState.doubleClickEnabled = true;
    g_InputState.doubleClickTime = kDoubleClickMicros;
    g_InputState.clickOnTap = 1;
    // No earlier tap: the first one is never the second of a double tap,
    // however soon after start it comes.
    for (int64_t& t : g_InputState.lastTapTime) t = INT64_MIN / 2;
    IO_ResetKeyMap();
    g_InputPlatform = InputPlatformWords{};
    InputFile_Open(options);
    VirtualKeys_Init();
}

void IO_End() {
    Gamepad_Release();
    InputFile_Close();
    Recorder_Reset();
    VirtualKeys_Free();
    // Between updates a node is in one of these two lists, so freeing both covers them. The
    // pointers are nulled so that the queue can be used again.
    FreeList(s_head);
    FreeList(s_free);
    s_head = s_tail = s_free = nullptr;
}

// The raw button words and previousWord stay. A button still held therefore reads down again after
// the next live update without a new press, while a key still held reads up until its next down
// event, which counts as a press.
void IO_Clear() {
    InputState& s = g_InputState;
    s.keyboardString[0] = s.working[0] = 0;
    s.workingLength = 0;
    s.lastChar = 0;
    s.lastKey = s.currentKey = 0;
    s.otherPressed = s.otherReleased = s.otherDown = 0;
    memset(s.keyDown, 0, sizeof s.keyDown);
    memset(s.keyPressed, 0, sizeof s.keyPressed);
    memset(s.keyReleased, 0, sizeof s.keyReleased);
    s.heldCount = 0;
    s.lastButton[0] = s.currentButton[0] = 0;
    for (int32_t b = 1; b <= kInputButtons; ++b) {
        const int32_t i = ButtonIndex(b, 0);
        s.buttonDown[i] = s.buttonPressed[i] = s.buttonReleased[i] = 0;
    }
    s.wheelUp[0] = s.wheelDown[0] = 0;
}

void IO_Update() {
    InputState& s = g_InputState;
    // The one-frame flags are cleared before either source fills the frame. The down flags are
    // kept, since a held key sends no event that would set them again each frame.
    memset(s.keyPressed, 0, sizeof s.keyPressed);
    memset(s.keyReleased, 0, sizeof s.keyReleased);
    memset(s.buttonPressed, 0, sizeof s.buttonPressed);
    memset(s.buttonReleased, 0, sizeof s.buttonReleased);
    memset(s.wheelUp, 0, sizeof s.wheelUp);
    memset(s.wheelDown, 0, sizeof s.wheelDown);
    if (InputFile_Playing()) InputFile_PlaybackFrame();
    else ReadDevices();
    if (InputFile_Recording()) InputFile_RecordFrame();
}

void IO_SetClickOnTap(int32_t value) { g_InputState.clickOnTap = value; }

// ---- key events ---------------------------------------------------------------------------

void IO_QueueKeyEvent(int32_t kind, int32_t code, uint32_t character, int32_t flags) {
    KeyEvent* e = s_free;
    if (e) s_free = e->next;
    else e = new KeyEvent;
    if (kind == KEY_EVENT_DOWN) g_InputState.previousCurrentKey = g_InputState.currentKey;
    e->kind = kind;
    // The code is mapped when it is queued, so a later change of the key map does not affect
    // waiting events.
    e->code = int32_t(IO_GetKeyMap(code));
    e->character = character;
    e->flags = flags;
    Append(e);
}

int32_t IO_OverlayKeyFor(int32_t code) {
    switch (code) {
    case 8: case 9: case 13: case 27: case 33: case 34: case 35: case 36:
    case 37: case 38: case 39: case 40: case 45: case 46: return code;
    default: return 0;
    }
}

bool IO_OverlayCapturesKeyboard() { return s_services.overlayCapturesKeyboard && s_services.overlayCapturesKeyboard(); }

// ---- queries --------------------------------------------------------------------------------

bool IO_KeyDown(int32_t k) { return ValidKey(k) && g_InputState.keyDown[k]; }
bool IO_KeyPressed(int32_t k) { return ValidKey(k) && g_InputState.keyPressed[k]; }
bool IO_KeyReleased(int32_t k) { return ValidKey(k) && g_InputState.keyReleased[k]; }
bool IO_OtherKeyDown() { return g_InputState.otherDown; }
bool IO_OtherKeyPressed() { return g_InputState.otherPressed; }
bool IO_OtherKeyReleased() { return g_InputState.otherReleased; }
bool IO_ButtonDown(int32_t b, int32_t d) {
    return ValidButton(b) && ValidDevice(d) && g_InputState.buttonDown[ButtonIndex(b, d)];
}
bool IO_ButtonPressed(int32_t b, int32_t d) {
    return ValidButton(b) && ValidDevice(d) && g_InputState.buttonPressed[ButtonIndex(b, d)];
}
bool IO_ButtonReleased(int32_t b, int32_t d) {
    return ValidButton(b) && ValidDevice(d) && g_InputState.buttonReleased[ButtonIndex(b, d)];
}
bool IO_WheelUp(int32_t d) { return ValidDevice(d) && g_InputState.wheelUp[d]; }
bool IO_WheelDown(int32_t d) { return ValidDevice(d) && g_InputState.wheelDown[d]; }
int32_t IO_GetLastButton(int32_t d) { return ValidDevice(d) ? g_InputState.lastButton[d] : 0; }
int32_t IO_GetCurrentButton(int32_t d) { return ValidDevice(d) ? g_InputState.currentButton[d] : 0; }
int32_t IO_GetLastKey() { return g_InputState.lastKey; }
int32_t IO_GetCurrentKey() { return g_InputState.currentKey; }
uint32_t IO_GetLastChar() { return g_InputState.lastChar; }
uint32_t IO_GetKeyMap(int32_t k) { return ValidKey(k) ? g_InputState.keyMap[k] : uint32_t(k); }
int32_t IO_GetDeviceWindowX(int32_t d) { return ValidDevice(d) ? g_InputPlatform.windowX[d] : 0; }
int32_t IO_GetDeviceWindowY(int32_t d) { return ValidDevice(d) ? g_InputPlatform.windowY[d] : 0; }

const char* IO_GetKeyboardString() {
    // Four UTF-8 bytes for each of 1024 characters and a terminator make 4097 bytes. Replacing
    // values above 0x10FFFF by U+FFFD below keeps each character within four bytes.
    static char text[kKeyboardStringMax * 4 + 1];
    char* out = text;
    for (int32_t i = 0; i < kKeyboardStringMax && g_InputState.keyboardString[i]; ++i) {
        uint32_t c = g_InputState.keyboardString[i];
        UTF8_EncodeChar(&out, c > 0x10FFFF ? 0xFFFD : c);
    }
    *out = 0;
    return text;
}

namespace {
const uint8_t* FlagTable(InputFlag flag, bool keys) {
    const InputState& s = g_InputState;
    switch (flag) {
    case INPUT_DOWN: return keys ? s.keyDown : s.buttonDown;
    case INPUT_PRESSED: return keys ? s.keyPressed : s.buttonPressed;
    default: return keys ? s.keyReleased : s.buttonReleased;
    }
}
}  // namespace

bool IO_CheckKey(int32_t key, InputFlag flag) {
    const uint8_t* table = FlagTable(flag, true);
    // The other-key flags take no part here, so a key without a slot in the table does not stop
    // key 0 from being true.
    if (key == 0 || key == 1) {
        bool any = false;
        for (int32_t k = 0; k < kInputKeys && !any; ++k) any = table[k] != 0;
        return key == 0 ? !any : any;
    }
    return ValidKey(key) && table[key];
}

bool IO_CheckButton(int32_t button, int32_t device, InputFlag flag) {
    if (!ValidDevice(device)) return false;
    // Moves to the device's own five flags, which is why the device is checked first; device 2
    // starts at entry 10.
    const uint8_t* table = FlagTable(flag, false) + device * kInputButtons;
    if (button == 0 || button == -1) {
        bool any = false;
        for (int32_t b = 0; b < kInputButtons && !any; ++b) any = table[b] != 0;
        return button == 0 ? !any : any;
    }
    return ValidButton(button) && table[button - 1];
}

// ---- setters --------------------------------------------------------------------------------

void IO_SetLastChar(uint32_t c) { g_InputState.lastChar = c; }
void IO_SetLastKey(int32_t k) { g_InputState.lastKey = k; }
void IO_SetCurrentKey(int32_t k) {
    if (k < kInputKeys) g_InputState.currentKey = k;
}
void IO_SetLastButton(int32_t b, int32_t d) {
    if (ValidDevice(d) && ValidButton(b)) g_InputState.lastButton[d] = b;
}
void IO_SetCurrentButton(int32_t b, int32_t d) {
    if (ValidDevice(d) && ValidButton(b)) g_InputState.currentButton[d] = b;
}

void IO_SetKeyboardString(const char* utf8) {
    InputState& s = g_InputState;
    int32_t n = 0;
    if (utf8) {
        const char* p = utf8;
        while (*p && n < kKeyboardStringMax) s.keyboardString[n++] = UTF8_DecodeChar(&p);
    }
    s.keyboardString[n] = 0;
    s.workingLength = n;
    // The next drain publishes the working copy, so without this line it would bring the old text
    // back.
    memcpy(s.working, s.keyboardString, sizeof s.working);
}

void IO_SetKeyMap(int32_t k, uint32_t v) {
    if (ValidKey(k)) g_InputState.keyMap[k] = v;
}
void IO_ResetKeyMap() {
    for (int32_t k = 0; k < kInputKeys; ++k) g_InputState.keyMap[k] = uint32_t(k);
}
void IO_ClearKey(int32_t k) {
    if (!ValidKey(k)) return;
    // The key stays in heldOrder, where MostRecentHeld passes over it, and currentKey is not
    // changed.
    g_InputState.keyDown[k] = g_InputState.keyPressed[k] = g_InputState.keyReleased[k] = 0;
}
void IO_ClearButton(int32_t b, int32_t d) {
    if (!ValidDevice(d) || !ValidButton(b)) return;
    const int32_t i = ButtonIndex(b, d);
    g_InputState.buttonDown[i] = g_InputState.buttonPressed[i] = g_InputState.buttonReleased[i] = 0;
}

void IO_SetTextFromKeyboard(const uint32_t* chars, int32_t count) {
    InputState& s = g_InputState;
    // An empty text clears the working copy but leaves the last character, last key and current
    // key as they were.
    if (!chars || count <= 0) {
        s.working[0] = 0;
        s.workingLength = 0;
        return;
    }
    if (count > kKeyboardStringMax) count = kKeyboardStringMax;
    memcpy(s.working, chars, size_t(count) * sizeof(uint32_t));
    s.working[count] = 0;
    s.workingLength = count;
    const uint32_t last = chars[count - 1];
    s.lastChar = last;
    s.lastKey = int32_t(last);
    s.currentKey = int32_t(last);
}

void IO_SetDoubleClickEnabled(bool on) { g_InputState.doubleClickEnabled = on; }
