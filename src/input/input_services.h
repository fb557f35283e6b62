// What the input subsystem needs of the layers above it and of the platform:
// the clock of the double-click rule, the debug overlay's keyboard, the
// mappings of window positions into the room and into GUI space, the
// on-screen keyboard's text input, and the drawing of virtual keys. The shell
// (and later the cameras and the overlay) fill the record in; every member
// may be null and then gives the neutral answer noted beside it.
#pragma once

#include <cstdint>

struct InputServices {
    // Microseconds (Timing_Time without it).
    int64_t (*clock)();
    // The debug overlay: whether it takes the keyboard now (false without
    // it); a typed character with its overlay key; an overlay key going down
    // or up.
    bool (*overlayCapturesKeyboard)();
    void (*overlayCharacter)(uint32_t character, int32_t overlayKey);
    void (*overlayKey)(int32_t overlayKey, bool down);
    // A window position in room coordinates through the topmost view that
    // holds it (without it, or without a room, the window position itself);
    // false when there is no current room.
    bool (*windowToRoom)(int32_t x, int32_t y, int32_t* rx, int32_t* ry);
    // Through one view slot; writes nothing when the slot cannot map.
    void (*windowToRoomSlot)(int32_t slot, int32_t x, int32_t y, int32_t* rx, int32_t* ry);
    // The topmost visible view (not drawn into a surface) whose port holds
    // the window position, or -1 (-1 without it).
    int32_t (*viewAtWindowPos)(int32_t x, int32_t y);
    // The window-to-GUI transform (the identity without it).
    void (*windowToGui)(float x, float y, float* gx, float* gy);
    // The GUI size (-1 when unset: the window's size is used), the window
    // size and the letterbox offsets of the application surface; for
    // drawing the virtual keys.
    void (*guiSize)(int32_t* width, int32_t* height);
    void (*windowSize)(int32_t* width, int32_t* height);
    void (*letterbox)(int32_t* ox, int32_t* oy);
    // Draws opaque white rectangles in window pixels, four floats (left,
    // top, right, bottom) each, over the finished frame.
    void (*drawRectangles)(const float* rects, int32_t count);
    // The platform's text input, switched on while the on-screen keyboard
    // is shown.
    void (*startTextInput)();
    void (*stopTextInput)();
    // The message-pump hook run by keyboard_clear, mouse_clear and io_clear.
    void (*pumpMessages)();
    // The display's pixels per inch across and down, for distances in
    // inches (163 without them).
    float (*dpiX)();
    float (*dpiY)();
};
void Input_SetServices(const InputServices& services);
const InputServices& Input_Services();
