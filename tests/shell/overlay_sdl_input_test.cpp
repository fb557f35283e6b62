// The debug overlay driven by SDL's own events on its offscreen (or dummy)
// video driver, through the host's event pump and the input layer as the
// runner takes them: a click on the "Debug" menu opens it, a click on one of
// its items opens that window, and keys typed into the log console run a
// command there without reaching the game. Skips without either driver or a
// GL device.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <string>

#include "debug/debug_overlay.h"
#include "debug/overlay_harness.h"
#include "debug/overlay_windows.h"
#include "input/input_plugin.h"
#include "input/input_services.h"
#include "input/input_state.h"
#include "input/view_input.h"
#include "runner/runner_plugins.h"
#include "sdl_event_push.h"
#include "shell/sdl_window.h"
#include "world/update_phase.h"

namespace {

bool StartVideo() {
    for (const char* driver : {"offscreen", "dummy"}) {
        setenv("SDL_VIDEODRIVER", driver, 1);
        if (SDL_Init(SDL_INIT_VIDEO) == 0) return true;
    }
    return false;
}

class OverlaySdlInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!StartVideo()) GTEST_SKIP() << "no offscreen or dummy video driver: " << SDL_GetError();
        m_video = true;
        SDL_EventState(SDL_TEXTINPUT, SDL_ENABLE);
        if (!m_harness.Start()) GTEST_SKIP() << "no GL device";
        m_runner = Runner_GetServices();
        m_input = Input_Services();
        m_update = Run_GetUpdateServices();
        DebugOverlay_Install();
        IO_Init(InputFileOptions{});
        // The clicks come faster than a person's: two taps within 0.3 s
        // would make the second a right-button double click.
        IO_SetDoubleClickEnabled(false);
        View_Reset();
        DebugLog_Clear();
        DebugOverlay_OpenWord() = kOverlayVisible;
        Frame();
    }
    void TearDown() override {
        if (!m_video) return;
        if (DebugOverlay_HasContext()) {
            IO_End();
            View_Reset();
            Runner_SetServices(m_runner);
            Input_SetServices(m_input);
            Run_SetUpdateServices(m_update);
            m_harness.Stop();
        }
        SDL_Quit();
    }
    // The host's pump, the input phase, then one overlay frame.
    void Frame() {
        SdlWindow_PollEvents();
        Input_Frame();
        m_harness.Frame();
    }
    void Click(float x, float y) {
        PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, int(x), int(y));
        Frame();
        PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, int(x), int(y));
        Frame();
    }
    void Type(SDL_Scancode code, const char* text) {
        PushKey(SDL_KEYDOWN, code);
        if (text) PushText(text);
        Frame();
        PushKey(SDL_KEYUP, code);
        Frame();
    }
    // The open menu's popup window, or null.
    static ImGuiWindow* OpenMenu() {
        for (ImGuiWindow* w : GImGui->Windows)
            if ((w->Flags & ImGuiWindowFlags_ChildMenu) && w->Active) return w;
        return nullptr;
    }

    OverlayHarness m_harness;
    bool m_video = false;
    RunnerServices m_runner{};
    InputServices m_input{};
    UpdateServices m_update{};
};

TEST_F(OverlaySdlInput, ClicksOpenTheDebugMenuAndItsWindowAndKeysReachTheConsole) {
    ASSERT_EQ(OpenMenu(), nullptr);
    // "Debug" is the menu bar's first menu, at its left end.
    const float barHeight = ImGui::GetFrameHeight();
    Click(20, barHeight / 2);
    ImGuiWindow* menu = OpenMenu();
    ASSERT_NE(menu, nullptr) << "the click opened the Debug menu";
    EXPECT_TRUE(DebugOverlay_WantsMouse()) << "the game does not get a click on the menu";

    // Its items are the windows in order (FPS, Log, ...): the second is "Log".
    const ImGuiStyle& style = ImGui::GetStyle();
    const float pitch = ImGui::GetFontSize() + style.ItemSpacing.y;
    const float logY = menu->Pos.y + style.WindowPadding.y + pitch + ImGui::GetFontSize() / 2;
    Click(menu->Pos.x + menu->Size.x / 2, logY);
    EXPECT_NE(DebugOverlay_OpenWord() & kOverlayLog, 0u) << "the click on \"Log\" opened the log window";

    // The console's input line takes the focus; typed keys land there.
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(OpenMenu(), nullptr) << "choosing an item closed the menu";
    ASSERT_TRUE(DebugOverlay_WantsKeyboard());
    Type(SDL_SCANCODE_H, "h");
    Type(SDL_SCANCODE_I, "i");
    EXPECT_EQ(LogWindow_Input(), "hi");
    EXPECT_FALSE(IO_KeyPressed(72) || IO_KeyReleased(72) || IO_KeyDown(73));
    EXPECT_STREQ(IO_GetKeyboardString(), "") << "typed text the overlay took never reaches the game";
    Type(SDL_SCANCODE_RETURN, nullptr);
    const std::string log = DebugLog_Text();
    EXPECT_NE(log.find(">hi\nERROR : unknown command \"hi\"\n"), std::string::npos) << log;
    EXPECT_EQ(LogWindow_Input(), "");
}

}  // namespace
