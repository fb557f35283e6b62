// JPEG through libjpeg (6b interface): a memory source over the caller's
// bytes, one scanline at a time into RGBA.
//
// A fatal libjpeg error prints libjpeg's message on the debug console and
// longjmps back to the decoder, which destroys the decompressor and returns
// null; everything it must free lives in the JpegDecode record, not in locals.
#include <cstdio>  // jpeglib.h needs FILE

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "graphics/image_codecs.h"

namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void JpegErrorExit(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    g_DebugConsole->Output("%s\n", text);
    longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void JpegOutputMessage(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    g_DebugConsole->Output("%s\n", text);
}

// The end of the data reads as an end-of-image marker, so that a truncated
// stream ends (with libjpeg's warning) instead of reading past the buffer.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void JPEGSource_Init(j_decompress_ptr) {}
void JPEGSource_Term(j_decompress_ptr) {}

boolean JPEGSource_Fill(j_decompress_ptr info) {
    WARNMS(info, JWRN_JPEG_EOF);
    info->src->next_input_byte = kEndOfImage;
    info->src->bytes_in_buffer = 2;
    return TRUE;
}

void JPEGSource_Skip(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = info->src;
    if (size_t(count) > src->bytes_in_buffer) {
        JPEGSource_Fill(info);
        return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

struct JpegDecode {
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_source_mgr source;
    uint8_t* row = nullptr;
    uint8_t* pixels = nullptr;
    bool created = false;
};

// Sets up the decompressor over the bytes and reads the header. Must be
// called from the function that did setjmp on decode->errors.jump.
void StartHeader(JpegDecode* decode, const uint8_t* data, int32_t length) {
    decode->info.err = jpeg_std_error(&decode->errors.manager);
    decode->errors.manager.error_exit = JpegErrorExit;
    decode->errors.manager.output_message = JpegOutputMessage;
    jpeg_create_decompress(&decode->info);
    decode->created = true;
    decode->source.init_source = JPEGSource_Init;
    decode->source.fill_input_buffer = JPEGSource_Fill;
    decode->source.skip_input_data = JPEGSource_Skip;
    decode->source.resync_to_restart = jpeg_resync_to_restart;
    decode->source.term_source = JPEGSource_Term;
    decode->source.next_input_byte = data;
    decode->source.bytes_in_buffer = size_t(length);
    decode->info.src = &decode->source;
}

// Reads the header (repeating over tables-only streams); false on suspension.
bool ReadHeader(JpegDecode* decode) {
    int result;
    do {
        result = jpeg_read_header(&decode->info, TRUE);
    } while (result == JPEG_HEADER_TABLES_ONLY);
    return result == JPEG_HEADER_OK;
}

// Refuses a header over the size cap through libjpeg's own error path.
void CheckSize(JpegDecode* decode) {
    jpeg_calc_output_dimensions(&decode->info);
    if (!Image_SizeAllowed(decode->info.output_width, decode->info.output_height)) {
        decode->info.err->msg_code = JERR_IMAGE_TOO_BIG;
        decode->info.err->msg_parm.i[0] = 8192;
        (*decode->info.err->error_exit)(reinterpret_cast<j_common_ptr>(&decode->info));
    }
}

void Release(JpegDecode* decode) {
    if (decode->created) jpeg_destroy_decompress(&decode->info);
    decode->created = false;
    MEM_FREE(decode->row);
    decode->row = nullptr;
}

}  // namespace

bool ReadJPEGInfo(const uint8_t* data, int32_t length, int32_t* width, int32_t* height) {
    *width = *height = -1;
    if (!data || length <= 0) return false;
    auto* decode = new JpegDecode;
    bool ok = false;
    if (setjmp(decode->errors.jump) == 0) {
        StartHeader(decode, data, length);
        if (ReadHeader(decode)) {
            jpeg_calc_output_dimensions(&decode->info);
            *width = int32_t(decode->info.output_width);
            *height = int32_t(decode->info.output_height);
            ok = true;
        }
    }
    Release(decode);
    delete decode;
    return ok;
}

uint8_t* ReadJPEG(const uint8_t* data, int32_t length, int32_t* width, int32_t* height, bool) {
    *width = *height = -1;
    if (!data || length <= 0) return nullptr;
    auto* decode = new JpegDecode;
    if (setjmp(decode->errors.jump) != 0) {
        Release(decode);
        MEM_FREE(decode->pixels);
        delete decode;
        return nullptr;
    }
    StartHeader(decode, data, length);
    if (!ReadHeader(decode)) {
        Release(decode);
        delete decode;
        return nullptr;
    }
    CheckSize(decode);
    jpeg_start_decompress(&decode->info);
    jpeg_decompress_struct& info = decode->info;
    const uint32_t w = info.output_width;
    const uint32_t h = info.output_height;
    const int components = info.output_components;
    if (components != 1 && components != 3 && components != 4) {
        info.err->msg_code = JERR_BAD_J_COLORSPACE;
        (*info.err->error_exit)(reinterpret_cast<j_common_ptr>(&info));
    }
    decode->row = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(w) * components));
    decode->pixels = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(w) * h * 4));
    while (info.output_scanline < h) {
        uint8_t* out = decode->pixels + uint64_t(info.output_scanline) * w * 4;
        JSAMPROW row = decode->row;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {  // only a suspending source stops early
            Release(decode);
            MEM_FREE(decode->pixels);
            delete decode;
            return nullptr;
        }
        const uint8_t* in = decode->row;
        if (components == 4) {
            memcpy(out, in, size_t(w) * 4);
        } else {
            for (uint32_t x = 0; x < w; ++x, out += 4, in += components) {
                out[0] = in[0];
                out[1] = in[components == 3 ? 1 : 0];
                out[2] = in[components == 3 ? 2 : 0];
                out[3] = 0xFF;
            }
        }
    }
    jpeg_finish_decompress(&info);
    uint8_t* pixels = decode->pixels;
    Release(decode);
    delete decode;
    *width = int32_t(w);
    *height = int32_t(h);
    return pixels;
}

void FreeJPEGData(uint8_t* pixels) { MEM_FREE(pixels); }
