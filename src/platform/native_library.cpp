// Native code of the game's folder (platform/native_library.h).
#include "platform/native_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/platform_paths.h"

namespace fs = std::filesystem;

// Owns the dlopen handle. NativeLibrary_Open creates it after its checks have passed, and
// NativeLibrary_Close releases both the handle and the object.
struct NativeLibrary {
    void* handle = nullptr;
    std::string path;
};

namespace {
std::string Resolved(const std::string& path) {
    // With a null buffer realpath allocates the result, which is why it is freed here. A path that
    // does not exist gives an empty string.
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string text = real;
    free(real);
    return text;
}

// Whether `path` is `folder` or lies below it (both resolved).
bool Below(const std::string& folder, const std::string& path) {
    // A writable folder that does not exist resolves to an empty string. Without this test it
    // would count as the root and match each absolute path.
    if (folder.empty()) return false;
    // A resolved path ends in a slash only when it is "/". Stripped to an empty prefix, it still
    // matches whatever starts with "/".
    const std::string f = folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    // The character after the prefix must be a slash, so "/data/save" does not cover
    // "/data/saves/a.so".
    return path == f || (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/');
}
}  // namespace

NativeLibrary* NativeLibrary_Open(const std::string& bundle, const std::string& relative,
                                  const std::vector<std::string>& writable, std::string* why) {
    std::error_code ec;
    const std::string root = fs::absolute(bundle.empty() ? "." : bundle, ec).lexically_normal().string();
    // An absolute path is taken as it stands and has to pass the same confinement test as a
    // relative one.
    const std::string asked = !relative.empty() && relative[0] == '/' ? relative : root + "/" + relative;
    std::string normal;
    if (!Platform_ConfinePath(root, asked, &normal, why)) return nullptr;
    // Platform_ConfinePath returns the path with its links still in it. The steps below need the
    // real target, so that a link into a writable folder is compared by where it leads.
    const std::string real = Resolved(normal);
    if (real.empty()) {
        *why = "no such file";
        return nullptr;
    }
    // Never code that the game itself may have written or downloaded.
    for (const std::string& folder : writable) {
        // Resolved like the library's path, since comparing a linked name with a real one would
        // miss a match.
        const std::string area = Resolved(folder);
        if (Below(area, real)) {
            *why = "it lies in a writable area of the game (" + area + ")";
            return nullptr;
        }
    }
    // The resolved path contains no links, so O_NOFOLLOW fails only if its last component has
    // become one since.
    const int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = std::string("cannot open it: ") + strerror(errno);
        return nullptr;
    }
    struct stat opened{};
    const bool statted = fstat(fd, &opened) == 0;
    // Closed before the results are judged, so none of the returns below has to release it.
    close(fd);
    if (!statted || !S_ISREG(opened.st_mode)) {
        *why = "not a regular file";
        return nullptr;
    }
    // Mode 0644 passes; 0664 is refused for its group write bit.
    if (opened.st_mode & (S_IWGRP | S_IWOTH)) {
        *why = "its group or others may write it";
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail here with a reason instead of at its first call.
    // RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries loaded
    // later.
    void* handle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        *why = error ? error : "dlopen failed";
        return nullptr;
    }
    // The file loaded must be the one checked.
    struct stat loaded{};
    if (stat(real.c_str(), &loaded) != 0 || loaded.st_dev != opened.st_dev || loaded.st_ino != opened.st_ino) {
        dlclose(handle);
        *why = "the file changed while it was loaded";
        return nullptr;
    }
    auto* library = new NativeLibrary;
    library->handle = handle;
    library->path = real;
    return library;
}

void* NativeLibrary_Symbol(NativeLibrary* library, const char* name) {
    return library && name ? dlsym(library->handle, name) : nullptr;
}

// Needs a library that is not null, and the reference ends with NativeLibrary_Close.
const std::string& NativeLibrary_Path(const NativeLibrary* library) { return library->path; }

void NativeLibrary_Close(NativeLibrary* library) {
    if (!library) return;
    // Addresses obtained through NativeLibrary_Symbol become invalid here, and so does a
    // descriptor that lives in the library.
    dlclose(library->handle);
    delete library;
}

const WfExtClass* ExtensionClass_Load(const std::string& bundle, const std::string& className,
                                      const std::vector<std::string>& writable, NativeLibrary** library,
                                      std::string* why) {
    *library = nullptr;
    // The name becomes a file name directly in the bundle, so separators and a leading dot are
    // refused before a path is built.
    if (className.empty() || className.find('/') != std::string::npos || className[0] == '.') {
        *why = "not a class name";
        return nullptr;
    }
    NativeLibrary* opened = NativeLibrary_Open(bundle, className + ".so", writable, why);
    if (!opened) return nullptr;
    auto entry = reinterpret_cast<WfExtEntryFn>(NativeLibrary_Symbol(opened, WF_EXTENSION_ENTRY));
    const WfExtClass* descriptor = entry ? entry() : nullptr;
    // The version is tested before the other fields are read, because their layout is only known
    // for our version. The class name is tested for null before it is compared or printed.
    if (!descriptor) {
        *why = "it exports no " WF_EXTENSION_ENTRY;
    } else if (descriptor->abiVersion != WF_EXTENSION_ABI_VERSION) {
        *why = "ABI version " + std::to_string(descriptor->abiVersion) + ", expected " +
               std::to_string(WF_EXTENSION_ABI_VERSION);
    } else if (!descriptor->className || className != descriptor->className) {
        *why = std::string("it describes the class ") + (descriptor->className ? descriptor->className : "(none)");
    } else if (descriptor->methodCount < 0 || (descriptor->methodCount > 0 && !descriptor->methods)) {
        *why = "its method list is malformed";
    } else {
        *library = opened;
        return descriptor;
    }
    // The refusals meet here. `why` already holds its own copy of the descriptor's text, so
    // unloading the library does not affect it.
    NativeLibrary_Close(opened);
    return nullptr;
}
