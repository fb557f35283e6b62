// STAND-IN until scripts and script exceptions are built: the CODE chunk and
// string table are handed to the interpreter and the global initialisation
// code runs on the global object; no script table is made, and an uncaught
// exception is reported without the game's handler.
#include "vm/script_prepare.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/code_table.h"
#include "core/console.h"
#include "core/object_container.h"
#include "core/runtime_error.h"
#include "runner/game_file.h"
#include "vm/vm_buffer.h"

namespace {
constexpr int32_t kPendingEnd = -100;
constexpr int32_t kCurrentBytecodeVersion = 17;
constexpr int32_t kOldBytecodeVersion = 14;
std::vector<const char*> s_strings;

uint32_t LoadU32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

bool InstallCode() {
    const GameFileTables& t = g_GameFileTables;
    s_strings.assign(t.stringCount, nullptr);
    for (uint32_t i = 0; i < t.stringCount; ++i) s_strings[i] = GameFile_GetString(static_cast<int32_t>(i), nullptr);
    Code_SetStringTable(s_strings.data(), static_cast<int32_t>(s_strings.size()));
    if (!t.codeOffsets) return true;
    // The chunk body starts with the entry count, just before the offsets.
    const uint8_t* body = t.codeOffsets - 4;
    const uint32_t size = LoadU32(body - 4);
    return Code_SetChunk(g_GameFileBase, g_GameFileSize, body, size,
                         t.newLayout ? kCurrentBytecodeVersion : kOldBytecodeVersion);
}
}  // namespace

bool Script_Prepare() {
    if (!InstallCode()) return false;
    for (uint32_t i = 0; i < g_GameFileTables.globalInitCount && g_PendingRoom != kPendingEnd; ++i) {
        CodeEntry entry(GameFile_GlobalInitCode(static_cast<int32_t>(i)), false);
        RValue result = g_undefinedRV;
        Code_Execute(g_GlobalObject, g_GlobalObject, &entry, &result, 0);
        RValue_Free(&result);
    }
    return true;
}

void Script_Shutdown() {
    Code_ClearChunk();
    Code_SetStringTable(nullptr, 0);
    s_strings.clear();
}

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
