// Decode jobs on the JobManager's workers: the same pixels as the synchronous
// decoders, (null, -1, -1) on failure, refusals at submission.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/job_manager.h"
#include "graphics/image_codecs.h"
#include "image_test_support.h"
#include "support/capture_console.h"

namespace {

// Encoded fixture bytes go to a decode job, and the job's callback stores the outcome in a Result
// while the test thread blocks in Wait. The mutex guards that handover between worker and test.
// The fixture starts the worker threads and then publishes its manager through g_JobManager,
// because the job starters take no manager argument. Result and the source bytes are locals of the
// test, so a passing test waits for its accepted jobs before they go out of scope.
struct Result {
    std::mutex mutex;
    std::condition_variable done;
    bool called = false;
    Pixels pixels;
    int32_t width = 0, height = 0;

    static void Callback(uint8_t* pixels, int32_t width, int32_t height, void* user) {
        auto* self = static_cast<Result*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        // Ownership of the block passes to the Result here, and PixelsFree returns it to the
        // memory manager. A failed decode stores null, which unique_ptr does not free.
        self->pixels.reset(pixels);
        self->width = width;
        self->height = height;
        self->called = true;
        // Notifying with the mutex still held keeps the waiter inside Wait until this callback has
        // finished with done, which lives on the test's stack.
        self->done.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a callback that ran before Wait was entered, when the notification
        // has already passed. After 30 seconds without a callback the result is false, so a lost
        // job fails the test instead of hanging it.
        return done.wait_for(lock, std::chrono::seconds(30), [&] { return called; });
    }
};

class DecodeJobs : public ::testing::Test {
protected:
    void SetUp() override {
        m_jobs.Init();
        m_jobs.StartThreads();
        g_JobManager = &m_jobs;
    }
    void TearDown() override {
        g_JobManager = nullptr;
        m_jobs.Shutdown();
        // PngJobScalesDownOnlyWhenAsked raises this global to 4, and it would otherwise carry over
        // into later tests.
        g_TextureGlobalScale = 1;
    }
    JobManager m_jobs;
};

using JobStarter = bool (*)(const uint8_t*, int32_t, ImageDecodeCallback, void*, int32_t, bool);

TEST_F(DecodeJobs, DecodeLikeTheSynchronousDecoders) {
    CaptureConsole quiet;
    const struct {
        const char* file;
        JobStarter start;
        const char* expected;
    } cases[] = {
        {"png_rgba.png", ReadPNG_Job, "png_rgba.rgba"},
        {"qoi_runs_bz2.qoi", ReadQOIF_Job, "qoi_runs.rgba"},
        {"jpeg_rgb_420.jpg", ReadJPEG_Job, "jpeg_rgb_420.rgba"},
        {"gif_transparent.gif", ReadGIF_Job, "gif_transparent.gif_bleed.rgba"},  // the GIF job bleeds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = ImageFixture(c.file);
        Result good;
        ASSERT_TRUE(c.start(bytes.data(), int32_t(bytes.size()), Result::Callback, &good, -1, false));
        // Damaged in the middle of the file: a failure reported as (null, -1, -1).
        std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + int64_t(bytes.size()) / 2);
        // The second half is already cut off. Inverting the first byte also breaks the signature:
        // for a PNG, 0x89 becomes 0x76.
        damaged[0] ^= 0xFF;
        Result bad;
        ASSERT_TRUE(c.start(damaged.data(), int32_t(damaged.size()), Result::Callback, &bad, -1, false));

        ASSERT_TRUE(good.Wait());
        ASSERT_NE(good.pixels, nullptr);
        const std::vector<uint8_t> expected = ImageFixture(c.expected);
        // The sizes must agree before memcmp, which reads expected.size() bytes from the decoded
        // block.
        ASSERT_EQ(size_t(good.width) * good.height * 4, expected.size());
        EXPECT_EQ(memcmp(good.pixels.get(), expected.data(), expected.size()), 0);

        ASSERT_TRUE(bad.Wait());
        EXPECT_EQ(bad.pixels, nullptr);
        EXPECT_EQ(bad.width, -1);
        EXPECT_EQ(bad.height, -1);
    }
}

TEST_F(DecodeJobs, PngJobScalesDownOnlyWhenAsked) {
    const std::vector<uint8_t> page = ImageFixture("png_page.png");
    g_TextureGlobalScale = 4;
    Result scaled, full;
    ASSERT_TRUE(ReadPNG_Job(page.data(), int32_t(page.size()), Result::Callback, &scaled, -1, true));
    ASSERT_TRUE(ReadPNG_Job(page.data(), int32_t(page.size()), Result::Callback, &full, -1, false));
    ASSERT_TRUE(scaled.Wait());
    ASSERT_TRUE(full.Wait());
    // The fixture is 32 pixels wide, so a scale of 4 gives 32 / 4 = 8.
    EXPECT_EQ(scaled.width, 8);
    EXPECT_EQ(scaled.height, 6);
    const std::vector<uint8_t> expected = ImageFixture("png_page.png_scale4.rgba");
    ASSERT_NE(scaled.pixels, nullptr);
    EXPECT_EQ(memcmp(scaled.pixels.get(), expected.data(), expected.size()), 0);
    EXPECT_EQ(full.width, 32);
}

TEST_F(DecodeJobs, SubmissionRefusals) {
    const std::vector<uint8_t> bytes = ImageFixture("png_rgba.png");
    Result unused;
    for (JobStarter start : {ReadPNG_Job, ReadQOIF_Job, ReadJPEG_Job, ReadGIF_Job}) {
        EXPECT_FALSE(start(nullptr, 10, Result::Callback, &unused, -1, false));
        EXPECT_FALSE(start(bytes.data(), 0, Result::Callback, &unused, -1, false));
        EXPECT_FALSE(start(bytes.data(), int32_t(bytes.size()), nullptr, &unused, -1, false));
    }
    // A manager that has been shut down takes no jobs.
    m_jobs.Shutdown();
    EXPECT_FALSE(ReadPNG_Job(bytes.data(), int32_t(bytes.size()), Result::Callback, &unused, -1, false));
    // Reading called without the mutex works because the submissions were refused, which leaves no
    // worker to write it.
    EXPECT_FALSE(unused.called);
}

}  // namespace
