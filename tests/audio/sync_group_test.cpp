// Sync groups on the pull device at the tracks' rate (48 kHz mono float at
// the listener: the group's source reaches the output at gain 1). With
// main-thread polling each pass runs from Poll on a fake audio clock, so the
// output must be oggdec's decode of the tracks summed and clamped, sample
// for sample; the track position must follow the formula over the queued
// buffers; a group that does not loop must stop by itself. Groups whose
// player cannot start (with or without an error) must be released and touch
// no track. Last, real player threads run beside a mixing thread and groups
// are destroyed while they play.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_bus.h"
#include "audio/audio_clock.h"
#include "audio/mixer.h"
#include "audio/ogg_stream.h"
#include "audio/sync_group.h"
#include "support/polled_pull_device.h"
#include "support/test_env.h"
#include "support/wait_until.h"

namespace {

constexpr uint32_t kSyncGroupRate = 48000;
constexpr int32_t kBufferFrames = 8192;  // one 16 KB half of mono 16-bit

std::vector<uint8_t> SyncGroupReadFixture(const std::string& name) { return ReadAudioFixture("audio/sync", name); }

// A compressed sound over a fixture image, its stream info read.
struct Track {
    explicit Track(const std::string& name) : image(SyncGroupReadFixture(name + ".ogg")) {
        sound.name = name;
        sound.compressed = true;
        sound.data = image.data();
        sound.size = static_cast<int64_t>(image.size());
        Ogg_ReadStreamInfo(&sound);
    }
    std::vector<uint8_t> image;
    SoundAsset sound;
};

class SyncGroups : public ::testing::Test {
protected:
    void TearDown() override {
        m_group.reset();
        SyncGroup_SetThreadStartFailure(0);
    }
    SyncGroup& Make(int32_t capacity, bool loop) {
        m_group = std::make_unique<SyncGroup>();
        EXPECT_TRUE(m_group->Setup(0, capacity, loop));
        return *m_group;
    }
    // A pass 16 ms on, then that much output (768 frames).
    std::vector<int16_t> Step() {
        m_bench.Advance(kOggPollNanoseconds);
        m_group->Poll();
        return Pull(kSyncGroupRate * 16 / 1000);
    }
    std::vector<int16_t> Pull(uint32_t frames) { return m_bench.Pull(frames); }
    PolledPullDevice m_bench{kSyncGroupRate};
    std::unique_ptr<SyncGroup> m_group;
};

TEST_F(SyncGroups, TwoTracksPlayAsTheirClampedSumAndTheGroupStopsAtTheEnd) {
    Track a("a"), b("b");
    SyncGroup& g = Make(4, false);
    EXPECT_EQ(g.AddTrack(&a.sound), 0);
    EXPECT_EQ(g.AddTrack(&b.sound), 1);
    EXPECT_EQ(g.Rate(), 48000);
    EXPECT_EQ(g.Channels(), 1);
    const std::vector<int16_t> ra = Int16Samples(SyncGroupReadFixture("a.raw")),
                               rb = Int16Samples(SyncGroupReadFixture("b.raw"));
    std::vector<int16_t> want(std::max(ra.size(), rb.size()));
    bool clamped = false;
    for (size_t i = 0; i < want.size(); ++i) {
        const int32_t sum = (i < ra.size() ? ra[i] : 0) + (i < rb.size() ? rb[i] : 0);
        clamped = clamped || sum > 32767 || sum < -32767;
        want[i] = static_cast<int16_t>(std::clamp(sum, -32767, 32767));
    }
    EXPECT_TRUE(clamped) << "the fixtures should overload the sum";

    g.Start();
    std::vector<int16_t> out;
    int steps = 0;
    do {
        const std::vector<int16_t> block = Step();
        out.insert(out.end(), block.begin(), block.end());
    } while (g.GetState() == kSyncPlaying && ++steps < 200);
    EXPECT_EQ(g.GetState(), kSyncStopped);
    ASSERT_GE(out.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(out[i], want[i]) << "frame " << i;
    EXPECT_EQ(g.Underruns(), 0);
    // Started again, it plays from the beginning.
    g.Start();
    const std::vector<int16_t> again = Step();
    for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], want[i]) << "frame " << i;
}

