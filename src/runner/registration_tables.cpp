/*
 * Lays out which built-in functions the runner registers and in what order, as labelled groups of
 * steps. A step carries one of three things: a single built-in with its argument count, a
 * registrar function to call, or the name of a point. The registrars draw on the tables of the
 * subsystems, taking a table whole or picking names from it by an ordered list.
 * Registration_Groups only hands the groups out; the registrars do their work when a caller runs
 * the steps, and those for the world read the runner's services at that moment.
 */
#include "runner/registration_tables.h"

#include <iterator>

#include <cstring>

#include "data/array_builtins.h"
#include "data/buffer_builtins.h"
#include "data/builtin_support.h"
#include "data/date_builtins.h"
#include "data/ds_builtins.h"
#include "data/file_builtins.h"
#include "data/geometry_builtins.h"
#include "data/http_builtins.h"
#include "data/ini_builtins.h"
#include "data/json_builtins.h"
#include "data/math_builtins.h"
#include "data/string_builtins.h"
#include "data/zip_archive.h"
#include "data/zip_create.h"
#include "runner/asset_lookup.h"
#include "runner/asset_tags.h"
#include "runner/high_score.h"
#include "runner/run_builtins.h"
#include "runner/runner_plugins.h"
#include "runner/time_source_builtins.h"
#include "value/language_builtins.h"
#include "vm/call_stack.h"
#include "vm/gc_builtins.h"
#include "vm/type_builtins.h"
#include "vm/variable_builtins.h"

