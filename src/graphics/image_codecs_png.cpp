// PNG through libpng: decoding from memory into RGBA8, the one held image of
// ReadPNGFile, and the RGBA8 writer.
//
// libpng reports errors by longjmp to the set-up point (png_jmpbuf); the
// functions that set one up keep everything they must release in memory the
// jump cannot lose (the holder, or the writer's state), not in locals.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/file_access.h"
#include "graphics/image_codecs.h"

namespace {

// Errors jump back quietly: the decoder prints its own one-line message.
void PNG_Error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PNG_Warning(png_structp, png_const_charp) {}

// Copies from the holder's cursor; a read past the end is a libpng error.
void ReadPNG_MemoryRead(png_structp png, png_bytep out, png_size_t count) {
    auto* holder = static_cast<PNGHolder*>(png_get_io_ptr(png));
    if (count > size_t(holder->length - holder->cursor)) png_error(png, "read past the end of the data");
    memcpy(out, holder->source + holder->cursor, count);
    holder->cursor += int32_t(count);
}

// The read set-up shared by ReadPNG and ReadPNGInfo; with readRows the rows
// are decoded into the holder's block (allocated here when not provided).
bool DecodePNG(PNGHolder* holder, bool readRows) {
    holder->failed = false;
    holder->width = holder->height = -1;
    if (!holder->source || holder->length < 8 || png_sig_cmp(holder->source, 0, 8) != 0) {
        g_DebugConsole->Output("Not a PNG\n");
        g_DebugConsole->Output("ReadPNG :: a PNG error occured\n");
        holder->failed = true;
        return false;
    }
    holder->cursor = 8;

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, holder, PNG_Error, PNG_Warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_infop endInfo = info ? png_create_info_struct(png) : nullptr;
    volatile bool allocated = false;
    // What a failed decode leaves: the library's records and the blocks made for it.
    auto release = [&] {
        png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
        MEM_FREE(holder->rows);
        holder->rows = nullptr;
        if (allocated) {
            MEM_FREE(holder->pixels);
            holder->pixels = nullptr;
        }
        holder->width = holder->height = -1;
        holder->failed = true;
    };
    if (!endInfo || setjmp(png_jmpbuf(png))) {
        release();
        g_DebugConsole->Output("ReadPNG :: a PNG error occured\n");
        return false;
    }
    try {

        png_set_read_fn(png, holder, ReadPNG_MemoryRead);
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);

        png_uint_32 width = png_get_image_width(png, info);
        png_uint_32 height = png_get_image_height(png, info);
        if (!Image_SizeAllowed(width, height)) png_error(png, "image too large");

        int colourType = png_get_color_type(png, info);
        int depth = png_get_bit_depth(png, info);
        png_bytep trans = nullptr;
        int transCount = 0;
        png_get_tRNS(png, info, &trans, &transCount, nullptr);

        if (depth == 16) png_set_strip_16(png);
        if (colourType == PNG_COLOR_TYPE_PALETTE && transCount == 0) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
            png_set_gray_to_rgb(png);
        }
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB)
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);

        // Whatever the source format, the rows must now be exactly RGBA8.
        size_t rowBytes = png_get_rowbytes(png, info);
        if (rowBytes != size_t(width) * 4 || png_get_bit_depth(png, info) != 8) png_error(png, "unexpected row format");

        if (readRows) {
            int64_t bytes = int64_t(rowBytes) * height;
            if (holder->pixels) {
                if (holder->capacity < bytes) png_error(png, "pixel block too small");
            } else {
                holder->pixels = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(bytes)));
                holder->capacity = bytes;
                allocated = true;
            }
            holder->rows = static_cast<uint8_t**>(MEM_ALLOC_RAW(sizeof(uint8_t*) * height));
            for (png_uint_32 y = 0; y < height; ++y) holder->rows[y] = holder->pixels + size_t(y) * rowBytes;
            png_read_image(png, holder->rows);
            MEM_FREE(holder->rows);
            holder->rows = nullptr;
        }
        holder->width = int32_t(width);
        holder->height = int32_t(height);
    } catch (...) {
        // A block refused between the library's calls (none throws inside them).
        release();
        throw;
    }
    png_destroy_read_struct(&png, &info, &endInfo);
    return true;
}

