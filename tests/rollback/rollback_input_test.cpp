// Packing the local devices into a player's input: the default definition's
// order and bits, and the packed values of the mouse and pad codes (pad slot
// 0 given its values directly; the room mapping a service the test sets).
#include <gtest/gtest.h>

#include "input/gamepad.h"
#include "input/input_file.h"
#include "input/input_services.h"
#include "input/input_state.h"
#include "rollback/rollback_input.h"

namespace {

class RollbackInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        IO_Init(InputFileOptions{});
        RollbackInput_Reset();
    }
    void TearDown() override {
        RollbackInput_Reset();
        IO_End();
        Input_SetServices(InputServices{});
    }
};

TEST_F(RollbackInputTest, TheDefaultDefinitionPacksKeysInCodeOrder) {
    RollbackInput_DefineDefault();
    std::vector<int32_t> codes;
    for (const RollbackInputDef& def : RollbackInput_Definitions()) codes.push_back(def.code);
    EXPECT_EQ(codes, (std::vector<int32_t>{32, 37, 38, 39, 40, 65, 67, 68, 83, 87, 88, 90}));
    EXPECT_EQ(RollbackInput_GetSize(), 2);
    g_InputState.keyDown['D'] = 1;
    RollbackByteBuffer& local = RollbackInput_GatherLocal();
    ASSERT_EQ(local.Length(), 2);
    EXPECT_EQ(local.Data()[0], 0x80);  // the eighth entry: bit 7 of byte 0
    EXPECT_EQ(local.Data()[1], 0x00);
    g_InputState.keyDown['D'] = 0;
    g_InputState.keyDown['Z'] = 1;  // the twelfth: bit 3 of byte 1
    EXPECT_EQ(RollbackInput_GatherLocal().Data()[1], 0x08);
    RollbackInput_DefineDefault();  // a definition exists: nothing changes
    EXPECT_EQ(RollbackInput_Definitions().size(), 12u);
}

TEST_F(RollbackInputTest, MouseAndPadCodesPackTheirValues) {
    InputServices services{};
    services.windowToRoom = [](int32_t x, int32_t y, int32_t* rx, int32_t* ry) {
        *rx = x - 25;
        *ry = y * 2;
        return true;
    };
    Input_SetServices(services);
    g_InputPlatform.windowX[0] = 20;
    g_InputPlatform.windowY[0] = 20000;
    g_InputState.wheelUp[0] = 1;
    struct Case {
        int32_t code, width;
        uint32_t packed;
    } cases[] = {
        {kRollbackMouseRoomX, 32, 0xFFFFFFFBu},  // 20 - 25 = -5, two's complement
        {kRollbackMouseRoomY, 32, 40000},
        {kRollbackMouseWindowX, 14, 20},
        {kRollbackMouseWindowY, 14, 20000},  // packed into 14 bits it keeps 3616
        {kRollbackWheelUp, 1, 1},
        {kRollbackWheelDown, 1, 0},
        {1000, 1, 0},  // no such key
        {0x8011, 9, 0},  // no pad slot yet
        {0x8007, 8, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RollbackInput_Width(c.code), c.width) << c.code;
        EXPECT_EQ(RollbackInput_PackedValue(c.code), c.packed) << c.code;
    }

    Gamepad_InitDevices();
    GamepadDevice* pad = Gamepad_Get(0);
    ASSERT_NE(pad, nullptr);
    pad->SetConnected(true);
    const float buttons[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    for (auto [value, packed] : {std::pair{-1.0f, 0u}, {0.0f, 250u}, {1.0f, 500u}}) {
        const float axes[2] = {value, 0};
        pad->TakeValues(buttons, axes);
        EXPECT_EQ(RollbackInput_PackedValue(0x8011), packed) << value;
    }
    Gamepad_Release();
}

}  // namespace
