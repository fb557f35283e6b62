// Gamepad mapping texts: one line per controller model, "GUID,name," then
// "element:binding" fields ("a:b0", "leftx:a0~", "dpup:h0.1", "+lefty:-a1",
// "platform:Linux"). A line is parsed into a GamepadMapping record, written
// back as text, and kept either in the process-wide hardware list (the
// default text, "gamecontrollerdb.txt", SDL_GAMECONTROLLERCONFIG and the
// gamepad_add_hardware_mapping_* built-ins) or on one gamepad slot
// (gamepad_test_mapping). The records are stored and reported only: the
// controller update reads the platform's own mapping of each controller.
//
// Mapping text comes from files, the environment and scripts: nothing in it
// is trusted. The GUID and name are cut at their bounds, every number is
// bounded, and a field that does not parse is reported and skipped.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kGamepadMappingElements = 29;
constexpr int32_t kGamepadMappingGuidMax = 64;    // bytes kept of a GUID
constexpr int32_t kGamepadMappingNameMax = 256;   // bytes kept of a name
constexpr int32_t kGamepadMappingIndexMax = 4095;  // the largest axis, button or hat number read

enum GamepadBindingKind : int32_t {
    GAMEPAD_BIND_NONE = 0,
    GAMEPAD_BIND_AXIS = 1,
    GAMEPAD_BIND_BUTTON = 2,
    GAMEPAD_BIND_HAT = 3,
};
// Binding flags: the positive or negative half of an axis, an inverted axis.
constexpr int32_t kGamepadBindPositive = 1;
constexpr int32_t kGamepadBindNegative = 2;
constexpr int32_t kGamepadBindInverted = 4;

struct GamepadBinding {
    int32_t kind = GAMEPAD_BIND_NONE;
    int32_t index = -1;
    int32_t hatMask = -1;
    int32_t flags = 0;
};

// Platform numbers of a mapping's "platform:" field.
enum GamepadMappingPlatform : int32_t {
    GAMEPAD_PLATFORM_WINDOWS = 0,
    GAMEPAD_PLATFORM_MACOS = 1,
    GAMEPAD_PLATFORM_ANDROID = 4,
    GAMEPAD_PLATFORM_LINUX = 6,
};

struct GamepadMapping {
    GamepadMapping* next = nullptr;  // the hardware list
    char guid[kGamepadMappingGuidMax + 1] = {};
    char name[kGamepadMappingNameMax + 1] = {};
    int32_t platform = 0;  // this platform's os_type when the text names none
    bool inList = false;   // owned by the hardware list
    GamepadBinding elements[kGamepadMappingElements];
};

// The element names in table order ("a" ... "back").
const char* GamepadMapping_ElementName(int32_t element);

// A new record, or null when the text has fewer than two commas.
GamepadMapping* Gamepad_ParseMapping(const char* text);
// The record as text ("GUID,name,platform:linux,a:b0,leftx:a0,"); signs and
// the inversion mark are not written.
std::string Gamepad_WriteMapping(const GamepadMapping& mapping);
void Gamepad_FreeMapping(GamepadMapping* mapping);

// Adds every line of the text (lines end at runs of CR and LF; "#" lines are
// comments) to the head of the hardware list; a line that does not parse is
// reported on the debug console. Gives the number added; null adds nothing.
int32_t Gamepad_AddMappingsFromText(const char* text, int32_t length);
// Parses one line and adds it; false (and the release console's report)
// when it does not parse.
bool Gamepad_AddHardwareMapping(const char* text);
// The file from the save area, else from the bundle (both confined); the
// number of mappings added, 0 when the file is missing or refused.
int32_t Gamepad_AddMappingsFromFile(const char* name);
// Newest first.
GamepadMapping* Gamepad_HardwareMappings();
// Every hardware mapping as text followed by a newline, newest first.
std::string Gamepad_WriteHardwareMappings();
// Frees the hardware list (slots must no longer hold its records).
void Gamepad_ClearHardwareMappings();
// The sources read when the gamepad built-ins are registered: the built-in
// default, "gamecontrollerdb.txt" (save area, else bundle) and the
// environment's SDL_GAMECONTROLLERCONFIG.
void Gamepad_ReadMappingSources();
