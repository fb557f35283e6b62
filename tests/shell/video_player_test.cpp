// The video player on ffmpeg-made clips (tools/make_video_clips.py): pictures
// equal PIL's reading of ffmpeg's PNGs of them, the states and statuses of the
// process-wide player against a driven clock (opening, ready, paused,
// looping, seeking, the end), the refused paths and files, the sample
// converter, and the worker stopped while it decodes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "data/async_request.h"
#include "platform/platform_paths.h"
#include "shell/video_decoder.h"
#include "shell/video_libraries.h"
#include "shell/video_playback.h"
#include "support/mapped_libraries.h"
#include "support/test_env.h"
#include "support/wait_until.h"

namespace {

// Tests video at two levels: VideoDecoder objects opened directly, whose worker is polled with
// WaitUntil, and the process-wide Video_ functions, stepped with Video_Update while the test moves
// s_videoPlayerNow. Expected pictures and sound lie beside each clip under its name plus a suffix,
// are read whole by ReadAll and are compared within a small tolerance. Because the tests share one
// player, the VideoPlayer fixture sets its clock, folders and looping before each test and closes
// it afterwards. The sample converter and the library loader are fed small inputs of their own.
const std::string kVideoPlayerClips = WF_VIDEO_CLIPS_DIR;

// A file that cannot be opened gives an empty vector, which then shows up as a size mismatch in
// the comparison.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The largest and the mean difference of two RGBA pictures.
void ExpectClose(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int maxDiff, double maxMean) {
    // A failed ASSERT returns from this helper alone, before want is indexed past its end; the
    // calling test carries on.
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(int(got[i]) - int(want[i]));
        worst = std::max(worst, d);
        sum += d;
    }
    EXPECT_LE(worst, maxDiff);
    // The mean catches a small shift spread over the whole picture: with limits 6 and 1.0, bytes
    // that are all off by 3 pass the first check and fail this one.
    EXPECT_LE(sum / double(got.size()), maxMean);
}

// Counts microseconds, while Video_GetPosition gives milliseconds: adding 200000 here moves the
// position by 200.
int64_t s_videoPlayerNow = 0;
int64_t DrivenClock() { return s_videoPlayerNow; }

// Runs the player's frame step until the condition holds.
bool StepUntil(const std::function<bool()>& condition) {
    return WaitUntil([&] {
        // The update comes first, so the condition sees the state after this step. The driven
        // clock stands still during the wait, which gives the worker real time without moving the
        // video on.
        Video_Update();
        return condition();
    });
}

class VideoPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        Platform_SetBundle(kVideoPlayerClips);
        Platform_SetSaveArea(Test_MakeTempDir("video_save"));
        s_videoPlayerNow = 0;
        Video_SetClock(DrivenClock);
        // Looping belongs to the shared player and one test turns it on, so each test starts with
        // it off.
        Video_EnableLoop(0);
    }
    void TearDown() override {
        // Closed first, while the clock and folders the video was opened with are still in place.
        Video_Close();
        Video_SetClock(nullptr);
        Platform_SetBundle("");
        Platform_SetSaveArea("");
        LoadSave_ClearRequests();  // the start and end events of the videos played
    }
    // Opens a clip and steps until it plays.
    void OpenPlaying(const char* name) {
        Video_Open(name);
        // The states seen in these tests are 0 closed, 1 opening, 2 playing and 3 paused. Opening
        // ends in a later Video_Update, not inside Video_Open.
        ASSERT_EQ(Video_GetState(), 1);
        ASSERT_TRUE(StepUntil([] { return Video_GetState() == 2; }));
    }
    std::vector<uint8_t> Frame() {
        // Four bytes a pixel at the current size, so a video must be open. If the copy fails, the
        // test is marked failed and the zero-filled buffer is still returned.
        std::vector<uint8_t> bytes(size_t(Video_GetWidth() * Video_GetHeight() * 4));
        EXPECT_TRUE(Video_CopyFrame(bytes.data()));
        return bytes;
    }
};

