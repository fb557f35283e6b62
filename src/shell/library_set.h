// Shared libraries opened at run time, on the first use of what they hold,
// instead of being linked: a library linked into the runner is loaded, with
// everything it needs, before the game can start, whether the game uses it
// or not.
//
// A set is opened in order (each library after the ones it needs); when one
// of them cannot be opened, or a function cannot be found, the ones already
// opened are closed again and the reason names the library or function.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// Opens `count` libraries by name into `handles`; false with the reason when
// one cannot be opened (nothing stays open then).
bool LibrarySet_Open(const char* const* names, int32_t count, void** handles, std::string* error);

// Closes the libraries of a set (null handles are skipped) and clears the handles.
void LibrarySet_Close(void** handles, int32_t count);

// The address of `function` in the library, or null.
void* LibrarySet_Find(void* handle, const char* function);

// The function table of a set, filled by `load` on the first call from any
// thread and kept for the process (a decoder's thread or a library's own
// state may still refer to the libraries); null with the reason when the
// load failed, which is not tried again.
template <typename Table>
const Table* LibrarySet_Table(bool (*load)(Table*, std::string*), std::string* error) {
    static std::once_flag once;
    static Table table;
    static bool loaded = false;
    static std::string failure;
    std::call_once(once, [load] { loaded = load(&table, &failure); });
    if (loaded) return &table;
    if (error) *error = failure;
    return nullptr;
}
