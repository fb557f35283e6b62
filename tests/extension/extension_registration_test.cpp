// The extension built-ins take their places in the miscellaneous group: the
// external trio right after the event built-ins (left out under "-steam"),
// the six queries right after game_get_speed.
#include <gtest/gtest.h>

#include <string>

#include "runner/builtin_registration.h"
#include "runner/command_line.h"
#include "value/builtin_registry.h"
#include "world/world_install.h"

namespace {

// Registers the built-ins and checks their positions by looking up ids by name, where -1 means not
// registered. The table is global, so it is freed before each registration, and the switch that
// leaves out the external trio must be set before InitWFLFunctions runs.
int32_t Id(const char* name) {
    for (int32_t id = 0; id < Function_Count(); ++id)
        if (std::string(Function_Get(id)->name) == name) return id;
    return -1;
}

TEST(ExtensionRegistration, TheBuiltinsFollowTheEventsAndTheGameSpeed) {
    World_Install();  // the event built-ins
    Function_FreeTable();
    InitWFLFunctions();
    const int32_t events = Id("event_perform_object"), speed = Id("game_get_speed");
    // Without these checks a missing anchor would give -1, and the trio would be expected at ids
    // 0, 1 and 2.
    ASSERT_GE(events, 0);
    ASSERT_GE(speed, 0);
    const char* const trio[] = {"external_define", "external_call", "external_free"};
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Id(trio[i]), events + 1 + i) << trio[i];
    // external_define takes a varying number of arguments, which is recorded as -1.
    EXPECT_EQ(Function_Get(Id("external_define"))->argCount, -1);
    EXPECT_EQ(Function_Get(Id("external_free"))->argCount, 1);
    const char* const queries[] = {"extension_exists", "extension_get_version", "extension_get_options",
                                   "extension_get_option_count", "extension_get_option_names",
                                   "extension_get_option_value"};
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(Id(queries[i]), speed + 1 + i) << queries[i];

    g_RunnerSwitches.noExternalCallBuiltins = true;
    Function_FreeTable();
    InitWFLFunctions();
    // Cleared as soon as registration is done, so later tests in the process get the trio again.
    g_RunnerSwitches.noExternalCallBuiltins = false;
    for (const char* name : trio) EXPECT_EQ(Id(name), -1) << name;
    EXPECT_GE(Id("extension_exists"), 0);
    Function_FreeTable();
    World_Uninstall();
}

}  // namespace
