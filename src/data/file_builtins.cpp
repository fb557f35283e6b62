// The file module's built-ins: binary and text files by handle, file and
// directory operations, file-name splitting, the file search, start-up
// parameters and the environment.
#include "data/csv_loader.h"
#include "data/file_builtins.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/file_system.h"
#include "core/memory_manager.h"
#include "core/support_utils.h"
#include "data/async_request.h"
#include "data/buffer.h"
#include "data/builtin_support.h"
#include "data/file_access.h"
#include "data/file_stream.h"
#include "platform/platform_paths.h"
#include "value/arg_readers.h"
#include "value/builtin_registry.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"
#include "value/shared_string.h"

namespace {

// Gives scripts their file functions and registers them by name. Open files live in two fixed
// tables whose index is the handle; slot 0 is not given out, so handles run from 1 to 31. Names
// are mapped into the save area or the bundle before a file is opened, and for reading a file in
// the save area hides one of the same name in the bundle. The search results and start-up
// parameters are shared by the whole program, so only one search runs at a time.
// File_InitFunctions first closes and resets both tables, then registers the functions; load_csv
// is registered separately.
constexpr int kFileSlots = 32;

// inUse alone says whether a handle is live: after a failed open the slot keeps its path but stays
// free. The path is a heap copy owned by the slot.
struct BinaryFile {
    char* path = nullptr;
    // 0 reads and 1 writes; any other value opens the file for both. Reading a byte in mode 1
    // raises an error, and writing one in mode 0 does nothing.
    int32_t mode = 0;
    BufferFile* file = nullptr;
    bool inUse = false;
};
struct TextFile {
    char* path = nullptr;
    BufferFile* file = nullptr;
    int32_t state = 0;  // 0 closed, 1 reading, 2 writing
};
BinaryFile g_binary[kFileSlots];
TextFile g_text[kFileSlots];
// Bare file names without folders, each listed once, in the order in which file_find_first and
// file_find_next hand them out.
std::vector<std::string> g_found;
size_t g_foundIndex = 0;
bool g_findActive = false;
std::vector<std::string> g_parameters;

void SetReal(RValue* result, double value) { *result = RValue_MakeReal(value); }
// Callers that have already put a text in result release it before they call this a second time.
void SetText(RValue* result, const std::string& text) {
    RValue_CreateString(result, text.c_str());
    result->flags = 0;
}

// The mapper's result can be ignored, as a refused name comes back as "". Callers that open,
// create or rename test for that.
std::string SavePath(const char* name) {
    char full[kLoadSavePathMax];
    LoadSave_MakeSavePath(full, name);
    return full;
}

std::string BundlePath(const char* name) {
    char full[kLoadSavePathMax];
    LoadSave_MakeBundlePath(full, name);
    return full;
}
}  // namespace

// A name found in neither store maps into the save area, which is where a new file of that name
// would be made.
std::string File_ReadPath(const char* name) {
    if (LoadSave_SaveFileExists(name)) return SavePath(name);
    if (LoadSave_BundleFileExists(name)) return BundlePath(name);
    return SavePath(name);
}

