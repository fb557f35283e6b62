/*
 * Translates SDL events into touch, pointer, hover and scroll calls on the view and into queued
 * key events, once an open dialog has declined them. A key press is not queued at once: it waits
 * in s_pending for the text event that brings its character, and the next key event or
 * SdlInput_EndOfEvents queues it without one. The mouse and finger paths set the content scale
 * before they pass a position on. The rest draws rectangles in window pixels and fills the table
 * of services that input calls back into.
 */
#include "shell/sdl_input.h"

#include <SDL.h>

#include <cmath>

#include "core/text_encoding.h"
#include "graphics/matrix_set.h"
#include "graphics/vertex_batch.h"
#include "input/input_services.h"
#include "input/input_state.h"
#include "input/onscreen_keyboard.h"
#include "input/view_input.h"
#include "layers/gui_space.h"
#include "platform/device_info.h"
#include "shell/dialog_panels.h"
#include "shell/display_window.h"
#include "shell/sdl_gamepads.h"
#include "shell/view_ports.h"

namespace {

// Touch ids of the mouse (fingers use SDL's own finger ids, never negative).
constexpr int64_t kMousePrimaryId = -2;
// Subtraction keeps the ids apart: right (SDL button 3) becomes -19 and middle (2) becomes -18,
// clear of the primary id and of fingers.
constexpr int64_t kMouseOtherId = -16;  // minus the SDL button number

// A key press that waits for its text.
struct PendingKey {
    bool waiting = false;
    int32_t usage = 0;
};
// At most one press waits: a new SDL_KEYDOWN flushes the former one before storing its own, so
// presses are queued in the order they came.
PendingKey s_pending;

// Read when the event is queued, not when the key went down, so a press that waited carries the
// on-screen keyboard's state at its flush.
int32_t KeyFlags() { return OSK_IsShown() ? kKeyEventTextDelivered : 0; }

// typed is the character, or 0 for none; usage is 0 for text without a key. When the mapping
// returns false nothing is queued.
void QueueKey(int32_t kind, int32_t usage, uint32_t typed) {
    int32_t code = 0;
    uint32_t character = 0;
    if (View_MapHardwareKey(usage, typed, &code, &character)) IO_QueueKeyEvent(kind, code, character, KeyFlags());
}

// Does nothing when no press waits, so callers need not check first. The press goes out with
// character 0, as for a key that types nothing.
void FlushPending() {
    if (!s_pending.waiting) return;
    s_pending.waiting = false;
    QueueKey(KEY_EVENT_DOWN, s_pending.usage, 0);
}

// The window's points to its drawable's pixels.
double ContentScale(uint32_t windowId) {
    SDL_Window* window = SDL_GetWindowFromID(windowId);
    if (!window) return 1.0;
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    // An 800-point window with a 1600-pixel drawable gives 2.0. Zero widths fall back to 1.0,
    // which also avoids a division by zero. Only the width is measured, so both axes share the
    // result.
    return w > 0 && dw > 0 ? double(dw) / double(w) : 1.0;
}

// One event can hold several characters, and only the first can belong to the waiting press. With
// a press waiting, "ab" queues 'a' with the key's usage and 'b' with usage 0. An empty text leaves
// the press waiting for a later flush.
void TextInput(const char* text) {
    if (OSK_IsShown()) OSK_TypeText(text);
    const char* p = text;
    bool first = true;
    while (*p) {
        const uint32_t c = UTF8_DecodeChar(&p);
        if (first && s_pending.waiting) {
            s_pending.waiting = false;
            QueueKey(KEY_EVENT_DOWN, s_pending.usage, c);
        } else {
            QueueKey(KEY_EVENT_DOWN, 0, c);  // text with no key of its own
        }
        first = false;
    }
}

// The left button has no bit here because Mouse turns it into a touch before asking; 0 tells Mouse
// to drop the button.
int32_t EngineButtonBit(uint8_t sdlButton) {
    switch (sdlButton) {
    case SDL_BUTTON_RIGHT: return 1 << 1;
    case SDL_BUTTON_MIDDLE: return 1 << 2;
    case SDL_BUTTON_X1: return 1 << 3;
    case SDL_BUTTON_X2: return 1 << 4;
    default: return 0;
    }
}

void Mouse(const SDL_Event& e) {
    if (e.button.which == SDL_TOUCH_MOUSEID) return;  // fingers come as finger events
    View_SetContentScale(ContentScale(e.button.windowID));
    if (e.button.button == SDL_BUTTON_LEFT) {
        if (e.type == SDL_MOUSEBUTTONDOWN) View_TouchBegan(kMousePrimaryId, e.button.x, e.button.y);
        else View_TouchEnded(kMousePrimaryId);
        return;
    }
    const int32_t bit = EngineButtonBit(e.button.button);
    if (!bit) return;
    // Press and release compute the same id from the button number, so the release ends the press
    // it belongs to even with several buttons held.
    const int64_t id = kMouseOtherId - e.button.button;
    if (e.type == SDL_MOUSEBUTTONDOWN) View_PointerButtonsDown(id, bit);
    else View_TouchEnded(id);
}

void Finger(const SDL_Event& e) {
    // Normalised positions over the drawable, as points.
    const double scale = ContentScale(e.tfinger.windowID);
    // g_Window holds the drawable's pixels, so dividing by the scale gives the points the mouse
    // also uses: 0.5 across 1600 pixels at scale 2 is 400.
    const double x = double(e.tfinger.x) * g_Window.width / scale, y = double(e.tfinger.y) * g_Window.height / scale;
    View_SetContentScale(scale);
    // Clearing the sign bit keeps a finger's id from being negative and so from meeting the
    // mouse's ids.
    const int64_t id = int64_t(e.tfinger.fingerId) & INT64_MAX;
    if (e.type == SDL_FINGERDOWN) View_TouchBegan(id, x, y);
    else if (e.type == SDL_FINGERMOTION) View_TouchMoved(id, x, y);
    else View_TouchEnded(id);
}

// The window-to-GUI transform: the inverse of the GUI view, the matrix GUI
// drawing keeps in g_WindowToGUIMatrix (made afresh here, so that a GUI
// setting changed since the last GUI drawing already counts).
void WindowToGui(float x, float y, float* gx, float* gy) {
    // Elements 12 and 13 are the translation. With m[0] = 0.5, m[4] = 0 and m[12] = 10, x = 100
    // gives 60. The point is taken at z = 0 and there is no divide by w, so the transform must be
    // affine.
    const Matrix44 m = GR_ComputeGUIMatrices().windowToGui;
    *gx = m.m[12] + m.m[0] * x + m.m[4] * y;
    *gy = m.m[13] + m.m[1] * x + m.m[5] * y;
}

// The visible virtual keys over the finished frame: opaque white triangles
// in window pixels at depth 0.5.
void DrawRectangles(const float* rects, int32_t count) {
    struct Vertex {
        float x, y, z;
        uint32_t colour;
        float u, v;
    };
    // The batch is told a stride of 24 as a plain number; this stops the build if the struct's
    // size drifts from it.
    static_assert(sizeof(Vertex) == 24);
    WindowPixelSpace space;
    // Six vertices for each rectangle, as two triangles sharing the left-top to right-bottom
    // diagonal. A null result skips the loop and draws nothing.
    auto* v = static_cast<Vertex*>(GR_Batch_AllocVertices(kPrimTriangles, nullptr, 24, 6 * count));
    for (int32_t i = 0; v && i < count; ++i) {
        // Four floats a rectangle, in the order left, top, right, bottom, so rects must hold 4 *
        // count values.
        const float l = rects[4 * i], t = rects[4 * i + 1], r = rects[4 * i + 2], b = rects[4 * i + 3];
        const float corners[6][2] = {{l, t}, {r, t}, {r, b}, {r, b}, {l, b}, {l, t}};
        for (const auto& c : corners) *v++ = Vertex{c[0], c[1], 0.5f, 0xFFFFFFFFu, 0, 0};
    }
}

}  // namespace

