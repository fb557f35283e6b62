// Buffer-backed file streams: a file is read whole into a grow buffer when
// opened, read and written in memory, and written back whole to the save
// area when a writable stream is closed.
#pragma once

#include <cstdint>

class IBuffer;

struct BufferFile {
    IBuffer* buffer = nullptr;
    bool text = false;
    char* name = nullptr;  // the path given at opening; null for read-only streams
    bool saveOnClose = false;
};

// Mode letters act wherever they stand: "r"/"a" read the existing file (the
// bundle first, then the save area), "w"/"a"/"+" make the stream writable,
// "a" starts at the end, "t" skips a UTF-8 byte order mark. Null when the
// file cannot be read, or, for a writable stream, cannot be written.
BufferFile* LoadSave_FOpen(const char* path, const char* mode);
// A read-only stream over a copy of bytes in memory.
BufferFile* LoadSave_FOpenMemory(const void* bytes, int32_t length, bool text);
// Closes the stream, writing a writable one back whole: false when that write failed.
bool LoadSave_FClose(BufferFile* file);
int32_t LoadSave_FTell(BufferFile* file);
int32_t LoadSave_FSeek(BufferFile* file, int32_t offset, int whence);
bool LoadSave_FEof(BufferFile* file);
bool LoadSave_FEoln(BufferFile* file);
int32_t LoadSave_FGetC(BufferFile* file);
int32_t LoadSave_FReadReal(BufferFile* file, double* out);
int32_t LoadSave_FRead(void* destination, int32_t elementSize, int32_t count, BufferFile* file);
int32_t LoadSave_FWrite(const void* bytes, int32_t elementSize, int32_t count, BufferFile* file);
// Appends text, turning every LF not preceded by CR into CR LF.
int32_t LoadSave_FPuts(BufferFile* file, const char* text);
