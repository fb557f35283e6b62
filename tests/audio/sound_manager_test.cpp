// The sound manager on a pull device and a fake audio clock: the chunk
// readers (also on forged files), voices with stealing and faded stops, the
// tick, audio groups with their files, sound and voice properties, emitters
// and the listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_buffer.h"
#include "audio/audio_bus.h"
#include "audio/audio_clock.h"
#include "audio/audio_effect.h"
#include "audio/audio_emitters.h"
#include "audio/audio_interface.h"
#include "audio/mixer.h"
#include "audio/ogg_stream.h"
#include "audio/output_device.h"
#include "audio/sound_manager.h"
#include "audio/sound_tables.h"
#include "audio/source_events.h"
#include "core/memory_manager.h"
#include "data/async_request.h"
#include "data/ds_map.h"
#include "data/ds_tables.h"
#include "platform/platform_paths.h"
#include "support/game_builder.h"
#include "support/test_env.h"
#include "support/wav_image.h"
#include "support/wait_until.h"
#include "value/rvalue.h"
#include "value/shared_string.h"

namespace {

// The fake time is in nanoseconds and moves only when a test adds to it, which makes ramps and
// fades come out the same on every run.
int64_t g_soundManagerNow = 1;
int64_t SoundManagerFakeClock() { return g_soundManagerNow; }

// The device that is open now, or null. It is owned by the audio system, which hands it to
// ClosePull, so a test must fetch this pointer again after a reset.
ALCdevice_pull* g_pull = nullptr;
uint32_t g_pullRate = 48000;  // the rate the next pull device opens at
// Counts opens, which lets the reset tests tell a replaced device from one that was kept.
int g_pullOpens = 0;
// Allocates on the heap because ClosePull deletes the device. Format and rate are filled in before
// the device goes to Mixer_InitPanning.
ALCdevice_struct* OpenPull() {
    g_pull = new ALCdevice_pull();
    g_pull->format = static_cast<uint32_t>(AL_FORMAT_STEREO_FLOAT32);
    g_pull->frequency = g_pullRate;
    Mixer_InitPanning(g_pull);
    ++g_pullOpens;
    return g_pull;
}
// Clears g_pull whichever device is passed in. During a reset the old device must therefore be
// closed before the new one opens, or g_pull would end up null.
void ClosePull(ALCdevice_struct* device) {
    delete device;
    g_pull = nullptr;
}

// A 16-bit mono WAV image of `frames` frames of one value.
std::vector<uint8_t> Wav(uint32_t frames, int16_t value = 8192, uint32_t rate = 48000) {
    return Test_MonoWav(frames, rate, [value](uint32_t) { return value; });
}

// The tests use kind 101 with WAV images, 102 with an Ogg image and 100 for a sound known by its
// stream path. The image index counts within the sound's own group, so sounds in groups 0 and 1
// can both use image 0.
GameBuilder::Sound Snd(const std::string& file, uint32_t kind = 101, float volume = 1, int32_t group = 0,
                       int32_t image = 0) {
    GameBuilder::Sound s;
    s.file = file;
    s.kind = kind;
    s.volume = volume;
    s.group = group;
    s.image = image;
    return s;
}

// A sound that is not present is written as an entry offset of 0.
GameBuilder::Sound Gap() {
    GameBuilder::Sound s;
    s.present = false;
    return s;
}

// Audio state is global, so each test installs the fake clock and the pull device first and tears
// everything down again. Time moves through Tick and sound through Pull, and neither drives the
// other: a voice does not run out by ticking alone.
class SoundManager : public ::testing::Test {
protected:
    void SetUp() override {
        g_soundManagerNow = 1;
        g_pullRate = 48000;
        g_pullOpens = 0;
        AudioClock_Set(SoundManagerFakeClock);
        Audio_SetDeviceOpener(OpenPull, ClosePull);
    }
    void TearDown() override {
        // Must run while the opener pair is still installed, so that the device made by OpenPull
        // goes back through ClosePull.
        Audio_Shutdown();
        Audio_SetDeviceOpener(nullptr, nullptr);
        AudioClock_Set(nullptr);
        Platform_SetBundle("");
    }

    // Builds the file and hands its audio chunks to the readers in file order.
    bool Read(GameBuilder& game) {
        // Kept in a member because the loaders are given raw pointers into these bytes, which have
        // to last beyond this call.
        m_file = game.Build();
        std::vector<std::pair<uint32_t, std::string>> chunks;
        // The offset goes first in the pair, so the plain sort below puts the chunks in file
        // order.
        for (const auto& [tag, at] : game.layout.chunkOffsets)
            if (tag == "SOND" || tag == "AGRP" || tag == "AUDO") chunks.push_back({at, tag});
        std::sort(chunks.begin(), chunks.end());
        bool ok = true;
        for (const auto& [at, tag] : chunks) {
            // A chunk is a 4-byte tag, a 4-byte length and then the body, hence the 8 and the 4.
            const uint8_t* body = m_file.data() + at + 8;
            const uint32_t size = GameBytes_U32(m_file, at + 4);
            // Once one chunk has failed, the && keeps the later ones from being read.
            if (tag == "SOND") ok = ok && Audio_LoadSounds(body, size, m_file.data(), m_file.size());
            if (tag == "AGRP") ok = ok && Audio_LoadGroups(body, size, m_file.data(), m_file.size());
            if (tag == "AUDO") ok = ok && Audio_LoadWaves(body, size, m_file.data(), m_file.size(), 0);
        }
        return ok;
    }
    // `count` plain sounds of 1 s each in group 0, then audio starts.
    void Start(int count = 4, uint32_t frames = 48000) {
        GameBuilder game;
        game.audioGroups = {"audiogroup_default"};
        for (int i = 0; i < count; ++i) {
            game.sounds.push_back(Snd("s" + std::to_string(i) + ".wav", 101, 1, 0, i));
            game.audioImages.push_back({0, true, Wav(frames)});
        }
        // An ASSERT in a helper leaves just the helper, so after a failed read the calling test
        // still runs on without audio started.
        ASSERT_TRUE(Read(game));
        // Audio starts after the chunks are read, the same order the other tests follow.
        Audio_Init();
    }
    // Time is moved on before the tick, so ramps are evaluated at the new time. The default of 16
    // ms is about one frame at 60 Hz.
    void Tick(int64_t ms = 16) {
        g_soundManagerNow += ms * 1000000;
        Audio_Tick();
    }
    // Mixes and returns interleaved stereo, hence two floats a frame. This is what makes sources
    // advance: at 48 kHz, 4800 frames are 100 ms of sound.
    std::vector<float> Pull(uint32_t frames) {
        std::vector<float> out(frames * 2);
        g_pull->Pull(out.data(), frames);
        return out;
    }
    // Empties the queue, so a second call in the same test sees only events posted since the
    // first.
    std::vector<SourceEvent> Events() {
        std::vector<SourceEvent> events;
        SourceEvent e;
        while (Audio_PopVoiceEvent(&e) == 0) events.push_back(e);
        return events;
    }
    // Returns the voice id, or -1 when the play fails. Sound ids and voice ids go to the same
    // functions, so a test can ask about one voice or about the sound as a whole.
    static int32_t Play(int32_t sound, float priority = 0, bool loop = false) {
        return Audio_Play(AudioPlayRequest::ForSound(sound, loop, priority));
    }
    // The gain the source mixes with (read after mixing one frame).
    float SourceGain(int32_t slot) {
        Pull(1);
        float gain = 0;
        alGetSourcef(Audio_SourceId(slot), AL_GAIN, &gain);
        return gain;
    }

