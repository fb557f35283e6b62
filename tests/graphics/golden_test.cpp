// Pictures of a render target compared with checked-in PNGs.
#include <gtest/gtest.h>

#include "graphics/graphics_backend.h"
#include "support/graphics_device.h"

namespace {

class GoldenTest : public GraphicsDeviceTest {};

// Rectangles cleared by GL and by the full-screen quad, with the top-left
// origin: the blue bar lies near the top of the picture.
void DrawClearedRectangles() {
    GR_D3D_Clear(0xFF0000FF, 0, kClearColour, 1.0f);
    GR_D3D_SetViewport(8, 4, 48, 8);
    GR_D3D_Clear(0xFFFF0000, 0, kClearColour, 1.0f);
    GR_D3D_SetViewport(40, 20, 16, 40);
    GR_D3D_Clear(0xFF00FF00, 0, kClearColour, 1.0f);
    GR_SetClearByQuad(true);
    GR_D3D_SetViewport(4, 36, 24, 24);
    GR_D3D_Clear(0x80FFFFFF, 0, kClearColour, 1.0f);
    GR_SetClearByQuad(false);
}

TEST_F(GoldenTest, ClearedRectangles) {
    const std::string difference = TestGraphics_CompareGolden("cleared_rectangles", DrawClearedRectangles);
    EXPECT_EQ(difference, "");
}

}  // namespace
