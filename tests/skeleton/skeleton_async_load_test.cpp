// Skeleton sprites through sprite load requests: the states frame by frame
// with the jobs on the main thread's queue, decoding on workers with many
// loads at once (some deleted mid-load), a missing text, a request deleted
// before its jobs ran, and a bundle read that never calls back timing out on
// a driven clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/job_manager.h"
#include "data/async_request.h"
#include "data/file_access.h"
#include "draw/sprite_async_load.h"
#include "draw/sprite_runtime.h"
#include "draw/sprite_table.h"
#include "graphics/texture_load_manager.h"
#include "graphics/texture_object.h"
#include "graphics/texture_table.h"
#include "platform/platform_paths.h"
#include "skeleton/skeleton_async_load.h"
#include "skeleton/skeleton_plugin.h"
#include "skeleton/skeleton_sprite_data.h"
#include "skeleton/spine_atlas.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton_fixtures.h"
#include "support/capture_console.h"
#include "support/test_env.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;

// Entries are not cleared between tests. Map ids come from s_nextMap, which only counts up, so a
// later test in the same process never reads a status left by an earlier one.
std::map<int32_t, double> s_status;  // Image Loaded "status" by map
int32_t s_nextMap = 0;

std::vector<double> s_delivered;
// Hands out the pending events and returns the statuses of those numbered 60, in delivery order.
// The callback captures nothing, so it collects into a file-level vector, emptied first so that
// each call returns only its own events.
std::vector<double> DeliverStatuses() {
    s_delivered.clear();
    LoadSave_ProcessRequests([](int32_t event, int32_t map) {
        if (event == 60) s_delivered.push_back(s_status[map]);
    });
    return s_delivered;
}

int64_t s_now = 0;
// Time stands still until a test moves s_now, so a timeout depends on the test's own steps and not
// on the machine's speed.
int64_t FakeClock() { return s_now; }

// Bundle reads that never call back until the test releases them.
struct StalledRead {
    void (*callback)(uint8_t*, int32_t, void*);
    void* user;
};
std::vector<StalledRead> s_stalled;
// Returns true without reading anything and keeps the callback with its user pointer, so the load
// goes on waiting. The path is ignored, so s_stalled does not tell which file a read was for.
bool StallingReader(const char*, void (*callback)(uint8_t*, int32_t, void*), void* user) {
    s_stalled.push_back({callback, user});
    return true;
}

// Gives each test its own save area and bundle, with the hero files in the save area, and a map
// service that records statuses. The settings are global to the process, so what a test switches
// must be put back in TearDown.
class SkeletonAsyncLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_save = Test_MakeTempDir("skeleton_async_save");
        m_bundle = Test_MakeTempDir("skeleton_async_bundle");
        Platform_SetSaveArea(m_save);
        Platform_SetBundle(m_bundle);
        Put(m_save, "hero.json", ReadSkeletonFixture("files/hero.json"));
        Put(m_save, "hero.atlas", ReadSkeletonFixture("files/hero.atlas"));
        Put(m_save, "hero.png", ReadFixtureFile("images/png_rgba.png"));
        // Must be read before the chunk handlers are installed, as they change this switch; read
        // later, TearDown would put back the changed value.
        m_yDown = SpineBone_GetYDown();
        Skeleton_RunnerPlugin().installChunkHandlers();
        Sprite_Init();
        g_TextureLoadManager.Init();
        SpriteAsyncLoad_Install(true);
        AsyncMapService maps;
        maps.create = [] { return s_nextMap++; };
        maps.destroy = [](int32_t) {};
        maps.addText = [](int32_t, const char*, const char*) {};
        // Only "status" is kept, under its map's id; other numbers and texts are dropped.
        maps.addNumber = [](int32_t map, const char* key, double v) {
            if (std::string(key) == "status") s_status[map] = v;
        };
        AsyncRequest_SetMapService(maps);
        m_jobs.Init();
        // The global points into the fixture, so TearDown clears it before the manager shuts down
        // and the fixture is destroyed.
        g_JobManager = &m_jobs;
    }
    void TearDown() override {
        SkeletonAsyncLoad_SetMainThreadJobs(false);
        g_JobManager = nullptr;
        m_jobs.Shutdown();
        SkeletonAsyncLoad_SetClock(nullptr);
        SkeletonAsyncLoad_SetTimeout(30'000'000);
        SkeletonAsyncLoad_SetBundleReader(nullptr);
        SpriteAsyncLoad_Install(false);
        LoadSave_ClearRequests();
        AsyncRequest_ResetMapService();
        Sprite_Free();
        GR_Texture_ResetTable();
        // Checked after the requests are cleared and the sprites freed: every test in this fixture
        // also fails if a load of its own is still alive here.
        EXPECT_EQ(SkeletonAsyncLoad_LiveCount(), 0);
        // The chunk handlers' texture hooks and y-down switch stay for the
        // process otherwise: atlases read later would make page objects that
        // only sprite data's disposal frees.
        SpineTexture_SetHooks(nullptr, nullptr);
        SpineBone_SetYDown(m_yDown);
    }
    // Binary mode keeps the image's bytes as they are; a file of the same name is replaced.
    static void Put(const std::string& root, const std::string& name, const std::string& bytes) {
        std::ofstream(root + "/" + name, std::ios::binary) << bytes;
    }
    // Steps the loader until its requests are gone (the jobs run meanwhile).
    bool UpdateUntilDone() {
        // Each pass runs the queued jobs before the update, so the update can act on what they
        // finished. The result is false if requests remain when WaitUntil gives up.
        return WaitUntil([this] {
            m_jobs.RunMainThreadJobs(1000);
            g_TextureLoadManager.Update();
            return SpriteAsyncLoad_RequestCount() == 0;
        });
    }
    std::string m_save, m_bundle;
    JobManager m_jobs;
    int32_t m_yDown = 0;
};

