// The bzip2-wrapped QOI layout ("2zoq"). Input byte 0 chooses the form:
// even: the rest is a whole wrapped file as it stands; odd: the rest is
// 4 bytes of outer width and height, 4 of stated length, then a plain image
// that is compressed here, so that the checks on the unwrapped image (its
// size against the outer one, the stated length) meet varied inner images
// and not only bzip2's own refusals.
#include <bzlib.h>

#include "graphics/image_codecs.h"
#include "image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietConsoles();
    if (size < 1) return 0;
    const bool build = data[0] & 1;
    ++data, --size;
    std::vector<uint8_t> file;
    if (!build) {
        file.assign(data, data + size);
    } else {
        if (size < 8) return 0;
        file = {'2', 'z', 'o', 'q', data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7]};
        std::vector<char> packed(size + size / 100 + 700);
        unsigned int packedLength = unsigned(packed.size());
        if (BZ2_bzBuffToBuffCompress(packed.data(), &packedLength,
                                     const_cast<char*>(reinterpret_cast<const char*>(data + 8)), unsigned(size - 8), 1,
                                     0, 0) != BZ_OK)
            return 0;
        file.insert(file.end(), packed.begin(), packed.begin() + packedLength);
    }
    std::vector<uint8_t> bytes = ExactCopy(file.data(), file.size());
    const int32_t length = int32_t(bytes.size());
    int32_t width, height;
    if (!FuzzSizeOk(ReadQOIFInfo(bytes.data(), length, &width, &height), width, height)) return 0;
    uint8_t* pixels = ReadQOIF(bytes.data(), length, &width, &height);
    CheckResult(pixels, width, height);
    FreeQOIFData(pixels);
    return 0;
}
