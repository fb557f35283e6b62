/*
 * Packs the local devices into a bit string and turns each player's synchronised bits back into
 * named values. The definition, a list of labels and codes sorted by code, fixes the bit layout,
 * and RollbackInput_GatherLocal and RollbackInput_Decode both walk it in that order with the
 * widths from RollbackInput_Width. It must be set before RollbackInput_Allocate sizes the buffers.
 * For an advanced frame, the session fills the synced buffer and RollbackInput_Distribute splits
 * it by player, keeping the inputs before it so that decoding can find presses and releases. One
 * Inputs object holds the shared state.
 */
#include "rollback/rollback_input.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/console.h"
#include "input/gamepad.h"
#include "input/input_services.h"
#include "input/input_state.h"
#include "rollback/rollback_session.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "value/shared_array.h"
#include "value/value_semantics.h"
#include "value/var_map.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"

namespace {
constexpr int32_t kPadFirst = 0x8001, kPadLast = 0x8014;
constexpr int32_t kPadAnalogueLeft = 0x8007, kPadAnalogueRight = 0x8008;
// Axis codes run from here to kPadLast, so the four codes 0x8011 to 0x8014 are axes and the pad
// codes below them are buttons.
constexpr int32_t kPadAxisFirst = 0x8011;

struct Inputs {
    std::vector<RollbackInputDef> definition;  // sorted by code
    // Bytes per player. In synced and previous, player i's bytes start at i * size; currentOf and
    // previousOf hold the same bytes split by player.
    int32_t size = 0;
    std::map<int32_t, std::vector<RollbackInputDef>> mocks;
    RollbackByteBuffer local, synced, previous;
    std::vector<RollbackByteBuffer> currentOf, previousOf;
    int32_t players = 0;
};
Inputs& In() {
    static Inputs* inputs = new Inputs();
    return *inputs;
}

// Listed in reading order, not by code; RollbackInput_DefineDefault sorts its copy.
const RollbackInputDef kDefault[] = {{"w", 87},     {"a", 65},  {"s", 83},    {"d", 68},
                                     {"z", 90},     {"x", 88},  {"c", 67},    {"space", 32},
                                     {"up", 38},    {"left", 37}, {"down", 40}, {"right", 39}};

bool IsMouseButton(int32_t code) { return code >= 1 && code <= 5; }
bool IsPadCode(int32_t code) { return code >= kPadFirst && code <= kPadLast; }
bool IsPadAnalogue(int32_t code) { return code == kPadAnalogueLeft || code == kPadAnalogueRight; }
bool IsPadAxis(int32_t code) { return code >= kPadAxisFirst && code <= kPadLast; }
bool IsMouseRoom(int32_t code) { return code == kRollbackMouseRoomX || code == kRollbackMouseRoomY; }
bool IsMouseWindow(int32_t code) { return code == kRollbackMouseWindowX || code == kRollbackMouseWindowY; }

bool KeyInRange(int32_t code) { return code >= 0 && code <= 255; }

// Pad slot 0, when there is a slot at all.
GamepadDevice* Pad() { return Gamepad_Count() >= 1 ? Gamepad_Get(0) : nullptr; }

// The window point in room coordinates (the window position itself without a mapping).
void WindowToRoom(int32_t x, int32_t y, int32_t* roomX, int32_t* roomY) {
    *roomX = x;
    *roomY = y;
    if (auto map = Input_Services().windowToRoom) map(x, y, roomX, roomY);
}

// Writes the value's highest bit first, while filling each byte from its lowest bit up. The value
// 6 (binary 110) with width 3 at position 0 therefore gives the byte 0x03. Bits of the value above
// the width are dropped, and zero bits are cleared explicitly. ReadBits relies on exactly this
// order.
void WriteBits(uint8_t* bytes, int32_t at, int32_t width, uint32_t value) {
    for (int32_t i = 0; i < width; ++i, ++at) {
        const bool bit = (value >> (width - 1 - i)) & 1u;
        if (bit) bytes[at / 8] |= uint8_t(1u << (at % 8));
        else bytes[at / 8] &= uint8_t(~(1u << (at % 8)));
    }
}

uint32_t ReadBits(const uint8_t* bytes, int32_t length, int32_t at, int32_t width) {
    uint32_t value = 0;
    for (int32_t i = 0; i < width; ++i, ++at) {
        // Positions past the end of the buffer read as 0, so a short buffer gives released keys
        // instead of an overrun.
        const bool bit = at / 8 < length && ((bytes[at / 8] >> (at % 8)) & 1u);
        value = (value << 1) | uint32_t(bit);
    }
    return value;
}

// The cast drops any fraction, so 65.9 becomes code 65.
int32_t CodeOf(const RValue* value) { return int32_t(JS_NumericValue(value)); }
bool IsReal(const RValue* value) { return JS_IsNumericKind(RValue_Kind(value)); }

// The members of a decoded struct in the order first given, with the rule
// that a nonzero value is not overwritten by the definition's later entries.
class Members {
public:
    // Lets several codes share one label. If "left" is bound to keys 37 and 65 and only 65 is
    // down, the first call stores 0 and the second replaces it with 1; in the opposite case the
    // stored 1 stays.
    void Keep(const std::string& name, double value) {
        auto [it, added] = values_.try_emplace(name, RValue_MakeReal(value));
        if (added) order_.push_back(name);
        else if (it->second.real == 0.0) it->second = RValue_MakeReal(value);
    }
    // Replaces whatever is there, nonzero or not, but a known name keeps its place in the order.
    void Set(const std::string& name, const RValue& value) {
        if (values_.insert_or_assign(name, value).second) order_.push_back(name);
    }
    void Edges(const std::string& label, bool down, bool pressed, bool released) {
        Set(label, RValue_MakeBool(down));
        Set(label + "_pressed", RValue_MakeBool(pressed));
        Set(label + "_released", RValue_MakeBool(released));
    }
    void WriteTo(ScriptObject* obj) {
        for (const std::string& name : order_) ScriptObject_AddMemberValue(obj, name.c_str(), &values_[name], 0);
    }

private:
    std::map<std::string, RValue> values_;
    std::vector<std::string> order_;
};

// A mock entry read from the local devices now.
void ReadMock(const RollbackInputDef& def, Members& members) {
    const int32_t code = def.code;
    if (IsMouseButton(code)) {
        members.Edges(def.label, IO_ButtonDown(code, 0), IO_ButtonPressed(code, 0), IO_ButtonReleased(code, 0));
    } else if (IsPadCode(code)) {
        GamepadDevice* pad = Pad();
        // Without a pad no member is set, so a value already decoded under this label stays.
        if (!pad) return;
        if (IsPadAxis(code)) {
            // The axis is taken directly as a real here, without the rounding that packing brings.
            members.Set(def.label, RValue_MakeReal(pad->AxisValue(GamepadMapping_AxisIndex(0, code))));
        } else {
            const int32_t index = GamepadMapping_ButtonIndex(0, code);
            if (IsPadAnalogue(code)) members.Set(def.label, RValue_MakeReal(pad->ButtonValue(index)));
            else members.Edges(def.label, pad->ButtonDown(index), pad->ButtonPressed(index), pad->ButtonReleased(index));
        }
    } else if (IsMouseRoom(code)) {
        int32_t x = 0, y = 0;
        WindowToRoom(IO_GetDeviceWindowX(0), IO_GetDeviceWindowY(0), &x, &y);
        members.Set(def.label, RValue_MakeReal(code == kRollbackMouseRoomX ? x : y));
    } else if (IsMouseWindow(code)) {
        members.Set(def.label,
                    RValue_MakeReal(code == kRollbackMouseWindowX ? IO_GetDeviceWindowX(0) : IO_GetDeviceWindowY(0)));
    } else {
        const bool known = KeyInRange(code);
        members.Edges(def.label, known && IO_KeyDown(code), known && IO_KeyPressed(code),
                      known && IO_KeyReleased(code));
    }
}
}  // namespace

