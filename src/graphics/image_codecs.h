// Image codecs: encoded images held in memory (PNG, JPEG, GIF, the engine's
// QOI layout "fioq" and its bzip2 wrapper "2zoq", and the compressed texture
// files ASTC and PVRTC) decoded into 32-bit RGBA pixels (bytes R, G, B, A;
// rows top first), synchronously or as jobs on the JobManager; the RGBA8 PNG
// writer; the 2 x 2 reduction behind the global texture scale.
//
// Contract for every decoder:
// - The input is untrusted. Decoding never reads past data + length and never
//   writes more than width x height pixels.
// - A header whose pixel block would pass kImageMaxPixelBytes is refused
//   before anything is allocated.
// - Success returns a block of width x height x 4 bytes from the memory
//   manager, freed by the matching Free* call (or MemoryManager::Free).
//   Failure returns null with width and height set to -1.
// - Only ReadPNGFile/FreePNGFile keep state (one held image, main thread);
//   everything else is re-entrant.
#pragma once

#include <atomic>
#include <cstdint>

// Largest decoded image: 8192 x 8192 pixels, the largest texture page the
// engine makes; a header asking for more is corrupt or hostile.
constexpr int64_t kImageMaxPixelBytes = int64_t(8192) * 8192 * 4;

// Whether a width x height RGBA block is positive and within the cap.
bool Image_SizeAllowed(int64_t width, int64_t height);

// The global texture scale (texture_global_scale): values above 1 reduce PNG
// images decoded with the scale-down flag. Read by decode jobs on workers.
extern std::atomic<int32_t> g_TextureGlobalScale;

// Decode-job result: the pixels (now owned by the callback) or null with
// width and height -1. Runs on a worker thread.
using ImageDecodeCallback = void (*)(uint8_t* pixels, int32_t width, int32_t height, void* user);

// ---- PNG ----

// The state of one PNG decode.
struct PNGHolder {
    bool failed = false;
    const uint8_t* source = nullptr;
    int32_t length = 0;
    int32_t cursor = 0;
    int32_t width = -1;
    int32_t height = -1;
    // Caller's block of `capacity` bytes, or null to let ReadPNG allocate one.
    uint8_t* pixels = nullptr;
    int64_t capacity = 0;
    uint8_t** rows = nullptr;  // only during the decode
};

// Decodes the holder's source into its pixel block; false on failure ("Not a
// PNG\n" and/or "ReadPNG :: a PNG error occured\n" on the debug console).
// 16-bit channels are stripped to 8 bits.
bool ReadPNG(PNGHolder* holder);
// The same set-up without reading the rows: fills width and height.
bool ReadPNGInfo(PNGHolder* holder);
bool GetPNGSize(const uint8_t* data, int32_t length, int32_t* width, int32_t* height);

// Decodes into the one held image (main thread only) and returns its pixels,
// reduced by the global texture scale when scaleDown is set. Each call decodes
// what it is given: an image still held from an earlier call is released
// first. FreePNGFile releases the held image.
uint8_t* ReadPNGFile(const uint8_t* data, int32_t length, int32_t* width, int32_t* height, bool scaleDown);
void FreePNGFile();

// Writes width x height RGBA pixels (rows top first) as an 8-bit RGBA PNG
// under a script file name mapped into the save area; true when the whole
// file was written. A name that leaves the save area is refused (false).
bool write_png_file(const char* fileName, const uint8_t* pixels, int32_t width, int32_t height);
// The same at a full path the caller chose (the host's own files, never a
// script's name); the folders on the way are made.
bool WritePNGToPath(const char* fullPath, const uint8_t* pixels, int32_t width, int32_t height);

// ---- QOI layout ----
uint8_t* ReadQOIF(const uint8_t* data, int32_t length, int32_t* width, int32_t* height, bool unused = false);
bool ReadQOIFInfo(const uint8_t* data, int32_t length, int32_t* width, int32_t* height);
void FreeQOIFData(uint8_t* pixels);

// ---- JPEG ----
// 1 component becomes grey RGB, 3 become RGB, 4 are copied as they are; alpha
// is 255 for 1 and 3. libjpeg's fatal messages go to the debug console and no
// partial image is returned.
uint8_t* ReadJPEG(const uint8_t* data, int32_t length, int32_t* width, int32_t* height, bool unused = false);
bool ReadJPEGInfo(const uint8_t* data, int32_t length, int32_t* width, int32_t* height);
void FreeJPEGData(uint8_t* pixels);

