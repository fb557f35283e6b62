// The script-driven input recorder: a recording saved compressed into the
// save area and played back over the live input, with the random numbers
// repeated, the end posted once and damaged files refused or stopped cleanly.
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "core/random.h"
#include "data/async_request.h"
#include "data/buffer.h"
#include "data/file_access.h"
#include "platform/platform_paths.h"
#include "support/capture_console.h"
#include "support/test_env.h"
#include "async_events.h"
#include "input_fixture.h"

namespace {

class RecorderTest : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        Platform_SetSaveArea(Test_MakeTempDir("input_recorder"));
        DeliveredEvents().clear();
    }
    void TearDown() override {
        LoadSave_ClearRequests();
        InputTest::TearDown();
    }
    static size_t Stops() { return DeliverEvents().size(); }
    // Records three frames: A down with a finger on device 1, then both up.
    static std::vector<uint32_t> RecordThree(int32_t flags, const char* name) {
        Random_Seed(1234);
        Recorder_StartRecording(flags);
        std::vector<uint32_t> randoms;
        Key(KEY_EVENT_DOWN, 65, 'a');
        View_TouchBegan(1, 3, 4);
        View_TouchBegan(2, 30, 40);
        Frame();
        randoms.push_back(Random_Next());
        Key(KEY_EVENT_UP, 65);
        Frame();
        randoms.push_back(Random_Next());
        View_TouchEnded(1);
        View_TouchEnded(2);
        Frame();
        Recorder_SaveRecording(name);
        return randoms;
    }
};

TEST_F(RecorderTest, PlaybackRepeatsTheFramesAndTheRandomNumbers) {
    CaptureConsole console;
    const std::vector<uint32_t> randoms = RecordThree(2 | 4, "take.rec");
    EXPECT_TRUE(LoadSave_SaveFileExists("take.rec"));
    EXPECT_FALSE(Recorder_IsRecording());

    Random_Seed(99);
    IO_SetKeyboardString("live");
    ASSERT_TRUE(Recorder_LoadPlayback("take.rec"));
    EXPECT_TRUE(console.Contains("Found input playback of 3 frames \n"));
    Recorder_StartPlayback();
    Frame();
    EXPECT_TRUE(IO_KeyPressed(65));
    EXPECT_TRUE(IO_ButtonPressed(1, 1));
    EXPECT_EQ(IO_GetDeviceWindowX(1), 30);
    EXPECT_STREQ(IO_GetKeyboardString(), "live") << "keyboard_string is never played back";
    EXPECT_EQ(Random_Next(), randoms[0]);
    Frame();
    EXPECT_TRUE(IO_KeyReleased(65));
    EXPECT_EQ(Random_Next(), randoms[1]);
    Frame();
    EXPECT_TRUE(IO_ButtonReleased(1, 0));
    EXPECT_EQ(Stops(), 0u);
    Frame();
    EXPECT_FALSE(Recorder_IsPlaying());
    EXPECT_TRUE(console.Contains("Ending playback as we have reached the end of the buffer"));
    Frame();
    ASSERT_EQ(Stops(), 1u) << "posted once";
    EXPECT_EQ(DeliveredEvents()[0], "75:type=ReplayPlaybackStopped;");
}

TEST_F(RecorderTest, FlagsChooseWhatIsOverwritten) {
    RecordThree(1, "mouse.rec");
    ASSERT_TRUE(Recorder_LoadPlayback("mouse.rec"));
    Recorder_StartPlayback();
    Key(KEY_EVENT_DOWN, 70);
    View_TouchBegan(7, 1, 1);
    View_TouchBegan(8, 50, 50);  // live on device 1
    Frame();
    EXPECT_TRUE(IO_KeyPressed(70)) << "the keyboard stays live";
    EXPECT_FALSE(IO_KeyDown(65));
    EXPECT_EQ(IO_GetDeviceWindowX(0), 3) << "device 0 comes from the recording";
    EXPECT_EQ(IO_GetDeviceWindowX(1), 50) << "device 1 stays live";
}