WindowPixelSpace::WindowPixelSpace() {
    // The current matrices must be read before the set call below replaces them. Nested objects
    // unwind correctly, since each puts back what it found.
    GR_D3D_GetMatrix(kMatrixWorld, &m_world);
    GR_D3D_GetMatrix(kMatrixView, &m_view);
    GR_D3D_GetMatrix(kMatrixProjection, &m_projection);
    Matrix44 identity, windowView, windowProjection;
    Matrix_Identity(&identity);
    MatrixSet_Build2D(0, 0, float(g_Window.width), float(g_Window.height), 0, &windowView, &windowProjection);
    GR_D3D_SetMatrices(&identity, &windowView, &windowProjection);
}

WindowPixelSpace::~WindowPixelSpace() { GR_D3D_SetMatrices(&m_world, &m_view, &m_projection); }

void SdlInput_HandleEvent(const SDL_Event& e) {
    // An open dialog takes the keyboard and the pointer.
    if (DialogPanels_HandleEvent(e)) return;
    switch (e.type) {
    case SDL_KEYDOWN:
        // A press still waiting here will get no text of its own, so it is queued before this one
        // takes its place.
        FlushPending();
        // Backspace reaches the on-screen keyboard here rather than through TextInput, and the
        // call is made whether or not that keyboard is shown.
        if (e.key.keysym.scancode == SDL_SCANCODE_BACKSPACE) OSK_Backspace();
        s_pending.waiting = true;
        s_pending.usage = int32_t(e.key.keysym.scancode);
        break;
    case SDL_KEYUP:
        // Queues the press ahead of the release, so a quick tap within one pump still arrives as
        // down, then up.
        FlushPending();
        QueueKey(KEY_EVENT_UP, int32_t(e.key.keysym.scancode), 0);
        break;
    case SDL_TEXTINPUT: TextInput(e.text.text); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: Mouse(e); break;
    case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID) break;
        View_SetContentScale(ContentScale(e.motion.windowID));
        // While the primary touch has a device, motion drags that touch; otherwise it only moves
        // the hover position.
        if (View_DeviceOf(kMousePrimaryId) >= 0) View_TouchMoved(kMousePrimaryId, e.motion.x, e.motion.y);
        else View_HoverMoved(e.motion.x, e.motion.y);
        break;
    case SDL_MOUSEWHEEL: {
        if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
        // SDL reverses the sign for a flipped wheel, so y = -1 with FLIPPED becomes +1.
        const float amount = float(e.wheel.y) * (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f);
        View_Scroll(amount);
        break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: Finger(e); break;
    default: break;
    }
}

