// The SDL playback output on SDL's dummy driver: a removal of the device it
// opened makes the sound manager's next tick replace the audio device, and a
// looping sound plays on through a reverb at the new device's rate; the
// removal of another device, or of a recording device, changes nothing.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/audio_buffer.h"
#include "audio/audio_bus.h"
#include "audio/audio_effect.h"
#include "audio/mixer.h"
#include "audio/output_device.h"
#include "audio/sound_manager.h"
#include "shell/sdl_audio_output.h"
#include "support/wait_until.h"

namespace {

// The SDL output asked for a different rate on its second opening: the
// device there now is not the one that went away.
AudioOutputServices g_sdl{};
int g_opens = 0;
bool OpenAtNewRate(uint32_t rate, uint32_t channels, AudioRenderFn render, void* user, uint32_t* grantedRate,
                   uint32_t* grantedChannels) {
    ++g_opens;
    return g_sdl.open(g_opens == 1 ? rate : 22050, channels, render, user, grantedRate, grantedChannels);
}

void PumpWith(Uint32 type, Uint32 which, Uint8 capture) {
    SDL_Event event{};
    event.type = type;
    event.adevice.which = which;
    event.adevice.iscapture = capture;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    SDL_Event got;
    while (SDL_PollEvent(&got)) SdlAudioOutput_HandleEvent(got);
}

class SdlAudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        SdlAudioOutput_Install();
        g_sdl = Audio_GetOutputServices();
        g_opens = 0;
        AudioOutputServices wrapped = g_sdl;
        wrapped.open = OpenAtNewRate;
        Audio_SetOutputServices(wrapped);
        Audio_SetDeviceKind(AudioDeviceKind::Platform);
    }
    void TearDown() override {
        Audio_Shutdown();
        Audio_SetOutputServices(g_sdl);
        SDL_Quit();
        unsetenv("SDL_AUDIODRIVER");
    }
    static ALCdevice_struct* Device() { return alcGetContextsDevice(alcGetCurrentContext()); }
    static int32_t Offset(uint32_t source) {
        int32_t offset = 0;
        alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
        return offset;
    }
    // True once the source moved on from where it is now (the device's
    // thread mixes it), ticking the sound manager meanwhile.
    static bool Advances(uint32_t source) {
        const int32_t from = Offset(source);
        return WaitUntil([&] {
            Audio_Tick();
            return Offset(source) != from;
        });
    }
};

TEST_F(SdlAudioOutputTest, RemovingTheOpenDeviceMovesTheSoundToANewOne) {
    Audio_Init();
    ALCdevice_struct* first = Device();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(SdlAudioOutput_DeviceId(), 0u) << "the dummy driver opened no device";
    EXPECT_EQ(Audio_GetDeviceFormat().sampleRate, 44100u);
    const double reverb[] = {0, 0.7, 0.5, 0.5};
    AudioBusGraph* graph = Audio_BusGraph();
    graph->GetMainBus()->SetEffectSlot(0, graph->FindEffect(graph->CreateEffect(kEffectReverb1, reverb)));

    std::vector<int16_t> tone(4410);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * std::sin(double(i) * 0.2));
    uint32_t buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), int32_t(tone.size() * 2), 44100);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, int32_t(buffer));
    alSourcei(source, AL_LOOPING, 1);
    alSourcePlay(source);
    ASSERT_TRUE(Advances(source));

    // Removals of another playback device and of a recording device.
    const Uint32 id = SdlAudioOutput_DeviceId();
    PumpWith(SDL_AUDIODEVICEREMOVED, id + 1, 0);
    PumpWith(SDL_AUDIODEVICEREMOVED, id, 1);
    PumpWith(SDL_AUDIODEVICEADDED, 0, 0);
    EXPECT_FALSE(first->resetRequested.load());
    Audio_Tick();
    EXPECT_EQ(Device(), first);
    EXPECT_EQ(g_opens, 1);

    PumpWith(SDL_AUDIODEVICEREMOVED, id, 0);
    EXPECT_TRUE(first->resetRequested.load());
    Audio_Tick();
    EXPECT_EQ(g_opens, 2);
    ASSERT_NE(Device(), nullptr);
    EXPECT_EQ(Device()->frequency, 22050u);
    EXPECT_EQ(Audio_GetDeviceFormat().sampleRate, 22050u);
    EXPECT_NE(SdlAudioOutput_DeviceId(), 0u);
    int32_t state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);
    // Past the end of the tenth of a second: the loop goes on.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Advances(source)) << i;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);
    alSourceStop(source);
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
}

}  // namespace
