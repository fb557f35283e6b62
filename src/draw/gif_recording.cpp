/*
 * Records surfaces as frames of an animated GIF and encodes them when the recording is finished.
 * gif_open reserves a slot and a growing buffer, gif_add_surface turns a window of a surface into
 * palette indices kept in memory, and gif_save or gif_save_buffer runs the whole stream through
 * giflib. The encoder's output comes back through Gif_WriteToBuffer, which finds its recording in
 * the encoder's user data. Finishing gives up the slot whether or not it succeeds. Because a
 * buffer index can be reused, the buffer's serial is compared before it is written or freed.
 */
#include "draw/gif_recording.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/support_utils.h"
#include "data/buffer_table.h"
#include "draw/colour_quantiser.h"
#include "draw/surfaces.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"

namespace {

constexpr int32_t kBufferKindGrow = 1;
constexpr int32_t kInitialBufferSize = 16384;
constexpr int32_t kQuantiserSampleFactor = 30;
// The product is computed as int before it widens; 16777216 fits, but much larger factors would
// need a 64-bit operand.
constexpr int64_t kDefaultMaxPixels = 4096 * 4096;

// One frame as it will be written: its own palette, raster and delay.
struct GifFrame {
    // Left unset on construction; Quantise or FillPalette332 fills it before the frame is kept.
    GifColorType palette[256];
    // One palette index per pixel, row after row, width times height of the recording.
    std::vector<GifByteType> raster;
    int32_t delay = 0;
};

// One recording: giflib's encoder record, the buffer it writes into, the
// screen's fields and the frames added so far.
struct GifRecording {
    GifFileType* gif = nullptr;
    int32_t buffer = -1;
    uint64_t bufferSerial = 0;  // tells the buffer from a later one in its slot
    // Once set it stays set, so a single failed write condemns the recording.
    bool writeFailed = false;
    int32_t width = 0, height = 0, background = 0;
    std::vector<GifFrame> frames;
};

// The position is the handle scripts hold, and null marks a free slot. The table owns its
// recordings.
std::vector<GifRecording*> s_table;

// The setting "WF_GIF_MAX_PIXELS": the largest raster a recording may have
// (a whole number of at least 1; anything else keeps the default).
int64_t MaxPixels() { return Support_EnvWholeNumber("WF_GIF_MAX_PIXELS", kDefaultMaxPixels, INT64_MAX); }

// Gives the lowest free slot, doubling a full table: with 2 slots taken it grows to 4 and returns
// 2. The slot is not marked as taken; that happens when the caller stores its pointer.
int32_t TakeSlot() {
    for (size_t i = 0; i < s_table.size(); ++i)
        if (!s_table[i]) return int32_t(i);
    const size_t first = s_table.size();
    s_table.resize(first == 0 ? 1 : first * 2, nullptr);
    return int32_t(first);
}

// Null covers an index out of range as well as a free slot, so callers need one test.
GifRecording* Recording(int32_t index) {
    return index >= 0 && size_t(index) < s_table.size() ? s_table[size_t(index)] : nullptr;
}

// The fixed palette: red and green in eight steps, blue in four.
void FillPalette332(GifColorType* colours) {
    for (int r = 0; r < 8; ++r)
        for (int g = 0; g < 8; ++g)
            for (int b = 0; b < 4; ++b) {
                // Red takes the top three bits, green the next three and blue the low two.
                // Gif_Index332 must use the same layout, or pixels pick the wrong colours.
                GifColorType& c = colours[(r << 5) | (g << 2) | b];
                // Each entry is the middle of its step, cut to a whole number: red runs from 15 to
                // 239 and blue ends at 223, so pure black and white do not occur.
                c.Red = GifByteType((r + 0.5) * 255 * 0.125);
                c.Green = GifByteType((g + 0.5) * 255 * 0.125);
                c.Blue = GifByteType((b + 0.5) * 255 * 0.25);
            }
}

// One frame with its blocks: the loop block, the frame's timing, then the
// image with its local palette.
bool WriteFrame(GifFileType* gif, const GifRecording& rec, GifFrame& frame) {
    static const char kApplication[] = "NETSCAPE2.0";
    // Sub-block number 1, then a 16-bit loop count in which 0 means repeat without end.
    static const unsigned char kLoopForever[3] = {1, 0, 0};
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    // The format stores the delay in 16 bits, so -5 becomes 0 and 70000 becomes 65535.
    control.DelayTime = frame.delay < 0 ? 0 : frame.delay > 0xFFFF ? 0xFFFF : frame.delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType controlBytes[4];
    const size_t controlLength = EGifGCBToExtension(&control, controlBytes);
    ColorMapObject* palette = GifMakeMapObject(256, frame.palette);
    // The steps run in stream order, and && stops at the first one refused. The length 11 leaves
    // out the string's closing null. The raster goes out in one EGifPutLine call, which may span
    // rows as long as the image's pixel count is not exceeded.
    const bool ok = palette && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
                    EGifPutExtensionBlock(gif, 11, kApplication) == GIF_OK &&
                    EGifPutExtensionBlock(gif, 3, kLoopForever) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK &&
                    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(controlLength), controlBytes) == GIF_OK &&
                    EGifPutImageDesc(gif, 0, 0, rec.width, rec.height, false, palette) == GIF_OK &&
                    EGifPutLine(gif, frame.raster.data(), rec.width * rec.height) == GIF_OK;
    // giflib copied the map for the image, so this one is freed on success and failure alike; a
    // null map is accepted.
    GifFreeMapObject(palette);
    return ok;
}

