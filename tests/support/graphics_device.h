// A real headless OpenGL ES device for graphics tests: the host's surfaceless
// EGL device installed as graphics' platform, the screen set up as the
// runner's "Init Graphics" does it, and everything given back at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Makes the device and the screen (width x height); false when no device.
bool TestGraphics_Start(int32_t width, int32_t height, uint32_t flags = 0);
// Ends the back end, frees every texture object and gives the device back.
void TestGraphics_Stop();

// A 64x64 screen for each test.
class GraphicsDeviceTest : public ::testing::Test {
protected:
    static constexpr int32_t kSize = 64;
    void SetUp() override;
    void TearDown() override;
};

// A texture page slot made from the bytes of tests/fixtures/textures/<name>
// (page 0 of the texture table).
int32_t TestGraphics_PageFromFile(const std::string& name);

// RGBA bytes of one pixel of a read-back buffer (row length w).
uint32_t TestGraphics_Pixel(const uint8_t* pixels, int32_t w, int32_t x, int32_t y);

// ---- golden images ----
// Renders into a fresh side x side (64 by default) render target (pushed as the current target),
// reads it back top row first and compares it with the checked-in PNG
// tests/fixtures/graphics/<name>.png, every channel within the tolerance.
// With WF_UPDATE_GOLDEN=1 in the environment the PNG is written instead.
// Gives "" on a match, else what differs.
std::string TestGraphics_CompareGolden(const std::string& name, void (*draw)(), int tolerance = 2, int32_t side = 64);
// What `draw` renders into a fresh width x height render target: RGBA rows
// top first (a memory-manager block the caller frees), or null.
uint8_t* TestGraphics_RenderPixels(void (*draw)(), int32_t width, int32_t height);
// The same check of given RGBA pixels (rows top first) against
// tests/fixtures/<name>.png (name with its folder, without ".png").
std::string TestGraphics_MatchGolden(const std::string& name, const uint8_t* pixels, int32_t width, int32_t height,
                                     int tolerance = 2);
// The same check of a PNG file (a screenshot the runner wrote).
std::string TestGraphics_CompareGoldenFile(const std::string& name, const std::string& pngPath, int tolerance = 2);
// The PNG codec of the tests (libpng); RGBA rows from the top.
bool TestGraphics_ReadPng(const std::string& path, std::vector<uint8_t>* pixels, int32_t* w, int32_t* h);
bool TestGraphics_WritePng(const std::string& path, const uint8_t* pixels, int32_t w, int32_t h);
