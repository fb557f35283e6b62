// The registry's state beyond the table: the variable flag table, the
// globals part of saved games, shutdown, the program directory, and the
// services and state records of builtin_variables_services.h.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "core/timing.h"
#include "value/gc_barrier.h"
#include "value/object_container.h"
#include "value/runtime_error.h"
#include "value/shared_array.h"
#include "value/shared_string.h"
#include "value/variable_names.h"
#include "value/variable_slots.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_variables_internal.h"
#include "vm/builtin_variables_services.h"

// ---- services and state records ------------------------------------------------------------

VariableVMServices g_VarVM{};
VariableRoomServices g_VarRoom{};
VariableLayerServices g_VarLayer{};
VariableGraphicsServices g_VarGraphics{};
VariableInputServices g_VarInput{};
VariablePhysicsServices g_VarPhysics{};
VariableRunnerServices g_VarRunner{};

// Each installer copies the whole record, so a later call replaces every entry, and entries left
// null in it go back to their defaults.
void Variables_SetVMServices(const VariableVMServices& services) { g_VarVM = services; }
void Variables_SetRoomServices(const VariableRoomServices& services) { g_VarRoom = services; }
void Variables_SetLayerServices(const VariableLayerServices& services) { g_VarLayer = services; }
void Variables_SetGraphicsServices(const VariableGraphicsServices& services) { g_VarGraphics = services; }
void Variables_SetInputServices(const VariableInputServices& services) { g_VarInput = services; }
void Variables_SetPhysicsServices(const VariablePhysicsServices& services) { g_VarPhysics = services; }
void Variables_SetRunnerServices(const VariableRunnerServices& services) { g_VarRunner = services; }

namespace {
// g_GameInfo starts out pointing here, so the frame timer pointer is not null before the runner
// sets its own.
FrameTimer s_standInTimer;
}  // namespace

// The health caption is null until GameScore_Reset runs, since its string has to be created at run
// time.
GameScoreState g_GameScore{0, -1, 100.0, true, false, false, false, nullptr, nullptr, nullptr, -1, 0};
GameInfoState g_GameInfo{0, 0, "Made with Wrenforge", "", 0, 0.0, 0, &s_standInTimer};
EngineDisplayState g_EngineDisplay{0, 0, 1024, 0, -1, -1};

// Each pointer is cleared after its reference is dropped, so calling this twice, or before a
// reset, does not release a caption twice.
void GameScore_Free() {
    for (SharedString** caption : {&g_GameScore.captionScore, &g_GameScore.captionLives, &g_GameScore.captionHealth}) {
        if (*caption) SharedString_Unref(*caption);
        *caption = nullptr;
    }
}

void GameScore_Reset() {
    // Must come before the record is overwritten, or the old caption references would be lost.
    GameScore_Free();
    g_GameScore = GameScoreState{0, -1, 100.0, true, false, false, false, nullptr, nullptr, nullptr, -1, 0};
    RValue health;
    RValue_CreateString(&health, "Health: ");
    // The reference made by RValue_CreateString moves into the record, so the local value is not
    // released here; GameScore_Free drops it later.
    g_GameScore.captionHealth = health.str;
}

// ---- the variable flag table ----------------------------------------------------------------------

namespace {
uint8_t* s_flags = nullptr;
int32_t s_flagCount = 0;

}  // namespace

// Takes ownership of the table and frees the previous one, so the buffer must come from
// MemoryManager and must not be the table already installed. A null table forces the count to 0,
// whatever count was passed.
void Variable_SetFlagTable(uint8_t* flags, int32_t count) {
    MemoryManager::Free(s_flags);
    s_flags = flags;
    s_flagCount = flags ? count : 0;
}

const uint8_t* Variable_FlagTable(int32_t* count) {
    *count = s_flagCount;
    return s_flags;
}

void Variable_InitFlags() {
    Variable_SetFlagTable(static_cast<uint8_t*>(MemoryManager::Alloc(kVariableFlagCount, __FILE__, __LINE__, true)),
                 kVariableFlagCount);
}

// Table entry 0 belongs to kFirstUserVariableId, and lower ids are never flagged. The offset is
// computed in 64 bits, and with no table the count of 0 fails the range test before s_flags is
// read.
bool Variable_IsFlagged(int32_t id) {
    if (id < kFirstUserVariableId) return false;
    int64_t n = int64_t(id) - kFirstUserVariableId;
    return n < s_flagCount && s_flags[n] != 0;
}

// ---- shutdown -------------------------------------------------------------------------------------------

void VariableFlags_Free() { Variable_SetFlagTable(nullptr, 0); }

// ---- the program directory ----------------------------------------------------------------------------

namespace {
char* s_programDirectory = nullptr;
}  // namespace

void Variable_SetProgramDirectory(const char* gameFilePath) {
    // The first path given wins and later calls change nothing. A null path leaves the directory
    // unset, so a later call can still set it.
    if (s_programDirectory || !gameFilePath) return;
    const char* cut = strrchr(gameFilePath, '/');
    if (!cut) cut = strrchr(gameFilePath, '\\');
    // The length includes the separator: for "/games/demo/game.bin" the last slash is at 11, so 12
    // characters are kept, "/games/demo/". A path without a separator gives an empty directory. A
    // backslash counts only when there is no forward slash.
    size_t length = cut ? size_t(cut - gameFilePath) + 1 : 0;
    s_programDirectory = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, true));
    memcpy(s_programDirectory, gameFilePath, length);
}

// The pointer belongs to this file; callers must not free it.
const char* Variable_ProgramDirectory() { return s_programDirectory ? s_programDirectory : ""; }
