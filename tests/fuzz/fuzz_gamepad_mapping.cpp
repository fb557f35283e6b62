// Fuzzes the gamepad mapping parser: the bytes as one mapping text, as a
// whole mapping file, and as a slot's mapping; every record must write back
// within its bounds and parse again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/console.h"
#include "input/gamepad.h"
#include "input/gamepad_mapping.h"

namespace {
NullConsole s_quiet;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_DebugConsole = &s_quiet;
    g_ReleaseConsole = &s_quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (GamepadMapping* m = Gamepad_ParseMapping(text.c_str())) {
        if (strlen(m->guid) > size_t(kGamepadMappingGuidMax) || strlen(m->name) > size_t(kGamepadMappingNameMax)) abort();
        for (const GamepadBinding& b : m->elements)
            if (b.index > kGamepadMappingIndexMax || b.hatMask > kGamepadMappingIndexMax) abort();
        const std::string written = Gamepad_WriteMapping(*m);
        GamepadMapping* again = Gamepad_ParseMapping(written.c_str());
        if (!again) abort();
        Gamepad_FreeMapping(again);
        Gamepad_FreeMapping(m);
    }
    Gamepad_AddMappingsFromText(text.data(), int32_t(size));
    Gamepad_WriteHardwareMappings();
    Gamepad_ClearHardwareMappings();
    Gamepad_InitDevices();
    Gamepad_Get(1)->AttachMapping(Gamepad_ParseMapping(text.c_str()));
    Gamepad_Release();
    return 0;
}
