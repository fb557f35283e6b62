// Parameter tracks: the values they write into a parameter block, the held
// and applied sets over several passes (held rotation, origin never held,
// a held child giving way to an earlier one), a track writing only its own
// field, and the audio side: bus and effect parameters reaching the structs
// of a running audio system, the ninth effect's error, re-assignment, and
// nothing at all while audio is disabled.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/audio_bus_struct.h"
#include "audio/audio_effect_struct.h"
#include "audio/mixer.h"
#include "audio/output_device.h"
#include "audio/sound_manager.h"
#include "runner/command_line.h"
#include "sequence/eval_params.h"
#include "sequence/parameter_tracks.h"
#include "sequence_fixture.h"

namespace {

// Builds small trees of parameter tracks, runs SequenceTrack_ApplyParameterTracks over them and
// checks the outcome in the parameter block or in the audio structs that hang on the tracks. Param
// and Values make the children and their keyframes; a test then makes one or more passes with the
// same block, since the held and applied sets live in it. Child order decides which track wins and
// which bus slot an effect gets. Tests that need running audio call StartAudio first, which opens
// its device through OpenPull, and TearDown undoes that before the next test.
ALCdevice_struct* OpenPull() {
    auto* device = new ALCdevice_pull();
    device->format = static_cast<uint32_t>(AL_FORMAT_STEREO_FLOAT32);
    device->frequency = 48000;
    Mixer_InitPanning(device);
    return device;
}
void ClosePull(ALCdevice_struct* device) { delete device; }

constexpr uint64_t kAll = ~uint64_t{0};
// The shift is done on a 64-bit one so that ids of 32 and above work too; id must lie in 0 to 63.
// The position id 14, for example, gives 0x4000.
uint64_t Bit(int32_t id) { return uint64_t{1} << id; }

// Every number of the block but the sets, in a fixed order.
std::vector<float> Numbers(const SequenceEvalParams& p) {
    const TextEffectSettings& t = p.textEffects;
    // The applied and held sets stay out because a pass changes them, while the rows compared
    // through this list state only the values they expect. A new number in the block must be added
    // here, or a track writing it by mistake goes unnoticed.
    return {p.posx, p.posy, p.rotation, p.scalex, p.scaley, p.colourMultiply[0], p.colourMultiply[1],
            p.colourMultiply[2], p.colourMultiply[3], p.colourAdd[0], p.colourAdd[1], p.colourAdd[2], p.colourAdd[3],
            p.xorigin, p.yorigin, p.gain, p.pitch, p.falloff, p.imageIndex, p.imageSpeed, p.imageTime, p.frameSizeX,
            p.frameSizeY, p.characterSpacing, p.lineSpacing, p.paragraphSpacing, t.thickness,
            static_cast<float>(t.coreColour), t.coreAlpha, t.glowStart, t.glowEnd, static_cast<float>(t.glowColour),
            t.glowAlpha, t.outlineDist, static_cast<float>(t.outlineColour), t.outlineAlpha, t.shadowSoftness,
            t.shadowOffsetX, t.shadowOffsetY, static_cast<float>(t.shadowColour), t.shadowAlpha};
}

class ParameterTracks : public SequenceTest {
protected:
    void TearDown() override {
        if (m_audio) {
            // The audio system is shut down while the OpenPull and ClosePull pair is still
            // installed; only then is the pair cleared.
            Audio_Shutdown();
            Audio_SetDeviceOpener(nullptr, nullptr);
        }
        // The switch is a process-wide global, so it is reset even when the test never set it;
        // left on, it would silence later audio tests.
        g_RunnerSwitches.noAudio = false;
        SequenceTest::TearDown();
    }
    void StartAudio() {
        Audio_SetDeviceOpener(OpenPull, ClosePull);
        Audio_Init();
        // Set before the assertion, so that TearDown still shuts audio down and removes the device
        // opener when the start-up check fails.
        m_audio = true;
        ASSERT_TRUE(Audio_IsRunning());
    }