TEST_F(SkeletonAsyncLoadTest, StatesAdvanceFrameByFrameOnTheMainThreadQueue) {
    SkeletonAsyncLoad_SetMainThreadJobs(true);
    CaptureConsole console;
    const int32_t index = Sprite_AddExt("hero.json", 1, 5, 6, false);
    ASSERT_GE(index, 0);
    // 1: the texts are read and the parse job waits in the queue.
    std::vector<int32_t> states = {SpriteAsyncLoad_StateOf(index)};
    // The state is noted after the jobs and again after the update, so a step made by either is
    // seen. The limit of 8 frames makes a stuck load fail the comparison below instead of looping
    // for ever.
    for (int frame = 0; frame < 8 && SpriteAsyncLoad_StateOf(index) != -1; ++frame) {
        m_jobs.RunMainThreadJobs(1000);
        states.push_back(SpriteAsyncLoad_StateOf(index));
        g_TextureLoadManager.Update();
        states.push_back(SpriteAsyncLoad_StateOf(index));
    }
    // Only neighbouring repeats go: 1, 2, 2, 3 becomes 1, 2, 3, while a return to an earlier state
    // would still show.
    states.erase(std::unique(states.begin(), states.end()), states.end());
    // Parsed (2), page read and waited on (3), ready without worker decoding
    // (6), built (7), reported and finished (11), removed.
    EXPECT_EQ(states, (std::vector<int32_t>{1, 2, 3, 6, 7, 11, -1}));
    EXPECT_EQ(DeliverStatuses(), std::vector<double>{0});
    const CSprite* s = Sprite_Data(index);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, kSpriteKindSpine);
    EXPECT_EQ(s->frameCount, 0x7FFFFFFF);
    EXPECT_EQ(s->originX, 5);
    EXPECT_GT(s->width, 0);
    ASSERT_TRUE(SkeletonSpriteData_IsValid(s->skeletonData.get()));
    const TextureSlot* page = GR_Texture_GetEntry(SkeletonSpriteData_GetAtlasPageTexture(s->skeletonData.get(), 0));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width, 13);  // the image's size, not the atlas's 100 x 64
    EXPECT_EQ(s->skeletonData->atlas->renderHandle, nullptr);
    EXPECT_TRUE(console.Contains("Default skin name: default")) << console.Text();
}

TEST_F(SkeletonAsyncLoadTest, ManyLoadsDecodeOnWorkersAndDeletedOnesFreeWhatTheyHeld) {
    m_jobs.StartThreads();
    const std::string pixels = ReadFixtureFile("images/png_rgba.rgba");
    std::vector<int32_t> kept;
    int32_t deleted = 0;
    for (int i = 0; i < 10; ++i) {
        // The last argument alternates while every third load is deleted. Loads 2, 5 and 8 go and
        // seven stay, so both values occur among the deleted and the kept.
        const int32_t index = Sprite_AddExt("hero.json", 1, 0, 0, i % 2 == 0);
        ASSERT_GE(index, 0);
        if (i % 3 == 2) {
            EXPECT_TRUE(Sprite_Delete(index));
            ++deleted;
        } else {
            kept.push_back(index);
        }
        // One update between additions moves the earlier loads on, so later ones are added and
        // deleted while others are under way.
        g_TextureLoadManager.Update();
    }
    ASSERT_TRUE(UpdateUntilDone());
    std::vector<double> statuses = DeliverStatuses();
    // Workers may finish in any order, so the statuses are counted, not compared in sequence:
    // seven of 0 and three of -2.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0.0), int32_t(kept.size()));
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), -2.0), deleted);
    for (int32_t index : kept) {
        const SkeletonSpriteData* data = Sprite_Data(index)->skeletonData.get();
        ASSERT_TRUE(SkeletonSpriteData_IsValid(data));
        const TextureSlot* page = GR_Texture_GetEntry(SkeletonSpriteData_GetAtlasPageTexture(data, 0));
        ASSERT_TRUE(page && page->texture && page->texture->pixels) << index;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(page->texture->pixels), pixels.size()), pixels);
    }
}

