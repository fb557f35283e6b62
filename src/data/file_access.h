// Whole files in the save area (writable) and the bundle (read-only).
//
// Every path a script gives is confined: it resolves inside the save area or,
// for reading, inside the bundle; an absolute path may also name a file in the
// runner's temporary or caches folder, which are made for the game. ".."
// cannot climb out, absolute paths outside those roots are refused and
// symbolic links that lead out are not followed. A refused path maps to an empty path (result -1), so whatever
// uses it fails as for a missing file; one line on the release console says why.
#pragma once

#include <cstdint>
#include <string>

constexpr int kLoadSavePathMax = 2048;

struct LoadSaveStringNode {
    LoadSaveStringNode* next;
    char* text;
    int32_t flag;
};

// The writable folder an absolute path names a file in: the save area, the
// temporary folder or the caches folder (made on this first use), without a
// trailing "/"; "" for any other path. The path itself is not yet confined.
std::string LoadSave_WritableRootOf(const char* absolutePath);

// Map a script path into the save area / the bundle. `out` holds
// kLoadSavePathMax bytes. 0 on success, -1 (and an empty out) otherwise.
int LoadSave_MakeSavePath(char* out, const char* path);
int LoadSave_MakeBundlePath(char* out, const char* path);
// As LoadSave_MakeBundlePath with the name kept as given (the game file's own
// name; the lower-case names are those of the files a game includes).
int LoadSave_MakeBundlePathAsGiven(char* out, const char* path);

// A new block of size + 1 bytes (the last one 0), freed with MemoryManager::Free.
uint8_t* LoadSave_ReadFile(const char* fullPath, int32_t* outSize);
uint8_t* LoadSave_ReadSaveFile(const char* path, int32_t* outSize);
uint8_t* LoadSave_ReadBundleFile(const char* path, int32_t* outSize);
bool LoadSave_ReadBundleFileWithCallback(const char* path, void (*callback)(uint8_t* block, int32_t size, void* user),
                                         void* user);

// Writes a whole file into the save area, creating its folders. The new
// contents go to a temporary file in the same folder that then replaces the
// old file, so a failure mid-write leaves the old file as it was.
int LoadSave_WriteFile(const char* path, const void* bytes, int32_t length);

// Whether a whole file could be written at this save-area path now (its
// folders are made first): the streams that write ask this when they open,
// so that a file that cannot be written is refused at once rather than lost
// when the stream is closed.
bool LoadSave_CanWriteFile(const char* path);
// The console line of a save that could not be written:
// "ERROR!!! :: Failed to open file: NAME for BUILTIN()".
void LoadSave_ReportWriteFailure(const char* name, const char* builtin);

bool LoadSave_SaveFileExists(const char* path);
bool LoadSave_BundleFileExists(const char* path);
bool LoadSave_DeleteFile(const char* path);

// Creates the missing folders of a full path up to its last "/" or "\"
// (inside the save area, the temporary or the caches folder only).
void File_CreateParentDirectories(const char* fullPath);
// Writes a whole file at a full (already mapped) path, replacing it atomically.
bool File_WriteWhole(const char* fullPath, const void* bytes, int64_t length);
// Whether File_WriteWhole could write there now: a new file can be made in
// the path's folder and no folder stands at the path.
bool File_CanWriteWhole(const char* fullPath);

void LoadSave_PushStringList(LoadSaveStringNode** list, const char* text, int32_t flag);
void LoadSave_FreeStringList(LoadSaveStringNode** list);
extern LoadSaveStringNode* g_LoadSaveSearchList;
extern LoadSaveStringNode* g_LoadSaveWriteList;

class IniFile;
void LoadSave_SetOptionsIni(IniFile* ini);