TEST_F(VideoPlayer, PicturesMatchFfmpegsOwnDecode) {
    struct Case {
        const char* clip;
        int width, height;
    } cases[] = {{"720.mp4", 1280, 720}, {"odd.mkv", 161, 97}};
    // The second clip has odd sides: its rows are 161 * 4 = 644 bytes, not a multiple of 16, so
    // row padding left in the picture would break the size or the comparison.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        std::string error;
        auto decoder = VideoDecoder::Open(kVideoPlayerClips + "/" + c.clip, &error);
        ASSERT_TRUE(decoder) << error;
        EXPECT_EQ(decoder->Width(), c.width);
        EXPECT_EQ(decoder->Height(), c.height);
        EXPECT_NEAR(decoder->Duration(), 1.0, 0.05);
        VideoPicture picture;
        // The worker thread makes the pictures, so the first one has to be waited for; asking for
        // time 0.0 takes the one that starts the clip.
        ASSERT_TRUE(WaitUntil([&] { return decoder->TakeDue(0.0, &picture); }));
        EXPECT_EQ(picture.time, 0.0);
        ASSERT_EQ(picture.rgba.size(), size_t(c.width) * c.height * 4);
        // The clips' top-left corner is red; every alpha is opaque.
        EXPECT_GT(picture.rgba[0], 200);
        EXPECT_LT(picture.rgba[1], 60);
        EXPECT_EQ(picture.rgba[3], 255);
        ExpectClose(picture.rgba, ReadAll(kVideoPlayerClips + "/" + c.clip + ".frame0.rgba"), 6, 1.0);
    }
}

TEST_F(VideoPlayer, SoundMatchesFfmpegsOwnDecode) {
    std::string error;
    auto decoder = VideoDecoder::Open(kVideoPlayerClips + "/aac.mp4", &error);
    ASSERT_TRUE(decoder) << error;
    ASSERT_TRUE(decoder->HasSound());
    EXPECT_EQ(decoder->SoundRate(), 44100);
    EXPECT_EQ(decoder->SoundChannels(), 1);
    std::vector<int16_t> got;
    ASSERT_TRUE(WaitUntil([&] {
        VideoPicture picture;
        // At time 1e9 every decoded picture is due. Emptying the picture queue keeps the worker
        // from waiting for room there, which would hold up the sound as well.
        while (decoder->TakeDue(1e9, &picture)) {
        }
        for (VideoSound& block : decoder->TakeSound()) got.insert(got.end(), block.samples.begin(), block.samples.end());
        return decoder->Finished();
    }));
    // The worker may add blocks between the last TakeSound and Finished turning true, so what is
    // left is collected once more.
    for (VideoSound& block : decoder->TakeSound()) got.insert(got.end(), block.samples.begin(), block.samples.end());
    const std::vector<uint8_t> bytes = ReadAll(kVideoPlayerClips + "/aac.mp4.s16");
    // The reference is bare samples of two bytes each, so the byte count is halved.
    std::vector<int16_t> want(bytes.size() / 2);
    memcpy(want.data(), bytes.data(), want.size() * 2);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    EXPECT_LE(worst, 2);
}

