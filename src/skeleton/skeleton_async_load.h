// Skeleton sprites loaded through a sprite load request (sprite_add_ext of a
// ".json" path): the skeleton side of the request's states
// (draw/sprite_async_load.h holds the requests and steps them).
//
// A load keeps what the request's jobs and callbacks exchange: the two texts,
// the record being built, the atlas pages with their image paths, and each
// page's image bytes and decoded pixels. Counters, pointers and sizes are
// atomics; the state lives in the request (SpriteAsyncLoad_SetState). Jobs
// and callbacks find their load by request id, or hold it through their key,
// so a request dropped while they run frees whatever arrives later.
//
// Every read and decode calls back (null on failure). A waiting job yields
// and submits itself again; a load whose reads have not all called back
// after the time-out ends in state 13.
//
// Texts: the parse job reads the atlas (its pages only recorded) and the JSON
// text, then stores 2 (parsed) or 13. Page textures are made on the main
// thread only (SkeletonAsyncLoad_Finish).
#pragma once

#include <cstdint>
#include <string>

struct SkeletonSpriteData;
struct SpineAtlasPage;

// Starts loading "<directory><baseName>.atlas" and ".json" for request id
// into record (which the load then owns until it is finished or dropped).
void SkeletonAsyncLoad_Start(SkeletonSpriteData* record, const std::string& directory, const std::string& baseName,
                             int32_t requestId);
// The page-texture hook's road while a load's job reads an atlas: the page
// and its image path are recorded, no texture yet.
void SkeletonAsyncLoad_RecordPage(SpineAtlasPage* page, const char* path);
// Request state 2: reads each recorded page image (save area now, else the
// bundle through its callback read) and submits the wait job; 3, or 12
// without pages, or 13 when the job cannot start.
int32_t SkeletonAsyncLoad_ReadPages(int32_t requestId, bool decodeOnWorkers);
// Request state 4: a decode job per page image under one task token and the
// job that stores 6 after them; 5, or 14 when it cannot start.
int32_t SkeletonAsyncLoad_DecodePages(int32_t requestId);
// Request state 6 (main thread): each page gets its texture (from the
// worker's pixels when there are any, else decoded now) and the record is
// handed over; null when the load is gone.
SkeletonSpriteData* SkeletonAsyncLoad_Finish(int32_t requestId);
// The request ends: the load is forgotten and freed once no job holds it.
void SkeletonAsyncLoad_Drop(int32_t requestId);

// Settings: the jobs' queue (workers, or the main thread's, which the frame
// runs), the time-out in microseconds (30 s at start) and the clock it is
// measured on (Timing_Time; tests drive their own).
void SkeletonAsyncLoad_SetMainThreadJobs(bool mainThread);
void SkeletonAsyncLoad_SetTimeout(int64_t microseconds);
void SkeletonAsyncLoad_SetClock(int64_t (*clock)());
// The bundle's callback read (LoadSave_ReadBundleFileWithCallback; tests
// stand in one that never calls back).
using SkeletonBundleReader = bool (*)(const char* path, void (*callback)(uint8_t* block, int32_t size, void* user),
                                      void* user);
void SkeletonAsyncLoad_SetBundleReader(SkeletonBundleReader reader);
// Loads not yet dropped or freed (for tests).
int32_t SkeletonAsyncLoad_LiveCount();
