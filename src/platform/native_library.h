// Loading native code shipped with a game: extension classes and the
// libraries of external functions. Only files of the game's own folder are
// ever loaded: the resolved path must lie inside the bundle directory and
// outside the game's writable folders, name a regular file that
// neither its group nor others may write, and (for a class) export a
// descriptor of our ABI version naming the class asked for. Anything else is
// refused with the reason. The file is checked and loaded through one open
// descriptor, so it cannot be swapped between the two. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/extension_abi.h"

// An opened library; null when refused.
struct NativeLibrary;

// Opens `relative` (a path below the bundle, or an absolute one that must lie
// inside it) from the bundle directory; null and *why when refused. Nothing
// inside one of the `writable` folders (the game's save area, temporary and
// caches folders) is ever loaded.
NativeLibrary* NativeLibrary_Open(const std::string& bundle, const std::string& relative,
                                  const std::vector<std::string>& writable, std::string* why);
// The address of an exported symbol, or null.
void* NativeLibrary_Symbol(NativeLibrary* library, const char* name);
// The path it was opened from (resolved).
const std::string& NativeLibrary_Path(const NativeLibrary* library);
void NativeLibrary_Close(NativeLibrary* library);

// Opens "<bundle>/<className>.so" and takes its descriptor: null and *why
// when the file is refused, has no entry, or the descriptor's ABI version or
// class name differ. The library stays open in *library.
const WfExtClass* ExtensionClass_Load(const std::string& bundle, const std::string& className,
                                      const std::vector<std::string>& writable, NativeLibrary** library,
                                      std::string* why);