TEST_F(VideoPlayer, OpensPlaysPausesSeeksAndEnds) {
    EXPECT_EQ(Video_GetPlaybackStatus(), -2);
    OpenPlaying("720.mp4");
    EXPECT_EQ(Video_GetPlaybackStatus(), 0);
    EXPECT_EQ(Video_GetWidth(), 1280);
    EXPECT_EQ(Video_GetHeight(), 720);
    EXPECT_NEAR(Video_GetDuration(), 1000, 50);
    std::vector<uint8_t> first = Frame();
    EXPECT_EQ(first.size(), 3686400u);
    ExpectClose(first, ReadAll(kVideoPlayerClips + "/720.mp4.frame0.rgba"), 6, 1.0);

    // Paused, the clock stands still.
    Video_Pause();
    EXPECT_EQ(Video_GetState(), 3);
    // This time passes while paused and must not count: after the resume, 200000 more gives
    // position 200, not 500.
    s_videoPlayerNow += 300000;
    Video_Update();
    EXPECT_EQ(Video_GetPosition(), 0);
    Video_Resume();
    EXPECT_EQ(Video_GetState(), 2);
    s_videoPlayerNow += 200000;
    Video_Update();
    EXPECT_NEAR(Video_GetPosition(), 200, 1e-3);

    // A seek shows the picture at that time (frame 15 at 30 fps).
    Video_SeekTo(500);
    EXPECT_NEAR(Video_GetPosition(), 500, 1e-3);
    const std::vector<uint8_t> want15 = ReadAll(kVideoPlayerClips + "/720.mp4.frame15.rgba");
    // The position jumps at once, but the picture follows when the worker has decoded it, hence
    // the wait.
    ASSERT_TRUE(StepUntil([&] {
        std::vector<uint8_t> now = Frame();
        int worst = 0;
        // Looks at every 997th byte, about 3700 of 3686400, to keep the polling cheap. As 997
        // leaves 1 when divided by 4, the steps pass through all four channels. The full
        // comparison follows once this one agrees.
        for (size_t i = 0; i < now.size(); i += 997) worst = std::max(worst, std::abs(int(now[i]) - int(want15[i])));
        return worst <= 6;
    }));
    ExpectClose(Frame(), want15, 6, 1.0);

    // Past the end: closed, not ready.
    s_videoPlayerNow += 2000000;
    ASSERT_TRUE(StepUntil([] { return Video_GetState() == 0; }));
    EXPECT_EQ(Video_GetPlaybackStatus(), -2);
    EXPECT_EQ(Video_GetPosition(), 0);
    EXPECT_FALSE(Video_CopyFrame(first.data()));
}

TEST_F(VideoPlayer, ALoopingVideoRestartsInsteadOfEnding) {
    Video_EnableLoop(1);
    EXPECT_EQ(Video_IsLooping(), 1);
    OpenPlaying("odd.mkv");
    bool restarted = false;
    double last = 0;
    // Two and a half runs through the clip, a tenth of a second at a time.
    for (int step = 0; step < 25; ++step) {
        s_videoPlayerNow += 100000;
        // The condition is met at once, so this is a single Video_Update.
        ASSERT_TRUE(StepUntil([] { return true; }));
        const double position = Video_GetPosition();
        // Time only moves forward here, so a position below the last one means the clip began
        // again.
        if (position < last) restarted = true;
        last = position;
        ASSERT_EQ(Video_GetState(), 2) << "step " << step;
        ASSERT_EQ(Video_GetPlaybackStatus(), 0);
        // The end is noticed once the decoder has caught up.
        WaitUntil([] {
            // One update is enough while the position is under 1000; beyond that the wait lasts
            // until the restart brings it back. The result is left unchecked, since the next
            // round's assertions cover the state.
            Video_Update();
            return Video_GetPosition() < 1000;
        });
    }
    EXPECT_TRUE(restarted);
}

TEST_F(VideoPlayer, VolumeIsKeptAndReplacingTheFileStartsOver) {
    Video_SetVolume(0.25);
    // 0.25 has an exact binary form, so plain equality holds even if the volume passes through a
    // float.
    EXPECT_EQ(Video_GetVolume(), 0.25);
    EXPECT_EQ(Video_GetFormat(), 0);
    OpenPlaying("720.mp4");
    // Replacing the file joins the first worker, mid-decode.
    Video_Open("odd.mkv");
    EXPECT_EQ(Video_GetState(), 1);
    // The first video was ready, yet its status must not linger while the second one opens.
    EXPECT_EQ(Video_GetPlaybackStatus(), -2);
    ASSERT_TRUE(StepUntil([] { return Video_GetState() == 2; }));
    EXPECT_EQ(Video_GetWidth(), 161);
    EXPECT_EQ(Video_GetVolume(), 0.25);
    // A position that is not a number seeks to the start.
    Video_SeekTo(NAN);
    EXPECT_EQ(Video_GetPosition(), 0);
    Video_Close();
    EXPECT_EQ(Video_GetState(), 0);
    EXPECT_EQ(Video_GetPlaybackStatus(), -2);
    EXPECT_EQ(Video_GetWidth(), 0);
}

