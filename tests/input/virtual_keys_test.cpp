// Virtual keys: the hit test over touches that begin, the drawn rectangles
// under a GUI size, and their block of saved games.
#include "data/buffer.h"
#include "input/virtual_keys.h"
#include "input_fixture.h"

namespace {

// Begins and ends a touch at a window position within one frame's events.
void Tap(int64_t id, double x, double y) {
    View_TouchBegan(id, x, y);
    View_TouchEnded(id);
}

TEST_F(InputTest, AHeldTouchHoldsItsKeyDownUntilItEndsOrLeaves) {
    const int32_t handle = IO_AddVirtualKey(10, 10, 20, 20, 65);
    ASSERT_EQ(handle, 1);
    View_TouchBegan(1, 15, 15);  // held on the key
    Frame();
    EXPECT_TRUE(IO_KeyPressed(65));
    EXPECT_TRUE(IO_KeyDown(65));
    for (int frame = 0; frame < 3; ++frame) {
        Frame();
        EXPECT_TRUE(IO_KeyDown(65)) << frame;
        EXPECT_FALSE(IO_KeyPressed(65)) << frame;
    }
    View_TouchEnded(1);
    Frame();
    EXPECT_FALSE(IO_KeyDown(65));
    EXPECT_TRUE(IO_KeyReleased(65));
    // A finger moved onto the key presses it, moved off releases it.
    View_TouchBegan(2, 100, 100);
    Frame();
    View_TouchMoved(2, 15, 15);
    Frame();
    EXPECT_TRUE(IO_KeyPressed(65));
    View_TouchMoved(2, 50, 15);
    Frame();
    EXPECT_TRUE(IO_KeyReleased(65));
    EXPECT_FALSE(IO_KeyDown(65));
    View_TouchEnded(2);
    // A tap that begins and ends between two frames presses the key once.
    Tap(3, 12, 12);
    Frame();
    EXPECT_TRUE(IO_KeyPressed(65));
    Frame();
    EXPECT_TRUE(IO_KeyReleased(65));
    // Clearing the keys lets go of one a touch holds; nothing presses it again.
    View_TouchBegan(4, 15, 15);
    Frame();
    ASSERT_TRUE(IO_KeyDown(65));
    IO_ClearVirtualKeys();
    EXPECT_FALSE(IO_KeyDown(65));
    Frame();
    EXPECT_FALSE(IO_KeyDown(65));
    EXPECT_FALSE(IO_KeyReleased(65));
}

TEST_F(InputTest, HiddenRecordFortyAndOverlappingKeysRespondDeletedOnesDoNot) {
    for (int32_t i = 0; i < 40; ++i) ASSERT_EQ(IO_AddVirtualKey(1000, 1000, 1, 1, 1), i + 1);
    const int32_t forty = IO_AddVirtualKey(0, 0, 50, 50, 70);  // record 40, hidden
    ASSERT_EQ(IO_AddVirtualKey(40, 40, 50, 50, 71), 42);  // overlaps record 40
    const int32_t gone = IO_AddVirtualKey(0, 0, 100, 100, 72);
    ASSERT_EQ(forty, 41);
    IO_DeleteVirtualKey(gone - 1);
    Tap(1, 45, 45);
    Frame();
    EXPECT_TRUE(IO_KeyPressed(70));
    EXPECT_TRUE(IO_KeyPressed(71));
    EXPECT_FALSE(IO_KeyPressed(72));
    // A full array gives -1; clearing removes them all.
    while (IO_FindFreeVirtualKey() >= 0) IO_AddVirtualKey(0, 0, 1, 1, 1);
    EXPECT_EQ(IO_AddVirtualKey(0, 0, 1, 1, 1), -1);
    IO_ClearVirtualKeys();
    EXPECT_EQ(IO_FindFreeVirtualKey(), 0);
}

TEST_F(InputTest, AButtonKeySetsDeviceZerosButtonFlags) {
    IO_AddVirtualKey(0, 0, 10, 10, 0);
    VirtualKeys_Get(0)->button = 3;
    Tap(1, 5, 500);  // outside: no effect
    Frame();
    EXPECT_FALSE(IO_ButtonPressed(3, 0));
    g_InputPlatform.touches[0] = TouchListEntry{0x80000000u, 5, 5, 0, -1};
    Frame();
    EXPECT_TRUE(IO_ButtonPressed(3, 0));
    Frame();
    EXPECT_TRUE(IO_ButtonReleased(3, 0));
}

TEST_F(InputTest, TouchesMapThroughTheWindowToGuiTransform) {
    InputServices services = Input_Services();
    services.windowToGui = [](float x, float y, float* gx, float* gy) {
        *gx = x / 2;
        *gy = y / 2;
    };
    Input_SetServices(services);
    IO_AddVirtualKey(100, 100, 50, 50, 80);
    Tap(1, 210, 210);
    Frame();
    EXPECT_TRUE(IO_KeyPressed(80));
}

TEST_F(InputTest, DrawnRectanglesFollowTheGuiSize) {
    InputServices services = Input_Services();
    services.guiSize = [](int32_t* w, int32_t* h) {
        *w = 1024;
        *h = 768;
    };
    services.windowSize = [](int32_t* w, int32_t* h) {
        *w = 2048;
        *h = 1536;
    };
    static float drawn[8];
    static int32_t count;
    count = 0;
    services.drawRectangles = [](const float* rects, int32_t n) {
        count = n;
        for (int i = 0; i < 4 * n && i < 8; ++i) drawn[i] = rects[i];
    };
    Input_SetServices(services);
    const int32_t handle = IO_AddVirtualKey(100, 100, 50, 50, 65);
    IO_DrawVirtualKeys();
    EXPECT_EQ(count, 0) << "hidden keys are not drawn";
    VirtualKeys_Get(handle - 1)->flags |= 2;
    IO_DrawVirtualKeys();
    ASSERT_EQ(count, 1);
    EXPECT_FLOAT_EQ(drawn[0], 200);
    EXPECT_FLOAT_EQ(drawn[1], 200);
    EXPECT_FLOAT_EQ(drawn[2], 300);
    EXPECT_FLOAT_EQ(drawn[3], 300);
    // A GUI size of 0 is not divided by: the window's size stands for it.
    services.guiSize = [](int32_t* w, int32_t* h) { *w = *h = 0; };
    Input_SetServices(services);
    IO_DrawVirtualKeys();
    EXPECT_FLOAT_EQ(drawn[2], 150);
}

TEST_F(InputTest, SavedBlockRoundTripsAndRefusesOtherTags) {
    IO_AddVirtualKey(1, 2, 3, 4, 65);
    IO_AddVirtualKey(5, 6, 7, 8, 66);
    IO_DeleteVirtualKey(0);
    IBuffer saved(16, BUFFER_GROW, 1);
    IO_SaveState(&saved);
    EXPECT_EQ(saved.m_UsedSize, 8 + 128 * 44);
    IO_ClearVirtualKeys();
    saved.m_Position = 0;
    ASSERT_TRUE(IO_LoadState(&saved));
    EXPECT_EQ(VirtualKeys_Get(0)->flags, 0);
    EXPECT_EQ(VirtualKeys_Get(1)->flags, 1);
    EXPECT_EQ(VirtualKeys_Get(1)->right, 12);
    EXPECT_EQ(VirtualKeys_Get(1)->key, 66);

    IBuffer other(16, BUFFER_GROW, 1);
    BufferBytes tag = Buffer_Pack(BUFFER_S32, 853, 0);
    other.WriteBytes(BUFFER_S32, tag);
    other.m_Position = 0;
    EXPECT_FALSE(IO_LoadState(&other));
    EXPECT_EQ(VirtualKeys_Get(1)->flags, 1) << "nothing changed";

    // A count above 128 reads 128 records; a short block stops where it ends.
    IBuffer big(16, BUFFER_GROW, 1);
    big.WriteBytes(BUFFER_S32, Buffer_Pack(BUFFER_S32, 852, 0));
    big.WriteBytes(BUFFER_S32, Buffer_Pack(BUFFER_S32, 1000, 0));
    for (int32_t n = 0; n < 130; ++n) {
        big.WriteBytes(BUFFER_S16, Buffer_Pack(BUFFER_S16, 1, 0));
        big.WriteBytes(BUFFER_S16, Buffer_Pack(BUFFER_S16, 0, 0));
        for (int f = 0; f < 10; ++f) big.WriteBytes(BUFFER_S32, Buffer_Pack(BUFFER_S32, n, 0));
    }
    big.m_Position = 0;
    ASSERT_TRUE(IO_LoadState(&big));
    EXPECT_EQ(VirtualKeys_Get(127)->x, 127);
    EXPECT_EQ(VirtualKeys_Get(127)->index, 127);
}

}  // namespace
