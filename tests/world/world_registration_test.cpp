// The world's built-ins enter the registration order in their groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "runner/builtin_registration.h"
#include "support/test_env.h"
#include "value/builtin_registry.h"
#include "world/world_install.h"

namespace {

class WorldRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        World_Install();
        Function_FreeTable();
        InitWFLFunctions();
    }
    void TearDown() override {
        Function_FreeTable();
        World_Uninstall();
    }

    // The registered names of a group, each with " *" when it takes any number of arguments.
    static std::vector<std::string> Registered(const std::string& label) {
        std::vector<std::string> names;
        for (const RegistrationSpan& span : Registration_LastSpans()) {
            if (span.label != label) continue;
            for (int32_t id = span.first; id < span.end; ++id)
                names.push_back(std::string(Function_Get(id)->name) + (Function_Get(id)->argCount == -1 ? " *" : ""));
        }
        return names;
    }
    // The group's listed names (tests/fixtures/builtin_groups.txt) that are registered, in list order.
    static std::vector<std::string> ListedAndRegistered(const std::string& label) {
        std::ifstream in(Test_DataPath("builtin_groups.txt"));
        std::vector<std::string> names;
        std::string line, group;
        while (std::getline(in, line)) {
            if (line.rfind("group ", 0) == 0) group = line.substr(6);
            else if (group == label && !line.empty() && line[0] != '#') names.push_back(line);
        }
        std::vector<std::string> registered = Registered(label), kept;
        for (const std::string& name : names)
            for (const std::string& r : registered)
                if (r == name) kept.push_back(name);
        return kept;
    }
};

TEST_F(WorldRegistration, EventBuiltinsOpenTheMiscGroup) {
    const std::vector<std::string> misc = Registered("Misc..");
    ASSERT_GE(misc.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(misc.begin(), misc.begin() + 5),
              (std::vector<std::string>{"event_inherited", "event_perform", "event_perform_async", "event_user",
                                        "event_perform_object"}));
    EXPECT_EQ(misc, ListedAndRegistered("Misc.."));
}

TEST_F(WorldRegistration, ScriptTimelineObjectAndRoomBuiltinsInTheResourceGroup) {
    const std::vector<std::string> all = Registered("Resource..");
    // The world's names come after the sprite built-ins of the group, then
    // the asset lookup and the asset tags.
    const std::vector<std::string> resource(std::find(all.begin(), all.end(), "script_exists"), all.end());
    EXPECT_EQ(resource.size(), 4u + 9u + 15u + 18u + 3u + 8u);
    EXPECT_EQ(resource.front(), "script_exists");
    EXPECT_EQ(resource[2], "script_execute *");
    EXPECT_EQ(resource[27], "object_set_mask");
    EXPECT_EQ(resource[45], "room_set_camera");
    EXPECT_EQ(resource[46], "asset_get_index");
    EXPECT_EQ(resource.back(), "asset_clear_tags");
    EXPECT_EQ(all, ListedAndRegistered("Resource..")) << "in the listed order, variadic where listed";
}

TEST_F(WorldRegistration, InstanceAndRoomOrderBuiltinsOpenTheGameGroup) {
    const std::vector<std::string> game = Registered("Game..");
    const std::vector<std::string> world = {
        "place_free", "place_empty", "place_meeting", "collision_point", "collision_point_list",
        "collision_rectangle", "collision_rectangle_list", "collision_circle", "collision_circle_list",
        "collision_ellipse", "collision_ellipse_list", "collision_line", "collision_line_list", "instance_find",
        "instance_exists", "instance_number", "instance_position", "instance_position_list", "instance_nearest",
        "instance_furthest", "instance_place", "instance_place_list", "instance_create_depth",
        "instance_create_layer", "instance_copy", "instance_change", "instance_destroy *", "position_empty",
        "position_meeting", "position_destroy", "position_change", "instance_id_get", "instance_deactivate_all",
        "instance_deactivate_object", "instance_deactivate_region", "instance_activate_all",
        "instance_activate_object", "instance_activate_region", "room_goto", "room_goto_previous", "room_goto_next",
        "room_previous", "room_next", "room_restart", "game_end *", "game_restart", "game_change", "sleep",
        "scheduler_resolution_set", "scheduler_resolution_get"};
    ASSERT_GE(game.size(), world.size());
    EXPECT_EQ(std::vector<std::string>(game.begin(), game.begin() + static_cast<long>(world.size())), world);
    EXPECT_EQ(game, ListedAndRegistered("Game.."));
}

}  // namespace
