// Skeleton sprite data from chunk payloads: texts unscrambled in place, atlas
// pages given the sprite's page entries (pages past the records reuse the
// last), the page queries, and a document that does not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/texture_table.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/spine_atlas.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton_fixtures.h"

namespace {

// The texts as a payload stores them, then the page records.
std::vector<uint8_t> Payload(const std::string& json, const std::string& atlas,
                             const std::vector<std::pair<uint32_t, uint32_t>>& pages) {
    std::vector<uint8_t> out(json.begin(), json.end());
    out.insert(out.end(), atlas.begin(), atlas.end());
    SkeletonText_Scramble(out.data(), json.size());
    SkeletonText_Scramble(out.data() + json.size(), atlas.size());
    for (auto [w, h] : pages)
        for (uint32_t v : {w, h, 0u})
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    return out;
}

class SkeletonSpriteDataTest : public ::testing::Test {
protected:
    void SetUp() override { SkeletonSpriteData_InstallHooks(); }
    void TearDown() override {
        GR_Texture_ResetTable();
        // Left installed, the hooks would give atlases read later (the
        // hand-written documents) page objects only sprite data's disposal frees.
        SpineTexture_SetHooks(nullptr, nullptr);
    }
};

TEST_F(SkeletonSpriteDataTest, ScramblingIsUndoneInPlace) {
    std::string text = "{\"bones\":[]}";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    SkeletonText_Scramble(bytes.data(), bytes.size());
    EXPECT_NE(std::string(bytes.begin(), bytes.end()), text);
    SkeletonText_Unscramble(bytes.data(), bytes.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
}

TEST_F(SkeletonSpriteDataTest, PagesTakeTheSpritesPageEntries) {
    const std::string json = ReadSkeletonFixture("moves.json"), atlas = ReadSkeletonFixture("hero.atlas");
    std::vector<uint8_t> payload = Payload(json, atlas, {{100, 64}});
    TexturePageEntry entry{};
    entry.page = 7;
    TexturePageEntry* entries[] = {&entry};
    SkeletonSpriteData* record = SkeletonSpriteData_LoadFromChunk(
        payload.data(), static_cast<uint32_t>(json.size()), static_cast<uint32_t>(atlas.size()), 1,
        payload.data() + json.size() + atlas.size(), entries, 1);
    ASSERT_TRUE(SkeletonSpriteData_IsValid(record)) << SkeletonSpriteData_Error(record);
    EXPECT_EQ(memcmp(payload.data(), json.data(), json.size()), 0);  // unscrambled in place
    EXPECT_FALSE(record->premultiplied);
    ASSERT_EQ(SkeletonSpriteData_GetAtlasPageCount(record), 2);
    // The atlas's second page has no record of its own: it reuses the last.
    for (SpineAtlasPage* page = record->atlas->pages; page; page = page->next) {
        EXPECT_EQ(page->width, 100);
        EXPECT_EQ(page->height, 64);
        ASSERT_NE(page->renderHandle, nullptr);
        EXPECT_EQ(static_cast<SkeletonPageObject*>(page->renderHandle)->pageEntry, &entry);
    }
    for (int32_t n : {-1, 0, 1, 5}) EXPECT_EQ(SkeletonSpriteData_GetAtlasPageTexture(record, n), 7) << n;
    EXPECT_NE(SpineSkeletonData_FindAnimation(record->data, "walk"), nullptr);
    SkeletonSpriteData_Dispose(record);
}

TEST_F(SkeletonSpriteDataTest, ADocumentThatDoesNotReadLeavesTheRecordInvalid) {
    const std::string json = R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"b"}]})";
    const std::string atlas = ReadSkeletonFixture("hero.atlas");
    std::vector<uint8_t> payload = Payload(json, atlas, {});
    SkeletonSpriteData* record =
        SkeletonSpriteData_LoadFromChunkV1(payload.data(), static_cast<uint32_t>(json.size()),
                                           static_cast<uint32_t>(atlas.size()), 0, 32, 16, nullptr, 0);
    EXPECT_FALSE(SkeletonSpriteData_IsValid(record));
    EXPECT_STREQ(SkeletonSpriteData_Error(record), "Slot bone not found: b");
    // Without an image after the texts the one page has its size but no texture.
    EXPECT_EQ(record->atlas->pages->width, 32);
    EXPECT_EQ(SkeletonSpriteData_GetAtlasPageTexture(record, 0), -1);
    SkeletonSpriteData_Dispose(record);
    EXPECT_EQ(SkeletonSpriteData_GetAtlasPageTexture(nullptr, 0), -1);
    EXPECT_EQ(SkeletonSpriteData_GetAtlasPageCount(nullptr), 0);
}

TEST_F(SkeletonSpriteDataTest, OlderPayloadsDecodeThePageImageAfterTheTexts) {
    // The page takes a texture of its own and the decoded image's size (the
    // stated 500 x 500 gives way); an image that does not decode, or bytes
    // cut short, leave the page without texture.
    const std::string json = ReadSkeletonFixture("moves.json"), atlas = ReadSkeletonFixture("hero.atlas");
    const std::string png = ReadFixtureFile("textures/page.png");
    struct Case {
        std::string image;
        size_t length;
        bool textured;
    } cases[] = {{png, png.size(), true},
                 {png, png.size() / 2, false},
                 {ReadFixtureFile("textures/page_corrupt.png"), SIZE_MAX, false},
                 {"not an image", 12, false}};
    for (Case& c : cases) {
        std::vector<uint8_t> payload = Payload(json, atlas, {});
        payload.insert(payload.end(), c.image.begin(), c.image.end());
        const size_t after = json.size() + atlas.size();
        SkeletonSpriteData* record = SkeletonSpriteData_LoadFromChunkV1(
            payload.data(), static_cast<uint32_t>(json.size()), static_cast<uint32_t>(atlas.size()), 0, 500, 500,
            payload.data() + after, std::min(c.length, payload.size() - after));
        ASSERT_TRUE(SkeletonSpriteData_IsValid(record));
        const SpineAtlasPage* page = record->atlas->pages;
        const int32_t texture = SkeletonSpriteData_GetAtlasPageTexture(record, 0);
        if (c.textured) {
            EXPECT_GE(texture, 0);
            EXPECT_EQ(page->width, 64);
            EXPECT_EQ(page->height, 64);
            ASSERT_NE(page->next, nullptr);  // every page line decodes its own texture
            EXPECT_NE(SkeletonSpriteData_GetAtlasPageTexture(record, 1), texture);
        } else {
            EXPECT_EQ(texture, -1);
        }
        SkeletonSpriteData_Dispose(record);
        if (c.textured) {
            EXPECT_EQ(GR_Texture_GetEntry(texture), nullptr);  // freed with the record
        }
    }
}

}  // namespace
