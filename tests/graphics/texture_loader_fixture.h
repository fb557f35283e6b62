// Games with texture groups, embedded images and page files, loaded through
// the game file's passes onto the headless device, with the texture loading
// manager installed as start-up installs it and decode jobs held until the
// test runs them (ImageJobs_SetHeld). The bundle and the save area are the
// folders "bundle" and "save" of a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/batch_hooks.h"
#include "graphics/embedded_images.h"
#include "graphics/image_codecs.h"
#include "graphics/matrix_set.h"
#include "graphics/primitives.h"
#include "graphics/texture_emitters.h"
#include "graphics/texture_groups.h"
#include "graphics/texture_load_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "platform/platform_paths.h"
#include "runner/game_file_fixture.h"
#include "support/graphics_device.h"
#include "support/test_env.h"

// A size x size PNG: colour `a` with a square of colour `b` in its top-left
// quarter (colours 0xAABBGGRR).
inline std::vector<uint8_t> TestLoader_Png(uint32_t a, uint32_t b, int32_t size = 64) {
    std::vector<uint8_t> pixels(size_t(size) * size * 4);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x) {
            const uint32_t c = x < size / 2 && y < size / 2 ? b : a;
            for (int k = 0; k < 4; ++k) pixels[(size_t(y) * size + x) * 4 + k] = uint8_t(c >> (8 * k));
        }
    const std::string path = Test_MakeTempDir("loader_png") + "/image.png";
    if (!TestGraphics_WritePng(path, pixels.data(), size, size)) return {};
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Colours of the standard game's pictures.
constexpr uint32_t kSpriteColour = 0xFF2020E0, kFallbackColour = 0xFF20C020, kPageColour = 0xFFE08020;

class TextureLoaderTest : public GameFileTest {
protected:
    void SetUp() override {
        GameFileTest::SetUp();
        ASSERT_TRUE(TestGraphics_Start(64, 64)) << "no OpenGL ES device";
        m_root = Test_MakeTempDir("texture_loader");
        m_dir = m_root + "/bundle";
        Platform_SetBundle(m_dir);
        Platform_SetSaveArea(m_root + "/save");
        GR_Texture_ResetTable();
        GR_Texture_SetPageLoader({});
        TextureLoadManager_InstallPageLoader();
        g_TextureLoadManager.Reset();
        g_TextureLoadManager.Init();
        GameLoadServices services{};
        services.createTexture = GR_Texture_CreateForPage;
        services.texturesLoaded = TextureGroup_TexturesLoaded;
        GameFile_SetServices(services);
        GameFile_SetChunkHandler(ChunkTag("TGIN"), TextureGroup_ParseChunk);
        GameFile_SetChunkHandler(ChunkTag("EMBI"), EmbeddedImage_LoadChunk);
        ImageJobs_SetHeld(true);
        GR_Draw_Reset();
        GR_Batch_Reset();
    }

    void TearDown() override {
        ImageJobs_SetHeld(false);
        g_TextureLoadManager.Reset();
        GR_Texture_FreeAll();
        TextureGroup_Clear();
        EmbeddedImage_Clear();
        GR_Texture_SetPageLoader({});
        g_TextureDebugLevel = 0;
        TestGraphics_Stop();
        Platform_SetBundle("");
        Platform_SetSaveArea("");
        GameFileTest::TearDown();
    }

    // Loads the game and writes its page files into the bundle (paths from
    // there: "../save/x" lands in the save area).
    bool LoadGame(GameBuilder& game) { return GameBuilder_WritePageFiles(game, m_dir) && Load(game); }

    // The standard game: page 0 (embedded, the default sprite's picture) and
    // page 2 (embedded, "__fallbacktexture__") in "__QB__"; page 1 of the
    // dynamic group "level" in the bundle file "level_0.png". TPAG entry n
    // shows page n whole.
    static GameBuilder StandardGame() {
        GameBuilder game;
        game.texturePages = {{0, 0, 64, 64, 0, TestLoader_Png(kSpriteColour, 0xFFFFFFFF)},
                             {0, 0, 64, 64, 0, {}},
                             {0, 0, 64, 64, 0, TestLoader_Png(kFallbackColour, 0xFF000000)}};
        for (int32_t page = 0; page < 3; ++page) {
            game.texturePageEntries.push_back(page);
            game.texturePageRects.push_back({0, 0, 64, 64, 0, 0, 64, 64, 64, 64});
        }
        game.textureGroups = {{"__QB__", "", "", 0, {0, 2}, {}, {}, {}}, {"level", "", ".png", 1, {1}, {7}, {}, {}}};
        game.embeddedImages = {{"__fallbacktexture__", 2}};
        game.pageFiles = {{"level_0.png", TestLoader_Png(kPageColour, 0xFFFF00FF)}};
        return game;
    }

    // Draws TPAG entry n over the 64 x 64 target.
    static void DrawEntry(int32_t n) {
        GR_D3D_SetView2D(0, 0, 64, 64, 0);
        GR_D3D_SetViewAreaFromRect(0, 0, 64, 64, 0);
        GR_Draw_Clear(0xFF303030);
        GR_TPE_Draw(GR_Texture_PageEntry(n), 0, 0);
        GR_Batch_Flush();
    }

    // The first request of the slot, or null.
    static TextureLoadRequest* RequestOf(int32_t slot) {
        for (TextureLoadRequest* r = g_TextureLoadManager.FirstTextureRequest(); r; r = r->next)
            if (r->slot == slot) return r;
        return nullptr;
    }
    static int32_t StateOf(int32_t slot) {
        const TextureLoadRequest* r = RequestOf(slot);
        return r ? r->state.load() : -1;
    }
    static int32_t GroupIndex(const char* name) {
        int32_t index = -1;
        TextureGroup_FindByName(name, &index);
        return index;
    }
    // Frames until the loader has nothing left (at most `frames`).
    static void Settle(int frames = 20) {
        for (int i = 0; i < frames; ++i) {
            ImageJobs_RunHeld(-1);
            g_TextureLoadManager.Update();
            if (!g_TextureLoadManager.FirstTextureRequest() && !g_TextureLoadManager.FirstGroupRequest()) return;
        }
    }

    std::string m_root;
    std::string m_dir;  // the bundle
};