namespace {
// The three makers below each fill a different part of the step and leave the rest null, so a
// step's kind can be told from which of function, registrar and point is set.
constexpr RegistrationStep Builtin(const char* name, BuiltinFn function, int32_t argCount) {
    return {name, function, argCount, nullptr, nullptr};
}
// Stores the function without calling it. What it depends on, such as the world's tables, has to
// be in place only when the step is run.
constexpr RegistrationStep Registrar(void (*registrar)()) { return {nullptr, nullptr, 0, registrar, nullptr}; }
// Carries a name and no code. The text is the whole link to whoever serves the point, so changing
// its spelling here breaks that link without a compile error.
constexpr RegistrationStep Point(const char* point) { return {nullptr, nullptr, 0, nullptr, point}; }

using TableFn = const BuiltinFunction* (*)(int32_t* count);

// Enters a whole table in the table's own order, with each record's own argument count. The counts
// in kFixedCounts are not looked at on this path; they apply only to names entered through
// RegisterNames.
void RegisterTable(TableFn table) {
    int32_t count = 0;
    const BuiltinFunction* records = table(&count);
    for (int32_t i = 0; i < count; ++i) Builtins_Register(records[i], records[i].argCount);
}

// Built-ins that take optional arguments and check the count themselves are
// entered with the count of their shortest form.
struct FixedCountName {
    // Compared as a whole string, so "string_trim" does not also match "string_trim_start".
    const char* name;
    // Replaces the count in the record when the name is entered from a list.
    int32_t argCount;
};
// The array and string names here are reached through kMathNames, the instance and place names
// through kWorldGameNames. A name added here has an effect only if it is also in a list that
// RegisterNames is given.
constexpr FixedCountName kFixedCounts[] = {
    {"array_get", 2}, {"string_trim_start", 1}, {"string_trim_end", 1}, {"string_trim", 1},
    {"instance_create_depth", 4}, {"instance_create_layer", 4}, {"place_empty", 2},
};

// Falls back to the record's own count for a name that is not in the list above. For "string_trim"
// it gives 1 whatever the record says.
int32_t FixedCount(const BuiltinFunction* record) {
    for (const FixedCountName& f : kFixedCounts)
        if (strcmp(f.name, record->name) == 0) return f.argCount;
    return record->argCount;
}

// Enters the names in the given order, each with the record of that name in
// the first of the tables that has one; names no table has are left out.
void RegisterNames(const char* const* names, size_t nameCount, const TableFn* tables, size_t tableCount) {
    // The names form the outer loop so that the list, not the layout of the tables, sets the
    // order. In the game list "path_start" is entered right after "distance_to_object", even if
    // the two come from different tables.
    for (size_t k = 0; k < nameCount; ++k) {
        for (size_t t = 0; t < tableCount; ++t) {
            // Count and records are fetched afresh for each name and table, so a table function
            // must give the same answer each time it is called.
            int32_t count = 0;
            const BuiltinFunction* records = tables[t](&count);
            const BuiltinFunction* found = nullptr;
            // Stops at the first match, so of two records with one name in a table the earlier is
            // used.
            for (int32_t i = 0; i < count && !found; ++i)
                if (strcmp(records[i].name, names[k]) == 0) found = &records[i];
            if (found) {
                // The count is passed beside the record because it may differ from the one the
                // record holds.
                Builtins_Register(*found, FixedCount(found));
                // Leaves the table loop after a hit. Without this a name present in two tables
                // would be entered twice, and the order of the tables would no longer decide which
                // record is used.
                break;
            }
        }
    }
}
// Takes both lengths from the arrays themselves, so a name or table can be added without a count
// to keep in step.
template <size_t N, size_t M>
void RegisterInOrder(const char* const (&names)[N], const TableFn (&tables)[M]) {
    RegisterNames(names, N, tables, M);
}

// Maths module: value types and function values, arrays, maths, strings,
// geometry and weak references, in this order.
const char* const kMathNames[] = {
    "is_bool", "is_real", "is_numeric", "is_string", "is_array", "is_undefined", "is_int32", "is_int64",
    "is_ptr", "is_struct", "is_callable", "is_handle", "method", "method_get_index", "method_get_self",
    "method_call", "is_method", "is_nan", "is_infinity", "typeof", "instanceof", "is_instanceof",
    "array_length", "array_length_1d", "array_length_2d", "array_height_2d", "array_get", "array_set",
    "array_set_pre", "array_set_post", "array_get_2D", "array_set_2D", "array_set_2D_pre", "array_set_2D_post",
    "array_equals", "array_create", "array_copy", "array_resize", "array_push", "array_pop", "array_shift",
    "array_insert", "array_delete", "array_sort", "array_shuffle", "array_shuffle_ext", "array_first",
    "array_last", "array_create_ext", "array_find_index", "array_get_index", "array_contains",
    "array_contains_ext", "array_any", "array_all", "array_foreach", "array_reduce", "array_filter",
    "array_filter_ext", "array_map", "array_map_ext", "array_copy_while", "array_unique", "array_unique_ext",
    "array_reverse", "array_reverse_ext", "array_concat", "array_union", "array_intersection",
    "@@array_set_owner@@", "random", "random_range", "irandom", "irandom_range", "random_set_seed",
    "random_get_seed", "randomize", "randomise", "abs", "round", "floor", "ceil", "sign", "frac", "sqrt",
    "sqr", "exp", "ln", "log2", "log10", "sin", "cos", "tan", "arcsin", "arccos", "arctan", "arctan2", "dsin",
    "dcos", "dtan", "darcsin", "darccos", "darctan", "darctan2", "degtorad", "radtodeg", "power", "logn",
    "min", "max", "mean", "median", "choose", "clamp", "lerp", "real", "bool", "string", "int64", "ptr",
    "handle_parse", "string_format", "chr", "ansi_char", "ord", "string_length", "string_pos",
    "string_pos_ext", "string_last_pos", "string_last_pos_ext", "string_copy", "string_char_at",
    "string_ord_at", "string_byte_length", "string_byte_at", "string_set_byte_at", "string_delete",
    "string_insert", "string_lower", "string_upper", "string_repeat", "string_letters", "string_digits",
    "string_lettersdigits", "string_replace", "string_replace_all", "string_count", "string_hash_to_newline",
    "string_ext", "string_trim_start", "string_trim_end", "string_trim", "string_starts_with",
    "string_ends_with", "string_split", "string_split_ext", "string_join", "string_join_ext", "string_concat",
    "string_concat_ext", "string_foreach", "point_distance", "point_direction", "lengthdir_x", "lengthdir_y",
    "point_distance_3d", "dot_product", "dot_product_normalised", "dot_product_normalized", "dot_product_3d",
    "dot_product_3d_normalised", "dot_product_3d_normalized", "math_set_epsilon", "math_get_epsilon",
    "angle_difference", "weak_ref_create", "weak_ref_alive", "weak_ref_any_alive",
};

// Covers value types, arrays, maths and strings with one name list instead of four whole tables,
// because the list's order runs across the tables. A new built-in in one of these tables is not
// registered until its name is also added to kMathNames.
void Math_InitFunctions() {
    TypeBuiltins_InstallObjectModel();
    // Searched from left to right for each name, so if two tables share a name the earlier table
    // supplies the record. The geometry table is not among them; the game group enters it whole.
    const TableFn tables[] = {TypeBuiltins_Table, ArrayBuiltins_Table, MathBuiltins_Table, StringBuiltins_Table};
    RegisterInOrder(kMathNames, tables);
}

// These one-line functions exist because a step's registrar takes no arguments, while
// RegisterTable needs to be told which table to enter. Being whole-table registrars, they pick up
// a record added to their table with no change here.
void Geometry_InitFunctions() { RegisterTable(GeometryBuiltins_Table); }
void Json_InitFunctions() { RegisterTable(JsonBuiltins_Table); }
void Date_InitFunctions() { RegisterTable(DateBuiltins_Table); }
void TimeSource_InitFunctions() { RegisterTable(TimeSourceBuiltins_Table); }
void Asset_InitFunctions() { RegisterTable(AssetBuiltins_Table); }
void Tag_InitFunctions() { RegisterTable(TagBuiltins_Table); }
// Enters the four score built-ins only. Reading the saved scores is a step of its own, in
// kHighScoreSteps.
void HighScore_InitFunctions() { RegisterTable(HighScoreBuiltins_Table); }

// ---- the world's built-ins (objects, events, timelines), installed from above ----

const char* const kWorldEventNames[] = {
    "event_inherited", "event_perform", "event_perform_async", "event_user", "event_perform_object",
};
// Scripts, timelines, paths, objects and rooms have separate lists, though they share the same
// source tables, so that each can be a step of its own in the resource group.
const char* const kWorldScriptNames[] = {"script_exists", "script_get_name", "script_execute", "script_execute_ext"};
const char* const kWorldTimelineNames[] = {
    "timeline_exists", "timeline_get_name", "timeline_add", "timeline_delete", "timeline_moment_clear",
    "timeline_clear", "timeline_moment_add_script", "timeline_size", "timeline_max_moment",
};
const char* const kWorldPathNames[] = {
    "path_exists", "path_get_name", "path_get_length", "path_get_kind", "path_get_closed", "path_get_precision",
    "path_get_number", "path_get_point_x", "path_get_point_y", "path_get_point_speed", "path_get_x", "path_get_y",
    "path_get_speed", "path_set_kind", "path_set_closed", "path_set_precision", "path_add", "path_duplicate",
    "path_assign", "path_append", "path_delete", "path_add_point", "path_insert_point", "path_change_point",
    "path_delete_point", "path_clear_points", "path_reverse", "path_mirror", "path_flip", "path_rotate",
    "path_rescale", "path_shift",
};
const char* const kWorldObjectNames[] = {
    "object_exists", "object_get_name", "object_get_sprite", "object_get_solid", "object_get_visible",
    "object_get_persistent", "object_get_mask", "object_get_parent", "object_get_physics", "object_is_ancestor",
    "object_set_sprite", "object_set_solid", "object_set_visible", "object_set_persistent", "object_set_mask",
};

// Both spellings of the background colour name are listed because names are matched exactly; each
// needs a record of its own in one of the world's tables.
const char* const kWorldRoomNames[] = {
    "room_exists", "room_get_name", "room_get_info", "room_set_width", "room_set_height", "room_set_persistent",
    "room_set_background_color", "room_set_background_colour", "room_set_viewport", "room_get_viewport",
    "room_set_view_enabled", "room_add", "room_duplicate", "room_assign", "room_instance_add", "room_instance_clear",
    "room_get_camera", "room_set_camera",
};
// The game module's names that the world implements, in their order; the
// ones not built yet are left out.
const char* const kWorldGameNames[] = {
    "move_random", "place_free", "place_empty", "place_meeting", "place_snapped", "move_snap",
    "move_towards_point", "move_contact_solid", "move_contact_all", "move_outside_solid", "move_outside_all",
    "move_and_collide", "move_bounce_solid", "move_bounce_all", "move_wrap", "motion_set", "motion_add",
    "distance_to_point", "distance_to_object", "path_start", "path_end", "mp_linear_step", "mp_linear_path",
    "mp_linear_step_object", "mp_linear_path_object", "mp_potential_settings", "mp_potential_step",
    "mp_potential_path", "mp_potential_step_object", "mp_potential_path_object", "mp_grid_create",
    "mp_grid_destroy", "mp_grid_clear_all", "mp_grid_clear_cell", "mp_grid_clear_rectangle", "mp_grid_add_cell",
    "mp_grid_get_cell", "mp_grid_add_rectangle", "mp_grid_add_instances", "mp_grid_path", "mp_grid_draw",
    "mp_grid_to_ds_grid", "collision_point", "collision_point_list", "collision_rectangle",
    "collision_rectangle_list", "collision_circle", "collision_circle_list", "collision_ellipse",
    "collision_ellipse_list", "collision_line", "collision_line_list", "instance_find", "instance_exists",
    "instance_number", "instance_position", "instance_position_list", "instance_nearest", "instance_furthest",
    "instance_place", "instance_place_list", "instance_create_depth", "instance_create_layer", "instance_copy",
    "instance_change", "instance_destroy", "position_empty", "position_meeting", "position_destroy",
    "position_change", "instance_id_get", "instance_deactivate_all", "instance_deactivate_object",
    "instance_deactivate_region", "instance_activate_all", "instance_activate_object", "instance_activate_region",
    "room_goto", "room_goto_previous", "room_goto_next", "room_previous", "room_next", "room_restart", "game_end",
    "game_restart", "game_load", "game_save", "game_save_buffer", "game_load_buffer", "game_change", "sleep",
    "scheduler_resolution_set", "scheduler_resolution_get",
};

// Each name from the first of the world's tables that has it.
template <size_t N>
void RegisterWorldNames(const char* const (&names)[N]) {
    // Read when the registrar runs, not when the step tables are built, so the world's services
    // must be set before the groups are run. Otherwise the table pointers are null and none of the
    // world's names are entered.
    const RunnerWorldServices& world = Runner_GetServices().world;
    // Has one slot for each of the four candidates in the loop below. A fifth candidate needs a
    // larger array, or the loop could write past the end.
    TableFn tables[4] = {};
    size_t count = 0;
    // The order of this list is the order of search: a name found in world.builtins is not looked
    // for in the other three.
    for (TableFn table : {world.builtins, world.roomBuiltins, world.instanceBuiltins, world.gameFlowBuiltins})
        if (table) tables[count++] = table;
    // Null tables were skipped and the rest packed to the front. If only builtins and
    // instanceBuiltins are set, they sit in slots 0 and 1 and count is 2; with none set, count is
    // 0 and every name is passed over.
    RegisterNames(names, N, tables, count);
}
// Each of these binds one name list to the shared lookup, giving the step tables a function
// without parameters. The event names go in with the miscellaneous group, the game names with the
// game group and the other five lists with the resource group.
void World_RegisterEventFunctions() { RegisterWorldNames(kWorldEventNames); }
void World_RegisterPathFunctions() { RegisterWorldNames(kWorldPathNames); }
void World_RegisterScriptFunctions() { RegisterWorldNames(kWorldScriptNames); }
void World_RegisterTimelineFunctions() { RegisterWorldNames(kWorldTimelineNames); }
void World_RegisterObjectFunctions() { RegisterWorldNames(kWorldObjectNames); }
void World_RegisterRoomFunctions() { RegisterWorldNames(kWorldRoomNames); }
// Three of these names, "place_empty", "instance_create_depth" and "instance_create_layer", take
// their argument count from kFixedCounts.
void World_RegisterGameFunctions() { RegisterWorldNames(kWorldGameNames); }

// Game module: the world's names, then the point and rectangle tests.
const RegistrationStep kGameSteps[] = {
    Registrar(World_RegisterGameFunctions),
    Registrar(Geometry_InitFunctions),
};

// A single step is enough, since kMathNames already fixes the order across the four tables.
const RegistrationStep kMathSteps[] = {
    Registrar(Math_InitFunctions),
};

// File module: files, file names, parameters and the environment, then INI,
// HTTP, JSON, zip and CSV.
const RegistrationStep kFileSteps[] = {
    Registrar(File_InitFunctions),
    Registrar(Ini_InitFunctions),
    Registrar(Http_InitFunctions),
    Registrar(Json_InitFunctions),
    Builtin("zip_unzip", F_ZipUnzip, 2),
    Builtin("zip_unzip_async", F_ZipUnzipAsync, 2),
    Builtin("zip_create", F_ZipCreate, -1),
    Builtin("zip_add_file", F_ZipAddFile, 3),
    Builtin("zip_save", F_ZipSave, 2),
    Registrar(File_RegisterCsvFunctions),
};

// Miscellaneous module.
const RegistrationStep kMiscSteps[] = {
    Registrar(World_RegisterEventFunctions),
    Point("extension.external"),
    Point("shell.window_handles"),
    Point("debug.messages"),
    Builtin("debug_get_callstack", F_DebugGetCallstack, 1),
    Point("draw.gif"),
    Builtin("alarm_set", F_AlarmSet, 2),
    Builtin("alarm_get", F_AlarmGet, 1),
    Registrar(VariableBuiltins_Register),
    Registrar(GC_InitFunctions),
    Point("shell.clipboard"),
    Registrar(Date_InitFunctions),
    Builtin("game_set_speed", F_GameSetSpeed, 2),
    Builtin("game_get_speed", F_GameGetSpeed, 1),
    Point("extension.queries"),
};

// Time sources, the tempo conversions and call_later.
const RegistrationStep kTimeSteps[] = {
    Registrar(TimeSource_InitFunctions),
};

// Resource module: so far the sprite texture and speed built-ins, scripts, paths,
// timelines, objects, rooms, the asset lookup, the sequences and animation
// curves, and the asset tags.
const RegistrationStep kGamepadSteps[] = {
    Point("input.gamepad"),
};

// Only a point stands here, so the particle names and their order are decided by whoever serves
// it. The physics, gamepad, sound, 3D and networking groups are built the same way.
const RegistrationStep kParticleSteps[] = {
    Point("particles.functions"),
};

// Changing which physics built-ins exist needs no edit here, only in the code that serves this
// point.
const RegistrationStep kPhysicsSteps[] = {
    Point("physics.functions"),  // worlds, fixtures, bodies, joints and liquid particles
};

// Mixes the two ways of registering. The five World_ registrars depend on the world's tables and
// enter nothing without them, while the asset and tag registrars enter their tables whole and do
// not need the world.
const RegistrationStep kResourceSteps[] = {
    Point("draw.sprite_resources"),
    Point("draw.fonts"),
    Registrar(World_RegisterScriptFunctions),
    Registrar(World_RegisterPathFunctions),
    Registrar(World_RegisterTimelineFunctions),
    Registrar(World_RegisterObjectFunctions),
    Registrar(World_RegisterRoomFunctions),
    Registrar(Asset_InitFunctions),
    Point("sequence.resources"),
    Point("layers.effects"),  // the fx_* and layer_*_fx rows
    Registrar(Tag_InitFunctions),
};

// Shaders, then the vertex formats.
const RegistrationStep kShaderSteps[] = {
    Point("graphics.shaders"),
    Point("graphics.vertex_formats"),
};

// The audio module.
const RegistrationStep kSoundSteps[] = {
    Point("audio.sound"),
};

// The ds containers.
const RegistrationStep kDsSteps[] = {
    Registrar(Ds_InitFunctions),
};

// Buffers, then vertex buffers.
const RegistrationStep kBufferSteps[] = {
    Registrar(Buffer_InitFunctions),
    Point("graphics.vertex_buffers"),
};

// Graphics module: so far the display and window names, the drawing and
// colour built-ins, the sprite drawing built-ins and vector-sprite anti-aliasing.
const RegistrationStep kGraphicSteps[] = {
    Point("shell.display"),
    Point("input.window_mouse"),
    Point("shell.screen_capture"),
    Point("draw.graphic"),
    Point("draw.text"),
    Point("draw.sprites"),
    Point("graphics.corner_id"),
    Point("draw.surfaces"),
    Point("skeleton.graphic"),
    Point("shell.swf_aa"),
    Point("debug.views"),
};

// Interaction module: keeps the game's display name as the window caption;
// the high-score built-ins come before the keyboard's.
const RegistrationStep kInteractionSteps[] = {
    Point("shell.interaction"),
    Point("shell.dialogs"),
    Registrar(HighScore_InitFunctions),
    Point("draw.highscore"),
    Point("shell.file_names"),
    Point("input.keyboard"),
};

// Registers nothing: reads the high-score table from its file.
const RegistrationStep kHighScoreSteps[] = {
    Registrar(HighScore_Load),
};

// The matrix, gpu-state and light built-ins.
const RegistrationStep k3DSteps[] = {
    Point("draw.3d"),
};

// Kept as a group with one step so that networking has its own label and its own place in kGroups.
const RegistrationStep kNetworkSteps[] = {
    Point("net.networking"),
};

// The platform group: its 29 rows at the points of their owners, the hidden
// language built-ins, the other platforms' names, then the layer built-ins.
const RegistrationStep kQuibSteps[] = {
    Point("input.virtual_keys"),         // row 1
    Point("shell.platform_services"),    // rows 2-8
    Point("shell.dpi"),                  // row 9
    Point("shell.gui_size"),
    Point("shell.keypad"),               // rows 10-11
    Point("input.device_mouse"),         // row 12
    Point("shell.device_state"),         // rows 13-14
    Point("shell.focus"),                // row 15
    Point("shell.hashes_and_os"),        // rows 16-20
    Point("shell.application_surface"),  // row 21
    Point("shell.extension_stubs"),      // rows 22-25
    Point("input.vmc"),                  // row 26
    Point("shell.console_stubs"),        // row 27
    Point("video.builtins"),             // row 28: the video player's built-ins
    Point("shell.switch_stubs"),         // row 29
    Registrar(JS_RegisterBuiltins),
    Point("shell.other_platforms"),      // the Windows 8 and UWP names
    Point("layers.functions"),
    Point("layers.sequence_functions"),  // the layer_sequence_* rows, from the sequence subsystem
};

// The rollback session built-ins.
const RegistrationStep kMultiplayerSteps[] = {
    Point("rollback.functions"),
    Point("shell.wallpaper"),
};

// Takes the step count from the array's type, so adding a step to a group needs no other change.
// The group keeps a pointer to the steps and does not copy them, so the array must live as long as
// the group; the arrays above have static storage.
template <size_t N>
constexpr RegistrationGroup Group(const char* label, const RegistrationStep (&steps)[N]) {
    return {label, steps, static_cast<int32_t>(N)};
}

// The position in this array is the group's place in the sequence handed to the caller. The saved
// scores are read by the first group, while the built-ins that show them to scripts come with the
// interaction group, the seventh. A step array that is not listed here is never handed out, so a
// new module needs both its steps and a row in this table.
const RegistrationGroup kGroups[] = {
    Group("HighScore..", kHighScoreSteps),
    Group("Game..", kGameSteps),
    Group("Math..", kMathSteps),
    Group("Graphic..", kGraphicSteps),
    Group("File..", kFileSteps),
    Group("Resource..", kResourceSteps),
    Group("Interaction..", kInteractionSteps),
    Group("3D..", k3DSteps),
    Group("Particle..", kParticleSteps),
    Group("Misc..", kMiscSteps),
    Group("Time..", kTimeSteps),
    Group("DS..", kDsSteps),
    Group("Sound..", kSoundSteps),
    Group("Physics..", kPhysicsSteps),
    Group("Gamepad..", kGamepadSteps),
    Group("Buffers..", kBufferSteps),
    Group("Networking..", kNetworkSteps),
    Group("Shaders..", kShaderSteps),
    Group("Quib..", kQuibSteps),
    Group("Multiplayer..", kMultiplayerSteps),
};
}  // namespace


// Writes the number of groups, 20 with the rows above, through count, which must not be null.
const RegistrationGroup* Registration_Groups(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kGroups));
    // The array is constant and lives for the whole run, so the caller may keep the pointer and
    // must not free it.
    return kGroups;
}
