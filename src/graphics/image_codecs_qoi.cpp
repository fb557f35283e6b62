// The engine's QOI layout: a 12-byte header ("fioq", 16-bit width and
// height, 4 unread bytes) and a chunk stream without end marker; "2zoq"
// wraps a whole plain image in a bzip2 stream whose unwrapped length is in
// the header's last 4 bytes.
//
// Differences in the chunks are two's-complement values added modulo 256.
// Decoding stops after width x height pixels; a run that would pass the last
// pixel is cut there, and a stream that ends before the last pixel fails.
#include <bzlib.h>

#include <cstring>

#include "core/memory_manager.h"
#include "graphics/image_codecs.h"

namespace {

constexpr uint32_t kMagicPlain = 0x716F6966;    // "fioq"
constexpr uint32_t kMagicWrapped = 0x716F7A32;  // "2zoq"
constexpr int32_t kHeaderSize = 12;
// The longest plain image a size can need: every pixel a colour chunk with
// all four channels, plus room for padding an encoder may append.
constexpr int64_t kMaxChunkBytesPerPixel = 5;
constexpr int64_t kWrapSlack = 64;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t Le16(const uint8_t* p) { return int32_t(p[0]) | int32_t(p[1]) << 8; }

// Sign-extends the low `bits` bits of v.
int Signed(int v, int bits) { return (v ^ (1 << (bits - 1))) - (1 << (bits - 1)); }

// Decodes the chunk stream [in, end) into count pixels; false when the
// stream ends first.
bool DecodeChunks(const uint8_t* in, const uint8_t* end, uint32_t* out, int64_t count) {
    uint8_t px[4] = {0, 0, 0, 255};
    uint32_t index[64] = {};
    int64_t done = 0;
    auto store = [&] {
        uint32_t word;
        memcpy(&word, px, 4);
        index[(px[0] ^ px[1] ^ px[2] ^ px[3]) & 63] = word;
        out[done++] = word;
    };
    while (done < count) {
        if (in >= end) return false;
        const int tag = *in++;
        if ((tag & 0xC0) == 0x00) {  // index
            memcpy(px, &index[tag & 63], 4);
            memcpy(&out[done++], px, 4);
        } else if ((tag & 0xC0) == 0x40) {  // runs
            int64_t run;
            if ((tag & 0x20) == 0) {
                run = (tag & 0x1F) + 1;
            } else {
                if (in >= end) return false;
                run = (int64_t(tag & 0x1F) << 8 | *in++) + 33;
            }
            if (run > count - done) run = count - done;
            uint32_t word;
            memcpy(&word, px, 4);
            for (uint32_t *p = out + done, *stop = p + run; p < stop; ++p) *p = word;
            done += run;
        } else if ((tag & 0xC0) == 0x80) {  // small difference
            px[0] = uint8_t(px[0] + Signed(tag >> 4 & 3, 2));
            px[1] = uint8_t(px[1] + Signed(tag >> 2 & 3, 2));
            px[2] = uint8_t(px[2] + Signed(tag & 3, 2));
            store();
        } else if ((tag & 0xE0) == 0xC0) {  // medium difference
            if (in >= end) return false;
            const int b1 = *in++;
            px[0] = uint8_t(px[0] + Signed(tag & 0x1F, 5));
            px[1] = uint8_t(px[1] + Signed(b1 >> 4, 4));
            px[2] = uint8_t(px[2] + Signed(b1 & 0x0F, 4));
            store();
        } else if ((tag & 0xF0) == 0xE0) {  // large difference
            if (end - in < 2) return false;
            const int b1 = in[0], b2 = in[1];
            in += 2;
            px[0] = uint8_t(px[0] + Signed((tag & 0x0F) << 1 | b1 >> 7, 5));
            px[1] = uint8_t(px[1] + Signed(b1 >> 2 & 0x1F, 5));
            px[2] = uint8_t(px[2] + Signed((b1 & 3) << 3 | b2 >> 5, 5));
            px[3] = uint8_t(px[3] + Signed(b2 & 0x1F, 5));
            store();
        } else {  // colour: one byte per flag set, in the order r, g, b, a
            for (int c = 0; c < 4; ++c) {
                if (tag & (8 >> c)) {
                    if (in >= end) return false;
                    px[c] = *in++;
                }
            }
            store();
        }
    }
    return true;
}

bool ReadHeader(const uint8_t* data, int32_t length, uint32_t* magic, int32_t* width, int32_t* height) {
    if (!data || length < kHeaderSize) return false;
    *magic = Le32(data);
    if (*magic != kMagicPlain && *magic != kMagicWrapped) return false;
    *width = Le16(data + 4);
    *height = Le16(data + 6);
    return true;
}

}  // namespace

bool ReadQOIFInfo(const uint8_t* data, int32_t length, int32_t* width, int32_t* height) {
    uint32_t magic;
    if (ReadHeader(data, length, &magic, width, height)) return true;
    *width = *height = -1;
    return false;
}

uint8_t* ReadQOIF(const uint8_t* data, int32_t length, int32_t* width, int32_t* height, bool) {
    *width = *height = -1;
    uint32_t magic;
    int32_t w, h;
    if (!ReadHeader(data, length, &magic, &w, &h) || !Image_SizeAllowed(w, h)) return nullptr;

    const uint8_t* image = data;
    int64_t imageLength = length;
    uint8_t* unwrapped = nullptr;
    if (magic == kMagicWrapped) {
        uint32_t wanted = Le32(data + 8);
        if (wanted < uint32_t(kHeaderSize) || wanted > kHeaderSize + kMaxChunkBytesPerPixel * w * h + kWrapSlack)
            return nullptr;
        unwrapped = static_cast<uint8_t*>(MEM_ALLOC_RAW(wanted));
        unsigned int got = wanted;
        int result = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(unwrapped), &got,
                                                const_cast<char*>(reinterpret_cast<const char*>(data + kHeaderSize)),
                                                unsigned(length - kHeaderSize), 1, 0);
        uint32_t innerMagic;
        int32_t iw, ih;
        if (result != BZ_OK || !ReadHeader(unwrapped, int32_t(got), &innerMagic, &iw, &ih) ||
            innerMagic != kMagicPlain || iw != w || ih != h) {
            MEM_FREE(unwrapped);
            return nullptr;
        }
        image = unwrapped;
        imageLength = got;
    }

    auto* pixels = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(w) * h * 4));
    bool ok = DecodeChunks(image + kHeaderSize, image + imageLength, reinterpret_cast<uint32_t*>(pixels), int64_t(w) * h);
    MEM_FREE(unwrapped);
    if (!ok) {
        MEM_FREE(pixels);
        return nullptr;
    }
    *width = w;
    *height = h;
    return pixels;
}

void FreeQOIFData(uint8_t* pixels) { MEM_FREE(pixels); }
