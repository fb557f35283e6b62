// The font resource and text built-ins (font_*, draw_set_font and the
// alignments, string_width and string_height, the draw_text family) and the
// fonts' plug-in: the FONT chunk, FreeType and the font table at every load,
// the SDF shaders once the chunks are read, the glyph-cache frame stamp, and
// the built-ins at the registration point "draw.text".
#pragma once

#include "runner/runner_plugins.h"

#include <cstdint>

#include "value/builtin_registry.h"

const BuiltinFunction* FontBuiltins_Table(int32_t* count);
RunnerPlugin Font_RunnerPlugin();
