// STAND-IN until scripts and script exceptions are built: the global
// initialisation code runs on the global object; no script table is made, and
// an uncaught exception is reported without the game's handler.
#include "vm/script_prepare.h"

#include <cstdlib>
#include <string>

#include "core/code_table.h"
#include "core/console.h"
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

void VM_ReportUnhandledException(const QBWFLException& exception) {
    const std::string rule(92, '#');
    std::string report = rule + "\n" + exception.longMessage + "\n" + rule + "\n";
    for (const std::string& line : exception.stacktrace) report += line + "\n";
    Error_Report(report.c_str(), true);
    // The process ends through the error path's exit hook.
    ErrorExitFn exitProcess = Error_SetExitHook(nullptr);
    Error_SetExitHook(exitProcess);
    exitProcess(1);
    abort();
}