    std::vector<uint8_t> m_file;
};

// ---- the readers ----

TEST_F(SoundManager, GroupsAreTheSameWhetherAgrpComesBeforeOrAfterSond) {
    for (const char* first : {"SOND", "AGRP"}) {
        GameBuilder game;
        game.audioGroups = {"audiogroup_default", "music"};
        game.sounds = {Snd("a.wav", 101, 1, 1, 0), Snd("b.wav", 101, 1, 0, 0), Snd("c.wav", 101, 1, 1, 1)};
        // Puts the two chunks in both orders. Whichever comes second has to complete the link
        // between sounds and groups.
        game.order = {"GEN8", first, first == std::string("SOND") ? "AGRP" : "SOND", "STRG"};
        ASSERT_TRUE(Read(game)) << first;
        EXPECT_EQ(Audio_GroupCount(), 2) << first;
        EXPECT_EQ(Audio_GroupGetSoundCount(1), 2) << first;
        EXPECT_EQ(Audio_GroupGetSoundCount(0), 1) << first;
        int32_t ids[2] = {};
        Audio_GroupGetSoundIds(1, ids);
        // a.wav and c.wav, entries 0 and 2, are the ones in group 1.
        EXPECT_EQ(ids[0], 0);
        EXPECT_EQ(ids[1], 2);
        EXPECT_STREQ(Audio_GroupGetName(1), "music");
        // Empties the tables so that the second order is not read on top of the first.
        Audio_Shutdown();
    }
}

TEST_F(SoundManager, NamesAreCutAtTheLastDotAndTheLastOfEqualNamesIsFound) {
    GameBuilder game;
    game.sounds = {Snd("a.b.wav", 101), Snd("plain", 101), Snd(".wav", 101), Snd("dup.wav", 101),
                   Snd("", 101),        Snd("dup.ogg", 102), Snd("s.ogg", 100), Snd("t.wav", 101)};
    ASSERT_TRUE(Read(game));
    const char* expected[] = {"a.b", "plain", "", "dup", "", "dup", "s", "t"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(Audio_GetName(i), expected[i]) << i;
    // Entries 3 and 5 are both called "dup" once their extensions are cut, and the later one wins.
    EXPECT_EQ(Audio_FindSoundByName("dup"), 5);
    EXPECT_EQ(Audio_FindSoundByName("nothing"), -1);
    EXPECT_STREQ(Audio_GetStreamPath(6), "s.ogg");
    EXPECT_EQ(Audio_GetStreamPath(7), nullptr) << "kind 101 after kind 100 has no path";
    // The kind 100 sound has type 1, the kind 102 sound type 0, and index 8, one past the last
    // sound, gives -1.
    EXPECT_EQ(Audio_GetType(6), 1);
    EXPECT_EQ(Audio_GetType(5), 0);
    EXPECT_EQ(Audio_GetType(8), -1);
}

// One good file is built, and each case overwrites a single 32-bit word in a fresh copy, so a
// refusal can be traced to that word.
TEST_F(SoundManager, ForgedValuesFailTheReadAndRegisterNothing) {
    GameBuilder game;
    game.audioGroups = {"audiogroup_default"};
    game.sounds = {Snd("a.wav", 101), Snd("b.wav", 101)};
    game.audioImages = {{0, true, Wav(10)}};
    const std::vector<uint8_t> clean = game.Build();
    // The offsets in the layout point at the chunk tags, and 8 more reaches the body. Its first
    // word is the count and its second the offset of the first entry.
    const uint32_t sond = game.layout.chunkOffsets.at("SOND") + 8;
    const uint32_t agrp = game.layout.chunkOffsets.at("AGRP") + 8;
    const uint32_t audo = game.layout.chunkOffsets.at("AUDO") + 8;
    const uint32_t entry = GameBytes_U32(clean, sond + 4);
    const uint32_t image = GameBytes_U32(clean, audo + 4);
    const uint32_t size = static_cast<uint32_t>(clean.size());
    struct Case {
        const char* what;
        uint32_t at, value;
    } cases[] = {
        {"a sound count beyond the chunk", sond, 0x40000000},
        {"an entry past the end", sond + 4, size - 8},
        {"an entry offset that wraps in 32 bits", sond + 4, 0xFFFFFFF0},
        {"a name past the end", entry + 0x0C, size + 100},
        {"a name with no NUL before the end", entry + 0x0C, size - 1},
        {"a group name outside the file", agrp + 4, size},
        {"an image count beyond the chunk", audo, 0xFFFFFFFF},
        {"an image length past the end", image, 0xFFFFFFF0},
        {"an image offset past the end", audo + 4, size - 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = clean;
        GameBytes_SetU32(&bytes, c.at, c.value);
        // Replaces the file's last byte, so that a name starting there has no terminator before
        // the end.
        if (c.at == entry + 0x0C && c.value == size - 1) bytes[size - 1] = 'x';
        testing::internal::CaptureStdout();
        bool ok = true;
        // Loading stops at the first failure, so a case aimed at a later chunk also needs the
        // earlier chunks to have read well.
        ok = ok && Audio_LoadSounds(&bytes[sond], GameBytes_U32(bytes, sond - 4), bytes.data(), bytes.size());
        ok = ok && Audio_LoadGroups(&bytes[agrp], GameBytes_U32(bytes, agrp - 4), bytes.data(), bytes.size());
        ok = ok && Audio_LoadWaves(&bytes[audo], GameBytes_U32(bytes, audo - 4), bytes.data(), bytes.size(), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok) << c.what;
        EXPECT_NE(out.find("Error: "), std::string::npos) << c.what;
        // Chunks ahead of the forged one did load, so their contents are dropped before the next
        // case.
        Audio_Shutdown();
    }
    // The clean file reads, and its sound finds its image.
    std::vector<uint8_t> bytes = clean;
    EXPECT_TRUE(Audio_LoadSounds(&bytes[sond], GameBytes_U32(bytes, sond - 4), bytes.data(), bytes.size()));
    EXPECT_TRUE(Audio_LoadGroups(&bytes[agrp], GameBytes_U32(bytes, agrp - 4), bytes.data(), bytes.size()));
    EXPECT_EQ(Audio_GetSoundCount(), 2);
    // A game whose load stops later never starts audio; its teardown still forgets them.
    Audio_Interface_Shutdown();
    EXPECT_EQ(Audio_GetSoundCount(), 0);
    EXPECT_EQ(Audio_GroupCount(), 0);
}

// ---- voices ----

TEST_F(SoundManager, TheVoicePoolGrowsTo128ThenStealsByPriority) {
    Start(2);
    ASSERT_EQ(Audio_GetSourceCount(), 128);
    std::vector<int32_t> ids;
    // Voices 5 and 9 get priority 3 and the other 126 get 7, which leaves two equal candidates for
    // the first steal.
    for (int i = 0; i < 128; ++i) ids.push_back(Play(0, i == 5 || i == 9 ? 3.0f : 7.0f));
    for (int i = 1; i < 128; ++i) ASSERT_EQ(ids[i], ids[0] + i) << "voice ids count up";
    EXPECT_EQ(Audio_GetVoiceCount(), 128);
    // The lowest priority below 10, the earliest of equals: voice 5.
    const int32_t stolen = Play(1, 10.0f);
    EXPECT_EQ(stolen, ids[0] + 128);
    // The stolen place in the pool is kept but its voice id changes, so the old id stops answering
    // as playing at once.
    EXPECT_EQ(Audio_VoiceAt(5)->voiceId, stolen);
    EXPECT_FALSE(Audio_IsPlaying(ids[5]));
    EXPECT_TRUE(Audio_IsPlaying(ids[9]));
    // Nothing has a priority below 3 now... except voice 9 at 3 for a new 7.
    EXPECT_EQ(Audio_VoiceAt(9)->voiceId, ids[9]);
    EXPECT_EQ(Play(1, 7.0f), ids[0] + 129);
    EXPECT_EQ(Audio_VoiceAt(9)->voiceId, ids[0] + 129);
    // Equal priorities are never taken.
    EXPECT_EQ(Play(1, 7.0f), -1);
    EXPECT_EQ(Audio_GetVoiceCount(), 128);
}

TEST_F(SoundManager, AmongEqualPrioritiesAPlayFailsAndNegativePrioritiesGoFirst) {
    Start(1);
    std::vector<int32_t> ids;
    for (int i = 0; i < 128; ++i) ids.push_back(Play(0, 0.0f));
    ASSERT_NE(ids.back(), -1);
    EXPECT_EQ(Play(0, 0.0f), -1);
    // A negative priority is below all 128 voices at 0, so it finds no voice to take either.
    EXPECT_EQ(Play(0, -1.0f), -1);
    // A voice in a faded stop (priority -1e9) is the first candidate.
    Audio_StopSound(ids[99]);
    const int32_t id = Play(0, -1.0f);
    // The two failed plays used up no voice id, so the next one follows directly on the last
    // success.
    EXPECT_EQ(id, ids.back() + 1);
    EXPECT_EQ(Audio_VoiceAt(99)->voiceId, id);
}

// Follows one stop through its states: stopping becomes 1 at the call, 2 on the first tick, and
// the source ends on the second. To callers the voice is already not playing and its gain is 0
// from the call on, which leaves the mixer time to fade out without a click.
TEST_F(SoundManager, AFadedStopEndsOnTheSecondTickWithOneStoppedEvent) {
    Start(1);
    const int32_t id = Play(0);
    Tick();
    EXPECT_TRUE(Audio_IsPlaying(id));
    EXPECT_TRUE(Audio_IsPlaying(0));
    Audio_StopSound(id);
    EXPECT_FALSE(Audio_IsPlaying(id)) << "false at once";
    EXPECT_FALSE(Audio_IsPlaying(0));
    EXPECT_EQ(SourceGain(0), 0.0f);
    // A repeated stop must neither restart the countdown nor add a second event.
    Audio_StopSound(id);  // does nothing
    Voice* v = Audio_VoiceAt(0);
    EXPECT_EQ(v->stopping, 1);
    Tick();
    EXPECT_EQ(v->stopping, 2);
    EXPECT_TRUE(v->playing) << "the source plays on silently";
    Tick();
    EXPECT_FALSE(v->playing);
    int32_t state = 0;
    alGetSourcei(Audio_SourceId(0), AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);
    // One more tick gives a duplicate event the chance to show up before the queue is counted.
    Tick();
    std::vector<SourceEvent> events = Events();
    // An ASSERT, because events[0] is read next and the queue might be empty.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].voiceId, id);
    EXPECT_EQ(events[0].soundId, 0);
    EXPECT_EQ(events[0].stopped, 1);
}

TEST_F(SoundManager, WhileSuspendedTheTickDoesNothing) {
    Start(1);
    const int32_t id = Play(0);
    Audio_StopSound(id);
    testing::internal::CaptureStdout();
    Audio_SuspendOutput();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Suspending Audio...\nAudio Suspended\n");
    Tick();
    Tick();
    // The two ticks above would have ended the stop had audio been running. The countdown stays at
    // 1 and needs its full two ticks after the resume.
    EXPECT_EQ(Audio_VoiceAt(0)->stopping, 1);
    Audio_HandleInterruption();
    Audio_ResumeOutput();
    Tick();
    Tick();
    EXPECT_FALSE(Audio_VoiceAt(0)->playing);
}

TEST_F(SoundManager, AVoiceThatRunsOutGivesAnEventThatWasNotStopped) {
    Start(1, 480);  // 10 ms
    const int32_t id = Play(0);
    Tick();
    // Mixes 100 ms, well past the 10 ms sound, so the source reaches its end by itself. The tick
    // that follows notices it and posts the event.
    Pull(4800);
    Tick();
    std::vector<SourceEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].voiceId, id);
    EXPECT_EQ(events[0].stopped, 0);
    EXPECT_FALSE(Audio_IsPlaying(id));
    EXPECT_EQ(Play(0), id + 1);
    EXPECT_EQ(Audio_GetVoiceCount(), 1) << "the finished voice is reused";
}

TEST_F(SoundManager, ChannelCountsRoundAsTheEngineDoes) {
    Start(1);
    // The table fits n plus n mod 4 with a floor of 4: 7 gives 7 + 3 = 10, 5 gives 5 + 1 = 6, and
    // 1 would give 2 and is raised to 4.
    const int32_t cases[][2] = {{1, 4}, {2, 4}, {3, 6}, {5, 6}, {7, 10}, {8, 8}, {127, 130}, {128, 128}};
    for (const auto& [n, m] : cases) {
        Audio_SetChannelNum(n);
        EXPECT_EQ(Audio_GetSourceCount(), m) << n;
    }
    testing::internal::CaptureStdout();
    // The last case above left the count at 128, so this asks for no change.
    Audio_SetChannelNum(128);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the same count again does nothing";
    // A playing voice ends with the old sources, stopped.
    Audio_SetChannelNum(4);
    const int32_t id = Play(0);
    Audio_SetChannelNum(8);
    // The event is there without a tick, because changing the count ends the voices on the spot.
    std::vector<SourceEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].voiceId, id);
    EXPECT_EQ(events[0].stopped, 1);
    EXPECT_EQ(Audio_GetVoiceCount(), 0);
    Audio_SetChannelNum(128);  // the count outlives a shutdown, as a restarted game's would
}

