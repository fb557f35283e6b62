// Window positions mapped to room positions through the view-port table:
// overlapping views, a view drawn into a surface, a room without views, no
// room, letterbox offsets and the room-to-window direction.
#include <gtest/gtest.h>

#include <utility>

#include "input/input_builtins.h"
#include "input/input_services.h"
#include "input/input_state.h"
#include "layers/gui_space.h"
#include "shell/display_window.h"
#include "shell/sdl_input.h"
#include "shell/view_ports.h"

namespace {
struct FakeRoom {
    bool exists = true;
    bool visible[8] = {true, true, true, true, true, true, true, true};
    int32_t surface[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // Ortho cameras by id: the view rectangle each shows.
    float view[2][4] = {{0, 0, 640, 480}, {1000, 1000, 100, 100}};
};
FakeRoom g_room;

ViewPortServices ViewPortsFakeServices() {
    ViewPortServices s{};
    s.roomExists = [] { return g_room.exists; };
    s.roomWidth = [] { return 1280; };
    s.roomHeight = [] { return 960; };
    s.viewVisible = [](int32_t v) { return g_room.visible[v]; };
    s.viewTargetSurface = [](int32_t v) { return g_room.surface[v]; };
    s.cameraInverseViewProjection = [](int32_t id, float m[16]) {
        if (id < 0 || id > 1) return false;
        const float* r = g_room.view[id];
        for (int i = 0; i < 16; ++i) m[i] = 0;
        m[0] = r[2] / 2, m[5] = r[3] / 2, m[12] = r[0] + r[2] / 2, m[13] = r[1] + r[3] / 2, m[15] = 1;
        return true;
    };
    s.cameraViewProjection = [](int32_t id, float m[16]) {
        if (id < 0 || id > 1) return false;
        const float* r = g_room.view[id];
        for (int i = 0; i < 16; ++i) m[i] = 0;
        m[0] = 2 / r[2], m[5] = 2 / r[3], m[12] = -1 - 2 * r[0] / r[2], m[13] = -1 - 2 * r[1] / r[3], m[15] = 1;
        return true;
    };
    return s;
}

class ViewPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_room = FakeRoom{};
        ViewPort_SetServices(ViewPortsFakeServices());
        ViewPort_SetScreen(ViewPortScreen{640, 480, 640, 480, 640, 480, false, true});
        ViewPort_ResetAll();
        ViewPort_Record(0, -1, 0, 0, 0, 640, 480, 0, 0, 640, 480, 0);
        ViewPort_Record(1, -1, 1, 0, 0, 320, 240, 1000, 1000, 100, 100, 0);
    }
    void TearDown() override {
        ViewPort_ResetAll();
        ViewPort_SetServices(ViewPortServices{});
        ViewPort_SetScreen(ViewPortScreen{});
    }
    static void Topmost(int32_t x, int32_t y, int32_t ex, int32_t ey) {
        int32_t rx = 12345, ry = 12345;
        ViewPort_WindowToRoomTopmost(x, y, &rx, &ry);
        EXPECT_EQ(rx, ex) << x << "," << y;
        EXPECT_EQ(ry, ey) << x << "," << y;
    }
};

TEST_F(ViewPortTest, TheHigherViewWinsWhereTheyOverlapAndTheLowestMapsOutsideEveryPort) {
    EXPECT_EQ(ViewPort_FindAtWindowPos(100, 100), 1);
    Topmost(100, 100, 1031, 1042);
    EXPECT_EQ(ViewPort_FindAtWindowPos(500, 400), 0);
    Topmost(500, 400, 500, 400);
    EXPECT_EQ(ViewPort_FindAtWindowPos(-10, -10), -1);
    Topmost(-10, -10, -9, -9);  // through view 0, the last candidate tried
}

TEST_F(ViewPortTest, AViewDrawnIntoASurfaceOrHiddenIsNeverACandidate) {
    g_room.surface[1] = 5;
    EXPECT_EQ(ViewPort_FindAtWindowPos(100, 100), 0);
    Topmost(100, 100, 100, 100);
    g_room.surface[1] = -1;
    g_room.visible[1] = false;
    EXPECT_EQ(ViewPort_FindAtWindowPos(100, 100), 0);
}

TEST_F(ViewPortTest, WithoutViewsTheRoomIsMappedProportionallyAndWithoutARoomThePositionStays) {
    ViewPort_Clear(0);
    ViewPort_Clear(1);
    Topmost(100, 50, 200, 100);
    g_room.exists = false;
    Topmost(100, 50, 100, 50);
    EXPECT_EQ(ViewPort_FindAtWindowPos(100, 50), -1);
}

TEST_F(ViewPortTest, LetterboxOffsetsShiftThePosition) {
    ViewPort_SetScreen(ViewPortScreen{1000, 768, 1000, 768, 640, 480, true, true});
    int32_t ox = -1, oy = -1;
    ViewPort_LetterboxOffsets(&ox, &oy);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 9);
    ViewPort_Clear(0);
    ViewPort_Clear(1);
    g_room.exists = false;
    Topmost(10, 20, 10, 11);
}