TEST_F(SkeletonAsyncLoadTest, AMissingOrBrokenTextEndsInState13) {
    SkeletonAsyncLoad_SetMainThreadJobs(true);
    Put(m_save, "alone.json", ReadSkeletonFixture("files/hero.json"));  // no alone.atlas
    Put(m_save, "bad.atlas", ReadSkeletonFixture("files/hero.atlas"));
    // The slot names bone "x" but the only bone is "root". The atlas beside it is a good one, so
    // the failure comes from this text.
    Put(m_save, "bad.json", "{\"bones\":[{\"name\":\"root\"}],\"slots\":[{\"name\":\"s\",\"bone\":\"x\"}]}");
    CaptureConsole console;
    for (const char* name : {"alone.json", "bad.json"}) {
        const int32_t index = Sprite_AddExt(name, 1, 0, 0, false);
        m_jobs.RunMainThreadJobs(1000);
        EXPECT_EQ(SpriteAsyncLoad_StateOf(index), 13) << name;
    }
    ASSERT_TRUE(UpdateUntilDone());
    EXPECT_EQ(DeliverStatuses(), (std::vector<double>{-4, -4}));
    EXPECT_TRUE(console.Contains("Error: Slot bone not found: x")) << console.Text();
}

TEST_F(SkeletonAsyncLoadTest, ARequestDeletedBeforeItsJobsRanFreesItsTexts) {
    SkeletonAsyncLoad_SetMainThreadJobs(true);
    const int32_t index = Sprite_AddExt("hero.json", 1, 0, 0, false);
    // The load counts as live as soon as the sprite is added, before any job has run.
    EXPECT_EQ(SkeletonAsyncLoad_LiveCount(), 1);
    EXPECT_TRUE(Sprite_Delete(index));
    ASSERT_TRUE(UpdateUntilDone());
    m_jobs.RunMainThreadJobs(1000);  // the parse job finds nothing
    EXPECT_EQ(DeliverStatuses(), std::vector<double>{-2});
    EXPECT_EQ(SkeletonAsyncLoad_LiveCount(), 0);
}

TEST_F(SkeletonAsyncLoadTest, AReadThatNeverCallsBackTimesOut) {
    SkeletonAsyncLoad_SetMainThreadJobs(true);
    SkeletonAsyncLoad_SetClock(FakeClock);
    SkeletonAsyncLoad_SetTimeout(5'000'000);
    SkeletonAsyncLoad_SetBundleReader(StallingReader);
    s_now = 100;
    // With the texts moved out of the save area, the load has to ask the bundle reader, which
    // stalls.
    fs::rename(m_save + "/hero.json", m_bundle + "/hero.json");
    fs::rename(m_save + "/hero.atlas", m_bundle + "/hero.atlas");
    const int32_t index = Sprite_AddExt("hero.json", 1, 0, 0, false);
    // Both texts, skeleton and atlas, are asked for while the sprite is being added, before any
    // job or update runs.
    ASSERT_EQ(s_stalled.size(), 2u);
    for (int frame = 0; frame < 3; ++frame) {
        m_jobs.RunMainThreadJobs(1000);
        g_TextureLoadManager.Update();
        EXPECT_EQ(SpriteAsyncLoad_StateOf(index), 1);  // waiting, the job yielding
    }
    // One past the limit: the clock goes from 100 to 5'000'101, so 5'000'001 has passed against a
    // timeout of 5'000'000.
    s_now += 5'000'001;
    m_jobs.RunMainThreadJobs(1000);
    EXPECT_EQ(SpriteAsyncLoad_StateOf(index), 13);
    ASSERT_TRUE(UpdateUntilDone());
    EXPECT_EQ(DeliverStatuses(), std::vector<double>{-4});
    // The reads call back after all: what they bring is freed.
    for (const StalledRead& read : s_stalled) {
        int32_t size = 0;
        // The request is already gone, yet the user pointer must still be valid here. Both reads
        // get the skeleton's text, as the content no longer matters, and each gets a buffer of its
        // own because the callback takes it over.
        read.callback(LoadSave_ReadBundleFile("hero.json", &size), size, read.user);
    }
    s_stalled.clear();
}

}  // namespace
