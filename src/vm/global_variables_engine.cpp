// The engine-wide built-in variables of input, score and captions, clocks
// and dates, the event being run, errors, graphics and audio, and the
// game's identity and directories.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>

#include "core/file_system.h"
#include "core/memory_manager.h"
#include "core/support_utils.h"
#include "core/text_encoding.h"
#include "core/timing.h"
#include "platform/platform_paths.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "value/shared_string.h"
#include "vm/builtin_variables_internal.h"
#include "vm/builtin_variables_services.h"

namespace {

// ---- input (device 0) -------------------------------------------------------------------------

using DeviceGetter = int32_t (*)(int32_t);
using DeviceSetter = void (*)(int32_t, int32_t);
using InputGetter = int32_t (*)();
using InputSetter = void (*)(int32_t);

// The service slot is a template argument, so each slot used in the table yields its own function
// with the plain getter signature a row needs. The slot is read at every call, so a service
// installed later takes effect at once; while it is null the variable reads 0.
template <DeviceGetter VariableInputServices::*Get>
bool GV_DeviceValue(ScriptObject*, int32_t, RValue* out) {
    auto get = g_VarInput.*Get;
    return Out_Real(out, get ? get(0) : 0);
}
// Writing counterpart of GV_DeviceValue. The value is rounded before the slot is tested, so the
// conversion runs even when no setter is installed; the write is then dropped and still reports
// success.
template <DeviceSetter VariableInputServices::*Set>
bool SV_DeviceValue(ScriptObject*, int32_t, const RValue* value) {
    int32_t v = Var_Round(value);
    // The setter takes the new value first and the device index second.
    if (auto set = g_VarInput.*Set) set(v, 0);
    return true;
}
// Same scheme as GV_DeviceValue, for services that take no device index.
template <InputGetter VariableInputServices::*Get>
bool GV_InputValue(ScriptObject*, int32_t, RValue* out) {
    auto get = g_VarInput.*Get;
    return Out_Real(out, get ? get() : 0);
}
template <InputSetter VariableInputServices::*Set>
bool SV_InputValue(ScriptObject*, int32_t, const RValue* value) {
    int32_t v = Var_Round(value);
    if (auto set = g_VarInput.*Set) set(v);
    return true;
}

// Turns the last character's code point into a UTF-8 string. Zero, negative codes and codes above
// 0x10FFFF give an empty string, as does a missing service.
bool GV_KeyboardLastChar(ScriptObject*, int32_t, RValue* out) {
    int32_t code = g_VarInput.lastChar ? g_VarInput.lastChar() : 0;
    // UTF-8 needs at most four bytes for a code point, so eight leave room for the terminator.
    char text[8] = {};
    char* end = text;
    // The encoder moves end past the bytes it writes: code 233 becomes the two bytes C3 A9 and end
    // stops at text + 2, where the terminator goes. When the call is skipped, end still points at
    // text and the result is empty.
    if (code > 0 && code <= 0x10FFFF) UTF8_EncodeChar(&end, uint32_t(code));
    *end = 0;
    return Out_String(out, text);
}
bool SV_KeyboardLastChar(ScriptObject*, int32_t, const RValue* value) {
    // A value that is not a string gives null here and, like an empty string, leaves the last
    // character unchanged.
    const char* text = RValue_Kind(value) == RVK_STRING ? SharedString_Text(value->str) : nullptr;
    if (text && *text && g_VarInput.setLastChar) g_VarInput.setLastChar(static_cast<int8_t>(text[0]));
    return true;
}

bool GV_KeyboardString(ScriptObject*, int32_t, RValue* out) {
    return Out_String(out, g_VarInput.keyboardString ? g_VarInput.keyboardString() : "");
}
bool SV_KeyboardString(ScriptObject*, int32_t, const RValue* value) {
    // The input service gets the string's own text, or null for a value of any other kind. The
    // platform's text below comes from Arg_ReadString instead, so the two may differ for a value
    // that is not a string.
    const char* text = RValue_Kind(value) == RVK_STRING ? SharedString_Text(value->str) : nullptr;
    if (g_VarInput.setKeyboardString) g_VarInput.setKeyboardString(text);
    const char* shown = Arg_ReadString(value, 0);
    if (g_VarInput.platformKeyboardText) g_VarInput.platformKeyboardText(shown);
    return true;
}

// ---- score, lives, health and captions ------------------------------------------------------------

bool GV_CursorSprite(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, g_GameScore.cursorSprite); }
bool SV_CursorSprite(ScriptObject*, int32_t, const RValue* value) {
    g_GameScore.cursorSprite = Var_Round(value);
    return true;
}
bool GV_Score(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, g_GameScore.score); }
bool SV_Score(ScriptObject*, int32_t, const RValue* value) {
    g_GameScore.score = Var_Round(value);
    return true;
}

