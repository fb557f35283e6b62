/*
 * Takes the game's data file from a path to loaded chunks, all inside one memory block that the
 * globals below own. RunnerLoadGame finds and reads the file, GameFile_ReadHeader checks its frame
 * and takes the chunks that others depend on (code, strings, variables, header), and
 * GameFile_LoadChunks then hands each non-empty chunk to its handler in file order. That order of
 * calls is required: the full pass refuses a block that the header pass has not accepted. Most
 * tables point into the block instead of copying it, so they hold only while that block stays
 * adopted. The debug-information file is a second block with its own bounds checks and its own
 * lifetime.
 */
#include "runner/game_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/memory_manager.h"
#include "data/file_access.h"
#include "data/ini_file.h"
#include "runner/bytecode_linker.h"
#include "runner/command_line.h"
#include "runner/game_data_reader.h"
#include "runner/game_header.h"
#include "runner/language_tables.h"
#include "value/code_table.h"
#include "value/garbage_collector.h"
#include "value/instance.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/script_object.h"
#include "value/variable_names.h"
#include "vm/builtin_variables.h"
#include "vm/vm_buffer.h"

// Owned here and released through MemoryManager, so an adopted block must come from that
// allocator. The end pointer is one past the last byte.
uint8_t* g_GameFileBase = nullptr;
uint32_t g_GameFileSize = 0;
uint8_t* g_GameFileEnd = nullptr;
GameFileTables g_GameFileTables;

namespace {

constexpr uint32_t kTagFORM = ChunkTag("FORM");

// Holds offsets, and Body() resolves them against g_GameFileBase. A chunk list is therefore usable
// only while the scanned block is the adopted one, which is why GameFile_ReadHeader adopts before
// it scans.
struct Chunk {
    uint32_t tag;
    uint32_t offset;  // of the chunk header
    uint32_t size;    // of the body
    uint8_t* Body() const { return g_GameFileBase + offset + 8; }
};

GameLoadServices s_services{};
const char** s_stringTexts = nullptr;  // STRG texts, installed as the interpreter's string table

// Detaches the interpreter before the array goes, so that it does not hold a freed table. Only the
// array of pointers is owned; the texts lie in the game file block.
void FreeStringTexts() {
    Code_SetStringTable(nullptr, 0);
    MemoryManager::Free(s_stringTexts);
    s_stringTexts = nullptr;
}
// Cleared at the start of a header pass and set only where the pass succeeds, so a refused file
// leaves null here and GameFile_LoadChunks turns it down.
uint8_t* s_headerPassBlock = nullptr;  // the block the last header pass accepted
char* s_gamePath = nullptr;
std::unique_ptr<IniFile> s_optionsFile;  // the running game's "options.ini", until the next start

// Debug-information file.
struct DebugInfo {
    // Owned by this record. The table pointers below lead into it and stay null, with counts of 0,
    // until DebugInfo_Load has checked that their tables fit.
    uint8_t* block = nullptr;
    uint32_t size = 0;
    uint32_t recordCount = 0;         // DBGI: N record numbers
    const uint8_t* recordNumbers = nullptr;
    uint32_t offsetCount = 0;         // DBGI: M offsets
    const uint8_t* offsets = nullptr;
    uint32_t instanceCount = 0;       // INST
    const uint8_t* instances = nullptr;
    uint32_t sourceCount = 0;         // SCPT
    const uint8_t* sources = nullptr;
};
DebugInfo s_debug;

// A refusal's text: the runtime error of a load error (reported at once,
// never thrown, fatal), else a line on the debug console.
void Report(bool loadError, const char* format, va_list args) {
    char text[1024];
    // Text beyond 1,023 characters is cut off, so a long name from the file cannot overrun the
    // buffer.
    vsnprintf(text, sizeof text, format, args);
    if (loadError)
        Error_RaiseRuntime(text, true, true);
    else
        g_DebugConsole->Output("Game file refused: %s\n", text);
}

void LoadError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LoadError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Report(true, format, args);
    va_end(args);
}

// Walks the chunk list of a FORM block: every chunk header and body must lie
// inside the block.
bool ScanChunks(const uint8_t* block, uint32_t size, std::vector<Chunk>* chunks) {
    chunks->clear();
    DataReader in(block, size);
    // Starts behind the FORM tag and its size. The position is 64 bits wide because a 32-bit sum
    // could wrap on a huge body size and send the walk backwards. A chunk at 8 with a 100-byte
    // body puts the next header at 116.
    uint64_t at = 8;
    while (at < size) {
        // Leftover bytes too few for a header refuse the file: with a size of 120 and the walk at
        // 116, only 4 of the 8 bytes are there.
        if (!in.Has(at, 8)) {
            GameFile_Refuse("chunk header at %llu cut off by the end of the file", static_cast<unsigned long long>(at));
            return false;
        }
        const uint32_t tag = in.U32(at);
        const uint32_t body = in.U32(at + 4);
        if (!in.Has(at + 8, body)) {
            char name[5];
            ChunkTag_Text(tag, name);
            GameFile_Refuse("chunk %s at %llu (%u bytes) runs past the end of the file", name,
                   static_cast<unsigned long long>(at), body);
            return false;
        }
        // The narrowing loses nothing, since the loop condition keeps the position below a 32-bit
        // size.
        chunks->push_back({tag, static_cast<uint32_t>(at), body});
        at += 8 + uint64_t{body};
    }
    return true;
}