void SdlInput_EndOfEvents() { FlushPending(); }

void Shell_InstallInputServices() {
    InputServices s = Input_Services();  // keeps the debug overlay's members
    s.windowToRoom = [](int32_t x, int32_t y, int32_t* rx, int32_t* ry) {
        ViewPort_WindowToRoomTopmost(x, y, rx, ry);
        return true;
    };
    s.windowToRoomSlot = ViewPort_WindowToRoom;
    s.viewAtWindowPos = ViewPort_FindAtWindowPos;
    s.windowToGui = WindowToGui;
    s.guiSize = [](int32_t* w, int32_t* h) {
        *w = g_Gui.width;
        *h = g_Gui.height;
    };
    s.windowSize = [](int32_t* w, int32_t* h) {
        *w = g_Window.width;
        *h = g_Window.height;
    };
    s.letterbox = ViewPort_LetterboxOffsets;
    s.drawRectangles = DrawRectangles;
    s.dpiX = Display_GetDPIX;
    s.dpiY = Display_GetDPIY;
    s.startTextInput = [] {
        // These services are also installed in programs that never start SDL's video, so text
        // input is touched only once video is up.
        if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_StartTextInput();
    };
    // On a desktop text input stays on: it gives the typed characters of
    // every key press.
    s.stopTextInput = [] {
        if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_HasScreenKeyboardSupport()) SDL_StopTextInput();
    };
    Input_SetServices(s);
    SdlGamepads_Install();
}
