/*
 * Turns raw controller input into per-slot button and axis state that can be queried by index.
 * Gamepad_InitDevices has to fill the slot table first; until then Gamepad_Update returns at once
 * and Gamepad_Get gives null. Each update feeds slot 0 from the stored arcade values, then polls
 * the source, binds each controller to a slot and lays its values out by profile. TakeValues keeps
 * the values of the update before, which is how presses and releases are found. Slots whose
 * controller was not reported are disconnected at the end. The translation functions turn script
 * constants into the indices that the queries take.
 */
#include "input/gamepad.h"

#include <cmath>
#include <cstring>

#include "core/console.h"
#include "core/text_encoding.h"
#include "data/async_request.h"
#include "input/gamepad_mapping.h"
#include "input/gamepad_source.h"

namespace {

constexpr int32_t kSystemEvent = 75;
// Indices 0 to 20: the eleven values, then the ten pressed states that start at kPressedStates.
constexpr int32_t kStandardButtons = 21;
// Where the pressed states of A ... d-pad right start among the buttons.
constexpr int32_t kPressedStates = 11;

// The table owns its devices. Entries below s_count are non-null, which the loops here rely on.
GamepadDevice* s_slots[kGamepadSlots] = {};
int32_t s_count = 0;
GamepadSource s_source;

// The arcade pad's values as the adapter left them.
float s_arcadeButtons[kArcadePadButtons] = {};
// Kept between updates, because the adapter reports changes and not whole states.
float s_arcadeAxes[kArcadePadAxes] = {};

void PostConnection(bool connected, int32_t number) {
    const AsyncMapEntry entries[] = {
        {"event_type", 0, connected ? "gamepad discovered" : "gamepad lost"},
        {"pad_index", double(number), nullptr},
    };
    LoadSave_QueueAsyncEvent(AsyncMap_Create(entries, 2), kSystemEvent);
}

int32_t SlotNumber(const GamepadDevice* device) {
    for (int32_t i = 0; i < s_count; ++i)
        if (s_slots[i] == device) return i;
    return -1;
}

// The slot already bound to this controller, else the first free one (then bound).
GamepadDevice* SlotFor(uintptr_t id, bool* newlyBound) {
    *newlyBound = false;
    // Slot 0 belongs to the arcade pad, so the search starts at 1. All slots are checked for the
    // id before a free one is taken; otherwise a controller bound to slot 3 would move to slot 1
    // as soon as that became free.
    for (int32_t i = 1; i < s_count; ++i)
        if (s_slots[i]->connected && s_slots[i]->controller == id) return s_slots[i];
    for (int32_t i = 1; i < s_count; ++i) {
        if (s_slots[i]->connected) continue;
        // Only the id is set here. The slot counts as taken once Connect sets the flag, which
        // Gamepad_Update does before it looks at the next controller.
        s_slots[i]->controller = id;
        *newlyBound = true;
        return s_slots[i];
    }
    return nullptr;
}

// The description is set before SetConnected posts the event. A slot that is already connected
// keeps its description and posts nothing.
void Connect(GamepadDevice* slot, const char* description) {
    if (slot->connected) return;
    slot->SetDescription(description);
    slot->SetConnected(true);
}

void ReadExtended(GamepadDevice* slot, const GamepadController& c, float pause) {
    (void)pause;  // the menu button's own value stands in button 6
    slot->profile = GAMEPAD_PROFILE_EXTENDED;
    // Must come before TakeValues, which copies as many values as the slot's counts say.
    slot->Resize(kGamepadMaxButtons, kGamepadMaxAxes);
    Connect(slot, *c.name ? c.name : "iOS Extended Controller");
    float b[kGamepadMaxButtons] = {};
    for (int32_t e = GAMEPAD_A; e <= GAMEPAD_DPAD_RIGHT; ++e) b[e] = c.value[e];
    for (int32_t e = GAMEPAD_A; e <= GAMEPAD_RIGHT_SHOULDER; ++e) b[kPressedStates + e] = c.pressed[e] ? 1.0f : 0.0f;
    // The menu button has no pressed state, so the d-pad moves down by one to close the gap: up is
    // element 7 and lands at 11 + 7 - 1 = 17.
    for (int32_t e = GAMEPAD_DPAD_UP; e <= GAMEPAD_DPAD_RIGHT; ++e)
        b[kPressedStates + e - 1] = c.pressed[e] ? 1.0f : 0.0f;
    b[21] = c.value[GAMEPAD_LEFT_TRIGGER];
    b[22] = c.value[GAMEPAD_RIGHT_TRIGGER];
    // Parts the controller lacks keep the 0 that the array starts with.
    if (c.hasStickButtons) {
        b[23] = c.value[GAMEPAD_RIGHT_STICK];
        b[24] = c.value[GAMEPAD_LEFT_STICK];
    }
    if (c.hasOptions) b[25] = c.value[GAMEPAD_OPTIONS];
    float a[kGamepadMaxAxes];
    for (int32_t i = 0; i < kGamepadMaxAxes; ++i) a[i] = c.stick[i];
    slot->TakeValues(b, a);
}

void ReadStandard(GamepadDevice* slot, const GamepadController& c, float pause) {
    slot->profile = GAMEPAD_PROFILE_STANDARD;
    slot->Resize(kStandardButtons, 0);
    Connect(slot, *c.name ? c.name : "iOS Standard Controller");
    float b[kGamepadMaxButtons] = {};
    for (int32_t e = GAMEPAD_A; e <= GAMEPAD_DPAD_RIGHT; ++e) b[e] = c.value[e];
    // Replaces the value copied by the loop above, so here button 6 reads 1 only in updates where
    // the source reports pauseFired.
    b[GAMEPAD_MENU] = pause;
    for (int32_t e = GAMEPAD_A; e <= GAMEPAD_RIGHT_SHOULDER; ++e) b[kPressedStates + e] = c.pressed[e] ? 1.0f : 0.0f;
    for (int32_t e = GAMEPAD_DPAD_UP; e <= GAMEPAD_DPAD_RIGHT; ++e)
        b[kPressedStates + e - 1] = c.pressed[e] ? 1.0f : 0.0f;
    slot->TakeValues(b, nullptr);
}

}  // namespace