TEST_F(SyncGroups, TheTrackPositionCountsBackFromTheDecodedPosition) {
    Track a("a");
    SyncGroup& g = Make(2, true);
    EXPECT_EQ(g.TrackPosition(), -1.0);  // no track, no rate
    g.AddTrack(&a.sound);
    m_bench.Advance(kOggPollNanoseconds);
    g.Start();
    g.Poll();
    // Both buffers queued, nothing played: decoded 2 x 8192, position 0.
    EXPECT_DOUBLE_EQ(g.TrackPosition(), 0.0);
    Pull(1000);
    EXPECT_DOUBLE_EQ(g.TrackPosition(), 1000.0 / kSyncGroupRate);
    // The first buffer played out and refilled: 3 x 8192 decoded, 2 queued.
    Pull(kBufferFrames);
    m_bench.Advance(kOggPollNanoseconds);
    g.Poll();
    EXPECT_DOUBLE_EQ(g.TrackPosition(), (kBufferFrames + 1000.0) / kSyncGroupRate);
    // A looping group wraps: 24000 frames long, so position 4 x 8192 - 24000
    // is decoded after the third buffer, and the position stays below the length.
    Pull(kBufferFrames);
    m_bench.Advance(kOggPollNanoseconds);
    g.Poll();
    EXPECT_DOUBLE_EQ(g.TrackPosition(), (2.0 * kBufferFrames + 1000.0) / kSyncGroupRate);
    EXPECT_EQ(g.GetLongestTrack(), 24000);
    Pull(kBufferFrames);
    m_bench.Advance(kOggPollNanoseconds);
    g.Poll();
    EXPECT_DOUBLE_EQ(g.TrackPosition(), (3.0 * kBufferFrames + 1000.0 - 24000.0) / kSyncGroupRate);
    EXPECT_EQ(g.GetState(), kSyncPlaying);
}

TEST_F(SyncGroups, CommandsTakeEffectAtTheNextPass) {
    Track a("a"), b("b");
    SyncGroup& g = Make(2, false);
    // No tracks: start does nothing.
    g.Start();
    Step();
    EXPECT_EQ(g.GetState(), kSyncStopped);
    EXPECT_EQ(g.AddTrack(&a.sound), 0);
    EXPECT_EQ(g.AddTrack(&b.sound), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(g.AddTrack(&a.sound), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Audio sync groups cannot contain more than 2 tracks.\n");
    EXPECT_EQ(g.TrackCount(), 2);
    g.Start();
    EXPECT_EQ(g.GetState(), kSyncStopped);
    Step();
    EXPECT_EQ(g.GetState(), kSyncPlaying);
    g.Pause();
    Step();
    EXPECT_EQ(g.GetState(), kSyncPaused);
    const double at = g.TrackPosition();
    const std::vector<int16_t> quiet = Step();
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int16_t s) { return s == 0; }));
    EXPECT_DOUBLE_EQ(g.TrackPosition(), at);
    // A start while paused (the source is not stopped) does nothing.
    g.Start();
    Step();
    EXPECT_EQ(g.GetState(), kSyncPaused);
    g.Resume();
    Step();
    EXPECT_EQ(g.GetState(), kSyncPlaying);
    EXPECT_GT(g.TrackPosition(), at);
    g.Stop();
    Step();
    EXPECT_EQ(g.GetState(), kSyncStopped);
    EXPECT_EQ(g.TrackCount(), 2);  // tracks stay until the group goes
}

TEST_F(SyncGroups, APauseHoldsWhenItFindsTheSourceRunDry) {
    Track a("a");
    SyncGroup& g = Make(1, true);
    g.AddTrack(&a.sound);
    g.Start();
    Step();
    ASSERT_EQ(g.GetState(), kSyncPlaying);
    // The output outpaces the refills: both queued buffers play out and the
    // source stops by itself, so the next pass finds it dry.
    Pull(3 * kBufferFrames);
    g.Pause();
    Step();
    EXPECT_EQ(g.GetState(), kSyncPaused);
    const double at = g.TrackPosition();
    for (int k = 0; k < 3; ++k) {
        const std::vector<int16_t> quiet = Step();
        EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int16_t s) { return s == 0; }));
        EXPECT_EQ(g.GetState(), kSyncPaused);
    }
    EXPECT_DOUBLE_EQ(g.TrackPosition(), at);
    // A start while paused keeps the place; a resume refills and plays on.
    g.Start();
    Step();
    EXPECT_EQ(g.GetState(), kSyncPaused);
    g.Resume();
    Step();
    EXPECT_EQ(g.GetState(), kSyncPlaying);
    const std::vector<int16_t> sound = Step();
    EXPECT_TRUE(std::any_of(sound.begin(), sound.end(), [](int16_t s) { return s != 0; }));
    EXPECT_GT(g.TrackPosition(), at);
}

