// What the debug overlay reads of the mixer: the sources' records (id,
// buffer, name, counts, gain, state) and a copy of the last mixed block,
// both taken while a mixing thread keeps pulling blocks (run under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_bus.h"
#include "audio/audio_debug_info.h"
#include "audio/mixer.h"

namespace {

// Runs one thread that keeps pulling blocks from a stereo 16-bit, 48 kHz device while the test
// thread polls the source records and the block copies. One source loops a named buffer and the
// other never gets one, so each snapshot covers both cases. Polling ends at the first block seen
// or after 20 seconds. The mixing thread is joined before the sources, buffer and context go, and
// the bus graph closes last.
TEST(AudioDebugInfo, SourcesAndTheLastBlockAreReadBesideTheMixingThread) {
    Audio_BusGraphOpen();
    auto device = std::make_unique<ALCdevice_pull>();
    device->format = static_cast<uint32_t>(AL_FORMAT_STEREO16);
    device->frequency = 48000;
    Mixer_InitPanning(device.get());
    ALCcontext* context = alcCreateContext(device.get());
    alcMakeContextCurrent(context);

    std::vector<float> samples(48000, 0.5f);
    uint32_t buffer = 0, playing = 0, idle = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, samples.data(), int32_t(samples.size() * sizeof(float)), 48000);
    alBufferName(buffer, "snd_tone");
    alGenSources(1, &playing);
    alSourcei(playing, AL_BUFFER, int32_t(buffer));
    alSourcef(playing, AL_GAIN, 0.5f);
    // The buffer lasts one second and the pulls are unpaced, about 188 of 256 frames, so without
    // looping the state could leave 1 before polling ends.
    alSourcei(playing, AL_LOOPING, 1);
    alSourcePlay(playing);
    alGenSources(1, &idle);

    // This first ask must come back empty, but it also starts the keeping of blocks, so later asks
    // can find one.
    EXPECT_TRUE(Mixer_DebugBlocks().empty()) << "nothing kept before the first ask";
    std::atomic<bool> stop{false};
    std::thread mixing([&] {
        std::vector<int16_t> out(2 * 256);
        while (!stop.load()) device->Pull(out.data(), 256);
    });
    bool sawBlock = false;
    // Snapshots until one holds a block, bounded generously.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sawBlock && std::chrono::steady_clock::now() < deadline) {
        int32_t count = 0;
        AudioSourceInfo* sources = Audio_Interface_GetSourceInfo(&count);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(sources[0].source, int32_t(playing));
        EXPECT_EQ(sources[0].buffer, int32_t(buffer));
        EXPECT_STREQ(sources[0].name, "snd_tone");
        EXPECT_EQ(sources[0].state, 1);
        EXPECT_EQ(sources[0].gain, 32767);
        EXPECT_EQ(sources[1].buffer, -1);
        EXPECT_STREQ(sources[1].name, "none");
        EXPECT_EQ(sources[1].state, 0);
        // The caller owns the array, and it is released before the retry below, so no pass leaks
        // one.
        delete[] sources;
        const std::vector<MixerBlockCopy> blocks = Mixer_DebugBlocks();
        if (blocks.empty()) {
            std::this_thread::yield();
            continue;
        }
        sawBlock = true;
        EXPECT_EQ(blocks[0].channels, 2);
        EXPECT_EQ(blocks[0].bytesPerSample, 2);
        // 256 frames times 2 channels gives 512 samples, and at 2 bytes each 1024 bytes.
        EXPECT_EQ(blocks[0].sampleCount, 512);
        EXPECT_EQ(blocks[0].bytes.size(), 1024u);
    }
    stop = true;
    mixing.join();
    EXPECT_TRUE(sawBlock);
    alDeleteSources(1, &playing);
    alDeleteSources(1, &idle);
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    Audio_BusGraphClose();
}

}  // namespace