// The whole stream: header, screen with the global 3-3-2 palette, every
// frame, trailer. False when giflib refused a step.
bool WriteStream(GifRecording* rec) {
    GifFileType* gif = rec->gif;
    // Selects GIF89a, which the extension blocks need. It must precede the screen descriptor,
    // because that call writes the version header.
    EGifSetGifVersion(gif, true);
    GifColorType global[256];
    FillPalette332(global);
    ColorMapObject* palette = GifMakeMapObject(256, global);
    bool ok = palette && EGifPutScreenDesc(gif, rec->width, rec->height, 8, rec->background, palette) == GIF_OK;
    GifFreeMapObject(palette);
    // After a failure the remaining frames are skipped.
    for (GifFrame& frame : rec->frames) ok = ok && WriteFrame(gif, *rec, frame);
    return ok;
}

// The window of the surface at (x, y) with the recording's size, as RGBA
// words; parts outside the surface are 0. Empty when it cannot be read.
std::vector<uint32_t> ReadWindow(int32_t surface, int32_t x, int32_t y, int32_t w, int32_t h) {
    std::vector<uint32_t> pixels;
    uint8_t* bytes = GR_Surface_ReadRect(surface, x, y, w, h);
    if (!bytes) return pixels;
    // A recording is at least 1 by 1, so an empty result can only mean a failed read.
    pixels.resize(size_t(w) * size_t(h));
    std::memcpy(pixels.data(), bytes, pixels.size() * 4);
    MemoryManager::Free(bytes);
    return pixels;
}

// Fills the frame's palette and raster from the window; false after the
// quantiser refused it (its error raised).
bool Quantise(const std::vector<uint32_t>& pixels, GifColorType* palette, GifByteType* raster) {
    ColourQuantiser quantiser;
    const char* error = nullptr;
    // Init must succeed before SetImage runs, and either one leaves its message in error.
    if (!quantiser.Init(kQuantiserSampleFactor, &error) ||
        !quantiser.SetImage(pixels.data(), int32_t(pixels.size()), &error)) {
        VM_ErrorText(error);
        return false;
    }
    // The palette and the lookups below depend on this pass having run over the image.
    quantiser.Process();
    for (int k = 0; k < ColourQuantiser::kNetSize; ++k) {
        GifColorType& c = palette[k];
        quantiser.Colour(k, &c.Red, &c.Green, &c.Blue);
    }
    for (size_t i = 0; i < pixels.size(); ++i) raster[i] = GifByteType(quantiser.Lookup(pixels[i]));
    return true;
}

// Writes the whole stream into the recording's buffer and releases the
// encoder and the slot. The buffer index, or -1 (buffer deleted) when any
// write failed: giflib does not report its trailer's write, which the
// output routine's flag covers.
int32_t Finish(int32_t index) {
    // The index must already have passed Recording, as it is not checked again here.
    GifRecording* rec = s_table[size_t(index)];
    // The slot is emptied before writing, so a failed recording cannot be finished twice.
    s_table[size_t(index)] = nullptr;
    if (!WriteStream(rec)) rec->writeFailed = true;
    int error = 0;
    // Closing writes the trailer through Gif_WriteToBuffer, which still uses rec. The record must
    // therefore outlive this call, and its flag is read afterwards.
    if (EGifCloseFile(rec->gif, &error) != GIF_OK) rec->writeFailed = true;
    const int32_t buffer = rec->buffer;
    const uint64_t serial = rec->bufferSerial;
    const bool failed = rec->writeFailed;
    delete rec;
    if (!failed) return buffer;
    g_DebugConsole->Output("gif: writing the GIF stream failed\n");
    const IBuffer* b = Buffer_Get(buffer);
    // The script may have freed the buffer already; the serial keeps a newer buffer in the same
    // slot from being deleted.
    if (b && b->m_Serial == serial) Buffer_Free(buffer);
    return -1;
}