// Passes an event type and subtype to the room service, and does nothing while that service is not
// installed.
void PerformAll(int32_t type, int32_t subtype) {
    if (g_VarRoom.performAll) g_VarRoom.performAll(type, subtype);
}
constexpr int32_t kEventOther = 7;
constexpr int32_t kOtherNoMoreLives = 6;
constexpr int32_t kOtherNoMoreHealth = 9;

bool GV_Lives(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, g_GameScore.lives); }
// The event is raised only when the count crosses from above zero to zero or below: 3 to 0 raises
// it, while 0 to -1 and 2 to 1 do not.
bool SV_Lives(ScriptObject*, int32_t, const RValue* value) {
    int32_t before = g_GameScore.lives;
    // Stored before the event is raised, so code the event runs already reads the new count.
    g_GameScore.lives = Var_Round(value);
    if (before > 0 && g_GameScore.lives <= 0) PerformAll(kEventOther, kOtherNoMoreLives);
    return true;
}
bool GV_Health(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, g_GameScore.health); }
bool SV_Health(ScriptObject*, int32_t, const RValue* value) {
    double before = g_GameScore.health;
    g_GameScore.health = Var_Real(value);
    if (before > 0 && g_GameScore.health <= 0) PerformAll(kEventOther, kOtherNoMoreHealth);
    return true;
}

template <bool GameScoreState::*Field>
bool GV_ScoreFlag(ScriptObject*, int32_t, RValue* out) {
    return Out_Flag(out, g_GameScore.*Field);
}
template <bool GameScoreState::*Field>
bool SV_ScoreFlag(ScriptObject*, int32_t, const RValue* value) {
    g_GameScore.*Field = Var_Flag(value);
    // Field is a compile-time constant, so this test holds only in the showScore instance. It
    // records that the flag was assigned, whether to true or to false; the other flags keep no
    // such mark.
    if (Field == &GameScoreState::showScore) g_GameScore.showScoreSet = true;
    return true;
}

// A kept string: one reference to a string value's record; any other value
// leaves no text.
void KeepString(SharedString** slot, const RValue* value) {
    SharedString* kept = RValue_Kind(value) == RVK_STRING ? value->str : nullptr;
    // The new reference is taken before the old one is dropped. If the slot already holds this
    // same record, its count goes from n to n + 1 and back to n; the other order could free the
    // record while it is still wanted.
    if (kept) ++kept->refCount;
    if (*slot) SharedString_Unref(*slot);
    *slot = kept;
}
// The record may be null, as it is after a value that is not a string was assigned; that null is
// handed to SharedString_Text as it stands.
bool OutKeptString(RValue* out, const SharedString* kept) { return Out_String(out, SharedString_Text(kept)); }

template <SharedString* GameScoreState::*Field>
bool GV_Caption(ScriptObject*, int32_t, RValue* out) {
    return OutKeptString(out, g_GameScore.*Field);
}
// The slot owns one reference to its caption. Assigning anything but a string clears the caption
// rather than converting the value to text.
template <SharedString* GameScoreState::*Field>
bool SV_Caption(ScriptObject*, int32_t, const RValue* value) {
    KeepString(&(g_GameScore.*Field), value);
    return true;
}

// ---- clocks and dates ----------------------------------------------------------------------------------

