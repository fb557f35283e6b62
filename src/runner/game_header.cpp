/*
 * Reads the game's settings at start-up from the header chunk, the options chunk and options.ini
 * into the shared globals below. The header is read twice: the first pass takes the names and
 * window and names the save area, the later one takes the ids, room order and speed. The options
 * chunk depends on the format version that a header read has stored, so a header read has to come
 * first. Chunk bytes go through DataReader, whose ok flag gathers failed reads, and a false return
 * refuses the file. Settings from options.ini are optional and come through an IniFile that may be
 * null.
 */
#include "runner/game_header.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/console.h"
#include "core/file_system.h"
#include "core/memory_manager.h"
#include "data/ini_file.h"
#include "platform/platform_paths.h"
#include "runner/command_line.h"
#include "runner/game_data_reader.h"
#include "runner/game_file.h"
#include "runner/runner_plugins.h"
#include "runner/runner_startup.h"
#include "value/instance.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"

GameHeaderInfo g_GameHeader;
uint64_t g_GameOptions = 0;
GameOptionState g_OptionState;
OptionsFileState g_OptionsFile;

namespace {

// Starts with every service null, so each one is tested before it is called.
OptionServices s_services{};

constexpr const char* kDefaultDisplayName = "Made with Wrenforge";

// Option bits that the options chunk's reader takes; 2, 7, 19, 26 and 30 up
// are never read.
constexpr uint64_t kReadOptionBits = 0x3FFFFFFFull & ~((1ull << 2) | (1ull << 7) | (1ull << 19) | (1ull << 26));
constexpr uint64_t kDefaultOptionBits =
    (1ull << 4) | (0x3Full << 9) | (1ull << 16) | (1ull << 18);  // 4, 9 to 14, 16, 18

// The slot owns its string. The old one is freed before the copy is made, so `text` must not point
// into the slot's current string.
void ReplaceText(char** slot, const char* text) {
    MemoryManager::Free(*slot);
    *slot = MemoryManager::StrDup(text);
}

// A text of the file for a header field; false for an offset outside the file.
bool CopyText(char** slot, uint32_t offset, const char* fallback) {
    bool ok = true;
    const char* text = GameFile_Text(offset, &ok);
    // Offset 0 gives a null text with ok still true, so the fallback is stored and the call
    // succeeds. A bad offset also stores the fallback, but returns false.
    ReplaceText(slot, text ? text : fallback);
    return ok;
}

void FreeConstants() {
    GameOptionState& o = g_OptionState;
    // Only the first constantCount entries are filled; the arrays may have been allocated longer,
    // see ReadConstants.
    for (int32_t i = 0; i < o.constantCount; ++i) {
        MemoryManager::Free(o.constantNames[i]);
        MemoryManager::Free(o.constantValues[i]);
    }
    MemoryManager::Free(o.constantNames);
    MemoryManager::Free(o.constantValues);
    o.constantNames = o.constantValues = nullptr;
    o.constantCount = 0;
}

// The window size and flags (V 8 and later); "-inawindow" clears full screen.
void ReadWindow(DataReader& in, int32_t* width, int32_t* height, uint32_t* flags) {
    *width = in.I32(60);
    *height = in.I32(64);
    *flags = in.U32(68);
    // Both header passes read the window through here, so the later pass does not bring full
    // screen back.
    if (g_RunnerSwitches.inAWindow) *flags &= ~kHeaderFullScreen;
}

// The u32 room count and the room indices at `at`.
bool ReadRoomOrder(DataReader& in, uint64_t at) {
    const uint32_t count = in.U32(at);
    if (!in.ok || !in.Table(at + 4, count, 4)) return false;
    g_GameHeader.roomOrderCount = count;
    // Points at the raw indices inside the chunk body, without a copy: the list is valid only
    // while the file block is, and is not freed on its own.
    g_GameHeader.roomOrder = in.Data() + at + 4;
    return true;
}

// The constant pairs of OPTN: at `at`, `count` pairs of text offsets.
bool ReadConstants(DataReader& in, uint64_t at, uint32_t count) {
    if (!in.Table(at, count, 8)) return false;
    // Check every text, and let the two constants with effects act.
    int32_t kept = static_cast<int32_t>(count);
    // This first round checks every text before the old list is freed, so a bad offset leaves the
    // previous constants in place. It also works out how many slots to allocate.
    for (uint32_t i = 0; i < count; ++i) {
        bool ok = true;
        const char* name = GameFile_Text(in.U32(at + uint64_t{i} * 8), &ok);
        const char* value = GameFile_Text(in.U32(at + uint64_t{i} * 8 + 4), &ok);
        if (!ok) return false;
        if (!name) continue;
        if (!strcmp(name, "@@SleepMargin")) {
            g_SleepMargin = atoi(value ? value : "");
            --kept;
        } else if (!strcmp(name, "@@DrawColour")) {
            // Base 0 lets the text choose its notation: "0xFF" gives 255, "255" gives 255 and
            // "010" gives 8.
            g_OptionState.drawColour = g_OptionState.startDrawColour =
                static_cast<uint32_t>(strtoul(value ? value : "", nullptr, 0));
            --kept;
        }
    }
    FreeConstants();
    GameOptionState& o = g_OptionState;
    // `kept` is an upper limit, because the four version constants are still counted in it. Five
    // pairs with one @@SleepMargin and one @@VersionMajor give kept = 4, but only 3 constants are
    // stored.
    if (kept > 0) {
        o.constantNames = static_cast<char**>(MemoryManager::AllocArray(static_cast<uint64_t>(kept), sizeof(char*)));
        o.constantValues = static_cast<char**>(MemoryManager::AllocArray(static_cast<uint64_t>(kept), sizeof(char*)));
    }
    for (uint32_t i = 0; i < count; ++i) {
        bool ok = true;
        const char* name = GameFile_Text(in.U32(at + uint64_t{i} * 8), &ok);
        const char* value = GameFile_Text(in.U32(at + uint64_t{i} * 8 + 4), &ok);
        // A pair without a name was skipped by the first round but stays counted, so it is stored
        // here under an empty name.
        const std::string n = name ? name : "";
        const int32_t number = atoi(value ? value : "");
        if (n == "@@SleepMargin" || n == "@@DrawColour") continue;
        if (n == "@@VersionMajor") {
            o.versionMajor = number;
        } else if (n == "@@VersionMinor") {
            o.versionMinor = number;
        } else if (n == "@@VersionBuild") {
            o.versionBuild = number;
        } else if (n == "@@VersionRevision") {
            o.versionRevision = number;
        } else if (o.constantCount < kept) {
            o.constantNames[o.constantCount] = MemoryManager::StrDup(n.c_str());
            o.constantValues[o.constantCount] = MemoryManager::StrDup(value ? value : "");
            ++o.constantCount;
        }
    }
    return true;
}

// The effects of the option flags on the rest of the engine.
void ApplyOptionFlags(bool newLayout) {
    // Has to run after each change of g_GameOptions, since these globals are copies of its bits.
    g_OptionState.fullScreen = (g_GameOptions & kOptionFullScreen) != 0;
    g_OptionState.cursor = (g_GameOptions & kOptionCursor) ? 1 : 0;
    g_ErrorsFatal = (g_GameOptions & kOptionErrorsFatal) != 0;
    // For defaults and the old layout these two globals are left as they stand.
    if (newLayout) {
        g_IntegerBBoxOption = (g_GameOptions & kOptionWholePixelBoxes) != 0;
        g_ArrayCopyOnWrite = (g_GameOptions & kOptionCopyOnWriteArrays) != 0;
    }
}

// "True" and "False", else a non-zero integer.
bool IniTruth(const char* value) {
    // The two words are matched with their exact case. Any other text goes through atoi, so "1" is
    // true while "0" and "yes" are false.
    if (!strcmp(value, "True")) return true;
    if (!strcmp(value, "False")) return false;
    return atoi(value) != 0;
}

// Each game keeps its files in a save area of its own, named after the
// header's project name (the game name when the file gives none), so that two
// games never read or overwrite each other's files. Named here, before the
// built-ins' registration loads the high-score table from it.
void NameSaveArea() {
    // CopyText stores an empty string when the file gives no project name, hence the test for an
    // empty text as well as null. Both names must be set before this call.
    const char* project = g_GameHeader.projectName;
    const char* name = project && *project ? project : g_GameHeader.gameName;
    Platform_SetGameName(name ? name : "");
    Runner_ForgetDirectories();
}

}  // namespace