TEST_F(SoundManager, LookupAndSoundIdsCoverTheFourTables) {
    // The gap takes no slot, so the four sounds are a, b, c and d at 0 to 3. Slot 1 is then
    // emptied by hand to leave a hole in the table.
    GameBuilder game;
    game.sounds = {Snd("a.wav", 101), Gap(), Snd("b.wav", 101), Snd("c.wav", 101), Snd("d.wav", 101)};
    ASSERT_TRUE(Read(game));
    EXPECT_STREQ(Audio_GetName(1), "b") << "an entry offset of 0 takes no slot";
    // The sound is destroyed first and its slot then set to null, as later walks over the table
    // must not meet a dangling pointer.
    SoundAsset_Destroy(Audio_SoundTable()[1]);
    Audio_SoundTable()[1] = nullptr;
    // Buffer sounds are numbered from 100000 and play queues from 200000. The buffer table starts
    // with a null entry, so 100000 finds nothing and 100001 is the first real one.
    Audio_BufferSounds() = {nullptr, new SoundAsset()};
    Audio_PlayQueues() = {new SoundAsset()};
    EXPECT_EQ(Audio_LookupSound(-5), nullptr);
    testing::internal::CaptureStdout();
    // This is index 50000 of a buffer table with two entries. An index past the table's end prints
    // the line checked below and gives null.
    EXPECT_EQ(Audio_LookupSound(150000), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vector\n");
    EXPECT_EQ(Audio_LookupSound(400003), Audio_LookupSound(3));
    EXPECT_NE(Audio_LookupSound(3), nullptr);
    EXPECT_EQ(Audio_LookupSound(100001), Audio_BufferSounds()[1]);
    EXPECT_EQ(Audio_LookupSound(100000), nullptr);
    // Three sounds remain around the hole, plus one buffer sound and one queue. Null entries are
    // not counted.
    ASSERT_EQ(Audio_GetSoundCount(), 5);
    int32_t ids[5] = {};
    Audio_GetSoundIds(ids);
    const int32_t expected[] = {0, 2, 3, 100001, 200000};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ids[i], expected[i]);
    EXPECT_EQ(Audio_GetName(100001), nullptr) << "buffer sounds have no name";
}

