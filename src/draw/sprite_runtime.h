// Sprites made while the game runs: added from image files (save area first,
// then the bundle, through the file layer's confinement) or URLs, replaced,
// deleted, duplicated, assigned, merged, taken from surfaces, and the
// placeholder image; frames read back from texture pages.
//
// A run-time frame is a CBitmap32 (CSprite::bitmaps) with its own texture
// slot (CSprite::textures) and a page entry the sprite owns (source and target
// (0, 0, w, h), page = the slot). Image bytes are recognised by their magic
// only (ASTC, GIF, PNG, JPEG; the extension is not trusted) and go only to the
// hardened decoders of graphics/image_codecs.h, which refuse images above
// 8192 x 8192. A strip is split into at most as many frames as it has pixels
// of width.
//
// URL loads (sprite_add, sprite_replace) run through LoadSave_HttpGet and end
// with Image Loaded (60): {"filename", "id", "http_status", "status"}, status
// 0 when the body decoded, -1 when it was empty or no decoder took it.
//
// All on the main thread. Runtime errors (sprite_merge and
// sprite_set_alpha_from_sprite refusals, a page format that cannot be read
// back) go through VM_Error.
#pragma once

#include <cstdint>
#include <memory>

struct CSprite;
class CBitmap32;

// Most frames a sprite gets from a strip or a merge: frame counts from
// scripts are bounded before anything is allocated.
constexpr int32_t kSpriteMaxFrames = 65536;

int32_t Sprite_AddNew();
// The sprite rebuilt as a 64 x 64 filled circle in the draw colour; -1 when
// the temporary surface cannot be made the render target.
int32_t Sprite_SetPlaceholderImage(int32_t index);
int32_t Sprite_Add(const char* name, int32_t frames, bool precise, bool removeBack, bool smooth, int32_t ox,
                   int32_t oy);
bool Sprite_Replace(int32_t index, const char* name, int32_t frames, bool precise, bool removeBack, bool smooth,
                    int32_t ox, int32_t oy);
bool Sprite_Delete(int32_t index);
int32_t Sprite_Duplicate(int32_t index);
bool Sprite_Assign(int32_t destination, int32_t source);

// Frame `frame` of a bitmap sprite read back from its texture page, placed
// in its bounding size; null when it cannot be read.
std::unique_ptr<CBitmap32> GenerateBitmapDataForFrame(const CSprite& sprite, int32_t frame);

// The automatic (mode 0) box of a transparent bitmap sprite with frames.
void Sprite_ComputeAutomaticBBox(CSprite* sprite);

// "http://" or "https://".
bool Sprite_IsUrl(const char* name);

// What deleting a sprite tells the asynchronous loader (its requests for
// the sprite are marked removed); set by the asynchronous loading code.
void Sprite_SetDeleteHook(void (*hook)(int32_t index));
