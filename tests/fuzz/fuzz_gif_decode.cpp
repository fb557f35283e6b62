// GIF bytes through the screen probe and the decoder, with and without
// bleeding (the first input byte chooses).
#include "graphics/image_codecs.h"
#include "image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietConsoles();
    if (size < 1) return 0;
    const bool bleed = data[0] & 1;
    std::vector<uint8_t> bytes = ExactCopy(data + 1, size - 1);
    const int32_t length = int32_t(bytes.size());
    int32_t width, height;
    if (!FuzzSizeOk(ReadGIFInfo(bytes.data(), length, &width, &height), width, height)) return 0;
    uint8_t* pixels = ReadGIF(bytes.data(), length, &width, &height, 0, bleed);
    CheckResult(pixels, width, height);
    FreeGIFData(pixels);
    return 0;
}
