// The sprite table: every sprite of the game, read from the SPRT chunk, by
// index, with a name map. A sprite (CSprite) is a run of equally sized frames
// with an origin, a collision box, optional collision masks and a playback
// speed; its frames are texture page entries that lie in the loaded game file
// (nothing is copied), or texture slots for sprites made at run time.
//
// SPRT body: u32 count, count u32 file offsets of entries (0: no sprite).
// An entry holds 15 words (name offset, size, box as left, right, bottom, top,
// three flags, box mode, collision kind, origin) and then either the old
// layout (word 56 the frame count, or 0 and the count at 60) or, with word 56
// -1, a version, kind, playback speed and type and, by version, a sequence
// and a nine-slice offset, followed by the kind's payload. Every offset, count
// and table is checked against the file: an entry that does not fit refuses
// the chunk with a message.
//
// A vector payload (kind 1) becomes the sprite's vector data
// (draw/vector_sprite.h); data that does not hold together refuses the chunk. A nine-slice record
// becomes the sprite's NineSlice (draw/nine_slice.h), a script struct that the
// collector owns: the sprite table reports every held one as a root, so a
// nine-slice lives while its sprite is in the table or a script holds it.
//
// Collision masks (game-file masks in place, run-time masks owned) and the
// precise tests are draw/collision_masks.h; the frame bitmaps and owned page
// entries they read are filled by the code that makes sprites at run time.
//
// Lookups: Sprite_Data(index) is the record or null; Sprite_Find(name) the
// index or -1 (names are compared, not only their hashes). All on the main
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/bitmap32.h"

struct Matrix44;
struct TexturePageEntry;
struct SpriteInfo;
struct SpritePose;
class Instance;
class NineSlice;
class ScriptObject;
class TBitmap;
class TBitmapFrames;

// What the sequence subsystem (above this layer) does for sprites that carry
// a sequence; an entry left null is done without (the sprite then plays no
// sequence).
struct SpriteSequenceServices {
    // The sequence whose data starts at `at` in the game file, built outside
    // the sequence table and kept alive by the sequence subsystem until the
    // game ends, with its origin; null when the data cannot be read.
    ScriptObject* (*load)(uint64_t at, float* originX, float* originY);
    // Its length and the head position of its first frame.
    void (*info)(ScriptObject* sequence, float* length, float* firstFramePos);
    void (*getSpeed)(ScriptObject* sequence, float* speed, int32_t* type);
    void (*setSpeed)(ScriptObject* sequence, float speed, int32_t type);
    // sprite_get_info's "messages" and "frame_info" of the sequence, added
    // to info in that order (undefined without the track, 0 when empty).
    void (*addInfo)(ScriptObject* sequence, ScriptObject* info);
};
void Sprite_SetSequenceServices(const SpriteSequenceServices& services);
const SpriteSequenceServices& Sprite_GetSequenceServices();