namespace {
void SetPath(char*& slot, const std::string& path) {
    MEM_FREE(slot);
    slot = MemoryManager::StrDup(path.c_str());
}

// Raises the error itself, so callers only have to return on null. The range is tested before the
// table is indexed.
BinaryFile* OpenBinary(RValue* args) {
    int32_t handle = Arg_ReadInt32(args, 0);
    if (handle < 1 || handle >= kFileSlots || !g_binary[handle].inUse) {
        VM_Error("File is not opened.");
        return nullptr;
    }
    return &g_binary[handle];
}

// The state must match exactly, so a handle open for writing is refused by the reading functions
// just as a closed one is.
TextFile* TextHandle(RValue* args, int32_t state, const char* error) {
    int32_t handle = Arg_ReadInt32(args, 0);
    if (handle < 1 || handle >= kFileSlots || g_text[handle].state != state) {
        VM_Error("%s", error);
        return nullptr;
    }
    return &g_text[handle];
}

TextFile* ReadingText(RValue* args) { return TextHandle(args, 1, "File is not opened for reading."); }
TextFile* WritingText(RValue* args) { return TextHandle(args, 2, "File not opened for writing."); }

// The lowest free text handle (its stale path freed), or -1 after the error.
int32_t FreeTextHandle() {
    // The slot is not reserved here: its state stays 0 until OpenText fills it in, so a failed
    // open leaves the handle free.
    for (int32_t h = 1; h < kFileSlots; ++h) {
        if (g_text[h].state != 0) continue;
        MEM_FREE(g_text[h].path);
        g_text[h].path = nullptr;
        return h;
    }
    VM_Error("Cannot open another file (maximum exceeded).");
    return -1;
}

// A name found only in the bundle is copied into the save area first, so
// that a stream that reads it and writes goes on with its contents and
// writes them back to the save area.
void CopyBundleFileToSaveArea(const char* name) {
    // A file already in the save area is left alone, so the player's saved version is not
    // overwritten by the bundle's.
    if (LoadSave_SaveFileExists(name) || !LoadSave_BundleFileExists(name)) return;
    int32_t size = 0;
    if (uint8_t* bytes = LoadSave_ReadBundleFile(name, &size)) {
        LoadSave_WriteFile(name, bytes, size);
        MEM_FREE(bytes);
    }
}

// Closes a stream, with the console line of a write-back that failed.
void CloseReporting(BufferFile* file, const char* path, const char* builtin) {
    if (!LoadSave_FClose(file)) LoadSave_ReportWriteFailure(path, builtin);
}

// ---------------------------------------------------------------------------
// Binary files

WF_BUILTIN(F_FileBinOpen) {
    // Set first so that each early return below reports -1; only a successful open replaces it
    // with the handle.
    SetReal(result, -1);
    const char* name = Arg_ReadString(args, 0);
    int32_t mode = Arg_ReadInt32(args, 1);
    int32_t h = 1;
    while (h < kFileSlots && g_binary[h].inUse) ++h;
    // The search stops at 32 only when handles 1 to 31 are all in use.
    if (h == kFileSlots) return VM_Error("Cannot open another file (maximum exceeded).");
    BinaryFile& f = g_binary[h];
    if (f.file) LoadSave_FClose(f.file);
    f.file = nullptr;
    // Has to come before File_ReadPath, which then finds the new copy in the save area instead of
    // the bundle file.
    if (mode == 2) CopyBundleFileToSaveArea(name);
    std::string path = File_ReadPath(name);
    // Stored before the open is tried. If that fails, the slot keeps this path while free, and the
    // next open in the slot replaces it.
    SetPath(f.path, path);
    const char* modeText = mode == 0 ? "rb" : mode == 1 ? "wb" : "rw";
    if (mode != 0) File_CreateParentDirectories(path.c_str());
    f.file = path.empty() ? nullptr : LoadSave_FOpen(path.c_str(), modeText);
    if (!f.file) {
        g_DebugConsole->Output("Error opening binary file %s\n", name);
        return;
    }
    f.mode = mode;
    f.inUse = true;
    result->real = h;
}

WF_BUILTIN(F_FileBinRewrite) {
    int32_t h = Arg_ReadInt32(args, 0);
    if (h < 1 || h >= kFileSlots || !g_binary[h].inUse) return VM_Error("Trying to rewrite unopened file.");
    BinaryFile& f = g_binary[h];
    // The file that cannot be opened again stays as it was, open.
    BufferFile* fresh = LoadSave_FOpen(f.path, "wb+");
    // The new stream is opened before the old one is closed, so on this failure the handle still
    // works with its old stream and mode.
    if (!fresh) {
        g_DebugConsole->Output("Error opening binary file %s\n", f.path);
        return;
    }
    CloseReporting(f.file, f.path, "file_bin_rewrite");
    f.file = fresh;
    LoadSave_FSeek(f.file, 0, 0);
    // The handle is write-only from here on, whatever mode it was opened in: file_bin_read_byte
    // raises an error for it.
    f.mode = 1;
}

WF_BUILTIN(F_FileBinClose) {
    int32_t h = Arg_ReadInt32(args, 0);
    if (h < 1 || h >= kFileSlots || !g_binary[h].inUse) return VM_Error("Trying to close unopened file.");
    BinaryFile& f = g_binary[h];
    // The path is needed for the failure message, so it is freed only after the stream has been
    // closed.
    CloseReporting(f.file, f.path, "file_bin_close");
    f.file = nullptr;
    MEM_FREE(f.path);
    f.path = nullptr;
    f.inUse = false;
}

WF_BUILTIN(F_FileBinSeek) {
    if (BinaryFile* f = OpenBinary(args)) LoadSave_FSeek(f->file, Arg_ReadInt32(args, 1), 0);
}

WF_BUILTIN(F_FileBinSize) {
    SetReal(result, 0);
    BinaryFile* f = OpenBinary(args);
    if (!f) return;
    // The size is the position at the end of the file, so the current position is saved first and
    // restored afterwards; a script's next read or write goes on where it was.
    int32_t at = LoadSave_FTell(f->file);
    LoadSave_FSeek(f->file, 0, 2);
    result->real = LoadSave_FTell(f->file);
    LoadSave_FSeek(f->file, at, 0);
}

WF_BUILTIN(F_FileBinPosition) {
    SetReal(result, 0);
    if (BinaryFile* f = OpenBinary(args)) result->real = LoadSave_FTell(f->file);
}

WF_BUILTIN(F_FileBinReadByte) {
    SetReal(result, 0);
    BinaryFile* f = OpenBinary(args);
    if (!f) return;
    uint8_t byte = 0;
    // The mode is tested first, so nothing is read from a write-only handle. A read that yields no
    // byte raises the same error.
    if (f->mode == 1 || LoadSave_FRead(&byte, 1, 1, f->file) != 1) return VM_Error("Error reading byte.");
    result->real = byte;
}

WF_BUILTIN(F_FileBinWriteByte) {
    BinaryFile* f = OpenBinary(args);
    if (!f) return;
    // Only the low eight bits are kept: 256 writes 0 and -1 writes 255.
    uint8_t byte = uint8_t(Arg_ReadInt32(args, 1));
    if (f->mode != 0) LoadSave_FWrite(&byte, 1, 1, f->file);
}

// ---------------------------------------------------------------------------
// Text files

// Takes the lowest free text handle, then opens the file with open() (null
// when it cannot be opened): with every handle in use nothing is opened,
// created or copied.
template <class Open>
void OpenText(RValue* result, const char* name, int32_t state, const std::string& path, Open open) {
    // The caller must already have set result to the real -1, since a full table or a failed open
    // returns without touching it.
    int32_t h = FreeTextHandle();
    if (h < 0) return;
    BufferFile* file = open();
    if (!file) {
        g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    g_text[h].file = file;
    // A state other than 0 is what takes the slot, so it is set only once the stream exists.
    g_text[h].state = state;
    SetPath(g_text[h].path, path);
    result->real = h;
}

WF_BUILTIN(F_FileTextOpenFromString) {
    SetReal(result, -1);
    // Checked before the argument is read as a string, so a value of another type gives a console
    // line and -1.
    if (RValue_Kind(&args[0]) != RVK_STRING) {
        g_DebugConsole->Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const char* text = Arg_ReadString(args, 0);
    OpenText(result, "FileFromString", 1, "FileFromString",
             [&] { return LoadSave_FOpenMemory(text, int32_t(strlen(text)), true); });
}

WF_BUILTIN(F_FileTextOpenRead) {
    SetReal(result, -1);
    const char* name = Arg_ReadString(args, 0);
    // Decided up front because File_ReadPath gives a save-area path even for a missing file;
    // without this test such a path would be opened.
    bool exists = LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name);
    std::string path = exists ? File_ReadPath(name) : "";
    OpenText(result, name, 1, path, [&] { return exists ? LoadSave_FOpen(path.c_str(), "rt") : nullptr; });
}

WF_BUILTIN(F_FileTextOpenWrite) {
    SetReal(result, -1);
    const char* name = Arg_ReadString(args, 0);
    std::string path = SavePath(name);
    OpenText(result, name, 2, path, [&]() -> BufferFile* {
        File_CreateParentDirectories(path.c_str());
        return path.empty() ? nullptr : LoadSave_FOpen(path.c_str(), "w");
    });
}

WF_BUILTIN(F_FileTextOpenAppend) {
    SetReal(result, -1);
    const char* name = Arg_ReadString(args, 0);
    std::string path = SavePath(name);
    OpenText(result, name, 2, path, [&]() -> BufferFile* {
        // Done before the file is opened for appending, so new text follows the bundle file's
        // contents instead of starting an empty file.
        if (!path.empty()) CopyBundleFileToSaveArea(name);
        File_CreateParentDirectories(path.c_str());
        return path.empty() ? nullptr : LoadSave_FOpen(path.c_str(), "a+");
    });
}

WF_BUILTIN(F_FileTextClose) {
    int32_t h = Arg_ReadInt32(args, 0);
    if (h < 1 || h >= kFileSlots) return VM_Error("Trying to close text file that has not been opened.");
    TextFile& f = g_text[h];
    // Closing a handle that is already closed is silently accepted, while file_bin_close raises an
    // error for it.
    if (f.state == 0) return;
    CloseReporting(f.file, f.path, "file_text_close");
    MEM_FREE(f.path);
    f.path = nullptr;
    f.file = nullptr;
    f.state = 0;
}

WF_BUILTIN(F_FileTextReadString) {
    SetText(result, "");
    TextFile* f = ReadingText(args);
    if (!f) return;
    std::string line;
    for (;;) {
        int32_t c = LoadSave_FGetC(f->file);
        if (c == '\r' || c == '\n') {
            // Steps back so that the line end stays unread for file_text_eoln and
            // file_text_readln. Reading again at a line end gives "" and does not move on.
            LoadSave_FSeek(f->file, -1, 1);
            break;
        }
        if (c == -1 && LoadSave_FEof(f->file)) break;
        // A value whose low byte is 255 is dropped, which includes a -1 that came without the end
        // of the file.
        if (uint8_t(c) != 255) line += char(c);
    }
    // result already holds the empty string set at the start, which is released before the line
    // replaces it.
    RValue_Free(result);
    SetText(result, line);
}

WF_BUILTIN(F_FileTextReadReal) {
    SetReal(result, 0);
    if (TextFile* f = ReadingText(args)) LoadSave_FReadReal(f->file, &result->real);
}

WF_BUILTIN(F_FileTextReadln) {
    SetText(result, "");
    TextFile* f = ReadingText(args);
    if (!f) return;
    std::string line;
    while (!LoadSave_FEof(f->file)) {
        int32_t c = LoadSave_FGetC(f->file);
        // The line end is consumed and kept in the result: reading "ab\r\ncd" from its start gives
        // "ab\r\n" and leaves the position at "cd".
        line += char(c);
        if (c == '\n') break;
    }
    RValue_Free(result);
    SetText(result, line);
}

WF_BUILTIN(F_FileTextEof) {
    SetReal(result, 0);
    if (TextFile* f = ReadingText(args)) result->real = LoadSave_FEof(f->file) ? 1 : 0;
}

WF_BUILTIN(F_FileTextEoln) {
    SetReal(result, 0);
    if (TextFile* f = ReadingText(args)) result->real = LoadSave_FEoln(f->file) ? 1 : 0;
}

WF_BUILTIN(F_FileTextWriteString) {
    if (TextFile* f = WritingText(args)) LoadSave_FPuts(f->file, Arg_ReadString(args, 1));
}

WF_BUILTIN(F_FileTextWriteReal) {
    TextFile* f = WritingText(args);
    if (!f) return;
    char text[1024];
    // The trailing blank separates numbers written one after another. %g keeps six significant
    // digits, so 3.14159265 becomes "3.14159 " and 1234567 becomes "1.23457e+06 ".
    snprintf(text, sizeof text, "%g ", Arg_ReadReal(args, 1));
    LoadSave_FPuts(f->file, text);
}

WF_BUILTIN(F_FileTextWriteln) {
    if (TextFile* f = WritingText(args)) LoadSave_FPuts(f->file, "\n");
}

// ---------------------------------------------------------------------------
// Files and folders

WF_BUILTIN(F_FileExists) {
    const char* name = Arg_ReadString(args, 0);
    SetReal(result, LoadSave_BundleFileExists(name) || LoadSave_SaveFileExists(name) ? 1 : 0);
}

WF_BUILTIN(F_FileDelete) {
    const char* name = Arg_ReadString(args, 0);
    // Only the save area's file is deleted. If the bundle holds the same name, file_exists still
    // gives 1 afterwards and reading falls back to that file.
    SetReal(result, LoadSave_SaveFileExists(name) && LoadSave_DeleteFile(name) ? 1 : 0);
}

WF_BUILTIN(F_FileRename) {
    SetReal(result, 0);
    const char* from = Arg_ReadString(args, 0);
    std::string to = SavePath(Arg_ReadString(args, 1));
    // A refused target maps to "" and is caught here. The source must be a file in a writable
    // folder, so a bundle file cannot be renamed, and an existing target file is replaced.
    if (to.empty() || !LoadSave_SaveFileExists(from)) return;
    result->real = rename(SavePath(from).c_str(), to.c_str()) == 0 ? 1 : 0;
}

WF_BUILTIN(F_FileCopy) {
    // Success is 0 and failure -1 here, unlike file_rename and file_delete, which give 1 and 0.
    SetReal(result, -1);
    const char* source = Arg_ReadString(args, 0);
    const char* dest = Arg_ReadString(args, 1);
    int32_t size = 0;
    // The save area's file wins over the bundle's. The copy itself goes through
    // LoadSave_WriteFile, so it lands in a writable folder whichever store it came from.
    uint8_t* bytes = LoadSave_SaveFileExists(source) ? LoadSave_ReadSaveFile(source, &size)
                                                     : LoadSave_ReadBundleFile(source, &size);
    if (!bytes) {
        g_DebugConsole->Output("Unable to open source file %s\n", source);
        return;
    }
    if (LoadSave_WriteFile(dest, bytes, size)) result->real = 0;
    else g_DebugConsole->Output("Unable to open destination file %s\n", dest);
    MEM_FREE(bytes);
}

WF_BUILTIN(F_DirectoryExists) {
    const char* name = Arg_ReadString(args, 0);
    bool found = Platform_DirectoryExists(SavePath(name)) || Platform_DirectoryExists(BundlePath(name));
    SetReal(result, found ? 1 : 0);
}

WF_BUILTIN(F_DirectoryCreate) {
    std::string path = SavePath(Arg_ReadString(args, 0));
    // The empty path of a refused name is tested first, so no folder is attempted for it.
    SetReal(result, !path.empty() && File_MakeDirectories(path.c_str()) ? 1 : 0);
}

WF_BUILTIN(F_DirectoryDestroy) { SavePath(Arg_ReadString(args, 0)); }

// ---------------------------------------------------------------------------
// The file search

void AddMatches(const std::string& pattern, const std::string& root) {
    // An empty pattern comes from a refused mask, and without a root there would be nothing to
    // confine the matches to.
    if (pattern.empty() || root.empty()) return;
    glob_t found{};
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            std::string match = found.gl_pathv[i];
            // A match reached through a link that leads out is not listed.
            if (!Platform_ConfinePath(root, match, nullptr, nullptr)) continue;
            // Only the last part of the path is kept and compared, so a name present in both the
            // save area and the bundle is listed once.
            std::string name = match.substr(match.find_last_of('/') + 1);
            if (name == "." || name == ".." || std::find(g_found.begin(), g_found.end(), name) != g_found.end())
                continue;
            g_found.push_back(name);
        }
    }
    globfree(&found);
}

