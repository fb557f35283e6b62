// The game data file: finding and reading it whole, the header pass that sets
// up names, variables, extensions, code and the header and registers the
// built-ins, and the full pass that hands every chunk to its owner.
//
// The file is untrusted. Before any chunk is used the container is checked
// (FORM size, every chunk inside the file, no second CODE, VARI or FUNC) and
// the code entries are checked against the CODE chunk; every loader checks
// its own counts, offsets and string references. A file that fails a check
// is refused: the pass returns false after a line on the debug console (or
// the runtime error the load gives for it), and the runner does not start
// the game.
#pragma once

#include <cstdint>

// ---- chunk tags ---------------------------------------------------------------------------

constexpr uint32_t ChunkTag(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}
// The tag as four characters and a NUL.
void ChunkTag_Text(uint32_t tag, char out[5]);

// ---- the in-memory file ---------------------------------------------------------------------

extern uint8_t* g_GameFileBase;
extern uint32_t g_GameFileSize;
extern uint8_t* g_GameFileEnd;  // one past the last byte

// What the passes keep of the file. Pointers point into the file block.
struct GameFileTables {
    uint32_t stringCount = 0;               // STRG
    const uint8_t* stringOffsets = nullptr;
    uint32_t codeCount = 0;                 // CODE
    const uint8_t* codeOffsets = nullptr;
    const uint8_t* variBody = nullptr;      // VARI
    uint32_t variWords = 0;
    uint32_t variGlobalCount = 0;
    uint32_t variInstanceCount = 0;
    uint32_t variMaxLocals = 0;
    uint8_t* tpagBody = nullptr;            // TPAG
    uint32_t tpagSize = 0;
    int32_t* texturePageMap = nullptr;      // TXTR page -> texture slot
    uint32_t texturePageCount = 0;
    uint32_t globalInitCount = 0;           // GLOB code indices
    const uint8_t* globalInitList = nullptr;
    uint32_t gameEndCount = 0;              // WFEN code indices
    const uint8_t* gameEndList = nullptr;
    uint32_t featureCount = 0;              // FEAT names
    const char** featureNames = nullptr;
    bool newLayout = false;                 // header format version above 14
};
extern GameFileTables g_GameFileTables;

// A text of the file at a file offset: null for 0; null and *ok false for an
// offset outside the file or a text that runs past its end.
const char* GameFile_Text(uint32_t offset, bool* ok);

// String-table entry n (its text follows a u32 length); null outside the
// table. The header pass also installs the texts as the interpreter's string
// table, and the CODE chunk as its code entries (vm/vm_buffer.h).
const char* GameFile_GetString(int32_t index, uint32_t* length);
// A code index of GLOB or WFEN, in range of the code list.
int32_t GameFile_GlobalInitCode(int32_t i);
int32_t GameFile_GameEndCode(int32_t i);

// ---- passes --------------------------------------------------------------------------------

// Handler of one chunk body: (body, body size, file base); false refuses the file.
using ChunkHandlerFn = bool (*)(uint8_t* body, uint32_t size, uint8_t* base);

// The full pass hands the chunks of subsystems built elsewhere to these
// handlers; a known tag without a handler is skipped. Null removes one.
void GameFile_SetChunkHandler(uint32_t tag, ChunkHandlerFn handler);
void GameFile_ClearChunkHandlers();

// Start-up work of other subsystems that the passes call at their points;
// each may be left null.
struct GameLoadServices {
    void (*registerBuiltins)();  // every built-in, once per start (header pass)
    bool (*loadExtensions)(uint8_t* body, uint32_t size, uint8_t* base);  // EXTN, header pass
    void (*resetAssetTables)();  // the asset tables, before the full pass
    void (*beginLoad)();         // the collector's generations: new objects into the oldest
    void (*globalObjectReady)(); // the global object into the root set, the collector thread started
    void (*endLoad)();           // the fallback image, SDF shaders, new objects into generation 0
    // A texture slot for a TXTR page; -1 when none is made. Without it the
    // slot is the page number.
    int32_t (*createTexture)(int32_t page, const uint8_t* data, uint32_t length, uint32_t flags, uint32_t width,
                             uint32_t height, uint32_t groupIndex, uint32_t mipLevels);
    void (*texturesLoaded)();    // remap and assign the texture groups' slots
};
void GameFile_SetServices(const GameLoadServices& services);

// The header pass ("Get Resolution") over a block of the whole file. The
// block becomes the game file of this start (as GameFile_Adopt).
bool GameFile_ReadHeader(uint8_t* block, uint32_t size);
// The window size the header of the game file at `path` states, read
// before the game is loaded (the platform sizes what it sets up by it): false
// when the file cannot be read, is not a FORM file, has no header chunk in
// its first 64 chunks or a header older than version 8, or states no
// positive size. Nothing of the loaded game changes.
bool GameFile_PeekWindowSize(const char* path, int32_t* width, int32_t* height);
// The full pass ("Do The Work"); true when every chunk loaded.
bool GameFile_LoadChunks(uint8_t* block, uint32_t size);
// The full pass over the file in memory.
bool LoadGameData();

// Finds the game file named by "-game", reads it whole, with the options
// file and the debug-information file beside it. False when there is no
// game path or the file cannot be read ("Unable to find game!!: %s").
bool RunnerLoadGame();
// The resolved full path of the game file (null before RunnerLoadGame).
const char* GameFile_Path();

// Takes a block of the whole file (MemoryManager) as the game file of this
// start; freed by GameFile_Free.
void GameFile_Adopt(uint8_t* block, uint32_t size);

// Frees the file block, the debug information and everything kept from them.
void GameFile_Free();

// ---- debug information (".qbdebug") --------------------------------------------------------

// Takes the block of a debug-information file (MemoryManager): kept when its
// FORM size matches, its chunks read; ignored (but kept) otherwise.
void DebugInfo_Load(uint8_t* block, uint32_t size);
// The DBGI record of a code index, or null.
const uint8_t* DebugInfo_GetEntry(int32_t codeIndex);
// Records of the INST and SCPT tables (offsets into the debug file), or null.
const uint8_t* DebugInfo_GetInstanceRecord(int32_t index);
const uint8_t* DebugInfo_GetSourceRecord(int32_t codeIndex);
// The source text that the SCPT record of a code index names, or null.
const char* DebugInfo_GetSourceText(int32_t codeIndex);
// The name that INST record `index` names (the index-th room instance with
// creation code, counted over all rooms in order), or null.
const char* DebugInfo_GetInstanceName(int32_t index);
// The whole debug-information file as read (null and 0 without one).
const uint8_t* DebugInfo_Block();
uint32_t DebugInfo_Size();
void DebugInfo_Free();

// ---- TXTR ---------------------------------------------------------------------------------

bool GR_Texture_ParseChunk(uint8_t* body, uint32_t size, uint8_t* base);