    // A child of `owner` named for the parameter; children added later come
    // first in the child list.
    static SequenceTrack* Param(SequenceTrack* owner, const char* name, int32_t type, bool hold = false) {
        SequenceTrack* child = SequenceTrack_Create(type);
        child->SetName(name);
        // The id comes from the name alone and the type from the caller, so a test can pair a name
        // with a track type that does not suit it, as the "gain" colour row does.
        child->m_SubType = SequenceTrack_ParameterIdFromName(name);
        child->m_ParamHold = hold;
        owner->AddChild(child);
        return child;
    }
    // A stretched keyframe at `time` holding one value per channel.
    static void Values(SequenceTrack* track, float time, const std::vector<float>& values) {
        KeyframeChannelMap* map = KeyframeChannelMap_Create();
        int32_t c = 0;
        for (float v : values) {
            // The cast is unchecked: the track's type must have a keyframe kind whose data is
            // SequenceRealKeyframeData. Colour tracks therefore get their keyframes from
            // AddKeyframe instead.
            auto* d = static_cast<SequenceRealKeyframeData*>(
                SequenceKeyframeData_Create(SequenceTrack_KeyframeKind(track->m_Type)));
            d->m_Value = v;
            d->m_Channel = c;
            // The map key and m_Channel get the same number, as c is raised only after its value
            // is taken. {3, 4} becomes channel 0 with 3 and channel 1 with 4.
            map->Insert(c++, d);
        }
        track->GetKeyframeStore()->AddKeyframe(true, false, map, time, 1);
    }
    static AudioBusStruct* Bus(SequenceTrack* audio) {
        return static_cast<AudioBusStruct*>(static_cast<SequenceAudioTrack*>(audio)->m_pBus);
    }
    static AudioEffectStruct* Effect(SequenceTrack* track) {
        return AudioEffectStruct_From(static_cast<SequenceAudioEffectTrack*>(track)->m_pEffect);
    }
    // The message of the runtime error f raises, thrown or reported.
    std::string ErrorOf(const std::function<void()>& f) {
        // f runs once, inside ThrownMessage. Only when that returns its "<no exception>" marker is
        // the reported error read from LastError.
        std::string message = ThrownMessage(f);
        return message == "<no exception>" ? LastError() : message;
    }

