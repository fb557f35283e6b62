// Where the game's files live on this platform: the read-only bundle (the
// folder holding the game data file) and the per-game save area.
#pragma once

#include <string>

// The save area: the folder set by Platform_SetSaveArea, else $WF_SAVE_AREA
// when set, else $XDG_DATA_HOME (when absolute; default ~/.local/share) +
// "/wrenforge/" + the game's folder name. Created on first use; setting it to
// "" goes back to the default. A folder set here stays when the name changes.
const std::string& Platform_SaveArea();
void Platform_SetSaveArea(const std::string& path);

// The bundle: the folder that holds the game data file (default: the current
// folder; setting it to "" goes back to that).
const std::string& Platform_Bundle();
void Platform_SetBundle(const std::string& path);

// The game's name picks its save-area folder, made safe by
// Platform_FolderName, so that games never see each other's files.
void Platform_SetGameName(const std::string& name);

// A name made safe for one folder: characters other than letters, digits,
// blanks, ".", "_", "-" and UTF-8 sequences become "_", leading dots and
// blanks and trailing blanks go, at most 100 bytes (never half a UTF-8
// character) stay; "game" when nothing is left.
std::string Platform_FolderName(const std::string& name);

// Confinement: whether `path` (absolute) stays inside the folder `root` once
// "." and ".." are resolved and symbolic links on the existing part are
// followed. On success `out` is the lexically normalised path (links are not
// substituted); otherwise `why` says what was wrong.
bool Platform_ConfinePath(const std::string& root, const std::string& path, std::string* out, std::string* why);

// Whether the path names an existing directory.
bool Platform_DirectoryExists(const std::string& path);
bool Platform_DirectoryExists(const char* path);

// An XDG base directory: the variable when it holds an absolute path, else
// the fallback below the home directory; "" when there is no home.
std::string Platform_XdgDirectory(const char* variable, const char* homeFallback);
// The system temporary directory ($TMPDIR, else /tmp).
const char* Platform_GetTempDirectory();