// "FORM" and a size that matches the block.
bool CheckForm(const uint8_t* block, uint32_t size) {
    DataReader in(block, size);
    if (in.U32(0) != kTagFORM || !in.ok) {
        GameFile_Refuse("not a FORM file");
        return false;
    }
    const uint32_t formSize = in.U32(4);
    // The stored size leaves out its own 8-byte header, so a file of 1,008 bytes must say 1,000.
    // Adding in 64 bits keeps a size near the 32-bit limit from wrapping to a small match. A block
    // of 4 to 7 bytes reads 0 for the size and fails here too.
    if (uint64_t{formSize} + 8 != size) {
        LoadError("Error attempting to load wad file with unexpected size %d szFORM %d\n", static_cast<int>(size),
                  static_cast<int>(formSize));
        return false;
    }
    return true;
}

bool IsHeaderTag(uint32_t tag) { return tag == ChunkTag("GEN8") || tag == ChunkTag("GEN7") || tag == ChunkTag("GENL"); }

// One layout for the whole file: the header chunks must agree on it, and the
// chunks patched in place appear at most once. *version is the first
// header's format version (0 without one).
bool CheckChunkSet(const std::vector<Chunk>& chunks, bool* newLayout, int32_t* version) {
    int headers = 0, codes = 0, varis = 0, funcs = 0;
    *newLayout = false;
    *version = 0;
    for (const Chunk& c : chunks) {
        // Empty chunks count for nothing, so an empty second CODE chunk does not refuse the file.
        if (c.size == 0) continue;
        if (IsHeaderTag(c.tag)) {
            // The second body byte is the format version, and the new layout begins above 14: 14
            // is old, 15 is new. A one-byte body has no version and counts as old.
            const bool layout = c.size >= 2 && c.Body()[1] > 14;
            // The first header sets the layout and later ones are compared with it. Versions 15
            // and 17 agree; 14 and 15 do not.
            if (headers++ > 0 && layout != *newLayout) {
                GameFile_Refuse("header chunks disagree on the bytecode layout");
                return false;
            }
            if (headers == 1) *version = c.size >= 2 ? c.Body()[1] : 0;
            *newLayout = layout;
        }
        codes += c.tag == ChunkTag("CODE");
        varis += c.tag == ChunkTag("VARI");
        funcs += c.tag == ChunkTag("FUNC");
    }
    if (codes > 1 || varis > 1 || funcs > 1) {
        GameFile_Refuse("more than one CODE, VARI or FUNC chunk");
        return false;
    }
    return true;
}

// STRG: u32 count, count offsets of {u32 length, text, NUL}.
bool LoadStrings(uint8_t* body, uint32_t size) {
    DataReader in(body, size);
    uint32_t count = 0;
    if (!in.Count("STRG", &count)) return false;
    // Two readers, because the offset table is relative to the chunk body while the offsets in it
    // are relative to the whole file.
    DataReader file(g_GameFileBase, g_GameFileSize);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = in.U32(4 + uint64_t{i} * 4);
        const uint32_t length = file.U32(at);
        // The extra byte is the terminator, which must be there and be zero. An entry at 1000 with
        // length 5 has its text at 1004 to 1008 and its zero at 1009. The order of the tests
        // matters: the direct index at the end is reached only once the range is known to fit.
        if (!file.ok || !file.Has(uint64_t{at} + 4, uint64_t{length} + 1) || g_GameFileBase[uint64_t{at} + 4 + length]) {
            GameFile_Refuse("string %u at %u does not fit the file", i, at);
            return false;
        }
    }
    // Published before the texts are collected, because GameFile_GetString below looks them up
    // through these two fields.
    g_GameFileTables.stringCount = count;
    g_GameFileTables.stringOffsets = body + 4;
    FreeStringTexts();
    if (count > 0) {
        s_stringTexts = static_cast<const char**>(MemoryManager::AllocArray(count, sizeof(char*)));
        for (uint32_t i = 0; i < count; ++i) s_stringTexts[i] = GameFile_GetString(static_cast<int32_t>(i), nullptr);
    }
    // With no strings the array is null after the release above, and the interpreter gets an empty
    // table.
    Code_SetStringTable(s_stringTexts, static_cast<int32_t>(count));
    return true;
}

// A u32 count and that many u32 code indices, each naming a CODE entry.
bool LoadCodeIndexList(uint8_t* body, uint32_t size, const char* what, uint32_t* count, const uint8_t** list) {
    DataReader in(body, size);
    uint32_t n = 0;
    if (!in.Count(what, &n)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t index = in.U32(4 + uint64_t{i} * 4);
        if (index >= g_GameFileTables.codeCount) {
            GameFile_Refuse("%s entry %u names code %u of %u", what, i, index, g_GameFileTables.codeCount);
            return false;
        }
    }
    *count = n;
    *list = body + 4;
    return true;
}

bool LoadGlobalInit(uint8_t* body, uint32_t size, uint8_t*) {
    return LoadCodeIndexList(body, size, "GLOB", &g_GameFileTables.globalInitCount, &g_GameFileTables.globalInitList);
}

bool LoadGameEnd(uint8_t* body, uint32_t size, uint8_t*) {
    return LoadCodeIndexList(body, size, "WFEN", &g_GameFileTables.gameEndCount, &g_GameFileTables.gameEndList);
}

// Must run before g_GameFileTables is overwritten, or the array is lost. The names themselves lie
// in the file block and are not freed.
void FreeFeatures() {
    MemoryManager::Free(g_GameFileTables.featureNames);
    g_GameFileTables.featureNames = nullptr;
    g_GameFileTables.featureCount = 0;
}

