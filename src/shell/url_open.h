// Opening a URL in the user's own programs, as url_open asks: the text goes
// to xdg-open as one argument (posix_spawnp with an argument vector, no
// shell), and only for the schemes that name a page, a mail or one of the
// game's own files: http, https, mailto and "file:" (url_open builds file
// URLs only for files it found in the save area or the bundle). No result
// is waited for.
//
// Without a display (headless runs) nothing is opened: the URL is logged.
// Tests put a spawner in place that records the argument vectors.
// Main thread only.
#pragma once

#include <string>
#include <vector>

// Starts a program with the given argument vector (argv[0] is looked up on
// PATH); true when it started.
using UrlSpawnFn = bool (*)(const std::vector<std::string>& argv);

// The spawner in use; null (the start value) means headless: log only.
void UrlOpen_SetSpawner(UrlSpawnFn spawn);
// The real one: posix_spawnp, and the child is reaped when it ends.
bool UrlOpen_SpawnProcess(const std::vector<std::string>& argv);

// Whether the scheme of the text is one that may be handed on (compared
// without regard to case).
bool UrlOpen_SchemeAllowed(const char* url);

// Hands the text to the spawner as {"xdg-open", url}; 0 always. Texts of
// other schemes are not handed on (url_open refuses them first).
int Platform_OpenURL(const char* url);
