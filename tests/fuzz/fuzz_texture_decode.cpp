// Compressed texture pages, ASTC and PVRTC in the legacy PVR container,
// through the texture upload's decode road (the first bytes pick the
// decoder): every header the readers take must give a whole block of its
// size, everything else nothing. The first input byte picks ASTC or PVR, so
// that mutations of either keep their magic.
#include "graphics/image_codecs.h"
#include "graphics/texture_upload.h"
#include "image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietConsoles();
    if (size < 1) return 0;
    std::vector<uint8_t> bytes = ExactCopy(data + 1, size - 1);
    const int32_t length = int32_t(bytes.size());
    int32_t width = 0, height = 0;
    if (data[0] & 1) {
        if (length >= 48) {
            const uint32_t tag = kPVRTag;
            memcpy(bytes.data() + 44, &tag, 4);
        }
        PVRHeader header;
        const bool known = ReadPVRInfo(bytes.data(), length, &header);
        if (known && !FuzzSizeOk(true, header.width, header.height)) return 0;
    } else {
        if (length >= 4) {
            const uint32_t magic = kASTCMagic;
            memcpy(bytes.data(), &magic, 4);
        }
        ASTCHeader header;
        const bool known = ReadASTCInfo(bytes.data(), length, &header);
        if (known && !FuzzSizeOk(true, header.width, header.height)) return 0;
    }
    uint8_t* pixels = Image_DecodeEncoded(bytes.data(), length, true, &width, &height);
    if (!pixels && (width || height)) abort();
    if (pixels) CheckResult(pixels, width, height);
    MemoryManager::Free(pixels);
    return 0;
}