bool LoadFeatures(uint8_t* body, uint32_t size, uint8_t*) {
    DataReader in(body, size);
    uint32_t n = 0;
    if (!in.Count("FEAT", &n)) return false;
    // An earlier list is dropped before the new names are checked, so a refused chunk leaves no
    // features.
    FreeFeatures();
    if (n == 0) return true;
    auto** names = static_cast<const char**>(MemoryManager::AllocArray(n, sizeof(char*)));
    bool ok = true;
    // An offset of 0 gives a null name without failing, so users of the list can meet null
    // entries. The loop stops at the first bad offset.
    for (uint32_t i = 0; i < n && ok; ++i) names[i] = GameFile_Text(in.U32(4 + uint64_t{i} * 4), &ok);
    if (!ok) {
        MemoryManager::Free(names);
        GameFile_Refuse("FEAT name outside the file");
        return false;
    }
    g_GameFileTables.featureNames = names;
    g_GameFileTables.featureCount = n;
    return true;
}

// TPAG: u32 count, count offsets of 22-byte texture page entries, used in place.
bool KeepTexturePageEntries(uint8_t* body, uint32_t size, uint8_t*) {
    DataReader in(body, size);
    uint32_t n = 0;
    if (!in.Count("TPAG", &n)) return false;
    DataReader file(g_GameFileBase, g_GameFileSize);
    for (uint32_t i = 0; i < n; ++i) {
        // The 22 bytes take in the 16-bit page number at offset 20, which GR_Texture_ParseChunk
        // later rewrites without checking the range again.
        if (!file.Has(in.U32(4 + uint64_t{i} * 4), 22)) {
            GameFile_Refuse("TPAG entry %u outside the file", i);
            return false;
        }
    }
    // Remembered for GR_Texture_ParseChunk, which translates page numbers only when these are set.
    g_GameFileTables.tpagBody = body;
    g_GameFileTables.tpagSize = size;
    return true;
}

bool NineSlice(uint8_t*, uint32_t, uint8_t*) {
    g_DebugConsole->Output("Nine-slice resource type not handled yet\n");
    return true;
}

// For known tags with no work in the full pass. Leaving such a tag out of the table would make it
// unknown, and an unknown chunk fails the load.
bool Nothing(uint8_t*, uint32_t, uint8_t*) { return true; }

bool LoadHeader(uint8_t* body, uint32_t size, uint8_t*) { return GameHeader_Load(body, size); }

bool LoadLanguages(uint8_t* body, uint32_t size, uint8_t* base) { return Language_Load(body, size, base); }

bool TranslateCode(uint8_t* body, uint32_t, uint8_t* base) { return Code_TranslateOpcodes(body, base); }

// The chunks this file loads itself.
struct OwnHandler {
    uint32_t tag;
    ChunkHandlerFn handler;
};
// STRG, VARI and EXTN do nothing here because GameFile_ReadHeader has already taken them. The
// order of this table has no effect on loading; handlers run in the order of the chunks in the
// file.
const OwnHandler kOwnHandlers[] = {
    {ChunkTag("GEN8"), LoadHeader},   {ChunkTag("OPTN"), Option_Load},      {ChunkTag("LANG"), LoadLanguages},
    {ChunkTag("FEAT"), LoadFeatures}, {ChunkTag("WFEN"), LoadGameEnd},      {ChunkTag("GLOB"), LoadGlobalInit},
    {ChunkTag("STRG"), Nothing},      {ChunkTag("VARI"), Nothing},          {ChunkTag("EXTN"), Nothing},
    {ChunkTag("CODE"), TranslateCode}, {ChunkTag("FUNC"), FUNC_Load},       {ChunkTag("TPAG"), KeepTexturePageEntries},
    {ChunkTag("TXTR"), GR_Texture_ParseChunk}, {ChunkTag("NINE"), NineSlice}, {ChunkTag("DAFL"), Nothing},
    {ChunkTag("HELP"), Nothing},      {ChunkTag("PSPS"), Nothing},          {ChunkTag("RASP"), Nothing},
    {ChunkTag("STAT"), Nothing},
};

// The chunks that other subsystems load, through GameFile_SetChunkHandler.
const uint32_t kHookedTags[] = {
    ChunkTag("TAGS"), ChunkTag("SCPT"), ChunkTag("OBJT"), ChunkTag("ROOM"), ChunkTag("TMLN"),
    ChunkTag("PATH"), ChunkTag("SHDR"), ChunkTag("FEDS"), ChunkTag("EMBI"), ChunkTag("TGIN"),
    ChunkTag("SPRT"), ChunkTag("BGND"), ChunkTag("FONT"), ChunkTag("SOND"), ChunkTag("AGRP"),
    ChunkTag("AUDO"), ChunkTag("SEQN"), ChunkTag("ACRV"), ChunkTag("PSYS"), ChunkTag("PSEM"),
};
// 19 tags handled here and 20 hooked ones. Adding or dropping a tag stops the build until the
// total is revised.
static_assert(std::size(kOwnHandlers) + std::size(kHookedTags) == 39);
// Runs parallel to kHookedTags, one handler at the index of its tag. Null means that no subsystem
// has claimed the tag, and its chunk is then passed over without failing the load.
ChunkHandlerFn s_hooks[std::size(kHookedTags)] = {};

int HookIndex(uint32_t tag) {
    for (size_t i = 0; i < std::size(kHookedTags); ++i)
        if (kHookedTags[i] == tag) return static_cast<int>(i);
    return -1;
}

