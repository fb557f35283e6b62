// The debug-view built-ins (ref_create, the dbg_ family that builds views,
// sections and controls, dbg_add_font_glyphs, is_mouse_over_debug_overlay
// and is_keyboard_used_debug_overlay), entered in that order at the
// "debug.views" point of the graphics group. Main thread only.
#pragma once

void DebugViewBuiltins_Register();
