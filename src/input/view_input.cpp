/*
 * Turns touches and pointer presses from the platform into the raw words that IO_Update reads. A
 * touch gets a record and the lowest free pointer device, if there is one; moves find the device
 * through the record. An end is just marked, and View_ProcessTouches later releases the button,
 * fills the touch list and frees the record, so it has to be called regularly. Hardware key
 * translation stands apart and uses none of this state.
 */
#include "input/view_input.h"

#include <cmath>

#include "input/input_state.h"

namespace {

constexpr uint32_t kActive = 0x80000000u;
constexpr uint32_t kDownBit = 2;
constexpr uint32_t kNewBit = 1;

struct TouchRecord {
    uint32_t flags;
    double x, y;
    int64_t id;  // -1 when free
    bool ended;
    int32_t mouseButtons;  // a pointer press of other buttons
};

TouchRecord s_records[kTouchRecords];
int32_t s_deviceRecord[kInputDevices];  // record driving each device, or -1
double s_scale = 1.0;
bool s_ready = false;

void Ready() {
    if (s_ready) return;
    // A zeroed record would count as busy with id 0, and each device as driven by record 0, so
    // both tables are set to -1 before first use.
    s_ready = true;
    View_Reset();
}

int32_t Pixel(double v) { return int32_t(v * s_scale); }
// A moved touch's and a touch-list entry's position: the point truncated to
// a whole point, then to pixels.
int32_t WholePointPixel(double v) { return Pixel(std::trunc(v)); }

void MoveDevice(int32_t d, int32_t x, int32_t y) {
    g_InputPlatform.windowX[d] = x;
    g_InputPlatform.windowY[d] = y;
    if (d == 0) {
        g_InputPlatform.mouseX = x;
        g_InputPlatform.mouseY = y;
    }
}

int32_t FindRecord(int64_t id) {
    // Ended records are passed over, so an id can begin a new touch while its old record still
    // waits for View_ProcessTouches.
    for (int32_t i = 0; i < kTouchRecords; ++i)
        if (s_records[i].id == id && !s_records[i].ended) return i;
    return -1;
}


void AddTouchListEntry(const TouchRecord& r, int32_t device) {
    for (TouchListEntry& e : g_InputPlatform.touches) {
        // A pending entry is not overwritten; with the list full, the touch gets no entry in this
        // pass. The copied flags carry the pending bit that marks the entry as taken.
        if (e.flags & kActive) continue;
        e.flags = r.flags;
        e.x = WholePointPixel(r.x);
        e.y = WholePointPixel(r.y);
        e.device = device;
        return;
    }
}

int32_t DeviceOfRecord(int32_t record) {
    for (int32_t d = 0; d < kInputDevices; ++d)
        if (s_deviceRecord[d] == record) return d;
    return -1;
}

void FreeDevice(int32_t record) {
    for (int32_t d = 0; d < kInputDevices; ++d) {
        if (s_deviceRecord[d] != record) continue;
        s_deviceRecord[d] = -1;
        g_InputPlatform.buttons[d] &= ~kButtonBitsMask;
    }
}

}  // namespace

void View_SetContentScale(double scale) { s_scale = scale > 0 ? scale : 1.0; }

void View_Reset() {
    s_ready = true;
    for (TouchRecord& r : s_records) r = TouchRecord{0, 0, 0, -1, false, 0};
    for (int32_t& d : s_deviceRecord) d = -1;
}

void View_TouchBegan(int64_t id, double x, double y) {
    Ready();
    if (FindRecord(id) >= 0) View_TouchEnded(id);
    int32_t i = 0;
    while (i < kTouchRecords && s_records[i].id != -1) ++i;
    if (i == kTouchRecords) return;  // every record busy: ignored
    TouchRecord& r = s_records[i];
    r = TouchRecord{kActive | kDownBit | kNewBit, x, y, id, false, 0};
    int32_t d = 0;
    while (d < kInputDevices && s_deviceRecord[d] != -1) ++d;
    if (d == kInputDevices) return;  // no device: it presses virtual keys only
    s_deviceRecord[d] = i;
    // If a button of this device is already held, the word stays as it is and just the position
    // follows.
    if (!(g_InputPlatform.buttons[d] & kButtonBitsMask)) g_InputPlatform.buttons[d] |= 1 | kTouchBeganBit;
    // A start is truncated after scaling, a move before it: at scale 2, x = 10.7 gives 21 here and
    // 20 in View_TouchMoved.
    MoveDevice(d, Pixel(x), Pixel(y));
}

void View_TouchMoved(int64_t id, double x, double y) {
    const int32_t i = FindRecord(id);
    if (i < 0) return;
    TouchRecord& r = s_records[i];
    r.x = x;
    r.y = y;
    for (int32_t d = 0; d < kInputDevices; ++d)
        if (s_deviceRecord[d] == i) MoveDevice(d, WholePointPixel(x), WholePointPixel(y));
}

