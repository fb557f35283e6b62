// The skeleton plug-in puts its 54 names into the Graphic group at their
// listed place (tests/fixtures/builtin_groups.txt): after the surface names,
// before the vector-sprite anti-aliasing names.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "runner/builtin_registration.h"
#include "support/test_env.h"
#include "value/builtin_registry.h"

namespace {

std::vector<std::string> ListedGraphicNames() {
    std::ifstream in(Test_DataPath("builtin_groups.txt"));
    std::vector<std::string> names;
    std::string line, group;
    while (std::getline(in, line)) {
        if (line.rfind("group ", 0) == 0) group = line.substr(6);
        else if (group == "Graphic.." && !line.empty() && line[0] != '#') names.push_back(line);
    }
    return names;
}

// The 54 names from skeleton_animation_set on, with the name before and after.
std::vector<std::string> SkeletonSlice(const std::vector<std::string>& names) {
    auto first = std::find(names.begin(), names.end(), "skeleton_animation_set");
    if (first == names.begin() || names.end() - first < 55) return {};
    return std::vector<std::string>(first - 1, first + 55);
}

TEST(SkeletonRegistration, TheFiftyFourNamesSitBetweenTheSurfaceAndAntiAliasingNames) {
    Function_FreeTable();
    InitWFLFunctions();
    std::vector<std::string> registered;
    for (const RegistrationSpan& span : Registration_LastSpans()) {
        if (std::string(span.label) != "Graphic..") continue;
        for (int32_t id = span.first; id < span.end; ++id) {
            const BuiltinFunction* f = Function_Get(id);
            registered.push_back(std::string(f->name) + (f->argCount == -1 ? " *" : ""));
        }
    }
    Function_FreeTable();
    const std::vector<std::string> listed = SkeletonSlice(ListedGraphicNames());
    ASSERT_EQ(listed.size(), 56u);
    EXPECT_EQ(listed.front(), "surface_copy_part");
    EXPECT_EQ(listed.back(), "draw_enable_swf_aa");
    EXPECT_EQ(SkeletonSlice(registered), listed);
}

}  // namespace