WF_BUILTIN(F_GifOpen) {
    *result = RValue_MakeReal(-1);
    // The table registers gif_open with -1 arguments, so the count is checked here.
    if (argc < 2) return VM_Error("gif_open: must specify dimensions for gif");
    const int32_t width = Arg_ReadInt32(args, 0), height = Arg_ReadInt32(args, 1);
    // GIF stores screen sizes in 16 bits. The product is taken in 64 bits because 65535 x 65535
    // overflows an int32_t.
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF || int64_t(width) * height > MaxPixels()) {
        g_DebugConsole->Output("gif_open: a recording of %d x %d pixels is refused\n", width, height);
        return;
    }
    const int32_t background =
        argc > 2 ? [&] {
            // Script colours keep red in the low byte, so 0x0000FF is pure red and gives index
            // 224.
            const uint32_t colour = Arg_ReadUInt32(args, 2);
            return Gif_Index332(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
        }()
                 : 0;
    // Nothing has to be undone for the slot if a later step fails, since it stays null until rec
    // is stored.
    const int32_t slot = TakeSlot();
    auto* rec = new GifRecording;
    rec->buffer = Buffer_Create(kInitialBufferSize, kBufferKindGrow, 1);
    int error = 0;
    // Stored before the encoder exists, because Gif_WriteToBuffer refuses a buffer whose serial
    // differs.
    if (IBuffer* b = Buffer_Get(rec->buffer)) rec->bufferSerial = b->m_Serial;
    // The encoder keeps the address of rec. Growing the table moves pointers and not the records,
    // so that address stays good.
    rec->gif = rec->buffer < 0 ? nullptr : EGifOpen(rec, Gif_WriteToBuffer, &error);
    if (!rec->gif) {
        if (rec->buffer >= 0) Buffer_Free(rec->buffer);
        delete rec;
        return;
    }
    s_table[size_t(slot)] = rec;
    rec->width = width;
    rec->height = height;
    rec->background = background;
    *result = RValue_MakeReal(slot);
}

WF_BUILTIN(F_GifAddSurface) {
    *result = RValue_MakeReal(-1);
    const int32_t index = Arg_ReadInt32(args, 0);
    const int32_t surface = int32_t(Arg_ReadRef(args, 1, REFID_SURFACE, 0));
    const int32_t delay = Arg_ReadInt32(args, 2);
    int32_t xOffset = 0, yOffset = 0;
    bool quantise = true;
    // The offsets count as a pair: with four arguments the lone x offset is ignored.
    if (argc >= 5) xOffset = Arg_ReadInt32(args, 3), yOffset = Arg_ReadInt32(args, 4);
    if (argc >= 6) quantise = Arg_ReadInt32(args, 5) != 0;
    GifRecording* rec = Recording(index);
    if (!rec || !GR_Surface_Exists(surface)) return;
    const int32_t format = GR_Surface_GetFormat(surface);
    // ReadWindow copies four bytes per pixel, so other formats are turned away before the read.
    if (format != kSurfaceFormatRGBA8) {
        g_DebugConsole->Output("gif_add_surface - can't add surface with format %s, must be %s\n",
                               GR_Surface_FormatName(format), GR_Surface_FormatName(kSurfaceFormatRGBA8));
        return;
    }
    const int32_t width = rec->width, height = rec->height;
    std::vector<uint32_t> pixels = ReadWindow(surface, xOffset, yOffset, width, height);
    if (pixels.empty()) return;

    GifFrame frame;
    frame.delay = delay;
    // Quantise overwrites every index, so the background shows only with the fixed palette, where
    // pixels outside the surface keep it.
    frame.raster.assign(size_t(width) * size_t(height), GifByteType(rec->background));
    if (quantise) {
        if (!Quantise(pixels, frame.palette, frame.raster.data())) return;
    } else {
        FillPalette332(frame.palette);
        const int32_t sw = GR_Surface_GetWidth(surface), sh = GR_Surface_GetHeight(surface);
        for (int32_t j = 0; j < height; ++j) {
            const int32_t sy = j + yOffset;
            // ReadWindow returns 0 outside the surface, which would map to index 0 and not the
            // background, so those pixels are skipped. With yOffset -2, rows 0 and 1 stay
            // background.
            if (sy < 0 || sy >= sh) continue;
            for (int32_t i = 0; i < width; ++i) {
                const int32_t sx = i + xOffset;
                if (sx < 0 || sx >= sw) continue;
                const uint32_t p = pixels[size_t(j) * size_t(width) + size_t(i)];
                frame.raster[size_t(j) * size_t(width) + size_t(i)] =
                    GifByteType(Gif_Index332(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF));
            }
        }
    }
    rec->frames.push_back(std::move(frame));
    *result = RValue_MakeReal(0);
}

