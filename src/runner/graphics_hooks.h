// The graphics device as the runner's start-up, frame and teardown see it.
// Graphics lies above the runner, so the runner calls it through this record,
// which the host fills (src/shell). Every entry may be left null: without
// them the runner starts and runs without a screen.
#pragma once

#include <cstdint>

struct RunnerGraphicsHooks {
    // "Create Window": the platform's device at the game's window size.
    bool (*createWindow)(int32_t width, int32_t height);
    // "Init Graphics": the back end's screen set-up with the header flags.
    bool (*initGraphics)(int32_t width, int32_t height, uint32_t flags);
    void (*startFrame)();  // before the game frame
    void (*endFrame)();    // after it, with present
    void (*startGame)();   // Run_Start: the render states saved once
    void (*endGame)();     // Run_EndGame: the render states reset
    void (*release)();     // Runner_ReleaseAll: the screen texture freed, the back end ended
    // The TXTR hand-over of the game file (GameLoadServices members of the same names).
    int32_t (*createTexture)(int32_t page, const uint8_t* data, uint32_t length, uint32_t flags, uint32_t width,
                             uint32_t height, uint32_t groupIndex, uint32_t mipLevels);
    void (*texturesLoaded)();
};
void Runner_SetGraphicsHooks(const RunnerGraphicsHooks& hooks);
const RunnerGraphicsHooks& Runner_GraphicsHooks();
