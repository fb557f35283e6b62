// The physics plug-in enters its 54 world, fixture, body and joint built-ins
// and then its 44 liquid-particle ones: the whole Physics group, in the
// group's listed order (tests/fixtures/builtin_groups.txt) and with their
// argument counts.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "physics/physics_builtins.h"
#include "physics/physics_particle_builtins.h"
#include "runner/builtin_registration.h"
#include "support/test_env.h"
#include "value/builtin_registry.h"

namespace {

// The current group is the only state carried from line to line: a "group " line switches it, and
// a name is kept only under "Physics..". Names keep the order of the file, which the test
// compares. A list that cannot be opened gives an empty vector.
std::vector<std::string> ListedPhysicsNames() {
    std::ifstream in(Test_DataPath("builtin_groups.txt"));
    std::vector<std::string> names;
    std::string line, group;
    while (std::getline(in, line)) {
        if (line.rfind("group ", 0) == 0) group = line.substr(6);
        else if (group == "Physics.." && !line.empty() && line[0] != '#') names.push_back(line);
    }
    return names;
}

TEST(PhysicsRegistration, TheNinetyEightNamesAreThePhysicsGroupInOrder) {
    // The shell installed every plug-in at process entry.
    Function_FreeTable();
    InitWFLFunctions();
    std::vector<std::string> registered;
    std::vector<int32_t> counts;
    // Ids run from first up to but not including end. The loop goes on after a match, so several
    // spans with this label add up in span order.
    for (const RegistrationSpan& span : Registration_LastSpans()) {
        if (std::string(span.label) != "Physics..") continue;
        for (int32_t id = span.first; id < span.end; ++id) {
            registered.push_back(Function_Get(id)->name);
            counts.push_back(Function_Get(id)->argCount);
        }
    }
    Function_FreeTable();

    const std::vector<std::string> listed = ListedPhysicsNames();
    // A wrong count ends the test here, because the checks below index counts by position.
    ASSERT_EQ(registered.size(), 98u);
    EXPECT_EQ(registered, listed);
    int32_t n = 0, particles = 0;
    const BuiltinFunction* table = PhysicsBuiltins_Table(&n);
    ASSERT_EQ(n, 54);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(counts[size_t(i)], table[i].argCount) << table[i].name;
    const BuiltinFunction* particleTable = PhysicsParticleBuiltins_Table(&particles);
    // Particle row i sits behind the 54 others: row 12 is registered entry 66.
    for (int32_t i = 0; i < particles; ++i)
        EXPECT_EQ(counts[size_t(n + i)], particleTable[i].argCount) << particleTable[i].name;
    // These written-out counts catch a wrong entry in a table, which the loops above cannot see
    // because they take the expected value from the tables.
    EXPECT_EQ(counts[54 + 12], 12) << "physics_particle_group_begin";
    EXPECT_EQ(counts[54 + 13], 2) << "physics_particle_group_circle takes an ignored second argument";
    EXPECT_EQ(counts[46], 12) << "physics_joint_wheel_create";
    EXPECT_EQ(counts[45], 12) << "physics_joint_pulley_create";
    EXPECT_EQ(counts[44], 13) << "physics_joint_prismatic_create";
}

}  // namespace