bool GV_Fps(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, g_GameInfo.fps); }
bool GV_FpsReal(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, g_GameInfo.fpsReal); }
// The division is done in the clock's own type, and only its result is widened to double.
bool GV_CurrentTime(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, double(Timing_Time() / 1000)); }

enum class DateField { Year, Month, Day, Weekday, Hour, Minute, Second };

// One getter per calendar field, chosen at compile time. Each read takes the clock anew, so two
// fields read one after the other can fall on either side of a midnight or a change of second.
template <DateField F>
bool GV_Date(ScriptObject*, int32_t, RValue* out) {
    // An installed clock service replaces the system time for all the date variables.
    time_t now = g_VarRunner.clockSeconds ? time_t(g_VarRunner.clockSeconds()) : time(nullptr);
    struct tm fields = {};
    bool utc = g_VarRunner.dateUsesUtc && g_VarRunner.dateUsesUtc();
    // The _r forms fill the local record instead of a buffer shared by the whole process. They
    // return null when the time cannot be expressed, for example when the year does not fit an
    // int, and the field then reads 0.
    if (!(utc ? gmtime_r(&now, &fields) : localtime_r(&now, &fields))) return Out_Real(out, 0);
    switch (F) {
        // tm_year counts from 1900, so 125 reads as 2025.
        case DateField::Year: return Out_Real(out, fields.tm_year + 1900);
        // tm_mon runs from 0 to 11, so January's 0 reads as 1.
        case DateField::Month: return Out_Real(out, fields.tm_mon + 1);
        case DateField::Day: return Out_Real(out, fields.tm_mday);
        // Weekdays stay zero-based, from 0 for Sunday to 6 for Saturday, unlike the month and the
        // day of the month.
        case DateField::Weekday: return Out_Real(out, fields.tm_wday);
        case DateField::Hour: return Out_Real(out, fields.tm_hour);
        case DateField::Minute: return Out_Real(out, fields.tm_min);
        case DateField::Second: return Out_Real(out, fields.tm_sec);
    }
    return Out_Real(out, 0);
}

// ---- the event being run and errors ----------------------------------------------------------------------

template <int32_t CurrentEvent::*Field>
bool GV_Event(ScriptObject*, int32_t, RValue* out) {
    // The event record is fetched at each read, so the result follows whatever event is current at
    // that moment.
    return Out_Real(out, Error_CurrentEvent().*Field);
}

bool GV_ErrorOccurred(ScriptObject*, int32_t, RValue* out) { return Out_Flag(out, g_ErrorSeen); }
bool SV_ErrorOccurred(ScriptObject*, int32_t, const RValue* value) {
    // The threshold is one half: 0.5 sets the flag, while 0.49, negative numbers and NaN clear it.
    g_ErrorSeen = Var_Real(value) >= 0.5;
    return true;
}
bool GV_ErrorLast(ScriptObject*, int32_t, RValue* out) { return OutKeptString(out, g_LastError); }
bool SV_ErrorLast(ScriptObject*, int32_t, const RValue* value) {
    // A value that is not a string clears the stored error instead of being turned into text.
    KeepString(&g_LastError, value);
    return true;
}

// ---- graphics, fonts, audio -------------------------------------------------------------------------------

bool GV_ApplicationSurface(ScriptObject*, int32_t, RValue* out) {
    return Out_Ref(out, REFID_SURFACE, g_EngineDisplay.applicationSurface);
}
bool GV_FontTexturePageSize(ScriptObject*, int32_t, RValue* out) {
    // Gives an int64 value, where the other numeric variables here go through Out_Real.
    Out_Set(out, RValue_MakeInt64(g_EngineDisplay.fontTexturePageSize));
    return true;
}
bool SV_FontTexturePageSize(ScriptObject*, int32_t, const RValue* value) {
    g_EngineDisplay.fontTexturePageSize = Arg_ReadInt32(value, 0);
    return true;
}
bool GV_AudioBusMain(ScriptObject*, int32_t, RValue* out) {
    // Without the audio service the getter passes a null struct on to Out_Struct.
    return Out_Struct(out, g_VarGraphics.audioBusMain ? g_VarGraphics.audioBusMain() : nullptr);
}

