/*
 * Turns controller mapping lines into GamepadMapping records and back into text, and keeps the
 * process-wide list of hardware mappings. Text from the sources is cut into lines by
 * Gamepad_AddMappingsFromText, each line goes through Gamepad_ParseMapping and its field helpers,
 * and Link puts the record at the head of s_hardware. Gamepad_ParseMapping itself links nothing,
 * so its caller decides who holds the new record. A record in the list stays there until
 * Gamepad_ClearHardwareMappings deletes it.
 */
#include "input/gamepad_mapping.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/text_encoding.h"
#include "data/file_access.h"
#include "platform/device_info.h"

namespace {

// The position here is the element number that indexes GamepadMapping::elements, so "a" is 0,
// "leftx" 16 and "back" 28. Parsing and writing both use this order; a new name needs
// kGamepadMappingElements raised with it.
const char* const kElementNames[kGamepadMappingElements] = {
    "a",      "b",      "x",      "y",       "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "guide",  "start",  "leftstick", "rightstick", "dpup",    "dpdown",        "dpleft",      "dpright",
    "leftx",  "+leftx", "-leftx", "lefty",   "+lefty",       "-lefty",        "rightx",      "+rightx",
    "-rightx", "righty", "+righty", "-righty", "back",
};

// Begins with '#', so it is skipped as a comment and adds no record.
constexpr const char* kDefaultMappings = "# No mappings defined";
constexpr const char* kMappingFile = "gamecontrollerdb.txt";

// Head of the hardware list, linked through GamepadMapping::next. The list owns its records.
GamepadMapping* s_hardware = nullptr;

// [begin, end) of the text, without copying.
struct Span {
    const char* begin;
    const char* end;
    size_t size() const { return size_t(end - begin); }
    std::string str() const { return std::string(begin, size()); }
    // The lengths are compared first, so a prefix such as "dp" doesn't match "dpup" and
    // strncasecmp stays inside the span. Case is ignored.
    bool Is(const char* word) const { return strlen(word) == size() && strncasecmp(begin, word, size()) == 0; }
};

// Copies at most `max` bytes, never splitting a UTF-8 sequence.
void CopyCut(char* out, Span text, size_t max) {
    // The cut may fall below max to keep a sequence whole. The buffer needs max + 1 bytes for the
    // closing zero.
    const size_t n = UTF8_CutLength(text.begin, text.size(), max);
    memcpy(out, text.begin, n);
    out[n] = 0;
}

// A decimal number of at most kGamepadMappingIndexMax at p; the character after it in *end.
bool ReadIndex(const char* p, const char* limit, int32_t* out, const char** end) {
    int32_t value = 0;
    const char* q = p;
    while (q < limit && *q >= '0' && *q <= '9') {
        value = value * 10 + (*q - '0');
        // Checked after each digit, so value never passes 4095 * 10 + 9 = 40959 and can't
        // overflow. "4096" fails rather than being lowered to the limit.
        if (value > kGamepadMappingIndexMax) return false;
        ++q;
    }
    if (q == p) return false;
    *out = value;
    *end = q;
    return true;
}

// A name that matches none of the three, "Windows" included, counts as Windows.
int32_t PlatformNumber(Span value) {
    if (value.Is("mac os x")) return GAMEPAD_PLATFORM_MACOS;
    if (value.Is("linux")) return GAMEPAD_PLATFORM_LINUX;
    if (value.Is("android")) return GAMEPAD_PLATFORM_ANDROID;
    return GAMEPAD_PLATFORM_WINDOWS;
}

const char* PlatformName(int32_t platform) {
    switch (platform) {
    case GAMEPAD_PLATFORM_MACOS: return "Mac OS X";
    case GAMEPAD_PLATFORM_ANDROID: return "android";
    case GAMEPAD_PLATFORM_LINUX: return "linux";
    default: return "Windows";
    }
}

int32_t ElementIndex(Span key) {
    for (int32_t i = 0; i < kGamepadMappingElements; ++i)
        if (key.Is(kElementNames[i])) return i;
    // The caller passes over an unknown key without a report.
    return -1;
}

// "+"/"-", then "a<n>" with an optional "~", "b<n>" or "h<n>.<mask>".
bool ParseBinding(Span value, GamepadBinding* out) {
    // Filled in a local and copied out only at success, so a field that fails halfway leaves the
    // element as it was.
    GamepadBinding b;
    const char* p = value.begin;
    // This sign belongs to the value, as in "+lefty:-a1". The sign in the key is part of the
    // element name and picks a different element.
    if (p < value.end && (*p == '+' || *p == '-')) b.flags = *p++ == '+' ? kGamepadBindPositive : kGamepadBindNegative;
    if (p >= value.end) return false;
    const char kind = *p++;
    const char* after = nullptr;
    if (!ReadIndex(p, value.end, &b.index, &after)) return false;
    if (kind == 'a') {
        b.kind = GAMEPAD_BIND_AXIS;
        if (after < value.end && *after == '~') b.flags |= kGamepadBindInverted;
    } else if (kind == 'b') {
        b.kind = GAMEPAD_BIND_BUTTON;
    } else if (kind == 'h') {
        // For "h0.1" the first number gives index 0 and the one after the dot hatMask 1. A hat
        // without a mask is refused.
        if (after >= value.end || *after != '.' || !ReadIndex(after + 1, value.end, &b.hatMask, &after)) return false;
        b.kind = GAMEPAD_BIND_HAT;
    } else {
        return false;
    }
    *out = b;
    return true;
}

void Link(GamepadMapping* mapping) {
    mapping->inList = true;
    mapping->next = s_hardware;
    s_hardware = mapping;
}

}  // namespace