// A negative length counts as 0. An unchanged length keeps the contents, while a change of length
// zeroes the whole buffer, so callers that need a blank buffer must clear it themselves.
void RollbackByteBuffer::Resize(int32_t length) {
    length = std::max(length, 0);
    if (length == Length()) return;
    bytes_.assign(size_t(length), 0);
}

// Bits a code takes in the packed input. The widths must hold what RollbackInput_PackedValue
// produces: 8 bits for a trigger's 0 to 250, 9 for an axis's 0 to 500, 14 for window positions up
// to 16383, and 32 for room positions, which may be negative. Changing a width changes the layout
// for packing and decoding alike.
int32_t RollbackInput_Width(int32_t code) {
    if (IsPadAnalogue(code)) return 8;
    if (IsPadAxis(code)) return 9;
    if (IsMouseRoom(code)) return 32;
    if (IsMouseWindow(code)) return 14;
    return 1;
}

uint32_t RollbackInput_PackedValue(int32_t code) {
    if (IsMouseButton(code)) return IO_ButtonDown(code, 0);
    if (IsPadCode(code)) {
        GamepadDevice* pad = Pad();
        if (!pad) return 0;
        // Maps -1..1 onto 0..500: -1 gives 0, 0 gives 250 and 0.5 gives 375. RollbackInput_Decode
        // undoes it, as 375 / 500 * 2 - 1 is 0.5 again.
        if (IsPadAxis(code)) return uint32_t(int32_t((pad->AxisValue(GamepadMapping_AxisIndex(0, code)) + 1.0f) * 500.0f * 0.5f));
        const int32_t index = GamepadMapping_ButtonIndex(0, code);
        // Scales 0..1 to 0..250, so 0.5 travels as 125 and decodes as 125 / 250. The cast drops
        // fractions, which limits the precision to steps of 1/250.
        if (IsPadAnalogue(code)) return uint32_t(int32_t(pad->ButtonValue(index) * 250.0f));
        return pad->ButtonDown(index);
    }
    if (IsMouseRoom(code)) {
        int32_t x = 0, y = 0;
        if (code == kRollbackMouseRoomX) WindowToRoom(IO_GetDeviceWindowX(0), 0, &x, &y);
        else WindowToRoom(0, IO_GetDeviceWindowY(0), &x, &y);
        return uint32_t(code == kRollbackMouseRoomX ? x : y);
    }
    if (code == kRollbackMouseWindowX) return uint32_t(IO_GetDeviceWindowX(0));
    if (code == kRollbackMouseWindowY) return uint32_t(IO_GetDeviceWindowY(0));
    if (code == kRollbackWheelUp) return IO_WheelUp(0);
    if (code == kRollbackWheelDown) return IO_WheelDown(0);
    // The range test comes first, so the keyboard is not asked about codes outside 0 to 255.
    return KeyInRange(code) && IO_KeyDown(code);
}

