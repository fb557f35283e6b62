// STAND-IN until scripts are built: the global initialisation code runs on
// the global object; no script table is made.
#include "vm/script_prepare.h"

#include "core/code_table.h"
#include "core/object_container.h"
#include "core/runtime_error.h"
#include "runner/game_file.h"

namespace {
constexpr int32_t kPendingEnd = -100;
}  // namespace

bool Script_Prepare() {
    for (uint32_t i = 0; i < g_GameFileTables.globalInitCount && g_PendingRoom != kPendingEnd; ++i) {
        CodeEntry entry(GameFile_GlobalInitCode(static_cast<int32_t>(i)), false);
        RValue result = g_undefinedRV;
        Code_Execute(g_GlobalObject, g_GlobalObject, &entry, &result, 0);
        RValue_Free(&result);
    }
    return true;
}

void Script_Shutdown() {}