// ---- identity and directories --------------------------------------------------------------------------------

// The path as a directory text: itself when it ends in a slash or a
// backslash, else with a slash appended; an empty path is the current
// directory, "./".
bool OutDirectory(RValue* out, const char* path) {
    // Leaving early on an empty path also keeps the index length - 1 below in range.
    if (!path || !*path) return Out_String(out, "./");
    size_t length = strlen(path);
    if (path[length - 1] == '/' || path[length - 1] == '\\') return Out_String(out, path);
    // Two bytes beyond the text hold the slash and the terminator: "save" has length 4 and takes 6
    // bytes. No line here writes the terminator, so the block has to come zeroed from the
    // allocator.
    char* text = static_cast<char*>(MemoryManager::Alloc(length + 2, __FILE__, __LINE__, true));
    memcpy(text, path, length);
    text[length] = '/';
    // The result must be made before the block is freed on the next line, and must not point into
    // it.
    Out_String(out, text);
    MemoryManager::Free(text);
    return true;
}

bool GV_GameId(ScriptObject*, int32_t, RValue* out) { return Out_Real(out, g_GameInfo.gameId); }
bool GV_GameDisplayName(ScriptObject*, int32_t, RValue* out) { return Out_String(out, g_GameInfo.displayName); }
bool GV_GameProjectName(ScriptObject*, int32_t, RValue* out) { return Out_String(out, g_GameInfo.projectName); }
bool GV_GameSaveId(ScriptObject*, int32_t, RValue* out) {
    // An installed service decides the save directory alone; the platform's save area is consulted
    // only without one.
    if (g_VarRunner.saveDirectory) return OutDirectory(out, g_VarRunner.saveDirectory());
    // If the save area comes back as a temporary string, it lives until this whole expression
    // ends, which covers the call. Keeping only its c_str() in a variable first would leave a
    // dangling pointer.
    return OutDirectory(out, Platform_SaveArea().c_str());
}
bool GV_WorkingDirectory(ScriptObject*, int32_t, RValue* out) {
    return OutDirectory(out, Variable_ProgramDirectory());
}

// Path of the running program, from the service if there is one, else from the /proc link. The
// fallback returns a static buffer, so callers must not free it.
const char* ExecutablePath() {
    if (g_VarRunner.executablePath) return g_VarRunner.executablePath();
    static char path[PATH_MAX + 1];
    // An empty first byte means the path is not known yet. A successful lookup is kept for later
    // calls, while a failed one leaves the buffer empty and is tried again next time.
    if (!path[0]) {
        ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
        // readlink does not terminate its output and returns -1 on failure. The extra byte in the
        // buffer keeps this index valid even when n equals PATH_MAX.
        path[n > 0 ? n : 0] = 0;
    }
    return path;
}
bool GV_ProgramDirectory(ScriptObject*, int32_t, RValue* out) {
    // The directory is a separate allocation owned by this getter, which frees it once the result
    // has been made.
    char* directory = File_DirectoryOfPath(ExecutablePath(), 1);
    OutDirectory(out, directory);
    MemoryManager::Free(directory);
    return true;
}
// A missing directory reads as undefined, not as "./", because the path bypasses OutDirectory; for
// the same reason no slash is appended.
bool GV_TempDirectory(ScriptObject*, int32_t, RValue* out) {
    const char* path = File_TempDirectory();
    return path ? Out_String(out, path) : Out_Undefined(out);
}
bool GV_CacheDirectory(ScriptObject*, int32_t, RValue* out) {
    // The prepare call runs on every read of the variable, not just the first.
    const char* path = File_PrepareCacheDirectory();
    return path ? Out_String(out, path) : Out_Undefined(out);
}

using S = GameScoreState;
using I = VariableInputServices;

