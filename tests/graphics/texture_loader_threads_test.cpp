// Decode jobs on real workers ending while the main thread cancels and
// unloads their group (run under the thread sanitizer by the tsan build):
// every request ends, nothing leaks, and the group loads whole afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/job_manager.h"
#include "texture_loader_fixture.h"

namespace {

class TextureLoaderThreads : public TextureLoaderTest {
protected:
    void SetUp() override {
        TextureLoaderTest::SetUp();
        ImageJobs_SetHeld(false);
        m_jobs.Init();
        m_jobs.StartThreads();
        g_JobManager = &m_jobs;
    }
    void TearDown() override {
        // Requests still decoding end before the workers go.
        EXPECT_TRUE(Drain());
        g_JobManager = nullptr;
        m_jobs.Shutdown();
        TextureLoaderTest::TearDown();
    }

    // Frames until no request is left, waiting at most 30 s for the workers.
    static bool Drain() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (g_TextureLoadManager.FirstTextureRequest() || g_TextureLoadManager.FirstGroupRequest()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            g_TextureLoadManager.Update();
            std::this_thread::yield();
        }
        return true;
    }

    JobManager m_jobs;
};

TEST_F(TextureLoaderThreads, DecodesEndingWhileTheGroupIsCancelledAndUnloaded) {
    constexpr int32_t kPages = 8;
    GameBuilder game;
    GameBuilder::TextureGroupEntry group{"many", "pages", ".png", 1, {}, {}, {}, {}};
    for (int32_t i = 0; i < kPages; ++i) {
        game.texturePages.push_back({0, 0, 64, 64, uint32_t(i), {}});
        group.textures.push_back(i);
        game.pageFiles.push_back({"pages/many_" + std::to_string(i) + ".png",
                                  TestLoader_Png(0xFF000000u | uint32_t(i * 20), 0xFFFFFFFFu)});
    }
    game.textureGroups = {group};
    ASSERT_TRUE(LoadGame(game)) << DebugLog();

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(g_TextureLoadManager.LoadGroup(0, true, true));
        g_TextureLoadManager.Update();  // read
        g_TextureLoadManager.Update();  // decode jobs submitted
        if (round % 2 == 0)
            g_TextureLoadManager.CancelGroupRequests(0, true);
        else
            EXPECT_TRUE(g_TextureLoadManager.UnloadGroup(0));
        ASSERT_TRUE(Drain());
        EXPECT_EQ(g_TextureLoadManager.TextureRequestCount(), 0);
        EXPECT_TRUE(g_TextureLoadManager.UnloadGroup(0));
        EXPECT_EQ(TextureGroup_GetStatus(0), kTextureGroupUnloaded);
    }

    // Left alone, the group loads whole and reaches the GPU.
    ASSERT_TRUE(g_TextureLoadManager.LoadGroup(0, true, true));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(TextureGroup_GetStatus(0), kTextureGroupFetched);
    for (int32_t i = 0; i < kPages; ++i) EXPECT_EQ(GR_Texture_GetEntry(i)->texture->width, 64);
}

}  // namespace
