// SDL's events, pushed into its queue without a window, reach the input
// state through the window's event pump: keys joined to their typed text,
// the mouse as pointer device 0, fingers on the lowest free devices, the
// wheel, and text typed while the on-screen keyboard is shown; and the
// shell drawing the visible virtual keys.
#include <gtest/gtest.h>

#include <SDL.h>

#include "data/async_request.h"
#include "graphics/graphics_backend.h"
#include "input/input_plugin.h"
#include "input/input_state.h"
#include "input/onscreen_keyboard.h"
#include "input/view_input.h"
#include "input/virtual_keys.h"
#include "shell/display_window.h"
#include "shell/sdl_input.h"
#include "shell/sdl_window.h"
#include "sdl_event_push.h"
#include "support/graphics_device.h"

namespace {

class SdlInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_EventState(SDL_TEXTINPUT, SDL_ENABLE);
        IO_Init(InputFileOptions{});
        View_Reset();
        OSK_Reset();
    }
    void TearDown() override {
        IO_End();
        View_Reset();
        OSK_Reset();
        SDL_Quit();
        LoadSave_ClearRequests();  // the on-screen keyboard's events
    }
    static void Key(Uint32 type, SDL_Scancode code) { PushKey(type, code); }
    static void Text(const char* text) { PushText(text); }
    static void Button(Uint32 type, Uint8 button, int x, int y) { PushButton(type, button, x, y); }
    static void Finger(Uint32 type, SDL_FingerID id, float x, float y) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        SDL_PushEvent(&e);
    }
    // The host's pump, then one frame of the input plug-in.
    static void Frame() {
        SdlWindow_PollEvents();
        Input_Frame();
    }
};

TEST_F(SdlInputTest, KeysTakeTheirCharacterFromTheTextThatFollows) {
    Key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
    Key(SDL_KEYDOWN, SDL_SCANCODE_A);
    Text("A");
    Key(SDL_KEYDOWN, SDL_SCANCODE_KP_5);  // no text: the keypad types its digit
    Frame();
    EXPECT_TRUE(IO_KeyDown(160));
    EXPECT_TRUE(IO_KeyDown(16));
    EXPECT_TRUE(IO_KeyPressed(65));
    EXPECT_TRUE(IO_KeyPressed(101));
    EXPECT_STREQ(IO_GetKeyboardString(), "A5");
    Key(SDL_KEYUP, SDL_SCANCODE_A);
    Key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
    Key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE);
    Frame();
    EXPECT_TRUE(IO_KeyReleased(65));
    EXPECT_TRUE(IO_KeyReleased(16));
    EXPECT_STREQ(IO_GetKeyboardString(), "A");
    // Text with no key of its own is a key-code-less event.
    Text("\xC3\xA9");
    Frame();
    EXPECT_TRUE(IO_OtherKeyPressed());
    EXPECT_STREQ(IO_GetKeyboardString(), "A\xC3\xA9");
}

TEST_F(SdlInputTest, TheMouseIsDeviceZeroAndFingersTakeTheLowestFreeDevices) {
    Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 0, 0);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    SDL_PushEvent(&wheel);
    Frame();
    EXPECT_TRUE(IO_ButtonPressed(2, 0));
    EXPECT_TRUE(IO_WheelUp(0));
    Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 0, 0);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 40;
    motion.motion.y = 50;
    SDL_PushEvent(&motion);
    Frame();
    EXPECT_TRUE(IO_ButtonReleased(2, 0));
    EXPECT_EQ(IO_GetDeviceWindowX(0), 40) << "hover moves device 0";

    Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 7, 8);
    Finger(SDL_FINGERDOWN, 5, 0.5f, 0.5f);
    Frame();
    EXPECT_TRUE(IO_ButtonPressed(1, 0));
    EXPECT_EQ(IO_GetDeviceWindowX(0), 7);
    EXPECT_TRUE(IO_ButtonPressed(1, 1));
    Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 7, 8);
    Finger(SDL_FINGERMOTION, 5, 0.25f, 0.25f);
    Frame();
    EXPECT_TRUE(IO_ButtonReleased(1, 0));
    EXPECT_TRUE(IO_ButtonDown(1, 1));
    Finger(SDL_FINGERUP, 5, 0.25f, 0.25f);
    Frame();
    EXPECT_TRUE(IO_ButtonReleased(1, 1));
}

TEST_F(SdlInputTest, TextTypedWhileTheOnScreenKeyboardIsShownArrivesOnce) {
    IO_SetKeyboardString("hi");
    OSK_Show(0, 0, 0, false, g_InputState.working, g_InputState.workingLength);
    EXPECT_TRUE(OSK_IsShown());
    Key(SDL_KEYDOWN, SDL_SCANCODE_X);
    Text("x");
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "hix");
    EXPECT_TRUE(IO_KeyPressed(88));
    Key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE);
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "hi");
    OSK_Hide();
    EXPECT_FALSE(OSK_IsShown());
    Key(SDL_KEYDOWN, SDL_SCANCODE_Y);
    Text("y");
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "hiy");
}

}  // namespace

// The visible virtual keys drawn over a 64 x 64 screen with a GUI of 32 x 32:
// a key at (4, 4) of 8 x 8 covers window pixels 8 to 24.

namespace {

class VirtualKeyDrawing : public GraphicsDeviceTest {};

void DrawKeys() {
    GR_D3D_Clear(0xFF000000u, 0, kClearColour, 1.0f);
    IO_DrawVirtualKeys();
}

TEST_F(VirtualKeyDrawing, VisibleKeysAreWhiteRectanglesUnderTheGuiSize) {
    const WindowState window = g_Window;
    const GuiSettings gui = g_Gui;
    g_Window.width = g_Window.height = 64;
    g_Gui.width = g_Gui.height = 32;
    IO_Init(InputFileOptions{});
    Shell_InstallInputServices();
    VirtualKeys_Get(IO_AddVirtualKey(4, 4, 8, 8, 65) - 1)->flags |= 2;
    IO_AddVirtualKey(20, 20, 8, 8, 66);  // hidden
    VirtualKeys_Get(IO_AddVirtualKey(16, 2, 12, 4, 67) - 1)->flags |= 2;
    EXPECT_EQ(TestGraphics_CompareGolden("virtual_keys", DrawKeys), "");
    IO_End();
    g_Window = window;
    g_Gui = gui;
}

}  // namespace
