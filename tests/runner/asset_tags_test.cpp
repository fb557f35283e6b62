// The tag tables past their first size: many assets, each found again after
// the table has grown, and names interned once however often they are added.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runner/asset_tags.h"

namespace {

class AssetTags : public ::testing::Test {
protected:
    void SetUp() override { TagManager_Reset(); }
    void TearDown() override { TagManager_Reset(); }
};

TEST_F(AssetTags, ManyAssetsKeepTheirListsAsTheTablesGrow) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("tag" + std::to_string(i));
    for (int32_t index = 0; index < 300; ++index) {
        const std::vector<const char*> tags{names[index % 40].c_str(), "common"};
        ASSERT_TRUE(TagManager_AddTags(index, index % 3, tags)) << index;
    }
    for (int32_t index = 0; index < 300; ++index) {
        std::vector<const char*> tags;
        ASSERT_TRUE(TagManager_GetTags(index, index % 3, &tags)) << index;
        ASSERT_EQ(tags.size(), 2u);
        EXPECT_EQ(std::string(tags[0]), names[index % 40]);
        EXPECT_FALSE(TagManager_GetTags(index, index % 3 + 3, &tags));
    }
    // One stored copy per name: the same pointer in every list.
    std::vector<const char*> first, other;
    TagManager_GetTags(0, 0, &first);
    TagManager_GetTags(40, 1, &other);
    EXPECT_EQ(first[0], other[0]);
    EXPECT_EQ(first[1], other[1]);

    EXPECT_EQ(TagManager_FindAssets({"common"}, -1).size(), 300u);
    EXPECT_EQ(TagManager_FindAssets({"common"}, 1).size(), 100u);
    const auto found = TagManager_FindAssets({"tag7", "nothing"}, -1);
    std::set<std::pair<int32_t, int32_t>> seen(found.begin(), found.end());
    EXPECT_EQ(seen.size(), found.size()) << "each asset once";
    EXPECT_EQ(found.size(), 8u);  // 7, 47, ..., 287
    EXPECT_TRUE(TagManager_FindAssets({"nothing"}, -1).empty());
}

}  // namespace