WF_BUILTIN(F_FileFindFirst) {
    const char* mask = Arg_ReadString(args, 0);
    Arg_ReadInt32(args, 1);
    // A new search drops the results of the one before it, even if that was never closed.
    g_found.clear();
    g_findActive = false;
    const std::string savePattern = SavePath(mask);
    // The root is taken from the mapped pattern, so an absolute mask in the temporary folder is
    // confined to that folder and not to the save area.
    AddMatches(savePattern, LoadSave_WritableRootOf(savePattern.c_str()));
    // The bundle mapping also changes the mask to lower case with underscores, which is how
    // included files are named there: "*.TXT" searches for "*.txt".
    AddMatches(BundlePath(mask), Platform_Bundle());
    g_foundIndex = 0;
    g_findActive = !g_found.empty();
    SetText(result, g_findActive ? g_found[0] : "");
}

WF_BUILTIN(F_FileFindNext) {
    // The index is moved before it is used, because file_find_first has already handed out entry
    // 0. With two matches the first call gives entry 1 and later ones give "".
    if (g_findActive && ++g_foundIndex < g_found.size()) return SetText(result, g_found[g_foundIndex]);
    SetText(result, "");
}

WF_BUILTIN(F_FileFindClose) {
    g_found.clear();
    g_findActive = false;
}

