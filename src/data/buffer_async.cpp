// Asynchronous buffer save and load groups.
#include "data/buffer_async.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/buffer_table.h"
#include "data/file_access.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"

namespace {
// Owned copy of the open group's name; null when no group is open. While it is set, Submit keeps
// entries on the pending lists instead of sending them.
char* g_groupName = nullptr;
// Submit pushes at the head, so a list runs from the newest entry to the oldest. GroupBuffer
// refuses to mix directions, so at most one of the two lists holds entries at a time.
AsyncSaveLoadFile* g_pendingSaves = nullptr;
AsyncSaveLoadFile* g_pendingLoads = nullptr;

// Options of buffer_async_group_option: kept for the process, none changes
// how files are written or read here.
struct GroupOptions {
    std::string subtitle, slotTitle, ps4TitleId, ps4Fingerprint, ps5TitleId, ps5Fingerprint;
    bool showDialog = true;
    int32_t savePadIndex = -1, saveSlotSize = -1, vitaOutOfSpaceMsg = 0, accountIndex = -1, psCreateBackup = 0;
    bool ps5NoSpaceDialog = true, ps5RetrySaveWhenNoSpace = true;
} g_options;

// Frees the memory only. A load entry that has raised its buffer's use count must go through
// ReleaseUse first, because the index and serial needed for that are lost here.
void FreeEntry(AsyncSaveLoadFile* e) {
    MEM_FREE(e->fileName);
    MEM_FREE(e->data);
    delete e;
}

// An entry being made: freed when memory runs out before it is queued.
struct EntryFree {
    // Does not lower a use count, and need not: Buffer_LoadAsync raises the count only after the
    // entry is complete and then releases it from this holder straight away.
    void operator()(AsyncSaveLoadFile* e) const { FreeEntry(e); }
};
using HeldEntry = std::unique_ptr<AsyncSaveLoadFile, EntryFree>;

// Lowers the use a queued load holds on its buffer, when it is still the same buffer.
void ReleaseUse(const AsyncSaveLoadFile* e) {
    if (e->bufferIndex < 0 || e->bufferIndex >= Buffer_TableLength()) {
        g_DebugConsole->Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", e->bufferIndex);
        return;
    }
    IBuffer* b = Buffer_Get(e->bufferIndex);
    // The index alone is not enough. If buffer 3 was deleted and a new one took slot 3, the
    // serials differ and the new buffer's count must stay as it is.
    if (!b || b->m_Serial != e->bufferSerial) {
        g_DebugConsole->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n",
                               e->bufferIndex);
        return;
    }
    // The test sees the value before the decrement: 1 drops to 0 quietly, while 0 drops to -1 and
    // is reported.
    if (b->m_Users-- <= 0) g_DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
}

// With folder "saves" and name "a.bin" the result is "saves/a.bin". An empty folder path, or a
// request made without a folder, leaves the name as given.
std::string FilePath(const ASYNC_SAVE_LOAD_REQ_CONTEXT* r, const char* folderPath, const char* name) {
    if (!folderPath[0] || r->m_bAbsoluteNames) return name;
    return std::string(folderPath) + "/" + name;
}

// A name inside a group is relative to the group's folder: an absolute name
// or one whose ".." parts climb above the folder is refused, as every other
// file built-in refuses a name that leaves its area.
bool StaysInGroupFolder(const char* name) {
    if (name[0] == '/' || name[0] == '\\') return false;
    // Folders entered so far below the group's folder. "a/../b" goes 1, 0, 1 and passes;
    // "a/../../b" goes 1, 0, -1 and is refused at the second "..", even though a later part would
    // climb back down.
    int32_t depth = 0;
    for (const char* part = name; *part;) {
        // Both slash forms end a part, so "..\\x" is judged like "../x" on every platform.
        const char* end = part + strcspn(part, "/\\");
        const size_t length = size_t(end - part);
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            if (--depth < 0) return false;
        } else if (length > 0 && !(length == 1 && part[0] == '.')) {
            // Empty parts and "." enter no folder and must not count. Otherwise "a//../.." would
            // reach depth 2 and its two ".." parts would pass, although the path ends above the
            // folder.
            ++depth;
        }
        // Steps over one separator, or stays on the terminating zero so that the loop ends.
        part = *end ? end + 1 : end;
    }
    return true;
}

// Empties the global list while handing its entries over, so that from here only the receiver owns
// them and a later reset cannot free them a second time.
AsyncSaveLoadFile* TakeList(AsyncSaveLoadFile*& list) {
    AsyncSaveLoadFile* taken = list;
    list = nullptr;
    return taken;
}

