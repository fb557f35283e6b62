/*
 * Draws the dialog on screen after the game's own drawing and turns keyboard and mouse input into
 * its answer. DialogPanels_Install puts EndFrameWithPanel in front of the runner's end-of-frame
 * call. Drawing, clicks and DialogPanels_ButtonCentre each ask Arrange for a fresh layout, so what
 * is seen and what is hit come from the same rule. Current ties the typed text in s_state to the
 * request on screen and has to run before that state is read. Press hands the result to the dialog
 * queue, which then clears the current dialog.
 */
#include "shell/dialog_panels.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "draw/text_drawing.h"
#include "graphics/primitives.h"
#include "runner/runner_plugins.h"
#include "shell/dialog_queue.h"
#include "shell/display_window.h"
#include "shell/sdl_input.h"

namespace {
constexpr uint32_t kPanelColour = 0x303030u;
constexpr uint32_t kBorderColour = 0xC0C0C0u;
constexpr uint32_t kFieldColour = 0x101010u;
constexpr uint32_t kFocusColour = 0x00C0FFu;  // 0xBBGGRR: amber
// Read as 0xBBGGRR like the others: blue 0x70, green 0x50, red 0x30.
constexpr uint32_t kButtonColour = 0x705030u;
constexpr uint32_t kTextColour = 0xFFFFFFu;
constexpr float kPad = 8;

// Half open: the left and top edges belong to the rectangle, the right and bottom ones do not, so
// two that share an edge never both claim a point.
struct Rect {
    float l = 0, t = 0, r = 0, b = 0;
    bool Has(float x, float y) const { return x >= l && x < r && y >= t && y < b; }
};

enum Button { kOk, kYes, kNo, kCancel };

struct Layout {
    Rect panel;
    std::vector<std::pair<float, std::string>> labels;  // top, text
    // Field i shows and edits s_state.lines[i], so a dialog can have two at most.
    std::vector<Rect> fields;                            // input lines
    std::vector<std::pair<Rect, Button>> buttons;
    std::string title, text;
    float wrap = 0;
};

// The answer being typed into the dialog on screen.
struct PanelState {
    // -1 matches no open request, since Dialog_Current gives null for negative ids; the first
    // dialog therefore fills the state afresh.
    int32_t id = -1;  // the request it belongs to
    std::string lines[2];
    int32_t focus = 0;
};
PanelState s_state;
// The end-of-frame call that was in place before the install; EndFrameWithPanel passes control on
// to it.
void (*s_endFrame)(bool present) = nullptr;

// The typed lines start as the dialog's defaults when it comes up.
const DialogRequest* Current() {
    const DialogRequest* current = Dialog_Current();
    if (!current) return nullptr;
    // The state is renewed lazily, on the first call that sees a new id. Replacing all of it also
    // puts the focus back on the first line and keeps one dialog's typed text out of the next.
    if (s_state.id != current->m_Id) {
        s_state = PanelState{};
        s_state.id = current->m_Id;
        if (current->m_Kind == kDialogInputQuery && current->m_pThird) s_state.lines[0] = current->m_pThird;
        if (current->m_Kind == kDialogLogin) {
            s_state.lines[0] = current->m_pFirst ? current->m_pFirst : "";
            s_state.lines[1] = current->m_pSecond ? current->m_pSecond : "";
        }
    }
    return current;
}

const char* Text(const char* text) { return text ? text : ""; }

// Works downwards with y as a cursor, in coordinates relative to the panel's corner. The panel's
// height is known once the buttons are placed, so centring it and shifting the parts come last.
Layout Arrange(const DialogRequest& d) {
    Layout layout;
    // Leaves at least kPad on both sides of a narrow window: 320 pixels give a panel of 240, 200
    // pixels give 184.
    const float width = std::min(float(g_Window.width) - 2 * kPad, 240.0f);
    const float line = float(std::max(GR_Text_Height("M", -1, -1), 1));
    layout.wrap = width - 2 * kPad;
    const float l = (float(g_Window.width) - width) / 2;
    float y = kPad;  // from the panel's top
    std::vector<std::pair<float, bool>> rows;  // top; a field (else a label)
    auto label = [&](const std::string& text) {
        layout.labels.push_back({y, text});
        y += float(GR_Text_Height(text.c_str(), -1, int32_t(layout.wrap))) + 2;
    };
    // The box is line + 4 high and the cursor moves line + 8, which leaves 4 pixels below it; with
    // a line of 16 the box takes 20 and the next row starts at 24.
    auto field = [&] {
        layout.fields.push_back({kPad, y, width - kPad, y + line + 4});
        y += line + 8;
    };
    std::vector<Button> buttons;
    switch (d.m_Kind) {
    case kDialogMessage:
        label(Text(d.m_pFirst));
        label(Text(d.m_pSecond));
        buttons = {kOk};
        break;
    case kDialogQuestion:
        label(Text(d.m_pFirst));
        label(Text(d.m_pSecond));
        buttons = {kYes, kNo};
        break;
    case kDialogInputQuery:
        label(Text(d.m_pSecond));
        field();
        buttons = {kOk};
        break;
    default:
        label("User name");
        field();
        label("Password");
        field();
        buttons = {kOk, kCancel};
        break;
    }
    y += 2;
    // All buttons share one width that fits the label "Cancel", so a row stays even.
    const float bw = float(std::max(56, GR_Text_Width("Cancel", -1) + 12)), bh = line + 6;
    // Starts the row so that it ends kPad before the right edge. Two buttons of 56 in a panel of
    // 240 start at 240 - 8 - 112 - 8 = 112 and cover 112 to 168 and 176 to 232.
    float bx = width - kPad - bw * float(buttons.size()) - kPad * float(buttons.size() - 1);
    for (Button b : buttons) {
        layout.buttons.push_back({{bx, y, bx + bw, y + bh}, b});
        bx += bw + kPad;
    }
    y += bh + kPad;
    // A panel taller than the window keeps its top at 0, so that it is the lower end that runs out
    // of view.
    const float t = std::max((float(g_Window.height) - y) / 2, 0.0f);
    layout.panel = {l, t, l + width, t + y};
    // Everything above was relative to the panel's corner.
    for (auto& label : layout.labels) label.first += t;
    // Fields and buttons move by both l and t; labels store no left edge, because the drawing adds
    // panel.l itself.
    for (Rect& r : layout.fields) r = {r.l + l, r.t + t, r.r + l, r.b + t};
    for (auto& b : layout.buttons) b.first = {b.first.l + l, b.first.t + t, b.first.r + l, b.first.b + t};
    return layout;
}

// DialogPanels_ButtonCentre finds a button by comparing these texts, so changing one changes what
// its callers must pass.
const char* ButtonName(Button b) {
    switch (b) {
    case kYes: return "Yes";
    case kNo: return "No";
    case kCancel: return "Cancel";
    default: return "OK";
    }
}

// The far corner is r - 1 and b - 1, the last whole pixel that Rect::Has accepts. The colour stays
// set afterwards, which is why text colour is set again after each fill and outline.
void Fill(const Rect& r, uint32_t colour) {
    GR_Draw_SetColour(colour);
    GR_Draw_Rectangle(false, r.l, r.t, r.r - 1, r.b - 1);
}
void Outline(const Rect& r, uint32_t colour) {
    GR_Draw_SetColour(colour);
    GR_Draw_Rectangle(true, r.l, r.t, r.r - 1, r.b - 1);
}

void Press(Button b) {
    const DialogRequest* d = Current();
    if (!d) return;
    switch (d->m_Kind) {
    case kDialogMessage: Dialog_AnswerMessage(); break;
    case kDialogQuestion: Dialog_AnswerQuestion(b == kYes); break;
    case kDialogInputQuery: Dialog_AnswerInput(s_state.lines[0].c_str()); break;
    default:
        if (b == kCancel) Dialog_CancelLogin();
        else Dialog_AnswerLogin(s_state.lines[0].c_str(), s_state.lines[1].c_str());
        break;
    }
}

// Window pixels of an event's window points.
void ToPixels(uint32_t windowId, int32_t x, int32_t y, float* px, float* py) {
    // The scale stays 1 when SDL's video is not up, the window is unknown or its size is zero. A
    // window of 800 points over 1600 pixels gives 2, so x = 100 becomes 200.
    float sx = 1, sy = 1;
    if (SDL_Window* window = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetWindowFromID(windowId) : nullptr) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        if (w > 0 && h > 0) sx = float(g_Window.width) / float(w), sy = float(g_Window.height) / float(h);
    }
    *px = float(x) * sx;
    *py = float(y) * sy;
}