WF_BUILTIN(F_FileAttributes) { SetReal(result, 0); }

// ---------------------------------------------------------------------------
// File names

size_t LastSlash(const std::string& path) { return path.find_last_of("/\\"); }

// The folder of a bare name that exists in one of the stores, from its full path.
std::string ResolvedFolder(const char* name) {
    // The save area is tried first, as for reading. A name in neither store leaves full empty, and
    // the result is then "". Otherwise the folder keeps its trailing slash.
    std::string full = LoadSave_SaveFileExists(name) ? SavePath(name)
                       : LoadSave_BundleFileExists(name) ? BundlePath(name) : "";
    size_t slash = LastSlash(full);
    return slash == std::string::npos ? "" : full.substr(0, slash + 1);
}

WF_BUILTIN(F_FilenameName) {
    char* name = File_NameFromPath(Arg_ReadString(args, 0));
    // The text is copied into result before the block is freed on the next line.
    SetText(result, name ? name : "");
    MEM_FREE(name);
}

WF_BUILTIN(F_FilenamePath) {
    std::string path = Arg_ReadString(args, 0);
    if (path.empty()) return SetText(result, "");
    size_t slash = LastSlash(path);
    // "a/b.txt" gives "a/". A bare name gives the full folder of the store that holds it, or ""
    // when neither does.
    std::string out = slash == std::string::npos ? ResolvedFolder(path.c_str()) : path.substr(0, slash + 1);
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
    SetText(result, out);
}

