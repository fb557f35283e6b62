// The texts that name an event in runtime-error messages.
#include <charconv>
#include <cstdio>

#include "world/event_dispatch.h"
#include "world/object_table.h"

namespace {

constexpr const char* kUnknown = "<unknown>";

// The table is searched from the front and the first matching code wins, so each code should
// appear in it once.
struct NamedCode {
    int32_t code;
    const char* name;
};

// Codes whose text can't be computed from the number. Event_GetKeyName looks here first and works
// out letters, digits, keypad digits and function keys itself.
constexpr NamedCode kKeyNames[] = {
    {0, "<no key>"},    {1, "<any key>"},  {8, "<Backspace>"}, {9, "<Tab>"},        {13, "<Enter>"},
    {16, "<Shift>"},    {17, "<Ctrl>"},    {18, "<Alt>"},      {27, "<Escape>"},    {32, "<Space>"},
    {33, "<Page Up>"},  {34, "<Page Down>"}, {35, "<End>"},    {36, "<Home>"},      {37, "<Left>"},
    {38, "<Up>"},       {39, "<Right>"},   {40, "<Down>"},     {45, "<Insert>"},    {46, "<Delete>"},
    {106, "Keypad *"},  {107, "Keypad +"}, {109, "Keypad -"},  {110, "Keypad ."},   {111, "Keypad /"},
};

// Indexed directly by the mouse event's subtype, so the null entries hold places: without them
// "Mouse Wheel Up" would not sit at 60. A null reads as kUnknown.
constexpr const char* kMouseNames[62] = {
    "Left Button", "Right Button", "Middle Button", "No Button", "Left Pressed", "Right Pressed",
    "Middle Pressed", "Left Released", "Right Released", "Middle Released", "Mouse Enter", "Mouse Leave",
    nullptr, nullptr, nullptr, nullptr,
    "Joystick 1 Left", "Joystick 1 Right", "Joystick 1 Up", "Joystick 1 Down", nullptr,
    "Joystick 1 Button 1", "Joystick 1 Button 2", "Joystick 1 Button 3", "Joystick 1 Button 4",
    "Joystick 1 Button 5", "Joystick 1 Button 6", "Joystick 1 Button 7", "Joystick 1 Button 8", nullptr, nullptr,
    "Joystick 2 Left", "Joystick 2 Right", "Joystick 2 Up", "Joystick 2 Down", nullptr,
    "Joystick 2 Button 1", "Joystick 2 Button 2", "Joystick 2 Button 3", "Joystick 2 Button 4",
    "Joystick 2 Button 5", "Joystick 2 Button 6", "Joystick 2 Button 7", "Joystick 2 Button 8",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "Glob Left Button", "Glob Right Button", "Glob Middle Button", "Glob Left Pressed", "Glob Right Pressed",
    "Glob Middle Pressed", "Glob Left Released", "Glob Right Released", "Glob Middle Released", nullptr,
    "Mouse Wheel Up", "Mouse Wheel Down",
};

// The subtype is the index here too: "User Defined 0" is entry 10, so subtype 12 gives "User
// Defined 2". Removing a null would shift every later name.
constexpr const char* kOtherNames[59] = {
    "Outside Room", "Intersect Boundary", "Game Start", "Game End", "Room Start", "Room End", "No More Lives",
    "Animation End", "End Of Path", "No More Health",
    "User Defined 0", "User Defined 1", "User Defined 2", "User Defined 3", "User Defined 4", "User Defined 5",
    "User Defined 6", "User Defined 7", "User Defined 8", "User Defined 9", "User Defined 10", "User Defined 11",
    "User Defined 12", "User Defined 13", "User Defined 14", "User Defined 15",
    nullptr, nullptr, nullptr, nullptr, "Close Button",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "Outside View 0", "Outside View 1", "Outside View 2", "Outside View 3", "Outside View 4", "Outside View 5",
    "Outside View 6", "Outside View 7", nullptr, nullptr,
    "Boundary View 0", "Boundary View 1", "Boundary View 2", "Boundary View 3", "Boundary View 4", "Boundary View 5",
    "Boundary View 6", "Boundary View 7", "Animation Update",
};

// Entry 0 stands for subtype 60. AsyncName takes the 60 off before the lookup.
constexpr const char* kAsyncNames[21] = {
    "Image Loaded", "Sound Loaded", "HTTP", "Dialog", nullptr, nullptr, nullptr, "Cloud", "Networking", "Steam",
    "Social", "Push", "Save-Load", "Audio Recording", "Audio Playback", "System Event", nullptr, nullptr, nullptr,
    nullptr, "Audio Playback Ended",
};

// The table's length comes from its type, so a lookup can't disagree with the declared size. Gaps
// and indices outside the table both give kUnknown, and the result is never null.
template <size_t N>
const char* FromTable(const char* const (&table)[N], int32_t i) {
    // The sign is tested before the cast, as a negative index would turn into a huge size_t.
    return i >= 0 && static_cast<size_t>(i) < N && table[i] ? table[i] : kUnknown;
}

// Subtype 62 becomes index 2, "HTTP"; 64 becomes 4, a gap, and gives kUnknown.
const char* AsyncName(int32_t subtype) { return FromTable(kAsyncNames, subtype - 60); }

// An event's name is joined in one buffer from texts and numbers, as "%s"
// and "%d" print them, cut at the buffer's end: every runtime error names
// its event, so this stays clear of the formatter.
class NameBuffer {
public:
    // Text that doesn't fit is dropped without a sign. A null text must not be passed, since the
    // loop reads through it at once.
    NameBuffer& operator<<(const char* text) {
        while (*text && m_out < m_end) *m_out++ = *text++;
        return *this;
    }
    NameBuffer& operator<<(int32_t n) {
        // The longest value, -2147483648, takes 11 characters, and the terminator fills the
        // twelfth, so the conversion always fits.
        char digits[12];
        // to_chars writes no terminator, so one is put at the end it reports before the digits are
        // appended as text.
        const auto done = std::to_chars(digits, digits + sizeof digits, n);
        *done.ptr = 0;
        return *this << digits;
    }
    // Ends the text and must come last in the chain. The pointer is good only until another
    // NameBuffer writes, because all of them share one array.
    const char* Text() {
        *m_out = 0;
        return s_text;
    }

private:
    // Static, so the text outlives the NameBuffer that built it. Each new object starts writing at
    // the front again.
    static char s_text[512];
    char* m_out = s_text;
    // Points at the last byte, which is kept for the terminator: a name holds at most 511
    // characters.
    char* const m_end = s_text + sizeof s_text - 1;
};
char NameBuffer::s_text[512];

}  // namespace

