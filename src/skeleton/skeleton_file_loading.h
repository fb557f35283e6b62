// Skeleton sprites from files: a path's "<dir><base>.json" and
// "<dir><base>.atlas" (each read from the save area when it is there, else
// from the bundle, through the file layer's confinement, so a path or a page
// name cannot reach outside those two roots), with the atlas's page images
// read from files in the same directory; the size a sprite made from such a
// skeleton takes; the attachment names a slot can show.
//
// Page image files are recognised by their first word: "RAW " (width and
// height in words 2 and 3, pixels from byte 16, checked against the file's
// length), PNG, GIF, the QOI layout (plain or bzip2-wrapped) and JPEG decode
// through the hardened codecs; a page's texture takes the decoded image's
// size whatever the atlas stated. ASTC pages go to their texture whole (sent
// compressed or decoded at upload) with the header's size; a damaged ASTC
// header prints one line and the page gets no texture. Other files are
// dropped.
//
// The synchronous load runs on the main thread. The asynchronous load
// (requestId >= 0) is skeleton_async_load.h's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SkeletonSpriteData;
struct SpineAtlasPage;

// Directory: everything up to and including the last '/' or '\\' ("" when
// there is none); base name: what follows, up to its last '.'.
void SkeletonPath_Split(const char* path, std::string* directory, std::string* baseName);

// A new record from the files beside path, now (requestId < 0) or through
// the load request requestId (the record is then filled by the request's
// jobs). A missing text leaves the record empty (invalid); the caller owns
// the record either way. Never null.
SkeletonSpriteData* SkeletonSpriteData_LoadFromFile(const char* path, int32_t requestId);

// The JSON reader over the record's atlas and the skeleton data of the text
// (length bytes; a zero inside ends it); logs "Default skin name: %s" or,
// when reading fails, "Error: %s" with the reader's error. False on failure.
bool SkeletonSpriteData_ReadJson(SkeletonSpriteData* record, const char* text, int32_t length);

// A whole file from the save area, else the bundle; null (size 0) when
// neither has it or the name is refused. One zero byte follows the data.
uint8_t* SkeletonFile_Read(const char* path, int32_t* size);

// Gives the page a texture of its own from the image file at path; the page
// takes the image's size. Nothing happens when the file is missing or does
// not decode.
void SkeletonPage_LoadImageFile(SpineAtlasPage* page, const char* path);
// The same from encoded bytes already read (any of the kinds above).
bool SkeletonPage_CreateFromFileBytes(SpineAtlasPage* page, const uint8_t* bytes, int32_t length, const char* path);

// The setup pose's extent over every slot's region corners and mesh vertices
// (running minimum and maximum truncated to whole numbers); when no
// attachment gives bounds, each skin is set in turn until one does. False
// when none does (width and height then 0).
bool SkeletonSpriteData_ComputeSize(const SkeletonSpriteData* record, int32_t* width, int32_t* height);

// The attachment names any skin holds for the slot named slotName, distinct
// and sorted bytewise; empty when no slot has that name.
std::vector<std::string> SkeletonSpriteData_FillSpriteInfo(const SkeletonSpriteData* record, const char* slotName);
