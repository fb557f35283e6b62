// The gamepad slots through a controller source the test lists: connection
// and loss with their events, the constant tables per profile, the reads of
// buttons and axes with thresholds and dead zones, edges in the frames they
// happen, the arcade pad, a controller waiting for a free slot, and the
// announcement after a restart.
#include <string>
#include <vector>

#include "async_events.h"
#include "fake_gamepads.h"
#include "input/gamepad.h"
#include "input_fixture.h"

namespace {

constexpr float kEps = 1e-6f;

class GamepadTest : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        m_source = Gamepad_GetSource();
        Gamepad_SetSource(FakeGamepadSource());
        FakePads().clear();
        DeliveredEvents().clear();
        Gamepad_InitDevices();
    }
    void TearDown() override {
        InputTest::TearDown();  // IO_End releases the slots
        Gamepad_SetSource(m_source);
        FakePads().clear();
        LoadSave_ClearRequests();
    }
    static GamepadDevice& Slot(int32_t n) { return *Gamepad_Get(n); }
    static bool Check(int32_t slot, int32_t button) {
        return Slot(slot).ButtonDown(GamepadMapping_ButtonIndex(slot, button));
    }
    static float Axis(int32_t slot, int32_t axis) { return Slot(slot).AxisValue(GamepadMapping_AxisIndex(slot, axis)); }
    GamepadSource m_source;
};

TEST_F(GamepadTest, AnExtendedPadConnectsInTheFirstFrameAndUnpluggingZeroesIt) {
    EXPECT_EQ(Gamepad_Count(), 5);
    GamepadController pad = FakePad(7, GAMEPAD_PROFILE_EXTENDED, "Test Pad");
    Press(pad, GAMEPAD_A);
    pad.stick[GAMEPAD_LEFT_X] = 0.75f;
    FakePads() = {pad};
    Frame();
    EXPECT_TRUE(Slot(1).connected);
    EXPECT_EQ(Slot(1).description, "Test Pad");
    EXPECT_EQ(Slot(1).buttonCount, 26);
    EXPECT_EQ(Slot(1).axisCount, 4);
    EXPECT_TRUE(Check(1, 0x8001));
    EXPECT_NEAR(Axis(1, 0x8011), 0.75f, kEps);
    EXPECT_EQ(DeliverEvents(), std::vector<std::string>{"75:event_type=gamepad discovered;pad_index=1;"});
    Frame();  // still there: no second event
    EXPECT_EQ(DeliverEvents().size(), 1u);

    FakePads().clear();
    Frame();
    EXPECT_FALSE(Slot(1).connected);
    EXPECT_EQ(Slot(1).description, "");
    EXPECT_FALSE(Check(1, 0x8001));
    EXPECT_EQ(Slot(1).ButtonValue(0), 0);
    EXPECT_EQ(Slot(1).AxisValue(0), 0);
    EXPECT_EQ(DeliverEvents().back(), "75:event_type=gamepad lost;pad_index=1;");
}