// Frees a list of entries that no request took, each load entry giving back
// the use it holds on its buffer.
void FreeUntaken(AsyncSaveLoadFile* files, bool save) {
    while (AsyncSaveLoadFile* e = files) {
        // The link is read before the entry is freed.
        files = e->next;
        if (!save) ReleaseUse(e);
        FreeEntry(e);
    }
}
}  // namespace

// ---------------------------------------------------------------------------
// The request

ASYNC_SAVE_LOAD_REQ_CONTEXT::ASYNC_SAVE_LOAD_REQ_CONTEXT(bool save, AsyncSaveLoadFile* files, char* folder,
                                                         AsyncCompletionFn completion)
    : HTTP_REQ_CONTEXT(nullptr, 0, completion ? completion : Buffer_AsyncSaveLoadResult, nullptr, nullptr, false) {
    // The request takes ownership of the entries and of the folder string; its destructor frees
    // both.
    m_pFiles = files;
    m_pFolder = folder;
    m_bSave = save;
    // Without a folder, Process skips the folder check and FilePath returns the names unchanged.
    m_bAbsoluteNames = !folder || !folder[0];
    m_pfnProcess = Process;
}

// Frees the entries without giving back buffer uses. For loads, Buffer_AsyncSaveLoadResult does
// that earlier, while the entries still exist.
ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT() {
    while (AsyncSaveLoadFile* e = m_pFiles) {
        m_pFiles = e->next;
        FreeEntry(e);
    }
    MEM_FREE(m_pFolder);
}

// Reads one entry's file into its buffer, unless the buffer was deleted
// meanwhile (a reused slot holds another buffer and gets nothing).
void ASYNC_SAVE_LOAD_REQ_CONTEXT::LoadEntry(AsyncSaveLoadFile* e, const std::string& path) {
    int32_t size = 0;
    // The save area goes first, so a saved file hides a bundled file of the same path.
    uint8_t* bytes = LoadSave_SaveFileExists(path.c_str()) ? LoadSave_ReadSaveFile(path.c_str(), &size)
                                                           : LoadSave_ReadBundleFile(path.c_str(), &size);
    // Nothing was found under the group's folder, so the bare name is tried in the same order:
    // save area, then bundle.
    if (!bytes) {
        bytes = LoadSave_SaveFileExists(e->fileName) ? LoadSave_ReadSaveFile(e->fileName, &size)
                                                     : LoadSave_ReadBundleFile(e->fileName, &size);
    }
    if (!bytes) {
        // Marks the whole request as failed. The remaining entries are still processed, and no
        // later success sets the status back.
        m_Status = 0;
        return;
    }
    // The buffer is looked up again now, not kept as a pointer from queueing time, since a script
    // may have deleted it in between.
    IBuffer* b = Buffer_Get(e->bufferIndex);
    // The entry's size and offset are the length and the destination offset of the copy. Only a
    // BUFFER_GROW buffer may be enlarged to take the data; for other kinds the copy is told not to
    // grow.
    if (b && b->m_Serial == e->bufferSerial)
        IBuffer_CopyMemory(b, bytes, size, 0, e->size, e->offset, b->m_Kind == BUFFER_GROW, false, false);
    // The file's bytes belong to this method and are freed whether or not a buffer took them.
    MEM_FREE(bytes);
}

// All the files of the request in one step, on the main thread, in the
// asynchronous pass; the same pass then delivers the completed request.
void ASYNC_SAVE_LOAD_REQ_CONTEXT::Process(HTTP_REQ_CONTEXT* record) {
    // The cast holds because this function is installed only by the ASYNC_SAVE_LOAD_REQ_CONTEXT
    // constructor.
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(record);
    // A request that has already run must not write or load its files a second time.
    if (r->m_State == eRequest_Complete) return;
    char folderPath[kLoadSavePathMax] = "";
    // Saves get their folder through LoadSave_MakeSavePath; loads keep the plain folder name,
    // which LoadEntry looks up in both the save area and the bundle.
    if (r->m_bSave) {
        if (r->m_pFolder) LoadSave_MakeSavePath(folderPath, r->m_pFolder);
    } else if (r->m_pFolder) {
        snprintf(folderPath, sizeof folderPath, "%s", r->m_pFolder);
    }
    for (AsyncSaveLoadFile* e = r->m_pFiles; e; e = e->next) {
        // Checked before the path is built, and only when a folder will be put in front. A refused
        // name fails the request but skips just its own entry.
        if (folderPath[0] && !r->m_bAbsoluteNames && !StaysInGroupFolder(e->fileName)) {
            g_ReleaseConsole->Output("File access refused: %s (name leaves its group folder)\n", e->fileName);
            r->m_Status = 0;
            continue;
        }
        const std::string path = FilePath(r, folderPath, e->fileName);
        if (!r->m_bSave) r->LoadEntry(e, path);
        else if (!LoadSave_WriteFile(path.c_str(), e->data, e->size)) r->m_Status = 0;
    }
    r->m_State = eRequest_Complete;
}

