// Ogg streaming through the pull device at the file's rate, with the
// workers' passes run from the tick on a fake audio clock (main-thread
// polling): the output must follow oggdec's decode sample for sample (a
// mono float device at the listener mixes at gain 1), loops must jump at
// their loop end, commands must take effect on the next pass, and a source
// starved of polls must report its end once, at the real end. A last pair
// runs real workers under the main thread's commands and cycles start-up
// and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_bus.h"
#include "audio/audio_clock.h"
#include "audio/mixer.h"
#include "audio/ogg_stream.h"
#include "audio/source_events.h"
#include "platform/platform_paths.h"
#include "support/polled_pull_device.h"
#include "support/test_env.h"

namespace {

constexpr uint32_t kOggStreamRate = 16000;
constexpr uint32_t kStep = kOggStreamRate * 16 / 1000;  // frames per 16 ms tick

std::vector<uint8_t> ReadFixture(const std::string& name) { return ReadAudioFixture("audio/sound", name); }

// Index of the first difference of `out` from `want` at `from`, -1 when none.
ptrdiff_t FirstDifference(const std::vector<int16_t>& out, const std::vector<int16_t>& want, size_t from) {
    for (size_t i = 0; i < out.size() && from + i < want.size(); ++i)
        if (out[i] != want[from + i]) return static_cast<ptrdiff_t>(i);
    return -1;
}

class OggStreaming : public ::testing::Test {
protected:
    void SetUp() override {
        m_image = ReadFixture("long_mono.ogg");
        m_ref = Int16Samples(ReadFixture("long_mono.raw"));
        m_sound.name = "sweep";
        m_sound.data = m_image.data();
        m_sound.size = static_cast<int64_t>(m_image.size());
    }
    void TearDown() override {
        m_ogg.Shutdown();
        Audio_VoiceEvents().FlushAll();
        Audio_VoiceEvents().Ready().clear();
        Audio_VoiceEvents().SetSourceIds(nullptr, 0);
    }
    void Init(int32_t workers, int32_t sources) {
        m_ids.assign(static_cast<size_t>(sources), 0);
        alGenSources(sources, m_ids.data());
        m_voices = std::vector<Voice>(static_cast<size_t>(sources));
        m_table.clear();
        for (Voice& v : m_voices) m_table.push_back(&v);
        m_ogg.Init(workers, sources, m_ids.data(), m_table.data());
        Audio_VoiceEvents().SetSourceIds(m_ids.data(), sources);
    }
    Voice& Play(int32_t slot, SoundAsset* sound = nullptr) {
        Voice& v = m_voices[static_cast<size_t>(slot)];
        v.sourceSlot = slot;
        v.playing = true;
        v.streamed = true;
        EXPECT_EQ(m_ogg.PlaySound(sound ? sound : &m_sound, &v, -1), slot / m_ogg.WorkerCount());
        Audio_VoiceEvents().Push(slot, 100 + slot, 7);
        return v;
    }
    void Tick() {
        m_bench.Advance(16000000);
        m_ogg.Update();
    }
    std::vector<int16_t> Pull(uint32_t frames) { return m_bench.Pull(frames); }
    // `ticks` rounds of a tick and one tick's frames.
    std::vector<int16_t> Run(int ticks) {
        std::vector<int16_t> all;
        for (int i = 0; i < ticks; ++i) {
            Tick();
            const std::vector<int16_t> block = Pull(kStep);
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }
    int32_t SourceInt(int32_t slot, int32_t param) {
        int32_t v = -1;
        alGetSourcei(m_ids[static_cast<size_t>(slot)], param, &v);
        return v;
    }
    size_t Events() {
        Audio_VoiceEvents().Drain();
        return Audio_VoiceEvents().Ready().size();
    }
    // The reference from `from` for `n` frames, wrapping [ls, le) after le.
    std::vector<int16_t> Looped(int64_t ls, int64_t le, size_t n) {
        std::vector<int16_t> out;
        int64_t p = 0;
        while (out.size() < n) {
            out.push_back(m_ref[static_cast<size_t>(p)]);
            if (++p == le) p = ls;
        }
        return out;
    }

    PolledPullDevice m_bench{kOggStreamRate};
    COggAudio m_ogg;
    std::vector<uint32_t> m_ids;
    std::vector<Voice> m_voices;
    std::vector<Voice*> m_table;
    std::vector<uint8_t> m_image;
    std::vector<int16_t> m_ref;
    SoundAsset m_sound;
};

TEST_F(OggStreaming, FollowsOggdecWithNoGapAndEndsOnce) {
    Init(4, 8);
    Voice& v = Play(0);
    std::vector<int16_t> out;
    size_t eventAt = 0;
    for (int i = 0; i < 200 && v.playing; ++i) {
        const std::vector<int16_t> block = Run(1);
        out.insert(out.end(), block.begin(), block.end());
        if (!eventAt && Events()) eventAt = out.size();
    }
    EXPECT_FALSE(v.playing);
    ASSERT_GE(out.size(), m_ref.size());
    EXPECT_TRUE(std::equal(m_ref.begin(), m_ref.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<ptrdiff_t>(m_ref.size()), out.end(), [](int16_t s) { return s == 0; }));
    // Reported after the last sample was mixed, once, not stopped.
    EXPECT_GE(eventAt, m_ref.size());
    Run(5);
    ASSERT_EQ(Events(), 1u);
    EXPECT_EQ(Audio_VoiceEvents().Ready().front().stopped, 0);
    EXPECT_FALSE(m_ogg.FindChannel(0)->active);
}

TEST_F(OggStreaming, StarvedStreamPlaysOnAndEndsOnceAtItsRealEnd) {
    Init(4, 8);
    Voice& v = Play(0);
    Tick();
    // Two buffers of 8192 frames are queued; the polls stop and the source runs dry.
    const std::vector<int16_t> first = Pull(20000);
    EXPECT_TRUE(std::equal(m_ref.begin(), m_ref.begin() + 16384, first.begin()));
    EXPECT_EQ(SourceInt(0, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(Events(), 0u);
    // The polls come back: the stream goes on from the next unplayed frame
    // and is reported ended once, after its last frame.
    std::vector<int16_t> rest;
    size_t eventAt = 0;
    for (int i = 0; i < 200 && v.playing; ++i) {
        const std::vector<int16_t> block = Run(1);
        rest.insert(rest.end(), block.begin(), block.end());
        if (!eventAt && Events()) eventAt = rest.size();
    }
    EXPECT_FALSE(v.playing);
    ASSERT_GE(rest.size(), m_ref.size() - 16384);
    EXPECT_EQ(FirstDifference(rest, m_ref, 16384), -1);
    EXPECT_GE(eventAt, m_ref.size() - 16384);
    Run(3);
    EXPECT_EQ(Events(), 1u);
}

// A sound shorter than one buffer runs dry before its worker learns that the
// stream has ended: the end is reported when the worker does, once.
TEST_F(OggStreaming, ShortStreamEndsOnce) {
    Init(4, 8);
    const std::vector<uint8_t> image = ReadFixture("mono_22k.ogg");
    SoundAsset shortSound;
    shortSound.name = "short";
    shortSound.data = image.data();
    shortSound.size = static_cast<int64_t>(image.size());
    Voice& v = Play(3, &shortSound);
    Tick();
    EXPECT_EQ(SourceInt(3, AL_BUFFERS_QUEUED), 1);
    Pull(8000);  // past the 6615 frames at 22050 Hz
    EXPECT_EQ(SourceInt(3, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(Events(), 0u);
    Run(2);
    EXPECT_FALSE(v.playing);
    EXPECT_EQ(Events(), 1u);
    Run(3);
    EXPECT_EQ(Events(), 1u);
}

TEST_F(OggStreaming, LoopPointsJumpAtTheLoopEndWithMarks) {
    struct Case {
        double start, end;
        int64_t ls, le;
    };
    for (const Case c : {Case{0.5, 1.0, 8000, 16000}, Case{1.0, 0.0, 16000, 35200}}) {
        SCOPED_TRACE(c.start);
        Init(4, 8);
        Voice& v = m_voices[0];
        v.loop = true;
        v.loopStart = c.start;
        v.loopEnd = c.end;
        Play(0);
        Tick();
        {
            // Buffer two runs from frame 8192: the first loop's jump is marked in it.
            SOggChannel* ch = m_ogg.FindChannel(0);
            ASSERT_EQ(ch->marks.size(), 2u);
            EXPECT_EQ(ch->marks[0].front().position, 0);
            if (c.le == 16000) {
                ASSERT_EQ(ch->marks[1].size(), 2u);
                EXPECT_EQ(ch->marks[1][0].position, 8192);
                EXPECT_EQ(ch->marks[1][1].offset, 16000 - 8192);
                EXPECT_EQ(ch->marks[1][1].position, 8000);
            }
        }
        std::vector<int16_t> out = Pull(kStep);
        const std::vector<int16_t> more = Run(400);
        out.insert(out.end(), more.begin(), more.end());
        EXPECT_EQ(out, Looped(c.ls, c.le, out.size()));
        EXPECT_TRUE(v.playing);
        EXPECT_EQ(Events(), 0u);
        m_ogg.Shutdown();
    }
}

TEST_F(OggStreaming, SeekWhilePausedRebuildsTheQueueAndStaysPaused) {
    Init(4, 8);
    Voice& v = Play(1);
    Run(10);
    m_ogg.PauseChannel(1);
    EXPECT_EQ(SourceInt(1, AL_SOURCE_STATE), AL_PAUSED);
    m_ogg.SetTrackPosition(1, 1.0);
    const std::vector<int16_t> silent = Run(3);
    EXPECT_EQ(SourceInt(1, AL_SOURCE_STATE), AL_PAUSED);
    EXPECT_EQ(SourceInt(1, AL_BUFFERS_QUEUED), 2);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](int16_t s) { return s == 0; }));
    m_ogg.ResumeChannel(1, &v);
    const std::vector<int16_t> out = Run(20);
    EXPECT_EQ(FirstDifference(out, m_ref, 16000), -1);
}

TEST_F(OggStreaming, OffsetPastTheLengthClosesAtOnce) {
    Init(4, 8);
    Voice& v = m_voices[2];
    v.startOffset = 10.0;
    Play(2);
    Tick();
    SOggChannel* ch = m_ogg.FindChannel(2);
    EXPECT_EQ(ch->state, kOggClosed);
    EXPECT_FALSE(ch->active);
    EXPECT_FALSE(v.playing);  // the tick freed the voice
    EXPECT_NE(SourceInt(2, AL_SOURCE_STATE), AL_PLAYING);
}

TEST_F(OggStreaming, SlotsBeyondTheWorkersShareHaveNoChannel) {
    Init(4, 6);
    EXPECT_EQ(m_ogg.ServedChannels(), 4);
    for (int32_t slot = 0; slot < 4; ++slot) {
        SOggThread* worker = nullptr;
        ASSERT_NE(m_ogg.GetChannel(slot, &worker), nullptr);
        EXPECT_EQ(worker->channels.size(), 1u);
        EXPECT_EQ(worker->threadIndex, slot);
    }
    for (int32_t slot : {4, 5, -1}) {
        EXPECT_EQ(m_ogg.GetChannel(slot), nullptr);
        m_ogg.StopChannel(slot);
        m_ogg.SetLooping(slot, true);
    }
    Voice v;
    v.sourceSlot = 5;
    EXPECT_EQ(m_ogg.PlaySound(&m_sound, &v, -1), -1);
}

TEST_F(OggStreaming, ExternalFilesComeFromTheBundle) {
    Init(1, 2);
    const std::string saved = Platform_Bundle();
    Platform_SetBundle(Test_DataPath("audio/sound"));
    SoundAsset file;
    file.name = "outside";
    file.streamedExternal = true;
    testing::internal::CaptureStdout();
    Voice none;
    none.sourceSlot = 0;
    EXPECT_EQ(m_ogg.PlaySound(&file, &none, -1), -1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "COggAudio::PlaySound- could not find audio file for sound outside\n");

    file.path = "../sound/../../../CMakeLists.txt";
    Play(0, &file);
    testing::internal::CaptureStdout();
    Tick();
    Tick();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error (thread index 0): Could not open Ogg file ../sound/../../../CMakeLists.txt\n");
    EXPECT_FALSE(m_voices[0].playing);

    file.path = "long_mono.ogg";
    Play(1, &file);
    const std::vector<int16_t> out = Run(30);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), m_ref.begin()));
    Ogg_ReadStreamInfoChecked(&file);
    EXPECT_EQ(file.totalSamples, static_cast<int64_t>(m_ref.size()));
    Platform_SetBundle(saved);
}