TEST_F(VideoPlayer, FindsFilesInTheBundleItsGamesFolderAndTheSaveArea) {
    const std::string bundle = Test_MakeTempDir("video_bundle");
    mkdir((bundle + "/games").c_str(), 0755);
    // One byte will do, as paths are resolved here and nothing is decoded.
    std::ofstream(bundle + "/games/clip.mp4") << "x";
    std::ofstream(bundle + "/top.mp4") << "x";
    std::ofstream(Platform_SaveArea() + "/saved.mp4") << "x";
    Platform_SetBundle(bundle);
    std::string path;
    EXPECT_TRUE(Video_ResolvePath("clip.mp4", &path));
    EXPECT_EQ(path, bundle + "/games/clip.mp4");
    EXPECT_TRUE(Video_ResolvePath("top.mp4", &path));
    EXPECT_EQ(path, bundle + "/top.mp4");
    EXPECT_TRUE(Video_ResolvePath(bundle + "/top.mp4", &path));
    EXPECT_TRUE(Video_ResolvePath("saved.mp4", &path));
    EXPECT_EQ(path, Platform_SaveArea() + "/saved.mp4");
    EXPECT_TRUE(Video_ResolvePath(Platform_SaveArea() + "/saved.mp4", &path));
    // Outside both, a protocol, a folder, a climb out: refused.
    std::ofstream(bundle + "/../outside.mp4") << "x";
    // The file outside.mp4 does exist: "../outside.mp4" reaches it from the bundle and
    // "../../outside.mp4" from the games folder. Both are thus refused for where the file lies,
    // not because it is missing.
    for (const char* refused : {"/etc/passwd", "concat:top.mp4|top.mp4", "games", "../outside.mp4",
                                "../../outside.mp4",
                                "games/../../etc/passwd", "file:/etc/passwd", ""}) {
        EXPECT_FALSE(Video_ResolvePath(refused, &path)) << refused;
    }
    std::filesystem::remove(bundle + "/../outside.mp4");
}

TEST_F(VideoPlayer, RefusedAndBrokenFilesNeverBecomeReady) {
    const std::string bundle = Test_MakeTempDir("video_broken");
    std::ofstream(bundle + "/noise.mp4") << std::string(5000, '\x47');
    std::ofstream(bundle + "/empty.mp4");
    mkdir((bundle + "/dir.mp4").c_str(), 0755);
    std::vector<uint8_t> truncated = ReadAll(kVideoPlayerClips + "/truncated.mp4");
    // Copied into this bundle so that the path resolves and the refusal comes from the contents.
    std::ofstream(bundle + "/truncated.mp4", std::ios::binary)
        .write(reinterpret_cast<const char*>(truncated.data()), std::streamsize(truncated.size()));
    Platform_SetBundle(bundle);
    for (const char* name : {"/etc/passwd", "concat:noise.mp4|noise.mp4", "dir.mp4", "noise.mp4", "empty.mp4",
                             "truncated.mp4", "missing.mp4"}) {
        SCOPED_TRACE(name);
        Video_Open(name);
        // Twenty steps of 100000 are two seconds of driven time for each name.
        for (int i = 0; i < 20; ++i) {
            s_videoPlayerNow += 100000;
            Video_Update();
        }
        // A failed open stays in the opening state instead of closing, so a caller sees a video
        // that is not ready rather than an error.
        EXPECT_EQ(Video_GetState(), 1);
        EXPECT_EQ(Video_GetPlaybackStatus(), -2);
    }
    std::string error;
    EXPECT_FALSE(VideoDecoder::Open(bundle + "/dir.mp4", &error));
    EXPECT_EQ(error, "not a readable regular file");
}