// A member may be one code or an array of codes that share its label. A code may appear once in
// the whole definition, under whichever label, because a repeat is refused.
void RollbackInput_Define(ScriptObject* definition) {
    if (!definition || !definition->m_pMembers || definition->m_pMembers->count == 0)
        return VM_Error("Empty input definition.");
    Inputs& in = In();
    in.definition.clear();
    int32_t bits = 0;
    std::set<int32_t> seen;
    std::vector<std::pair<int32_t, RValue*>> members;
    definition->m_pMembers->ForEach([&](int32_t id, RValue* value) { members.push_back({id, value}); });
    for (auto [id, value] : members) {
        const char* label = Variable_GetName(0, id);
        std::vector<int32_t> codes;
        if (RValue_Kind(value) == RVK_ARRAY) {
            const SharedArray* array = value->array;
            for (int32_t i = 0; array && i < array->length; ++i) {
                if (!IsReal(&array->elements[i]))
                    return VM_Error("Input definition with label %s is not a real value or array of reals.", label);
                codes.push_back(CodeOf(&array->elements[i]));
            }
        } else if (IsReal(value)) {
            codes.push_back(CodeOf(value));
        } else {
            return VM_Error("Input definition with label %s is not a real value or array of reals.", label);
        }
        for (int32_t code : codes) {
            if (!seen.insert(code).second)
                return VM_Error("Input definition contains constant %d twice which is not allowed.", code);
            bits += RollbackInput_Width(code);
            g_DebugConsole->Output("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label, code,
                                   bits);
            in.definition.push_back({label, code});
        }
    }
    // Sorting makes the bit layout depend on the codes alone and not on the order in which the
    // struct's members are visited. Codes are unique here, so no ties remain.
    std::stable_sort(in.definition.begin(), in.definition.end(),
                     [](const RollbackInputDef& a, const RollbackInputDef& b) { return a.code < b.code; });
    // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2.
    in.size = (bits + 7) / 8;
    // The session carries at most its input bits per player.
    if (in.size > kRollbackInputBytes) {
        // Emptied before the error is raised, so an oversized definition is not left in use and
        // RollbackInput_DefineDefault can still fill in the keys.
        in.definition.clear();
        in.size = 0;
        VM_Error("Input definition takes %d bits, more than the %d bits a player's input can hold.", bits,
                 kRollbackInputBytes * 8);
    }
}

