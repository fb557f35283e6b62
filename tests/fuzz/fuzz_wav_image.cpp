// Arbitrary bytes as a WAV image: the reader must stay inside the image, and
// a buffer it makes must cover only bytes of it.
#include <cstdlib>

#include "audio/wav_image.h"
#include "sound_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SoundFuzzDevice();
    std::vector<uint8_t> image = SoundExactCopy(data, size);
    const auto length = static_cast<int64_t>(image.size());
    WavImageInfo info;
    if (Wav_ReadImage(image.data(), length, &info)) {
        if (info.data < image.data() || info.bytes <= 0 || info.data + info.bytes > image.data() + length) abort();
        volatile uint8_t last = info.data[info.bytes - 1];
        (void)last;
    }
    uint32_t buffer = Audio_CreateBufferFromWav(image.data(), length);
    if (buffer) alDeleteBuffers(1, &buffer);
    return 0;
}
