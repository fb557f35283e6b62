// Arbitrary bytes streamed from memory on main-thread passes: the first
// bytes choose loop points, a start offset and a seek, the rest is the
// image. The channel must never read outside the image or hang.
#include <cstring>

#include "audio/audio_clock.h"
#include "audio/ogg_stream.h"
#include "sound_fuzz_support.h"

namespace {
int64_t g_now = 0;
int64_t FuzzClock() { return g_now; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ALCdevice_pull* device = SoundFuzzDevice();
    if (size < 4) return 0;
    AudioClock_Set(FuzzClock);
    Ogg_UseMainThreadPolling(true);
    static uint32_t sources[2];
    static bool made = false;
    if (!made) {
        alGenSources(2, sources);
        made = true;
    }
    const uint8_t loopStart = data[0], loopEnd = data[1], offset = data[2], seek = data[3];
    std::vector<uint8_t> image = SoundExactCopy(data + 4, size - 4);
    SoundAsset sound;
    sound.name = "fuzz";
    sound.data = image.data();
    sound.size = static_cast<int64_t>(image.size());
    Voice voice;
    Voice* voices[2] = {&voice, nullptr};
    voice.sourceSlot = 0;
    voice.playing = voice.streamed = true;
    voice.loop = loopStart & 1;
    voice.loopStart = loopStart / 100.0;
    voice.loopEnd = loopEnd / 100.0;
    voice.startOffset = (offset & 0x80) ? offset / 50.0 : 0.0;
    COggAudio ogg;
    ogg.Init(1, 2, sources, voices);
    ogg.PlaySound(&sound, &voice, -1);
    std::vector<float> block(2 * 512);
    for (int i = 0; i < 24; ++i) {
        g_now += 16000000;
        if (i == 6 && seek) ogg.SetTrackPosition(0, seek / 40.0);
        if (i == 10 && (seek & 1)) ogg.SetLooping(0, !voice.loop);
        ogg.Update();
        device->Pull(block.data(), 512);
    }
    ogg.Shutdown();
    return 0;
}