TEST_F(GamepadTest, ProfilesChooseTheConstantsAndTheDescription) {
    GamepadController standard = FakePad(1, GAMEPAD_PROFILE_STANDARD);
    GamepadController unknown = FakePad(2, GAMEPAD_PROFILE_NONE, "ignored");
    Press(standard, GAMEPAD_LEFT_TRIGGER);
    Press(standard, GAMEPAD_RIGHT_TRIGGER);
    standard.stick[GAMEPAD_LEFT_X] = 1;
    FakePads() = {standard, unknown};
    Frame();
    EXPECT_EQ(Slot(1).description, "iOS Standard Controller");
    EXPECT_EQ(Slot(1).buttonCount, 21);
    EXPECT_EQ(Slot(1).axisCount, 0);
    EXPECT_EQ(Slot(2).description, "Unrecognised Controller");
    EXPECT_TRUE(Slot(2).connected);
    // Triggers and sticks do not exist on a standard pad; A follows the button.
    EXPECT_FALSE(Check(1, 0x8007));
    EXPECT_FALSE(Check(1, 0x8008));
    EXPECT_EQ(GamepadMapping_AxisIndex(1, 0x8011), -1);
    EXPECT_FALSE(Check(1, 0x8001));
    Press(FakePads()[0], GAMEPAD_A);
    Frame();
    EXPECT_TRUE(Check(1, 0x8001));
    EXPECT_NEAR(Slot(1).ButtonValue(0), 1, kEps);
    // The pause handler shows on the menu button for one frame.
    FakePads()[0].pauseFired = true;
    Frame();
    EXPECT_TRUE(Check(1, 0x800A));
    FakePads()[0].pauseFired = false;
    Frame();
    EXPECT_FALSE(Check(1, 0x800A));

    // Every constant of an extended pad and the element it reads.
    const struct {
        int32_t constant;
        GamepadElement element;
    } kCases[] = {
        {0x8001, GAMEPAD_A},          {0x8002, GAMEPAD_B},          {0x8003, GAMEPAD_X},
        {0x8004, GAMEPAD_Y},          {0x8005, GAMEPAD_LEFT_SHOULDER}, {0x8006, GAMEPAD_RIGHT_SHOULDER},
        {0x8007, GAMEPAD_LEFT_TRIGGER}, {0x8008, GAMEPAD_RIGHT_TRIGGER}, {0x8009, GAMEPAD_OPTIONS},
        {0x800A, GAMEPAD_MENU},       {0x800B, GAMEPAD_LEFT_STICK},  {0x800C, GAMEPAD_RIGHT_STICK},
        {0x800D, GAMEPAD_DPAD_UP},    {0x800E, GAMEPAD_DPAD_DOWN},   {0x800F, GAMEPAD_DPAD_LEFT},
        {0x8010, GAMEPAD_DPAD_RIGHT},
    };
    for (const auto& c : kCases) {
        GamepadController extended = FakePad(1, GAMEPAD_PROFILE_EXTENDED);
        Press(extended, c.element);
        FakePads() = {extended};
        Frame();
        for (const auto& other : kCases)
            EXPECT_EQ(Check(1, other.constant), other.constant == c.constant) << std::hex << c.constant << " " << other.constant;
    }
    EXPECT_EQ(GamepadMapping_ButtonIndex(1, 0x8011), -1);
    EXPECT_EQ(GamepadMapping_ButtonIndex(1, 5), 5);  // raw indices pass
    EXPECT_EQ(GamepadMapping_ButtonIndex(4, 0x8001), -1);  // no controller
    EXPECT_EQ(GamepadMapping_ButtonIndex(9, 0x8001), -1);
}

TEST_F(GamepadTest, SticksDeadZonesAndAxesReadAsButtons) {
    GamepadController pad = FakePad(1, GAMEPAD_PROFILE_EXTENDED);
    pad.stick[GAMEPAD_LEFT_Y] = -0.8f;  // pushed up
    FakePads() = {pad};
    Frame();
    EXPECT_NEAR(Axis(1, 0x8012), -0.8f, kEps);

    struct Case {
        float deadZone, value, expected;
    };
    const Case kCases[] = {
        {0.2f, 0.6f, 0.5f}, {0.2f, -0.1f, 0}, {0.2f, 1, 1}, {0.2f, -0.6f, -0.5f},
        {1, 0.3f, 1},       {1, -0.01f, -1},  {1, 0, 0},    {0, -0.3f, -0.3f},
    };
    for (const Case& c : kCases) {
        FakePads()[0].stick[GAMEPAD_RIGHT_X] = c.value;
        Frame();
        Slot(1).deadZone = c.deadZone;
        EXPECT_NEAR(Axis(1, 0x8013), c.expected, 1e-5f) << c.deadZone << " " << c.value;
    }
    Slot(1).deadZone = 0;
    // 0x2001: axis 1's negative side as a button; 0x1001 its positive side.
    EXPECT_TRUE(Slot(1).ButtonDown(0x2001));
    EXPECT_NEAR(Slot(1).ButtonValue(0x2001), 0.8f, kEps);
    EXPECT_FALSE(Slot(1).ButtonDown(0x1001));
    // A slightly negative axis is no value at all on its positive side.
    FakePads()[0].stick[GAMEPAD_LEFT_Y] = -0.1f;
    Frame();
    Slot(1).deadZone = 0.2f;
    EXPECT_EQ(Slot(1).ButtonValue(0x1001), 0);
    EXPECT_EQ(Slot(1).ButtonValue(0x2001), 0);
    Slot(1).deadZone = 0;
    EXPECT_EQ(Slot(1).ButtonValue(0x1001), 0);
    EXPECT_NEAR(Slot(1).ButtonValue(0x2001), 0.1f, kEps);
    // Out of range, negative, and a button read as an axis (no dead zone, no sign).
    EXPECT_EQ(Slot(1).ButtonValue(0x1009), 0);
    EXPECT_FALSE(Slot(1).ButtonDown(-1));
    EXPECT_EQ(Slot(1).AxisValue(7), 0);
    Press(FakePads()[0], GAMEPAD_LEFT_TRIGGER, 0.25f);
    Frame();
    Slot(1).deadZone = 0.5f;
    EXPECT_NEAR(Slot(1).AxisValue(0x1000 | 21), 0.25f, kEps);
}