// ---- the slot ---------------------------------------------------------------------------------

GamepadDevice::GamepadDevice(int32_t n, int32_t buttonCount_, int32_t axisCount_)
    : number(n), buttonCount(buttonCount_), axisCount(axisCount_) {}

GamepadDevice::~GamepadDevice() {
    // Frees a mapping that only this slot holds; one in the hardware list stays.
    AttachMapping(nullptr);
    for (GamepadOption& o : options) RValue_Free(&o.value);
}

// Previous values are cleared along with the current ones, so a button held when the controller is
// lost is not reported as released.
void GamepadDevice::ClearValues() {
    memset(buttons, 0, sizeof buttons);
    memset(previousButtons, 0, sizeof previousButtons);
    memset(axes, 0, sizeof axes);
    memset(previousAxes, 0, sizeof previousAxes);
    for (GamepadOption& o : options) {
        RValue_Free(&o.value);
        o.value = RValue_MakeReal(0);
    }
}

void GamepadDevice::SetConnected(bool on) {
    // The event is posted only on a change, so repeated calls with the same state stay silent.
    if (on != connected) {
        connected = on;
        PostConnection(on, SlotNumber(this));
    }
    if (!connected) ClearValues();
}

void GamepadDevice::Resize(int32_t newButtons, int32_t newAxes) {
    // Dropped elements are zeroed while the old counts are still known. Going from 26 to 21
    // buttons clears 21 to 25, so they read 0 if the slot grows again.
    for (int32_t i = newButtons; i < buttonCount; ++i) buttons[i] = previousButtons[i] = 0;
    for (int32_t i = newAxes; i < axisCount; ++i) axes[i] = previousAxes[i] = 0;
    buttonCount = newButtons;
    axisCount = newAxes;
}