TEST_F(SyncGroups, TheDebugRecordDescribesTheGroupAndItsTracks) {
    Track a("a"), b("b");
    SyncGroup& g = Make(4, false);
    g.AddTrack(&a.sound);
    g.AddTrack(&b.sound);
    g.Start();
    Step();
    b.sound.gain.Set(0, 0.0f);
    SyncGroupDebugInfo info;
    g.GetDebugInfo(&info);
    EXPECT_EQ(info.buffersQueued, 2);
    EXPECT_EQ(info.sourceState, 1);  // playing
    EXPECT_EQ(info.trackCount, 2);
    EXPECT_EQ(info.rate, 48000);
    EXPECT_EQ(info.position, 2 * kBufferFrames);
    // 768 frames of mono into the current 16 KB buffer.
    EXPECT_FLOAT_EQ(info.playedFraction, 2.0f * 768 / 16384);
    ASSERT_EQ(info.tracks.size(), 2u);
    EXPECT_EQ(info.tracks[0].name, "a");
    EXPECT_EQ(info.tracks[0].totalSamples, 24000);
    EXPECT_EQ(info.tracks[1].syncLength, 14400);
    EXPECT_EQ(info.tracks[1].channels, 1);
    EXPECT_FALSE(info.tracks[0].muted);
    EXPECT_TRUE(info.tracks[1].muted);
    // The table's record without a debugged group.
    Audio_SyncGroupDebug(-1);
    Audio_GetSyncGroupDebugInfo(&info);
    EXPECT_EQ(info.debugIndex, -1);
    EXPECT_TRUE(info.tracks.empty());
    EXPECT_EQ(Audio_GetSyncGroupDebugTrackCount(), 0);
}

TEST_F(SyncGroups, ATrackThatCannotOpenFinishesTheGroupWithItsError) {
    Track a("a");
    SoundAsset broken;
    broken.name = "broken";
    broken.compressed = true;
    broken.sampleRate = 48000;
    broken.channels = 1;
    static const uint8_t kJunk[] = "not an ogg stream";
    broken.data = kJunk;
    broken.size = sizeof kJunk;
    SyncGroup& g = Make(2, false);
    g.AddTrack(&a.sound);
    g.AddTrack(&broken);
    g.Start();
    Step();
    EXPECT_EQ(g.GetState(), kSyncStopped);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(g.TakeError());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error (thread index 0): failed to open stream file!");
    Step();  // the next pass leaves
    g.Shutdown();
    EXPECT_FALSE(g.Started());
}

// A player that cannot start, with or without an error from the platform:
// the group is released and its operations touch no track.
TEST_F(SyncGroups, AGroupWhosePlayerCannotStartIsReleased) {
    Ogg_UseMainThreadPolling(false);
    Track a("a");
    for (int32_t mode : {1, 2}) {
        SyncGroup_SetThreadStartFailure(mode);
        m_group = std::make_unique<SyncGroup>();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(m_group->Setup(3, 4, false)) << mode;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Ogg sync thread was not created\n") << mode;
        EXPECT_FALSE(m_group->Started());
        EXPECT_EQ(m_group->AddTrack(&a.sound), -1);
        EXPECT_EQ(m_group->TrackCount(), 0);
        m_group->Start();
        m_group->Pause();
        m_group->Resume();
        m_group->Stop();
        EXPECT_EQ(m_group->GetState(), kSyncStopped);
        EXPECT_EQ(m_group->TrackPosition(), -1.0);
        EXPECT_EQ(m_group->GetLongestTrack(), 0);
        EXPECT_FALSE(m_group->TakeError());
        m_group->Shutdown();
        m_group.reset();
    }
}

// Real player threads beside a mixing thread: groups start, pause, resume
// and are destroyed while they play (ASan, TSan). Each player thread takes
// its commands in its own time, so the test waits for each state it needs.
TEST_F(SyncGroups, PlayerThreadsAndTheMixerRunTogether) {
    Ogg_UseMainThreadPolling(false);
    AudioClock_Set(nullptr);
    Track a("a"), b("b");
    std::atomic<bool> stop{false};
    std::thread mixer([&] {
        std::vector<float> out(480);
        while (!stop.load()) {
            m_bench.Device().Pull(out.data(), 480);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<SyncGroup>> groups;
        for (int k = 0; k < 3; ++k) {
            auto g = std::make_unique<SyncGroup>();
            ASSERT_TRUE(g->Setup(k, 4, k % 2 == 0));
            g->AddTrack(&a.sound);
            g->AddTrack(&b.sound);
            g->Start();
            groups.push_back(std::move(g));
        }
        // Groups 0 and 2 loop: once started they play until destroyed. Group 1
        // plays out by itself meanwhile, and is paused and resumed wherever it is.
        EXPECT_TRUE(WaitUntil([&] {
            return groups[0]->GetState() == kSyncPlaying && groups[2]->GetState() == kSyncPlaying;
        }));
        groups[1]->Pause();
        // Asked once, a pause is taken even by a pass that finds the source
        // run dry (the mixer outpacing the refills).
        groups[0]->Pause();
        EXPECT_TRUE(WaitUntil([&] {
            (void)groups[1]->TrackPosition();
            return groups[0]->GetState() == kSyncPaused;
        }));
        groups[0]->Resume();
        groups[1]->Resume();
        EXPECT_TRUE(WaitUntil([&] { return groups[0]->GetState() == kSyncPlaying; }));
        EXPECT_NE(groups[2]->GetState(), kSyncStopped);
        groups.clear();  // destroyed while they play
    }
    stop = true;
    mixer.join();
}

}  // namespace