TEST_F(GamepadTest, PressedAndReleasedHoldForTheFrameTheyHappenIn) {
    FakePads() = {FakePad(1, GAMEPAD_PROFILE_EXTENDED)};
    Frame();
    auto edges = [] {
        const int32_t a = GamepadMapping_ButtonIndex(1, 0x8001);
        const int32_t up = 0x2001;  // left stick up as a button
        return std::vector<bool>{Slot(1).ButtonPressed(a), Slot(1).ButtonReleased(a), Slot(1).ButtonPressed(up),
                                 Slot(1).ButtonReleased(up)};
    };
    Press(FakePads()[0], GAMEPAD_A);
    FakePads()[0].stick[GAMEPAD_LEFT_Y] = -0.9f;
    Frame();
    EXPECT_EQ(edges(), (std::vector<bool>{true, false, true, false}));
    Frame();
    EXPECT_EQ(edges(), (std::vector<bool>{false, false, false, false}));
    Press(FakePads()[0], GAMEPAD_A, 0);
    FakePads()[0].stick[GAMEPAD_LEFT_Y] = 0;
    Frame();
    EXPECT_EQ(edges(), (std::vector<bool>{false, true, false, true}));
    // A threshold of 0.7 leaves a half-pressed trigger up.
    Slot(1).threshold = 0.7f;
    Press(FakePads()[0], GAMEPAD_LEFT_TRIGGER, 0.5f);
    Frame();
    EXPECT_FALSE(Check(1, 0x8007));
    Press(FakePads()[0], GAMEPAD_LEFT_TRIGGER, 0.7f);
    Frame();
    EXPECT_TRUE(Slot(1).ButtonPressed(21));
}

TEST_F(GamepadTest, TheArcadePadFeedsSlotZero) {
    Gamepad_ArcadePadInput(1, true);   // up
    Gamepad_ArcadePadInput(32, true);  // button 0
    Frame();
    EXPECT_FALSE(Slot(0).connected);
    EXPECT_EQ(Axis(0, 0x8012), -1);
    EXPECT_EQ(Slot(0).AxisValue(1), 1);
    EXPECT_TRUE(Check(0, 0x8001));
    EXPECT_TRUE(Slot(0).ButtonPressed(GamepadMapping_ButtonIndex(0, 0x8001)));
    EXPECT_EQ(GamepadMapping_ButtonIndex(0, 0x8009), -1);
    EXPECT_EQ(GamepadMapping_AxisIndex(0, 0x8013), -1);
    Gamepad_ArcadePadInput(1, false);
    Gamepad_ArcadePadInput(8, true);  // the other way on axis 0
    Gamepad_ArcadePadInput(32, false);
    Frame();
    EXPECT_EQ(Axis(0, 0x8012), 0);
    EXPECT_EQ(Axis(0, 0x8011), -1);
    EXPECT_TRUE(Slot(0).ButtonReleased(0));
}

TEST_F(GamepadTest, AFifthControllerWaitsForAFreeSlot) {
    for (uintptr_t id = 1; id <= 5; ++id) FakePads().push_back(FakePad(id, GAMEPAD_PROFILE_EXTENDED));
    Frame();
    for (int32_t n = 1; n <= 4; ++n) EXPECT_EQ(Slot(n).controller, uintptr_t(n));
    EXPECT_EQ(DeliverEvents().size(), 4u);
    // The second goes; its slot frees at the end of this update and the
    // fifth takes it in the next.
    FakePads().erase(FakePads().begin() + 1);
    Frame();
    EXPECT_FALSE(Slot(2).connected);
    Frame();
    EXPECT_TRUE(Slot(2).connected);
    EXPECT_EQ(Slot(2).controller, uintptr_t(5));
    EXPECT_EQ(Slot(1).controller, uintptr_t(1));
    EXPECT_EQ(DeliverEvents().back(), "75:event_type=gamepad discovered;pad_index=2;");
}

TEST_F(GamepadTest, TheConnectedPadsAreAnnouncedAgain) {
    FakePads() = {FakePad(1, GAMEPAD_PROFILE_EXTENDED), FakePad(2, GAMEPAD_PROFILE_STANDARD)};
    Frame();
    DeliverEvents();
    DeliveredEvents().clear();
    Gamepad_AnnounceConnected();
    EXPECT_EQ(DeliverEvents(), (std::vector<std::string>{"75:event_type=gamepad discovered;pad_index=1;",
                                                         "75:event_type=gamepad discovered;pad_index=2;"}));
}

TEST_F(GamepadTest, DescriptionsAreCutAt512BytesOnACharacterBoundary) {
    std::string name(511, 'x');
    name += "\xC3\xA9tail";  // a two-byte character across the bound
    FakePads() = {FakePad(1, GAMEPAD_PROFILE_EXTENDED, name.c_str())};
    Frame();
    EXPECT_EQ(Slot(1).description, std::string(511, 'x'));
}

}  // namespace
