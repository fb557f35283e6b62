/*
 * Builds small game files in memory with GameBuilder, loads them through the fixture's Load, and
 * checks what the reader leaves in globals such as g_GameHeader, g_OptionState and g_Languages.
 * Two tests leave that path: one inspects the built bytes without loading them, the other hands
 * ini text straight to RunnerLoadGame_ReadOptions. Because results land in globals, a value set by
 * one load can still be there at the next, so the tests reset state or set it to the opposite of
 * what they expect beforehand.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "data/ini_file.h"
#include "game_file_fixture.h"
#include "runner/game_data_reader.h"
#include "runner/language_tables.h"
#include "value/instance.h"
#include "value/shared_array.h"

namespace {

class HeaderTest : public GameFileTest {
protected:
    // Puts back the globals that loads and tests here change, after the base fixture has cleaned
    // up. g_ErrorsFatal is not among them, so a test that turns it on must clear it itself.
    void TearDown() override {
        GameFileTest::TearDown();
        g_ArrayCopyOnWrite = true;
        g_IntegerBBoxOption = false;
        g_SleepMargin = 10;
        g_OptionsFile = OptionsFileState{};
    }
};

// Ids that scripts' instances take start after the header's last one: the
// builder keeps it past the rooms' own instances, however it was set.
TEST(GameBuilderHeader, TheLastInstanceIdStaysPastEveryRoomInstance) {
    // The result is the larger of the two ids. The first row lets the rooms win, the second the
    // set value, and in the third the rooms hold only id 0, so 100000 stays.
    const struct {
        uint32_t set;
        int32_t highestInRoom;
        uint32_t expected;
    } cases[] = {{100000, 100205, 100205}, {100300, 100205, 100300}, {100000, 0, 100000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        GameBuilder game;
        game.header.lastInstanceId = c.set;
        game.rooms.emplace_back();
        game.rooms.back().name = "rm_with_instances";
        GameBuilder::RoomInstance a, b;
        a.id = c.highestInRoom;
        // The second instance sits 100 lower, so 100205 pairs with 100105, and it goes first in
        // the room. A builder looking only at the first instance would give the wrong result. The
        // zero case avoids a negative id.
        b.id = c.highestInRoom > 0 ? c.highestInRoom - 100 : 0;
        game.rooms.back().instances = {b, a};
        const std::vector<uint8_t> bytes = game.Build();
        // The header chunk's body follows its tag and size; the id is its fourth word.
        const uint8_t tag[4] = {'G', 'E', 'N', '8'};
        const auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
        // The 24 bytes are the 8 of tag and size, three words of 4 to skip, and the 4 that are
        // read.
        ASSERT_LE(at + 24, bytes.end());
        uint32_t last = 0;
        std::memcpy(&last, &*(at + 8 + 12), 4);
        EXPECT_EQ(last, c.expected);
    }
}

TEST_F(HeaderTest, CurrentHeaderFieldsReadAsWritten) {
    GameBuilder game = MakeSampleGame();
    game.header.lastInstanceId = 100123;
    game.header.lastTileId = 10000456;
    game.header.width = 1024;
    game.header.height = 768;
    game.header.flags = 0x41;
    // Sets bit 57 and bit 31, one in each 32-bit half, so a dropped or swapped half fails the two
    // mask checks below.
    game.header.optionMask = 0x0200000080000000ull;
    game.header.debuggerPort = 6600;
    game.header.debuggerDisabled = false;
    ASSERT_TRUE(Load(game)) << DebugLog();
    const GameHeaderInfo& h = g_GameHeader;
    EXPECT_EQ(h.formatVersion, 17);
    EXPECT_FALSE(h.debuggerDisabled);
    EXPECT_STREQ(h.gameName, "Sample");
    EXPECT_STREQ(h.projectName, "sample_project");
    EXPECT_STREQ(h.displayName, "Sample Game");
    EXPECT_EQ(h.gameId, 4242u);
    EXPECT_EQ(h.lastInstanceId, 100123u);
    EXPECT_EQ(h.lastTileId, 10000456u);
    EXPECT_EQ(h.windowWidth, 1024);
    EXPECT_EQ(h.surfaceHeight, 768);
    EXPECT_EQ(h.windowFlags, 0x41u);
    EXPECT_EQ(h.debuggerPort, 6600u);
    EXPECT_TRUE(h.optionMask & (1ull << 31));
    EXPECT_TRUE(h.optionMask & (1ull << 57));
    ASSERT_EQ(h.roomOrderCount, 3u);
    EXPECT_EQ(LoadU32(h.roomOrder), 2u);
    EXPECT_EQ(h.gameSpeed, 30.0);
    EXPECT_TRUE(g_GameFileTables.newLayout);
}

TEST_F(HeaderTest, OlderVersionsReadTheirFieldsFromTheirPlaces) {
    // What one header version stores: roomOrderAt is the byte offset of the room count within the
    // chunk body, and the flags say whether window values, display name and option mask come from
    // the file or from fallbacks.
    struct Case {
        int version;
        uint32_t roomOrderAt;
        bool window;
        bool display;
        bool mask;
    };
    for (const Case& c : {Case{7, 44, false, false, false}, Case{9, 100, true, false, false},
                          Case{10, 104, true, true, false}, Case{12, 120, true, true, true},
                          Case{13, 124, true, true, true}, Case{14, 128, true, true, true}}) {
        SCOPED_TRACE(c.version);
        GameBuilder game;
        game.header.version = c.version;
        game.header.display = "Shown";
        game.header.roomOrder = {5, 6};
        game.header.width = 320;
        game.header.optionMask = 0x80000000u;  // low word bit 31, high word 0
        game.header.speed = 45;
        game.codes.clear();
        const std::vector<uint8_t> bytes = game.Build();
        // Checks the builder before the reader: the word at that place must be the count of the
        // two rooms. For version 9 it lies 8 + 100 = 108 bytes past the chunk's start.
        ASSERT_EQ(GameBytes_U32(bytes, game.layout.chunkOffsets["GEN8"] + 8 + c.roomOrderAt), 2u);
        ASSERT_TRUE(Load(bytes)) << DebugLog();
        const GameHeaderInfo& h = g_GameHeader;
        EXPECT_EQ(h.windowWidth, c.window ? 320 : 800);
        EXPECT_EQ(h.windowHeight, 480);
        EXPECT_EQ(h.windowFlags, c.window ? 0u : 2u);
        EXPECT_STREQ(h.displayName, c.display ? "Shown" : "Made with Wrenforge");
        // Versions without a stored mask get every bit set, not zero.
        EXPECT_EQ(h.optionMask, c.mask ? 0x80000000ull : ~0ull);
        ASSERT_EQ(h.roomOrderCount, 2u);
        // roomOrder points at raw bytes, so the second entry is 4 further on, not 1.
        EXPECT_EQ(LoadU32(h.roomOrder + 4), 6u);
        // The speed of 45 is written for each case but only counts from version 14; older ones end
        // up with 0.
        EXPECT_EQ(h.gameSpeed, c.version >= 14 ? 45.0 : 0.0);
        EXPECT_EQ(g_GameFileTables.newLayout, false);
        GameFile_Free();
    }
}

TEST_F(HeaderTest, EmptyNamesAndWindowSwitchesAndExternalCalls) {
    GameBuilder game;
    game.header.name.clear();
    game.header.project.clear();
    game.header.flags = kHeaderFullScreen | kHeaderNoExternalCalls;
    game.options.flags = kOptionFullScreen;
    // Must come before Load, which applies the switch. It overrides full screen from both sources
    // set above, the header flag and the option flag.
    Runner_ParseCommandLine("-inawindow");
    ASSERT_TRUE(Load(game));
    // An empty game name is replaced by a default, while an empty project name stays empty.
    EXPECT_STREQ(g_GameHeader.gameName, "Default");
    EXPECT_STREQ(g_GameHeader.projectName, "");
    EXPECT_EQ(g_GameHeader.windowFlags & kHeaderFullScreen, 0u);
    EXPECT_EQ(g_GameHeader.surfaceFlags & kHeaderFullScreen, 0u);
    EXPECT_FALSE(g_OptionState.fullScreen);
    EXPECT_TRUE(g_RunnerSwitches.noExternalCallBuiltins);
}

TEST_F(HeaderTest, OptionConstantsWithEffectsAreNotKept) {
    GameBuilder game = MakeSampleGame();
    game.options.constants.push_back({"@@VersionMajor", "3"});
    game.options.constants.push_back({"@@VersionRevision", "11"});
    ASSERT_TRUE(Load(game)) << DebugLog();
    EXPECT_EQ(g_OptionState.drawColour, 0xFF0000FFu);
    EXPECT_EQ(g_OptionState.startDrawColour, 0xFF0000FFu);
    EXPECT_EQ(g_SleepMargin, 5);
    EXPECT_EQ(g_OptionState.versionMajor, 3);
    EXPECT_EQ(g_OptionState.versionRevision, 11);
    // Constants that were acted on leave no gap: the one ordinary constant, from the sample game,
    // is at index 0.
    ASSERT_EQ(g_OptionState.constantCount, 1);
    EXPECT_STREQ(g_OptionState.constantNames[0], "MAX_ENEMIES");
    EXPECT_STREQ(g_OptionState.constantValues[0], "12");
    EXPECT_TRUE(g_ArrayCopyOnWrite);
    EXPECT_EQ(g_OptionState.cursor, 1);
}

TEST_F(HeaderTest, OptionFlagsSetTheirEffects) {
    GameBuilder game;
    game.options.flags = kOptionErrorsFatal | kOptionWholePixelBoxes | (1ull << 2) | (1ull << 40);
    ASSERT_TRUE(Load(game));
    EXPECT_TRUE(g_ErrorsFatal);
    EXPECT_TRUE(g_IntegerBBoxOption);
    EXPECT_FALSE(g_ArrayCopyOnWrite);
    EXPECT_EQ(g_OptionState.cursor, 0);
    EXPECT_EQ(g_GameOptions, kOptionErrorsFatal | kOptionWholePixelBoxes);  // bits 2 and 40 are not read
    // Cleared so that the next load has to leave it false, although the flags still hold
    // kOptionErrorsFatal.
    g_ErrorsFatal = false;

    // Another layout version: ignored, the defaults stay.
    game.options.version = 3;
    ASSERT_TRUE(Load(game));
    EXPECT_FALSE(g_ErrorsFatal);
    // The default is bits 4, 9 to 14, 16 and 18, which is 0x57E10.
    EXPECT_EQ(g_GameOptions, (1ull << 4) | (0x3Full << 9) | (1ull << 16) | (1ull << 18));
    EXPECT_EQ(g_OptionState.windowColour, 0xFFFFFFu);
    EXPECT_EQ(g_OptionState.word56, 255u);
}

TEST_F(HeaderTest, OldOptionsLayoutReadsItsWords) {
    // Both start opposite to the values TearDown restores, so the checks below can tell
    // "untouched" from "set to the usual value".
    g_IntegerBBoxOption = true;
    g_ArrayCopyOnWrite = false;
    GameBuilder game;
    game.options.oldLayout = true;
    game.options.oldWords[0] = 1;
    game.options.oldWords[4] = 0;
    game.options.oldWords[32] = 1;
    game.options.constants = {{"LIVES", "3"}};
    ASSERT_TRUE(Load(game)) << DebugLog();
    EXPECT_TRUE(g_OptionState.fullScreen);
    EXPECT_EQ(g_OptionState.cursor, 0);
    EXPECT_TRUE(g_ErrorsFatal);
    g_ErrorsFatal = false;
    EXPECT_TRUE(g_IntegerBBoxOption);  // left as they were
    EXPECT_FALSE(g_ArrayCopyOnWrite);
    ASSERT_EQ(g_OptionState.constantCount, 1);
    EXPECT_STREQ(g_OptionState.constantValues[0], "3");
}

// ---- options.ini ----------------------------------------------------------------------------

TEST_F(HeaderTest, OptionsFileSettings) {
    const std::string text =
        "; comment\n[iOS]\nOrientPortrait=False\nOrientPortraitFlipped = \"2\"\nDebug=1\ndebugIP=192.168.0.9\n"
        "iosHomeIndicatorDefer=1\nBroadcastEnabled=False\n[tvOS]\nhalfipad1Textures=-1\nSplashTime=2\n";
    IniFile ini;
    ini.OpenFromString(text.c_str());
    OptionServices services{};
    // Static, so that the lambdas can use these without capturing anything.
    static int tier = 2;
    static std::string orientations;
    services.deviceModelTier = [] { return tier; };
    services.setOrientations = [](bool l, bool p, bool lf, bool pf) {
        orientations = std::to_string(l) + std::to_string(p) + std::to_string(lf) + std::to_string(pf);
    };
    Option_SetServices(services);
    // Starts true so that false afterwards can only come from the file's OrientPortrait=False.
    g_OptionsFile.orientPortrait = true;
    RunnerLoadGame_ReadOptions(&ini);
    EXPECT_FALSE(g_OptionsFile.orientPortrait);
    EXPECT_TRUE(g_OptionsFile.orientPortraitFlipped);
    // Only the last of the four is on: portrait was turned off, and the quoted "2" counts as true
    // for flipped portrait.
    EXPECT_EQ(orientations, "0001");
    EXPECT_EQ(g_RunnerSwitches.debugOverlayFlags, kDebugOverlayOpen);
    EXPECT_STREQ(g_OptionsFile.debugAddress, "192.168.0.9");
    // The text names no port, so this is the default that goes with the address.
    EXPECT_EQ(g_OptionsFile.debugPort, 6502);
    EXPECT_NE(DebugLog().find("debugIP=192.168.0.9 Port=6502\n"), std::string::npos);
    EXPECT_TRUE(g_OptionsFile.homeIndicatorDefer);
    EXPECT_FALSE(g_OptionsFile.broadcastEnabled);
    // Comes from the setting of -1 together with the device tier of 2 reported by the service
    // above.
    EXPECT_EQ(g_OptionsFile.textureScale, 2);
    // The file's 2 is scaled by 1,000,000; the default checked further down is 500000 in the same
    // unit.
    EXPECT_EQ(g_OptionsFile.splashTime, 2000000);

    // Without a file only the defaults apply.
    MemoryManager::Free(g_OptionsFile.debugAddress);
    g_OptionsFile = OptionsFileState{};
    RunnerLoadGame_ReadOptions(nullptr);
    EXPECT_EQ(g_OptionsFile.splashTime, 500000);
    EXPECT_FALSE(g_OptionsFile.orientLandscape);
}

// ---- language tables ------------------------------------------------------------------------

TEST_F(HeaderTest, LanguageTables) {
    GameBuilder game = MakeSampleGame();
    game.languageEntries = {"a", "b", "c"};
    game.languages = {{"English", "GB", {"A", "B", "C"}}, {"French", "FR", {"Ah", "Bé", "Cé"}}};
    const std::vector<uint8_t> bytes = game.Build();
    ASSERT_TRUE(Load(bytes));
    ASSERT_EQ(g_Languages.languageCount, 2);
    ASSERT_EQ(g_Languages.entryCount, 3);
    EXPECT_EQ(g_Languages.current, 0);
    EXPECT_STREQ(g_Languages.entryNames[2], "c");
    EXPECT_STREQ(g_Languages.languages[1].name, "French");
    EXPECT_STREQ(g_Languages.languages[1].region, "FR");
    // The second record starts 20 bytes after the first; its third text is the
    // last u32 of the chunk's used part.
    const uint32_t lang = game.layout.chunkOffsets["LANG"] + 8;
    // Three leading words take 12 bytes, three entry names 12, and two records of five words 40,
    // so the last text is at 12 + 12 + 40 - 4 = 60 bytes into the body.
    const uint32_t lastText = GameBytes_U32(bytes, lang + 12 + 3 * 4 + 2 * 20 - 4);
    // The word is an offset from the file's start, and the table points into the loaded file
    // instead of at a copy.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(g_Languages.languages[1].texts[2]), g_GameFileBase + lastText);
    EXPECT_STREQ(g_Languages.languages[1].texts[2], "Cé");

    // Either count being zero empties the whole table: five entries without a language, or two
    // languages without entries. Both also replace the tables of the load before, and current
    // becomes -1 instead of 0.
    for (auto counts : {std::pair<int, int>{0, 5}, std::pair<int, int>{2, 0}}) {
        GameBuilder empty;
        empty.languageEntries.assign(static_cast<size_t>(counts.second), "entry");
        empty.languages.assign(static_cast<size_t>(counts.first), {"L", "R", {}});
        ASSERT_TRUE(Load(empty));
        EXPECT_EQ(g_Languages.languageCount, 0);
        EXPECT_EQ(g_Languages.entryCount, 0);
        EXPECT_EQ(g_Languages.current, -1);
    }
}

}  // namespace
