// Vector sprite data through the reader (no graphics: the textures are not
// made) and, when it is accepted, its run-length masks through the decoder.
// Forged counts, lengths and indices must be refused without reading past
// the input (the copy is exactly as long as the input).
#include <string>

#include "draw/vector_sprite.h"
#include "image_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietConsoles();
    std::vector<uint8_t> bytes = ExactCopy(data, size);
    std::string error;
    std::unique_ptr<VectorSpriteData> parsed = VectorData_Parse(bytes.data(), bytes.size(), 2, &error);
    if (!parsed) return 0;
    const VectorTimeline& t = parsed->timeline;
    for (const std::vector<uint8_t>& m : parsed->masks)
        if (int64_t(t.width) * t.height <= kFuzzMaxPixels) VectorMask_Decode(m.data(), m.size(), t.width, t.height);
    return 0;
}