TEST_F(SoundManager, AQueuesSecondPlayTakesItsVoiceBackOnlyWhenItIsNotPlaying) {
    Start(1);
    auto* queue = new SoundAsset();
    queue->playQueue = true;
    Audio_PlayQueues() = {queue};
    // Asks for a loop on purpose, to show that the request is ignored for a queue.
    const int32_t first = Play(200000, 0, true);
    ASSERT_NE(first, -1);
    EXPECT_FALSE(Audio_VoiceAt(0)->loop) << "a play queue never loops";
    // While its source plays, a second play is refused.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Play(200000), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Warning: Can only play one instance of each audio queue."),
              std::string::npos);
    // Once it is stopped, the voice comes back.
    Audio_StopAll(true);
    EXPECT_EQ(Play(200000), first + 1);
    EXPECT_EQ(Audio_GetVoiceCount(), 1);
}

TEST_F(SoundManager, TheGainChainRampsThroughTheTick) {
    GameBuilder game;
    game.audioGroups = {"audiogroup_default"};
    game.sounds = {Snd("a.wav", 101, 0.8f)};
    game.audioImages = {{0, true, Wav(48000)}};
    ASSERT_TRUE(Read(game));
    Audio_Init();
    const int32_t e = Audio_EmitterCreate();
    Audio_EmitterSetGain(e, 0.5);
    AudioPlayRequest r = AudioPlayRequest::ForSound(0, false, 0);
    // Kind 2 plays on the emitter named in the request, which brings the emitter's gain into the
    // product.
    r.kind = 2;
    r.emitter = e;
    r.gain = 0.5f;
    const int32_t id = Audio_Play(r);
    ASSERT_NE(id, -1);
    Audio_GroupSetGain(0, 0.25f, -10);  // a negative time sets the gain at once
    Tick();
    // The factors are the request's 0.5, the sound's 0.8, the emitter's 0.5 and the group's 0.25,
    // which make 0.05.
    EXPECT_FLOAT_EQ(SourceGain(0), 0.5f * 0.8f * 0.5f * 0.25f);
    Audio_SoundSetGain(0, 0.4f, 500);  // the sound's gain: 0.8 -> 0.4 over 500 ms
    Tick(250);
    // Halfway through the ramp from 0.8 to 0.4 the sound's gain is 0.6. The other three factors
    // have not changed.
    EXPECT_NEAR(SourceGain(0), 0.5f * 0.6f * 0.5f * 0.25f, 1e-6);
    // Replaces the running ramp. Starting from the old target of 0.4, or from 0.8, would make the
    // volume jump.
    Audio_SoundSetGain(0, 0.0f, 500);  // a second ramp starts where the first is
    EXPECT_NEAR(Audio_SoundGetGain(0), 0.6f, 1e-6);
    // Half of the new 500 ms has passed, so 0.6 has come down to 0.3.
    Tick(250);
    EXPECT_NEAR(Audio_SoundGetGain(0), 0.3f, 1e-6);
    // Goes 50 ms beyond the ramp's end, to show that the gain stops at its target and does not run
    // on below 0.
    Tick(300);
    EXPECT_EQ(SourceGain(0), 0.0f);
    Audio_SoundSetGain(id, -3, 0);
    EXPECT_EQ(Audio_SoundGetGain(id), 0.0f) << "a negative gain is 0";
}

TEST_F(SoundManager, AStreamedVoicesTrackPositionWrapsThroughItsLoop) {
    // The mode is set before audio starts, and goes back after the shutdown at the end of the
    // test.
    Ogg_UseMainThreadPolling(true);
    std::ifstream in(Test_DataPath("audio/sound/mono_22k.ogg"), std::ios::binary);  // 0.3 s
    GameBuilder game;
    game.audioGroups = {"audiogroup_default"};
    game.sounds = {Snd("loop.ogg", 102)};
    game.audioImages = {{0, true, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}}};
    ASSERT_TRUE(Read(game));
    Audio_Init();
    const int32_t id = Play(0, 0, true);
    ASSERT_NE(id, -1);
    float last = 0, highest = 0;
    bool wrapped = false;
    // Each turn moves the clock by 16 ms and mixes 768 frames, which is also 16 ms at 48 kHz, so
    // the two stay in step. Fifty turns are 0.8 s, more than two passes through the 0.3 s sound.
    for (int i = 0; i < 50; ++i) {
        Tick(16);
        Pull(768);
        const float p = Audio_SoundGetTrackPosition(id);
        // Only a fall of more than 0.1 s counts as a wrap, so a small step back would not pass for
        // one.
        wrapped = wrapped || p + 0.1f < last;
        highest = std::max(highest, p);
        last = p;
    }
    EXPECT_TRUE(wrapped) << "the position goes back to the loop's start";
    // A position that kept counting across loops would go beyond the sound's 0.3 s. The lower
    // bound below shows that the position really gets near the end.
    EXPECT_LE(highest, 0.3f);
    EXPECT_GT(highest, 0.2f);
    EXPECT_TRUE(Audio_IsPlaying(id));
    Audio_Shutdown();
    Ogg_UseMainThreadPolling(false);
}

// ---- properties ----