int32_t Buffer_AsyncSaveLoadResult(HTTP_REQ_CONTEXT* record, void*, int32_t* mapIndex) {
    auto* r = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(record);
    // Gives back the use of each entry, including those whose file was refused or not found,
    // because each one raised the count when it was queued.
    if (!r->m_bSave)
        for (AsyncSaveLoadFile* e = r->m_pFiles; e; e = e->next) ReleaseUse(e);
    // The "id" is the value that AsyncSaveLoad_CreateRequest returned, which lets a script match
    // the result to its call.
    AsyncMapEntry entries[] = {{"id", double(r->m_Id), nullptr},
                               {"status", double(r->m_Status), nullptr},
                               {"error", double(r->m_Error), nullptr}};
    *mapIndex = AsyncMap_Create(entries, 3);
    return 72;
}

// ---------------------------------------------------------------------------
// Queueing

bool Buffer_InAsyncGroup() { return g_groupName != nullptr; }

void Buffer_ResetAsyncGroups() {
    MEM_FREE(g_groupName);
    g_groupName = nullptr;
    // The loop works through the addresses of the globals, so each list is empty when its turn
    // ends. Only loads hold a buffer use; saves carry their own copy of the data.
    for (AsyncSaveLoadFile** list : {&g_pendingSaves, &g_pendingLoads}) {
        while (AsyncSaveLoadFile* e = *list) {
            *list = e->next;
            if (list == &g_pendingLoads) ReleaseUse(e);
            FreeEntry(e);
        }
    }
}

// Takes ownership of the entries on every path: they end in the new request or are freed here. The
// folder string is copied and stays the caller's. Returns the request's id, or -1 when the group
// is refused.
int32_t AsyncSaveLoad_CreateRequest(bool save, AsyncSaveLoadFile* files, const char* folder,
                                    AsyncCompletionFn completion, void*, bool clearPending) {
    // Drops the pointers without freeing anything, so the caller must already have detached the
    // entries with TakeList.
    if (clearPending) {
        g_pendingSaves = nullptr;
        g_pendingLoads = nullptr;
    }
    if (!save) {
        int32_t count = 0;
        bool inBundle = false;
        for (AsyncSaveLoadFile* e = files; e; e = e->next) ++count;
        // A single load may come from the bundle. A group of two or more is refused as soon as one
        // of its names is found there, which is why the search stops at the first hit.
        if (count >= 2) {
            for (AsyncSaveLoadFile* e = files; e && !inBundle; e = e->next) {
                g_DebugConsole->Output("LOAD: checking file %s\n", e->fileName);
                inBundle = LoadSave_BundleFileExists(e->fileName);
            }
        }
        g_DebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", count, inBundle ? 1 : 0);
        if (inBundle) {
            // The entries are freed and their buffer uses given back before the error is raised,
            // as no request will complete them.
            FreeUntaken(files, save);
            VM_Error("Do not mix buffer loads from bundle and savedata in one group.");
            return -1;
        }
    }
    // Memory running out while the request is made leaves the entries and
    // the folder's copy to this call, which frees them. Once the base part
    // has joined the request list nothing more is allocated.
    struct Untaken {
        AsyncSaveLoadFile* files;
        bool save;
        char* folder = nullptr;
        // Runs on each way out. After a successful creation both pointers are null and nothing is
        // left to free; when an allocation throws, the entries and the folder copy go here.
        ~Untaken() {
            FreeUntaken(files, save);
            MEM_FREE(folder);
        }
    } untaken{files, save};
    if (folder) untaken.folder = MemoryManager::StrDup(folder);
    auto* record = new ASYNC_SAVE_LOAD_REQ_CONTEXT(save, files, untaken.folder, completion);
    // From here the request owns both, so the guard must let go or they would be freed twice.
    untaken.files = nullptr;
    untaken.folder = nullptr;
    return record->m_Id;
}