// ---- the header -----------------------------------------------------------------------------

bool GameHeader_ReadHeaderPass(const uint8_t* body, uint32_t size) {
    DataReader in(body, size);
    GameHeaderInfo& h = g_GameHeader;
    h.body = body;
    h.bodySize = size;
    h.debuggerDisabled = in.U8(0) != 0;
    const int32_t v = h.formatVersion = in.U8(1);
    h.gameId = in.U32(20);
    // The 44 bytes reach just past the project name's offset at 40, the last field that every
    // version must hold here.
    if (!in.Has(0, 44) || !CopyText(&h.gameName, in.U32(8), "Default") || !CopyText(&h.projectName, in.U32(40), ""))
        return false;
    File_SetProjectName(h.projectName);
    NameSaveArea();
    // The default goes in first, so versions below 10, and later ones with offset 0 at 100, still
    // have a display name.
    if (!h.displayName) ReplaceText(&h.displayName, kDefaultDisplayName);
    if (v >= 10 && in.U32(100) != 0 && !CopyText(&h.displayName, in.U32(100), kDefaultDisplayName)) return false;
    if (v >= 11) h.word104 = in.U64(104);
    // Versions below 12 hold no mask, so every bit is set.
    h.optionMask = v >= 12 ? in.U64(112) : ~uint64_t{0};
    if (v >= 13) h.word120 = in.U32(120);
    if (v >= 14) h.debuggerPort = in.U32(124);
    if (v >= 8) {
        ReadWindow(in, &h.windowWidth, &h.windowHeight, &h.windowFlags);
        // Only this pass sets the surface fields; GameHeader_Load refreshes the window fields
        // alone.
        h.surfaceWidth = h.windowWidth;
        h.surfaceHeight = h.windowHeight;
        h.surfaceFlags = h.windowFlags;
    }
    if (!in.ok) return false;
    // A second reader, so that a header too short to reach offset 68 is not refused for it. The
    // flag can turn the switch on, but never off.
    DataReader flags(body, size);
    if (flags.U32(68) & kHeaderNoExternalCalls) g_RunnerSwitches.noExternalCallBuiltins = true;
    return true;
}

