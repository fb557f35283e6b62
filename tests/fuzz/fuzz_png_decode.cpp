// PNG bytes through the held-image decoder (with the texture scale), the size
// probe and a decode into a caller's block sized from that probe.
#include "graphics/image_codecs.h"
#include "image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietConsoles();
    if (size < 1) return 0;
    const int32_t scale = 1 << (data[0] & 3);
    std::vector<uint8_t> bytes = ExactCopy(data + 1, size - 1);
    const int32_t length = int32_t(bytes.size());

    int32_t width, height;
    if (!FuzzSizeOk(GetPNGSize(bytes.data(), length, &width, &height), width, height)) return 0;

    g_TextureGlobalScale = scale;
    uint8_t* pixels = ReadPNGFile(bytes.data(), length, &width, &height, true);
    CheckResult(pixels, width, height);
    FreePNGFile();
    g_TextureGlobalScale = 1;

    PNGHolder holder;
    holder.source = bytes.data();
    holder.length = length;
    holder.capacity = int64_t(width) * height * 4;
    std::vector<uint8_t> block(size_t(holder.capacity));
    block.shrink_to_fit();
    holder.pixels = block.data();
    ReadPNG(&holder);
    return 0;
}
