// Placeholder console: formats into 1024 bytes and writes the line to stderr.
#include "core/console.h"

#include <cstdio>
#include <cstring>

void Console::Output(const char* format, ...) {
    va_list args;
    va_start(args, format);
    OutputV(format, args);
    va_end(args);
}

void Console::OutputV(const char* format, va_list args) {
    char buffer[1024];
    vsnprintf(buffer, sizeof buffer, format, args);
    size_t n = strlen(buffer);
    if (n > 0 && buffer[n - 1] == '\n') buffer[--n] = 0;
    fprintf(stderr, "%s\n", buffer);
}

static Console s_platformConsole;
Console* g_DebugConsole = &s_platformConsole;
Console* g_ReleaseConsole = &s_platformConsole;
