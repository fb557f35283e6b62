// Skeleton sprite data from files: path splitting, the save area before the
// bundle, page images of every kind read back against the codec fixtures'
// reference pixels, confinement and short raw files, the size of a skeleton
// sprite and the attachment names of a slot.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "platform/platform_paths.h"
#include "skeleton/skeleton_file_loading.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/spine_atlas.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton_fixtures.h"
#include "support/capture_console.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The raw page layout: "RAW ", width, height, format 0, then the pixels.
std::string RawImage(uint32_t width, uint32_t height, const std::string& pixels) {
    std::string out = "RAW ";
    for (uint32_t v : {width, height, 0u})
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
    return out + pixels;
}

// A one-page atlas naming page, and a skeleton whose slot shows region "a".
std::string Atlas(const std::string& page) {
    return page + "\nsize: 100, 64\nformat: RGBA8888\nfilter: Linear, Linear\nrepeat: none\na\n  bounds: 0, 0, 10, 20\n";
}
const char* kJson = R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root","attachment":"a"}],
  "skins":[{"name":"default","attachments":{"s":{"a":{"width":10,"height":20}}}}]})";

// The pixels a page's texture holds, or "" without texture.
std::string PagePixels(const SkeletonSpriteData* record) {
    const TextureSlot* slot = GR_Texture_GetEntry(SkeletonSpriteData_GetAtlasPageTexture(record, 0));
    if (!slot || !slot->texture || !slot->texture->pixels) return "";
    const TextureObject* t = slot->texture;
    return std::string(reinterpret_cast<const char*>(t->pixels), size_t(t->width) * t->height * 4);
}

class SkeletonFileLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        SkeletonSpriteData_InstallHooks();
        m_save = Test_MakeTempDir("skeleton_files_save");
        m_bundle = Test_MakeTempDir("skeleton_files_bundle");
        Platform_SetSaveArea(m_save + "/area");
        Platform_SetBundle(m_bundle);
        fs::create_directories(m_save + "/area");
    }
    void TearDown() override {
        GR_Texture_ResetTable();
        SpineTexture_SetHooks(nullptr, nullptr);  // as the sprite data tests leave them
    }
    // The record of a synchronous load; the test disposes it.
    static SkeletonSpriteData* Load(const char* path) { return SkeletonSpriteData_LoadFromFile(path, -1); }
    std::string m_save, m_bundle;
};

TEST_F(SkeletonFileLoadingTest, PathsSplitIntoDirectoryAndBaseName) {
    struct Case {
        const char* path;
        const char* directory;
        const char* base;
    } cases[] = {{"sprites/hero.json", "sprites/", "hero"}, {"a.b/c", "a.b/", "c"},   {"hero", "", "hero"},
                 {"x\\y.z.json", "x\\", "y.z"},             {"d/e/", "d/e/", ""},     {"", "", ""}};
    for (const Case& c : cases) {
        std::string directory, base;
        SkeletonPath_Split(c.path, &directory, &base);
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(base, c.base) << c.path;
    }
}

TEST_F(SkeletonFileLoadingTest, TheSaveAreaWinsAndThePageTakesTheImagesSize) {
    const std::string area = m_save + "/area/";
    WriteFile(area + "sprites/hero.json", ReadSkeletonFixture("files/hero.json"));
    WriteFile(area + "sprites/hero.atlas", ReadSkeletonFixture("files/hero.atlas"));
    WriteFile(area + "sprites/hero.png", ReadFixtureFile("images/png_rgba.png"));
    // The bundle's atlas names a page that does not exist: it must not be read.
    WriteFile(m_bundle + "/sprites/hero.atlas", Atlas("gone.png"));
    CaptureConsole console;
    SkeletonSpriteData* record = Load("sprites/hero.json");
    ASSERT_TRUE(SkeletonSpriteData_IsValid(record)) << SkeletonSpriteData_Error(record);
    const SpineAtlasPage* page = record->atlas->pages;
    EXPECT_STREQ(page->name, "hero.png");
    // The atlas says 100 x 64; the image is 13 x 11 and the texture its size.
    EXPECT_EQ(page->width, 13);
    EXPECT_EQ(page->height, 11);
    EXPECT_EQ(PagePixels(record), ReadFixtureFile("images/png_rgba.rgba"));
    EXPECT_TRUE(console.Contains("First region name: a, x: 0, y: 0\n")) << console.Text();
    EXPECT_TRUE(console.Contains("First page name: hero.png, size: 13, 11\n")) << console.Text();
    EXPECT_TRUE(console.Contains("Default skin name: default\n")) << console.Text();
    SkeletonSpriteData_Dispose(record);

    // Only the bundle has the texts now: they are read from there.
    fs::remove_all(area + "sprites");
    WriteFile(m_bundle + "/sprites/hero.json", kJson);
    record = Load("sprites/hero.json");
    ASSERT_TRUE(SkeletonSpriteData_IsValid(record));
    EXPECT_STREQ(record->atlas->pages->name, "gone.png");
    EXPECT_EQ(SkeletonSpriteData_GetAtlasPageTexture(record, 0), -1);
    SkeletonSpriteData_Dispose(record);
}

