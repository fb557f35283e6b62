// Zip extraction into a folder of the save area, at once or in the
// background, and the zip_unzip / zip_unzip_async built-ins.
//
// Contract: an entry is written only as a plain file (a symbolic-link entry
// holds its target text) at a path that stays under the destination: names
// with a ".." part, absolute or drive names and paths that resolve out of the
// destination (also through links already on disk) are skipped with
// "UNZIP: Suspicious zip entry file will be ignored: %s". "/" and "\" are
// both separators. Entries past the caps of ZipLimits are skipped and logged;
// reads never pass an entry's stated size. A background extraction ends with
// exactly one Save-Load event (72) {"id", "status"}: 0 when every entry was
// written, -1 when anything failed or was skipped for a cap.
#pragma once

#include <cstdint>

struct ZipLimits {
    int64_t maxEntryBytes = int64_t(256) << 20;  // one entry's stated size
    int64_t maxTotalBytes = int64_t(1) << 30;    // every written entry together
    int32_t maxEntries = 65536;                  // entries looked at per archive
};
void Zip_SetLimits(const ZipLimits& limits);
ZipLimits Zip_GetLimits();

// Whether `full` ("<base>/<entry name>") names a place under `base`.
bool Zip_IsSafeEntryPath(const char* base, const char* full);

// Extracts the archive at `archivePath` into `destination` (both full paths)
// and gives the archive's entry count (skipped entries count too), 0 when it
// cannot be opened. The name slots, when given, receive "<destination>/<name>"
// of each extracted entry below `slotCount`, cut to slotSize - 1 characters.
int32_t Zip_Unzip(const char* archivePath, const char* destination, int32_t slotCount = 0, int32_t slotSize = 0,
                  char** slots = nullptr);

// The same from archive bytes in memory (-1 when they are no archive);
// `failed` (may be null) is set when anything was skipped or not written.
int32_t Zip_UnzipMemory(const uint8_t* bytes, int64_t size, const char* destination, bool* failed);

// Starts a background extraction; gives its request id (the id of the final
// event), or -1 inside a buffer save/load group (runtime error).
int32_t Zip_UnzipAsync(const char* archivePath, const char* destination);

struct RValue;
class ScriptObject;
void F_ZipUnzip(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
void F_ZipUnzipAsync(RValue* result, ScriptObject* self, ScriptObject* other, int32_t argc, RValue* args);
