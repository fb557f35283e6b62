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

// Registers the built-ins with the world installed and compares the names in each group with an
// expected order. Registered reads the names back from the spans left by the last registration,
// and ListedAndRegistered filters the fixture list down to the names present. Each test spells out
// the stretch it cares about, or samples it by index, then compares the whole group with the list.
// Order matters throughout, so moving one registration fails a test even when no name is lost.
class WorldRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        // The world is installed first so that its built-ins take part when InitWFLFunctions fills
        // the table. The table is freed in between so that ids start from an empty one.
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
        // A label may own several spans; their names are joined in span order. A span is half
        // open, so the id at end is not part of it.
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
            // rfind with position 0 tests only the start of the line. The 6 characters of "group "
            // are dropped, so "group Misc.." selects the label "Misc..".
            if (line.rfind("group ", 0) == 0) group = line.substr(6);
            else if (group == label && !line.empty() && line[0] != '#') names.push_back(line);
        }
        std::vector<std::string> registered = Registered(label), kept;
        // The outer loop runs over the list, so the result has the list's order, not the
        // registration's. Whole strings are compared, " *" included: a name that is variadic on
        // one side only is left out here, and the caller's equality check then fails. A listed
        // name that is not registered is skipped without an error.
        for (const std::string& name : names)
            for (const std::string& r : registered)
                if (r == name) kept.push_back(name);
        return kept;
    }
};

TEST_F(WorldRegistration, EventBuiltinsOpenTheMiscGroup) {
    const std::vector<std::string> misc = Registered("Misc..");
    // Stops the test before begin() + 5 could run past the end of a short group.
    ASSERT_GE(misc.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(misc.begin(), misc.begin() + 5),
              (std::vector<std::string>{"event_inherited", "event_perform", "event_perform_async", "event_user",
                                        "event_perform_object"}));
    // A registered name that the list does not have also fails here, since only listed names
    // survive the filter.
    EXPECT_EQ(misc, ListedAndRegistered("Misc.."));
}

TEST_F(WorldRegistration, ScriptPathTimelineObjectAndRoomBuiltinsInTheResourceGroup) {
    const std::vector<std::string> all = Registered("Resource..");
    // The world's names come after the sprite built-ins of the group, then
    // the asset lookup, the sequence and animation-curve built-ins, the fx and
    // layer-effect built-ins and the asset tags.
    const std::vector<std::string> resource(std::find(all.begin(), all.end(), "script_exists"), all.end());
    // Each term is the size of one block, 136 names in all. Running sums give the indices below: 4
    // + 32 = 36, so path_shift closes the paths at 35; adding 9 and 15 gives 60, so
    // object_set_mask is at 59; adding 18 gives 78, so room_set_camera is at 77.
    EXPECT_EQ(resource.size(), 4u + 32u + 9u + 15u + 18u + 3u + 33u + 14u + 8u);
    EXPECT_EQ(resource.front(), "script_exists");
    EXPECT_EQ(resource[2], "script_execute *");
    EXPECT_EQ(resource[4], "path_exists");
    EXPECT_EQ(resource[35], "path_shift");
    EXPECT_EQ(resource[59], "object_set_mask");
    EXPECT_EQ(resource[77], "room_set_camera");
    EXPECT_EQ(resource[78], "asset_get_index");
    // The three lookup names fill 78 to 80, so the next block of 33 runs from 81 to 113. A name
    // added to an earlier block moves every index after it.
    EXPECT_EQ(resource[81], "sequence_length");
    EXPECT_EQ(resource[85], "sequence_get_length");
    EXPECT_EQ(resource[96], "animcurve_get");
    EXPECT_EQ(resource[102], "sequence_get");
    EXPECT_EQ(resource[113], "sequence_instance_override_object");
    EXPECT_EQ(resource.back(), "asset_clear_tags");
    EXPECT_EQ(all, ListedAndRegistered("Resource..")) << "in the listed order, variadic where listed";
}

TEST_F(WorldRegistration, MotionInstanceAndRoomOrderBuiltinsOpenTheGameGroup) {
    const std::vector<std::string> game = Registered("Game..");
    const std::vector<std::string> world = {
        "move_random", "place_free", "place_empty", "place_meeting", "place_snapped", "move_snap",
        "move_towards_point", "move_contact_solid", "move_contact_all", "move_outside_solid", "move_outside_all",
        "move_and_collide", "move_bounce_solid", "move_bounce_all", "move_wrap", "motion_set", "motion_add",
        "distance_to_point", "distance_to_object", "path_start", "path_end", "mp_linear_step", "mp_linear_path",
        "mp_linear_step_object", "mp_linear_path_object", "mp_potential_settings", "mp_potential_step",
        "mp_potential_path", "mp_potential_step_object", "mp_potential_path_object", "mp_grid_create",
        "mp_grid_destroy", "mp_grid_clear_all", "mp_grid_clear_cell", "mp_grid_clear_rectangle", "mp_grid_add_cell",
        "mp_grid_get_cell", "mp_grid_add_rectangle", "mp_grid_add_instances", "mp_grid_path", "mp_grid_draw",
        "mp_grid_to_ds_grid", "collision_point", "collision_point_list",
        "collision_rectangle", "collision_rectangle_list", "collision_circle", "collision_circle_list",
        "collision_ellipse", "collision_ellipse_list", "collision_line", "collision_line_list", "instance_find",
        "instance_exists", "instance_number", "instance_position", "instance_position_list", "instance_nearest",
        "instance_furthest", "instance_place", "instance_place_list", "instance_create_depth",
        "instance_create_layer", "instance_copy", "instance_change", "instance_destroy *", "position_empty",
        "position_meeting", "position_destroy", "position_change", "instance_id_get", "instance_deactivate_all",
        "instance_deactivate_object", "instance_deactivate_region", "instance_activate_all",
        "instance_activate_object", "instance_activate_region", "room_goto", "room_goto_previous", "room_goto_next",
        "room_previous", "room_next", "room_restart", "game_end *", "game_restart", "game_load", "game_save",
        "game_save_buffer", "game_load_buffer", "game_change", "sleep",
        "scheduler_resolution_set", "scheduler_resolution_get"};
    // Keeps the iterator range below inside the group when fewer names are registered than
    // expected.
    ASSERT_GE(game.size(), world.size());
    EXPECT_EQ(std::vector<std::string>(game.begin(), game.begin() + static_cast<long>(world.size())), world);
    // The check above covers only the opening names; this one covers the rest of the group too.
    EXPECT_EQ(game, ListedAndRegistered("Game.."));
}

}  // namespace