// Each row holds the script name, the getter and the setter, with a null setter where the variable
// has none. For templated rows the getter and setter must name matching members, since the
// compiler accepts any member of the right type.
const BuiltinVariableRow kEngineRows[] = {
    {"score", GV_Score, SV_Score},
    {"lives", GV_Lives, SV_Lives},
    {"health", GV_Health, SV_Health},
    {"game_id", GV_GameId, nullptr},
    {"game_display_name", GV_GameDisplayName, nullptr},
    {"game_project_name", GV_GameProjectName, nullptr},
    {"game_save_id", GV_GameSaveId, nullptr},
    {"working_directory", GV_WorkingDirectory, nullptr},
    {"temp_directory", GV_TempDirectory, nullptr},
    {"cache_directory", GV_CacheDirectory, nullptr},
    {"program_directory", GV_ProgramDirectory, nullptr},
    {"mouse_x", GV_DeviceValue<&I::mouseRoomX>, nullptr},
    {"mouse_y", GV_DeviceValue<&I::mouseRoomY>, nullptr},
    {"mouse_button", GV_DeviceValue<&I::currentButton>, SV_DeviceValue<&I::setCurrentButton>},
    {"mouse_lastbutton", GV_DeviceValue<&I::lastButton>, SV_DeviceValue<&I::setLastButton>},
    {"keyboard_key", GV_InputValue<&I::currentKey>, SV_InputValue<&I::setCurrentKey>},
    {"keyboard_lastkey", GV_InputValue<&I::lastKey>, SV_InputValue<&I::setLastKey>},
    {"keyboard_lastchar", GV_KeyboardLastChar, SV_KeyboardLastChar},
    {"keyboard_string", GV_KeyboardString, SV_KeyboardString},
    {"cursor_sprite", GV_CursorSprite, SV_CursorSprite},
    {"show_score", GV_ScoreFlag<&S::showScore>, SV_ScoreFlag<&S::showScore>},
    {"show_lives", GV_ScoreFlag<&S::showLives>, SV_ScoreFlag<&S::showLives>},
    {"show_health", GV_ScoreFlag<&S::showHealth>, SV_ScoreFlag<&S::showHealth>},
    {"caption_score", GV_Caption<&S::captionScore>, SV_Caption<&S::captionScore>},
    {"caption_lives", GV_Caption<&S::captionLives>, SV_Caption<&S::captionLives>},
    {"caption_health", GV_Caption<&S::captionHealth>, SV_Caption<&S::captionHealth>},
    {"fps", GV_Fps, nullptr},
    {"fps_real", GV_FpsReal, nullptr},
    {"current_time", GV_CurrentTime, nullptr},
    {"current_year", GV_Date<DateField::Year>, nullptr},
    {"current_month", GV_Date<DateField::Month>, nullptr},
    {"current_day", GV_Date<DateField::Day>, nullptr},
    {"current_weekday", GV_Date<DateField::Weekday>, nullptr},
    {"current_hour", GV_Date<DateField::Hour>, nullptr},
    {"current_minute", GV_Date<DateField::Minute>, nullptr},
    {"current_second", GV_Date<DateField::Second>, nullptr},
    {"event_type", GV_Event<&CurrentEvent::type>, nullptr},
    {"event_number", GV_Event<&CurrentEvent::number>, nullptr},
    {"event_object", GV_Event<&CurrentEvent::objectIndex>, nullptr},
    {"event_action", GV_Event<&CurrentEvent::actionIndex>, nullptr},
    {"error_occurred", GV_ErrorOccurred, SV_ErrorOccurred},
    {"error_last", GV_ErrorLast, SV_ErrorLast},
    {"application_surface", GV_ApplicationSurface, nullptr},
    {"font_texture_page_size", GV_FontTexturePageSize, SV_FontTexturePageSize},
    {"audio_bus_main", GV_AudioBusMain, nullptr},
};

}  // namespace

// Gives the table and its length. The count is derived from the array, so a new row is included
// without further change; count must not be null, as it is written unconditionally.
const BuiltinVariableRow* GlobalVariables_EngineRows(int32_t* count) {
    *count = int32_t(sizeof kEngineRows / sizeof kEngineRows[0]);
    // The table has static storage, so the pointer stays valid for the whole run and is not the
    // caller's to free.
    return kEngineRows;
}
