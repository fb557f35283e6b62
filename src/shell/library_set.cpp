/*
 * Opens, closes and searches groups of shared libraries through the dynamic loader, treating a
 * group as all or nothing.
 */
#include "shell/library_set.h"

#include <dlfcn.h>

bool LibrarySet_Open(const char* const* names, int32_t count, void** handles, std::string* error) {
    // Every handle is cleared first, because after a failure LibrarySet_Close walks the whole
    // array, including entries not yet reached.
    for (int32_t i = 0; i < count; ++i) handles[i] = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        handles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            const char* why = dlerror();
            *error = why ? why : names[i];
            LibrarySet_Close(handles, count);
            return false;
        }
    }
    return true;
}

void LibrarySet_Close(void** handles, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (handles[i]) dlclose(handles[i]);
        handles[i] = nullptr;
    }
}

void* LibrarySet_Find(void* handle, const char* function) { return handle ? dlsym(handle, function) : nullptr; }