namespace {
HeldEntry NewEntry(int32_t index, const char* name, int32_t size, int32_t offset, void* user) {
    HeldEntry e(new AsyncSaveLoadFile);
    e->bufferIndex = index;
    // Held by a HeldEntry from the start, so the entry is freed if copying the name runs out of
    // memory. A null name becomes an empty one.
    e->fileName = MemoryManager::StrDup(name ? name : "");
    e->size = size;
    e->offset = offset;
    e->user = user;
    return e;
}

// The buffer a queued save or load works on; null after raising the error
// when a group already holds requests of the other direction (pendingOther)
// or the index names no buffer.
IBuffer* GroupBuffer(int32_t index, bool groupMode, const AsyncSaveLoadFile* pendingOther) {
    // Only group mode shares the pending lists; a request of its own can be queued while a group
    // of the other direction waits.
    if (groupMode && pendingOther) {
        VM_Error("mixing async save and loads in the same group");
        return nullptr;
    }
    IBuffer* b = Buffer_Get(index);
    if (!b) VM_Error("Illegal Buffer Index %d", index);
    return b;
}

// Outside group mode the entry is a request of its own. In group mode it
// joins the pending list of its direction, which is sent at once unless a
// named group is open (that group's end sends it); -1 while it waits.
int32_t Submit(bool save, AsyncSaveLoadFile* e, AsyncSaveLoadFile*& pending, bool groupMode, const char* folder,
               AsyncCompletionFn completion, void* platformContext) {
    // Used only when the request is sent from here. A named group is sent by
    // F_BUFFER_Async_Group_End with the group's name as the folder.
    const char* where = folder ? folder : "default";
    if (!groupMode) return AsyncSaveLoad_CreateRequest(save, e, where, completion, platformContext, false);
    // Pushing at the front means that a group's files are processed in the reverse of the order in
    // which they were queued.
    e->next = pending;
    pending = e;
    if (g_groupName) return -1;
    return AsyncSaveLoad_CreateRequest(save, TakeList(pending), where, completion, platformContext, true);
}
}  // namespace

// Copies the bytes at the time of the call, so later writes to the buffer, or its deletion, do not
// change what is saved. That is why a save takes no use on the buffer.
int32_t Buffer_SaveAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         AsyncCompletionFn completion, void* user, void* platformContext, bool groupMode,
                         const char* folder) {
    IBuffer* b = GroupBuffer(index, groupMode, g_pendingLoads);
    if (!b) return -1;
    int32_t start = std::clamp(offset, 0, b->m_UsedSize);
    // A negative size, or one that runs past the used bytes, means up to the end: with 100 used
    // bytes, offset 80 and size 50, 130 exceeds 100 and 20 bytes are saved. The sum is 64-bit so
    // that a huge size cannot overflow.
    int32_t count = (size < 0 || int64_t(start) + size > b->m_UsedSize) ? b->m_UsedSize - start : size;
    HeldEntry e = NewEntry(index, fileName, count, start, user);
    // An empty range allocates nothing; the entry is still queued with size 0.
    if (count > 0) {
        e->data = static_cast<uint8_t*>(MEM_ALLOC_RAW(uint64_t(count)));
        if (!e->data) return -1;  // the copy found no memory (reported)
        memcpy(e->data, b->m_pData + start, size_t(count));
    }
    // Gives up the holder's ownership; from here the pending list or the request frees the entry.
    return Submit(true, e.release(), g_pendingSaves, groupMode, folder, completion, platformContext);
}

int32_t Buffer_LoadAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         AsyncCompletionFn completion, void* user, void* platformContext, bool groupMode,
                         const char* folder) {
    IBuffer* b = GroupBuffer(index, groupMode, g_pendingSaves);
    if (!b) return -1;
    // Offset and size are stored as given, since the buffer may change size before the file is
    // read; the copy in LoadEntry applies them.
    HeldEntry e = NewEntry(index, fileName, size, offset, user);
    e->bufferSerial = b->m_Serial;
    // Raised only once the entry is complete, so a failed allocation leaves the count untouched.
    // It is lowered again on completion, on a reset, or when the request cannot be made.
    b->m_Users += 1;
    return Submit(false, e.release(), g_pendingLoads, groupMode, folder, completion, platformContext);
}

// ---------------------------------------------------------------------------
// Built-ins

namespace {
int32_t ReadBufferIndex(RValue* args) {
    return Arg_ReadRefBounded(args, 0, REFID_BUFFER, Buffer_TableLength(), nullptr, 0, 0);
}
}  // namespace