// Leaves the names, display name and surface size from the header pass untouched. The body pointer
// is stored again, as are the version and window.
bool GameHeader_Load(const uint8_t* body, uint32_t size) {
    DataReader in(body, size);
    GameHeaderInfo& h = g_GameHeader;
    h.body = body;
    h.bodySize = size;
    const int32_t v = h.formatVersion = in.U8(1);
    h.gameId = in.U32(20);
    in.Bytes(24, h.bytes24, 16);
    h.lastInstanceId = in.U32(12);
    h.lastTileId = in.U32(16);
    if (v >= 8) ReadWindow(in, &h.windowWidth, &h.windowHeight, &h.windowFlags);
    if (!in.ok) return false;
    // Kept and not used; a short old header may not hold them.
    DataReader optional(body, size);
    optional.Bytes(76, h.bytes76, 16);
    h.word72 = optional.U32(72);
    h.word92 = optional.U64(92);

    // The room list follows the fields each version added: 4 bytes at 100 for version 10, 8 at 104
    // for 11, 8 at 112 for 12, then 4 each for 13 and 14, which ends at 128.
    const uint64_t at = v < 8 ? 44 : v < 10 ? 100 : v == 10 ? 104 : v == 11 ? 112 : v == 12 ? 120 : v == 13 ? 124 : 128;
    if (!ReadRoomOrder(in, at)) return false;
    if (v >= 14) {
        // The speed lies 40 bytes past the end of the room list. With version 14 and 3 rooms the
        // count is at 128, the indices at 132 to 143 and the speed at 184.
        const float speed = in.F32(at + 4 + uint64_t{h.roomOrderCount} * 4 + 40);
        // Written as !(speed >= 0) so that NaN is refused too, which speed < 0 would let through.
        if (!in.ok || !(speed >= 0) || speed > 1e9f) return false;
        h.gameSpeed = speed;
    }
    return true;
}