// The current values must be saved before they are overwritten. The caller's arrays need at least
// buttonCount and axisCount values.
void GamepadDevice::TakeValues(const float* newButtons, const float* newAxes) {
    memcpy(previousButtons, buttons, sizeof buttons);
    memcpy(previousAxes, axes, sizeof axes);
    for (int32_t i = 0; i < buttonCount; ++i) buttons[i] = newButtons[i];
    if (newAxes)
        for (int32_t i = 0; i < axisCount; ++i) axes[i] = newAxes[i];
}

// One side of an axis read as a button: the negative side's magnitude below
// -z, the positive side's value above z, else 0.
float GamepadDevice::Side(const float* values, int32_t index) const {
    // Removes the flags to get the plain axis: 0x3001 is the negative side of axis 1. With a dead
    // zone of 0.2, a value of -0.6 reads 0.6 there and +0.6 reads 0. Unlike AxisValue, the result
    // is not rescaled.
    const int32_t axis = index & ~(kGamepadAxisAsButton | kGamepadNegativeSide | kGamepadIndexSpareBit);
    if (axis >= axisCount) return 0;
    const float v = values[axis];
    if (index & kGamepadNegativeSide) return v < -deadZone ? std::fabs(v) : 0;
    return v > deadZone ? v : 0;
}

float GamepadDevice::ButtonOrSide(const float* buttonValues, const float* axisValues, int32_t index) const {
    // Must come before the flag test: -1, the translation's answer for no such element, has every
    // flag bit set and would be taken for an axis.
    if (index < 0) return 0;
    // 0x2000 alone names an axis's negative side as well.
    if (index & (kGamepadAxisAsButton | kGamepadNegativeSide)) return Side(axisValues, index);
    return index < buttonCount ? buttonValues[index] : 0;
}

bool GamepadDevice::ButtonDown(int32_t index) const {
    // The index is tested here as well, because with a threshold of 0 the 0 read for a negative
    // index would count as down.
    return index >= 0 && ButtonOrSide(buttons, axes, index) >= threshold;
}
bool GamepadDevice::ButtonPressed(int32_t index) const {
    if (index < 0) return false;
    // With a threshold of 0.5, going from 0.2 to 0.7 is a press, and staying at 0.7 in the next
    // update is not. Both values are judged by the threshold at the time of the call.
    return ButtonOrSide(previousButtons, previousAxes, index) < threshold && ButtonOrSide(buttons, axes, index) >= threshold;
}
bool GamepadDevice::ButtonReleased(int32_t index) const {
    if (index < 0) return false;
    return ButtonOrSide(buttons, axes, index) < threshold && ButtonOrSide(previousButtons, previousAxes, index) >= threshold;
}
float GamepadDevice::ButtonValue(int32_t index) const { return ButtonOrSide(buttons, axes, index); }

float GamepadDevice::AxisValue(int32_t index) const {
    if (index < 0) return 0;
    // A button read as an axis returns here, so the dead zone doesn't apply to it.
    if (index & kGamepadButtonAsAxis) {
        const int32_t button = index & ~kGamepadButtonAsAxis;
        return button < buttonCount ? buttons[button] : 0;
    }
    const int32_t axis = index & ~kGamepadAxisNegate;
    float a = axis < axisCount ? axes[axis] : 0;
    // What lies beyond the dead zone is stretched back to the full range, so the value starts from
    // 0 at the edge instead of jumping. With a dead zone of 0.2, -0.6 becomes -(0.6 - 0.2) / 0.8 =
    // -0.5.
    if (deadZone > 0) {
        const float sign = a >= 0 ? 1.0f : -1.0f;
        // A whole dead zone makes the stick digital: any push reads full.
        if (deadZone >= 1) a = a == 0 ? 0 : sign;
        else if (std::fabs(a) < deadZone) a = 0;
        else a = sign * (std::fabs(a) - deadZone) / (1 - deadZone);
    }
    return index & kGamepadAxisNegate ? -a : a;
}

