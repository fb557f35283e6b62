// The extension packages a game carries: each package names its folder, its
// version and the platform class that serves its native functions, and holds
// files (each with its functions and its initialisation and finalisation
// function names) and options (named base64 values). The list is filled from
// the game file's EXTN chunk and is not changed afterwards; an entry may be
// empty (the chunk gave no package for it) and every pass skips empty ones.
// Texts are owned copies; an absent text is empty. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int32_t kExtensionMaxArgs = 16;
constexpr int32_t kExtensionKindText = 1;
constexpr int32_t kExtensionKindReal = 2;
// The largest function id a chunk may give: the call tables are indexed by
// id, so a larger one (a damaged chunk; builders number functions from 1)
// would ask for gigabytes of tables.
constexpr int32_t kExtensionMaxFunctionId = (1 << 20) - 1;

struct ExtensionPackage;

struct ExtensionFunction {
    std::string name;
    std::string externalName;  // the platform method that serves it
    int32_t kind = 0;          // 12: convention 0 when bound, else 1
    int32_t id = 0;            // callable as 500000 + id
    int32_t argCount = -1;     // the record's own count, even past 16
    int32_t argKinds[kExtensionMaxArgs] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    int32_t resultKind = kExtensionKindReal;
    ExtensionPackage* package = nullptr;  // set when bound; not owned

    // Kind of argument i: 2 (real) past the 16th; setting one there is ignored.
    int32_t ArgKind(int32_t i) const { return i >= 0 && i < kExtensionMaxArgs ? argKinds[i] : kExtensionKindReal; }
    void SetArgKind(int32_t i, int32_t kind) {
        if (i >= 0 && i < kExtensionMaxArgs) argKinds[i] = kind;
    }
};

struct ExtensionFile {
    std::string fileName;  // the part after its last "." starting "wfl" marks script-language functions
    int32_t kind = 0;
    std::string initName, finalName;
    std::vector<std::unique_ptr<ExtensionFunction>> functions;

    // Whether its functions are scripts of the game (not bound to the platform).
    bool IsScriptFile() const;
    void SetFunctionCount(int32_t count);
    ExtensionFunction* Function(int32_t i) const;
};

struct ExtensionOption {
    std::string name;
    std::string value;  // base64 text, decoded when asked for
    int32_t kind = 0;   // 0 boolean, 1 real, 2 text
};

struct ExtensionPackage {
    ExtensionPackage();  // folder "temp" and a number 0..998, which the chunk replaces
    std::string folderName, name, version, className;
    std::vector<std::unique_ptr<ExtensionFile>> files;
    std::vector<std::unique_ptr<ExtensionOption>> options;

    void SetFileCount(int32_t count);
    void SetOptionCount(int32_t count);
    ExtensionFile* File(int32_t i) const;
    ExtensionOption* Option(int32_t i) const;
    // The first function or option of exactly that name (files and functions in order).
    ExtensionFunction* FindFunction(const std::string& name) const;
    ExtensionOption* FindOption(const std::string& name) const;
};

// The packages in chunk order; null entries are empty.
extern std::vector<std::unique_ptr<ExtensionPackage>> g_ExtensionPackages;

// The first non-empty package of exactly that name, or null.
ExtensionPackage* Extension_FindPackageByName(const char* name);

// Reads the EXTN chunk body into g_ExtensionPackages (replacing what was
// there). Offsets count from `base`, the first byte of the file of `fileSize`
// bytes; every record must lie inside the chunk and every text inside the
// file, every count must fit what follows it and no function id may pass
// kExtensionMaxFunctionId. A damaged chunk leaves no package and gives false
// after a line on the debug console.
bool Extension_LoadChunk(const uint8_t* body, uint32_t size, const uint8_t* base, uint64_t fileSize);

// Frees every package.
void Extension_FreePackages();
