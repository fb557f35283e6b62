// The filter and effect description reader over any text: whatever JSON (or
// not) it is given, it fills an info or refuses the text, with parameters of
// bounded size, and never reads outside the text.
#include <cstdint>
#include <string>

#include "core/console.h"
#include "layers/effects_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        g_DebugConsole = g_NullConsole;
        g_ReleaseConsole = g_NullConsole;
        return true;
    }();
    (void)quiet;
    if (size > (1u << 20)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    EffectInfo info;
    EffectsManager_ParseEffectInfo(&info, text.c_str());
    for (const EffectParameterInfo& p : info.parameters) {
        if (p.count < 0 || p.count > kMaxEffectValues) __builtin_trap();
        if (p.defaults.numbers.size() + p.defaults.texts.size() > size_t(p.count) + 1) __builtin_trap();
    }
    return 0;
}
