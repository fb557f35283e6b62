/*
 * Opens an address by starting xdg-open through the spawner that was set; with none set, it only
 * prints the address. UrlOpen_SpawnProcess remembers each child it starts and reaps the ended ones
 * at the next start.
 */
#include "shell/url_open.h"

#include <spawn.h>
#include <sys/wait.h>
#include <strings.h>

#include <cstring>

#include "core/console.h"

extern char** environ;

namespace {
UrlSpawnFn s_spawn = nullptr;
std::vector<pid_t> s_children;

// Our children that ended are reaped without blocking, so that opened
// browsers leave no zombies behind while the game runs; others' are left alone.
void ReapEnded() {
    // waitpid gives 0 while the child still runs, so that pid stays; an ended child or an error
    // drops it.
    std::erase_if(s_children, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}
}  // namespace

void UrlOpen_SetSpawner(UrlSpawnFn spawn) { s_spawn = spawn; }

bool UrlOpen_SpawnProcess(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    ReapEnded();
    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the spawn call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    s_children.push_back(pid);
    return true;
}

bool UrlOpen_SchemeAllowed(const char* url) {
    // Only the prefix is compared, ignoring case, so "HTTPS:" matches too.
    for (const char* scheme : {"http:", "https:", "mailto:", "file:"})
        if (strncasecmp(url, scheme, strlen(scheme)) == 0) return true;
    return false;
}

int Platform_OpenURL(const char* url) {
    if (!url || !UrlOpen_SchemeAllowed(url)) return 0;
    if (!s_spawn) {
        g_DebugConsole->Output("url_open: %s (no display: not opened)\n", url);
        return 0;
    }
    if (!s_spawn({"xdg-open", url})) g_DebugConsole->Output("url_open: could not start xdg-open for %s\n", url);
    // The result is 0 on every path, so callers can't learn from it whether anything opened.
    return 0;
}