WF_BUILTIN(F_FilenameDir) {
    std::string path = Arg_ReadString(args, 0);
    size_t slash = LastSlash(path);
    // Cuts before the slash, so "a/b.txt" gives "a". An empty outcome goes on to the look-up in
    // the stores below.
    std::string out = slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
    if (out.empty() && !path.empty()) out = ResolvedFolder(path.c_str());
    // ResolvedFolder ends in a slash, which this result must not have; the size test keeps a lone
    // "/" whole.
    if (out.size() >= 2 && (out.back() == '/' || out.back() == '\\')) out.pop_back();
    SetText(result, out);
}

WF_BUILTIN(F_FilenameDrive) { SetText(result, Arg_ReadString(args, 0)); }

WF_BUILTIN(F_FilenameExt) {
    const char* path = Arg_ReadString(args, 0);
    const char* dot = strrchr(path, '.');
    // The dot is part of the result, and only the last one counts: "a.tar.gz" gives ".gz".
    SetText(result, dot ? dot : "");
}

WF_BUILTIN(F_FilenameChangeExt) {
    std::string path = Arg_ReadString(args, 0);
    std::string ext = Arg_ReadString(args, 1);
    size_t dot = path.rfind('.');
    if (dot != std::string::npos) return SetText(result, path.substr(0, dot) + ext);
    // For a path without any dot one is added when the extension lacks it: "a" with "bak" gives
    // "a.bak". An empty extension adds nothing.
    if (!ext.empty() && ext[0] != '.') path += '.';
    SetText(result, path + ext);
}