TEST_F(SoundManager, PitchGainAndLoopPointsAreClamped) {
    Start(2);  // 1 s sounds
    // Pitch is kept between 0.0039, about 1/256, and 256. Zero and negative values go to the lower
    // end.
    Audio_SoundSetPitch(0, 0);
    EXPECT_FLOAT_EQ(Audio_SoundGetPitch(0), 0.0039f);
    Audio_SoundSetPitch(0, -4);
    EXPECT_FLOAT_EQ(Audio_SoundGetPitch(0), 0.0039f);
    Audio_SoundSetPitch(0, 1000);
    EXPECT_FLOAT_EQ(Audio_SoundGetPitch(0), 256.0f);
    // Puts the pitch back to normal before the length and loop checks that follow.
    Audio_SoundSetPitch(0, 1);
    Audio_SoundSetGain(0, -1, 0);
    EXPECT_EQ(Audio_SoundGetGain(0), 0.0f);
    EXPECT_FLOAT_EQ(Audio_SoundLength(0), 1.0f);

    const int32_t id = Play(0, 0, true);
    ASSERT_TRUE(Audio_SoundGetLoop(id));
    EXPECT_FALSE(Audio_SoundGetLoop(0)) << "a sound id has no loop flag";
    struct Case {
        double start, end, wantStart, wantEnd;
    } cases[] = {
        {0.2, 0, 0.2, 0},      // an end of 0 means the end of the sound
        {0.2, -1, 0.2, 0},     // so does a negative one
        {0.5, 0.3, 0.5, 0.5},  // below the start: the start
        {0.2, 7, 0.2, 1.0},    // beyond the length: the length
    };
    for (const Case& c : cases) {
        // The end is cleared first because a start is held below a positive end. Otherwise the end
        // left by one case could change the start of the next.
        Audio_SoundSetLoopEnd(id, 0);
        Audio_SoundSetLoopStart(id, c.start);
        Audio_SoundSetLoopEnd(id, c.end);
        EXPECT_DOUBLE_EQ(Audio_SoundGetLoopStart(id), c.wantStart) << c.start << " " << c.end;
        EXPECT_DOUBLE_EQ(Audio_SoundGetLoopEnd(id), c.wantEnd) << c.start << " " << c.end;
    }
    // The start is still 0.2 from the last case, so an end of 0.4 is accepted as it is, and the
    // start of 0.9 is then held to it.
    Audio_SoundSetLoopEnd(id, 0.4);
    Audio_SoundSetLoopStart(id, 0.9);
    EXPECT_DOUBLE_EQ(Audio_SoundGetLoopStart(id), 0.4) << "a start above a positive end: the end";
    // The sound's own loop points follow the same rules.
    Audio_SoundSetLoopStart(1, 3);
    EXPECT_DOUBLE_EQ(Audio_SoundGetLoopStart(1), 1.0);
    // The start was cut to the 1 s length just above, so an end of 0.5 lies before it and is
    // raised to 1.0.
    Audio_SoundSetLoopEnd(1, 0.5);
    EXPECT_DOUBLE_EQ(Audio_SoundGetLoopEnd(1), 1.0);
}

TEST_F(SoundManager, TrackPositionsNamesMasksAndPauses) {
    Start(2);
    Audio_SoundSetTrackPosition(0, 0.25f);
    EXPECT_FLOAT_EQ(Audio_SoundGetTrackPosition(0), 0.25f);
    Audio_SoundSetTrackPosition(0, 1.0f);  // at the length: kept as it was
    EXPECT_FLOAT_EQ(Audio_SoundGetTrackPosition(0), 0.25f);
    const int32_t a = Play(0);
    // Mixing one frame moves the position by 1/48000 s, far inside the tolerance of 0.001.
    Pull(1);
    EXPECT_NEAR(Audio_SoundGetTrackPosition(a), 0.25f, 1e-3) << "plays start at the stored position";
    Audio_SoundSetTrackPosition(a, 0.5f);
    EXPECT_NEAR(Audio_SoundGetTrackPosition(a), 0.5f, 1e-3);
    EXPECT_STREQ(Audio_GetName(a), "s0");

    EXPECT_EQ(Audio_SoundGetListenerMask(0), 1u);
    Audio_SoundSetListenerMask(0, 6);
    EXPECT_EQ(Audio_SoundGetListenerMask(0), 1u) << "a sound id has no mask";
    // The mask belongs to a voice: 6 sets bits 1 and 2 and replaces the default of 1.
    Audio_SoundSetListenerMask(a, 6);
    EXPECT_EQ(Audio_SoundGetListenerMask(a), 6u);

    // A second voice of sound 0. Asking about the sound id below therefore covers both a, which
    // plays, and b, which is paused.
    const int32_t b = Play(0);
    Audio_PauseSound(b);
    EXPECT_TRUE(Audio_IsPaused(b));
    EXPECT_FALSE(Audio_IsPaused(a));
    EXPECT_TRUE(Audio_IsPaused(0)) << "one paused voice makes the sound paused";
    EXPECT_TRUE(Audio_IsPlaying(b)) << "a paused voice counts as playing";
    // Resuming by sound id reaches the voice that was paused by its own id.
    Audio_ResumeSound(0);
    EXPECT_FALSE(Audio_IsPaused(0));
    EXPECT_TRUE(Audio_SoundExists(0));
    EXPECT_TRUE(Audio_SoundExists(b));
    EXPECT_FALSE(Audio_SoundExists(499999));

    // On a stopped source a voice's position does nothing.
    Audio_StopSound(a);
    // The two ticks complete the faded stop. Before that the source would still be playing
    // silently and would have a position.
    Tick();
    Tick();
    Audio_SoundSetTrackPosition(a, 0.1f);
    EXPECT_EQ(Audio_SoundGetTrackPosition(a), 0.0f);

    std::string name;
    int32_t mask = 0, index = -1;
    // False means success here: index 0 is the one listener and index 1 is refused.
    EXPECT_FALSE(Audio_GetListenerInfo(0, &name, &mask, &index));
    EXPECT_EQ(name, "default");
    EXPECT_TRUE(Audio_GetListenerInfo(1, &name, &mask, &index));
    // The negative gain is held at 0. Index 1 has no listener and also reads as 0.
    Audio_SetMasterGain(0, -2);
    EXPECT_EQ(Audio_GetMasterGain(0), 0.0f);
    EXPECT_EQ(Audio_GetMasterGain(1), 0.0f);
}