void Click(float x, float y) {
    const DialogRequest* d = Current();
    if (!d) return;
    const Layout layout = Arrange(*d);
    // A hit button ends the click at once, as the answer closes the dialog that this layout was
    // made for.
    for (const auto& b : layout.buttons)
        if (b.first.Has(x, y)) return Press(b.second);
    for (size_t i = 0; i < layout.fields.size(); ++i)
        if (layout.fields[i].Has(x, y)) s_state.focus = int32_t(i);
}

// Takes the last UTF-8 character off the line.
void Backspace(std::string* line) {
    while (!line->empty()) {
        // Continuation bytes have the form 10xxxxxx and are removed until the lead byte has gone
        // too: for C3 A9 the loop takes A9, goes on, takes C3 and stops.
        const unsigned char c = static_cast<unsigned char>(line->back());
        line->pop_back();
        if ((c & 0xC0) != 0x80) break;
    }
}

// The panel must be drawn first, because the saved call finishes the frame.
void EndFrameWithPanel(bool present) {
    DialogPanels_Draw();
    if (s_endFrame) s_endFrame(present);
}
}  // namespace

void DialogPanels_Install() {
    RunnerServices services = Runner_GetServices();
    // A second install would save EndFrameWithPanel as its own successor, and the frame's end
    // would then call itself without stopping.
    if (services.graphics.endFrame == EndFrameWithPanel) return;
    s_endFrame = services.graphics.endFrame;
    services.graphics.endFrame = EndFrameWithPanel;
    Runner_SetServices(services);
}

