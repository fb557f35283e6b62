// The voice-finish queue (one event per play, stopped or not, also while the
// mixer thread reports) and gain ramps on a fake audio clock.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "audio/audio_clock.h"
#include "audio/source_events.h"
#include "audio/timed_gain.h"

namespace {

// Mixer source index -> source id.
const uint32_t kSourceIds[] = {7, 3, 12};

// SetSourceIds gives the queue a table from mixer index to source id. Push and MarkStopped take
// the index, while NotifyFinished takes ids, so the tests pass addresses inside kSourceIds to it:
// index 0 is id 7, index 1 is id 3.
class VoiceEvents : public ::testing::Test {
protected:
    void SetUp() override { queue.SetSourceIds(kSourceIds, 3); }

    // Pop answers 0 for as long as it hands out an event, so this empties the queue, and a second
    // call returns only what became ready in between.
    std::vector<SourceEvent> Delivered() {
        std::vector<SourceEvent> events;
        SourceEvent e;
        while (queue.Pop(&e) == 0) events.push_back(e);
        return events;
    }

    SourceEventQueue queue;
};

TEST_F(VoiceEvents, AStoppedVoiceThatTheMixerAlsoReportsGivesOneEvent) {
    queue.Push(0, 100, 5);
    queue.MarkStopped(0);
    queue.NotifyFinished(&kSourceIds[0], 1);
    queue.Drain();
    std::vector<SourceEvent> events = Delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].voiceId, 100);
    EXPECT_EQ(events[0].soundId, 5);
    EXPECT_EQ(events[0].stopped, 1);
    queue.NotifyFinished(&kSourceIds[0], 1);  // a late report of the same play
    queue.Drain();
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(VoiceEvents, AnEndedPlayAndANewStoppedOneOnTheSameSourceStayApart) {
    queue.Push(1, 100, 5);
    queue.NotifyFinished(&kSourceIds[1], 1);
    // The report above came before this push, so it can only belong to voice 100. The stop mark
    // that follows must land on voice 101 and leave the ended play's stopped flag at 0.
    queue.Push(1, 101, 6);
    queue.MarkStopped(1);
    queue.Drain();
    std::vector<SourceEvent> events = Delivered();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].voiceId, 100);
    EXPECT_EQ(events[0].stopped, 0);
    EXPECT_EQ(events[1].voiceId, 101);
    EXPECT_EQ(events[1].stopped, 1);
}

TEST_F(VoiceEvents, FlushAllDeliversEveryPlayStoppedBySourceIdThenPlayOrder) {
    queue.Push(0, 1, 0);  // source id 7
    queue.Push(1, 2, 0);  // source id 3
    queue.Push(0, 3, 0);
    // No Drain is needed before popping here. Id 3 sorts before id 7, so voice 2 comes first
    // although it was pushed second, then voices 1 and 3 of id 7 in play order.
    queue.FlushAll();
    std::vector<SourceEvent> events = Delivered();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].voiceId, 2);
    EXPECT_EQ(events[1].voiceId, 1);
    EXPECT_EQ(events[2].voiceId, 3);
    for (const SourceEvent& e : events) EXPECT_EQ(e.stopped, 1);
    queue.NotifyFinished(&kSourceIds[0], 1);
    queue.Drain();
    EXPECT_TRUE(Delivered().empty()) << "the lists went with the flush";
}

TEST_F(VoiceEvents, UnknownSourcesAndEmptyDestinationsAreIgnored) {
    // Three ids are set, so the valid indices are 0 to 2; 3 and -1 lie just outside on either
    // side.
    queue.Push(3, 1, 0);
    queue.Push(-1, 1, 0);
    queue.MarkStopped(9);
    queue.MarkStopped(2);  // a source with no play
    const uint32_t unknown = 99;
    queue.NotifyFinished(&unknown, 1);
    queue.NotifyFinished(nullptr, 0);
    queue.Drain();
    EXPECT_TRUE(queue.Ready().empty());
    queue.Push(2, 1, 0);
    queue.MarkStopped(2);
    queue.Drain();
    // A null destination answers 1 and must not consume the event, which is why Ready still holds
    // one afterwards.
    EXPECT_EQ(queue.Pop(nullptr), 1);
    EXPECT_EQ(queue.Ready().size(), 1u);
    SourceEvent e;
    EXPECT_EQ(Audio_PopVoiceEvent(&e), 1) << "the sound manager's queue is empty";
}