// The handler of a tag: true when the tag is known (*handler may stay null).
bool FindHandler(uint32_t tag, ChunkHandlerFn* handler) {
    for (const OwnHandler& h : kOwnHandlers) {
        if (h.tag == tag) {
            *handler = h.handler;
            return true;
        }
    }
    const int hook = HookIndex(tag);
    *handler = hook >= 0 ? s_hooks[hook] : nullptr;
    return hook >= 0;
}

// The global object for this game: as many slots as the larger of the two
// variable counts that VARI announced, the shared "Object" prototype, and the
// object container as its member.
void PrepareGlobalObject() {
    // With 300 global and 120 instance variables announced, the object gets 300 slots. The header
    // pass must have filled both counts by now.
    const uint32_t slots = std::max(g_GameFileTables.variGlobalCount, g_GameFileTables.variInstanceCount);
    ScriptObject* global = ScriptObject_Alloc(slots, kDefaultKindUnset, OBJKIND_STRUCT, false);
    if (ScriptObject* (*prototype)() = ObjectModel_GetServices().objectPrototype) global->m_pPrototype = prototype();
    // A root of every collection from its making (the oldest generation's
    // set), before it is the global object: a load that a refused block ends
    // half way leaves no global object the collection cannot reach.
    GC_AddToGenerationSet(kGCGenerations - 1, global);
    g_GlobalObject = global;
    ObjectContainer_Create(g_GlobalObject, static_cast<uint32_t>(g_InstanceVariableCount));
}

// The platform's message view, as the virtual machine shows messages.
void ShowMessage(const char* text) {
    // The console gets the text even when no message view is installed.
    g_DebugConsole->Output("Wrenforge: %s\n", text);
    if (void (*show)(const char*) = Error_GetServices().showMessage) show(text);
}

}  // namespace

// Works on its own file handle and touches no global, so it can run before any game is loaded. The
// outputs are written only on success.
bool GameFile_PeekWindowSize(const char* path, int32_t* width, int32_t* height) {
    constexpr int kMaxChunks = 64;
    constexpr uint32_t kWindowEnd = 68;  // the size's two words end here (ReadWindow)
    FILE* file = path ? fopen(path, "rb") : nullptr;
    if (!file) return false;
    uint8_t head[8];
    bool found = false;
    uint8_t body[kWindowEnd];
    if (fread(head, 1, 8, file) == 8 && DataReader(head, 8).U32(0) == kTagFORM) {
        // The limit on chunks bounds the search in a damaged file, for example one with a long run
        // of empty chunks.
        for (int chunk = 0; chunk < kMaxChunks && fread(head, 1, 8, file) == 8; ++chunk) {
            DataReader in(head, 8);
            const uint32_t size = in.U32(4);
            if (IsHeaderTag(in.U32(0))) {
                // Only the first header chunk is looked at; if it is too short or cut off, there
                // is no size and the search still ends.
                found = size >= kWindowEnd && fread(body, 1, kWindowEnd, file) == kWindowEnd;
                break;
            }
            // Seeking past the end of a file succeeds, so an oversized chunk is noticed only when
            // the next header read comes up short and ends the loop.
            if (fseeko(file, off_t(size), SEEK_CUR) != 0) break;
        }
    }
    fclose(file);
    if (!found) return false;
    DataReader in(body, kWindowEnd);
    if (in.U8(1) < 8) return false;
    // Width lies at 60 to 63 and height at 64 to 67, which is why 68 bytes are read. Format
    // versions below 8 have been turned away above.
    const int32_t w = in.I32(60), h = in.I32(64);
    if (!in.ok || w <= 0 || h <= 0) return false;
    *width = w;
    *height = h;
    return true;
}

// Only reports. The caller still has to return failure itself.
void GameFile_Refuse(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Report(false, format, args);
    va_end(args);
}

// ---- texts and tables ----------------------------------------------------------------------

void ChunkTag_Text(uint32_t tag, char out[5]) {
    // Copies the bytes in memory order, which on a little-endian machine is their order in the
    // file, so the name reads as it was stored. The text needs five bytes with its terminator.
    memcpy(out, &tag, 4);
    out[4] = '\0';
}

// Offset 0 means no text and leaves the flag alone; a bad offset, or a text with no terminator
// before the end of the file, clears it. The flag is not set to true here, so a caller can start
// with true, look up many texts and test once.
const char* GameFile_Text(uint32_t offset, bool* ok) {
    if (offset == 0) return nullptr;
    if (!g_GameFileBase || offset >= g_GameFileSize ||
        !memchr(g_GameFileBase + offset, 0, g_GameFileSize - offset)) {
        *ok = false;
        return nullptr;
    }
    return reinterpret_cast<const char*>(g_GameFileBase + offset);
}

// Does not check the stored offset again, because LoadStrings tested every entry before it
// published the count. The text follows its 4-byte length. The length pointer may be null.
const char* GameFile_GetString(int32_t index, uint32_t* length) {
    const GameFileTables& t = g_GameFileTables;
    if (index < 0 || static_cast<uint32_t>(index) >= t.stringCount) return nullptr;
    const uint8_t* entry = g_GameFileBase + LoadU32(t.stringOffsets + uint64_t(index) * 4);
    if (length) *length = LoadU32(entry);
    return reinterpret_cast<const char*>(entry + 4);
}

