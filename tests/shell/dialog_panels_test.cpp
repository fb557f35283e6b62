// The panel of the dialog on screen taking SDL's events, pushed into its
// queue without a window and pumped as the host does: typed text and
// Backspace fill the input line (drawn as its golden picture) and Return
// answers; a click on Yes answers a question; no key or click reaches the
// game's input while a panel is open, and clicks reach it again once the
// dialog is answered.
#include <gtest/gtest.h>

#include <SDL.h>

#include "core/memory_manager.h"
#include "data/async_request.h"
#include "graphics/primitives.h"
#include "graphics/texture_table.h"
#include "draw/font.h"
#include "draw/text_drawing.h"
#include "graphics/batch_hooks.h"
#include "input/input_plugin.h"
#include "input/input_state.h"
#include "input/onscreen_keyboard.h"
#include "input/view_input.h"
#include "shell/dialog_panels.h"
#include "shell/dialog_queue.h"
#include "shell/display_window.h"
#include "shell/sdl_window.h"
#include "sdl_event_push.h"
#include "support/graphics_device.h"

namespace {

class DialogPanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_EventState(SDL_TEXTINPUT, SDL_ENABLE);
        if (!TestGraphics_Start(256, 192)) GTEST_SKIP() << "no OpenGL ES device";
        m_graphics = true;
        m_window = g_Window;
        g_Window.width = 256;
        g_Window.height = 192;
        IO_Init(InputFileOptions{});
        View_Reset();
        OSK_Reset();
    }
    void TearDown() override {
        LoadSave_ClearRequests();
        if (m_graphics) {
            IO_End();
            View_Reset();
            g_Window = m_window;
            GR_Text_Free();  // the default font the panels drew with
            Font_ClearTable();
            TestGraphics_Stop();
            GR_Texture_ResetTable();
        }
        SDL_Quit();
    }
    static void Key(Uint32 type, SDL_Scancode code) { PushKey(type, code); }
    static void Text(const char* text) { PushText(text); }
    static void Button(Uint32 type, float x, float y) { PushButton(type, SDL_BUTTON_LEFT, int(x), int(y)); }
    // The host's pump, then one frame of the input plug-in.
    static void Frame() {
        SdlWindow_PollEvents();
        Input_Frame();
    }
    static const HTTP_REQ_CONTEXT* Request(int32_t id) {
        for (const HTTP_REQ_CONTEXT* r = g_HttpRequestList; r; r = r->m_pNext)
            if (r->m_Id == id) return r;
        return nullptr;
    }
    static std::string Answer(const HTTP_REQ_CONTEXT* r) {
        return r && r->m_pData ? reinterpret_cast<const char*>(r->m_pData) : "";
    }
    bool m_graphics = false;
    WindowState m_window;
};

// The game's frame under the panel: one colour.
void DrawFrameAndPanel() {
    GR_Draw_Clear(0xFF604020u);
    DialogPanels_Draw();
    GR_Batch_Flush();
}

TEST_F(DialogPanelsTest, TypedTextFillsTheInputLineAndReturnAnswers) {
    const int32_t id = Dialog_InputQueryAsync("Caption", "Your name?", "ab");
    Key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE);  // "a"
    Key(SDL_KEYDOWN, SDL_SCANCODE_C);
    Text("c");
    Text("\xC3\xA9");                          // two bytes, one character
    Key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE);  // takes both bytes
    Text("d");
    Key(SDL_KEYUP, SDL_SCANCODE_C);
    Frame();
    EXPECT_EQ(DialogPanels_InputText(), "acd");
    // None of it reached the game.
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_FALSE(IO_KeyPressed(67));
    EXPECT_FALSE(IO_KeyPressed(8));

    uint8_t* pixels = TestGraphics_RenderPixels(DrawFrameAndPanel, 256, 192);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(TestGraphics_MatchGolden("shell/dialog_typed", pixels, 256, 192), "");
    MemoryManager::Free(pixels);

    Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
    Frame();
    const HTTP_REQ_CONTEXT* r = Request(id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_State, int32_t(eRequest_Complete));
    EXPECT_EQ(r->m_HttpStatus, 1);
    EXPECT_EQ(Answer(r), "acd");
    EXPECT_EQ(g_CurrentDialogId, -1);
}

TEST_F(DialogPanelsTest, AClickOnYesAnswersTheQuestionAndNoClickReachesTheGameMeanwhile) {
    const int32_t id = Dialog_QuestionAsync("Caption", "Carry on?");
    float x = 0, y = 0;
    ASSERT_TRUE(DialogPanels_ButtonCentre("Yes", &x, &y));
    // A click beside the buttons: the panel takes it, the dialog stays.
    Button(SDL_MOUSEBUTTONDOWN, 4, 4);
    Frame();
    EXPECT_FALSE(IO_ButtonPressed(1, 0));
    Button(SDL_MOUSEBUTTONUP, 4, 4);
    Frame();
    EXPECT_FALSE(IO_ButtonReleased(1, 0));
    EXPECT_EQ(Request(id)->m_State, int32_t(eRequest_Started));

    Button(SDL_MOUSEBUTTONDOWN, x, y);
    Frame();
    EXPECT_FALSE(IO_ButtonPressed(1, 0));
    const HTTP_REQ_CONTEXT* r = Request(id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_State, int32_t(eRequest_Complete));
    EXPECT_EQ(r->m_HttpStatus, 1);
    EXPECT_EQ(Answer(r), "1");
    // Answered: the pointer is the game's again.
    Button(SDL_MOUSEBUTTONUP, x, y);
    Button(SDL_MOUSEBUTTONDOWN, x, y);
    Frame();
    EXPECT_TRUE(IO_ButtonPressed(1, 0));
}

TEST_F(DialogPanelsTest, TheLoginTakesBothLinesAndTabMovesBetweenThem) {
    const int32_t id = Dialog_LoginAsync("", "");
    Text("me");
    Key(SDL_KEYDOWN, SDL_SCANCODE_TAB);
    Text("p#1");
    Frame();
    EXPECT_EQ(DialogPanels_InputText(false), "me");
    EXPECT_EQ(DialogPanels_InputText(true), "p#1");
    float x = 0, y = 0;
    ASSERT_TRUE(DialogPanels_ButtonCentre("OK", &x, &y));
    Button(SDL_MOUSEBUTTONDOWN, x, y);
    Frame();
    const HTTP_REQ_CONTEXT* r = Request(id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_HttpStatus, 3);  // two bytes of user name + 1
    EXPECT_EQ(Answer(r), "me");     // the "#" after the name became its end
}

}  // namespace