// The main thread plays, stops and drains while the mixer thread reports the
// sources over and over: every play still gives exactly one event, and each
// source's plays arrive in play order.
TEST_F(VoiceEvents, OneEventPerPlayWhileTheMixerReports) {
    std::atomic<bool> done{false};
    std::thread mixer([&] {
        while (!done.load()) {
            queue.NotifyFinished(kSourceIds, 3);
            // Source index 1 is reported twice per loop, so repeated reports and reports without a
            // pending play are both common.
            queue.NotifyFinished(&kSourceIds[1], 1);
        }
    });
    constexpr int32_t kPlays = 3000;
    std::vector<SourceEvent> events;
    for (int32_t voice = 0; voice < kPlays; ++voice) {
        // The sound id repeats the source index, which lets the order check below group events by
        // source through soundId.
        queue.Push(voice % 3, voice, voice % 3);
        if (voice % 5 == 0) queue.MarkStopped(voice % 3);
        if (voice % 7 == 0) {
            queue.Drain();
            for (SourceEvent& e : Delivered()) events.push_back(e);
        }
    }
    done = true;
    // Joining first means no report can arrive after the last Drain. FlushAll then delivers the
    // plays that were never reported.
    mixer.join();
    queue.Drain();
    queue.FlushAll();
    for (SourceEvent& e : Delivered()) events.push_back(e);
    ASSERT_EQ(events.size(), static_cast<size_t>(kPlays));
    // The total alone would miss one lost event offset by one doubled, so each voice is counted
    // too.
    std::vector<int32_t> seen(kPlays, 0);
    std::map<int32_t, int32_t> lastVoiceOfSource;
    for (const SourceEvent& e : events) {
        ++seen[e.voiceId];
        auto last = lastVoiceOfSource.find(e.soundId);
        if (last != lastVoiceOfSource.end()) {
            EXPECT_LT(last->second, e.voiceId);
        }
        lastVoiceOfSource[e.soundId] = e.voiceId;
    }
    for (int32_t voice = 0; voice < kPlays; ++voice) EXPECT_EQ(seen[voice], 1) << voice;
}

// ---- gain ramps ---------------------------------------------------------------------

std::atomic<int64_t> g_fakeNow{0};
int64_t FakeNow() { return g_fakeNow.load(); }
// One millisecond in the clock's nanoseconds.
constexpr int64_t kMs = 1000000;

class GainRamps : public ::testing::Test {
protected:
    void SetUp() override {
        g_fakeNow = 1000 * kMs;
        AudioClock_Set(FakeNow);
    }
    void TearDown() override { AudioClock_Set(nullptr); }
    // Takes milliseconds since SetUp, using the same base of 1000: At(250) sets the clock to 1250
    // ms.
    static void At(int64_t ms) { g_fakeNow = (1000 + ms) * kMs; }
};

TEST_F(GainRamps, ALinearRampOnTheAudioClock) {
    TimedGain gain(1.0f);
    gain.Set(1000, 0.0f);
    EXPECT_EQ(TimedGain_RunningCount(&gain), 1);
    At(250);
    TimedGain_UpdateRunning();
    EXPECT_NEAR(gain.Get(), 0.75f, 1e-6f);
    At(999);
    TimedGain_UpdateRunning();
    EXPECT_GT(gain.Get(), 0.0f);
    At(1000);
    TimedGain_UpdateRunning();
    EXPECT_EQ(gain.Get(), 0.0f);
    EXPECT_EQ(TimedGain_RunningCount(&gain), 0) << "a finished ramp leaves the running list";
}

TEST_F(GainRamps, ASecondRampStartsFromTheCurrentValueAndBothEntriesRun) {
    TimedGain gain(1.0f);
    gain.Set(1000, 0.0f);
    At(500);
    TimedGain_UpdateRunning();
    EXPECT_NEAR(gain.Get(), 0.5f, 1e-6f);
    // This ramp runs from 0.5 at 500 ms to 1.0 at 1500 ms, so at 1000 ms it gives 0.5 + 0.5 * 0.5
    // = 0.75. The first ramp would have reached 0 then, but its entry stays counted until 1500 ms.
    gain.Set(1000, 1.0f);
    EXPECT_EQ(TimedGain_RunningCount(&gain), 2);
    At(1000);
    TimedGain_UpdateRunning();
    EXPECT_NEAR(gain.Get(), 0.75f, 1e-6f);
    EXPECT_EQ(TimedGain_RunningCount(&gain), 2);
    At(1500);
    TimedGain_UpdateRunning();
    EXPECT_EQ(gain.Get(), 1.0f);
    EXPECT_EQ(TimedGain_RunningCount(&gain), 0);
}

TEST_F(GainRamps, ImmediateValuesAndOwnersThatGoFirst) {
    TimedGain gain(0.2f);
    gain.Set(0, 0.9f);
    EXPECT_EQ(gain.Get(), 0.9f);
    // A zero or negative duration sets the value at once and adds no running entry.
    gain.Set(-5, 0.4f);
    EXPECT_EQ(gain.Get(), 0.4f);
    EXPECT_EQ(TimedGain_RunningCount(&gain), 0);
    // Without an argument the count covers every gain, so the checks compare against this
    // baseline.
    const int32_t before = TimedGain_RunningCount();
    {
        TimedGain doomed(1.0f);
        doomed.Set(100, 0.0f);
        doomed.Set(100, 0.5f);
        EXPECT_EQ(TimedGain_RunningCount(), before + 2);
    }
    EXPECT_EQ(TimedGain_RunningCount(), before);
    TimedGain_UpdateRunning();  // nothing left that points at the gone gain
}

}  // namespace