// ---------------------------------------------------------------------------
// Parameters and environment

WF_BUILTIN(F_ParameterCount) { SetReal(result, double(g_parameters.size())); }

WF_BUILTIN(F_ParameterString) {
    int32_t index = Arg_ReadInt32(args, 0);
    // Indexes start at 0, so with three parameters 0 to 2 are valid. The sign is tested before the
    // cast, which would turn -1 into a huge index.
    SetText(result, index >= 0 && size_t(index) < g_parameters.size() ? g_parameters[size_t(index)] : "");
}

WF_BUILTIN(F_EnvironmentGetVariable) {
    char* value = Platform_GetEnv(Arg_ReadString(args, 0));
    SetText(result, value ? value : "");
    MEM_FREE(value);
}

WF_BUILTIN(F_LoadCsv) {
    SetReal(result, -1);
    // A value that is no string raises an error here, where file_text_open_from_string only writes
    // a console line.
    if (RValue_Kind(&args[0]) != RVK_STRING) {
        VM_Error("load_csv - parameter should be a filename");
        return;
    }
    SetReal(result, File_LoadCSV(Arg_ReadString(args, 0)));
}

}  // namespace

void File_SetParameters(const std::vector<std::string>& tokens) { g_parameters = tokens; }
int32_t File_ParameterCount() { return int32_t(g_parameters.size()); }
// The caller owns the returned copy. An index out of range gives null, while the script function
// gives "".
char* File_ParameterString(int32_t index) {
    if (index < 0 || size_t(index) >= g_parameters.size()) return nullptr;
    return MemoryManager::StrDup(g_parameters[size_t(index)].c_str());
}

