// A controller source whose controllers the test lists itself, for
// frame-exact gamepad tests: FakePads() is what the next poll reports.
#pragma once

#include <vector>

#include "input/gamepad_source.h"

inline std::vector<GamepadController>& FakePads() {
    static std::vector<GamepadController> pads;
    return pads;
}

inline GamepadController FakePad(uintptr_t id, int32_t profile, const char* name = "") {
    GamepadController c;
    c.id = id;
    c.profile = profile;
    c.name = name;
    c.hasOptions = c.hasStickButtons = profile == 2;
    return c;
}

// Sets an element's value and pressed state together.
inline void Press(GamepadController& c, GamepadElement e, float value = 1.0f) {
    c.value[e] = value;
    c.pressed[e] = value > 0;
}

inline GamepadSource FakeGamepadSource() {
    GamepadSource source;
    source.poll = [](GamepadController* out, int32_t max) {
        int32_t n = 0;
        for (const GamepadController& c : FakePads()) {
            if (n == max) break;
            out[n++] = c;
        }
        return n;
    };
    return source;
}