    bool m_audio = false;
};

TEST_F(ParameterTracks, HeldAndAppliedSetsOverPasses) {
    SequenceTrack* owner = Keep(SequenceTrack_Create(kTrackGraphic));
    SequenceTrack* origin = Param(owner, "origin", kTrackReal, true);
    Values(origin, 0, {3, 4});
    // Two keyframes with different values tell a held rotation from one applied again: at head 10
    // a held one still reads 30, a fresh one 60.
    SequenceTrack* rotation = Param(owner, "rotation", kTrackReal, true);
    Values(rotation, 0, {30});
    Values(rotation, 10, {60});
    Values(Param(owner, "gain", kTrackReal, true), 0, {0.25f});  // second in the list
    Values(Param(owner, "gain", kTrackReal), 0, {0.5f});
    Values(Param(owner, "position", kTrackReal), 0, {10, 20});

    SequenceEvalParams r;
    // The list runs position, unheld gain, held gain, rotation, origin, the reverse of the order
    // of adding. The unheld 0.5 is thus met before the held 0.25.
    SequenceTrack_ApplyParameterTracks(owner, &r, kAll, 0, 60);
    EXPECT_EQ(r.posx, 10);
    EXPECT_EQ(r.posy, 20);
    EXPECT_EQ(r.gain, 0.5f) << "the held gain gives way to the earlier one, applied in this pass";
    EXPECT_EQ(r.rotation, 30);
    EXPECT_EQ(r.xorigin, 3);
    EXPECT_EQ(r.yorigin, 4);
    EXPECT_EQ(r.appliedParams, Bit(14) | Bit(5) | Bit(8) | Bit(16));
    EXPECT_EQ(r.heldParams, Bit(8)) << "the origin is never held; the unheld gain released its bit";

    // Later passes: the held rotation stays while the keep mask keeps it; the
    // origin is applied again every pass.
    r.xorigin = 99;
    SequenceTrack_ApplyParameterTracks(owner, &r, kAll, 10, 60);
    EXPECT_EQ(r.rotation, 30);
    EXPECT_EQ(r.xorigin, 3);
    EXPECT_EQ(r.gain, 0.5f);
    // Bit 8 is missing because the held rotation was skipped, not applied. Compared with the first
    // pass, only position, gain and origin are written again.
    EXPECT_EQ(r.appliedParams, Bit(14) | Bit(5) | Bit(16));
    SequenceTrack_ApplyParameterTracks(owner, &r, kAll & ~Bit(8), 10, 60);
    EXPECT_EQ(r.rotation, 60) << "released by the keep mask, applied again";

    // Without an origin track the origin is 0.
    origin->AddTrait(kTraitDisabled);
    SequenceTrack_ApplyParameterTracks(owner, &r, kAll, 10, 60);
    EXPECT_EQ(r.xorigin, 0);
    EXPECT_EQ(r.yorigin, 0);
}

TEST_F(ParameterTracks, EachTrackWritesOnlyItsOwnFields) {
    struct Row {
        const char* name;
        int32_t type;
        std::vector<float> values;  // per channel; colours as 0xAABBGGRR
        void (*expect)(SequenceEvalParams&);
    };
    // The colour rows leave their values unused; the loop gives them 0xFF0000FF. Its red and alpha
    // bytes are 255 and the other two 0, so blend_add sets colourAdd[0] and colourAdd[3] to 1,
    // while the glow colour keeps the packed number and takes its alpha, 1, separately.
    const std::vector<Row> rows = {
        {"paragraphSpacing", kTrackReal, {7}, [](SequenceEvalParams& p) { p.paragraphSpacing = 7; }},
        {"scale", kTrackReal, {2, 3}, [](SequenceEvalParams& p) { p.scalex = 2, p.scaley = 3; }},
        {"image_index", kTrackReal, {4}, [](SequenceEvalParams& p) { p.imageIndex = 4; }},
        {"frame_size", kTrackReal, {5, 6}, [](SequenceEvalParams& p) { p.frameSizeX = 5, p.frameSizeY = 6; }},
        {"textEffect_shadowOffset", kTrackReal, {1, -1},
         [](SequenceEvalParams& p) { p.textEffects.shadowOffsetX = 1, p.textEffects.shadowOffsetY = -1; }},
        {"blend_add", kTrackColour, {0}, [](SequenceEvalParams& p) { p.colourAdd[0] = 1, p.colourAdd[3] = 1; }},
        {"texteffect_glowColour", kTrackColour, {0},
         [](SequenceEvalParams& p) { p.textEffects.glowColour = 0xFF0000FF, p.textEffects.glowAlpha = 1; }},
        {"gain", kTrackColour, {0}, [](SequenceEvalParams&) {}},  // gain needs a real track
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SequenceTrack* owner = Keep(SequenceTrack_Create(kTrackText));
        SequenceTrack* child = Param(owner, row.name, row.type);
        if (row.type == kTrackColour)
            AddKeyframe(child, 0, 1, true, {Colour(0xFF0000FF)});
        else
            Values(child, 0, row.values);
        // Both blocks start from the same defaults, so a field written by mistake shows up as a
        // difference from expected, even if the right field was written too.
        SequenceEvalParams got, expected;
        SequenceTrack_ApplyParameterTracks(owner, &got, kAll, 0, 60);
        row.expect(expected);
        EXPECT_EQ(Numbers(got), Numbers(expected));
    }
}

TEST_F(ParameterTracks, BusAndEffectParametersReachTheirStructs) {
    StartAudio();
    SequenceTrack* audio = Keep(SequenceTrack_Create(kTrackAudio));
    SequenceTrack* delay = Param(audio, "audioEffect_delay", kTrackAudioEffect);
    // The channel number is the index into GetParamValues: channel 1 sets value 1 to 1.5 and
    // channel 2 sets value 2 to 0.25. Channel 3 is left out on purpose, so value 3 must keep its
    // 0.35.
    Values(delay, 0, {0, 1.5f, 0.25f});
    SequenceTrack* bus = Param(audio, "audioEffect_bus", kTrackAudioEffect);
    Values(bus, 0, {0, 0.25f});
    SequenceEvalParams r;
    SequenceTrack_ApplyParameterTracks(audio, &r, kAll, 5, 60);
    ASSERT_NE(Bus(audio), nullptr);
    EXPECT_FLOAT_EQ(Bus(audio)->GetParamValues()[1], 0.25f);
    AudioEffectStruct* effect = Effect(delay);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetType(), 1);
    EXPECT_EQ(Bus(audio)->GetEffect(7), effect) << "pushed into the highest empty slot";
    EXPECT_FLOAT_EQ(effect->GetParamValues()[1], 1.5f);
    EXPECT_FLOAT_EQ(effect->GetParamValues()[2], 0.25f);
    EXPECT_FLOAT_EQ(effect->GetParamValues()[3], 0.35f) << "no channel: the current value again";
    EXPECT_EQ(r.appliedParams, 0u) << "audio parameters do not count as applied";

