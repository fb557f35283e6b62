// The particles plug-in fills the Particle group with its 78 names, in the
// group's listed order (tests/fixtures/builtin_groups.txt, a "*" marking a
// name that takes any number of arguments).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "runner/builtin_registration.h"
#include "support/test_env.h"
#include "value/builtin_registry.h"

namespace {

std::vector<std::string> ListedParticleNames() {
    std::ifstream in(Test_DataPath("builtin_groups.txt"));
    std::vector<std::string> names;
    std::string line, group;
    while (std::getline(in, line)) {
        if (line.rfind("group ", 0) == 0) group = line.substr(6);
        else if (group == "Particle.." && !line.empty() && line[0] != '#') names.push_back(line);
    }
    return names;
}

TEST(ParticleRegistration, TheSeventyEightNamesFillTheParticleGroupInOrder) {
    // The shell installed every plug-in at process entry.
    Function_FreeTable();
    InitWFLFunctions();
    std::vector<std::string> registered;
    for (const RegistrationSpan& span : Registration_LastSpans()) {
        if (std::string(span.label) != "Particle..") continue;
        for (int32_t id = span.first; id < span.end; ++id) {
            const BuiltinFunction* f = Function_Get(id);
            registered.push_back(std::string(f->name) + (f->argCount == -1 ? " *" : ""));
        }
    }
    Function_FreeTable();
    const std::vector<std::string> listed = ListedParticleNames();
    ASSERT_EQ(listed.size(), 78u);
    EXPECT_EQ(registered, listed);
}

}  // namespace
