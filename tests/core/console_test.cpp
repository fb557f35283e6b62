#include <gtest/gtest.h>

#include "core/console.h"

TEST(Console, PointersAreSet) {
    ASSERT_NE(g_DebugConsole, nullptr);
    ASSERT_NE(g_ReleaseConsole, nullptr);
}