void F_BUFFER_Save_Async(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeReal(-1);
    std::string name = Arg_ReadString(args, 1);
    int32_t index = ReadBufferIndex(args);
    int32_t offset = Arg_ReadInt32(args, 2), size = Arg_ReadInt32(args, 3);
    // Always in group mode without a folder: the result is -1 while a named group is open,
    // otherwise the id of a request sent at once under "default".
    result->real = Buffer_SaveAsync(index, name.c_str(), offset, size, nullptr, nullptr, nullptr, true, nullptr);
}

void F_BUFFER_Load_Async(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeReal(-1);
    std::string name = Arg_ReadString(args, 1);
    int32_t index = ReadBufferIndex(args);
    int32_t offset = Arg_ReadInt32(args, 2), size = Arg_ReadInt32(args, 3);
    result->real = Buffer_LoadAsync(index, name.c_str(), offset, size, nullptr, nullptr, nullptr, true, nullptr);
}

void F_BUFFER_Async_Group_Begin(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    if (g_groupName) {
        VM_Error("only one buffer group at a time");
        return;
    }
    const char* name = Arg_ReadString(args, 0);
    // The name becomes one folder in the path of each file, so it must not contain a separator.
    if (strpbrk(name, " \t\r\n\\/")) {
        VM_Error("Group name should not contain whitespace or slash characters.");
        return;
    }
    g_groupName = MemoryManager::StrDup(name);
}

void F_BUFFER_Async_Group_End(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    *result = RValue_MakeReal(-1);
    if (!g_groupName) {
        VM_Error("no matching buffer_group_begin");
        return;
    }
    int32_t id;
    // The order of the two tests does not matter, as at most one list holds entries.
    if (g_pendingLoads) {
        id = AsyncSaveLoad_CreateRequest(false, TakeList(g_pendingLoads), g_groupName, nullptr, nullptr, true);
    } else if (g_pendingSaves) {
        id = AsyncSaveLoad_CreateRequest(true, TakeList(g_pendingSaves), g_groupName, nullptr, nullptr, true);
    } else {
        VM_Error("no content in group to save");
        return;
    }
    result->real = id;
    // Only this option goes back to its default when a group ends; the others keep their values
    // for later groups.
    g_options.accountIndex = -1;
    // The request made its own copy of the name, so this one can go. Clearing the pointer closes
    // the group and lets Submit send at once again.
    MEM_FREE(g_groupName);
    g_groupName = nullptr;
}

void F_BUFFER_Async_Group_Option(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeReal(0);
    if (RValue_Kind(&args[0]) != RVK_STRING) return;
    std::string option = Arg_ReadString(args, 0);
    // Text options and "showdialog" report 1; the number and flag options leave the result at 0
    // even though they store the value.
    auto text = [&](std::string& into, bool replace) {
        std::string value = Arg_ReadString(args, 1);
        if (replace || !value.empty()) into = value;
        else into.clear();
        result->real = 1;
    };
    auto number = [&](int32_t& into) { into = Arg_ReadInt32(args, 1); };
    auto flag = [&](bool& into) { into = Arg_ReadInt32(args, 1) != 0; };
    if (option == "subtitle") text(g_options.subtitle, true);
    else if (option == "slottitle") text(g_options.slotTitle, true);
    else if (option == "ps4_titleid") text(g_options.ps4TitleId, false);
    else if (option == "ps4_fingerprint") text(g_options.ps4Fingerprint, false);
    else if (option == "ps5_titleid") text(g_options.ps5TitleId, false);
    else if (option == "ps5_fingerprint") text(g_options.ps5Fingerprint, false);
    else if (option == "showdialog") {
        g_options.showDialog = Arg_ReadBool(args, 1);
        result->real = 1;
    } else if (option == "temprloc") {
        LoadSave_PushStringList(&g_LoadSaveSearchList, Arg_ReadString(args, 1), 1);
    } else if (option == "savepadindex") number(g_options.savePadIndex);
    else if (option == "saveslotsize") number(g_options.saveSlotSize);
    else if (option == "vita_outofspace_msg") number(g_options.vitaOutOfSpaceMsg);
    else if (option == "accountindex") number(g_options.accountIndex);
    else if (option == "ps_create_backup") number(g_options.psCreateBackup);
    else if (option == "ps5_nospace_dialog") flag(g_options.ps5NoSpaceDialog);
    else if (option == "ps5_retrysavewhennospace") flag(g_options.ps5RetrySaveWhenNoSpace);
    else g_DebugConsole->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option.c_str());
}