// Gives -1 outside the list. LoadCodeIndexList has checked the stored values against the number of
// code entries, so they need no second test here.
int32_t GameFile_GlobalInitCode(int32_t i) {
    const GameFileTables& t = g_GameFileTables;
    return i >= 0 && static_cast<uint32_t>(i) < t.globalInitCount
               ? static_cast<int32_t>(LoadU32(t.globalInitList + uint64_t(i) * 4))
               : -1;
}

int32_t GameFile_GameEndCode(int32_t i) {
    const GameFileTables& t = g_GameFileTables;
    return i >= 0 && static_cast<uint32_t>(i) < t.gameEndCount
               ? static_cast<int32_t>(LoadU32(t.gameEndList + uint64_t(i) * 4))
               : -1;
}

// ---- hooks ---------------------------------------------------------------------------------

void GameFile_SetChunkHandler(uint32_t tag, ChunkHandlerFn handler) {
    // A tag outside kHookedTags is ignored without a word, so the handlers in kOwnHandlers cannot
    // be replaced this way. Passing null removes a handler.
    const int hook = HookIndex(tag);
    if (hook >= 0) s_hooks[hook] = handler;
}

void GameFile_ClearChunkHandlers() { std::fill(std::begin(s_hooks), std::end(s_hooks), nullptr); }

// Members may be null: each call through this table in the loader is tested first.
void GameFile_SetServices(const GameLoadServices& services) { s_services = services; }

// ---- the header pass -------------------------------------------------------------------------

bool GameFile_ReadHeader(uint8_t* block, uint32_t size) {
    s_headerPassBlock = nullptr;
    if (block) {
        GameFile_Adopt(block, size);
    } else {
        MemoryManager::Free(g_GameFileBase);
        g_GameFileBase = g_GameFileEnd = nullptr;
        g_GameFileSize = 0;
    }
    // The feature names and the texture page map are separate allocations, so they are released
    // before the assignment below wipes the pointers to them.
    FreeFeatures();
    MemoryManager::Free(g_GameFileTables.texturePageMap);
    g_GameFileTables = GameFileTables{};
    Linker_Reset();
    Code_ClearChunk();
    FreeStringTexts();
    g_GameHasCode = false;
    g_CodeChunkEntryCount = 0;
    if (!block || !CheckForm(block, size)) return false;
    // CheckForm lets through no block shorter than 8 bytes, so this is exactly a FORM of size 0:
    // accepted, with no chunks.
    if (size <= 8) {
        s_headerPassBlock = block;
        return true;
    }

    std::vector<Chunk> chunks;
    int32_t version = 0;
    if (!ScanChunks(block, size, &chunks) || !CheckChunkSet(chunks, &g_GameFileTables.newLayout, &version)) return false;
    Variable_SetOldFormat(!g_GameFileTables.newLayout);
    // The code entries first: the variable chains are checked against them.
    for (const Chunk& c : chunks) {
        // CheckChunkSet has allowed at most one CODE chunk with content, so this loop sets the
        // code at most once.
        if (c.tag != ChunkTag("CODE") || c.size == 0) continue;
        if (!Code_CheckChunk(c.Body(), c.size, block) || !Code_SetChunk(block, size, c.Body(), c.size, version)) {
            GameFile_Refuse("the CODE chunk does not hold its entries");
            return false;
        }
    }

    // A file may carry several header chunks, but the built-in functions are registered only at
    // the first.
    bool registered = false;
    for (const Chunk& c : chunks) {
        if (c.size == 0) continue;
        uint8_t* body = c.Body();
        switch (c.tag) {
            case ChunkTag("STRG"):
                g_StartupConsole->Output("ID_STRG\n");
                if (!LoadStrings(body, c.size)) return false;
                break;
            case ChunkTag("VARI"):
                g_StartupConsole->Output("VARI_Load()\n");
                if (!VARI_Load(body, c.size, block)) return false;
                // Recorded only once VARI_Load has accepted the chunk. The word count drops a
                // partial word at the end: 103 bytes give 25 words.
                g_GameFileTables.variBody = body;
                g_GameFileTables.variWords = c.size / 4;
                break;
            case ChunkTag("EXTN"):
                if (s_services.loadExtensions && !s_services.loadExtensions(body, c.size, block)) return false;
                break;
            case ChunkTag("CODE"):
                g_StartupConsole->Output("Code_Load()\n");
                // The entries were taken in the earlier walk; this step only announces them to the
                // rest of the runner.
                g_GameHasCode = true;
                g_CodeChunkEntryCount = static_cast<int32_t>(g_GameFileTables.codeCount);
                break;
            case ChunkTag("GEN7"):
            case ChunkTag("GEN8"):
            case ChunkTag("GENL"):
                g_StartupConsole->Output("Get Header Information\n");
                if (!GameHeader_ReadHeaderPass(body, c.size)) {
                    GameFile_Refuse("header chunk %u bytes long, or a name outside the file", c.size);
                    return false;
                }
                // A window of no size cannot be made: the file is refused here
                // rather than at start-up with no word of why.
                if (g_GameHeader.windowWidth < 1 || g_GameHeader.windowHeight < 1) {
                    GameFile_Refuse("the header's window size %dx%d is not positive", g_GameHeader.windowWidth,
                                    g_GameHeader.windowHeight);
                    return false;
                }
                g_StartupConsole->Output("InitWFLFunctions\n");
                if (!registered && s_services.registerBuiltins) s_services.registerBuiltins();
                registered = true;
                break;
            // Other tags, even unknown ones, pass here without complaint; the full pass judges
            // them.
            default:
                break;
        }
    }
    s_headerPassBlock = block;
    return true;
}

// ---- the full pass -----------------------------------------------------------------------------