    // Re-assignment puts the effect back in slot 7 and empties the rest.
    Bus(audio)->SetEffect(7, nullptr);
    Bus(audio)->SetEffect(0, effect);
    AudioTrack_AssignEffects(static_cast<SequenceAudioTrack*>(audio));
    EXPECT_EQ(Bus(audio)->GetEffect(7), effect);
    EXPECT_EQ(Bus(audio)->GetEffect(0), nullptr);
}

TEST_F(ParameterTracks, ANinthEffectRaisesTheError) {
    StartAudio();
    SequenceTrack* audio = Keep(SequenceTrack_Create(kTrackAudio));
    std::vector<SequenceTrack*> effects;
    // There is no bus track among these children, yet the checks below read the bus: effect tracks
    // alone are enough for one to be made.
    for (int i = 0; i < 9; ++i) effects.push_back(Param(audio, "audioEffect_gain", kTrackAudioEffect));
    SequenceEvalParams r;
    const std::string message =
        ErrorOf([&] { SequenceTrack_ApplyParameterTracks(audio, &r, kAll, 0, 60); });
    EXPECT_NE(message.find("Failed to push effect to bus. Audio tracks cannot hold more than 8 audio effect tracks"),
              std::string::npos)
        << message;
    // The child list runs from the last added: the first added came ninth.
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(Bus(audio)->GetEffect(slot), Effect(effects[slot + 1])) << slot;
    EXPECT_NE(Effect(effects[0]), nullptr) << "made, but not in the bus";
    EXPECT_NE(ErrorOf([&] { AudioTrack_AssignEffects(static_cast<SequenceAudioTrack*>(audio)); })
                  .find("Failed to assign effect to bus. Audio tracks cannot hold more than 8 audio effect tracks"),
              std::string::npos);
}

TEST_F(ParameterTracks, NothingReachesAudioWhileItIsDisabled) {
    // Set before the pass, and StartAudio is not called. The tracks still carry keyframes with
    // values, so the null structs come from the switch and not from a lack of data.
    g_RunnerSwitches.noAudio = true;
    SequenceTrack* audio = Keep(SequenceTrack_Create(kTrackAudio));
    SequenceTrack* delay = Param(audio, "audioEffect_delay", kTrackAudioEffect);
    Values(delay, 0, {0, 1.5f});
    Values(Param(audio, "audioEffect_bus", kTrackAudioEffect), 0, {0, 0.25f});
    SequenceEvalParams r;
    SequenceTrack_ApplyParameterTracks(audio, &r, kAll, 0, 60);
    EXPECT_EQ(Bus(audio), nullptr);
    EXPECT_EQ(Effect(delay), nullptr);
}

}  // namespace