// The result is either a constant or this function's own static buffer, which the next computed
// key name overwrites. That buffer is separate from NameBuffer's, so Event_GetName can append the
// result to a name it is building.
const char* Event_GetKeyName(int32_t key) {
    static char buffer[64];
    for (const NamedCode& k : kKeyNames)
        if (k.code == key) return k.name;
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) {
        // The code is the character itself: 65 gives "A-key".
        snprintf(buffer, sizeof buffer, "%c-key", key);
    } else if (key >= 96 && key <= 105) {
        // Codes 96 to 105 give "Keypad-0" to "Keypad-9".
        snprintf(buffer, sizeof buffer, "Keypad-%d", key - 96);
    } else if (key >= 112 && key <= 123) {
        // 112 gives "F1" and 123 gives "F12".
        snprintf(buffer, sizeof buffer, "F%d", key - 111);
    } else {
        return kUnknown;
    }
    return buffer;
}

const char* Event_GetMouseName(int32_t subtype) { return FromTable(kMouseNames, subtype); }

const char* Event_GetOtherName(int32_t subtype) { return FromTable(kOtherNames, subtype); }

// Events without a subtype text return a constant; the others are joined in the shared buffer, so
// a caller that keeps a name across calls must copy it.
const char* Event_GetName(int32_t type, int32_t subtype) {
    NameBuffer name;
    switch (type) {
        case EV_CREATE: return "Create Event";
        case EV_DESTROY: return "Destroy Event";
        case EV_ALARM: return (name << "Alarm Event for alarm " << subtype).Text();
        case EV_STEP: return (name << " Step Event" << subtype).Text();
        case EV_COLLISION: {
            // The object may have no name to give, and NameBuffer can't take null.
            const char* other = Object_GetName(subtype);
            return (name << "Collision Event with " << (other ? other : "<undefined>")).Text();
        }
        case EV_KEYBOARD: return (name << "Keyboard Event for " << Event_GetKeyName(subtype) << " Key").Text();
        case EV_MOUSE: return (name << "Mouse Event for " << Event_GetMouseName(subtype)).Text();
        case EV_OTHER:
            // Subtypes share one event type and split at 60. 59 lies past the end of kOtherNames
            // and gives "<unknown>"; 60 is the first async one, "Image Loaded".
            if (subtype < 60) return (name << "Other Event: " << Event_GetOtherName(subtype)).Text();
            return (name << "Async Event: " << AsyncName(subtype)).Text();
        case EV_DRAW: return "Draw Event";
        case EV_KEYPRESS: return (name << "Key Press Event for " << Event_GetKeyName(subtype) << " Key").Text();
        case EV_KEYRELEASE: return (name << "Key Release Event for " << Event_GetKeyName(subtype) << " Key").Text();
        case EV_PRECREATE: return "PreCreate Event";
        default: return "<Unknown Event>";
    }
}