TEST_F(SoundManager, PlaysOfMissingSoundsGroupsAndEmittersFailWithTheirMessage) {
    Start(1);
    struct Case {
        AudioPlayRequest request;
        const char* message;
    } cases[] = {
        {AudioPlayRequest::ForSound(9, false, 0), "Error: No sound found for asset index 9\n"},
        {AudioPlayRequest::ForSound(0, false, 0), "Error: No emitter found for index 3\n"},
    };
    // The request is made as a plain sound play and then turned into an emitter play. Sound 0
    // exists, so the missing emitter is what makes it fail.
    cases[1].request.kind = 2;
    cases[1].request.emitter = 3;
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Audio_Play(c.request), -1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

// ---- emitters and the listener ----

TEST_F(SoundManager, EmittersAreReusedLowestFirstAndCheckTheirIndex) {
    Start(1);
    EXPECT_EQ(Audio_EmitterCreate(), 0);
    EXPECT_EQ(Audio_EmitterCreate(), 1);
    EXPECT_EQ(Audio_EmitterCreate(), 2);
    Audio_EmitterSetGain(1, 0.3);
    Audio_EmitterSetPosition(1, 5, 6, 7);
    EXPECT_EQ(Audio_EmitterFree(1), 0);
    // Index 1 is the lowest free one, so it is handed out again before the table grows.
    EXPECT_EQ(Audio_EmitterCreate(), 1);
    float v[3] = {9, 9, 9}, gain = 0;
    Audio_EmitterGetPosition(1, v);
    Audio_EmitterGetGain(1, &gain);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(gain, 1.0f) << "a reused emitter has its defaults";

    testing::internal::CaptureStdout();
    // A negative index is refused silently, while one past the table also prints a warning.
    EXPECT_FALSE(Audio_EmitterExists(-1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Audio_EmitterExists(99));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Invalid audio emitter index (99)\n");

    Audio_EmitterSetGain(0, -2);
    Audio_EmitterGetGain(0, &gain);
    EXPECT_EQ(gain, 0.0f);

    Audio_EmitterCreate();
    Audio_EmitterCreate();
    Audio_EmitterFree(0);
    Audio_EmitterFree(2);
    Audio_EmitterFree(3);
    int32_t highest = 0, size = 0;
    // Indices 0 to 4 have been made and 0, 2 and 3 freed, which leaves 1 and 4. The count is thus
    // 2 and the highest live index 4, while the table keeps its size of 5.
    EXPECT_EQ(Audio_GetEmitterCounts(&highest, &size), 2);
    EXPECT_EQ(highest, 4);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(Audio_EmitterFree(2), 1) << "freeing a free emitter fails";

    float data[12];
    EXPECT_EQ(Audio_ListenerGetData(1, data), 1);
    // There is no listener 1, so this must not change listener 0, whose position is checked next.
    Audio_ListenerSetPosition(1, 4, 4, 4);
    ASSERT_EQ(Audio_ListenerGetData(0, data), 0);
    // Four vectors of three: position and velocity at zero, then the orientation as (0, 0, 1) and
    // (0, 1, 0).
    const float expected[12] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(data[i], expected[i]) << i;
}

TEST_F(SoundManager, FreeingAnEmitterFadesItsSoundAndRoutesItToTheMainBus) {
    Start(1);
    const int32_t e = Audio_EmitterCreate();
    const int32_t bus = Audio_BusCreate();
    ASSERT_EQ(Audio_EmitterSetBus(e, bus), 0);
    int32_t got = -1;
    Audio_EmitterGetBus(e, &got);
    EXPECT_EQ(got, bus);
    AudioPlayRequest r = AudioPlayRequest::ForSound(0, false, 0);
    r.kind = 2;
    r.emitter = e;
    const int32_t id = Audio_Play(r);
    ASSERT_NE(id, -1);
    // A destroyed bus sends its emitters back to the main bus.
    Audio_BusDestroy(bus);
    Audio_EmitterGetBus(e, &got);
    EXPECT_EQ(got, 0);
    ASSERT_EQ(Audio_EmitterSetBus(e, Audio_BusCreate()), 0);
    EXPECT_EQ(Audio_EmitterFree(e), 0);
    EXPECT_FALSE(Audio_IsPlaying(id));
    EXPECT_EQ(Audio_VoiceAt(0)->stopping, 1) << "a faded stop";
    // The freed emitter has moved from the second bus to the main one, which makes it the single
    // emitter listed there.
    EXPECT_EQ(Audio_BusGraph()->GetMainBus()->GetEmitters().size(), 1u);
    Tick();
    Tick();
    EXPECT_FALSE(Audio_VoiceAt(0)->playing);
}

// The numbers of a fixture line "<key> v v v ...".
std::vector<double> FixtureLine(const std::string& file, const std::string& key) {
    std::ifstream in(Test_DataPath(file));
    std::string line;
    while (std::getline(in, line)) {
        // The space after the key keeps a longer key with the same beginning from matching.
        if (line.rfind(key + " ", 0) != 0) continue;
        std::istringstream values(line.substr(key.size()));
        std::vector<double> out;
        double v;
        while (values >> v) out.push_back(v);
        return out;
    }
    // A missing file or key gives an empty vector, which is why callers check the sizes before
    // indexing.
    return {};
}

// Compares 256 mono samples played on an emitter with 512 interleaved stereo samples worked out in
// advance, so gain, distance and panning are checked in one go.
TEST_F(SoundManager, AnEmittersVoiceIsMixedAsTheReferenceSays) {
    const std::vector<double> input = FixtureLine("audio/emitter_mix.txt", "input");
    const std::vector<double> expected = FixtureLine("audio/emitter_mix.txt", "output");
    ASSERT_EQ(input.size(), 256u);
    ASSERT_EQ(expected.size(), 512u);
    std::vector<uint8_t> wav = Wav(256);
    for (size_t i = 0; i < 256; ++i) {
        const auto v = static_cast<uint16_t>(static_cast<int16_t>(input[i]));
        // Samples start after the 44-byte header and are stored low byte first.
        wav[44 + 2 * i] = static_cast<uint8_t>(v);
        wav[45 + 2 * i] = static_cast<uint8_t>(v >> 8);
    }
    GameBuilder game;
    game.audioGroups = {"audiogroup_default"};
    game.sounds = {Snd("sine.wav", 101, 0.8f)};
    game.audioImages = {{0, true, wav}};
    ASSERT_TRUE(Read(game));
    Audio_Init();
    Tick();
    Audio_SetFalloffModel(2);  // inverse distance, clamped
    const int32_t e = Audio_EmitterCreate();
    // The position set below is sqrt(30² + 40²) = 50 away. Clamped inverse distance with reference
    // 10 and factor 1 gives 10 / (10 + (50 - 10)) = 0.2. With the emitter's 0.5 and the sound's
    // 0.8 the gain before panning is 0.08.
    Audio_EmitterSetFalloff(e, 10, 1000, 1);
    Audio_EmitterSetGain(e, 0.5);
    AudioPlayRequest r = AudioPlayRequest::ForSound(0, false, 0);
    r.kind = 2;
    r.emitter = e;
    ASSERT_NE(Audio_Play(r), -1);
    // Set after the play started, so the output matches only if the tick passes the new position
    // on.
    Audio_EmitterSetPosition(e, 30, 0, 40);  // the tick carries it to the source
    Tick();
    const std::vector<float> out = Pull(256);
    for (size_t i = 0; i < 512; ++i) ASSERT_NEAR(out[i], expected[i], 1e-6) << i;
}

TEST_F(SoundManager, APositionedPlayBeforeAnyFalloffModelIsNotAttenuated) {
    Start(1);
    AudioPlayRequest r = AudioPlayRequest::ForSound(0, false, 0);
    r.kind = 1;
    // The sound is far beyond its reference distance of 1, so a distance model in force would make
    // it quieter.
    r.x = 1000;
    r.falloffRef = 1;
    r.falloffMax = 10;
    ASSERT_NE(Audio_Play(r), -1);
    int32_t model = -1;
    alGetSourcei(Audio_SourceId(0), AL_DISTANCE_MODEL, &model);
    // 0 is AL_NONE, which means no attenuation by distance.
    EXPECT_EQ(model, 0);
    testing::internal::CaptureStdout();
    // The set prints the first line expected below, and the get prints the second and answers -1.
    Audio_SetFalloffModel(9);
    EXPECT_EQ(Audio_GetFalloffModel(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Attempting to set audio falloff to unknown model\nAudio falloff is an unknown model\n");
}

// ---- groups ----

class SoundGroups : public SoundManager {
protected:
    void SetUp() override {
        SoundManager::SetUp();
        m_dir = Test_MakeTempDir("sound_groups");
        Platform_SetBundle(m_dir);
    }
    // Group 1 with two sounds (its file written), group 2 empty, group 3 without a file.
    void StartGroups() {
        GameBuilder game;
        game.audioGroups = {"audiogroup_default", "music", "empty", "nofile"};
        game.sounds = {Snd("a.wav", 101, 1, 0, 0),
                       Snd("b.wav", 101, 1, 1, 0),
                       Snd("c.wav", 101, 1, 1, 1),
                       Snd("d.wav", 101, 1, 3, 0)};
        // Each image names its group first. Group 1 holds two 1 s images, which leaves its voices
        // long enough to be caught playing during an unload.
        game.audioImages = {{0, true, Wav(480)}, {1, true, Wav(48000)}, {1, true, Wav(48000)}};
        ASSERT_TRUE(Read(game));
        // Both files are written before audio starts. Group 3 gets none, so a test can leave it
        // missing or write a broken one.
        WriteGroup(1, game.BuildAudioGroupFile(1));
        WriteGroup(2, game.BuildAudioGroupFile(2));
        Audio_Init();
    }
    void WriteGroup(int32_t id, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before anything loads it.
        std::ofstream(m_dir + "/audiogroup" + std::to_string(id) + ".dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Ticks until the group leaves the loading state (the loader thread ends).
    void TickUntilLoaded(int32_t id) {
        EXPECT_TRUE(WaitUntil([&] {
            // The loader thread's result is taken over by a tick, so waiting without ticking would
            // not finish.
            Tick(1);
            return Audio_GroupIsLoaded(id);
        }));
    }
    std::string m_dir;
};

TEST_F(SoundGroups, AGroupLoadsUnloadsAfterItsVoiceEndsAndUnloadsAgain) {
    StartGroups();
    EXPECT_EQ(Play(1), -1) << "group 1 is not loaded";
    EXPECT_TRUE(Audio_GroupIsUnloaded(1));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Audio_GroupLoadFile(1));
    // Without a tick the group cannot become loaded, so these checks do not depend on how fast the
    // loader thread is.
    EXPECT_EQ(Audio_GroupLoadProgress(1), 0.0);
    EXPECT_FALSE(Audio_GroupIsLoaded(1));
    EXPECT_FALSE(Audio_GroupLoadFile(1)) << "not unloaded";
    TickUntilLoaded(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Audio group 1 -> Loading...\nAudio group 1 -> Loaded\n"), std::string::npos) << out;
    EXPECT_EQ(Audio_GroupLoadProgress(1), 100.0);
    // Each load is reported once, after which the queue answers -1.
    EXPECT_EQ(Audio_PopLoadedGroup(), 1);
    EXPECT_EQ(Audio_PopLoadedGroup(), -1);

    const int32_t id = Play(2);
    ASSERT_NE(id, -1);
    EXPECT_EQ(Audio_SoundGetAudioGroup(id), 1);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Audio_GroupUnload(1));
    EXPECT_FALSE(Audio_IsPlaying(id)) << "the group's voices fade";
    // The group's voice needs two ticks to end its fade. Its wave data must stay in place until
    // then, so the group remains in the unloading state.
    Tick();
    EXPECT_FALSE(Audio_GroupIsUnloaded(1)) << "unloading until the voice has ended";
    Tick();
    Tick();
    EXPECT_TRUE(Audio_GroupIsUnloaded(1));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Audio group 1 -> Unloading...\nAudio group 1 -> Unloaded\n"), std::string::npos) << out;
    uint8_t* released = Audio_PopReleasedGroupData();
    EXPECT_NE(released, nullptr) << "the file's block waits for the frame to free it";
    // Popping the block passes ownership to the caller, so the test has to free it.
    MemoryManager::Free(released);
}

// Events the frame would deliver: (event, "key=value" of each key asked for).
std::vector<std::pair<int32_t, std::string>> g_delivered;
// Stands in for the frame's event dispatch. It looks the keys up in a fixed order and skips those
// the map lacks, so one string comparison covers both the values and which keys are there.
void Deliver(int32_t event, int32_t map) {
    std::string text;
    for (const char* key : {"type", "group_id", "sound_id", "asset_id", "was_stopped"}) {
        RValue k = g_undefinedRV;
        RValue_SetString(&k, key);
        CDS_Map* m = g_DsMaps.Get(map);
        const DsMapEntry* e = m ? m->Find(&k) : nullptr;
        // The key has served its purpose once the entry is found, so it is freed before the early
        // continue and not lost there.
        RValue_Free(&k);
        if (!e) continue;
        text += std::string(text.empty() ? "" : " ") + key + "=";
        if (RValue_Kind(&e->value) == RVK_STRING) text += SharedString_Text(e->value.str);
        else text += std::to_string(static_cast<int64_t>(RValue_ToReal(&e->value)));
    }
    g_delivered.push_back({event, text});
}

TEST_F(SoundGroups, TheFrameUpdatePostsLoadedGroupsAndFinishedVoices) {
    StartGroups();
    // The list is global and may still hold events delivered to an earlier test.
    g_delivered.clear();
    ASSERT_TRUE(Audio_GroupLoadFile(1));
    EXPECT_TRUE(WaitUntil([] {
        g_soundManagerNow += 1000000;
        Audio_Interface_Update();
        LoadSave_ProcessRequests(Deliver);
        if (Audio_GroupIsLoaded(1)) return true;
        // Reached while the group is still loading, so an event here would have been posted too
        // early.
        EXPECT_TRUE(g_delivered.empty());
        return false;
    }));
    ASSERT_EQ(g_delivered.size(), 1u) << "posted by the update that marked it loaded";
    // Loaded groups arrive as event 72 and finished voices as event 80.
    EXPECT_EQ(g_delivered[0].first, 72);
    EXPECT_EQ(g_delivered[0].second, "type=audiogroup_load group_id=1");
    const int32_t id = Play(1);
    Audio_StopSound(id);
    // Two updates end the faded stop. The third leaves room for the finished voice to be posted
    // before the requests are delivered.
    for (int i = 0; i < 3; ++i) {
        g_soundManagerNow += 16000000;
        Audio_Interface_Update();
    }
    LoadSave_ProcessRequests(Deliver);
    ASSERT_EQ(g_delivered.size(), 2u);
    EXPECT_EQ(g_delivered[1].first, 80);
    EXPECT_EQ(g_delivered[1].second, "sound_id=" + std::to_string(id) + " asset_id=1 was_stopped=1");
    // Frees the maps that the delivered events were built in.
    Ds_FreeAllMaps();
}

TEST_F(SoundGroups, LoadsThatWillNotHappenAnswerFalse) {
    StartGroups();
    // A file whose tag is wrong, and one whose image runs past its end.
    std::vector<uint8_t> bad(24, 0);
    memcpy(&bad[8], "AUDX", 4);
    bad[12] = 8;
    WriteGroup(3, bad);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Audio_GroupLoadFile(0));
    // There are four groups, 0 to 3, so 4 is the first index past the end.
    EXPECT_FALSE(Audio_GroupLoadFile(4)) << "the group count";
    EXPECT_FALSE(Audio_GroupLoadFile(-1));
    // This group does have a file, so it is the lack of sounds that refuses it.
    EXPECT_FALSE(Audio_GroupLoadFile(2)) << "a group without sounds";
    EXPECT_FALSE(Audio_GroupLoadFile(3));
    std::string out = testing::internal::GetCapturedStdout();
    // The id is the tag "AUDX" read as a little-endian number: 41 for A, 55 for U, 44 for D and 58
    // for X, with the last letter first.
    EXPECT_NE(out.find("Format error loading audiogroup3.dat, id=58445541, size=00000008"), std::string::npos)
        << out;
    // Here the tag and chunk length are right: 12 bytes of body from 16 to 28 hold a count of 1,
    // the offset 24 and the image length. Only that length is wrong, so the check on the image
    // itself must refuse it.
    std::vector<uint8_t> forged(28, 0);
    memcpy(&forged[8], "AUDO", 4);
    forged[12] = 12;
    forged[16] = 1;
    forged[20] = 24;  // image 0 at 24, its length 0xFFFFFFFF
    memset(&forged[24], 0xFF, 4);
    WriteGroup(3, forged);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Audio_GroupLoadFile(3));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Format error loading audiogroup3.dat"), std::string::npos) << out;
    // With the file gone, the failure changes from a format error to one of opening it.
    std::remove((m_dir + "/audiogroup3.dat").c_str());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Audio_GroupLoadFile(3));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to load audiogroup3.dat"), std::string::npos);
    // A refused load must leave the group unloaded, not stuck in loading, and must not be reported
    // as loaded.
    for (int32_t g : {1, 2, 3}) EXPECT_TRUE(Audio_GroupIsUnloaded(g)) << g;
    EXPECT_EQ(Audio_PopLoadedGroup(), -1);
    // An unknown group answers with neutral values: full gain and a placeholder name.
    EXPECT_EQ(Audio_GroupGetGain(7), 1.0f);
    EXPECT_STREQ(Audio_GroupGetName(7), "<undefined>");
}

TEST_F(SoundGroups, AGroupLoadsWhileVoicesPlay) {
    StartGroups();
    // Eight looping voices keep the mixer busy for as long as the loader thread runs.
    for (int i = 0; i < 8; ++i) ASSERT_NE(Play(0, 0, true), -1);
    ASSERT_TRUE(Audio_GroupLoadFile(1));
    ASSERT_TRUE(WaitUntil([&] {
        Pull(256);
        Tick(1);
        return Audio_GroupIsLoaded(1);
    }));
    EXPECT_NE(Play(1), -1);
    EXPECT_TRUE(Audio_IsPlaying(0));
}

TEST_F(SoundManager, AudioStartsAndStopsAHundredTimes) {
    for (int i = 0; i < 100; ++i) {
        Start(2);
        Play(0);
        Audio_EmitterCreate();
        Tick();
        // Shut down with a voice still playing and an emitter still in place, so each round also
        // has to clean up live objects.
        Audio_Shutdown();
    }
    Start(1);
    EXPECT_EQ(Audio_GetSourceCount(), 128) << "a restart makes as many sources as before";
}

// ---- device reset ----

float Peak(const std::vector<float>& block) {
    float peak = 0;
    for (float v : block) peak = std::max(peak, std::fabs(v));
    return peak;
}

// The device's output goes away while a looping sound plays through a reverb
// on the main bus: the flag, set from another thread as a platform output's
// thread would, is taken by the next tick, which replaces the device; the
// sound goes on at the new device's rate.
TEST_F(SoundManager, ARequestedResetMovesPlayingSoundsToANewDevice) {
    Start(1);
    const double reverb[] = {0, 0.7, 0.5, 0.5};
    AudioBusGraph* graph = Audio_BusGraph();
    // The effect is made in the graph, found again by the id it returned and put in the main bus's
    // first slot, so the voice's sound passes through it.
    graph->GetMainBus()->SetEffectSlot(0, graph->FindEffect(graph->CreateEffect(kEffectReverb1, reverb)));
    const int32_t voice = Play(0, 0, true);
    ASSERT_NE(voice, -1);
    Tick();
    EXPECT_GT(Peak(Pull(480)), 0.05f);

    // A tick without a request keeps the device.
    ALCdevice_pull* first = g_pull;
    Tick();
    EXPECT_EQ(g_pull, first);
    EXPECT_EQ(g_pullOpens, 1);

    // Affects only the next open, so the new device differs from the old in rate and the change
    // can be seen.
    g_pullRate = 24000;
    std::thread lost([first] { first->resetRequested.store(true); });
    // Joined before the tick, so the request is certain to be visible to it.
    lost.join();
    Tick();
    EXPECT_EQ(g_pullOpens, 2);
    ASSERT_NE(g_pull, nullptr);
    // The new device starts with its own flag clear. A flag carried over would cause a reset on
    // every tick.
    EXPECT_FALSE(g_pull->resetRequested.load());
    EXPECT_EQ(alcGetContextsDevice(alcGetCurrentContext()), g_pull);
    EXPECT_EQ(Audio_GetDeviceFormat().sampleRate, 24000u);
    EXPECT_EQ(Audio_GetDeviceFormat().channels, 2u);
    EXPECT_TRUE(Audio_IsPlaying(voice));
    // Past the 1 s sound's end at the new rate: the loop still plays.
    for (int i = 0; i < 6; ++i) {
        const std::vector<float> block = Pull(4800);
        for (float v : block) ASSERT_TRUE(std::isfinite(v));
        // The sample value 8192 is a quarter of full scale, so 0.05 is well below the normal level
        // and still far from silence.
        EXPECT_GT(Peak(block), 0.05f) << "block " << i;
        Tick();
    }
    EXPECT_TRUE(Audio_IsPlaying(voice));
    // Another tick does not reset again.
    Tick();
    EXPECT_EQ(g_pullOpens, 2);
}

// The flag is set from another thread while the game thread ticks.
TEST_F(SoundManager, AResetRequestedWhileTickingIsTakenOnce) {
    Start(1);
    // Taken before the thread starts, because g_pull itself changes when the device is replaced.
    ALCdevice_pull* first = g_pull;
    std::atomic<bool> go{false};
    std::thread lost([&] {
        while (!go.load()) std::this_thread::yield();
        // The thread's one use of the old device. The device is replaced only after this store has
        // been seen, so the thread does not touch it afterwards.
        first->resetRequested.store(true);
    });
    go.store(true);
    EXPECT_TRUE(WaitUntil([&] {
        Tick(1);
        return g_pullOpens == 2;
    }));
    lost.join();
    // Further ticks show that the request was used up and not acted on again.
    for (int i = 0; i < 5; ++i) Tick(1);
    EXPECT_EQ(g_pullOpens, 2);
}

}  // namespace