// What the skeleton subsystem (above this layer) does for skeleton sprites;
// it fills the record before SPRT is read. Without it (or a member) a
// skeleton sprite gets no skeleton data and is reported as an error.
struct SkeletonSpriteData;
struct CSprite;
struct SpriteSkeletonServices {
    // A version 2 or 3 payload: the two texts (scrambled, in the loaded file)
    // and pageCount page records after them, already checked against the file.
    SkeletonSpriteData* (*loadChunk)(uint8_t* texts, uint32_t jsonLength, uint32_t atlasLength, uint32_t pageCount,
                                     const uint8_t* pageRecords, TexturePageEntry* const* entries,
                                     size_t entryCount);
    // A version 0 or 1 payload: the texts after three values; its page image
    // is encoded in the bytes after the texts (image, up to imageLength bytes,
    // the rest of the file: the decoders stop at the image's own end).
    SkeletonSpriteData* (*loadChunkV1)(uint8_t* texts, uint32_t jsonLength, uint32_t atlasLength, uint32_t value,
                                       uint32_t pageWidth, uint32_t pageHeight, const uint8_t* image,
                                       size_t imageLength);
    bool (*isValid)(const SkeletonSpriteData* data);
    const char* (*error)(const SkeletonSpriteData* data);  // the reader's error text, or ""
    void (*dispose)(SkeletonSpriteData* data);
    int32_t (*pageCount)(const SkeletonSpriteData* data);
    int32_t (*pageTexture)(const SkeletonSpriteData* data, int32_t page);  // a texture slot, or -1
    // The frames a skeleton sprite cycles through: its first animation's
    // length at the sprite's rate (what a fresh skeleton state reports).
    float (*frameCount)(const CSprite* sprite);
    // Seconds of the first animation; 0 without one.
    float (*firstAnimationDuration)(const SkeletonSpriteData* data);
    // Draws a skeleton sprite at a real image index, posing the skeleton
    // state of g_DrawingInstance when it is set.
    void (*draw)(const CSprite* sprite, uint32_t colour, float image, float x, float y, float xScale, float yScale,
                 float angle, float alpha);
    // ---- skeleton sprites added at run time ----
    // A record from the ".json" path and the atlas beside it: loaded now
    // (requestId -1: the caller owns the record and disposes it when it is
    // not valid) or through the sprite load request requestId (the request's
    // jobs own it until finishLoad hands it over).
    SkeletonSpriteData* (*loadFile)(const char* path, int32_t requestId);
    // The sprite size of a skeleton: false when no skin shows anything.
    bool (*computeSize)(const SkeletonSpriteData* data, int32_t* width, int32_t* height);
    // The skeleton members of sprite_get_info's struct (data may be null).
    void (*addInfo)(const SkeletonSpriteData* data, ScriptObject* info);
    // Request states 2 and 4: reads the page images (prefetch: they are to be
    // decoded on workers) and starts their decoding; each gives the next state.
    int32_t (*readPages)(int32_t requestId, bool prefetch);
    int32_t (*decodePages)(int32_t requestId);
    // A load request whose files have arrived: its page textures are made
    // (main thread) and its record handed over (null when it has none).
    SkeletonSpriteData* (*finishLoad)(int32_t requestId);
    // A load request that ends: whatever its jobs still bring is freed.
    void (*dropLoad)(int32_t requestId);
};
// A valid record made into the sprite (kind 2, sized by computeSize, origin
// ox, oy); the sprite is cleared first, name and index kept.
void Sprite_TakeSkeleton(CSprite* sprite, SkeletonSpriteData* data, int32_t ox, int32_t oy);
// Script names of skeleton descriptions: more than 4 characters ending in
// ".json" (any letter case).
bool Sprite_IsSkeletonFileName(const char* name);
void Sprite_SetSkeletonServices(const SpriteSkeletonServices& services);
const SpriteSkeletonServices& Sprite_GetSkeletonServices();
// The skeleton-data errors of the last SPRT read: their count and the last
// report's text (reported once after start-up).
int32_t Sprite_SkeletonErrorCount();
const char* Sprite_SkeletonLastError();

// Hands a sprite's skeleton data back to the skeleton subsystem.
struct SkeletonSpriteDataRelease {
    void operator()(SkeletonSpriteData* data) const;
};

struct VectorSpriteData;
struct VectorSpriteDataRelease {
    void operator()(VectorSpriteData* data) const;
};

constexpr int32_t kSpriteKindBitmap = 0;
constexpr int32_t kSpriteKindVector = 1;
constexpr int32_t kSpriteKindSpine = 2;

struct CSprite {
    // Collision box in frame pixels, edges inclusive.
    float bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
    int32_t bboxMode = 0;  // 0 automatic, 1 full image, 2 manual
    int32_t frameCount = 0;
    int32_t width = 1, height = 1;
    int32_t originX = 0, originY = 0;
    int32_t boundingRadius = 0;
    int32_t index = 0;
    int32_t kind = kSpriteKindBitmap;
    int32_t collisionKind = 1;  // 0 box, 1 precise, 2 rotated box, 3 skeleton
    float playbackSpeed = 30.0f;
    int32_t playbackSpeedType = 0;  // 0 frames per second, 1 frames per game frame
    const char* name = nullptr;     // the table's copy
    // One page entry per frame, in the game file (null entries: offset 0).
    std::vector<TexturePageEntry*> pageEntries;
    // Texture slot per frame of sprites made at run time (-1 none); used
    // when pageEntries is empty.
    std::vector<int32_t> textures;
    const uint8_t* fileMasks = nullptr;  // first mask in the game file
    int32_t fileMaskCount = 0;
    // Run-time masks (one per frame, or one for every frame), each height
    // rows of (width + 7) / 8 bytes; they replace the file's while masksBuilt.
    std::vector<std::vector<uint8_t>> masks;
    bool masksBuilt = false;
    // Frame images of sprites made at run time (null: none for that frame).
    std::vector<std::unique_ptr<CBitmap32>> bitmaps;
    bool ownsPageEntries = false;  // pageEntries point at the sprite's own records
    // Offsets in the game file of the records nothing reads yet (0: none).
    uint32_t sequenceOffset = 0;
    ScriptObject* sequence = nullptr;  // built from the record at the offset; the sequences keep it
    uint32_t payloadOffset = 0;  // the kind's payload (vector, skeleton)
    // A vector sprite's shapes and timeline (kind 1, draw/vector_sprite.h).
    std::unique_ptr<VectorSpriteData, VectorSpriteDataRelease> vectorData;
    // A skeleton sprite's data (kind 2), null when none could be built.
    std::unique_ptr<SkeletonSpriteData, SkeletonSpriteDataRelease> skeletonData;
    // The nine-slice settings; owned by the collector, held through the table.
    NineSlice* nineSlice = nullptr;
    bool fromGameData = false;
    bool transparent = true, smooth = false, preload = true;
    bool maskPerFrame = true;