TEST_F(ViewPortTest, SlotsThatCannotMapLeaveOrRoundThePosition) {
    int32_t rx = 7, ry = 8;
    ViewPort_WindowToRoom(2, 100, 100, &rx, &ry);  // not in use: untouched
    ViewPort_WindowToRoom(40, 100, 100, &rx, &ry);
    ViewPort_Record(3, -1, 0, 0, 0, 0, 480, 0, 0, 640, 480, 0);  // empty port
    ViewPort_WindowToRoom(3, 100, 100, &rx, &ry);
    EXPECT_EQ(rx, 7);
    EXPECT_EQ(ry, 8);
    ViewPort_Record(4, -1, 9, 10, 20, 640, 480, 0, 0, 640, 480, 0);  // no camera: port-local pixels
    ViewPort_WindowToRoom(4, 100, 100, &rx, &ry);
    EXPECT_EQ(rx, 90);
    EXPECT_EQ(ry, 80);
    int32_t wx = 0, wy = 0;
    ViewPort_RoomToWindow(2, &wx, &wy, 2.5f, 3.5f);  // ties to even
    EXPECT_EQ(wx, 2);
    EXPECT_EQ(wy, 4);
    ViewPort_RoomToWindow(1, &wx, &wy, 1050, 1025);
    EXPECT_EQ(wx, 160);
    EXPECT_EQ(wy, 60);
}

TEST_F(ViewPortTest, AZeroSizedScreenMapsToZeroNotToAnUndefinedNumber) {
    ViewPort_SetScreen(ViewPortScreen{0, 0, 0, 0, 0, 0, false, true});
    Topmost(100, 100, 1000, 1000);  // every position is the ports' corner
    ViewPort_Clear(0);
    ViewPort_Clear(1);
    Topmost(100, 100, 0, 0);
    ViewPort_SetScreen(ViewPortScreen{640, 480, 640, 480, 640, 480, false, true});
    ViewPort_Record(0, -1, 0, 0, 0, 640, 480, 0, 0, 640, 480, 0);
    ViewPort_SetPortScale(0, 0);
    EXPECT_EQ(ViewPort_FindAtWindowPos(100, 100), 0);
}
}  // namespace

// The pointer built-ins' mappings (the shell's input services): mouse_x and
// device_mouse_x through the topmost view that holds the device, one slot
// for window_view_mouse_get_x, and devices outside 0..9 at 0.
TEST_F(ViewPortTest, PointersMapThroughTheTopmostViewThatHoldsThem) {
    Shell_InstallInputServices();
    g_InputPlatform.windowX[0] = 100;
    g_InputPlatform.windowY[0] = 100;
    g_InputPlatform.windowX[3] = 500;
    g_InputPlatform.windowY[3] = 400;
    EXPECT_EQ(IO_GetMouseRoomX(0), 1031);
    EXPECT_EQ(IO_GetMouseRoomY(0), 1042);
    EXPECT_EQ(IO_GetMouseRoomX(3), 500);
    EXPECT_EQ(IO_GetMouseRoomY(3), 400);
    EXPECT_EQ(IO_GetMouseRoomX(10), 0);
    int32_t x = 0, y = 0;
    Input_Services().windowToRoomSlot(0, 100, 100, &x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 100);
    g_room.exists = false;
    EXPECT_EQ(IO_GetMouseRoomX(0), 100);
    g_InputPlatform = InputPlatformWords{};
}

// device_mouse_x_to_gui's transform: the application surface's rectangle in
// the window onto the GUI size, letterbox included.
// Window positions reach GUI space through the window-to-GUI matrix that GUI
// drawing keeps (g_WindowToGUIMatrix): with a GUI size, and under
// display_set_gui_maximise with a scale and an offset.
TEST_F(ViewPortTest, WindowPositionsMapThroughTheWindowToGuiMatrix) {
    Shell_InstallInputServices();
    const GuiSettings gui = g_Gui;
    auto expectMatrixMapping = [](float x, float y) {
        const Matrix44 m = GR_ComputeGUIMatrices().windowToGui;
        float gx = 0, gy = 0;
        Input_Services().windowToGui(x, y, &gx, &gy);
        EXPECT_FLOAT_EQ(gx, m.m[12] + m.m[0] * x + m.m[4] * y);
        EXPECT_FLOAT_EQ(gy, m.m[13] + m.m[1] * x + m.m[5] * y);
        return std::pair<float, float>(gx, gy);
    };
    g_Gui.width = 320;
    g_Gui.height = 240;
    expectMatrixMapping(500, 384);
    g_Gui.maximise = true;
    g_Gui.xScale = 2;
    g_Gui.yScale = 4;
    g_Gui.xOffset = kGuiNoOffset;
    g_Gui.yOffset = kGuiNoOffset;
    // No offset: the GUI origin at the window's top-left corner, scaled.
    const std::pair<float, float> g = expectMatrixMapping(500, 384);
    EXPECT_FLOAT_EQ(g.first, 250);
    EXPECT_FLOAT_EQ(g.second, 96);
    g_Gui.xOffset = 100;
    g_Gui.yOffset = 40;
    expectMatrixMapping(500, 384);
    g_Gui = gui;
}