// The three names are owned and must be freed before the struct is reset, which drops their
// pointers. The body and room order belong to the file block and are only forgotten.
void GameHeader_Free() {
    GameHeaderInfo& h = g_GameHeader;
    MemoryManager::Free(h.gameName);
    MemoryManager::Free(h.projectName);
    MemoryManager::Free(h.displayName);
    h = GameHeaderInfo{};
    FreeConstants();
    MemoryManager::Free(g_OptionsFile.debugAddress);
    g_OptionsFile.debugAddress = nullptr;
}

// ---- the options chunk -------------------------------------------------------------------------

void Option_SetDefaults() {
    // The old options layout replaces just three of these bits, so the others set here survive its
    // load.
    g_GameOptions = kDefaultOptionBits;
    GameOptionState& o = g_OptionState;
    FreeConstants();
    o.word16 = 100;
    o.windowColour = 0xFFFFFF;
    o.word56 = 255;
    // Not freed, because this text points into the file block.
    o.text52 = nullptr;
    o.word36 = o.word40 = 0;
    g_ShowErrorWindow = true;
    ApplyOptionFlags(false);
}

bool Option_Load(uint8_t* body, uint32_t size, uint8_t*) {
    DataReader in(body, size);
    GameOptionState& o = g_OptionState;
    const int32_t marker = in.I32(0);
    if (!in.ok) return false;
    const bool wallpaper = g_RunnerSwitches.liveWallpaper;
    const bool versionAbove4 = g_GameHeader.formatVersion > 4;
    bool ok = true;
    // The sign of the first word picks the layout. In the old one that word is the full-screen
    // flag, so 0 or 1 there leads to the code further down.
    if (marker < 0) {
        if (in.I32(4) != 2) return in.ok;  // another layout version: ignored
        uint64_t flags = in.U64(8) & kReadOptionBits;
        if (g_RunnerSwitches.inAWindow) flags &= ~kOptionFullScreen;
        // Bit 23 is dropped for format versions up to 4, and bit 28 when the live wallpaper switch
        // is on.
        if (!versionAbove4) flags &= ~(1ull << 23);
        if (wallpaper) flags &= ~(1ull << 28);
        o.word16 = in.U32(16);
        o.windowColour = in.U32(20);
        o.word36 = in.U32(36);
        o.word40 = in.U32(40);
        o.text52 = GameFile_Text(in.U32(52), &ok);
        o.word56 = in.U32(56);
        const uint32_t count = in.U32(60);
        if (!in.ok || !ok || !ReadConstants(in, 64, count)) return false;
        // Assigned only once the texts and constants have passed, so a refused chunk leaves the
        // earlier flags in force.
        g_GameOptions = flags;
        ApplyOptionFlags(true);
        if (void (*setColour)(uint32_t) = Runner_GetServices().window.setColour) setColour(o.windowColour);
        return true;
    }
    in.Bytes(0, o.oldWords, sizeof o.oldWords);
    o.text52 = GameFile_Text(o.oldWords[26], &ok);
    // Word 35, at bytes 140 to 143, is the number of constant pairs, which start right behind it
    // at 144.
    if (!in.ok || !ok || !ReadConstants(in, 144, o.oldWords[35])) return false;
    // Clears the three flags that this layout states as whole words, then sets them again from
    // those words; all other bits carry over.
    uint64_t flags = g_GameOptions & ~(kOptionFullScreen | kOptionCursor | kOptionErrorsFatal);
    if (o.oldWords[0] && !g_RunnerSwitches.inAWindow) flags |= kOptionFullScreen;
    if (o.oldWords[4]) flags |= kOptionCursor;
    if (o.oldWords[32]) flags |= kOptionErrorsFatal;
    if (!versionAbove4) o.oldWords[34] = 0;
    g_GameOptions = flags;
    ApplyOptionFlags(false);
    return true;
}