bool GameFile_LoadChunks(uint8_t* block, uint32_t size) {
    g_StartupConsole->Output("initialise everything! %p, %u\n", static_cast<void*>(block), size);
    if (s_services.resetAssetTables) s_services.resetAssetTables();
    Option_SetDefaults();
    if (s_services.beginLoad) s_services.beginLoad();
    PrepareGlobalObject();
    if (s_services.globalObjectReady) s_services.globalObjectReady();

    bool result = block != nullptr;
    std::vector<Chunk> chunks;
    // Catches a block that skipped the header pass or failed it. Without this the handlers would
    // use tables that were not checked.
    if (result && (block != s_headerPassBlock || size != g_GameFileSize)) {
        GameFile_Refuse("the header pass did not accept this file");
        result = false;
    }
    if (result) result = ScanChunks(block, size, &chunks);
    // A failed scan can leave the chunks found before the fault in the list; they are dropped so
    // that no handler runs on part of a file.
    if (!result) chunks.clear();
    for (const Chunk& c : chunks) {
        char name[5];
        ChunkTag_Text(c.tag, name);
        g_StartupConsole->Output("Process Chunk: %s   %u  (%4.2fMB)\n", name, c.size, c.size / 1048576.0);
        // Comes before the tag lookup, so an empty chunk with an unknown tag does no harm to the
        // result.
        if (c.size == 0) continue;
        ChunkHandlerFn handler = nullptr;
        // An unknown tag makes the load fail, but the remaining chunks are still processed and
        // reported. A chunk its own handler rejects ends the walk at once.
        if (!FindHandler(c.tag, &handler)) {
            g_DebugConsole->Output("unknown Chunk %s:%d\n", name, static_cast<int32_t>(c.tag));
            result = false;
            continue;
        }
        if (handler && !handler(c.Body(), c.size, block)) {
            GameFile_Refuse("chunk %s at %u is malformed", name, c.offset);
            result = false;
            break;
        }
    }
    // Reached on success and on failure alike, so it pairs with beginLoad.
    if (s_services.endLoad) s_services.endLoad();
    return result;
}

bool LoadGameData() {
    g_StartupConsole->Output("LoadGameData()\n");
    return GameFile_LoadChunks(g_GameFileBase, g_GameFileSize);
}

// ---- finding and reading the file ---------------------------------------------------------------

const char* GameFile_Path() { return s_gamePath; }

// Adopting the block already held frees nothing; this happens when RunnerLoadGame has adopted a
// file and GameFile_ReadHeader is then given the same block. Tables that point into the old block
// are left as they are, and GameFile_ReadHeader resets them straight afterwards.
void GameFile_Adopt(uint8_t* block, uint32_t size) {
    if (g_GameFileBase && g_GameFileBase != block) MemoryManager::Free(g_GameFileBase);
    g_GameFileBase = block;
    g_GameFileSize = size;
    g_GameFileEnd = block + size;
}

// Finds and reads the file and its two companions but does not check the game data; that is left
// to GameFile_ReadHeader. False means no path was given or the file could not be read.
bool RunnerLoadGame() {
    const char* game = g_RunnerSwitches.gamePath;
    g_StartupConsole->Output("RunnerLoadGame: %s\n", game ? game : "");
    if (!game || !*game) return false;

    // The bundle holds the file when it is there by that name, exactly as
    // given; otherwise the save area is tried.
    char full[kLoadSavePathMax];
    LoadSave_MakeBundlePathAsGiven(full, game);
    int32_t length = 0;
    struct stat info;
    // Only a regular file counts, so a folder of the same name sends the search on to the save
    // area.
    const bool inBundle = full[0] && stat(full, &info) == 0 && S_ISREG(info.st_mode);
    if (!inBundle) {
        LoadSave_MakeSavePath(full, game);
        g_StartupConsole->Output("not in bundle\n");
    }
    MemoryManager::Free(s_gamePath);
    s_gamePath = MemoryManager::StrDup(full);
    // The program path: working_directory is its folder (fixed by the first game).
    Variable_SetProgramDirectory(s_gamePath);
    g_StartupConsole->Output("RunnerLoadGame() - %s\n", s_gamePath);
    g_StartupConsole->Output("QBW Game launching. Game file: %s\n", s_gamePath);

    // "options.ini" beside the game file.
    const std::string path = full;
    // Either kind of slash ends the folder part: "/games/demo/game.dat" leads to
    // "/games/demo/options.ini".
    const size_t slash = path.find_last_of("/\\");
    const std::string ini = (slash == std::string::npos ? std::string() : path.substr(0, slash)) + "/options.ini";
    g_StartupConsole->Output("Checking if INIFile exists at %s\n", ini.c_str());
    // A game without the file reads none: not an earlier game's.
    s_optionsFile.reset();
    if (uint8_t* text = LoadSave_ReadFile(ini.c_str(), &length)) {
        g_StartupConsole->Output("INIFile %s Exists, loading....\n", ini.c_str());
        s_optionsFile = std::make_unique<IniFile>();
        s_optionsFile->OpenFromString(reinterpret_cast<const char*>(text));
        MemoryManager::Free(text);
        LoadSave_SetOptionsIni(s_optionsFile.get());
    }
    // Called without an options file too, with null.
    RunnerLoadGame_ReadOptions(s_optionsFile.get());

    // The debug-information file: the game file's name with ".qbdebug".
    const size_t dot = path.find_last_of('.');
    // Only a dot after the last slash starts an extension. "/games/game.dat" gives
    // "/games/game.qbdebug", while "/games/v1.2/game" keeps its folder name and gives
    // "/games/v1.2/game.qbdebug".
    const std::string debugPath =
        (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path) + ".qbdebug";
    if (uint8_t* block = LoadSave_ReadFile(debugPath.c_str(), &length))
        DebugInfo_Load(block, static_cast<uint32_t>(length));

    g_StartupConsole->Output("Reading File %s\n", s_gamePath);
    // A block that is already adopted is kept and nothing is read. Otherwise the save area is read
    // by the name as given, not by the full path built above.
    if (!g_GameFileBase) {
        uint8_t* block = inBundle ? LoadSave_ReadFile(full, &length) : LoadSave_ReadSaveFile(game, &length);
        if (!block) {
            g_ReleaseConsole->Output("FAILED to load File %s\n", s_gamePath);
            char message[kLoadSavePathMax + 64];
            snprintf(message, sizeof message, "Unable to find game!!: %s", game);
            ShowMessage(message);
            return false;
        }
        GameFile_Adopt(block, static_cast<uint32_t>(length));
        g_StartupConsole->Output("Loaded File %s(%d)\n", s_gamePath, static_cast<int>(length));
    }
    return true;
}

