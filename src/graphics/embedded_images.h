// Embedded images and the built-in image table.
//
// The EMBI chunk names texture page entries of the game file, so that the
// engine can find them by name: among them the placeholder "fallbacktexture",
// whose page GR_Texture_Get lends to pages that are not loaded, and the
// particle shapes a game replaces. Names and entries stay in the game file;
// the chunk is untrusted and is refused ("chunk EMBI ... is malformed") when
// its version is not 1 or a record leaves the file.
//
// The built-in image table is compiled into the program
// (tools/make_builtin_images.py writes builtin_images.inc): a 32-bit image
// count, then per image its byte length and its offset from the table's
// start, the first image at offset 256. Images 0 and 16 are plain white
// (raw and PNG), 1 to 14 the particle shapes (64 x 64 raw, white, the shape
// in the alpha), 15 the overlay's debug font (256 x 128 raw) whose character
// metrics come with it. Objects made from it point into the table, which is
// never freed (texture objects ask BuiltinImage_Contains before freeing their
// source).
#pragma once

#include <cstdint>

struct TexturePageEntry;
struct TextureObject;

struct EmbeddedImage {
    const char* name = nullptr;               // in the game file, or null
    TexturePageEntry* entry = nullptr;        // in the game file, or null
};

bool EmbeddedImage_ParseChunk(uint8_t* body, uint32_t size, uint8_t* base);
// The chunk handler: the chunk, then the fallback image.
bool EmbeddedImage_LoadChunk(uint8_t* body, uint32_t size, uint8_t* base);
// With substring, the first record whose name contains the text; else the
// first whose name equals it. Null for a null name or no match.
EmbeddedImage* EmbeddedImage_Find(const char* name, bool substring);
// The first record whose name contains "fallbacktexture" becomes the
// fallback image (none when there is no such record).
void EmbeddedImage_InitFallback();
EmbeddedImage* EmbeddedImage_Fallback();
// The slot of the fallback image's page; -1 when there is none.
int32_t EmbeddedImage_FallbackSlot();
int32_t EmbeddedImage_Count();
void EmbeddedImage_Clear();

// ---- the built-in image table ----

constexpr int32_t kBuiltinDebugFontImage = 15;
constexpr int32_t kBuiltinDebugFontFirstChar = 32;
constexpr int32_t kBuiltinDebugFontLastChar = 136;

// The program's own table (inflated once, kept for the life of the process).
const uint8_t* BuiltinImage_ProgramTable();
// Installs a table (null: none) and records its extent.
void BuiltinImage_SetTable(const uint8_t* table);
// Installs the program's table: the start-up step.
void BuiltinImage_InstallProgramTable();
int32_t BuiltinImage_Count();
// Image i's bytes and length; null outside the table.
const uint8_t* BuiltinImage_Data(int32_t i, int32_t* length);
// A texture object (not a slot) made from image i, or one without data for
// an i outside the table.
TextureObject* BuiltinImage_CreateTexture(int32_t i);
// Whether the pointer lies inside the installed table's images.
bool BuiltinImage_Contains(const void* pointer);
// (u, v, advance, height) of the debug font's characters 32 to 136.
const uint8_t* BuiltinImage_DebugFontMetrics(int32_t character);
