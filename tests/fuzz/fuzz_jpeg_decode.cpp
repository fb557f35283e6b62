// JPEG bytes through the header probe and the decoder.
#include "graphics/image_codecs.h"
#include "image_fuzz_support.h"

// Decodes only when the header probe succeeds and FuzzSizeOk accepts the announced size; ReadJPEG
// then writes width and height again, so the pixels are checked against the decoder's own figures.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietConsoles();
    std::vector<uint8_t> bytes = ExactCopy(data, size);
    const int32_t length = int32_t(bytes.size());
    int32_t width, height;
    if (!FuzzSizeOk(ReadJPEGInfo(bytes.data(), length, &width, &height), width, height)) return 0;
    uint8_t* pixels = ReadJPEG(bytes.data(), length, &width, &height);
    CheckResult(pixels, width, height);
    FreeJPEGData(pixels);
    return 0;
}