WF_BUILTIN(F_GifSave) {
    *result = RValue_MakeReal(-1);
    const int32_t index = Arg_ReadInt32(args, 0);
    const char* name = Arg_ReadString(args, 1);
    if (!Recording(index)) return;
    // The recording is gone after this even if the file cannot be written, so a save cannot be
    // retried.
    const int32_t buffer = Finish(index);
    if (buffer < 0) return;
    IBuffer* b = Buffer_Get(buffer);
    const bool saved = b && name && b->Save(name, 0, -1) > 0;
    // Freed on both outcomes, since the buffer was just a stage on the way to the file.
    Buffer_Free(buffer);
    if (!saved) {
        g_DebugConsole->Output("gif_save: could not write \"%s\"\n", name ? name : "");
        return;
    }
    *result = RValue_MakeReal(0);
}

WF_BUILTIN(F_GifSaveBuffer) {
    *result = RValue_MakeReal(-1);
    const int32_t index = Arg_ReadInt32(args, 0);
    // On success the buffer passes to the script, which then has to free it.
    if (!Recording(index)) return;
    *result = RValue_MakeReal(Finish(index));
}

const BuiltinFunction kBuiltins[] = {
    {"gif_add_surface", F_GifAddSurface, 3},
    {"gif_save", F_GifSave, 2},
    {"gif_save_buffer", F_GifSaveBuffer, 1},
    {"gif_open", F_GifOpen, -1},
};

void Register(const char* point) {
    if (std::strcmp(point, "draw.gif") != 0) return;
    for (const BuiltinFunction& row : kBuiltins) Function_Register(row.name, row.function, row.argCount);
}

}  // namespace

int Gif_WriteToBuffer(GifFileType* gif, const uint8_t* bytes, int length) {
    auto* rec = static_cast<GifRecording*>(gif->UserData);
    const IBuffer* buffer = rec ? Buffer_Get(rec->buffer) : nullptr;
    // giflib takes a count other than length as a failed write, so 0 stops the encoder. The flag
    // is set as well because the trailer's result is not reported.
    if (!buffer || buffer->m_Serial != rec->bufferSerial ||
        Buffer_WriteBytesByIndex(rec->buffer, bytes, length) != 0) {
        if (rec) rec->writeFailed = true;
        return 0;
    }
    return length;
}

int32_t Gif_Index332(int32_t red, int32_t green, int32_t blue) {
    // Channels of 0 to 255 give 0 to 255: red 255, green 128 and blue 64 make 224 + 16 + 1 = 241.
    return (blue * 4) / 256 + ((red * 8) / 256) * 32 + ((green * 8) / 256) * 4;
}

int32_t Gif_RecordingBuffer(int32_t index) {
    const GifRecording* rec = Recording(index);
    return rec ? rec->buffer : -1;
}

void Gif_FreeAll() {
    for (GifRecording*& rec : s_table) {
        if (!rec) continue;
        int error = 0;
        // The encoder closes first because it still writes through rec into the buffer; both are
        // released after it.
        EGifCloseFile(rec->gif, &error);
        const IBuffer* b = Buffer_Get(rec->buffer);
        if (b && b->m_Serial == rec->bufferSerial) Buffer_Free(rec->buffer);
        delete rec;
        rec = nullptr;
    }
    s_table.clear();
}

const BuiltinFunction* GifBuiltins_Table(int32_t* count) {
    *count = int32_t(std::size(kBuiltins));
    return kBuiltins;
}

RunnerPlugin Gif_RunnerPlugin() {
    RunnerPlugin plugin{};
    plugin.name = "draw.gif";
    plugin.registerBuiltins = Register;
    // Recordings that scripts never finished are released here.
    plugin.endGame = Gif_FreeAll;
    return plugin;
}