// ---- GIF ----
// The first image only, placed at its offset on the logical screen (the
// result's size); the rest of the screen is clear. Its own colour map wins
// over the global one; the transparent index of its graphics control block
// gets alpha 0. With bleed, transparent pixels take the mean colour of their
// opaque 3 x 3 neighbours.
uint8_t* ReadGIF(const uint8_t* data, int32_t length, int32_t* width, int32_t* height, int32_t unused, bool bleed);
bool ReadGIFInfo(const uint8_t* data, int32_t length, int32_t* width, int32_t* height);
void FreeGIFData(uint8_t* pixels);

// ---- compressed texture files ----
// Devices that sample these formats take the blocks as they are; the
// decoders serve the others and every read-back.

// ASTC file: the magic, the block footprint (3 bytes), then width, height and
// depth as 24-bit little-endian values, then 16 bytes a block, rows of blocks
// from the top. Only two-dimensional images with one of the format's 2-D
// footprints, and data holding every block, are taken.
constexpr uint32_t kASTCMagic = 0x5CA1AB13u;
constexpr int32_t kASTCHeaderBytes = 16;
struct ASTCHeader {
    int32_t blockX = 0, blockY = 0, width = 0, height = 0;
    // The footprint's place in the format's list (4x4, 5x4, 5x5, 6x5, 6x6,
    // 8x5, 8x6, 8x8, 10x5, 10x6, 10x8, 10x10, 12x10, 12x12), the order of
    // OpenGL ES's format numbers.
    int32_t footprint = -1;
    int64_t dataBytes = 0;  // the blocks after the header
};
bool ReadASTCInfo(const uint8_t* data, int32_t length, ASTCHeader* header);
// LDR decode through libastcenc; freed with MemoryManager::Free.
uint8_t* ReadASTC(const uint8_t* data, int32_t length, int32_t* width, int32_t* height);

// Legacy PVR container: word 1 the height, word 2 the width, word 11 the tag
// "PVR!", 4-bit PVRTC data with alpha from byte 52 (sides of powers of two;
// below 8 the data is that of 8). The data must hold the whole first level.
constexpr uint32_t kPVRTag = 0x21525650u;
constexpr int32_t kPVRHeaderBytes = 52;
struct PVRHeader {
    int32_t width = 0, height = 0;
    int64_t dataBytes = 0;  // the first level
};
bool ReadPVRInfo(const uint8_t* data, int32_t length, PVRHeader* header);
// Freed with MemoryManager::Free.
uint8_t* ReadPVRTC(const uint8_t* data, int32_t length, int32_t* width, int32_t* height);

// ---- decode jobs ----
// Queue a decode on a JobManager worker (g_JobManager) holding the task
// token; false when data, length or callback is missing or the job could not
// be submitted. The encoded data must stay alive until the callback runs.
// The GIF job bleeds transparent colours; only the PNG job scales down.
bool ReadPNG_Job(const uint8_t* data, int32_t length, ImageDecodeCallback callback, void* user, int32_t token,
                 bool scaleDown);
bool ReadQOIF_Job(const uint8_t* data, int32_t length, ImageDecodeCallback callback, void* user, int32_t token,
                  bool scaleDown);
bool ReadJPEG_Job(const uint8_t* data, int32_t length, ImageDecodeCallback callback, void* user, int32_t token,
                  bool scaleDown);
bool ReadGIF_Job(const uint8_t* data, int32_t length, ImageDecodeCallback callback, void* user, int32_t token,
                 bool scaleDown);

// Deterministic decode jobs for tests: while held, submitted decode jobs wait
// (in submission order) until ImageJobs_RunHeld runs them on the calling
// thread, count of them or all for a negative count; it answers how many
// ran. Releasing the hold runs whatever still waits.
void ImageJobs_SetHeld(bool held);
int32_t ImageJobs_RunHeld(int32_t count);
int32_t ImageJobs_HeldCount();

// ---- reduction ----

// Per-channel mean of 2 x 2 source pixels for each destination pixel, with
// 16.16 fixed-point steps; the destination may be the source itself.
void Image_Downsample2x2(int32_t destWidth, int32_t destHeight, uint8_t* dest, int32_t srcWidth, int32_t srcHeight,
                         const uint8_t* src);
// Halves the image in place once for a scale of 2 or 3, twice for 4 to 7,
// three times for 8 to 15 ..., stopping early once it is 1 wide or less than
// 2 high. Width and height become the reduced size.
void Image_ApplyTextureScale(uint8_t* pixels, int32_t* width, int32_t* height, int32_t scale);
