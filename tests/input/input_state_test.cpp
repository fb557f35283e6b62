// The per-frame update: key events, text, modifiers, buttons, the
// double-click rule, the wheel and the script rules over the flags.
#include <string>

#include "input_fixture.h"

namespace {

// Drives the input layer as a platform would: key, touch, button and scroll input arrives between
// frames, Frame() turns it into flags, and the IO_ queries read them back. Order matters
// throughout, since queued keys take effect only at the next Frame() and the pressed and released
// flags must be read before the frame after that. Some tests set shared state directly as well:
// g_InputPlatform.buttons for a mouse, TestClock() for time, and the service hooks for an overlay.
TEST_F(InputTest, PressAndReleaseInOneFrameAreSeenOverTwoFrames) {
    Key(KEY_EVENT_DOWN, 65, 'a');
    Key(KEY_EVENT_UP, 65);
    Frame();
    EXPECT_TRUE(IO_KeyPressed(65));
    EXPECT_TRUE(IO_KeyDown(65));
    EXPECT_FALSE(IO_KeyReleased(65));
    // The release queued with the press is held back to this frame. Were both applied at once, a
    // tap shorter than a frame would never be seen as down.
    Frame();
    EXPECT_FALSE(IO_KeyPressed(65));
    EXPECT_FALSE(IO_KeyDown(65));
    EXPECT_TRUE(IO_KeyReleased(65));
    Frame();
    EXPECT_FALSE(IO_KeyReleased(65));
    EXPECT_STREQ(IO_GetKeyboardString(), "a");
    EXPECT_EQ(IO_GetLastChar(), uint32_t('a'));
    EXPECT_EQ(IO_GetLastKey(), 65);
}

TEST_F(InputTest, TextEditingBackspaceAndTheRestartAt1023) {
    Key(KEY_EVENT_DOWN, 8);  // backspace on an empty string
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    // keyboard_key_press types its code as the character; the release types nothing.
    Key(KEY_EVENT_DOWN, 66, 66);
    Frame();
    Key(KEY_EVENT_UP, 66, 66);
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "B");
    // Control characters add nothing but are the last character.
    Key(KEY_EVENT_DOWN, 9, 9);
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "B");
    EXPECT_EQ(IO_GetLastChar(), 9u);

    // 1022 x's and a y make 1023 characters. The next typed character restarts the string from its
    // last character, so only y and the new z are left.
    IO_SetKeyboardString((std::string(1022, 'x') + "y").c_str());
    Key(KEY_EVENT_DOWN, 90, 'z');
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "yz");
    Key(KEY_EVENT_DOWN, 8);
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "y");
    // Assigned text is cut at 1024 characters.
    IO_SetKeyboardString(std::string(2000, 'q').c_str());
    // Assigned text may be one character longer than the length at which typing restarted above.
    EXPECT_EQ(std::string(IO_GetKeyboardString()).size(), 1024u);
}

// Only 160 is ever queued; 16 follows it through pressed, down and released without an event of
// its own.
TEST_F(InputTest, LeftShiftDrivesShift) {
    Key(KEY_EVENT_DOWN, 160);
    Frame();
    EXPECT_TRUE(IO_KeyDown(160));
    EXPECT_TRUE(IO_KeyDown(16));
    EXPECT_TRUE(IO_KeyPressed(16));
    Frame();
    EXPECT_TRUE(IO_KeyDown(16));
    EXPECT_FALSE(IO_KeyPressed(16));
    Key(KEY_EVENT_UP, 160);
    Frame();
    EXPECT_FALSE(IO_KeyDown(16));
    EXPECT_TRUE(IO_KeyReleased(16));
    EXPECT_TRUE(IO_KeyReleased(160));
}

TEST_F(InputTest, KeyboardKeyIsTheMostRecentKeyStillHeld) {
    Key(KEY_EVENT_DOWN, 65);
    Key(KEY_EVENT_DOWN, 66);
    Frame();
    EXPECT_EQ(IO_GetCurrentKey(), 66);
    Key(KEY_EVENT_UP, 66);
    Frame();
    EXPECT_EQ(IO_GetCurrentKey(), 65);
    Key(KEY_EVENT_UP, 65);
    Frame();
    EXPECT_EQ(IO_GetCurrentKey(), 0);
    // Releases do not count here: 65 was the last key let go, but 66 was the last one pressed.
    EXPECT_EQ(IO_GetLastKey(), 66);
}

