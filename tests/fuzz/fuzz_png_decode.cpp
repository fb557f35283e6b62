// PNG bytes through the held-image decoder (with the texture scale), the size
// probe and a decode into a caller's block sized from that probe. Chunk CRCs
// are rewritten first, so that mutations reach the decoder instead of
// libpng's checksum test.
#include <zlib.h>

#include "graphics/image_codecs.h"
#include "image_fuzz_support.h"

namespace {
void FixChunkCrcs(std::vector<uint8_t>& png) {
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (length > png.size() - at - 12) return;
        const uLong crc = crc32(0, png.data() + at + 4, uInt(length + 4));
        uint8_t* out = png.data() + at + 8 + length;
        for (int i = 0; i < 4; ++i) out[i] = uint8_t(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietConsoles();
    if (size < 1) return 0;
    const int32_t scale = 1 << (data[0] & 3);
    std::vector<uint8_t> bytes = ExactCopy(data + 1, size - 1);
    FixChunkCrcs(bytes);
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
