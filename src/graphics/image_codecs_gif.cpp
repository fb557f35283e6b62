// GIF through giflib: the first image of a file, with the transparent index
// of the graphics control blocks before it, on a cleared logical screen.
//
// Reading stops after the first image: nothing after it is used, and its
// raster is allocated only once its own size has passed the size cap.
#include <gif_lib.h>

#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "graphics/image_codecs.h"

namespace {

struct GifSource {
    const uint8_t* data;
    int32_t length;
    int32_t cursor;
};

// A read that would pass the end reads nothing.
int ReadGIF_MemoryRead(GifFileType* gif, GifByteType* out, int count) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    if (count <= 0 || count > source->length - source->cursor) return 0;
    memcpy(out, source->data + source->cursor, size_t(count));
    source->cursor += count;
    return count;
}

GifFileType* Open(GifSource* source) {
    int error = 0;
    return DGifOpen(source, ReadGIF_MemoryRead, &error);
}

void Close(GifFileType* gif) {
    int error = 0;
    DGifCloseFile(gif, &error);
}

// Reads records up to and including the first image's raster. Fills the
// transparent index (-1 for none) and returns the raster (Image.Width x
// Image.Height indices, de-interlaced), or null.
uint8_t* ReadFirstImage(GifFileType* gif, int* transparent) {
    *transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return nullptr;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return nullptr;
            // block[0] is the sub-block's length; a graphics control block
            // carries flags, delay (2 bytes) and the transparent index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4 && (block[1] & 1)) *transparent = block[4];
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return nullptr;
            }
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) return nullptr;
            const GifImageDesc& frame = gif->Image;
            if (!Image_SizeAllowed(frame.Width, frame.Height)) return nullptr;
            const int w = frame.Width, h = frame.Height;
            auto* raster = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(w) * h));
            static const int kPassStart[] = {0, 4, 2, 1};
            static const int kPassStep[] = {8, 8, 4, 2};
            const int passes = frame.Interlace ? 4 : 1;
            for (int pass = 0; pass < passes; ++pass) {
                int start = frame.Interlace ? kPassStart[pass] : 0;
                int step = frame.Interlace ? kPassStep[pass] : 1;
                for (int y = start; y < h; y += step) {
                    if (DGifGetLine(gif, raster + int64_t(y) * w, w) == GIF_ERROR) {
                        MEM_FREE(raster);
                        return nullptr;
                    }
                }
            }
            return raster;
        } else {
            return nullptr;  // the end of the file before any image
        }
    }
}

// Every transparent pixel with opaque neighbours in its 3 x 3 block takes
// their mean colour and stays transparent. Only opaque pixels are read and
// only transparent ones written, so the order of the pass does not matter.
void Bleed(uint8_t* pixels, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = pixels + (int64_t(y) * width + x) * 4;
            if (p[3] != 0) continue;
            int sum[3] = {0, 0, 0}, count = 0;
            for (int32_t ny = y - 1; ny <= y + 1; ++ny) {
                if (ny < 0 || ny >= height) continue;
                for (int32_t nx = x - 1; nx <= x + 1; ++nx) {
                    if (nx < 0 || nx >= width) continue;
                    const uint8_t* q = pixels + (int64_t(ny) * width + nx) * 4;
                    if (q[3] == 0) continue;
                    sum[0] += q[0];
                    sum[1] += q[1];
                    sum[2] += q[2];
                    ++count;
                }
            }
            if (count == 0) continue;
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(sum[c] / count);
        }
    }
}

}  // namespace

bool ReadGIFInfo(const uint8_t* data, int32_t length, int32_t* width, int32_t* height) {
    *width = *height = -1;
    if (!data || length <= 0) return false;
    GifSource source{data, length, 0};
    GifFileType* gif = Open(&source);
    if (!gif) return false;
    *width = gif->SWidth;
    *height = gif->SHeight;
    Close(gif);
    return true;
}

uint8_t* ReadGIF(const uint8_t* data, int32_t length, int32_t* width, int32_t* height, int32_t, bool bleed) {
    *width = *height = -1;
    if (!data || length <= 0) return nullptr;
    GifSource source{data, length, 0};
    GifFileType* gif = Open(&source);
    if (!gif) return nullptr;

    const int32_t w = gif->SWidth, h = gif->SHeight;
    int transparent = -1;
    uint8_t* raster = Image_SizeAllowed(w, h) ? ReadFirstImage(gif, &transparent) : nullptr;
    if (!raster) {
        Close(gif);
        g_DebugConsole->Output("ReadGIF :: a GIF error occured\n");
        return nullptr;
    }

    auto* pixels = static_cast<uint8_t*>(MEM_ALLOC(uint64_t(w) * h * 4));
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (map) {
        // The frame's part of the screen; pixels outside it stay clear.
        const int32_t left = frame.Left, top = frame.Top;
        const int32_t x0 = left > 0 ? left : 0, y0 = top > 0 ? top : 0;
        const int32_t x1 = left + frame.Width < w ? left + frame.Width : w;
        const int32_t y1 = top + frame.Height < h ? top + frame.Height : h;
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* in = raster + int64_t(y - top) * frame.Width + (x0 - left);
            uint8_t* out = pixels + (int64_t(y) * w + x0) * 4;
            for (int32_t x = x0; x < x1; ++x, ++in, out += 4) {
                const int i = *in;
                if (i < map->ColorCount) {
                    out[0] = map->Colors[i].Red;
                    out[1] = map->Colors[i].Green;
                    out[2] = map->Colors[i].Blue;
                }
                out[3] = i == transparent ? 0 : 0xFF;
            }
        }
        if (bleed) Bleed(pixels, w, h);
    }
    MEM_FREE(raster);
    Close(gif);
    *width = w;
    *height = h;
    return pixels;
}

void FreeGIFData(uint8_t* pixels) { MEM_FREE(pixels); }