const char* GamepadMapping_ElementName(int32_t element) {
    return element >= 0 && element < kGamepadMappingElements ? kElementNames[element] : "";
}

// For "G,Pad,a:b0,platform:linux," the guid is "G", the name "Pad", element 0 becomes button 0 and
// the platform number 6. The caller owns the record.
GamepadMapping* Gamepad_ParseMapping(const char* text) {
    if (!text) return nullptr;
    const char* first = strchr(text, ',');
    const char* second = first ? strchr(first + 1, ',') : nullptr;
    if (!second) return nullptr;
    GamepadMapping* mapping = new GamepadMapping;
    mapping->platform = kOsType;
    CopyCut(mapping->guid, {text, first}, kGamepadMappingGuidMax);
    CopyCut(mapping->name, {first + 1, second}, kGamepadMappingNameMax);
    for (const char* p = second + 1;;) {
        const char* comma = strchr(p, ',');
        const Span field{p, comma ? comma : p + strlen(p)};
        const char* colon = static_cast<const char*>(memchr(field.begin, ':', field.size()));
        // The empty field after a trailing comma has no colon, and this is where the loop ends for
        // such a line.
        if (!colon) break;
        const Span key{field.begin, colon}, value{colon + 1, field.end};
        if (key.Is("platform")) {
            mapping->platform = PlatformNumber(value);
        } else if (value.size() > 0) {
            const int32_t element = ElementIndex(key);
            // When a key appears twice, the later binding that parses wins.
            if (element >= 0 && !ParseBinding(value, &mapping->elements[element]))
                g_ReleaseConsole->Output("Unable to parse gamepad mapping value - %s", value.str().c_str());
        }
        if (!comma) break;
        p = comma + 1;
    }
    return mapping;
}

std::string Gamepad_WriteMapping(const GamepadMapping& mapping) {
    std::string text = std::string(mapping.guid) + "," + mapping.name + ",platform:" + PlatformName(mapping.platform) + ",";
    for (int32_t i = 0; i < kGamepadMappingElements; ++i) {
        const GamepadBinding& b = mapping.elements[i];
        char binding[48];
        // Unbound elements reach the default case, whose continue moves the outer loop on, so they
        // leave no field in the text.
        switch (b.kind) {
        case GAMEPAD_BIND_AXIS: snprintf(binding, sizeof binding, "a%d", b.index); break;
        case GAMEPAD_BIND_BUTTON: snprintf(binding, sizeof binding, "b%d", b.index); break;
        case GAMEPAD_BIND_HAT: snprintf(binding, sizeof binding, "h%d.%d", b.index, b.hatMask); break;
        default: continue;
        }
        text += std::string(kElementNames[i]) + ":" + binding + ",";
    }
    return text;
}

void Gamepad_FreeMapping(GamepadMapping* mapping) { delete mapping; }

int32_t Gamepad_AddMappingsFromText(const char* text, int32_t length) {
    if (!text || length <= 0) return 0;
    int32_t added = 0;
    const char* end = text + length;
    for (const char* p = text; p < end;) {
        const char* stop = p;
        while (stop < end && *stop != '\r' && *stop != '\n' && *stop != 0) ++stop;
        // Gamepad_ParseMapping searches for a closing zero, which the given bytes need not have.
        // Each line is therefore copied into a string of its own.
        const std::string line(p, size_t(stop - p));
        while (stop < end && (*stop == '\r' || *stop == '\n' || *stop == 0)) ++stop;
        p = stop;
        if (line.empty() || line[0] == '#') continue;
        if (GamepadMapping* mapping = Gamepad_ParseMapping(line.c_str())) {
            Link(mapping);
            ++added;
        } else {
            g_DebugConsole->Output("Unable to parse mapping string - %s\n", line.c_str());
        }
    }
    return added;
}

bool Gamepad_AddHardwareMapping(const char* text) {
    GamepadMapping* mapping = Gamepad_ParseMapping(text);
    if (!mapping) {
        g_ReleaseConsole->Output("Unable to parse mapping string - %s\n", text ? text : "");
        return false;
    }
    Link(mapping);
    return true;
}

int32_t Gamepad_AddMappingsFromFile(const char* name) {
    if (!name || !*name) return 0;
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadSaveFile(name, &size);
    // A file in the save area hides one of the same name in the bundle.
    if (!bytes) bytes = LoadSave_ReadBundleFile(name, &size);
    if (!bytes) return 0;
    const int32_t added = Gamepad_AddMappingsFromText(reinterpret_cast<const char*>(bytes), size);
    // The records hold copies of their text, so the buffer can go as soon as parsing is done.
    MemoryManager::Free(bytes);
    return added;
}

GamepadMapping* Gamepad_HardwareMappings() { return s_hardware; }

std::string Gamepad_WriteHardwareMappings() {
    std::string text;
    for (const GamepadMapping* m = s_hardware; m; m = m->next) text += Gamepad_WriteMapping(*m) + "\n";
    return text;
}

void Gamepad_ClearHardwareMappings() {
    while (s_hardware) {
        // The link is saved first, because it is gone once the record is deleted.
        GamepadMapping* next = s_hardware->next;
        delete s_hardware;
        s_hardware = next;
    }
}

// Each addition goes to the head, so the environment's mappings end up in front of those from the
// file.
void Gamepad_ReadMappingSources() {
    Gamepad_AddMappingsFromText(kDefaultMappings, int32_t(strlen(kDefaultMappings)));
    Gamepad_AddMappingsFromFile(kMappingFile);
    if (const char* env = getenv("SDL_GAMECONTROLLERCONFIG")) Gamepad_AddMappingsFromText(env, int32_t(strlen(env)));
}