// Codes 0 and 300 share a single other-key state, so the release of 300 ends the hold that code 0
// began.
TEST_F(InputTest, KeyCodesOutsideTheTableAreOtherKeys) {
    Key(KEY_EVENT_DOWN, 0, 0x263A);
    Frame();
    EXPECT_TRUE(IO_OtherKeyPressed());
    EXPECT_TRUE(IO_OtherKeyDown());
    // The character still types although its key has no slot: 0x263A becomes the three UTF-8 bytes
    // E2 98 BA.
    EXPECT_EQ(IO_GetKeyboardString(), std::string("\xE2\x98\xBA"));
    Key(KEY_EVENT_UP, 300);
    Frame();
    EXPECT_TRUE(IO_OtherKeyReleased());
    EXPECT_FALSE(IO_OtherKeyDown());
}

TEST_F(InputTest, TheKeyMapRenamesQueuedKeys) {
    IO_SetKeyMap(65, 66);
    EXPECT_EQ(IO_GetKeyMap(65), 66u);
    // A code beyond the table maps to itself, so callers need no range check before asking.
    EXPECT_EQ(IO_GetKeyMap(300), 300u);
    Key(KEY_EVENT_DOWN, 65);
    Frame();
    EXPECT_TRUE(IO_KeyDown(66));
    EXPECT_FALSE(IO_KeyDown(65));
    IO_ResetKeyMap();
    EXPECT_EQ(IO_GetKeyMap(65), 65u);
}

TEST_F(InputTest, ACapturingOverlayTakesTheKeys) {
    // Starts from the current services so that only the three overlay hooks change.
    InputServices services = Input_Services();
    // Static because the lambdas capture nothing; the separate assignment resets it if the test
    // runs again in the same process.
    static int forwarded;
    forwarded = 0;
    services.overlayCapturesKeyboard = [] { return true; };
    services.overlayCharacter = [](uint32_t, int32_t) { ++forwarded; };
    services.overlayKey = [](int32_t key, bool) { forwarded += key == 13 ? 10 : 0; };
    Input_SetServices(services);
    Key(KEY_EVENT_DOWN, 65, 'a');
    Key(KEY_EVENT_DOWN, 13);
    Frame();
    EXPECT_FALSE(IO_KeyDown(65));
    EXPECT_FALSE(IO_KeyDown(13));
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    // The sum tells the hooks apart: 1 for the character 'a' and 10 for key 13. Key 65 also may
    // reach overlayKey, but adds 0 there.
    EXPECT_EQ(forwarded, 11);
}

TEST_F(InputTest, KeyAndButtonRules) {
    Frame();
    // Key 0 means no key and key 1 means any key, so with nothing held 0 reads as down and 1 does
    // not.
    EXPECT_TRUE(IO_CheckKey(0, INPUT_DOWN));
    EXPECT_FALSE(IO_CheckKey(1, INPUT_DOWN));
    EXPECT_TRUE(IO_CheckButton(0, 0, INPUT_DOWN));
    Key(KEY_EVENT_DOWN, 70);
    // Button n is bit n - 1 of the mask.
    g_InputPlatform.buttons[0] = 1 << 2;  // button 3
    Frame();
    struct Case {
        int32_t key;
        bool down;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{70, true}, Case{71, false}, Case{300, false},
                          Case{-1, false}})
        EXPECT_EQ(IO_CheckKey(c.key, INPUT_DOWN), c.down) << c.key;
    EXPECT_FALSE(IO_CheckKey(300, INPUT_PRESSED));
    struct ButtonCase {
        int32_t button, device;
        bool down;
    };
    // Here -1 is any button and 0 is no button, judged per device: button 3 on device 0 makes -1
    // true and 0 false there, while idle device 1 gives the reverse. Button 6 and device 10 just
    // read as not down.
    for (const ButtonCase& c : {ButtonCase{3, 0, true}, ButtonCase{-1, 0, true}, ButtonCase{0, 0, false},
                                ButtonCase{1, 0, false}, ButtonCase{6, 0, false}, ButtonCase{3, 10, false},
                                ButtonCase{-1, 1, false}, ButtonCase{0, 1, true}})
        EXPECT_EQ(IO_CheckButton(c.button, c.device, INPUT_DOWN), c.down) << c.button << " on " << c.device;
    EXPECT_EQ(IO_GetCurrentButton(0), 3);
    EXPECT_EQ(IO_GetLastButton(0), 3);
    g_InputPlatform.buttons[0] = 0;
    Frame();
    EXPECT_TRUE(IO_ButtonReleased(3, 0));
    EXPECT_EQ(IO_GetCurrentButton(0), 0);
    // The last button outlives the release, whereas the current button falls back to 0.
    EXPECT_EQ(IO_GetLastButton(0), 3);
}