void GamepadDevice::AttachMapping(GamepadMapping* mapping) {
    // Attaching the mapping the slot already has must not free it, hence the comparison.
    if (m_mapping && m_mapping != mapping && !m_mapping->inList) Gamepad_FreeMapping(m_mapping);
    m_mapping = mapping;
}

void GamepadDevice::SetDescription(const char* text) {
    if (!text) text = "";
    description.assign(text, UTF8_CutLength(text, strlen(text), kGamepadDescriptionMax));
}

// The pointer leads into the options vector, so it is valid only until that vector changes. A null
// name matches nothing.
GamepadOption* GamepadDevice::FindOption(const char* name) {
    for (GamepadOption& o : options)
        if (name && o.name == name) return &o;
    return nullptr;
}

// ---- the table ----------------------------------------------------------------------------------

void Gamepad_InitDevices() {
    // Makes a second call possible without leaking the old slots. Deleting them posts no "gamepad
    // lost" event.
    Gamepad_Release();
    g_ReleaseConsole->Output("Attempting to set gamepadcount to %d\n", kGamepadSlots);
    s_slots[0] = new GamepadDevice(0, kArcadePadButtons, kArcadePadAxes);
    for (int32_t i = 1; i < kGamepadSlots; ++i) s_slots[i] = new GamepadDevice(i, kGamepadMaxButtons, kGamepadMaxAxes);
    s_count = kGamepadSlots;
    // The arcade axes add up steps, so anything left over would shift the new slot's resting
    // position.
    memset(s_arcadeButtons, 0, sizeof s_arcadeButtons);
    memset(s_arcadeAxes, 0, sizeof s_arcadeAxes);
}

void Gamepad_Release() {
    for (int32_t i = 0; i < kGamepadSlots; ++i) {
        delete s_slots[i];
        s_slots[i] = nullptr;
    }
    s_count = 0;
}

int32_t Gamepad_Count() { return s_count; }
GamepadDevice* Gamepad_Get(int32_t slot) { return slot >= 0 && slot < s_count ? s_slots[slot] : nullptr; }

void Gamepad_SetSource(const GamepadSource& source) { s_source = source; }
const GamepadSource& Gamepad_GetSource() { return s_source; }

void Gamepad_Update() {
    if (s_count == 0) return;
    s_slots[0]->TakeValues(s_arcadeButtons, s_arcadeAxes);

    GamepadController list[kGamepadSourceMax];
    // Without a poll function no controller is reported, and the loop at the end disconnects slots
    // 1 to 4.
    const int32_t n = s_source.poll ? s_source.poll(list, kGamepadSourceMax) : 0;
    bool seen[kGamepadSlots] = {};
    for (int32_t i = 0; i < n; ++i) {
        const GamepadController& c = list[i];
        bool newlyBound = false;
        GamepadDevice* slot = SlotFor(c.id, &newlyBound);
        if (!slot) continue;  // no slot free: it waits for one
        seen[slot->number] = true;
        // Told once, when the controller is bound. The index is its place in the polled list, not
        // its slot number.
        if (newlyBound && s_source.setPlayerIndex) s_source.setPlayerIndex(c.id, i);
        const float pause = c.pauseFired ? 1.0f : 0.0f;
        switch (c.profile) {
        case GAMEPAD_PROFILE_EXTENDED: ReadExtended(slot, c, pause); break;
        case GAMEPAD_PROFILE_STANDARD: ReadStandard(slot, c, pause); break;
        // An unknown profile still holds its slot, but no values are taken from it.
        default:
            slot->profile = GAMEPAD_PROFILE_NONE;
            Connect(slot, "Unrecognised Controller");
            break;
        }
    }
    // Runs after all controllers are placed, so a slot freed here can be taken in the next update
    // at the earliest.
    for (int32_t i = 1; i < s_count; ++i) {
        GamepadDevice* slot = s_slots[i];
        if (seen[i] || !slot->connected) continue;
        slot->profile = GAMEPAD_PROFILE_NONE;
        slot->description.clear();
        slot->controller = 0;
        slot->SetConnected(false);
    }
}