// Unlike the real definition, a mock takes single codes only and keeps the order in which members
// are visited, since it has no bit layout to agree on.
void RollbackInput_DefineMock(int32_t player, ScriptObject* definition) {
    if (!definition || !definition->m_pMembers || definition->m_pMembers->count == 0)
        return VM_Error("Empty mock input definition for player_id %d.", player);
    std::vector<std::pair<int32_t, RValue*>> members;
    definition->m_pMembers->ForEach([&](int32_t id, RValue* value) { members.push_back({id, value}); });
    std::vector<RollbackInputDef> list;
    for (auto [id, value] : members) {
        if (!IsReal(value)) return VM_Error("Mock definition contains non-real value.");
        const char* label = Variable_GetName(0, id);
        const int32_t code = CodeOf(value);
        g_DebugConsole->Output("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", label,
                               code, player);
        list.push_back({label, code});
    }
    // Stored once the whole list has passed, so a bad entry leaves the player's earlier mock
    // untouched. A good list replaces it entirely.
    In().mocks[player] = std::move(list);
}

void RollbackInput_DefineDefault() {
    Inputs& in = In();
    // A definition already set by the game wins over the default keys.
    if (!in.definition.empty()) return;
    in.definition.assign(std::begin(kDefault), std::end(kDefault));
    std::stable_sort(in.definition.begin(), in.definition.end(),
                     [](const RollbackInputDef& a, const RollbackInputDef& b) { return a.code < b.code; });
    // Counts one bit per entry, which holds because the defaults are plain keys; the twelve of
    // them take 2 bytes. An entry with a wider code would need its width summed as in
    // RollbackInput_Define.
    in.size = (int32_t(in.definition.size()) + 7) / 8;
}

const std::vector<RollbackInputDef>& RollbackInput_Definitions() { return In().definition; }
int32_t RollbackInput_GetSize() { return In().size; }

// Sizes come from the current definition, so call this again after the definition or the number of
// players changes. RollbackInput_Distribute copies size bytes into each player's buffers and
// depends on them having this length.
void RollbackInput_Allocate(int32_t players) {
    Inputs& in = In();
    players = std::max(players, 0);
    in.players = players;
    in.local.Resize(in.size);
    in.currentOf.resize(size_t(players));
    in.previousOf.resize(size_t(players));
    for (int32_t i = 0; i < players; ++i) {
        in.currentOf[size_t(i)].Resize(in.size);
        in.previousOf[size_t(i)].Resize(in.size);
    }
    in.previous.Resize(players * in.size);
    in.synced.Resize(players * in.size);
}

RollbackByteBuffer& RollbackInput_GatherLocal() {
    Inputs& in = In();
    in.local.Resize(in.size);
    // Resize keeps old bytes when the length is unchanged, so the last frame's input is wiped
    // here.
    std::fill(in.local.Data(), in.local.Data() + in.local.Length(), uint8_t(0));
    int32_t at = 0;
    for (const RollbackInputDef& def : in.definition) {
        const int32_t width = RollbackInput_Width(def.code);
        // Stops before an entry that would run past the buffer.
        if (at + width > in.local.Length() * 8) break;
        WriteBits(in.local.Data(), at, width, RollbackInput_PackedValue(def.code));
        at += width;
    }
    return in.local;
}

