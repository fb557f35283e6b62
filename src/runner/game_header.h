// The game's description before any asset is made: the header chunk (GEN8,
// GEN7 and GENL read alike), the options chunk (OPTN) and "options.ini".
#pragma once

#include <cstdint>

class IniFile;

struct GameHeaderInfo {
    const uint8_t* body = nullptr;
    uint32_t bodySize = 0;
    int32_t formatVersion = 0;
    bool debuggerDisabled = false;
    char* gameName = nullptr;     // "Default" when the file names none
    char* projectName = nullptr;  // "" when the file names none
    char* displayName = nullptr;  // "Made with Wrenforge" until the file names one
    uint32_t gameId = 0;
    uint32_t lastInstanceId = 0;
    uint32_t lastTileId = 0;
    uint8_t bytes24[16] = {};
    uint8_t bytes76[16] = {};
    uint32_t word72 = 0;
    uint64_t word92 = 0;
    uint64_t word104 = 0;
    uint32_t word120 = 0;
    int32_t windowWidth = 800;
    int32_t windowHeight = 480;
    uint32_t windowFlags = 2;
    int32_t surfaceWidth = 800;   // the application surface, set by the header pass only
    int32_t surfaceHeight = 480;
    uint32_t surfaceFlags = 2;
    uint64_t optionMask = ~uint64_t{0};
    uint32_t debuggerPort = 6502;
    uint32_t roomOrderCount = 0;       // u32 room indices in the file
    const uint8_t* roomOrder = nullptr;
    double gameSpeed = 0;              // frames per second; 0 when the header sets none
};
extern GameHeaderInfo g_GameHeader;

// Header flag bit 0: full screen; bit 12: no external-call built-ins.
constexpr uint32_t kHeaderFullScreen = 0x1;
constexpr uint32_t kHeaderNoExternalCalls = 0x1000;

// Option flag bits with an effect.
constexpr uint64_t kOptionFullScreen = 1ull << 0;
constexpr uint64_t kOptionCursor = 1ull << 4;
constexpr uint64_t kOptionErrorsFatal = 1ull << 21;
constexpr uint64_t kOptionWholePixelBoxes = 1ull << 27;
constexpr uint64_t kOptionCopyOnWriteArrays = 1ull << 29;

// The option flags of the game (OPTN).
extern uint64_t g_GameOptions;

struct GameOptionState {
    bool fullScreen = false;
    int32_t cursor = 1;              // handed, minus 1, to the window's cursor
    uint32_t word16 = 100;
    uint32_t windowColour = 0xFFFFFF;
    uint32_t word36 = 0;
    uint32_t word40 = 0;
    const char* text52 = nullptr;
    uint32_t word56 = 255;
    uint32_t oldWords[36] = {};      // the old layout's words
    int32_t constantCount = 0;
    char** constantNames = nullptr;
    char** constantValues = nullptr;
    uint32_t drawColour = 0xFF000000u;
    uint32_t startDrawColour = 0xFFFFFFFFu;
    int32_t versionMajor = 0, versionMinor = 0, versionBuild = 0, versionRevision = 0;
};
extern GameOptionState g_OptionState;

// Settings read from "options.ini".
struct OptionsFileState {
    bool orientLandscape = false;
    bool orientLandscapeFlipped = false;
    bool orientPortrait = false;
    bool orientPortraitFlipped = false;
    int32_t textureScale = 1;
    int64_t splashTime = 500000;     // microseconds; nothing reads it
    bool homeIndicatorDefer = false;
    bool broadcastEnabled = false;
    char* debugAddress = nullptr;
    int32_t debugPort = 6502;
};
extern OptionsFileState g_OptionsFile;

// What the options reader hands to the platform and the input module.
struct OptionServices {
    void (*setOrientations)(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped);
    void (*readInputOptions)(const IniFile* ini);
    void (*setupExtensions)();
    int32_t (*deviceModelTier)();
};
void Option_SetServices(const OptionServices& services);
const OptionServices& Option_GetServices();

// The header pass's reading of a header chunk; false for a body too short
// for the fields its version has.
bool GameHeader_ReadHeaderPass(const uint8_t* body, uint32_t size);
// The full pass's GEN8 handler.
bool GameHeader_Load(const uint8_t* body, uint32_t size);
void GameHeader_Free();

void Option_SetDefaults();
// The OPTN handler. A new layout of another version than 2 is ignored (the
// defaults stay); false only for a body that does not hold its fields.
bool Option_Load(uint8_t* body, uint32_t size, uint8_t* base);

// "options.ini" (may be null).
void RunnerLoadGame_ReadOptions(const IniFile* ini);
void RunnerLoadGame_ReadSplashOptions(const IniFile* ini);