// A long recording costs no more a frame than a short one: the record grows
// by doubling, so growing it never copies more than twice what it holds
// (every word written into a buffer that only made room for it copied the
// whole record again), and its last frame plays back as it was recorded.
TEST_F(RecorderTest, ALongRecordingGrowsInConstantTimeAFrame) {
    CaptureConsole console;
    constexpr int32_t kFrames = 2000;
    constexpr uint64_t kHeaderBytes = 4 * 22 + 1, kFrameBytes = 4 * (10 * 21 + 2 + 3 * 256 + 3);
    Recorder_StartRecording(2 | 4);
    const uint64_t start = Buffer_ResizeCopiedBytes();
    uint64_t firstHundred = 0;
    for (int32_t f = 1; f <= kFrames; ++f) {
        Key(f % 2 ? KEY_EVENT_DOWN : KEY_EVENT_UP, 65);
        Frame();
        const uint64_t copied = Buffer_ResizeCopiedBytes() - start;
        ASSERT_LE(copied, 2 * (kHeaderBytes + uint64_t(f) * kFrameBytes)) << "frame " << f;
        if (f == 100) firstHundred = copied;
    }
    const uint64_t perFrame = (Buffer_ResizeCopiedBytes() - start) / kFrames;
    EXPECT_LE(perFrame, 2 * std::max<uint64_t>(firstHundred / 100, kFrameBytes));
    Recorder_SaveRecording("long.rec");

    ASSERT_TRUE(Recorder_LoadPlayback("long.rec"));
    EXPECT_TRUE(console.Contains("Found input playback of 2000 frames \n"));
    Recorder_StartPlayback();
    for (int32_t f = 1; f <= kFrames; ++f) {
        Frame();
        ASSERT_EQ(IO_KeyDown(65), f % 2 == 1) << "frame " << f;
    }
    EXPECT_TRUE(Recorder_IsPlaying());
    Frame();
    EXPECT_FALSE(Recorder_IsPlaying());
}

TEST_F(RecorderTest, RefusalsPrintAndChangeNothing) {
    CaptureConsole console;
    Recorder_StartRecording(4);
    Recorder_StartRecording(4);
    EXPECT_TRUE(console.Contains("Input already recording, can't record\n"));
    Recorder_StartPlayback();
    EXPECT_TRUE(console.Contains("Input already recording, can't playback\n"));
    Recorder_SaveRecording("a.rec");
    Recorder_SaveRecording("a.rec");
    EXPECT_TRUE(console.Contains("Unable to find RecordBuffer, can't save recording\n"));
    EXPECT_FALSE(Recorder_LoadPlayback("missing.rec"));
    EXPECT_TRUE(console.Contains("Unable to load file unable to playback input missing.rec\n"));
    // A confined name: nothing outside the save area is read or written.
    Recorder_StartRecording(4);
    Recorder_SaveRecording("../../escape.rec");
    EXPECT_FALSE(Recorder_LoadPlayback("/etc/passwd"));
}

TEST_F(RecorderTest, DamagedFilesAreRefusedOrStopCleanly) {
    CaptureConsole console;
    // Not zlib.
    const char junk[] = "not a recording";
    EXPECT_FALSE(Recorder_LoadPlaybackBytes(reinterpret_cast<const uint8_t*>(junk), sizeof junk));
    // Another version.
    RecordThree(4, "v.rec");
    int32_t size = 0;
    uint8_t* packed = LoadSave_ReadSaveFile("v.rec", &size);
    ASSERT_NE(packed, nullptr);
    ASSERT_TRUE(Recorder_LoadPlaybackBytes(packed, size));
    MEM_FREE(packed);

    // A recording cut inside its second frame plays one frame and stops.
    std::vector<uint8_t> raw;
    auto put = [&](int32_t v) {
        for (int i = 0; i < 4; ++i) raw.push_back(uint8_t(v >> (8 * i)));
    };
    put(20817);
    for (int i = 0; i < 18; ++i) put(i);
    put(0);
    put(5);  // claims five frames
    put(4);
    raw.push_back(0);
    const size_t frame = (2 + 768 + 3) * 4;
    for (size_t i = 0; i < frame + frame / 2; ++i) raw.push_back(i == 8 + 12 * 65 ? 1 : 0);  // A down
    uLongf room = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(room);
    ASSERT_EQ(compress(z.data(), &room, raw.data(), uLong(raw.size())), Z_OK);
    ASSERT_TRUE(Recorder_LoadPlaybackBytes(z.data(), int32_t(room)));
    Recorder_StartPlayback();
    Frame();
    EXPECT_TRUE(IO_KeyDown(65));
    Frame();
    EXPECT_FALSE(Recorder_IsPlaying());
    EXPECT_TRUE(IO_KeyDown(65)) << "the partial frame is not applied";

    // Version mismatch.
    raw[0] = 1;
    room = compressBound(uLong(raw.size()));
    ASSERT_EQ(compress(z.data(), &room, raw.data(), uLong(raw.size())), Z_OK);
    EXPECT_FALSE(Recorder_LoadPlaybackBytes(z.data(), int32_t(room)));
    EXPECT_TRUE(console.Contains("Version mismatch in input playback 20737 to 20817 \n"));
}

}  // namespace
