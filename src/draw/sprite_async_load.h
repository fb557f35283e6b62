// Asynchronous sprite loading (sprite_add_ext): the image is read (save area
// first, else the bundle, through the file layer's confinement) or fetched by
// URL, decoded on a JobManager worker and turned into the sprite in the frame
// in which its load request finishes. The requests are the texture loader's
// third list (graphics/texture_load_manager.h), stepped between its texture
// and group requests once per frame under "TextureLoadMutex".
//
// Request states:
//   0 new       1, linked into the list
//   1 waiting   the read, fetch and decode callbacks set 6 (decoded), 13
//               (read or fetch failed), 14 (no decoder took the bytes, or a
//               decode job could not start) or 8 (its sprite went while the
//               fetch ran)
//   6 decoded   cancelled 9; sprite deleted 8; sprite index gone 12; else
//               the sprite is built: 7, or 15 when that fails
//   7           Image Loaded with status 0; 11
//   8           Image Loaded with status -2; 11
//   9, 10       11
//   12..15      Image Loaded with status -3, -4, -5, -6; 10
//   11 finished removed by the next update
// A ".json" skeleton description moves through the skeleton side's states
// (SpriteSkeletonServices): 1 while its texts are read and parsed by jobs
// (then 2, or 13 when a text is missing, does not parse or its reads time
// out); 2 reads the atlas's page images (3, or 12 without pages); 3 waits
// for them (then 4 to decode them on workers with prefetch, else 6); 4
// starts the decodes (5, or 14); 5 waits for them (6); at 6 the page
// textures are made and the record becomes the sprite (7, or 15 when it is
// not valid).
// Image Loaded (60) is {"filename", "id", "http_status", "status"}.
//
// The worker computes one page entry per frame over the strip, cropped to
// the frame's pixels of non-zero alpha (a frame with none gets a 1 x 1
// entry at its corner), and the sprite's box over all frames; the sprite gets
// one texture from the encoded image (uploaded from the decoded pixels at
// once with prefetch) that every entry shares.
//
// A sprite deleted while its decode runs only marks its requests removed;
// the request, its encoded bytes (which the job reads) and the pixels are
// freed when the request ends. Frame counts are bounded by
// kSpriteMaxFrames and by the image's width.
#pragma once

#include <cstdint>

// sprite_add_ext: the new sprite's index, or -1 (a missing file posts
// Image Loaded with "id" -1 and "status" -3 at once).
int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t ox, int32_t oy, bool prefetch);

// Plugs the request list into the texture loader and the sprite deletion
// (on), or frees every request and unplugs (off; decodes still running free
// what they were given when they end).
void SpriteAsyncLoad_Install(bool on);

// The state of request id, stored by the skeleton side's jobs and
// callbacks; false (nothing stored) when the request is gone.
bool SpriteAsyncLoad_SetState(int32_t id, int32_t state);
// The state of the first live request for the sprite, -1 without one (for tests).
int32_t SpriteAsyncLoad_StateOf(int32_t spriteIndex);

// Live requests (for tests).
int32_t SpriteAsyncLoad_RequestCount();