    CSprite() = default;
    ~CSprite();  // frees owned page entries (textures are freed by Clear)
    CSprite(CSprite&&) = default;
    CSprite& operator=(CSprite&&) = default;

    bool HasSequence() const { return sequenceOffset != 0; }
    bool NineSliceEnabled() const;
    // Makes the nine-slice the sprite's (null: none); the previous one is left
    // to the collector.
    void SetNineSlice(NineSlice* nineSlice);
    // Frame i wrapped into [0, frameCount) (negative counts from the end):
    // its page entry, or null.
    TexturePageEntry* PageEntry(int32_t frame) const;
    // Its texture slot when the sprite has no page entries (-1 none).
    int32_t TextureSlot(int32_t frame) const;
    // The frame's rectangle (left, top, right, bottom); zeros outside [0, frameCount).
    void GetFrameBounds(int32_t frame, float out[4]) const;
    void SetOffset(int32_t x, int32_t y);
    // Modes above 2, or the current one, are ignored.
    void SetBBoxMode(int32_t mode);
    void SetManualBBox(float left, float top, float right, float bottom);
    void ComputeBBox();
    void ComputeBoundingRadius();

    // ---- made at run time (sprite_runtime.cpp, draw/sprite_runtime.h) ----
    // Releases what the sprite holds (textures, owned page entries, frame
    // bitmaps, masks, the game file's masks too: they describe the old image)
    // and resets it to an empty 1 x 1 sprite; name and index stay.
    void Clear();
    void FreeTextures();
    void FreeOwnedPageEntries();
    // Decodes an image file's bytes by their magic (ASTC, GIF, PNG, JPEG)
    // into the sprite; false for anything else or a decode failure.
    bool LoadFromData(const uint8_t* bytes, int32_t length, int32_t frames, bool precise, bool removeBack,
                      bool smooth, int32_t ox, int32_t oy, bool keepAlpha);
    // A script file name, read from the save area, else the bundle.
    bool LoadFromFile(const char* name, int32_t frames, bool precise, bool removeBack, bool smooth, int32_t ox,
                      int32_t oy, bool keepAlpha);
    bool CreateFromPixels(const uint8_t* pixels, int32_t w, int32_t h, int32_t frames, bool precise,
                          bool removeBack, bool smooth, int32_t ox, int32_t oy, bool keepAlpha);
    void LoadStrip(TBitmapFrames* set, bool removeBack, bool smooth, int32_t frames, bool keepAlpha);
    // One texture slot (one owned page entry) per frame bitmap.
    void CreateTextures();
    void CreatePageEntries();
    void CreateFromBitmap(TBitmap* bitmap, bool precise, bool transparentFlag, bool smoothFlag, bool preloadFlag,
                          int32_t ox, int32_t oy, bool direct);
    void AddFrameFromBitmap(TBitmap* bitmap, bool removeBack, bool smoothFlag, bool direct);
    // Bitmap sources only; other kinds leave the sprite as it is.
    void Assign(const CSprite& source);
    // sprite_merge: appends the source's frames (runtime errors for refusals).
    void AddFromSprite(const CSprite& source);
    void SetAlphaFromSprite(const CSprite& source);
    // Frame bitmaps read back from the texture pages; true when all were made.
    bool GenerateBitmaps();
    // A new platform bitmap copy of a frame bitmap; null when there is none.
    TBitmap* GetFrameTBitmap(int32_t frame) const;
    bool HoldsBitmaps() const;
    bool BorrowsPageEntries() const { return !pageEntries.empty() && !ownsPageEntries; }