TEST_F(InputTest, DoubleTapIsButtonTwoWithinTheWindow) {
    auto tap = [](int64_t id) {
        View_TouchBegan(id, 10, 10);
        Frame();
        // Read before the finger lifts, because the pressed flags are gone a frame later. The
        // result is 1 or 2 for a single button and would be 3 if a double tap also pressed button
        // 1.
        const bool one = IO_ButtonPressed(1, 0), two = IO_ButtonPressed(2, 0);
        View_TouchEnded(id);
        Frame();
        return (one ? 1 : 0) + (two ? 2 : 0);
    };
    EXPECT_EQ(tap(1), 1);
    TestClock() += 299999;
    EXPECT_EQ(tap(2), 2);
    TestClock() += 200000;  // 0.3 s after the button-1 tap have passed
    // The window runs from the button-1 tap, not from the double tap: 299999 + 200000 = 499999
    // microseconds is past 300000, even though the second tap was only 200000 ago.
    EXPECT_EQ(tap(3), 1);
    TestClock() += 1000;
    IO_SetDoubleClickEnabled(false);
    // Only 1000 after a button-1 tap, this would be button 2 if double clicks were still enabled.
    EXPECT_EQ(tap(4), 1);
}

TEST_F(InputTest, TwoFingersInOneFrameAreDevicesZeroAndOne) {
    View_TouchBegan(10, 5, 6);
    View_TouchBegan(11, 50, 60);
    Frame();
    for (int32_t d : {0, 1}) {
        EXPECT_TRUE(IO_ButtonPressed(1, d)) << d;
        EXPECT_EQ(IO_GetCurrentButton(d), 1);
        EXPECT_EQ(IO_GetLastButton(d), 1);
    }
    EXPECT_EQ(IO_GetDeviceWindowX(1), 50);
    // The mouse position is that of device 0, not of the finger that landed last.
    EXPECT_EQ(g_InputPlatform.mouseX, 5);
    // Lifting the first frees device 0 for the next finger; the second stays device 1.
    View_TouchEnded(10);
    Frame();
    EXPECT_TRUE(IO_ButtonReleased(1, 0));
    EXPECT_TRUE(IO_ButtonDown(1, 1));
    View_TouchBegan(12, 7, 8);
    Frame();
    EXPECT_EQ(View_DeviceOf(12), 0);
    EXPECT_EQ(View_DeviceOf(11), 1);
}

TEST_F(InputTest, IoClearWithAFingerHeldLeavesItDownButNotPressed) {
    View_TouchBegan(1, 5, 5);
    Key(KEY_EVENT_DOWN, 65, 'a');
    Frame();
    IO_Clear();
    EXPECT_FALSE(IO_ButtonDown(1, 0));
    EXPECT_FALSE(IO_KeyDown(65));
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    Frame();
    // The finger is still on the screen, so the next frame restores the down flag, but without a
    // new press that would make scripts react twice to one touch.
    EXPECT_TRUE(IO_ButtonDown(1, 0));
    EXPECT_FALSE(IO_ButtonPressed(1, 0));
}

TEST_F(InputTest, SecondaryPointerButtonAndTheWheel) {
    // Mask 2 is bit 1, hence button 2, and button 1 must stay up.
    View_PointerButtonsDown(-20, 2);
    View_Scroll(1.5f);
    Frame();
    EXPECT_TRUE(IO_ButtonPressed(2, 0));
    EXPECT_FALSE(IO_ButtonDown(1, 0));
    EXPECT_TRUE(IO_WheelUp(0));
    EXPECT_FALSE(IO_WheelDown(0));
    EXPECT_EQ(g_InputPlatform.touches[0].flags, 0u) << "no touch-list entry";
    View_TouchEnded(-20);
    View_Scroll(-1);
    Frame();
    EXPECT_TRUE(IO_ButtonReleased(2, 0));
    EXPECT_TRUE(IO_WheelDown(0));
    // A frame with no scrolling clears the wheel flags, so each scroll is seen for one frame.
    Frame();
    EXPECT_FALSE(IO_WheelDown(0));
}

