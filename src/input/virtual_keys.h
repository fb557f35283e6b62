// Virtual keys: up to 128 on-screen rectangles (GUI coordinates) that act as
// keyboard keys, or with key code 0 as a button of pointer device 0, while a
// touch lies inside them. The hit test runs in the live input read over the
// touch list, which holds every touch still down each frame: a key is
// pressed in the first frame a touch is on it, stays down while one is and is
// released in the first frame none is. All 128 records can be hit (a 128-bit
// mask). Visible keys are drawn as white rectangles after the game frame;
// every room end removes them all; the records are part of saved games
// (block tag 852). Script handles are the record index + 1.
#pragma once

#include <cstdint>

class IBuffer;

constexpr int32_t kVirtualKeyCount = 128;
constexpr int32_t kVirtualKeyBlockTag = 852;

struct VirtualKey {
    uint16_t flags;  // bit 0 active (hit-tested), bit 1 visible; 0 free
    uint16_t index;
    int32_t x, y, right, bottom, width, height;
    int32_t reserved[2];
    int32_t key;     // 0: a button of device 0
    int32_t button;  // 1..5 when key is 0
};

void VirtualKeys_Init();
void VirtualKeys_Free();
// The record (null outside 0..127 or before Init).
VirtualKey* VirtualKeys_Get(int32_t index);
// The first free record, or -1.
int32_t IO_FindFreeVirtualKey();
// Fills the first free record (active, hidden); the handle, or -1 when all
// are in use.
int32_t IO_AddVirtualKey(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key);
void IO_DeleteVirtualKey(int32_t index);
void IO_ClearVirtualKeys();
// The hit test over the pending touches of g_InputPlatform.
void VirtualKeys_Update();
// Draws the visible keys (through the input services' drawRectangles).
void IO_DrawVirtualKeys();
// The window rectangles (left, top, right, bottom) of the visible keys;
// gives how many were written (at most 128).
int32_t VirtualKeys_WindowRects(float* out);
void IO_SaveState(IBuffer* buffer);
// False (nothing read past the tag) when the tag is not 852.
bool IO_LoadState(IBuffer* buffer);
// Reads the block as IO_LoadState does without changing anything; false when
// the tag is not 852 or the records run past the end.
bool IO_CheckState(IBuffer* buffer);