    // ---- collision masks (collision_masks.cpp) ----
    const uint8_t* GetFrameMask(int32_t frame) const;   // null: no mask
    int32_t MaskPixel(int32_t x, int32_t y, const uint8_t* mask) const;  // 1 when mask is null
    void BuildRuntimeMasks();
    void CreateCollisionMask(bool separate, int32_t mode, float left, float top, float right, float bottom,
                             int32_t shape, int32_t tolerance);
    // (left, top, right, bottom) of the scaled frame box relative to the origin.
    void GetScaledBBox(float xscale, float yscale, float out[4]) const;
    static bool PreciseCollision(const SpritePose& a, const SpritePose& b);
    static bool PreciseCollisionIntegerEdge(const SpritePose& a, const SpritePose& b);
    // (x, y): the instance's position; box: its room-space box.
    bool CollisionPoint(int32_t frame, float x, float y, float px, float py, float xscale, float yscale,
                        float angle) const;
    bool CollisionRectangle(int32_t frame, const float box[4], float x, float y, float x1, float y1, float x2,
                            float y2, float xscale, float yscale, float angle) const;
    bool CollisionEllipse(int32_t frame, const float box[4], float x, float y, float x1, float y1, float x2,
                          float y2, float xscale, float yscale, float angle) const;
    // Whole numbers with x1 <= x2, already clipped to the box.
    bool CollisionLine(int32_t frame, const float box[4], float x, float y, float x1, float y1, float x2, float y2,
                       float xscale, float yscale, float angle) const;

    // ---- drawing (sprite_draw.cpp) ----
    // Colours are 0xBBGGRR (-1 white), angles degrees, alpha 0 to 1. Failures
    // print their numbered message on the debug console; the nine-slice
    // refusal of DrawPos, DrawPart, DrawGeneral and DrawTiled is a runtime error.
    void Draw(uint32_t colour, float image, float x, float y, float xScale, float yScale, float angle, float alpha);
    // Draw at scale 1, not turned, with the quad's corners (and the culling
    // centre) carried through `local` before the world matrix, so sprites
    // under different transforms share a batch. False, drawing nothing, when
    // the sprite or transform needs the world matrix instead: a vector,
    // skeleton, nine-slice or whole-texture sprite, or `local` not a 2-D
    // affine matrix.
    bool DrawThrough(const Matrix44& local, uint32_t colour, float image, float x, float y, float alpha);
    void DrawInstance(Instance* inst);
    void DrawInstanceSimple(Instance* inst);
    void DrawSimple(float image, float x, float y);
    // Kind 2: the skeleton renderer (nothing while none is installed).
    void DrawSkeleton(uint32_t colour, float image, float x, float y, float xScale, float yScale, float angle,
                      float alpha) const;
    void DrawPos(int32_t image, uint32_t colour, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                 float y4, float alpha);
    void DrawStretched(int32_t image, uint32_t colour, float x, float y, float w, float h, float alpha);
    void DrawPart(int32_t image, uint32_t colour, float left, float top, float w, float h, float x, float y,
                  float xScale, float yScale, float alpha);
    void DrawGeneral(int32_t image, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                     float w, float h, float x, float y, float xScale, float yScale, float angle, float alpha);
    void DrawTiled(int32_t image, bool tileH, bool tileV, uint32_t colour, float x, float y, float xScale,
                   float yScale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);
};

// Empties the table and the name map.
void Sprite_Init();
// The SPRT chunk handler: (body, body size, file base).
bool Sprite_Load(uint8_t* body, uint32_t size, uint8_t* base);
bool Sprite_Exists(int32_t index);
CSprite* Sprite_Data(int32_t index);  // null outside the table or for an empty slot
const char* Sprite_GetName(int32_t index);  // "<undefined>" when there is none
int32_t Sprite_Find(const char* name);      // -1 when absent
void Sprite_GetIds(std::vector<int32_t>* out);
int32_t Sprite_Count();      // present sprites
int32_t Sprite_TableSize();  // slots, present or not
void Sprite_Free();
// The bounding-box-dirty bit of every instance of the current room that shows the sprite.
void Sprite_MarkInstancesDirty(int32_t index);

// ---- run-time changes of the table (sprite_runtime.cpp uses them) ----
// A new slot at the end holding a new empty sprite named "__newsprite%d"
// (not yet in the name map); its index.
int32_t Sprite_TableGrow();
// Drops the last slot again (a sprite that could not be made).
void Sprite_TableShrink();
// Sets the sprite's index and name from its slot and puts the name into the map.
void Sprite_TableInsertName(int32_t index);
// The slot's sprite, made (with a name) when the slot is empty; null outside the table.
CSprite* Sprite_TableEnsure(int32_t index);
// Deletes the sprite, removes its name from the map and leaves the slot empty.
bool Sprite_TableDelete(int32_t index);

// a when b <= 0 or 0 <= a < b, else fmod(fmod(a, b) + b, b).
float Math_FModPositive(float a, float b);

// What an instance reads of a sprite (InstanceServices::spriteInfo).
bool Sprite_GetInfo(int32_t index, SpriteInfo* out);
// Size of a sprite (the sprite_width and sprite_height variables).
bool Sprite_GetSize(int32_t index, int32_t* width, int32_t* height);