// A touch begins at its point times the scale; a move is truncated to whole
// points first, so that on a screen of scale 3 it lands on a multiple of 3
// (the position the game reads after the frame, as device_mouse_raw_x does).
TEST_F(InputTest, ContentScaleTruncatesPointsToPixels) {
    View_SetContentScale(3.0);
    View_TouchBegan(1, 100.5, 10.2);
    // Scaled first, then truncated: 100.5 * 3 = 301.5 gives 301, and 10.2 * 3 = 30.6 gives 30.
    EXPECT_EQ(g_InputPlatform.windowX[0], 301);
    EXPECT_EQ(g_InputPlatform.windowY[0], 30);
    Frame();
    EXPECT_EQ(IO_GetDeviceWindowX(0), 301);
    View_TouchMoved(1, 100.5, 10.2);  // the same point: whole points first
    Frame();
    EXPECT_EQ(IO_GetDeviceWindowX(0), 300);
    EXPECT_EQ(IO_GetDeviceWindowY(0), 30);
    View_TouchMoved(1, 41.9, 7.99);
    Frame();
    // Truncated first, then scaled: 41 * 3 = 123 and 7 * 3 = 21. Scaling first would give 125 and
    // 23.
    EXPECT_EQ(IO_GetDeviceWindowX(0), 123);
    EXPECT_EQ(IO_GetDeviceWindowY(0), 21);
}

TEST_F(InputTest, TextFromTheOnScreenKeyboardReachesTheStringAtTheDrain) {
    const uint32_t text[] = {'h', 0x1F1EB, 0x1F1F7};
    IO_SetTextFromKeyboard(text, 3);
    // The last key is set at once to the final code point, before any frame, while the string
    // waits for Frame().
    EXPECT_EQ(IO_GetLastKey(), 0x1F1F7);
    Frame();
    EXPECT_EQ(IO_GetKeyboardString(), std::string("h\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"));
    // A key whose text the keyboard delivered does not type again.
    IO_QueueKeyEvent(KEY_EVENT_DOWN, 0, 'x', kKeyEventTextDelivered);
    Frame();
    EXPECT_EQ(IO_GetKeyboardString(), std::string("h\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"));
    // The flag holds back only the string; the last character is still updated.
    EXPECT_EQ(IO_GetLastChar(), uint32_t('x'));
}

struct HidCase {
    int32_t usage;
    // Text that came with the key event, 0 when there was none.
    uint32_t typed;
    bool mapped;
    int32_t code;
    uint32_t character;
};

TEST(ViewInput, HardwareKeyTable) {
    // A key counts as mapped if it yields a code or a character: usage 45 has only its text and
    // gets code 0, while 57 and 227 have neither and are refused. Some keypad keys supply a
    // character even when none was typed, as usage 93 does with '5'.
    const HidCase cases[] = {
        {4, 'a', true, 65, 'a'},  {29, 'Z', true, 90, 'Z'},   {30, '1', true, 49, '1'},  {39, '0', true, 48, '0'},
        {40, 0, true, 13, 0},     {158, 0, true, 13, 0},      {41, 0, true, 27, 0},      {42, 0, true, 8, 0},
        {43, 0, true, 9, 9},      {44, ' ', true, 32, ' '},   {49, '\\', true, 220, '\\'}, {100, '<', true, 220, '<'},
        {51, ';', true, 186, ';'}, {52, '\'', true, 192, '\''}, {54, ',', true, 188, ','}, {55, '.', true, 190, '.'},
        {56, '/', true, 191, '/'}, {58, 0, true, 112, 0},     {69, 0, true, 123, 0},     {73, 0, true, 45, 0},
        {74, 0, true, 36, 0},     {75, 0, true, 33, 0},       {76, 0, true, 46, 0},      {77, 0, true, 35, 0},
        {78, 0, true, 34, 0},     {79, 0, true, 39, 0},       {80, 0, true, 37, 0},      {81, 0, true, 40, 0},
        {82, 0, true, 38, 0},     {84, '/', true, 111, '/'},  {85, '*', true, 106, '*'}, {86, '-', true, 109, '-'},
        {87, '+', true, 107, '+'}, {88, 0, true, 13, 13},     {93, 0, true, 101, '5'},   {89, '1', true, 97, '1'},
        {98, 0, true, 96, '0'},   {99, '.', true, 110, '.'},  {224, 0, true, 162, 0},    {225, 0, true, 160, 0},
        {226, 0, true, 164, 0},   {228, 0, true, 163, 0},     {229, 0, true, 161, 0},    {230, 0, true, 165, 0},
        {45, '-', true, 0, '-'},  {57, 0, false, 0, 0},       {227, 0, false, 0, 0},     {0, 0x263A, true, 0, 0x263A},
    };
    for (const HidCase& c : cases) {
        // Neither start value is expected by a mapped case, so an output left unwritten fails the
        // comparison.
        int32_t code = -1;
        uint32_t character = 99;
        const bool mapped = View_MapHardwareKey(c.usage, c.typed, &code, &character);
        EXPECT_EQ(mapped, c.mapped) << c.usage;
        // For a refused key only the return value is checked, not the outputs.
        if (!mapped) continue;
        EXPECT_EQ(code, c.code) << c.usage;
        EXPECT_EQ(character, c.character) << c.usage;
    }
}

}  // namespace
