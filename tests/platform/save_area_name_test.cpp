// The save area's folder name made from a game's name: what a header may hold
// (separators, dots, control characters, long UTF-8 names) always gives one
// folder directly below wrenforge/, and a folder set by hand outlives a name
// change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/platform_paths.h"
#include "support/test_env.h"

namespace {

TEST(SaveAreaName, NamesBecomeOneSafeFolder) {
    const struct {
        std::string name, folder;
    } cases[] = {
        {"Space Blaster", "Space Blaster"},
        {"my_game-2.1", "my_game-2.1"},
        {"a/b\\c", "a_b_c"},
        {"..", "game"},
        {"../../etc", "_.._etc"},
        {".hidden", "hidden"},
        {"  padded  ", "padded"},
        {"tab\there\n", "tab_here_"},
        {"quote\"star*colon:", "quote_star_colon_"},
        {"", "game"},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(Platform_FolderName(c.name), c.folder) << c.name;
}

TEST(SaveAreaName, ALongNameIsCutWithoutSplittingACharacter) {
    // 99 ASCII bytes then a two-byte character: the cut falls inside it.
    const std::string name = std::string(99, 'x') + "\xC3\xA9" + "tail";
    EXPECT_EQ(Platform_FolderName(name), std::string(99, 'x'));
    EXPECT_EQ(Platform_FolderName(std::string(300, 'y')), std::string(100, 'y'));
}

TEST(SaveAreaName, TheGameNamePicksTheFolderUnlessOneWasSet) {
    const std::string data = Test_MakeTempDir("save_area_name");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    unsetenv("WF_SAVE_AREA");
    Platform_SetSaveArea("");
    Platform_SetGameName("First/Game");
    EXPECT_EQ(Platform_SaveArea(), data + "/wrenforge/First_Game");
    Platform_SetGameName("Second");
    EXPECT_EQ(Platform_SaveArea(), data + "/wrenforge/Second");
    EXPECT_TRUE(Platform_DirectoryExists(Platform_SaveArea()));
    // A folder set by hand (as tests and tools do) stays when a game names itself.
    Platform_SetSaveArea(data + "/chosen");
    Platform_SetGameName("Third");
    EXPECT_EQ(Platform_SaveArea(), data + "/chosen");
    Platform_SetSaveArea("");
    EXPECT_EQ(Platform_SaveArea(), data + "/wrenforge/Third");
    Platform_SetGameName("");
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