RollbackByteBuffer& RollbackInput_GetSynced() { return In().synced; }
RollbackByteBuffer& RollbackInput_GetPrevious() { return In().previous; }

// Call once for each advanced frame, after the session has filled the synced buffer. A second call
// for the same frame would make previousOf equal to currentOf and lose the pressed and released
// edges.
void RollbackInput_Distribute() {
    Inputs& in = In();
    const int32_t size = in.size;
    for (int32_t i = 0; i < in.players; ++i) {
        const int32_t at = i * size;
        if (at + size > in.synced.Length() || at + size > in.previous.Length()) break;
        // The older bytes must be copied out before previous is overwritten with synced below.
        std::copy_n(in.previous.Data() + at, size, in.previousOf[size_t(i)].Data());
        std::copy_n(in.synced.Data() + at, size, in.currentOf[size_t(i)].Data());
    }
    if (in.previous.Length() == in.synced.Length())
        std::copy_n(in.synced.Data(), in.synced.Length(), in.previous.Data());
}

void RollbackInput_Decode(int32_t player, bool syncTest, RValue* out) {
    ScriptObject* result = RValue_NewStruct(out);
    Inputs& in = In();
    // The output is already an empty struct when this error is raised. After RollbackInput_Clear
    // there are no players, so each player_id is out of range.
    if (player < 0 || player >= in.players) return VM_Error("Input player_id %d is out of range.", player);
    RollbackByteBuffer& now = in.currentOf[size_t(player)];
    RollbackByteBuffer& before = in.previousOf[size_t(player)];
    Members members;
    int32_t at = 0;
    for (const RollbackInputDef& def : in.definition) {
        const int32_t width = RollbackInput_Width(def.code);
        const uint32_t v = ReadBits(now.Data(), now.Length(), at, width);
        if (IsMouseRoom(def.code) || IsMouseWindow(def.code)) {
            // The signed cast brings back negative room positions: -5 is packed as 0xFFFFFFFB and
            // reads as -5 again.
            members.Keep(def.label, double(int32_t(v)));
        } else if (IsPadAnalogue(def.code)) {
            members.Keep(def.label, double(float(v) / 250.0f));
        } else if (IsPadAxis(def.code)) {
            members.Keep(def.label, double(float(v) / 500.0f * 2.0f - 1.0f));
        } else {
            const uint32_t p = ReadBits(before.Data(), before.Length(), at, width);
            members.Keep(def.label, v);
            // Edges come from comparing two synchronised frames, not from the device. Bits 0 then
            // 1 mean pressed, 1 then 0 released, and equal bits neither.
            members.Keep(def.label + "_pressed", v == 1 && p == 0);
            members.Keep(def.label + "_released", v == 0 && p == 1);
        }
        // Moves on by the full width for each entry, as packing did; skipping one would shift the
        // entries after it.
        at += width;
    }
    // Mock values apply in the sync test only. They come after the decoded ones and replace those
    // with the same label.
    if (syncTest) {
        auto mock = in.mocks.find(player);
        if (mock != in.mocks.end())
            for (const RollbackInputDef& def : mock->second) ReadMock(def, members);
    }
    members.WriteTo(result);
}

// Ends a session's use of the inputs but keeps the definition, its size and the shared byte
// buffers, so another session can use the same definition. RollbackInput_Reset drops those as
// well.
void RollbackInput_Clear() {
    Inputs& in = In();
    in.mocks.clear();
    in.currentOf.clear();
    in.previousOf.clear();
    in.players = 0;
}

void RollbackInput_Reset() {
    RollbackInput_Clear();
    Inputs& in = In();
    in.definition.clear();
    in.size = 0;
    in.local.Resize(0);
    in.synced.Resize(0);
    in.previous.Resize(0);
}
