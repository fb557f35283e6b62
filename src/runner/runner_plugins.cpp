/*
 * Keeps the list of plug-ins and the single services record for the whole process. Each runner
 * step walks the list in the order of adding and calls the matching member where it is set.
 */
#include "runner/runner_plugins.h"

#include <cstring>
#include <vector>

namespace {
std::vector<RunnerPlugin> s_plugins;
RunnerServices s_services{};

template <typename Fn>
void EachPlugin(Fn&& fn) {
    // A callback must not add or clear plug-ins, since changing the vector can invalidate this
    // loop's iterators.
    for (const RunnerPlugin& plugin : s_plugins) fn(plugin);
}
}  // namespace

void Runner_AddPlugin(const RunnerPlugin& plugin) {
    for (RunnerPlugin& existing : s_plugins) {
        if (existing.name && plugin.name && strcmp(existing.name, plugin.name) == 0) {
            // The replacement takes the old entry's place, so the call order stays. Plug-ins
            // without a name never match and are appended.
            existing = plugin;
            return;
        }
    }
    s_plugins.push_back(plugin);
}

void Runner_ClearPlugins() { s_plugins.clear(); }

void RunnerPlugins_RegisterAt(const char* point) {
    EachPlugin([point](const RunnerPlugin& p) {
        if (p.registerBuiltins) p.registerBuiltins(point);
    });
}

void RunnerPlugins_InstallChunkHandlers() {
    EachPlugin([](const RunnerPlugin& p) {
        if (p.installChunkHandlers) p.installChunkHandlers();
    });
}

void RunnerPlugins_StartGame() {
    EachPlugin([](const RunnerPlugin& p) {
        if (p.startGame) p.startGame();
    });
}

void RunnerPlugins_Frame() {
    EachPlugin([](const RunnerPlugin& p) {
        if (p.frame) p.frame();
    });
}

void RunnerPlugins_EndGame() {
    EachPlugin([](const RunnerPlugin& p) {
        if (p.endGame) p.endGame();
    });
}

void Runner_SetServices(const RunnerServices& services) { s_services = services; }

const RunnerServices& Runner_GetServices() { return s_services; }
