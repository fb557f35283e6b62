/*
 * Fills the built-in function table anew for each test and checks what registration left in it.
 * Registration records one span per group, a label with a range of function ids, and the tests
 * walk the table through these spans. What they find is compared with labels written out here and
 * with a text list of names per group, which is itself checked for its size and a few fixed
 * positions.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "runner/builtin_registration.h"
#include "support/test_env.h"
#include "value/builtin_registry.h"

namespace {

struct ExpectedName {
    std::string name;
    bool variadic;
};
using GroupNames = std::map<std::string, std::vector<ExpectedName>>;

// The names of each group in registration order (tests/fixtures/builtin_groups.txt).
GroupNames ReadGroups() {
    GroupNames groups;
    std::ifstream in(Test_DataPath("builtin_groups.txt"));
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // rfind with position 0 matches only at the start of the line; the label is what follows
        // those six characters, so "group Math.." gives "Math..".
        if (line.rfind("group ", 0) == 0) {
            current = line.substr(6);
            continue;
        }
        // A trailing " *" marks a name that takes any number of arguments and is cut off the name.
        // The size test comes first because size() - 2 would wrap on a one-character line and make
        // compare throw.
        bool variadic = line.size() > 2 && line.compare(line.size() - 2, 2, " *") == 0;
        groups[current].push_back({variadic ? line.substr(0, line.size() - 2) : line, variadic});
    }
    return groups;
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        // Emptied first so that ids start at 0, which the span checks rely on.
        Function_FreeTable();
        InitWFLFunctions();
    }
    void TearDown() override { Function_FreeTable(); }
};

TEST_F(Registration, GroupsRunInTheirOrderWithTheirLabels) {
    const char* labels[] = {"HighScore..", "Game..",  "Math..",      "Graphic..", "File..",      "Resource..",
                            "Interaction..", "3D..",  "Particle..",  "Misc..",    "Time..",      "DS..",
                            "Sound..",     "Physics..", "Gamepad..", "Buffers..", "Networking..", "Shaders..",
                            "Quib..",      "Multiplayer.."};
    const std::vector<RegistrationSpan>& spans = Registration_LastSpans();
    // Stops the test on a mismatch, since the loop indexes labels by span.
    ASSERT_EQ(spans.size(), std::size(labels));
    // Each span must start where the one before ended, end being exclusive, and the last must end
    // at the table's count, so no id is left out or in two groups.
    int32_t next = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_STREQ(spans[i].label, labels[i]);
        EXPECT_EQ(spans[i].first, next) << "groups follow each other";
        next = spans[i].end;
    }
    EXPECT_EQ(next, Function_Count());
}

TEST_F(Registration, ListsHoldTheirCounts) {
    // These count the names in the list file, not the functions registered.
    const std::map<std::string, size_t> counts = {
        {"Game..", 99},        {"Math..", 178},     {"Graphic..", 297}, {"File..", 68},
        {"Resource..", 207},   {"Interaction..", 68}, {"Particle..", 78}, {"Misc..", 112},
        {"Time..", 21},        {"Sound..", 115},    {"Physics..", 98},  {"Gamepad..", 29},
        {"Buffers..", 68},     {"Shaders..", 30},    {"3D..", 102},
        {"Quib..", 785}};
    GroupNames groups = ReadGroups();
    for (const auto& [label, count] : counts) EXPECT_EQ(groups[label].size(), count) << label;
    EXPECT_EQ(groups["Game.."].front().name, "move_random");
    EXPECT_EQ(groups["Misc.."][10].name, "show_debug_message");
    EXPECT_EQ(groups["Gamepad.."].back().name, "gamepad_get_option");
    // The platform rows, the hidden language built-ins, the other platforms' names, the layers'.
    EXPECT_EQ(groups["Quib.."].front().name, "virtual_key_add");
    // Positions count from 0, so 519 and 520 pin both sides of a boundary between blocks.
    EXPECT_EQ(groups["Quib.."][519].name, "switch_mask_profanity");
    EXPECT_EQ(groups["Quib.."][520].name, "@@NewWFLObject@@");
    EXPECT_EQ(groups["Quib.."][547].name, "win8_livetile_tile_notification");
    EXPECT_EQ(groups["Quib.."][601].name, "layer_get_id");
    EXPECT_EQ(groups["Quib.."].back().name, "sequence_instance_exists");
}

// Every built-in of a listed group is one of its names, in the listed order,
// taking any number of arguments exactly where the list says so.
TEST_F(Registration, EachGroupEntersItsNamesInTheirOrder) {
    GroupNames groups = ReadGroups();
    for (const RegistrationSpan& span : Registration_LastSpans()) {
        auto found = groups.find(span.label);
        if (found == groups.end()) continue;
        const std::vector<ExpectedName>& expected = found->second;
        // Listed names may be missing from the table, but not the reverse. With a, b, c listed, a
        // table of a, c passes by skipping b; with c, a the search for a starts past the end and
        // fails.
        size_t at = 0;
        for (int32_t id = span.first; id < span.end; ++id) {
            const BuiltinFunction* f = Function_Get(id);
            while (at < expected.size() && expected[at].name != f->name) ++at;
            ASSERT_LT(at, expected.size()) << f->name << " is out of order or not in " << span.label;
            EXPECT_EQ(f->argCount == -1, expected[at].variadic) << f->name;
            ++at;
        }
    }
}

TEST_F(Registration, BuiltRegistrarsAreCalledInTheirGroups) {
    auto groupOf = [](const char* name) -> std::string {
        int32_t id = -1;
        if (!Function_Lookup(name, &id)) return "<absent>";
        for (const RegistrationSpan& span : Registration_LastSpans())
            if (id >= span.first && id < span.end) return span.label;
        return "<outside>";
    };
    EXPECT_EQ(groupOf("file_bin_open"), "File..");
    EXPECT_EQ(groupOf("ini_section_delete"), "File..");
    EXPECT_EQ(groupOf("show_debug_message"), "Misc..");
    EXPECT_EQ(groupOf("game_get_speed"), "Misc..");
    EXPECT_EQ(groupOf("buffer_create"), "Buffers..");
    EXPECT_EQ(groupOf("skeleton_animation_get"), "Graphic..");
    EXPECT_EQ(groupOf("external_call"), "Misc..");
}

}  // namespace
