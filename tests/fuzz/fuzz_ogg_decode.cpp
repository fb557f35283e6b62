// Arbitrary bytes as an Ogg Vorbis image decoded whole and probed for its
// length: no read outside the image, no size the decode limit refuses.
#include "audio/ogg_stream.h"
#include "sound_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SoundFuzzDevice();
    Ogg_SetDecodeLimit(8 << 20);
    std::vector<uint8_t> image = SoundExactCopy(data, size);
    SoundAsset sound;
    sound.name = "fuzz";
    sound.data = image.data();
    sound.size = static_cast<int64_t>(image.size());
    uint32_t buffer = DecompressOgg(&sound);
    if (buffer) alDeleteBuffers(1, &buffer);
    Ogg_ReadStreamInfo(&sound);
    return 0;
}
