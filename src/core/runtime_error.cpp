// Placeholder error reporter: the direct report form only.
#include "core/runtime_error.h"

#include <cstdarg>
#include <cstdio>

#include "core/console.h"

void VM_Error(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    g_ReleaseConsole->Output("ERROR!!! :: %s\n", buffer);
}