TEST_F(SkeletonFileLoadingTest, PageImagesOfEveryKindReadBack) {
    const std::string rgba = ReadFixtureFile("images/png_rgba.rgba");
    const std::string png = ReadFixtureFile("images/png_rgba.png");
    struct Case {
        const char* name;
        std::string bytes;
        std::string pixels;  // "" for no texture
    } cases[] = {
        {"png", png, rgba},
        {"qoi", ReadFixtureFile("images/qoi_pattern.qoi"), ReadFixtureFile("images/qoi_pattern.rgba")},
        {"qoi wrapped", ReadFixtureFile("images/qoi_pattern_bz2.qoi"), ReadFixtureFile("images/qoi_pattern.rgba")},
        {"jpeg", ReadFixtureFile("images/jpeg_rgb_444.jpg"), ReadFixtureFile("images/jpeg_rgb_444.rgba")},
        {"gif", ReadFixtureFile("images/gif_local.gif"), ReadFixtureFile("images/gif_local.rgba")},
        {"raw", RawImage(13, 11, rgba), rgba},
        {"raw cut short", RawImage(13, 11, rgba.substr(0, rgba.size() - 1)), ""},
        {"raw header only", RawImage(13, 11, ""), ""},
        {"raw too large", RawImage(100000, 100000, rgba), ""},
        {"raw under 16 bytes", "RAW \x0d\0\0\0", ""},
        {"astc", ReadFixtureFile("images/astc_4x4.astc"), ""},  // a texture of its source, checked below
        // 3 x 3 blocks: no footprint of the format.
        {"astc damaged", std::string("\x13\xab\xa1\x5c\x03\x03\x01\x0d\x00\x00\x0b\x00\x00\x01\x00\x00", 16) + rgba,
         ""},
        {"png cut short", png.substr(0, png.size() / 2), ""},
        {"text", "not an image", ""},
    };
    for (const Case& c : cases) {
        const std::string area = m_save + "/area/";
        WriteFile(area + "k.json", kJson);
        WriteFile(area + "k.atlas", Atlas("page.img"));
        WriteFile(area + "page.img", c.bytes);
        CaptureConsole console;
        SkeletonSpriteData* record = Load("k.json");
        ASSERT_TRUE(SkeletonSpriteData_IsValid(record)) << c.name;
        EXPECT_EQ(PagePixels(record), c.pixels) << c.name;
        if (std::string(c.name) == "astc") {
            // The blocks go to the texture whole, decoded or sent as they are at upload.
            const TextureSlot* slot = GR_Texture_GetEntry(SkeletonSpriteData_GetAtlasPageTexture(record, 0));
            ASSERT_TRUE(slot && slot->texture);
            EXPECT_EQ(slot->texture->sourceLength, int32_t(c.bytes.size()));
            EXPECT_EQ(slot->width, 40);
            EXPECT_EQ(slot->height, 24);
        } else if (c.pixels.empty()) {
            EXPECT_EQ(SkeletonSpriteData_GetAtlasPageTexture(record, 0), -1) << c.name;
        }
        if (std::string(c.name) == "astc damaged") {
            EXPECT_TRUE(console.Contains("Skeleton page page.img: FAILED: Unknown texture format. 5ca1ab13"))
                << console.Text();
        }
        SkeletonSpriteData_Dispose(record);
    }
}

TEST_F(SkeletonFileLoadingTest, PageNamesCannotLeaveTheSaveAreaOrTheBundle) {
    // The image lies beside the save area and the bundle, one level up.
    WriteFile(m_save + "/x.png", ReadFixtureFile("images/png_rgba.png"));
    WriteFile(m_bundle + "/../x.png", ReadFixtureFile("images/png_rgba.png"));
    WriteFile(m_save + "/area/k.json", kJson);
    for (const std::string& page : {std::string("../x.png"), m_save + "/x.png"}) {
        WriteFile(m_save + "/area/k.atlas", Atlas(page));
        SkeletonSpriteData* record = Load("k.json");
        ASSERT_TRUE(SkeletonSpriteData_IsValid(record)) << page;
        EXPECT_EQ(SkeletonSpriteData_GetAtlasPageTexture(record, 0), -1) << page;
        SkeletonSpriteData_Dispose(record);
    }
    std::filesystem::remove(m_bundle + "/../x.png");
}

