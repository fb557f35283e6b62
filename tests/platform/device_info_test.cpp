// The device-model table, the packed system version, the locale, the
// machine's figures (against Python's reading of the same machine) and the
// orientation and idle-timer settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/device_id.h"
#include "platform/device_info.h"
#include "platform/os_info.h"
#include "platform/platform_settings.h"
#include "support/runner_process.h"
#include "support/test_env.h"

namespace {

// Platform state is set by hand, then read back through the getters that a game would use. Most
// tests walk a table of cases and name the failing row in the message; the machine's figures are
// instead compared with what a Python tool prints. The setters change state that belongs to the
// process and not to the fixture, so TearDown puts back the overrides used here. Tests that touch
// something else, such as the environment or the device id, restore it themselves at their end.
class DeviceInfo : public ::testing::Test {
protected:
    void TearDown() override {
        Device_SetMachine("");
        Device_SetOsDevice(0);
        OS_SetVersionText("");
        Platform_ResetSettings();
        // The hook of the idle-timer test writes into that test's own vector, so it must not stay
        // installed for later tests.
        Platform_SetIdleTimerHook(nullptr);
    }
};

TEST_F(DeviceInfo, TheTableHoldsEachIdentifierOnce) {
    int32_t count = 0;
    const DeviceModel* rows = Device_ModelTable(&count);
    // An assertion that stops the test, because rows[90] below would read past the end of a
    // shorter table.
    ASSERT_EQ(count, 91);
    std::set<std::string> seen;
    // insert().second is false when the set already holds the text, so a repeated identifier fails
    // and is named.
    for (int32_t i = 0; i < count; ++i) EXPECT_TRUE(seen.insert(rows[i].identifier).second) << rows[i].identifier;
    EXPECT_STREQ(rows[0].identifier, "iPhone1,1");
    EXPECT_STREQ(rows[90].identifier, "x86_64");
}

// The class and density of known and unknown identifiers; a device missing
// from the table takes its density from os_device once the view sets it.
TEST_F(DeviceInfo, ClassAndDensityOfIdentifiers) {
    const struct {
        const char* machine;
        int32_t tier;
        float dpiBeforeView, dpiAfterView;
    } cases[] = {
        {"iPhone10,3", 14, 458, 458}, {"iPhone10,6", 14, 458, 458}, {"iPad2,5", 2, 163, 163},
        {"iPad2,4", 2, 132, 132},     {"iPad8,8", 3, 264, 264},     {"AppleTV6,2", 3, 264, 264},
        {"iPhone11,8", 16, 326, 326}, {"x86_64", 18, 163, 163},     {"iPhone99,1", 1, 163, 326},
        {"aarch64", 1, 163, 326},     {"iphone10,3", 1, 163, 326},  // compared exactly, case and all
    };
    for (const auto& c : cases) {
        Device_SetMachine(c.machine);
        // The previous case leaves its tier behind as os_device. Without this reset "iPhone99,1"
        // would start with tier 18 from "x86_64", and the density before the view is set could not
        // be checked.
        Device_SetOsDevice(0);
        EXPECT_EQ(Device_GetModelTier(), c.tier) << c.machine;
        EXPECT_EQ(Display_GetDPIX(), c.dpiBeforeView) << c.machine;
        // The tier itself is handed back as the os_device. For "iPhone99,1" that is 1, which moves
        // the density from 163 to 326; a device found in the table, such as "iPad8,8", stays at
        // 264.
        Device_SetOsDevice(Device_GetModelTier());
        EXPECT_EQ(Display_GetDPIX(), c.dpiAfterView) << c.machine;
        EXPECT_EQ(Display_GetDPIY(), c.dpiAfterView) << c.machine;
    }
}

// The packed value is major * 2^24 + minor * 2^12 + patch: "17.4.1" gives 285212672 + 16384 + 1 =
// 285229057. Text after the numbers, such as "-18-amd64", adds nothing. The minor number is masked
// to 16 bits but its place is only 12 bits wide, so 70000 becomes 4464 and carries into the major
// part, while patch 4097 keeps its low 12 bits and becomes 1.
TEST_F(DeviceInfo, VersionsPackIntoOneNumber) {
    const struct {
        const char* text;
        double packed;
    } cases[] = {
        {"16", 268435456},          {"16.1", 268439552},   {"17.4.1", 285229057},
        {"6.1.0-18-amd64", 100667392}, {"5.15.0-91-generic", 83947520}, {"", 0},
        {"x.y", 0},                 {"2.70000.4097", 2 * 16777216.0 + (70000 & 0xFFFF) * 4096.0 + 1},
    };
    for (const auto& c : cases) EXPECT_EQ(OS_PackVersion(c.text), c.packed) << c.text;
    OS_SetVersionText("16.1");
    EXPECT_EQ(OS_GetVersion(), 268439552);
}

// LC_ALL goes before LC_MESSAGES, and that before LANG: with "pt_BR@euro" and "fr_CA" both set,
// the answer is pt and BR. The part from '.' or '@' on is dropped. "C" and "POSIX" name no
// language and fall back to "en" with region "unknown".
TEST_F(DeviceInfo, LanguageAndRegionComeFromTheFirstLocaleVariableSet) {
    const struct {
        const char *all, *messages, *lang, *language, *region;
    } cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de", "DE"}, {"", "fr_CA", "de_DE", "fr", "CA"},
        {"pt_BR@euro", "fr_CA", nullptr, "pt", "BR"},  {nullptr, nullptr, "C", "en", "unknown"},
        {"C.UTF-8", nullptr, nullptr, "en", "unknown"}, {"POSIX", nullptr, nullptr, "en", "unknown"},
        {nullptr, nullptr, "ja", "ja", "unknown"},       {nullptr, nullptr, nullptr, "en", "unknown"},
    };
    std::map<std::string, std::string> saved;
    // The values are copied into strings because the pointer from getenv may no longer be valid
    // once setenv or unsetenv has run.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = getenv(name)) saved[name] = v;
    // A null value in the table means the variable is absent; setenv can't take null, so that case
    // goes to unsetenv.
    auto set = [](const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    };
    for (const auto& c : cases) {
        set("LC_ALL", c.all);
        set("LC_MESSAGES", c.messages);
        set("LANG", c.lang);
        // The locale is kept after its first reading, so without this call each later case would
        // still see the first one's answer.
        OS_ForgetLocale();
        EXPECT_STREQ(OS_GetLanguage(), c.language) << (c.lang ? c.lang : "-");
        EXPECT_STREQ(OS_GetRegion(), c.region) << (c.lang ? c.lang : "-");
    }
    // Read once: a change while the game runs is not seen.
    set("LC_ALL", "it_IT");
    // The last case left "en" in the kept locale, and nothing has forgotten it since, so "it_IT"
    // must not show.
    EXPECT_STREQ(OS_GetLanguage(), "en");
    // Clearing first leaves a variable unset if it was unset before the test; the saved ones are
    // then written back.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) set(name, nullptr);
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    OS_ForgetLocale();
}

