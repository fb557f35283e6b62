// Texture uploads from image data: how an object's source becomes a GPU
// texture at its first bind (and again after a flush). The first bytes pick
// the road: PNG, the QOI layout (plain or bzip2-wrapped), JPEG and GIF are
// decoded by the image codecs; the engine's raw layout ("RAW ", width,
// height, pixel format, then rows from the top) is sent as it is once its
// length is checked against width x height; ASTC and PVRTC pages go up as
// compressed blocks where the device samples the format, and are decoded to
// RGBA8 where it does not. Data of no known kind, and an ASTC or PVR file
// whose header is damaged, are marked failed, print one line and bind the
// white texture. A codec failure leaves a transparent 1 x 1 texture, so the
// page draws nothing until the next flush.
// Mip maps are built on the CPU: 2 x 2 averages, a 1-D chain when a side is 1.
#pragma once

#include <cstdint>

struct TextureObject;

// An object whose upload failed for good (unknown or unsupported data).
constexpr uint32_t kTexUploadFailed = 0x200;

namespace Graphics {
// Width, height and format from the source's header; unknown data leaves the
// object as it is.
void ReadTextureHeader(TextureObject* texture);
// Levels 1.. of an RGBA8 level 0 of width x height, each sent with
// glTexImage2D, built in two scratch blocks; returns the levels built.
int32_t GenerateMipMaps(TextureObject* texture, int32_t width, int32_t height, const uint8_t* pixels);
// Uploads the object again when it has no GL texture or its mip maps do not
// suit the current mip mode (texture_binding.cpp); true when it is usable.
bool RestoreTexture(TextureObject* texture);
// Uploads RGBA8 pixels decoded elsewhere (width x height, which may differ
// from the header's after the global texture scale) as the object's GL
// texture, in place of decoding its source; the object keeps its source for
// later uploads. True when graphics are ready and the pixels were sent.
bool RestoreTextureWithData(TextureObject* texture, const uint8_t* pixels, int32_t width, int32_t height);
}  // namespace Graphics

// Whether the object can be bound as it is under the mip mode (the
// "mipenable" sampler state): it has a GL texture whose mip maps suit it.
bool Texture_UsableWithMipMode(const TextureObject* texture, int32_t mode);
// An object reached the GPU: its flag, the report and its group's status.
void Texture_MarkUploaded(TextureObject* texture);

// The size of the next mip level of a side (1 stays 1).
inline int32_t Texture_NextMipSize(int32_t side) { return side == 1 ? 1 : side / 2; }
// One mip level from the level above it (w x h, RGBA8) into dest.
void Texture_BuildMipLevel(int32_t width, int32_t height, const uint8_t* source, uint8_t* dest);
// The default source decoder of read-back (Graphics_SetTextureDecoder): RGBA8
// pixels of a PNG, QOI, JPEG, GIF, ASTC, PVRTC or 32-bit raw source at its
// full size (the global texture scale reduces uploads only), owned by the
// caller; "FAILED" on the debug console for data of no known kind or a
// damaged ASTC or PVR file.
uint8_t* Texture_DecodeSource(const TextureObject* texture, int32_t* width, int32_t* height);
// The same over encoded bytes (told apart by their first word); scaleDown
// reduces a PNG by the global texture scale. The pixels are the caller's, freed
// with MemoryManager::Free; null (and a size of 0) when nothing decodes.
uint8_t* Image_DecodeEncoded(const uint8_t* data, int32_t length, bool scaleDown, int32_t* width, int32_t* height);