// The tables and string texts lead into the block, so they are dropped in the same call; nothing
// may read them between the first line and the last. The options file is not touched and stays
// until the next RunnerLoadGame.
void GameFile_Free() {
    MemoryManager::Free(g_GameFileBase);
    g_GameFileBase = nullptr;
    g_GameFileSize = 0;
    g_GameFileEnd = nullptr;
    s_headerPassBlock = nullptr;
    FreeFeatures();
    MemoryManager::Free(g_GameFileTables.texturePageMap);
    g_GameFileTables = GameFileTables{};
    Linker_Reset();
    Code_ClearChunk();
    FreeStringTexts();
    Language_Free();
    GameHeader_Free();
    DebugInfo_Free();
    MemoryManager::Free(s_gamePath);
    s_gamePath = nullptr;
}

// ---- TXTR ---------------------------------------------------------------------------------------

bool GR_Texture_ParseChunk(uint8_t* body, uint32_t size, uint8_t*) {
    DataReader in(body, size);
    DataReader file(g_GameFileBase, g_GameFileSize);
    uint32_t n = 0;
    if (!in.Count("TXTR", &n)) return false;
    // Check every page entry before any texture is made.
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = in.U32(4 + uint64_t{i} * 4);
        // A page entry is seven 32-bit words, and the word at 24 is the last, so reading it proves
        // that the entry fits. The reader's flag stays cleared after a failed read. A data offset
        // of 0 means no embedded image, and its length is then not checked.
        const uint32_t length = file.U32(uint64_t{at} + 8);
        const uint32_t data = file.U32(uint64_t{at} + 24);
        if (!file.ok || (data != 0 && !file.Has(data, length))) {
            GameFile_Refuse("TXTR page %u outside the file", i);
            return false;
        }
    }
    GameFileTables& t = g_GameFileTables;
    MemoryManager::Free(t.texturePageMap);
    t.texturePageMap = n ? static_cast<int32_t*>(MemoryManager::AllocArray(n, sizeof(int32_t))) : nullptr;
    t.texturePageCount = n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = in.U32(4 + uint64_t{i} * 4);
        const uint32_t flags = file.U32(at), mips = file.U32(uint64_t{at} + 4), length = file.U32(uint64_t{at} + 8);
        // Only the low 16 bits are the size: 0x00010800 gives 2048.
        const uint32_t width = file.U32(uint64_t{at} + 12) & 0xFFFF, height = file.U32(uint64_t{at} + 16) & 0xFFFF;
        const uint32_t group = file.U32(uint64_t{at} + 20), data = file.U32(uint64_t{at} + 24);
        const int32_t page = static_cast<int32_t>(i);
        // The service chooses the slot, which may differ from the page number, and gets null data
        // for a page without an embedded image. Without the service each page maps to itself.
        t.texturePageMap[i] = s_services.createTexture
                                  ? s_services.createTexture(page, data ? g_GameFileBase + data : nullptr, length,
                                                             flags & 1, width, height, group, mips)
                                  : page;
    }
    // Texture page entries name their page by TXTR number on disk; they
    // now name its slot.
    if (t.tpagBody) {
        DataReader tpag(t.tpagBody, t.tpagSize);
        const uint32_t count = tpag.U32(0);
        for (uint32_t i = 0; i < count; ++i) {
            // KeepTexturePageEntries has checked that these bytes lie in the file. They are copied
            // with memcpy because an entry need not be aligned.
            uint8_t* field = g_GameFileBase + tpag.U32(4 + uint64_t{i} * 4) + 20;
            int16_t pageNumber;
            memcpy(&pageNumber, field, 2);
            // An entry that names no page of this file keeps its number, and loading goes on.
            if (pageNumber < 0 || static_cast<uint32_t>(pageNumber) >= n) {
                g_DebugConsole->Output("what!!!!\n");
                continue;
            }
            const uint16_t slot = static_cast<uint16_t>(t.texturePageMap[pageNumber]);
            memcpy(field, &slot, 2);
        }
    }
    if (s_services.texturesLoaded) s_services.texturesLoaded();
    return true;
}

// ---- debug information ----------------------------------------------------------------------------

void DebugInfo_Free() {
    MemoryManager::Free(s_debug.block);
    s_debug = DebugInfo{};
}