// Real workers: 4 threads stream 8 sources while the main thread plays,
// pauses, seeks, loops and stops them and another thread mixes.
TEST_F(OggStreaming, WorkersStreamUnderTheMainThreadsCommands) {
    Ogg_UseMainThreadPolling(false);
    AudioClock_Set(nullptr);
    Init(4, 8);
    std::atomic<bool> mixing{true};
    std::thread mixer([&] {
        std::vector<float> block(256);
        while (mixing) {
            m_bench.Device().Pull(block.data(), 256);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::mt19937 random(41);
    for (int slot = 0; slot < 8; ++slot) Play(slot);
    // Every worker has started on its own thread: a suspend waits for each.
    testing::internal::CaptureStdout();
    m_ogg.Suspend();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Ogg thread 0 suspended\nOgg thread 1 suspended\nOgg thread 2 suspended\nOgg thread 3 suspended\n");
    m_ogg.Resume();
    for (int round = 0; round < 150; ++round) {
        const int32_t slot = static_cast<int32_t>(random() % 8);
        switch (random() % 7) {
            case 0: m_ogg.PauseChannel(slot); break;
            case 1: m_ogg.ResumeChannel(slot, &m_voices[static_cast<size_t>(slot)]); break;
            case 2: m_ogg.SetTrackPosition(slot, (random() % 2000) / 1000.0); break;
            case 3: m_ogg.SetLooping(slot, random() % 2); break;
            case 4: m_ogg.SetLoopEnd(slot, 1.5); m_ogg.SetLoopStart(slot, 0.25); break;
            case 5: m_ogg.StopChannel(slot); break;
            default: Play(slot); break;
        }
        m_ogg.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_ogg.Shutdown();
    mixing = false;
    mixer.join();
    for (int32_t slot = 0; slot < 8; ++slot) EXPECT_NE(SourceInt(slot, AL_SOURCE_STATE), AL_PLAYING);
}

TEST_F(OggStreaming, StartAndShutdownCycles) {
    Ogg_UseMainThreadPolling(false);
    AudioClock_Set(nullptr);
    Init(4, 8);
    for (int cycle = 0; cycle < 20; ++cycle) {
        m_ogg.Init(4, 8, m_ids.data(), m_table.data());
        for (int slot = 0; slot < 8; slot += 1 + cycle % 3) Play(slot);
        if (cycle % 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_ogg.Shutdown();
    }
    for (int32_t slot = 0; slot < 8; ++slot) EXPECT_NE(SourceInt(slot, AL_SOURCE_STATE), AL_PLAYING);
}

}  // namespace