TEST_F(SkeletonFileLoadingTest, AMissingOrBrokenTextLeavesTheRecordInvalid) {
    const std::string area = m_save + "/area/";
    WriteFile(area + "only.json", kJson);  // no only.atlas anywhere
    WriteFile(area + "bad.json", "{\"bones\":[{\"name\":\"root\"}],\"slots\":[{\"name\":\"s\",\"bone\":\"x\"}]}");
    WriteFile(area + "bad.atlas", Atlas("none.png"));
    CaptureConsole console;
    SkeletonSpriteData* record = Load("only.json");
    EXPECT_FALSE(SkeletonSpriteData_IsValid(record));
    EXPECT_EQ(record->atlas, nullptr);
    EXPECT_EQ(record->reader, nullptr);
    SkeletonSpriteData_Dispose(record);
    record = Load("bad.json");
    EXPECT_FALSE(SkeletonSpriteData_IsValid(record));
    EXPECT_TRUE(console.Contains("Error: Slot bone not found: x\n")) << console.Text();
    SkeletonSpriteData_Dispose(record);
}

TEST_F(SkeletonFileLoadingTest, SizeComesFromTheFirstSkinThatShowsAnything) {
    const std::string atlas = Atlas("none.png") + "b\n  bounds: 10, 0, 6, 6\n";
    struct Case {
        const char* json;
        bool measured;
        int32_t width, height;
    } cases[] = {
        // The default skin's region: corners at +-5, +-10 about the root.
        {kJson, true, 10, 20},
        // A default skin without attachments: the next skin's region counts;
        // its corners (-2.3, -3.5) and (3.7, 3.5) are truncated as they come.
        {R"({"bones":[{"name":"root","x":0.7}],"slots":[{"name":"s","bone":"root","attachment":"b"}],
            "skins":[{"name":"default","attachments":{}},
                     {"name":"red","attachments":{"s":{"b":{"width":6,"height":7}}}}]})",
         true, 5, 6},
        // A mesh measures by its vertices.
        {R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root","attachment":"m"}],
            "skins":[{"name":"default","attachments":{"s":{"m":{"type":"mesh","path":"a","uvs":[0,0,1,0,1,1],
              "triangles":[0,1,2],"vertices":[0,0,30,0,30,12],"hull":3}}}}]})",
         true, 30, 12},
        // Nothing shows in any skin.
        {R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root"}],"skins":[{"name":"default"}]})", false,
         0, 0},
    };
    for (const Case& c : cases) {
        WriteFile(m_save + "/area/m.json", c.json);
        WriteFile(m_save + "/area/m.atlas", atlas);
        SkeletonSpriteData* record = Load("m.json");
        ASSERT_TRUE(SkeletonSpriteData_IsValid(record)) << c.json << SkeletonSpriteData_Error(record);
        int32_t width = -1, height = -1;
        EXPECT_EQ(SkeletonSpriteData_ComputeSize(record, &width, &height), c.measured) << c.json;
        EXPECT_EQ(width, c.width) << c.json;
        EXPECT_EQ(height, c.height) << c.json;
        SkeletonSpriteData_Dispose(record);
    }
}

TEST_F(SkeletonFileLoadingTest, AttachmentNamesOfASlotAreDistinctAndSorted) {
    WriteFile(m_save + "/area/hero.json", ReadSkeletonFixture("files/hero.json"));
    WriteFile(m_save + "/area/hero.atlas", ReadSkeletonFixture("files/hero.atlas"));
    SkeletonSpriteData* record = Load("hero.json");
    ASSERT_TRUE(SkeletonSpriteData_IsValid(record));
    EXPECT_EQ(SkeletonSpriteData_FillSpriteInfo(record, "s"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(SkeletonSpriteData_FillSpriteInfo(record, "t").empty());
    EXPECT_TRUE(SkeletonSpriteData_FillSpriteInfo(record, "nope").empty());
    EXPECT_TRUE(SkeletonSpriteData_FillSpriteInfo(nullptr, "s").empty());
    SkeletonSpriteData_Dispose(record);
}

}  // namespace