// The one holder behind ReadPNGFile (main thread only).
PNGHolder* g_PNGHolder = nullptr;

}  // namespace

bool ReadPNG(PNGHolder* holder) { return holder && DecodePNG(holder, true); }

bool ReadPNGInfo(PNGHolder* holder) { return holder && DecodePNG(holder, false); }

bool GetPNGSize(const uint8_t* data, int32_t length, int32_t* width, int32_t* height) {
    PNGHolder holder;
    holder.source = data;
    holder.length = length;
    bool ok = ReadPNGInfo(&holder);
    *width = ok ? holder.width : -1;
    *height = ok ? holder.height : -1;
    return ok;
}

uint8_t* ReadPNGFile(const uint8_t* data, int32_t length, int32_t* width, int32_t* height, bool scaleDown) {
    FreePNGFile();
    auto made = std::make_unique<PNGHolder>();
    PNGHolder* holder = made.get();
    holder->source = data;
    holder->length = length;
    if (!ReadPNG(holder)) {
        *width = *height = -1;
        return nullptr;
    }
    g_PNGHolder = made.release();
    int32_t scale = g_TextureGlobalScale.load(std::memory_order_relaxed);
    if (scaleDown && scale > 1) Image_ApplyTextureScale(holder->pixels, &holder->width, &holder->height, scale);
    *width = holder->width;
    *height = holder->height;
    return holder->pixels;
}

void FreePNGFile() {
    if (!g_PNGHolder) return;
    MEM_FREE(g_PNGHolder->pixels);
    delete g_PNGHolder;
    g_PNGHolder = nullptr;
}

// ---- writing ----

namespace {

struct PNGWriter {
    std::vector<uint8_t> bytes;
};

void WritePNG_Write(png_structp png, png_bytep data, png_size_t count) {
    auto* writer = static_cast<PNGWriter*>(png_get_io_ptr(png));
    writer->bytes.insert(writer->bytes.end(), data, data + count);
}

void WritePNG_Flush(png_structp) {}

// Each stage re-arms the jump so that a libpng error reports where it
// happened. Returns false after printing the stage's message.
bool EncodePNG(PNGWriter* writer, const uint8_t* pixels, int32_t width, int32_t height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNG_Error, PNG_Warning);
    if (!png) {
        g_DebugConsole->Output("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        g_DebugConsole->Output("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // The row pointers live in the writer's frame above any jump.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    const char* volatile failure = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        g_DebugConsole->Output("%s", failure);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    failure = "[write_png_file] Error during init_io\n";
    png_set_write_fn(png, writer, WritePNG_Write, WritePNG_Flush);

    failure = "[write_png_file] Error during writing header\n";
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);

    failure = "[write_png_file] Error during writing bytes";
    for (int32_t y = 0; y < height; ++y) rows[size_t(y)] = const_cast<png_bytep>(pixels + size_t(y) * width * 4);
    png_write_image(png, rows.data());

    failure = "[write_png_file] Error during end of write";
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png_file(const char* fileName, const uint8_t* pixels, int32_t width, int32_t height) {
    char full[kLoadSavePathMax];
    if (!fileName || LoadSave_MakeSavePath(full, fileName) != 0) return false;
    return WritePNGToPath(full, pixels, width, height);
}

bool WritePNGToPath(const char* fullPath, const uint8_t* pixels, int32_t width, int32_t height) {
    if (!fullPath || !pixels || !Image_SizeAllowed(width, height)) return false;
    PNGWriter writer;
    if (!EncodePNG(&writer, pixels, width, height)) return false;
    File_CreateParentDirectories(fullPath);
    return File_WriteWhole(fullPath, writer.bytes.data(), int64_t(writer.bytes.size()));
}
