// SDL2's game controllers as the gamepads' source, headless: SDL virtual
// joysticks stand in for controllers. The virtual pad with its mapping line
// reaches slot 1 as an extended pad; a joystick SDL cannot map is
// unrecognised; unplugging frees the slot.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "data/async_request.h"
#include "input/gamepad.h"
#include "input/gamepad_source.h"
#include "shell/sdl_gamepads.h"

namespace {

// Runs under SDL's dummy video and audio drivers, with SDL's source installed for the length of
// each test and the former one put back afterwards. A test changes the virtual pad or SDL's
// joysticks, calls Gamepad_Update so that the change reaches the slots, and only then reads them.
// Check and Axis go through slot 1's mapping, which turns constants such as 0x8001 into the index
// the device is read by.
class SdlGamepadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // Taken before the install, which puts SDL's source in its place; TearDown gives it back.
        m_source = Gamepad_GetSource();
        SdlGamepads_Install();
        Gamepad_InitDevices();
    }
    void TearDown() override {
        Gamepad_Release();
        SdlGamepads_Shutdown();
        Gamepad_SetSource(m_source);
        LoadSave_ClearRequests();  // the pads' connection events
    }
    static GamepadDevice& Slot(int32_t n) { return *Gamepad_Get(n); }
    static bool Check(int32_t button) { return Slot(1).ButtonDown(GamepadMapping_ButtonIndex(1, button)); }
    static float Axis(int32_t axis) { return Slot(1).AxisValue(GamepadMapping_AxisIndex(1, axis)); }
    GamepadSource m_source;
};

TEST_F(SdlGamepadsTest, TheVirtualPadReachesSlotOneAsAnExtendedPad) {
    std::string error;
    ASSERT_TRUE(SdlVirtualPad_Attach(&error)) << error;
    Gamepad_Update();
    ASSERT_TRUE(Slot(1).connected);
    EXPECT_EQ(Slot(1).description, "Wrenforge Virtual Pad");
    EXPECT_EQ(Slot(1).profile, GAMEPAD_PROFILE_EXTENDED);
    EXPECT_FALSE(Check(0x8001));
    EXPECT_FALSE(Check(0x8007));  // a trigger at rest

    const struct {
        const char* name;
        int32_t constant;
    } kButtons[] = {
        {"a", 0x8001},     {"b", 0x8002},        {"x", 0x8003},          {"y", 0x8004},
        {"leftshoulder", 0x8005}, {"rightshoulder", 0x8006}, {"back", 0x8009}, {"start", 0x800A},
        {"leftstick", 0x800B}, {"rightstick", 0x800C}, {"dpup", 0x800D},     {"dpdown", 0x800E},
        {"dpleft", 0x800F}, {"dpright", 0x8010},
    };
    // Each button is released again before the next is tried, so a press that lands on the wrong
    // constant cannot be hidden by one still held.
    for (const auto& b : kButtons) {
        ASSERT_TRUE(SdlVirtualPad_SetButton(b.name, 1)) << b.name;
        Gamepad_Update();
        EXPECT_TRUE(Check(b.constant)) << b.name;
        EXPECT_TRUE(Slot(1).ButtonPressed(GamepadMapping_ButtonIndex(1, b.constant))) << b.name;
        ASSERT_TRUE(SdlVirtualPad_SetButton(b.name, 0));
        Gamepad_Update();
        EXPECT_FALSE(Check(b.constant)) << b.name;
    }
    // SDL's y grows downwards already: up reads negative through 0x8012.
    ASSERT_TRUE(SdlVirtualPad_SetAxis("lefty", -1));
    // The three stick axes get different values (-1, 1 and 0.5), so two of them swapped in the
    // mapping would show.
    ASSERT_TRUE(SdlVirtualPad_SetAxis("leftx", 1));
    ASSERT_TRUE(SdlVirtualPad_SetAxis("righty", 0.5));
    ASSERT_TRUE(SdlVirtualPad_SetAxis("righttrigger", 1));
    Gamepad_Update();
    EXPECT_NEAR(Axis(0x8012), -1, 1e-4);
    EXPECT_NEAR(Axis(0x8011), 1, 1e-4);
    EXPECT_NEAR(Axis(0x8014), 0.5, 1e-4);
    // The trigger is set as an axis but read as a button: down through 0x8008, and with its value
    // at index 22, given directly and not through the mapping.
    EXPECT_TRUE(Check(0x8008));
    EXPECT_NEAR(Slot(1).ButtonValue(22), 1, 1e-4);
    EXPECT_FALSE(SdlVirtualPad_SetButton("nothing", 1));

    SdlVirtualPad_Detach();
    Gamepad_Update();
    EXPECT_FALSE(Slot(1).connected);
    // The stick was left at -1, yet an unplugged pad reads 0.
    EXPECT_EQ(Axis(0x8012), 0);
}

TEST_F(SdlGamepadsTest, AJoystickSdlCannotMapIsUnrecognised) {
    std::string error;
    ASSERT_TRUE(SdlVirtualPad_Attach(&error)) << error;  // opens SDL's joysticks
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 1, 1, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    // Device indices can shift as joysticks come and go, while the instance id stays with this
    // one; the loop below finds its index again by that id.
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
    Gamepad_Update();
    EXPECT_EQ(Slot(1).description, "Wrenforge Virtual Pad");
    EXPECT_TRUE(Slot(2).connected);
    EXPECT_EQ(Slot(2).description, "Unrecognised Controller");
    EXPECT_EQ(Slot(2).profile, GAMEPAD_PROFILE_NONE);
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) SDL_JoystickDetachVirtual(i);
    Gamepad_Update();
    EXPECT_FALSE(Slot(2).connected);
    EXPECT_TRUE(Slot(1).connected);
}

}  // namespace
