// The extension subsystem's plug-in (extension/extension_plugin.h).
#include "extension/extension_plugin.h"

#include "extension/extension_binding.h"
#include "extension/extension_builtins.h"
#include "extension/extension_records.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "vm/extension_calls.h"

namespace {
// Connects the extension code to the runner and the virtual machine by filling in their tables of
// function pointers. Loading reads the package records first and binds the functions only if that
// succeeds, since binding works from those records. The library switch is passed on before the
// built-ins of a point are registered.
bool LoadChunk(uint8_t* body, uint32_t size, uint8_t* base) {
    if (!Extension_LoadChunk(body, size, base, g_GameFileSize)) return false;
    Extension_Prepare();
    return true;
}

void RegisterAt(const char* point) {
    // The switch is read once per start, before any definition.
    External_SetLibrariesAllowed(g_RunnerSwitches.allowExternalLibraries);
    ExtensionBuiltins_RegisterAt(point);
}
}  // namespace

RunnerPlugin Extension_RunnerPlugin() {
    RunnerPlugin p{};
    p.name = "extension";
    p.registerBuiltins = RegisterAt;
    return p;
}

void Extension_Install() {
    // Starts from the current services and changes only the extension part, so what other
    // subsystems installed survives the write back.
    RunnerServices services = Runner_GetServices();
    services.extension.loadChunk = LoadChunk;
    services.extension.initialize = Extension_Initialize;
    services.extension.finalize = Extension_Finalize;
    services.extension.release = Extension_ReleaseAll;
    Runner_SetServices(services);
    ExtensionCallServices calls{};
    calls.callWithBoundArgs = Extension_CallWithBoundArgs;
    calls.findByName = Extension_FindFunctionByName;
    Extension_SetCallServices(calls);
}
