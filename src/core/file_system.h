// Small file-system utilities: the temporary and caches directories, recursive
// directory creation, existence checks in the save area and the bundle, and
// path splitting. Every returned new text is freed with MemoryManager::Free.
#pragma once

#include <string>

// The game's project name, used to name the temporary and caches
// directories ("Wrenforge" while it is empty).
void File_SetProjectName(const char* name);

// Creates the unique temporary directory; true on success.
bool File_CreateTempDirectory();
// Its path, ending in "/", once created; else null.
const char* File_TempDirectory();
// Removes the temporary directory with what it holds (teardown, and every
// end of the process); the next start makes a new one. Takes none of the
// memory manager's blocks.
void File_RemoveTempDirectory();
// The caches directory, ending in "/", created with its parents on first
// use; null when it cannot be created.
const char* File_PrepareCacheDirectory();

// True when the directory exists afterwards.
bool File_MakeDirectories(const char* path);

// True when the name is a file in the save area or, failing that, in the
// bundle (platform/platform_paths.h). Names that lead outside the roots never exist.
bool File_Exists(const char* name);

// New text after the last slash or backslash (the whole path when none).
char* File_NameFromPath(const char* path);
// New text from the last "." of the file name to the end, the dot included;
// "" when the file name has no dot.
char* File_Extension(const char* name);
// New copy of the text; null for null.
char* File_CopyText(const char* text);

// New text: $XDG_CACHE_HOME (or ~/.cache) + "/" + the per-game folder name;
// null when there is no home directory.
char* Platform_GetCacheDirectory();