void View_TouchEnded(int64_t id) {
    const int32_t i = FindRecord(id);
    // The button stays down and the record stays in use until the next View_ProcessTouches, which
    // can then still report a tap shorter than one pass.
    if (i >= 0) s_records[i].ended = true;
}

void View_PointerButtonsDown(int64_t id, int32_t mask) {
    Ready();
    int32_t i = 0;
    while (i < kTouchRecords && s_records[i].id != -1) ++i;
    if (i == kTouchRecords) return;
    // The mask 0x1E keeps buttons 2 to 5. No device is claimed, because such a press acts on
    // device 0 directly.
    s_records[i] = TouchRecord{0, 0, 0, id, false, mask & 0x1E};
    // Clearing the touch bit keeps a mark left by an earlier touch from making this press look
    // like a tap.
    if (!(g_InputPlatform.buttons[0] & kButtonBitsMask))
        g_InputPlatform.buttons[0] = (g_InputPlatform.buttons[0] | (mask & 0x1E)) & ~kTouchBeganBit;
}

void View_HoverMoved(double x, double y) { MoveDevice(0, Pixel(x), Pixel(y)); }

void View_Scroll(float amount) { g_InputPlatform.wheelAccumulator += amount; }

void View_ProcessTouches() {
    Ready();
    for (int32_t i = 0; i < kTouchRecords; ++i) {
        TouchRecord& r = s_records[i];
        if (r.id == -1) continue;
        if (r.mouseButtons != 0) {
            if (r.ended) {
                g_InputPlatform.buttons[0] &= ~kButtonBitsMask;
                r = TouchRecord{0, 0, 0, -1, false, 0};
            }
            continue;
        }
        // A touch that began and ended since the last pass still gets its
        // one entry, so that a quick tap presses a virtual key.
        if (!r.ended || (r.flags & kNewBit)) AddTouchListEntry(r, DeviceOfRecord(i));
        if (r.ended) {
            // Comes after the entry is written, since the entry needs the device number that is
            // given up here.
            FreeDevice(i);
            r = TouchRecord{0, 0, 0, -1, false, 0};
            continue;
        }
        // The new bit lasts one pass; a touch held longer gets further entries without it.
        r.flags &= ~kNewBit;
    }
}

int32_t View_DeviceOf(int64_t id) {
    const int32_t i = FindRecord(id);
    return i >= 0 ? DeviceOfRecord(i) : -1;
}

bool View_MapHardwareKey(int32_t usage, uint32_t typed, int32_t* code, uint32_t* character) {
    struct Range {
        int32_t first, last, code;
        int8_t character;  // -1 kept, 0 none, 1 the code's own, 2 the digit of the keypad
    };
    static const Range kTable[] = {
        {4, 29, 65, -1},    {30, 38, 49, -1},  {39, 39, 48, -1},  {40, 40, 13, 0},   {158, 158, 13, 0},
        {41, 41, 27, 0},    {42, 42, 8, 0},    {43, 43, 9, 1},    {44, 44, 32, -1},  {49, 49, 220, -1},
        {100, 100, 220, -1}, {51, 51, 186, -1}, {52, 52, 192, -1}, {54, 54, 188, -1}, {55, 55, 190, -1},
        {56, 56, 191, -1},  {58, 69, 112, 0},  {73, 73, 45, 0},   {74, 74, 36, 0},   {75, 75, 33, 0},
        {76, 76, 46, 0},    {77, 77, 35, 0},   {78, 78, 34, 0},   {79, 79, 39, 0},   {80, 80, 37, 0},
        {81, 81, 40, 0},    {82, 82, 38, 0},   {84, 84, 111, -1}, {85, 85, 106, -1}, {86, 86, 109, -1},
        {87, 87, 107, -1},  {88, 88, 13, 1},   {89, 97, 97, 2},   {98, 98, 96, 2},   {99, 99, 110, -1},
        {224, 224, 162, 0}, {225, 225, 160, 0}, {226, 226, 164, 0}, {228, 228, 163, 0}, {229, 229, 161, 0},
        {230, 230, 165, 0},
    };
    for (const Range& r : kTable) {
        // The offset within a range carries over to the code: usage 6 lies in 4 to 29 and gives 65
        // + 2 = 67. The ranges do not overlap, so their order has no effect.
        if (usage < r.first || usage > r.last) continue;
        *code = r.code + (usage - r.first);
        switch (r.character) {
        case -1: *character = typed; break;
        case 0: *character = 0; break;
        case 1: *character = uint32_t(r.code); break;
        // Usage 91 gives code 97 + 2 = 99, and 99 - 96 + 48 = 51 is "3".
        default: *character = uint32_t(*code - 96 + 48); break;  // keypad 0-9 type "0"-"9"
        }
        return true;
    }
    // A key outside the table still counts if it typed something: with code 0 the drain treats it
    // as another key and handles its character.
    if (typed == 0) return false;
    *code = 0;  // a text-only key event
    *character = typed;
    return true;
}