// Takes ownership of the block even when it is not usable. The tables then stay empty and the
// lookups below give null, so a bad debug file does not stop the game.
void DebugInfo_Load(uint8_t* block, uint32_t size) {
    DebugInfo_Free();
    s_debug.block = block;
    s_debug.size = size;
    DataReader file(block, size);
    if (file.U32(0) != kTagFORM || !file.ok || uint64_t{file.U32(4)} + 8 != size) return;
    uint64_t at = 8;
    // More lenient than ScanChunks: a cut-off chunk only ends the walk, and the tables found
    // before it remain in use.
    while (file.Has(at, 8)) {
        const uint32_t tag = file.U32(at), length = file.U32(at + 4);
        if (!file.Has(at + 8, length)) break;
        char name[5];
        ChunkTag_Text(tag, name);
        g_StartupConsole->Output("Process Chunk: %s   %d\n", name, static_cast<int32_t>(length));
        DataReader body(block + at + 8, length);
        if (length > 0 && tag == ChunkTag("DBGI")) {
            const uint32_t n = body.U32(0);
            // The second count follows the first table. With 3 record numbers, the table fills 4
            // to 15, the second count is at 16 and the offsets start at 20.
            const uint64_t mAt = 4 + uint64_t{n} * 4;
            // The first table must fit before the second count is read. If it does not, the
            // reader's flag is cleared and the test below drops both tables.
            const uint32_t m = body.Table(4, n, 4) ? body.U32(mAt) : 0;
            if (body.ok && body.Table(mAt + 4, m, 4)) {
                s_debug.recordCount = n;
                // 12 is the 8-byte chunk header and the 4-byte count.
                s_debug.recordNumbers = block + at + 12;
                s_debug.offsetCount = m;
                s_debug.offsets = block + at + 8 + mAt + 4;
            }
        } else if (length > 0 && (tag == ChunkTag("INST") || tag == ChunkTag("SCPT"))) {
            const uint32_t n = body.U32(0);
            if (body.ok && body.Table(4, n, 4)) {
                (tag == ChunkTag("INST") ? s_debug.instanceCount : s_debug.sourceCount) = n;
                (tag == ChunkTag("INST") ? s_debug.instances : s_debug.sources) = block + at + 12;
            }
        }
        at += 8 + uint64_t{length};
    }
}

namespace {
// The record at an offset of the debug file that starts with a u32 count of
// words followed by them; null when it does not fit.
const uint8_t* DebugRecord(uint32_t offset, uint64_t wordWidth) {
    DataReader file(s_debug.block, s_debug.size);
    if (offset == 0) return nullptr;
    const uint32_t words = file.U32(offset);
    return file.ok && file.Table(uint64_t{offset} + 4, words, wordWidth) ? s_debug.block + offset : nullptr;
}

// Table entry i of a u32 table in the debug file, as an offset to a record
// whose first u32 is a text offset; the text, or null.
const uint8_t* DebugTextRecord(const uint8_t* table, uint32_t count, int32_t i) {
    if (!table || i < 0 || static_cast<uint32_t>(i) >= count) return nullptr;
    DataReader file(s_debug.block, s_debug.size);
    // The table entry is read directly because DebugInfo_Load checked the table's range; the
    // record it names has not been checked yet, so that goes through the reader.
    const uint32_t record = LoadU32(table + uint64_t(i) * 4);
    const uint32_t text = file.U32(record);
    // The terminator must lie inside the file, because the name and source lookups below hand the
    // text out as a C string.
    if (record == 0 || !file.ok || text >= s_debug.size || !memchr(s_debug.block + text, 0, s_debug.size - text))
        return nullptr;
    return s_debug.block + record;
}
}  // namespace

// Goes through two tables: the code index selects a record number, and that number selects an
// offset. If entry 5 holds 2 and offset 2 holds 640, the record is at byte 640. A negative record
// number gives null.
const uint8_t* DebugInfo_GetEntry(int32_t codeIndex) {
    if (!s_debug.recordNumbers || codeIndex < 0 || static_cast<uint32_t>(codeIndex) >= s_debug.recordCount) return nullptr;
    const int32_t k = static_cast<int32_t>(LoadU32(s_debug.recordNumbers + uint64_t(codeIndex) * 4));
    if (k < 0 || static_cast<uint32_t>(k) >= s_debug.offsetCount) return nullptr;
    return DebugRecord(LoadU32(s_debug.offsets + uint64_t(k) * 4), 4);
}

const uint8_t* DebugInfo_GetInstanceRecord(int32_t index) {
    return DebugTextRecord(s_debug.instances, s_debug.instanceCount, index);
}

const uint8_t* DebugInfo_GetSourceRecord(int32_t codeIndex) {
    return DebugTextRecord(s_debug.sources, s_debug.sourceCount, codeIndex);
}

// The first word of the record is its text offset, already checked by DebugTextRecord. The text
// lies in the debug block and is valid until DebugInfo_Free or the next DebugInfo_Load.
const char* DebugInfo_GetSourceText(int32_t codeIndex) {
    const uint8_t* record = DebugInfo_GetSourceRecord(codeIndex);
    return record ? reinterpret_cast<const char*>(s_debug.block) + LoadU32(record) : nullptr;
}

const char* DebugInfo_GetInstanceName(int32_t index) {
    const uint8_t* record = DebugInfo_GetInstanceRecord(index);
    return record ? reinterpret_cast<const char*>(s_debug.block) + LoadU32(record) : nullptr;
}

const uint8_t* DebugInfo_Block() { return s_debug.block; }
uint32_t DebugInfo_Size() { return s_debug.size; }
