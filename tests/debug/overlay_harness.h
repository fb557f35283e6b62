// The debug overlay on a real headless 640 x 360 device with a stopped
// clock: rendered frames with fixed timing sections, pictures compared with
// the checked-in PNGs of tests/fixtures/debug, and single pixels read back.
#pragma once

#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "debug/debug_overlay.h"
#include "graphics/batch_hooks.h"
#include "graphics/embedded_images.h"
#include "graphics/graphics_backend.h"
#include "support/graphics_device.h"
#include "vm/builtin_variables_services.h"

class OverlayHarness {
public:
    static constexpr int32_t kWidth = 640, kHeight = 360;

    // False when there is no GL device (the test then skips).
    bool Start() {
        if (!TestGraphics_Start(kWidth, kHeight)) return false;
        BuiltinImage_InstallProgramTable();
        DebugOverlay_SetClock(FakeClock);
        DebugOverlay_SetMemoryStatsSource(FixedMemoryStats);
        Now() = 1000000;
        g_GameInfo.deltaTime = 16666;
        g_DebugOverlayScale = 1.0f;
        g_DebugOverlayAlpha = 0.8f;
        DebugOverlay_OpenWord() = 0;
        DebugOverlay_CollapsedWord() = 0;
        DebugOverlay_Init();
        started = true;
        return true;
    }
    void Stop() {
        if (!started) return;
        DebugOverlay_Shutdown();
        DebugOverlay_SetClock(nullptr);
        DebugOverlay_SetMemoryStatsSource(nullptr);
        DebugOverlay_OpenWord() = DebugOverlay_CollapsedWord() = 0;
        TestGraphics_Stop();
        started = false;
    }
    // One rendered frame with fixed sections: Update 4 ms, Draw 6 ms.
    void Frame() {
        GR_D3D_StartFrame();
        GR_D3D_Clear(0xFF402010, 0, kClearColour, 1.0f);
        DebugTiming_BeginFrame();
        DebugTiming_Begin(0xff00ff00u, "Update");
        Now() += 4000;
        DebugTiming_End();
        DebugTiming_Begin(0xffff0000u, "Draw");
        Now() += 6000;
        DebugTiming_End();
        DebugOverlay_Render();
        GR_Batch_Flush();
    }
    // "" when the frames' last picture matches tests/fixtures/debug/<name>.png.
    std::string Golden(const char* name, int32_t frames) {
        for (int32_t i = 0; i < frames; ++i) Frame();
        int32_t format = 0;
        uint8_t* pixels = GR_D3D_ReadPixels(0, 0, kWidth, kHeight, &format);
        const std::string difference =
            TestGraphics_MatchGolden(std::string("debug/") + name, pixels, kWidth, kHeight, 3);
        MemoryManager::Free(pixels);
        return difference;
    }
    uint32_t PixelAt(int32_t x, int32_t y) {
        int32_t format = 0;
        uint8_t* p = GR_D3D_ReadPixels(x, y, 1, 1, &format);
        uint32_t v = 0;
        memcpy(&v, p, 4);
        MemoryManager::Free(p);
        return v;
    }
    // The process's own allocator figures differ from machine to machine: the
    // memory window draws fixed ones.
    static void FixedMemoryStats(uint64_t* inUse, uint64_t* pooled, uint64_t* peak) {
        *inUse = 48u << 20;
        *pooled = 16u << 20;
        *peak = 64u << 20;
    }
    static int64_t& Now() {
        static int64_t now = 0;
        return now;
    }

private:
    static int64_t FakeClock() { return Now(); }
    bool started = false;
};