void Gamepad_ArcadePadInput(int32_t kind, bool down) {
    // A release undoes its press, so opposite directions held together cancel out: 1 and 4 both
    // down give 0, and letting go of 1 leaves -1. This needs exactly one release report for each
    // press.
    const float step = down ? 1.0f : -1.0f;
    switch (kind) {
    case 1: s_arcadeAxes[1] += step; return;
    case 4: s_arcadeAxes[1] -= step; return;
    case 2: s_arcadeAxes[0] += step; return;
    case 8: s_arcadeAxes[0] -= step; return;
    default: break;
    }
    // The two arrays are read in step: kind 64 is third in the first, so it sets button 3.
    static const int32_t kKinds[] = {16, 32, 64, 128, 256, 512, 1024, 2048};
    static const int32_t kButtons[] = {2, 0, 3, 1, 4, 5, 6, 7};
    for (int32_t i = 0; i < 8; ++i)
        if (kind == kKinds[i]) s_arcadeButtons[kButtons[i]] = down ? 1.0f : 0.0f;
}

// Posts directly, since SetConnected would say nothing for a slot whose flag is already set.
void Gamepad_AnnounceConnected() {
    for (int32_t i = 0; i < s_count; ++i)
        if (s_slots[i]->connected) PostConnection(true, i);
}

// ---- translation --------------------------------------------------------------------------------

int32_t GamepadMapping_ButtonIndex(int32_t slot, int32_t number) {
    // Raw indices pass through with their flags. Negative ones do too, and the reads answer those
    // with 0 or false.
    if (number < 0x8000) return number;
    if (slot == 0) return number >= 0x8001 && number <= 0x8008 ? number - 0x8001 : -1;
    const GamepadDevice* device = Gamepad_Get(slot);
    if (!device || !device->controller) return -1;
    const bool extended = device->profile == GAMEPAD_PROFILE_EXTENDED;
    switch (number) {
    // These give the pressed states and not the analogue values: 0x8001 becomes 11 and 0x8006
    // becomes 16.
    case 0x8001: case 0x8002: case 0x8003: case 0x8004: case 0x8005: case 0x8006: return number - 0x8001 + 11;
    case 0x8007: return extended ? 21 : -1;
    case 0x8008: return extended ? 22 : -1;
    // Not tied to a profile: on a standard pad, index 25 lies beyond its 21 buttons and reads 0.
    // The same holds for 23 and 24 below.
    case 0x8009: return 25;
    case 0x800A: return 6;
    case 0x800B: return 24;
    case 0x800C: return 23;
    case 0x800D: case 0x800E: case 0x800F: case 0x8010: return number - 0x800D + 17;
    default: return -1;
    }
}

int32_t GamepadMapping_AxisIndex(int32_t slot, int32_t number) {
    if (number < 0x8000) return number;
    // The arcade pad's up adds 1 to axis 1, while up reads negative on the other slots. The negate
    // flag evens this out: 0x8012 becomes index 0x8001, which reads -1 for up.
    if (slot == 0) return number == 0x8011 ? 0 : number == 0x8012 ? (1 | kGamepadAxisNegate) : -1;
    const GamepadDevice* device = Gamepad_Get(slot);
    if (!device || !device->controller || device->profile != GAMEPAD_PROFILE_EXTENDED) return -1;
    return number >= 0x8011 && number <= 0x8014 ? number - 0x8011 : -1;
}
