// The on-screen keyboard's states as scripts learn them: each show and hide
// posts two "virtual keyboard status" events; its text replaces
// keyboard_string through the text-view path.
#include "async_events.h"
#include "input/onscreen_keyboard.h"
#include "input_fixture.h"

namespace {

class OnScreenKeyboard : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        OSK_Reset();
        DeliveredEvents().clear();
        InputServices services = Input_Services();
        static int started, stopped;
        started = stopped = 0;
        services.startTextInput = [] { ++started; };
        services.stopTextInput = [] { ++stopped; };
        Input_SetServices(services);
        m_started = &started;
        m_stopped = &stopped;
    }
    void TearDown() override {
        OSK_Reset();
        LoadSave_ClearRequests();
        InputTest::TearDown();
    }
    int* m_started = nullptr;
    int* m_stopped = nullptr;
};

TEST_F(OnScreenKeyboard, ShowAndHidePostTheirStatesAndSwitchTextInput) {
    EXPECT_FALSE(OSK_IsShown());
    const uint32_t text[] = {'o', 'k'};
    OSK_Show(12, 10, 1, true, text, 2);
    EXPECT_TRUE(OSK_IsShown());
    EXPECT_EQ(*m_started, 1);
    EXPECT_TRUE(OSK_TypeText("!"));
    EXPECT_TRUE(OSK_Backspace());
    EXPECT_TRUE(OSK_Backspace());
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "o");
    OSK_Hide();
    EXPECT_EQ(*m_stopped, 1);
    EXPECT_FALSE(OSK_TypeText("x")) << "hidden: the key events carry the text";
    const std::string status = "75:event_type=virtual keyboard status;keyboard_status=";
    const std::vector<std::string> expected = {status + "showing;screen_height=0;", status + "visible;screen_height=0;",
                                               status + "hiding;screen_height=0;", status + "hidden;screen_height=0;"};
    EXPECT_EQ(DeliverEvents(), expected);
    EXPECT_STREQ(OSK_StatusName(7), "unknown");
    // Showing with no text keeps the previous text, which a script's
    // assignment replaces without typing it.
    OSK_SetText("o");
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "o");
    OSK_Show(0, 0, 0, false, nullptr, 0);
    OSK_TypeText("\xF0\x9F\x91\x8D");
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "o\xF0\x9F\x91\x8D");
}

}  // namespace