TEST_F(DeviceInfo, TheUniqueIdTextIsTheInstallationsId) {
    Platform_SetDeviceId("0123456789abcdef0123456789abcdef");
    char* text = Device_GetUniqueIdText();
    EXPECT_STREQ(text, "0123456789abcdef0123456789abcdef");
    // The text is a heap copy owned by the caller, released with free and not delete.
    free(text);
    Platform_SetDeviceId("");
}

// Figures past 4 GiB keep their value (this machine's memory and disk are
// larger than a 32-bit reading can hold).
TEST_F(DeviceInfo, TheMachinesFiguresAgreeWithPython) {
    const std::string dir = Test_MakeTempDir("os_figures");
    // The tool's output is read as pairs of words split at white space, a key and then its value.
    // It gets the same directory as OS_Describe below, so both look at the same disk.
    std::istringstream lines(RunnerProcess_RunTool("platform_reference.py", "machine '" + dir + "'"));
    std::map<std::string, std::string> python;
    for (std::string key, value; lines >> key >> value;) python[key] = value;
    // The five keys are the ones looked up below. operator[] would quietly insert an empty string
    // for a missing key, so the count is checked first.
    ASSERT_EQ(python.size(), 5u);
    const OsDescription d = OS_Describe(dir);
    EXPECT_EQ(std::to_string(d.totalDiskSpace), python["totalDiskSpace"]);
    EXPECT_EQ(std::to_string(d.totalMemory), python["totalMemory"]);
    EXPECT_EQ(std::to_string(d.cpuCount), python["cpuCount"]);
    EXPECT_EQ(std::to_string(d.maxSocketBufferSize), python["maxSocketBufferSize"]);
    EXPECT_EQ(d.platform, python["machine"]);
    // Free space and memory in use may change between two readings, so these are only held to a
    // range instead of being compared with Python.
    EXPECT_GT(d.freeDiskSpace, 0u);
    EXPECT_LE(d.freeDiskSpace, d.totalDiskSpace);
    EXPECT_GT(d.userMemory, 0u);
    EXPECT_LE(d.userMemory, d.totalMemory);
    EXPECT_FALSE(d.systemName.empty());
    EXPECT_EQ(d.systemVersion, OS_VersionText());
}

// Each orientation has its own bit: flipped landscape 1, landscape 2, portrait 4, flipped portrait
// 8. Landscape with portrait gives 2 + 4 = 6. Allowing none gives 15, the same mask as allowing
// all four.
TEST_F(DeviceInfo, OrientationMasks) {
    const struct {
        bool landscape, portrait, landscapeFlipped, portraitFlipped;
        int32_t mask;
    } cases[] = {
        {false, false, false, false, 15}, {true, false, false, false, 2}, {false, true, false, false, 4},
        {false, false, true, false, 1},   {false, false, false, true, 8}, {true, true, false, false, 6},
        {true, true, true, true, 15},
    };
    for (const auto& c : cases) {
        Platform_SetAllowedOrientations(c.landscape, c.portrait, c.landscapeFlipped, c.portraitFlipped);
        EXPECT_EQ(Platform_AllowedOrientations(), c.mask);
        EXPECT_TRUE(Platform_TakeOrientationChanged());
        EXPECT_FALSE(Platform_TakeOrientationChanged()) << "cleared by reading";
    }
}

TEST_F(DeviceInfo, TheIdleTimerReachesItsHook) {
    // Static, so the lambda can reach it without a capture; it therefore outlives one run of the
    // test and has to be cleared first.
    static std::vector<bool> seen;
    seen.clear();
    Platform_SetIdleTimerHook([](bool enable) { seen.push_back(enable); });
    Platform_SetIdleTimer(false);
    EXPECT_FALSE(Platform_IdleTimerEnabled());
    Platform_SetIdleTimer(true);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

}  // namespace