TEST(VideoSamples, ConvertsEachSampleFormatToSixteenBitInterleaved) {
    // Unsigned bytes are centred on 128 and scaled by 256: 255 gives 127 * 256 = 32512 and 64
    // gives -64 * 256 = -16384.
    const uint8_t u8[] = {0, 128, 255, 64};
    const int16_t s16Left[] = {1000, -1000}, s16Right[] = {7, -7};
    // Floats are scaled by 32768: 0.5 gives 16384, while 1.0 would give 32768 and is held at
    // 32767.
    const float flt[] = {0.5f, -2.0f, 1.0f, NAN};
    // The upper 16 bits are kept: 0x12345678 becomes 0x1234 and -65536 becomes -1.
    const int32_t s32[] = {0x12345678, -65536};
    const double dbl[] = {-0.25, 0.0};
    struct Case {
        int format;
        // One pointer for an interleaved format, one for each channel for a planar one.
        std::vector<const uint8_t*> planes;
        int channels, frames, outChannels;
        std::vector<int16_t> want;
    } cases[] = {
        {AV_SAMPLE_FMT_U8, {u8}, 2, 2, 2, {-32768, 0, 32512, -16384}},
        {AV_SAMPLE_FMT_S16P, {reinterpret_cast<const uint8_t*>(s16Left), reinterpret_cast<const uint8_t*>(s16Right)},
         2, 2, 2, {1000, 7, -1000, -7}},
        // Clipped, and a value that is not a number is silence.
        {AV_SAMPLE_FMT_FLT, {reinterpret_cast<const uint8_t*>(flt)}, 1, 4, 1, {16384, -32768, 32767, 0}},
        {AV_SAMPLE_FMT_S32, {reinterpret_cast<const uint8_t*>(s32)}, 1, 2, 1, {0x1234, -1}},
        // More channels than kept: the first ones.
        {AV_SAMPLE_FMT_DBLP, {reinterpret_cast<const uint8_t*>(dbl), reinterpret_cast<const uint8_t*>(dbl),
                              reinterpret_cast<const uint8_t*>(dbl)}, 3, 2, 2, {-8192, -8192, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // No expected value is 99, so a sample left unwritten shows up in the comparison.
        std::vector<int16_t> out(c.want.size(), 99);
        Video_ConvertSamples(c.format, c.planes.data(), c.channels, c.frames, c.outChannels, out.data());
        EXPECT_EQ(out, c.want);
    }
}

TEST(VideoDecoderThreads, StopsWhileTheWorkerDecodesOrWaits) {
    // Destroyed at once (mid-open of the first pictures), after the queue
    // filled (worker waiting for room), and mid-seek.
    for (int round = 0; round < 3; ++round) {
        std::string error;
        auto decoder = VideoDecoder::Open(kVideoPlayerClips + "/720.mp4", &error);
        ASSERT_TRUE(decoder) << error;
        double time = 0;
        if (round >= 1) {
            ASSERT_TRUE(WaitUntil([&] { return decoder->PeekTime(&time); }));
        }
        // The decoder is destroyed at the end of each round. Nothing is asserted after that: the
        // test passes when the destructor returns, and a worker that was not woken would hang it.
        if (round == 2) decoder->Seek(0.7);
    }
}

TEST(VideoLibraries, LoadOnlyWhenTheFirstVideoOpens) {
    ExpectLoadedOnFirstUse({"/libavcodec.so", "/libavformat.so", "/libswscale.so", "/libavutil.so"}, [] {
        std::string error;
        // The decoder is dropped at the end of this statement; the caller learns just whether it
        // opened.
        const bool opened = VideoDecoder::Open(kVideoPlayerClips + "/720.mp4", &error) != nullptr;
        if (!opened) fprintf(stderr, "%s\n", error.c_str());
        return opened;
    });
}

TEST(VideoLibraries, AFailedLoadNamesWhatIsMissingAndLeavesNoFunction) {
    struct Case {
        const char* names[kVideoLibraryCount];
        std::string want;
    } cases[] = {
        // The libraries opened before the missing one are closed again.
        {{"libc.so.6", "libwf-no-such-library.so.1", "libc.so.6", "libc.so.6"},
         "cannot load the video libraries: libwf-no-such-library.so.1: cannot open shared object file"},
        // A library that is there but is not the one expected.
        {{"libc.so.6", "libc.so.6", "libc.so.6", "libc.so.6"},
         "cannot load the video libraries: libc.so.6 has no function av_log_set_level"},
    };
    for (const Case& c : cases) {
        VideoLibraries table;
        // Filled in beforehand, so the null check below proves that a failed load clears the table
        // rather than leaving it as it was.
        table.av_malloc = &malloc;
        std::string error;
        EXPECT_FALSE(VideoLibraries_Load(c.names, &table, &error));
        // Compares the start of the message alone, because the system's loader may add its own
        // reason after it.
        EXPECT_EQ(error.rfind(c.want, 0), 0u) << error;
        EXPECT_EQ(table.av_malloc, nullptr);
        EXPECT_EQ(table.sws_scale, nullptr);
    }
}

}  // namespace
