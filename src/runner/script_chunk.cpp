/*
 * Links the script table to the game file's loader: the installer registers the chunk handler and
 * three callbacks, which fetch their values when called, after the load has filled them in.
 */
#include "runner/script_chunk.h"

#include "runner/game_file.h"
#include "runner/run_globals.h"
#include "vm/script_prepare.h"
#include "vm/scripts.h"

bool Script_LoadGameChunk(uint8_t* body, uint32_t size, uint8_t*) {
    // The table starts afresh before records are read.
    Script_Init();
    return Script_LoadChunk(body, size, g_GameFileBase, g_GameFileSize);
}

namespace {
int32_t GlobalInitCount() { return static_cast<int32_t>(g_GameFileTables.globalInitCount); }
bool GameEnding() { return g_PendingRoom == kPendingEnd; }
}  // namespace

void Script_InstallChunkHandler() {
    GameFile_SetChunkHandler(ChunkTag("SCPT"), Script_LoadGameChunk);
    Script_SetGlobalInitSource({GlobalInitCount, GameFile_GlobalInitCode, GameEnding});
}
