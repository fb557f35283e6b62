// ASTC files: the 16-byte header checked, the blocks decoded to RGBA8 by
// libastcenc (LDR profile). A decompress-only context takes tens of
// milliseconds to make: contexts are kept for their footprint and handed to
// one decode at a time (any thread).
#include <astcenc.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/memory_manager.h"
#include "graphics/image_codecs.h"

namespace {

// Built byte by byte, so neither alignment nor the host's byte order matters. The result stays
// below 2^24, so the rounding up in ReadASTCInfo cannot overflow 32 bits.
uint32_t Read24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

// The index of a two-dimensional block footprint in the format's list, -1
// for a footprint it does not define.
int32_t FootprintIndex(int32_t x, int32_t y) {
    // The position in this table is also the key that ContextPool matches on, and it goes out in
    // ASTCHeader::footprint, so entries must keep their places.
    static constexpr uint8_t kFootprints[][2] = {{4, 4},  {5, 4},  {5, 5},  {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                                 {8, 8},  {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
    for (int32_t i = 0; i < int32_t(sizeof kFootprints / sizeof kFootprints[0]); ++i)
        if (kFootprints[i][0] == x && kFootprints[i][1] == y) return i;
    return -1;
}

// Holds only contexts that no decode is using. Taking one removes its entry, which is what keeps
// two threads off the same context.
struct ContextPool {
    std::mutex mutex;
    std::vector<std::pair<int32_t, astcenc_context*>> idle;  // footprint, context
};

// Never destroyed: decodes may still run on workers while the process ends.
ContextPool& Pool() {
    static ContextPool* pool = new ContextPool;
    return *pool;
}

// Takes an idle context of the same footprint or makes a new one; null when astcenc refuses. The
// lock covers only the search, so a slow creation does not hold up other decodes. Two threads that
// both miss each make a context, and both end up in the pool.
astcenc_context* AcquireContext(const ASTCHeader& header) {
    {
        std::lock_guard<std::mutex> lock(Pool().mutex);
        auto& idle = Pool().idle;
        for (size_t i = 0; i < idle.size(); ++i) {
            if (idle[i].first != header.footprint) continue;
            astcenc_context* context = idle[i].second;
            idle.erase(idle.begin() + std::ptrdiff_t(i));
            return context;
        }
    }
    astcenc_config config;
    if (astcenc_config_init(ASTCENC_PRF_LDR, unsigned(header.blockX), unsigned(header.blockY), 1, ASTCENC_PRE_FASTEST,
                            ASTCENC_FLG_DECOMPRESS_ONLY, &config) != ASTCENC_SUCCESS)
        return nullptr;
    astcenc_context* context = nullptr;
    // Made for one thread, which is why ReadASTC passes thread index 0.
    return astcenc_context_alloc(&config, 1, &context) == ASTCENC_SUCCESS ? context : nullptr;
}

void ReleaseContext(const ASTCHeader& header, astcenc_context* context) {
    std::lock_guard<std::mutex> lock(Pool().mutex);
    Pool().idle.emplace_back(header.footprint, context);
}

}  // namespace

// The header is written only after every check has passed, so a false return leaves it as it was.
bool ReadASTCInfo(const uint8_t* data, int32_t length, ASTCHeader* header) {
    if (!data || length < kASTCHeaderBytes) return false;
    uint32_t magic;
    memcpy(&magic, data, 4);
    if (magic != kASTCMagic) return false;
    const int32_t bx = data[4], by = data[5], bz = data[6];
    const uint32_t w = Read24(data + 7), h = Read24(data + 10), d = Read24(data + 13);
    const int32_t footprint = FootprintIndex(bx, by);
    // The footprint test must come before the divisions below: it rejects a block side of 0.
    if (bz != 1 || d != 1 || footprint < 0 || !Image_SizeAllowed(w, h)) return false;
    // Partial blocks at the edges count as whole ones: 10 x 10 pixels in 4 x 4 blocks need 3 x 3 =
    // 9 blocks, 144 bytes.
    const int64_t blocks = int64_t((w + bx - 1) / bx) * int64_t((h + by - 1) / by);
    if (blocks * 16 > int64_t(length) - kASTCHeaderBytes) return false;
    header->blockX = bx, header->blockY = by, header->footprint = footprint;
    header->width = int32_t(w), header->height = int32_t(h);
    header->dataBytes = blocks * 16;
    return true;
}

uint8_t* ReadASTC(const uint8_t* data, int32_t length, int32_t* width, int32_t* height) {
    *width = *height = -1;
    ASTCHeader header;
    if (!ReadASTCInfo(data, length, &header)) return nullptr;
    astcenc_context* context = AcquireContext(header);
    if (!context) return nullptr;
    const size_t bytes = size_t(header.width) * size_t(header.height) * 4;
    auto* pixels = static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
    // astcenc takes an array with one pointer per depth slice; a flat image has one, so the
    // address of this local serves.
    void* slice = pixels;
    astcenc_image image{unsigned(header.width), unsigned(header.height), 1, ASTCENC_TYPE_U8, &slice};
    const astcenc_swizzle identity{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    const astcenc_error result = astcenc_decompress_image(context, data + kASTCHeaderBytes,
                                                          size_t(header.dataBytes), &image, &identity, 0);
    // Reset comes before release, because another thread may take the context as soon as it is in
    // the pool. Both happen whether or not the decode succeeded.
    astcenc_decompress_reset(context);
    ReleaseContext(header, context);
    if (result != ASTCENC_SUCCESS) {
        MemoryManager::Free(pixels);
        return nullptr;
    }
    *width = header.width, *height = header.height;
    return pixels;
}
