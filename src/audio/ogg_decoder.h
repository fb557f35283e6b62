// The Vorbis decoder behind the calls the streaming code makes: reads give
// signed 16-bit little-endian interleaved samples, and the stream's length
// and seeks count whole milliseconds. An in-memory image is read through the
// memory callbacks, whose data source is an OggMemorySource (the image, its
// size and the read position); they never read outside the image and refuse
// a position below 0.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdint>

// The text printed for a decoder return code.
const char* Ogg_ErrorText(int32_t code);

struct OggMemorySource {
    const uint8_t* image = nullptr;
    int64_t size = 0;
    int64_t position = 0;
};

size_t Ogg_MemRead(void* destination, size_t size, size_t count, void* source);
int Ogg_MemSeek(void* source, ogg_int64_t offset, int whence);
int Ogg_MemClose(void* source);
long Ogg_MemTell(void* source);
ov_callbacks Ogg_MemCallbacks();

// Bytes read (signed 16-bit interleaved), 0 at the end, a negative code on error.
long Ogg_Read(OggVorbis_File* vf, char* buffer, int bytes, int* link);
// Whole milliseconds of the stream (a negative code when unknown).
int64_t Ogg_TimeTotalMs(OggVorbis_File* vf);
int Ogg_TimeSeekMs(OggVorbis_File* vf, int64_t ms);
// To the end of the stream, where the next read gives 0 (a raw seek to the
// raw total does not reach it with this decoder).
int Ogg_SeekToEnd(OggVorbis_File* vf);