// ---- options.ini ---------------------------------------------------------------------------------

void Option_SetServices(const OptionServices& services) { s_services = services; }
const OptionServices& Option_GetServices() { return s_services; }

void RunnerLoadGame_ReadSplashOptions(const IniFile* ini) {
    OptionsFileState& f = g_OptionsFile;
    // The ini values are multiplied by a million, so this default equals half of one unit there
    // and "3" becomes 3000000. Widening to 64 bits comes before the multiplication, as an int
    // would overflow from 2148 up.
    f.splashTime = 500000;
    if (!ini) return;
    const char* half = ini->ReadValue("tvOS", "halfipad1Textures");
    if (half && !strcmp(half, "-1") && s_services.deviceModelTier && s_services.deviceModelTier() == 2)
        f.textureScale = 2;
    if (const char* t = ini->ReadValue("tvOS", "SplashTime")) f.splashTime = int64_t{atoi(t)} * 1000000;
    // Read after the tvOS key, so the iOS value wins when both are present.
    if (const char* t = ini->ReadValue("iOS", "iosSplashTime")) f.splashTime = int64_t{atoi(t)} * 1000000;
    if (const char* t = ini->ReadValue("iOS", "iosHomeIndicatorDefer")) f.homeIndicatorDefer = atoi(t) != 0;
    const char* broadcast = ini->ReadValue("iOS", "BroadcastEnabled");
    // Unlike the settings above, a missing key resets this one to false.
    f.broadcastEnabled = broadcast && !strcmp(broadcast, "True");
}

// Input options, splash defaults and extension set-up run even without an options file, so they
// come before the null test.
void RunnerLoadGame_ReadOptions(const IniFile* ini) {
    if (s_services.readInputOptions) s_services.readInputOptions(ini);
    RunnerLoadGame_ReadSplashOptions(ini);
    if (s_services.setupExtensions) s_services.setupExtensions();
    if (!ini) return;

    OptionsFileState& f = g_OptionsFile;
    const struct {
        const char* key;
        bool* flag;
    } orientations[] = {{"OrientLandscape", &f.orientLandscape},
                        {"OrientLandscapeFlipped", &f.orientLandscapeFlipped},
                        {"OrientPortrait", &f.orientPortrait},
                        {"OrientPortraitFlipped", &f.orientPortraitFlipped}};
    for (const auto& o : orientations)
        if (const char* value = ini->ReadValue("iOS", o.key)) *o.flag = IniTruth(value);
    // The argument order differs from the table above: both unflipped orientations come first,
    // then both flipped ones. A key that is missing passes on the flag's earlier value.
    if (s_services.setOrientations)
        s_services.setOrientations(f.orientLandscape, f.orientPortrait, f.orientLandscapeFlipped, f.orientPortraitFlipped);

    if (const char* value = ini->ReadValue("iOS", "Debug"); value && atoi(value) != 0) Runner_OpenDebugOverlay();
    // When the key is present it overrides the switch both ways, so "0" turns tracing off.
    if (const char* value = ini->ReadValue("iOS", "Trace")) g_RunnerSwitches.traceScriptCalls = atoi(value) != 0;
    (void)ini->ReadValue("iOS", "NewDebugger");
    if (const char* value = ini->ReadValue("iOS", "debugIP")) {
        ReplaceText(&f.debugAddress, value);
        // Cuts the owned copy at its last colon, leaving the ini's text alone: "devbox:6510"
        // becomes "devbox" and port 6510. Without a colon the whole text is the address and the
        // port keeps its value.
        if (char* colon = strrchr(f.debugAddress, ':')) {
            *colon = '\0';
            f.debugPort = atoi(colon + 1);
        }
        g_DebugConsole->Output("debugIP=%s Port=%d\n", f.debugAddress, f.debugPort);
    }
}