void DialogPanels_Draw() {
    const DialogRequest* d = Current();
    if (!d || g_Window.width <= 0 || g_Window.height <= 0) return;
    const Layout layout = Arrange(*d);
    // The game's drawing settings are its own: kept and put back.
    const uint32_t colour = GR_Draw_GetColour();
    const float alpha = GR_Draw_GetAlpha();
    const int32_t font = GR_Text_GetFont(), halign = GR_Text_GetHAlign(), valign = GR_Text_GetVAlign();
    {
        // The block bounds the life of this object; the game's settings are put back after it has
        // been destroyed.
        WindowPixelSpace space;
        // Arrange gives left and top positions, so the game's alignment, font and alpha must not
        // act on the panel's text.
        GR_Draw_SetAlpha(1);
        GR_Text_SetFont(-1);
        GR_Text_SetHAlign(0);
        GR_Text_SetVAlign(0);
        Fill(layout.panel, kPanelColour);
        Outline(layout.panel, kBorderColour);
        GR_Draw_SetColour(kTextColour);
        for (const auto& label : layout.labels)
            GR_Text_Draw(layout.panel.l + kPad, label.first, label.second.c_str(), -1, int32_t(layout.wrap));
        for (size_t i = 0; i < layout.fields.size(); ++i) {
            const Rect& r = layout.fields[i];
            Fill(r, kFieldColour);
            Outline(r, int32_t(i) == s_state.focus ? kFocusColour : kBorderColour);
            // The password line shows one '*' per character.
            std::string shown = s_state.lines[i];
            if (d->m_Kind == kDialogLogin && i == 1) {
                size_t count = 0;
                // Counts the bytes that start a character: a word of three characters with one
                // two-byte letter has four bytes and shows three stars.
                for (unsigned char c : shown) count += (c & 0xC0) != 0x80;
                shown.assign(count, '*');
            }
            GR_Draw_SetColour(kTextColour);
            GR_Text_Draw(r.l + 3, r.t + 2, shown.c_str(), -1, -1);
        }
        for (const auto& b : layout.buttons) {
            Fill(b.first, kButtonColour);
            Outline(b.first, kBorderColour);
            GR_Draw_SetColour(kTextColour);
            const char* name = ButtonName(b.second);
            const float w = float(GR_Text_Width(name, -1));
            // Halves the free space: edges 112 and 168 with a text 20 wide give 130, which leaves
            // 18 on either side.
            GR_Text_Draw((b.first.l + b.first.r - w) / 2, b.first.t + 3, name, -1, -1);
        }
    }
    GR_Text_SetFont(font);
    GR_Text_SetHAlign(halign);
    GR_Text_SetVAlign(valign);
    GR_Draw_SetColour(colour);
    GR_Draw_SetAlpha(alpha);
}

// Events are swallowed even where the dialog has no use for them, such as text during a message.
// Kinds not listed, for example SDL_QUIT and window events, give false and go on to the caller.
bool DialogPanels_HandleEvent(const SDL_Event& e) {
    const DialogRequest* d = Current();
    if (!d) return false;
    const bool typed = d->m_Kind == kDialogInputQuery || d->m_Kind == kDialogLogin;
    std::string& line = s_state.lines[s_state.focus & 1];
    switch (e.type) {
    case SDL_TEXTINPUT:
        if (typed) line += e.text.text;
        return true;
    case SDL_KEYDOWN:
        switch (e.key.keysym.scancode) {
        case SDL_SCANCODE_BACKSPACE:
            if (typed) Backspace(&line);
            break;
        case SDL_SCANCODE_TAB:
            if (d->m_Kind == kDialogLogin) s_state.focus ^= 1;
            break;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER:
            // Return is ignored for a question: Press would take kOk there as anything but kYes,
            // and so answer No.
            if (d->m_Kind != kDialogQuestion) Press(kOk);
            break;
        default: break;
        }
        return true;
    case SDL_MOUSEBUTTONDOWN:
        // SDL also reports touches as mouse presses under SDL_TOUCH_MOUSEID; those are swallowed
        // without a click.
        if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT) {
            float x = 0, y = 0;
            ToPixels(e.button.windowID, e.button.x, e.button.y, &x, &y);
            Click(x, y);
        }
        return true;
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEWHEEL:
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: return true;
    default: return false;
    }
}

std::string DialogPanels_InputText(bool second) {
    // Calling Current first brings in the defaults of a dialog that has not been drawn yet.
    return Current() ? s_state.lines[second ? 1 : 0] : std::string();
}

// The outputs are written on a match alone, and the point lies in the rectangle that Click tests.
bool DialogPanels_ButtonCentre(const char* label, float* x, float* y) {
    const DialogRequest* d = Current();
    if (!d) return false;
    for (const auto& b : Arrange(*d).buttons) {
        if (strcmp(ButtonName(b.second), label) != 0) continue;
        *x = (b.first.l + b.first.r) / 2;
        *y = (b.first.t + b.first.b) / 2;
        return true;
    }
    return false;
}