void File_CloseAllBinaryFiles() {
    for (BinaryFile& f : g_binary) {
        LoadSave_FClose(f.file);
        MEM_FREE(f.path);
        // Resetting the slot after the frees clears the old pointers, so a later close or open
        // cannot use them again.
        f = BinaryFile{};
    }
    // Besides the files, this drops the requests kept by the asynchronous request module.
    LoadSave_ClearRequests();
}

void File_CloseAllTextFiles() {
    for (TextFile& f : g_text) {
        LoadSave_FClose(f.file);
        MEM_FREE(f.path);
        f = TextFile{};
    }
}

void File_InitFunctions() {
    File_CloseAllTextFiles();
    // Closes the binary files here and not through File_CloseAllBinaryFiles, which would also
    // clear the asynchronous requests.
    for (BinaryFile& f : g_binary) {
        LoadSave_FClose(f.file);
        MEM_FREE(f.path);
        f = BinaryFile{};
    }
    // BUILTIN_RAISES_LAST: the handle look-ups that return at once when the
    // handle is refused.
    struct Entry {
        const char* name;
        BuiltinFn fn;
        int32_t args;
        uint32_t flags = 0;
    };
    // Functions that read a second argument after the handle look-up, such as file_bin_seek and
    // file_text_write_string, go without this flag, as the look-up is not their last step that can
    // raise. Keep that in mind when adding an entry.
    constexpr uint32_t kRaisesLast = BUILTIN_RAISES_LAST;
    static const Entry kBuiltins[] = {
        {"file_bin_open", F_FileBinOpen, 2},
        {"file_bin_rewrite", F_FileBinRewrite, 1, kRaisesLast},
        {"file_bin_close", F_FileBinClose, 1, kRaisesLast},
        {"file_bin_position", F_FileBinPosition, 1, kRaisesLast},
        {"file_bin_size", F_FileBinSize, 1, kRaisesLast},
        {"file_bin_seek", F_FileBinSeek, 2},
        {"file_bin_read_byte", F_FileBinReadByte, 1, kRaisesLast},
        {"file_bin_write_byte", F_FileBinWriteByte, 2},
        {"file_text_open_from_string", F_FileTextOpenFromString, 1},
        {"file_text_open_read", F_FileTextOpenRead, 1},
        {"file_text_open_write", F_FileTextOpenWrite, 1},
        {"file_text_open_append", F_FileTextOpenAppend, 1},
        {"file_text_close", F_FileTextClose, 1, kRaisesLast},
        {"file_text_read_string", F_FileTextReadString, 1, kRaisesLast},
        {"file_text_read_real", F_FileTextReadReal, 1, kRaisesLast},
        {"file_text_readln", F_FileTextReadln, 1, kRaisesLast},
        {"file_text_eof", F_FileTextEof, 1, kRaisesLast},
        {"file_text_eoln", F_FileTextEoln, 1, kRaisesLast},
        {"file_text_write_string", F_FileTextWriteString, 2},
        {"file_text_write_real", F_FileTextWriteReal, 2},
        {"file_text_writeln", F_FileTextWriteln, 1, kRaisesLast},
        {"file_exists", F_FileExists, 1},
        {"file_delete", F_FileDelete, 1},
        {"file_rename", F_FileRename, 2},
        {"file_copy", F_FileCopy, 2},
        {"directory_exists", F_DirectoryExists, 1},
        {"directory_create", F_DirectoryCreate, 1},
        {"directory_destroy", F_DirectoryDestroy, 1},
        {"file_find_first", F_FileFindFirst, 2},
        {"file_find_next", F_FileFindNext, 0},
        {"file_find_close", F_FileFindClose, 0},
        {"file_attributes", F_FileAttributes, 2},
        {"filename_name", F_FilenameName, 1},
        {"filename_path", F_FilenamePath, 1},
        {"filename_dir", F_FilenameDir, 1},
        {"filename_drive", F_FilenameDrive, 1},
        {"filename_ext", F_FilenameExt, 1},
        {"filename_change_ext", F_FilenameChangeExt, 2},
        {"parameter_count", F_ParameterCount, 0},
        {"parameter_string", F_ParameterString, 1},
        {"environment_get_variable", F_EnvironmentGetVariable, 1},
    };
    for (const Entry& e : kBuiltins) Builtins_Register({e.name, e.fn, e.args, e.flags}, e.args);
}

// Kept out of the table above, so File_InitFunctions alone does not make load_csv available.
void File_RegisterCsvFunctions() { Function_Register("load_csv", F_LoadCsv, 1); }
